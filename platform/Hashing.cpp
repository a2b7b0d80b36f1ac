/*
 * Computes message digests and single DES blocks with Nettle, and password hashes with crypt. The
 * functions share no state: each sets up its own context or work area, runs the library over the
 * caller's bytes and returns a fresh array. Bad DES sizes and refused crypt settings raise
 * Exception.
 */
#include "platform/Hashing.h"

#include <crypt.h>
#include <nettle/des.h>
#include <nettle/md4.h>
#include <nettle/md5.h>
#include <nettle/ripemd160.h>
#include <nettle/sha1.h>

#include <cstring>
#include <memory>

#include "platform/Exception.h"

namespace vx {

namespace {

// One init, update, finish pass for any Nettle hash; the caller names the context type and digest
// size, which must belong to the three functions passed. The output may start uninitialized
// because finish writes all DigestSize bytes.
template <class Ctx, size_t DigestSize>
QByteArray nettleDigest(void (*init)(Ctx*), void (*update)(Ctx*, size_t, const uint8_t*),
                        void (*finish)(Ctx*, size_t, uint8_t*), const QByteArray& data) {
  Ctx ctx;
  init(&ctx);
  update(&ctx, size_t(data.size()), reinterpret_cast<const uint8_t*>(data.constData()));
  QByteArray out(static_cast<qsizetype>(DigestSize), Qt::Uninitialized);
  finish(&ctx, DigestSize, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

}  // namespace

QByteArray digest(DigestKind kind, const QByteArray& data) {
  switch (kind) {
    case DigestKind::Md4:
      return nettleDigest<md4_ctx, MD4_DIGEST_SIZE>(md4_init, md4_update, md4_digest, data);
    case DigestKind::Md5:
      return nettleDigest<md5_ctx, MD5_DIGEST_SIZE>(md5_init, md5_update, md5_digest, data);
    case DigestKind::Sha1:
      return nettleDigest<sha1_ctx, SHA1_DIGEST_SIZE>(sha1_init, sha1_update, sha1_digest, data);
    case DigestKind::Ripemd160:
      return nettleDigest<ripemd160_ctx, RIPEMD160_DIGEST_SIZE>(ripemd160_init, ripemd160_update,
                                                                ripemd160_digest, data);
  }
  // Reached only by a value outside the enumeration; the result is then empty.
  return {};
}

QByteArray desEncryptBlock(const QByteArray& key, const QByteArray& block) {
  // Nettle gets bare pointers and reads 8 bytes from each, so a shorter array would be read past
  // its end.
  if (key.size() != DES_KEY_SIZE || block.size() != DES_BLOCK_SIZE)
    throw Exception(QStringLiteral("DES needs an 8-byte key and an 8-byte block"));
  des_ctx ctx;
  // The result only reports a weak key; the schedule is set up all the same.
  (void)des_set_key(&ctx, reinterpret_cast<const uint8_t*>(key.constData()));
  QByteArray out(DES_BLOCK_SIZE, Qt::Uninitialized);
  des_encrypt(&ctx, DES_BLOCK_SIZE, reinterpret_cast<uint8_t*>(out.data()),
              reinterpret_cast<const uint8_t*>(block.constData()));
  return out;
}

// Both arguments are read as C strings, so a zero byte ends the phrase early. A complete earlier
// result also works as the setting, which is how a password is checked against it.
QByteArray cryptHash(const QByteArray& phrase, const QByteArray& setting) {
  // crypt_data is large (about 32 KiB): on the heap, not the stack.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out =
      crypt_rn(phrase.constData(), setting.constData(), data.get(), int(sizeof(crypt_data)));
  // Failure shows as null or as a string starting with '*', which no valid hash does.
  if (!out || out[0] == '*')
    throw Exception(QStringLiteral("crypt(3) refused the setting \"%1\"")
                        .arg(QString::fromLatin1(setting)));
  // Copies the text, since out points into data, which is freed on return.
  return QByteArray(out);
}

}  // namespace vx
