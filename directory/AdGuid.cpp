#include "directory/AdGuid.h"

#include <utility>

namespace vx {

namespace {

// The same swaps turn the text order into the stored order and back.
QByteArray swapGroups(QByteArray b) {
  std::swap(b[0], b[3]);
  std::swap(b[1], b[2]);
  std::swap(b[4], b[5]);
  std::swap(b[6], b[7]);
  return b;
}

}  // namespace

QByteArray adGuidBytes(const QUuid& Guid) {
  return swapGroups(Guid.toRfc4122());
}

QUuid adGuidOf(const QByteArray& Bytes) {
  if (Bytes.size() != 16) return {};
  return QUuid::fromRfc4122(swapGroups(Bytes));
}

}  // namespace vx
