/*
 * Turns a password into the text stored in userPassword: a scheme prefix followed by a hash. The
 * scheme number indexes the parallel tables for prefix, salt length and name, and also picks the
 * branch in EncodePassword. The short overload draws a random salt and passes it to the long one,
 * which does the encoding. Numbers are checked before a table is indexed.
 */
#include "accounts/Password.h"

#include <QRandomGenerator>

#include "platform/Exception.h"
#include "platform/Hashing.h"

namespace {

// Four schemes share "{CRYPT}"; what tells them apart is the method mark that cryptValue puts
// before the salt, such as "$5$".
constexpr const char* kPrefixes[PasswordSchemeCount] = {
    "", "{CRYPT}", "{CRYPT}", "{MD4}", "{MD5}", "{SHA}", "{SMD5}", "{SSHA}", "{CRYPT}", "{CRYPT}",
    "{RMD160}"};

constexpr int kSaltLengths[PasswordSchemeCount] = {0, 2, 8, 0, 0, 0, 12, 12, 8, 8, 0};

// Exactly 64 characters, the bound used in RandomSalt; the two must change together.
constexpr char kSaltAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789./";

void checkScheme(int Scheme) {
  if (Scheme < 0 || Scheme >= PasswordSchemeCount)
    throw Exception(QStringLiteral("Unknown password scheme %1").arg(Scheme));
}

QString base64(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toBase64());
}

// The crypt(3) string for a scheme's method prefix and the salt.
QString cryptValue(const char* method, const QByteArray& password, const QByteArray& salt) {
  return QString::fromLatin1(vx::cryptHash(password, QByteArray(method) + salt));
}

QString digestValue(int Scheme, const QByteArray& password) {
  switch (Scheme) {
    case 3:
      return base64(vx::digest(vx::DigestKind::Md4, password));
    case 4:
      return base64(vx::digest(vx::DigestKind::Md5, password));
    case 5:
      return base64(vx::digest(vx::DigestKind::Sha1, password));
    default:
      // Reached for scheme 10; the salted and crypt schemes are sent elsewhere by EncodePassword.
      return base64(vx::digest(vx::DigestKind::Ripemd160, password));
  }
}

// The digest of password and salt, followed by the salt.
QString saltedDigestValue(int Scheme, const QByteArray& password, const QByteArray& salt) {
  const vx::DigestKind kind = Scheme == 6 ? vx::DigestKind::Md5 : vx::DigestKind::Sha1;
  // The salt is appended in clear because a verifier needs it to repeat the hash, and finds it
  // after the digest's fixed length. For SSHA, 20 digest bytes and 12 salt bytes make 32, or 44
  // base64 characters.
  return base64(vx::digest(kind, password + salt) + salt);
}

}  // namespace

const QStringList& PasswordSchemeNames() {
  static const QStringList names = {"Plain text", "Unix Crypt", "MD5 Crypt",     "MD4",
                                    "MD5",        "SHA1",       "SMD5",          "SSHA",
                                    "SHA-256 Crypt", "SHA-512 Crypt", "RIPEMD-160"};
  return names;
}

QString PasswordSchemeNote(int Scheme) {
  checkScheme(Scheme);
  return Scheme == 3 || Scheme == 10 ? QStringLiteral("OpenLDAP does not verify it") : QString();
}

QString PasswordSchemePrefix(int Scheme) {
  checkScheme(Scheme);
  return QString::fromLatin1(kPrefixes[Scheme]);
}

int PasswordSaltLength(int Scheme) {
  checkScheme(Scheme);
  return kSaltLengths[Scheme];
}

QByteArray RandomSalt(int N) {
  // Left uninitialized because the loop below writes every byte.
  QByteArray salt(N, Qt::Uninitialized);
  QRandomGenerator* rng = QRandomGenerator::system();
  // bounded(64) gives 0 to 63, so the terminating zero of the alphabet at index 64 is never drawn.
  for (char& c : salt) c = kSaltAlphabet[rng->bounded(64)];
  return salt;
}

QString EncodePassword(int Scheme, const QString& Password) {
  // PasswordSaltLength throws for an unknown scheme before any salt is drawn.
  return EncodePassword(Scheme, Password, RandomSalt(PasswordSaltLength(Scheme)));
}

QString EncodePassword(int Scheme, const QString& Password, const QByteArray& Salt) {
  checkScheme(Scheme);
  // Returns before the UTF-8 conversion, with neither prefix nor hash.
  if (Scheme == 0) return Password;
  const QByteArray password = Password.toUtf8();
  // A longer salt is cut to the scheme's length, while a shorter one is used as it is.
  const QByteArray salt = Salt.left(kSaltLengths[Scheme]);
  QString value;
  switch (Scheme) {
    case 1:
      value = cryptValue("", password, salt);
      break;
    case 2:
      value = cryptValue("$1$", password, salt);
      break;
    case 6:
    case 7:
      value = saltedDigestValue(Scheme, password, salt);
      break;
    case 8:
      value = cryptValue("$5$", password, salt);
      break;
    case 9:
      value = cryptValue("$6$", password, salt);
      break;
    // The unsalted digests, 3, 4, 5 and 10; the salt is empty for them and goes unused.
    default:
      value = digestValue(Scheme, password);
      break;
  }
  return PasswordSchemePrefix(Scheme) + value;
}
