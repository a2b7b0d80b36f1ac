// userPassword schemes and the Samba hashes, each value checked against an
// independent implementation: openssl, slappasswd and python3's crypt module.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <set>

#include "accounts/AccountTestSupport.h"
#include "accounts/Password.h"
#include "accounts/Samba.h"
#include "directory/LDAPClasses.h"
#include "platform/CodePage.h"

using vxtest::liveValues;
using vxtest::setRead;

namespace {

// Standard output of a tool; fails the test when it does not run cleanly.
QByteArray runTool(const QString& program, const QStringList& args,
                   const QByteArray& input = QByteArray(), bool binary = false) {
  // Waits are bounded at 10 seconds for the start and 30 for the run. A tool that does not start
  // yields an empty array and a test failure, and the caller carries on with its comparison.
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(10000)) {
    ADD_FAILURE() << program.toStdString() << " did not start";
    return {};
  }
  p.write(input);
  // Closing the channel gives the tool its end of input. A digest read from standard input is not
  // computed before that, so the wait below would run to its limit.
  p.closeWriteChannel();
  p.waitForFinished(30000);
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    ADD_FAILURE() << program.toStdString() << ": " << p.readAllStandardError().toStdString();
  const QByteArray out = p.readAllStandardOutput();
  // A raw digest may begin or end with a byte such as 0x20 or 0x0a that trimming would eat, so
  // binary output is passed on whole. Text output loses its final newline here.
  return binary ? out : out.trimmed();
}

// The data goes in through standard input rather than as an argument, so NUL bytes, as in UTF-16
// text, reach the digest unchanged. The result is the raw digest, which callers encode as base64
// or hex.
QByteArray opensslDigest(const char* algorithm, const QByteArray& data) {
  QStringList args{"dgst", QString("-") + algorithm, "-binary"};
  // OpenSSL 3 keeps MD4 in its legacy provider. Naming any provider stops the default one from
  // being loaded by itself, so both are named.
  if (QByteArray(algorithm) == "md4") args << "-provider" << "legacy" << "-provider" << "default";
  return runTool("openssl", args, data, true);
}

// crypt(3) by python3's own module; Debian 12's python3 still has it.
QByteArray pythonCrypt(const QByteArray& password, const QByteArray& setting) {
  // Password and setting travel as arguments and not inside the script text, so quotes and dollar
  // signs in them need no escaping. The warning filter keeps the module's deprecation notice
  // quiet.
  return runTool("/usr/bin/python3",
                 {"-W", "ignore", "-c",
                  "import crypt,sys; print(crypt.crypt(sys.argv[1], sys.argv[2]))",
                  QString::fromUtf8(password), QString::fromLatin1(setting)});
}

// The independent value of a scheme for a password and salt.
QString independentValue(int scheme, const QString& password, const QByteArray& salt) {
  // Schemes 3, 4, 5 and 10 ignore the salt. The tools get the password as UTF-8, so a match also
  // proves that EncodePassword hashes the UTF-8 bytes.
  const QByteArray pw = password.toUtf8();
  const QString pwArg = QString::fromUtf8(pw);
  auto b64 = [](const QByteArray& b) { return QString::fromLatin1(b.toBase64()); };
  switch (scheme) {
    case 1:
      return "{CRYPT}" + QString::fromLatin1(pythonCrypt(pw, salt));
    case 2:
    case 8:
    case 9: {
      // The options select MD5, SHA-256 and SHA-512 crypt. The tool prints the whole setting with
      // the hash, such as $5$salt$hash, so just the {CRYPT} prefix has to be added.
      const char* method = scheme == 2 ? "-1" : scheme == 8 ? "-5" : "-6";
      return "{CRYPT}" + QString::fromLatin1(runTool(
                             "openssl", {"passwd", method, "-salt", QString(salt), pwArg}));
    }
    case 3:
      return "{MD4}" + b64(opensslDigest("md4", pw));
    case 4:
      // slappasswd prints the scheme prefix itself, unlike the openssl branches, which add it by
      // hand.
      return QString::fromLatin1(runTool("slappasswd", {"-h", "{MD5}", "-s", pwArg}));
    case 5:
      return QString::fromLatin1(runTool("slappasswd", {"-h", "{SHA}", "-s", pwArg}));
    case 6:
      // The salt is hashed after the password and then stored in clear behind the digest, inside
      // the same base64 text. A verifier can so split it off again, as the test below does.
      return "{SMD5}" + b64(opensslDigest("md5", pw + salt) + salt);
    case 7:
      return "{SSHA}" + b64(opensslDigest("sha1", pw + salt) + salt);
    case 10:
      return "{RMD160}" + b64(opensslDigest("ripemd160", pw));
  }
  // Scheme 0 and numbers without a branch end here with an empty string, so a new scheme needs its
  // own branch before it gets a row in the table.
  return {};
}

