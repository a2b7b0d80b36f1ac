/*
 * Keeps lists of accepted certificates in the global settings, one text value per host and port.
 * Reading and writing both build the key with storeIdent, so different spellings of a host meet in
 * one entry. Adding reads the whole list, appends and writes it back; moving an account's old list
 * goes through the same path.
 */
#include "directory/AccountCertificates.h"

#include <QString>
#include <QStringList>

#include "directory/Config.h"

namespace {

const QString kLegacyKey = QStringLiteral("Connection\\AcceptedCertificates");

// "AcceptedCertificates\host:port", the host in lower case without the
// brackets of an IPv6 address; empty for a host no connection can have.
QString storeIdent(const QString& Host, int Port) {
  QString host = Host.trimmed().toLower();
  // For example "[::A]" with port 636 becomes "AcceptedCertificates\::a:636", the same key as
  // "::A" without brackets.
  if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
  // A backslash separates the levels of a key, so a host holding one would land elsewhere in the
  // store.
  if (host.isEmpty() || host.contains(u'\\') || Port <= 0) return {};
  return QStringLiteral("AcceptedCertificates\\%1:%2").arg(host).arg(Port);
}

// Base64 of each certificate, separated by commas.
QList<QByteArray> fromText(const QString& text) {
  QList<QByteArray> list;
  for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
    const auto r = QByteArray::fromBase64Encoding(part.trimmed().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    // A part that does not decode is skipped alone and the rest of the list still counts;
    // duplicates collapse to the first.
    if (r && !r.decoded.isEmpty() && !list.contains(r.decoded)) list << r.decoded;
  }
  return list;
}

QString toText(const QList<QByteArray>& Certificates) {
  QStringList parts;
  for (const QByteArray& der : Certificates) parts << QString::fromLatin1(der.toBase64());
  return parts.join(u',');
}

}  // namespace

QList<QByteArray> AcceptedCertificates(const QString& Host, int Port) {
  const QString ident = storeIdent(Host, Port);
  if (!GlobalConfig || ident.isEmpty()) return {};
  return fromText(GlobalConfig->ReadString(ident));
}

void SetAcceptedCertificates(const QString& Host, int Port, const QList<QByteArray>& Certificates) {
  const QString ident = storeIdent(Host, Port);
  if (!GlobalConfig || ident.isEmpty()) return;
  // An empty list removes the key, which reads back the same as an empty value.
  if (Certificates.isEmpty())
    GlobalConfig->Delete(ident);
  else
    GlobalConfig->WriteString(ident, toText(Certificates));
}

void AddAcceptedCertificate(const QString& Host, int Port, const QByteArray& Der) {
  QList<QByteArray> kept = AcceptedCertificates(Host, Port);
  if (kept.contains(Der)) return;
  kept << Der;
  SetAcceptedCertificates(Host, Port, kept);
}

void MoveAccountCertificates(TAccount* Account) {
  if (!Account || !GlobalConfig || !GlobalConfig->Storage() ||
      Account->Storage() != GlobalConfig->Storage() || !Account->ValueExist(kLegacyKey))
    return;
  for (const QByteArray& der : fromText(Account->ReadString(kLegacyKey)))
    AddAcceptedCertificate(Account->Server(), Account->Port(), der);
  // Deleted only after the copying, so a move that stops halfway can run again; certificates
  // already copied are not added twice.
  Account->Delete(kLegacyKey);
}
