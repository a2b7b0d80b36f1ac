/*
 * Encrypts data with AES-256-GCM under a key kept in a file in the user's data folder. A blob is a
 * prefix, an IV, the ciphertext and a tag; the text functions wrap it in Base64. Both directions
 * get the key from loadKey, but only encryption may create the file, since a new key could not
 * open old data. Processes may race to create it, so creation is exclusive and the loser reads the
 * winner's key. If the key file is lost, whatever was protected with it can no longer be read.
 */
#include "platform/DataProtection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLoggingCategory>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <memory>

Q_LOGGING_CATEGORY(lcDataProtection, "vx.dataprotection")

namespace vx {

namespace {

// These values fix the stored layout; changing one makes existing blobs unreadable.
constexpr char kMagic[] = {'V', 'X', 'P', '1'};
constexpr int kMagicLen = 4;
constexpr int kKeyLen = 32;
constexpr int kIvLen = 12;
constexpr int kTagLen = 16;

QString dataHome() {
  const QByteArray xdg = qgetenv("XDG_DATA_HOME");
  // XDG says relative paths are to be ignored.
  if (!xdg.isEmpty() && xdg.startsWith('/')) return QString::fromLocal8Bit(xdg);
  return QDir::homePath() + QStringLiteral("/.local/share");
}

QString keyDir() {
  return dataHome() + QStringLiteral("/VxLdapIntegration");
}

bool makeKeyDir(const QString& dir) {
  const QByteArray path = QFile::encodeName(dir);
  // The mode goes to mkdir itself, so a new folder is private from the start. EEXIST is the normal
  // result once a key folder has been made.
  if (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST) return true;
  // The XDG data folder itself may be missing on a fresh account.
  if (errno == ENOENT && QDir().mkpath(dir)) {
    ::chmod(path.constData(), 0700);
    return true;
  }
  qCWarning(lcDataProtection) << "cannot create the key folder" << dir << std::strerror(errno);
  return false;
}

bool readAll(int fd, QByteArray& out) {
  out.clear();
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, n);
    // A key has 32 bytes, so a file this large cannot be one and need not be read to its end.
    if (out.size() > 4096) return false;
  }
}

bool writeAll(int fd, const QByteArray& data) {
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write() may take fewer bytes than offered; the loop goes on from where it stopped.
    done += n;
  }
  return true;
}

// Missing is kept apart from Refused because it alone lets loadKey create a file; a refused file
// is left as it is.
enum class KeyRead { Ok, Missing, Refused };

// Reads an existing key file; refuses one that others could read or that is
// not a plain file of ours. A short file may be one that another process is
// still writing, so the caller retries.
KeyRead readKeyFile(const QByteArray& path, QByteArray& key, bool& incomplete) {
  incomplete = false;
  // O_NOFOLLOW makes the open fail on a symbolic link. The checks below use the open descriptor,
  // so the file examined is the file read.
  const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return KeyRead::Missing;
    qCWarning(lcDataProtection) << "cannot open the key file" << path << std::strerror(errno);
    return KeyRead::Refused;
  }
  struct stat st {};
  KeyRead result = KeyRead::Refused;
  if (::fstat(fd, &st) != 0) {
    qCWarning(lcDataProtection) << "cannot stat the key file" << path;
  } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    qCWarning(lcDataProtection) << "key file refused: not a regular file of this user" << path;
  } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    qCWarning(lcDataProtection) << "key file refused: group or others have access (mode"
                                << QString::number(st.st_mode & 07777, 8) << ")" << path;
  } else if (!readAll(fd, key)) {
    qCWarning(lcDataProtection) << "cannot read the key file" << path;
  } else if (key.size() != kKeyLen) {
    // With 10 bytes the file may still be growing, so the caller is told to retry and nothing is
    // logged; with 40 it is refused for good.
    incomplete = key.size() < kKeyLen;
    if (!incomplete) qCWarning(lcDataProtection) << "key file has a wrong size" << path;
  } else {
    result = KeyRead::Ok;
  }
  ::close(fd);
  if (result != KeyRead::Ok) key.fill('\0');
  return result;
}