struct SchemeCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  int scheme;
  const char* password;  // UTF-8
};
// GoogleTest finds this by argument-dependent lookup and shows the case name in failures instead
// of the bytes of the struct.
void PrintTo(const SchemeCase& c, std::ostream* os) {
  *os << c.name;
}

// Each row is checked twice: once with a salt handed to EncodePassword, and once with a salt that
// EncodePassword draws itself and the test has to recover from the stored value.
class KnownAnswer : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(KnownAnswer, MatchesAnIndependentImplementation) {
  const SchemeCase& c = GetParam();
  const QString password = QString::fromUtf8(c.password);
  // The salt is new at each run, so both sides must be given this same one.
  const QByteArray salt = RandomSalt(PasswordSaltLength(c.scheme));
  const QString ours = EncodePassword(c.scheme, password, salt);
  EXPECT_EQ(ours, independentValue(c.scheme, password, salt));
  // Without a salt given, the salted schemes draw one that the tool confirms.
  const QString drawn = EncodePassword(c.scheme, password);
  QByteArray drawnSalt;
  if (c.scheme == 6 || c.scheme == 7) {
    // With the prefix cut off, {SSHA} decodes to 20 digest bytes plus 12 salt bytes, 32 in all,
    // and {SMD5} to 16 plus 12, 28 in all. The salt is the tail in both.
    const QByteArray raw =
        QByteArray::fromBase64(drawn.mid(PasswordSchemePrefix(c.scheme).size()).toLatin1());
    drawnSalt = raw.right(12);
  } else if (c.scheme == 1) {
    // {CRYPT} is seven characters long, and a traditional crypt value starts with its two salt
    // characters.
    drawnSalt = drawn.mid(7, 2).toLatin1();
  } else if (c.scheme == 2 || c.scheme == 8 || c.scheme == 9) {
    // Seven characters of {CRYPT} and three of a marker such as $6$ put the eight salt characters
    // at offset 10.
    drawnSalt = drawn.mid(10, 8).toLatin1();
  }
  EXPECT_EQ(drawn, independentValue(c.scheme, password, drawnSalt));
}

