#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

// Active Directory keeps a GUID (objectGUID, the rights of an ACE) in 16 bytes:
// its first three groups little-endian, the last eight bytes in text order.
// "{AB721A53-1E2F-11D0-9819-00AA0040529B}" is stored as
// 53 1A 72 AB 2F 1E D0 11 98 19 00 AA 00 40 52 9B.
namespace vx {

// The stored bytes of a GUID; those of the null GUID for the null GUID.
[[nodiscard]] QByteArray adGuidBytes(const QUuid& Guid);
// The GUID of stored bytes; the null GUID unless there are exactly 16 bytes.
[[nodiscard]] QUuid adGuidOf(const QByteArray& Bytes);
// The GUID of stored bytes as lower-case text without braces; empty unless
// there are exactly 16 bytes.
[[nodiscard]] QString adGuidText(const QByteArray& Bytes);

}  // namespace vx
