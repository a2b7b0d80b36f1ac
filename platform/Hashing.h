#pragma once

#include <QByteArray>

// Message digests and single-block DES over Nettle, and crypt(3) over
// libxcrypt. Inputs are bytes: the callers choose the character form.
namespace vx {

enum class DigestKind { Md4, Md5, Sha1, Ripemd160 };

// The raw digest of the bytes (16 bytes for MD4 and MD5, 20 for the others).
QByteArray digest(DigestKind kind, const QByteArray& data);

// One 8-byte block encrypted with DES (FIPS 46-3) under an 8-byte key whose
// low (parity) bits are ignored. Weak keys are used as they are: the LM hash
// of an empty password needs them.
QByteArray desEncryptBlock(const QByteArray& key, const QByteArray& block);

// The crypt(3) string of the phrase for a setting such as "ab", "$1$salt" or
// "$6$salt". Raises Exception when libxcrypt refuses the setting.
QByteArray cryptHash(const QByteArray& phrase, const QByteArray& setting);

}  // namespace vx
