/*
 * Fills the service settings from environment variables over the built-in defaults, and turns the
 * configured fingerprint text into raw bytes on request.
 */
#include "service/ServiceSettings.h"

#include <QtGlobal>
#include <limits>

namespace vx {

namespace {

template <typename T>
void readInt(const char* name, T& value) {
  bool ok = false;
  const qint64 v = qEnvironmentVariable(name).trimmed().toLongLong(&ok);
  // Parsing in 64 bits and checking the range before the cast keeps large values from wrapping:
  // 3000000000 is taken for the qint64 MaxReplySize but leaves an int time-out at its default, as
  // do unset, zero or non-numeric values.
  if (ok && v > 0 && v <= std::numeric_limits<T>::max()) value = T(v);
}

}  // namespace

ServiceSettings ServiceSettings::fromEnvironment() {
  ServiceSettings s;
  const QString addr = qEnvironmentVariable("VX_SERVICE_ADDRESS").trimmed();
  if (!addr.isEmpty()) s.Address = addr;
  // These three default to empty, so an unset variable needs no test.
  s.CaFile = qEnvironmentVariable("VX_SERVICE_CA").trimmed();
  s.PeerName = qEnvironmentVariable("VX_SERVICE_PEER_NAME").trimmed();
  s.Pin = qEnvironmentVariable("VX_SERVICE_PIN").trimmed();
  const QString ns = qEnvironmentVariable("VX_SERVICE_NAMESPACE").trimmed();
  if (!ns.isEmpty()) s.Namespace = ns;
  const QString opNs = qEnvironmentVariable("VX_SERVICE_OPERATOR_NAMESPACE").trimmed();
  if (!opNs.isEmpty()) s.OperatorNamespace = opNs;
  readInt("VX_SERVICE_CONNECT_TIMEOUT", s.ConnectTimeout);
  readInt("VX_SERVICE_SEND_TIMEOUT", s.SendTimeout);
  readInt("VX_SERVICE_RECEIVE_TIMEOUT", s.ReceiveTimeout);
  readInt("VX_SERVICE_MAX_REPLY_SIZE", s.MaxReplySize);
  return s;
}

QByteArray ServiceSettings::pinBytes() const {
  QString hex = Pin;
  hex.remove(QLatin1Char(':')).remove(QLatin1Char(' '));
  // 32 bytes make 64 digits; with colons between pairs, 95 characters shrink to that.
  if (hex.size() != 64) return QByteArray();
  for (QChar c : hex)
    if (!c.isDigit() && !QStringLiteral("abcdefABCDEF").contains(c)) return QByteArray();
  return QByteArray::fromHex(hex.toLatin1());
}

}  // namespace vx
