/*
 * Exercises the protection of stored secrets end to end, with a fresh data folder for each fixture
 * test so that the key file starts out missing. Blobs made by protectData are opened again,
 * altered, or read under other key conditions, and the key file's mode and existence are checked
 * on disk beside the results. An empty blob from protectData means failure, and a failed
 * unprotectData must leave its output empty. The race test starts this same binary again as child
 * processes, which take their orders from environment variables and answer through a marked line
 * on standard output.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "platform/DataProtection.h"
#include "support/ScopedEnv.h"

namespace {

// Points the XDG data folder at a private temporary folder for one test.
class DataProtection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    env_.emplace("XDG_DATA_HOME", dir_.path().toLocal8Bit());
  }
  void TearDown() override { env_.reset(); }

  // Gives 0 when the file can't be examined, so a missing key never passes for one with mode 0600.
  // The mask drops the file type and keeps the permission and special bits.
  static mode_t keyMode() {
    struct stat st {};
    if (::stat(QFile::encodeName(vx::dataProtectionKeyPath()).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  // Runs this test binary as a second process in child mode.
  QProcess* startChild(const QByteArray& mode, const QByteArray& blobHex = {}) {
    auto* p = new QProcess;
    // The fixture owns the process; the caller gets a borrowed pointer. Being declared last,
    // children_ is destroyed first, so no child outlives the folder it works in.
    children_.emplace_back(p);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dir_.path());
    env.insert("VX_DP_CHILD", QString::fromLatin1(mode));
    env.insert("VX_DP_BLOB", QString::fromLatin1(blobHex));
    p->setProcessEnvironment(env);
    p->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=DataProtectionChild.Run"});
    return p;
  }

  // The test framework prints to standard output as well, so the answer is picked out by its
  // marker. Without one the text "no result" comes back; read as hex it shrinks to the single byte
  // 0x0e, which then fails to open as a blob.
  static QByteArray childResult(QProcess* p) {
    EXPECT_TRUE(p->waitForFinished(60000));
    const QString out = QString::fromLatin1(p->readAllStandardOutput());
    const auto m = QRegularExpression("RESULT<([^>]*)>").match(out);
    return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray("no result");
  }

  QTemporaryDir dir_;
  std::optional<vxtest::ScopedEnv> env_;
  std::vector<std::unique_ptr<QProcess>> children_;
};

}  // namespace

TEST_F(DataProtection, RoundTripsAndMarksItsBlobs) {
  // The last text begins with a zero byte, so its length of 10 is given explicitly; without it the
  // array would be empty.
  for (const QByteArray& plain : {QByteArray(), QByteArray("secret"), QByteArray(5000, 'x'),
                                  QByteArray("\0\1\2 binary", 10)}) {
    const QByteArray blob = vx::protectData(plain);
    ASSERT_FALSE(blob.isEmpty());
    EXPECT_TRUE(vx::isProtectedBlob(blob));
    EXPECT_FALSE(blob.contains("secret"));
    QByteArray back;
    ASSERT_TRUE(vx::unprotectData(blob, back));
    EXPECT_EQ(back, plain);
  }
  // Same text twice gives two different blobs (fresh nonce).
  EXPECT_NE(vx::protectData("a"), vx::protectData("a"));
  EXPECT_EQ(keyMode(), 0600u);
}

TEST_F(DataProtection, ClearValuesAreToldApart) {
  // Starts filled so that the first refusal also proves the output is cleared, not merely left
  // alone.
  QByteArray out = "stale";
  for (const QByteArray& clear :
       {QByteArray(), QByteArray("password"), QByteArray("VXP1"), QByteArray("VXP1 too short")}) {
    EXPECT_FALSE(vx::isProtectedBlob(clear)) << clear.constData();
    EXPECT_FALSE(vx::unprotectData(clear, out));
    EXPECT_TRUE(out.isEmpty());
  }
  const QString stored = vx::protectText(QString::fromUtf8("пароль"));
  EXPECT_TRUE(vx::isProtectedText(stored));
  QString plain;
  EXPECT_TRUE(vx::unprotectText(stored, plain));
  EXPECT_EQ(plain, QString::fromUtf8("пароль"));
  for (const QString& clear :
       {QString(), QString("admin"), QString("c2VjcmV0"), QString::fromUtf8("пароль")}) {
    EXPECT_FALSE(vx::isProtectedText(clear)) << clear.toStdString();
  }
}

TEST_F(DataProtection, DetectsTampering) {
  const QByteArray blob = vx::protectData("top secret value");
  ASSERT_TRUE(vx::isProtectedBlob(blob));
  QByteArray out;
  // Flip one bit in every position: prefix, nonce, body and tag.
  for (int i = 0; i < blob.size(); ++i) {
    QByteArray bad = blob;
    // XOR with 1 always changes the byte, whatever its value, so no position is tested with an
    // unaltered blob.
    bad[i] = char(bad[i] ^ 0x01);
    EXPECT_FALSE(vx::unprotectData(bad, out)) << "byte " << i;
    EXPECT_TRUE(out.isEmpty());
  }
  // Length changes count as tampering too: one byte missing, then one byte too many.
  EXPECT_FALSE(vx::unprotectData(blob.left(blob.size() - 1), out));
  EXPECT_FALSE(vx::unprotectData(blob + "x", out));
}

TEST_F(DataProtection, RefusesAKeyFileOthersCanRead) {
  const QByteArray blob = vx::protectData("v");
  ASSERT_FALSE(blob.isEmpty());
  const QByteArray path = QFile::encodeName(vx::dataProtectionKeyPath());
  // 0610 gives the group only the execute bit, so the rule is stricter than being readable: these
  // cases expect refusal for group or other bits of different kinds.
  for (const mode_t mode : {0640, 0604, 0660, 0610}) {
    ASSERT_EQ(::chmod(path.constData(), mode), 0);
    QByteArray out;
    EXPECT_FALSE(vx::unprotectData(blob, out)) << std::oct << mode;
    // Protecting must fail as well, not quietly make a new key. The last check depends on that:
    // once the mode is back to 0600, the first blob still opens with the old key.
    EXPECT_TRUE(vx::protectData("v").isEmpty()) << std::oct << mode;
  }
  ASSERT_EQ(::chmod(path.constData(), 0600), 0);
  QByteArray out;
  EXPECT_TRUE(vx::unprotectData(blob, out));
}

TEST_F(DataProtection, AnotherKeyCannotRead) {
  const QByteArray blob = vx::protectData("v");
  // Takes effect at the very next call only if the key is read from the file again; a copy kept in
  // memory would still open the blob below.
  ASSERT_TRUE(QFile::remove(vx::dataProtectionKeyPath()));
  QByteArray out;
  EXPECT_FALSE(vx::unprotectData(blob, out));  // no key: not created by reading
  EXPECT_FALSE(QFile::exists(vx::dataProtectionKeyPath()));
  ASSERT_FALSE(vx::protectData("w").isEmpty());  // a new key
  EXPECT_FALSE(vx::unprotectData(blob, out));
}

TEST_F(DataProtection, ProcessesRacingForTheKeyShareIt) {
  // Several processes create the key at once; each blob must open in this one.
  std::vector<QProcess*> procs;
  // All four are started before the first is waited for; starting and waiting in one loop would
  // run them one after another, with no race for the missing key.
  for (int i = 0; i < 4; ++i) procs.push_back(startChild("protect"));
  for (QProcess* p : procs) {
    const QByteArray hex = childResult(p);
    QByteArray out;
    EXPECT_TRUE(vx::unprotectData(QByteArray::fromHex(hex), out)) << hex.constData();
    EXPECT_EQ(out, "shared secret");
  }
  EXPECT_EQ(keyMode(), 0600u);
  // And a second process reads back what this one protected.
  const QByteArray mine = vx::protectData("from parent");
  EXPECT_EQ(childResult(startChild("unprotect", mine.toHex())), "from parent");
}

// Child mode of the test above; does nothing in a normal run.
TEST(DataProtectionChild, Run) {
  // This test uses no fixture on purpose of the shared folder: the fixture's SetUp would replace
  // the XDG_DATA_HOME handed down by the parent, and the two would have different keys.
  const QByteArray mode = qgetenv("VX_DP_CHILD");
  if (mode.isEmpty()) GTEST_SKIP() << "only run as a child process";
  QByteArray result = "failed";
  if (mode == "protect") {
    // Sent as hex because a blob may hold zero bytes, which would cut the printed text short, or a
    // ">", which would end the marker early.
    result = vx::protectData("shared secret").toHex();
  } else if (mode == "unprotect") {
    QByteArray plain;
    if (vx::unprotectData(QByteArray::fromHex(qgetenv("VX_DP_BLOB")), plain)) result = plain;
  }
  std::cout << "RESULT<" << result.constData() << ">" << std::endl;
}
