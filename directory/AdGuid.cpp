#include "directory/AdGuid.h"

namespace vx {

namespace {

// Where each byte of the text order is stored. The swaps undo themselves, so
// the same table turns the stored order into the text order and back.
constexpr int kTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

QByteArray swapGroups(const QByteArray& b) {
  QByteArray out(16, Qt::Uninitialized);
  for (int i = 0; i < 16; ++i) out[i] = b[kTextOrder[i]];
  return out;
}

}  // namespace

QByteArray adGuidBytes(const QUuid& Guid) {
  return swapGroups(Guid.toRfc4122());
}

QUuid adGuidOf(const QByteArray& Bytes) {
  if (Bytes.size() != 16) return {};
  return QUuid::fromRfc4122(swapGroups(Bytes));
}

QString adGuidText(const QByteArray& Bytes) {
  if (Bytes.size() != 16) return {};
  // Digit by digit: every user of a run has one.
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* u = reinterpret_cast<const unsigned char*>(Bytes.constData());
  QString s(36, Qt::Uninitialized);
  QChar* out = s.data();
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = QLatin1Char('-');
    const unsigned char c = u[kTextOrder[i]];
    *out++ = QLatin1Char(kHex[c >> 4]);
    *out++ = QLatin1Char(kHex[c & 15]);
  }
  return s;
}

}  // namespace vx
