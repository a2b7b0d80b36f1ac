#include "directory/AccountCertificates.h"

#include <QString>
#include <QStringList>

#include "directory/Config.h"

namespace {
const QString kKey = QStringLiteral("Connection\\AcceptedCertificates");
}

// Base64 of each certificate, separated by commas.
QList<QByteArray> AcceptedCertificates(TAccount* Account) {
  QList<QByteArray> list;
  if (!Account) return list;
  for (const QString& part : Account->ReadString(kKey).split(u',', Qt::SkipEmptyParts)) {
    const auto r = QByteArray::fromBase64Encoding(part.trimmed().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (r && !r.decoded.isEmpty() && !list.contains(r.decoded)) list << r.decoded;
  }
  return list;
}

void SetAcceptedCertificates(TAccount* Account, const QList<QByteArray>& Certificates) {
  if (!Account) return;
  QStringList parts;
  for (const QByteArray& der : Certificates) parts << QString::fromLatin1(der.toBase64());
  Account->WriteString(kKey, parts.join(u','));
}
