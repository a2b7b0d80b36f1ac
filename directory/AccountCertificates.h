#pragma once

#include <QByteArray>
#include <QList>

class TAccount;

// The server certificates (DER) the user accepted for a connection account in
// the certificate question, kept with the account: a server that sends one of
// them is not asked about again. Shown and removable in the account's
// properties.
QList<QByteArray> AcceptedCertificates(TAccount* Account);
void SetAcceptedCertificates(TAccount* Account, const QList<QByteArray>& Certificates);