// Creates the key file exclusively; false with EEXIST in errno when another
// process won the race.
bool createKeyFile(const QByteArray& path, QByteArray& key) {
  const int fd =
      ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  key.resize(kKeyLen);
  bool ok = RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyLen) == 1;
  // The umask may have taken bits from the mode given to open(), so it is set again. fsync comes
  // before success is reported, so that no data is encrypted with a key that has not been written
  // out.
  ok = ok && ::fchmod(fd, 0600) == 0 && writeAll(fd, key) && ::fsync(fd) == 0;
  ::close(fd);
  // A partial file left behind would make later calls wait for a writer that no longer exists.
  if (!ok) {
    qCWarning(lcDataProtection) << "cannot write the key file" << path;
    ::unlink(path.constData());
    key.fill('\0');
    key.clear();
  }
  return ok;
}

bool loadKey(QByteArray& key, bool create) {
  const QString dir = keyDir();
  const QByteArray path = QFile::encodeName(dataProtectionKeyPath());
  bool incomplete = false;
  // An incomplete file is retried every 20 ms, 100 times at most, so for about 2 seconds. Inside
  // the switch, "continue" starts the next attempt, while "break" leaves only the switch and goes
  // on to create the key.
  for (int attempt = 0; attempt < 100; ++attempt) {
    switch (readKeyFile(path, key, incomplete)) {
      case KeyRead::Ok:
        return true;
      case KeyRead::Refused:
        if (!incomplete) return false;
        QThread::msleep(20);  // the creator is still writing it
        continue;
      case KeyRead::Missing:
        break;
    }
    if (!create) {
      qCWarning(lcDataProtection) << "no key file" << path;
      return false;
    }
    if (!makeKeyDir(dir)) return false;
    if (createKeyFile(path, key)) return true;
    if (errno != EEXIST) {
      qCWarning(lcDataProtection) << "cannot create the key file" << path << std::strerror(errno);
      return false;
    }
    // Another process created it first: use its key.
  }
  qCWarning(lcDataProtection) << "key file stays incomplete" << path;
  return false;
}

// Lets CtxPtr free the cipher context on every way out of its scope.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

auto u(const char* p) {
  return reinterpret_cast<const unsigned char*>(p);
}
auto u(char* p) {
  return reinterpret_cast<unsigned char*>(p);
}

}  // namespace

QString dataProtectionKeyPath() {
  return keyDir() + QStringLiteral("/data-protection.key");
}

// Tests size and prefix only; whether the content is genuine shows when it is decrypted. The
// minimum of 4 + 12 + 16 = 32 bytes is the blob of empty data.
bool isProtectedBlob(const QByteArray& blob) {
  return blob.size() >= kMagicLen + kIvLen + kTagLen &&
         std::memcmp(blob.constData(), kMagic, kMagicLen) == 0;
}

// An empty result means failure without doubt, since even empty data gives a blob of 32 bytes.
QByteArray protectData(const QByteArray& plain) {
  QByteArray key;
  if (!loadKey(key, true)) {
    qCWarning(lcDataProtection) << "cannot protect data: no usable key";
    return {};
  }
  // GCM ciphertext is as long as the plain data. For 5 bytes the blob has 37: prefix at 0, IV at
  // 4, body at 16, tag at 21.
  QByteArray out(kMagicLen + kIvLen + plain.size() + kTagLen, '\0');
  std::memcpy(out.data(), kMagic, kMagicLen);
  // The IV is drawn anew for each call, because GCM must not use the same IV twice with one key.
  char* iv = out.data() + kMagicLen;
  char* body = iv + kIvLen;
  // The steps below depend on their order: cipher, IV length, key and IV, prefix, data, tag. The
  // && chain keeps it and stops at the first failure.
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int total = 0;
  // The prefix is authenticated too, so a blob cannot be relabelled.
  const bool ok =
      ctx && RAND_bytes(u(iv), kIvLen) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIvLen, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u(key.constData()), u(iv)) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, u(kMagic), kMagicLen) == 1 &&
      EVP_EncryptUpdate(ctx.get(), u(body), &len, u(plain.constData()), int(plain.size())) == 1 &&
      (total = len, EVP_EncryptFinal_ex(ctx.get(), u(body) + total, &len) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, body + plain.size()) == 1;
  key.fill('\0');
  if (!ok) {
    qCWarning(lcDataProtection) << "encryption failed";
    return {};
  }
  return out;
}

