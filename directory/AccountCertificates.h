#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class TAccount;

// The server certificates (DER) the user accepted in the certificate
// question, each for the host and port it was accepted for: a server there
// that sends one of them is not asked about again. They are the user's own:
// kept in the per-user settings store (GlobalConfig), never in an account, so
// that an accounts file or an export carries none and an import copies none.
// Without the store nothing is kept. Shown and removable in an account's
// properties.
QList<QByteArray> AcceptedCertificates(const QString& Host, int Port);
void SetAcceptedCertificates(const QString& Host, int Port, const QList<QByteArray>& Certificates);
void AddAcceptedCertificate(const QString& Host, int Port, const QByteArray& Der);

// An older version kept the list with the account. A list an account of the
// user's own store holds moves to the account's host and port (an account
// without a server cannot connect: its list is dropped); one in an accounts
// file is never read.
void MoveAccountCertificates(TAccount* Account);