// The rows cover edges as well as schemes. "Pässwört" has eight characters but ten UTF-8 bytes, so
// traditional crypt, which uses eight bytes, leaves out the final "rt". The long SHA-256 password
// has 40 bytes, more than one 32-byte digest.
INSTANTIATE_TEST_SUITE_P(
    Schemes, KnownAnswer,
    ::testing::Values(SchemeCase{"unixCrypt", 1, "secret12"},
                      SchemeCase{"unixCryptNonAscii", 1, "Pässwört"},
                      SchemeCase{"md5Crypt", 2, "secret"},
                      SchemeCase{"md5CryptNonAscii", 2, "Пароль"},
                      SchemeCase{"md5CryptEmpty", 2, ""},
                      SchemeCase{"md4", 3, "secret"},
                      SchemeCase{"md4NonAscii", 3, "Пароль"},
                      SchemeCase{"md5", 4, "secret"},
                      SchemeCase{"md5NonAscii", 4, "Пароль"},
                      SchemeCase{"sha1", 5, "secret"},
                      SchemeCase{"sha1NonAscii", 5, "Pässwört"},
                      SchemeCase{"smd5", 6, "secret"},
                      SchemeCase{"smd5NonAscii", 6, "Пароль"},
                      SchemeCase{"ssha", 7, "secret"},
                      SchemeCase{"sshaNonAscii", 7, "Pässwört"},
                      SchemeCase{"sha256Crypt", 8, "secret"},
                      SchemeCase{"sha256CryptLong", 8, "a password of more than thirty-two bytes"},
                      SchemeCase{"sha512Crypt", 9, "secret"},
                      SchemeCase{"sha512CryptNonAscii", 9, "Пароль"},
                      SchemeCase{"ripemd160", 10, "secret"},
                      SchemeCase{"ripemd160NonAscii", 10, "Пароль"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PasswordSchemes, ShapesOfTheStoredValues) {
  struct Shape {
    int scheme;
    const char* pattern;
    bool salted;
  };
  // The lengths follow from the digest sizes at six bits a character: 128 bits need 22 characters,
  // 256 need 43 and 512 need 86. Traditional crypt has 2 salt characters and 11 for its 64 bits,
  // which makes 13.
  const Shape shapes[] = {
      {1, R"(^\{CRYPT\}[./0-9A-Za-z]{13}$)", true},
      {2, R"(^\{CRYPT\}\$1\$[./0-9A-Za-z]{8}\$[./0-9A-Za-z]{22}$)", true},
      {5, R"(^\{SHA\}[A-Za-z0-9+/]{27}=$)", false},
      {6, R"(^\{SMD5\}[A-Za-z0-9+/]{38}==$)", true},
      {7, R"(^\{SSHA\}[A-Za-z0-9+/]{43}=$)", true},
      {8, R"(^\{CRYPT\}\$5\$[./0-9A-Za-z]{8}\$[./0-9A-Za-z]{43}$)", true},
      {9, R"(^\{CRYPT\}\$6\$[./0-9A-Za-z]{8}\$[./0-9A-Za-z]{86}$)", true},
  };
  for (const Shape& s : shapes) {
    const QString v = EncodePassword(s.scheme, "pw");
    EXPECT_TRUE(QRegularExpression(s.pattern).match(v).hasMatch()) << v.toStdString();
    // A new salt at every call.
    if (s.salted) {
      EXPECT_NE(v, EncodePassword(s.scheme, "pw")) << s.scheme;
    }
  }
  // Without a salt the same password must give the same value. Scheme 0 belongs here because it
  // stores the text as it is.
  for (int scheme : {0, 3, 4, 5, 10})
    EXPECT_EQ(EncodePassword(scheme, "pw"), EncodePassword(scheme, "pw")) << scheme;
  EXPECT_EQ(EncodePassword(0, "Пароль"), QString("Пароль"));
  EXPECT_EQ(EncodePassword(0, ""), QString());
  // An empty password is still hashed: this is the SHA-1 of zero bytes, not an empty value.
  EXPECT_EQ(EncodePassword(5, ""), "{SHA}2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
  // Unix crypt takes eight characters.
  EXPECT_EQ(EncodePassword(1, "longpassword", "xy"), EncodePassword(1, "longpass", "xy"));
  // The valid numbers run from 0 to 10, so these are the nearest ones outside at either end. Both
  // must throw rather than fall back to another scheme.
  EXPECT_THROW(EncodePassword(11, "pw"), Exception);
  EXPECT_THROW(EncodePassword(-1, "pw"), Exception);
  EXPECT_EQ(PasswordSchemeNames().size(), PasswordSchemeCount);
  EXPECT_EQ(PasswordSchemeNames().at(DefaultPasswordScheme), QString("SHA1"));
}

TEST(PasswordSchemes, SaltsAreUniformOverTheAlphabet) {
  const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789./";
  int counts[64] = {};
  const int draws = 64 * 400;
  const QByteArray salt = RandomSalt(draws);
  // A short salt would lower every count below and look like bias, so the length is settled first.
  ASSERT_EQ(salt.size(), draws);
  for (char c : salt) {
    const qsizetype i = alphabet.indexOf(c);
    // A character outside the alphabet gives -1. The assertion ends the test before that is used
    // as an index into counts.
    ASSERT_GE(i, 0) << c;
    ++counts[i];
  }
  // 400 expected per character; a biased or clock-seeded generator that
  // repeats would leave some far off.
  for (int i = 0; i < 64; ++i) {
    // With 25600 draws the standard deviation of one count is about 20, so the limits lie six
    // deviations from 400 and a uniform source practically never trips them.
    EXPECT_GT(counts[i], 280) << alphabet[i];
    EXPECT_LT(counts[i], 520) << alphabet[i];
  }
}

// --- Samba NT and LM hashes -------------------------------------------------------

struct SambaCase {
  const char* name;
  const char* password;
  // Handed to SetLMPasswords. When false, setting a password has to remove the LM hash already in
  // the entry.
  bool lm;
  const char* nt;
  const char* lmHash;  // expected sambaLMPassword, "" when deleted
};
void PrintTo(const SambaCase& c, std::ostream* os) {
  *os << c.name;
}

// Runs TSamba3Account on an entry in memory, with no connection, and compares the hashes it leaves
// there with fixed vectors.
class SambaHashes : public ::testing::TestWithParam<SambaCase> {};

TEST_P(SambaHashes, SetUserPasswordStoresTheHashes) {
  const SambaCase& c = GetParam();
  TLdapEntry entry(nullptr, "uid=u,dc=x");
  // The entry starts with an LM hash as if read from the directory. Otherwise the row without LM
  // could not tell a deleted value from one that was never written.
  setRead(entry, {{"sambaLMPassword", {"00000000000000000000000000000000"}}});
  TSamba3Account samba(&entry);
  // Must come before SetUserPassword, which decides by this setting what happens to the LM hash.
  samba.SetLMPasswords(c.lm);
  // The clock is read on both sides of the call, so the stored time may fall in either second when
  // the call crosses a boundary.
  const qint64 before = QDateTime::currentSecsSinceEpoch();
  samba.SetUserPassword(QString::fromUtf8(c.password));
  const qint64 after = QDateTime::currentSecsSinceEpoch();
  EXPECT_EQ(samba.NTPassword(), QString(c.nt));
  EXPECT_EQ(liveValues(entry, "sambaLMPassword"),
            *c.lmHash ? QStringList{c.lmHash} : QStringList());
  const qint64 lastSet = entry.GetNamedAttribute("sambaPwdLastSet")->AsString().toLongLong();
  EXPECT_GE(lastSet, before);
  EXPECT_LE(lastSet, after);
}

// LM upper-cases the password and hashes two halves of seven bytes, here "PASSWOR" and "D". For
// the empty password both halves are equal, hence the repeated AAD3B435B51404EE.
INSTANTIATE_TEST_SUITE_P(
    Vectors, SambaHashes,
    ::testing::Values(
        SambaCase{"password", "Password", true, "A4E95E29D8383AC9F976D93D529F1951",
                  "E52CAC67419A9A224A3B108F3FA6CB6D"},
        SambaCase{"empty", "", true, "31D6CFE0D16AE931B73C59D7E0C089C0",
                  "AAD3B435B51404EEAAD3B435B51404EE"},
        SambaCase{"withoutLm", "Password", false, "A4E95E29D8383AC9F976D93D529F1951", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SambaHashes, NtHashOfCyrillicIsMd4OfUtf16le) {
  const QString password = QString::fromUtf8("Пароль123");
  QByteArray utf16le;
  // The low byte goes first whatever the byte order of the host: U+041F, the first letter, becomes
  // 1F 04.
  for (QChar ch : password) utf16le.append(char(ch.unicode() & 0xff)).append(char(ch.unicode() >> 8));
  TLdapEntry entry(nullptr, "uid=u,dc=x");
  TSamba3Account samba(&entry);
  samba.SetUserPassword(password);
  EXPECT_EQ(samba.NTPassword(), QString::fromLatin1(opensslDigest("md4", utf16le).toHex().toUpper()));
}

TEST(SambaHashes, LmHashTakesFourteenAnsiBytes) {
  // Seventeen letters hash like their first fourteen. The next check shows that the fourteenth
  // still counts, so the cut is not made too early.
  EXPECT_EQ(LmHash("ABCDEFGHIJKLMNOPQ"), LmHash("ABCDEFGHIJKLMN"));
  EXPECT_NE(LmHash("ABCDEFGHIJKLM"), LmHash("ABCDEFGHIJKLMN"));
  // A character the code page lacks is hashed as its "?".
  ASSERT_TRUE(vx::setAnsiCodePage(1252));
  EXPECT_EQ(LmHash(QString::fromUtf8("PASSЖ")), LmHash("PASS?"));
  // The code page is shared state that LmHash reads without being given it, so the test must not
  // leave 1252 set for those that follow.
  vx::setAnsiCodePage(0);
  // Each byte keeps its two digits, so a leading zero byte is not lost.
  EXPECT_EQ(BytesToHex(QByteArray::fromHex("00ff1a")), QString("00FF1A"));
}

}  // namespace