bool unprotectData(const QByteArray& blob, QByteArray& plain) {
  plain.clear();
  if (!isProtectedBlob(blob)) return false;
  QByteArray key;
  if (!loadKey(key, false)) {
    qCWarning(lcDataProtection) << "cannot unprotect data: no usable key";
    return false;
  }
  const char* iv = blob.constData() + kMagicLen;
  const char* body = iv + kIvLen;
  // Cannot be negative, as isProtectedBlob has already checked the minimum size; a blob of 32
  // bytes gives 0.
  const int bodyLen = int(blob.size()) - kMagicLen - kIvLen - kTagLen;
  // A copy, because the call that sets the tag takes a non-const pointer.
  QByteArray tag = blob.right(kTagLen);
  QByteArray out(bodyLen, '\0');
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIvLen, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u(key.constData()), u(iv)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, u(kMagic), kMagicLen) == 1 &&
      EVP_DecryptUpdate(ctx.get(), u(out.data()), &len, u(body), bodyLen) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), u(out.data()) + len, &len) == 1;
  key.fill('\0');
  // Decryption writes to "out" before the tag is compared in the final step, so on failure these
  // bytes are unverified; they are wiped and "plain" stays empty.
  if (!ok) {
    out.fill('\0');
    qCWarning(lcDataProtection) << "protected data failed its check (changed, or another key)";
    return false;
  }
  plain = out;
  return true;
}

// An empty string means failure: an empty text still gives 32 bytes, which is 44 Base64
// characters.
QString protectText(const QString& plain) {
  const QByteArray blob = protectData(plain.toUtf8());
  return blob.isEmpty() ? QString() : QString::fromLatin1(blob.toBase64());
}

bool isProtectedText(const QString& stored) {
  const auto r =
      QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  // Encoding the bytes again must give the same text, so only the exact form that protectText
  // writes is accepted; a surrounding blank is enough to fail.
  return r && isProtectedBlob(r.decoded) && r.decoded.toBase64() == stored.toLatin1();
}

bool isForeignProtectedText(const QString& stored) {
  // A Windows data-protection blob starts with its version (1) and the GUID of
  // its provider, df9d8cd0-1501-11d1-8c7a-00c04fc297eb, as stored in memory.
  static const QByteArray kDpapiHeader = QByteArray::fromHex(
      "01000000"
      "d08c9ddf0115d1118c7a00c04fc297eb");
  const auto r = QByteArray::fromBase64Encoding(stored.trimmed().toLatin1(),
                                                QByteArray::AbortOnBase64DecodingErrors);
  // The header is 20 bytes, 4 for the version and 16 for the GUID; a blob must have something
  // after it to count.
  return r && r.decoded.size() > kDpapiHeader.size() && r.decoded.startsWith(kDpapiHeader);
}

bool unprotectText(const QString& stored, QString& plain) {
  plain.clear();
  if (!isProtectedText(stored)) return false;
  QByteArray bytes;
  if (!unprotectData(QByteArray::fromBase64(stored.toLatin1()), bytes)) return false;
  plain = QString::fromUtf8(bytes);
  // Wipes the intermediate UTF-8 copy; the caller's "plain" still holds the text.
  bytes.fill('\0');
  return true;
}

}  // namespace vx
