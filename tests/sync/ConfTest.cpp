/*
 * Writes, loads and damages a settings file in a temporary folder and checks what TConf makes of
 * it: defaults, exact text, protected passwords, refusal to overwrite a damaged file, and file
 * permissions. The fixture supplies the folder path, a key location redirected through the
 * environment, and a log callback that gathers lines for the tests to inspect. A failed load
 * leaves state in the TConf object that decides what its later saves do, so the tests about damage
 * load and save through the same object. The umask, file size limit and interaction object belong
 * to the process, so the tests that change them put them back.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <optional>

#include "platform/DataProtection.h"
#include "platform/Interaction.h"
#include "support/ScopedEnv.h"
#include "support/TestServers.h"
#include "sync/BdDriverTypes.h"
#include "sync/Conf.h"

namespace {

// A file that cannot be opened reads as an empty array, just like an empty file, so callers
// compare against expected text or check for emptiness first.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Old content is dropped on opening. The file is closed when the function returns, so a load that
// follows reads the complete text.
bool writeFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// A private settings folder and key folder per test.
class ConfFile : public ::testing::Test {
 protected:
  // Only the path of the settings folder is set here; the folder itself does not exist yet. The
  // first-start test relies on that, and tests that place a file there call mkpath first.
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    xdg_.emplace("XDG_DATA_HOME", (tmp_.path() + "/xdg").toLocal8Bit());
    dir_ = tmp_.path() + "/VxLdapIntegration";
    log_ = [this](const QString& line) { lines_ << line; };
  }
  // Ends the environment override while the temporary folder it points into still exists.
  void TearDown() override { xdg_.reset(); }

  QString file() const { return dir_ + "/Config.vxf"; }
  // Names of the copies kept of damaged files, without their folder.
  QStringList backups() const { return QDir(dir_).entryList({"Config.vxf.*.bad"}, QDir::Files); }

  // Declared first and so destroyed last, after the members that hold paths into it.
  QTemporaryDir tmp_;
  std::optional<vxtest::ScopedEnv> xdg_;
  QString dir_;
  // Grows over a whole test. Tests that count the messages of one step clear it just before that
  // step.
  QStringList lines_;
  TBdLogProc log_;
};

}  // namespace

TEST_F(ConfFile, FirstStartCreatesTheFolderAndDefaults) {
  TConf c;
  // A missing file counts as success: the load creates the folder and applies the defaults but
  // writes no file, which appears only with the first save.
  ASSERT_TRUE(c.LoadSettings(dir_, log_));
  EXPECT_TRUE(QDir(dir_).exists());
  EXPECT_FALSE(QFile::exists(file()));
  EXPECT_EQ(c.Login, "admin");
  EXPECT_EQ(c.PhotoMask, ".jpg");
  ASSERT_TRUE(c.SaveSettings(dir_, log_));
  const QByteArray text = readFile(file());
  // These are byte comparisons, so they also fix the compact layout: no space after a colon or
  // comma.
  EXPECT_TRUE(text.contains("\"tabCheck\":false"));
  EXPECT_TRUE(text.contains("\"tags\":{\"list\":[],\"count\":0,"));
  EXPECT_FALSE(text.endsWith('\n'));
  EXPECT_TRUE(lines_.isEmpty()) << lines_.join('\n').toStdString();
  // No temporary file is left beside it.
  EXPECT_EQ(QDir(dir_).entryList(QDir::Files), QStringList{"Config.vxf"});
}

TEST_F(ConfFile, WritesTheGoldenFileAndReadsItBack) {
  TConf c;
  c.SqlServerInstance = "SRV\\VX";
  // Cyrillic and accented letters, a quote, a backslash and a tab take the writer through its
  // different kinds of escaping.
  c.EnRootGroups = QStringList{QString::fromUtf8("Отдел"), QString::fromUtf8("a\"b\\c\té")};
  c.RowHide = 7;
  c.TabCheck = true;
  c.KeyFrmt = "3";
  c.PhotoMask = ".jpg";
  c.Login = "admin";
  c.Tags = QStringList{"lastname=3"};
  c.UserBlockFlag = true;
  const QByteArray golden = readFile(vxtest::TestServers::fixturesDir() + "/Config-golden.vxf");
  // Tells a fixture that is missing apart from one whose text differs, since readFile returns
  // empty for both a missing and an empty file.
  ASSERT_FALSE(golden.isEmpty());
  EXPECT_EQ(c.AsJson(), golden);
  // Non-ASCII text has to be written as escapes. A raw UTF-8 byte fails here whether char is
  // signed (0xD0 is then -48, below 32) or unsigned (208, above 126).
  for (char ch : golden) ASSERT_TRUE(ch >= 32 && ch < 127) << int(ch);

  TConf back;
  back.FromJson(golden, log_);
  EXPECT_EQ(back.EnRootGroups, c.EnRootGroups);
  EXPECT_EQ(back.SqlServerInstance, c.SqlServerInstance);
  EXPECT_EQ(back.RowHide, 7);
  EXPECT_TRUE(back.TabCheck);
  EXPECT_TRUE(back.UserBlockFlag);
  EXPECT_EQ(back.Tags, c.Tags);
  // Writing the object out again covers the members not compared one by one above.
  EXPECT_EQ(back.AsJson(), golden);
}

// Blank text, null and arrays count as no settings rather than as damage, even an array with
// elements; a bare number such as 42 is refused as damage instead.
TEST_F(ConfFile, EmptyNullAndArrayChangeNothing) {
  for (const QByteArray& text : {QByteArray(), QByteArray(" \r\n"), QByteArray("null"),
                                 QByteArray("[]"), QByteArray("[1,2]")}) {
    TConf c;
    EXPECT_NO_THROW(c.FromJson(text)) << text.constData();
    EXPECT_EQ(c.AsJson(), TConf().AsJson()) << text.constData();
  }
  ASSERT_TRUE(QDir().mkpath(dir_));
  ASSERT_TRUE(writeFile(file(), "null"));
  TConf c;
  EXPECT_TRUE(c.LoadSettings(dir_, log_));
  // A load of null still ends with the defaults applied, as for a missing file.
  EXPECT_EQ(c.Login, "admin");
}

TEST_F(ConfFile, EmptyLoginGetsTheDefaultOthersStay) {
  // Written by an editor that puts a byte-order mark in front.
  ASSERT_TRUE(QDir().mkpath(dir_));
  ASSERT_TRUE(writeFile(file(), "\xEF\xBB\xBF{\"login\":\"\"}"));
  TConf c;
  ASSERT_TRUE(c.LoadSettings(dir_, log_));
  EXPECT_EQ(c.Login, "admin");
  // Members absent from the text end up with their defaults too, so a file with a single member is
  // valid.
  EXPECT_EQ(c.PhotoMask, ".jpg");
  EXPECT_TRUE(c.Tags.isEmpty());
  EXPECT_FALSE(c.TabCheck);
}

TEST_F(ConfFile, SecretsAreProtectedAndClearOnesStillRead) {
  TConf c;
  c.Pass = "operator-pw";
  c.SqlServerPassword = "sql-pw";
  c.SQLConnectionString = "Host=127.0.0.1;Password=pg-pw";
  // SaveSettings does not create the folder; only a load does.
  ASSERT_TRUE(QDir().mkpath(dir_));
  ASSERT_TRUE(c.SaveSettings(dir_, log_));
  const QByteArray first = readFile(file());
  for (const char* secret : {"operator-pw", "sql-pw", "pg-pw"})
    EXPECT_FALSE(first.contains(secret)) << secret;
  const QJsonObject o = QJsonDocument::fromJson(first).object();
  EXPECT_TRUE(vx::isProtectedText(o.value("pass").toString()));

  TConf back;
  ASSERT_TRUE(back.LoadSettings(dir_, log_));
  EXPECT_EQ(back.Pass, "operator-pw");
  EXPECT_EQ(back.SqlServerPassword, "sql-pw");
  EXPECT_EQ(back.SQLConnectionString, c.SQLConnectionString);

  // Saving twice in a row changes only the protected values.
  ASSERT_TRUE(back.SaveSettings(dir_, log_));
  QJsonObject a = QJsonDocument::fromJson(readFile(file())).object();
  ASSERT_TRUE(back.SaveSettings(dir_, log_));
  QJsonObject b = QJsonDocument::fromJson(readFile(file())).object();
  // Protecting the same password twice gives different text, so two saves cannot be compared byte
  // by byte. The three protected members are taken out before the rest is compared.
  EXPECT_NE(a.value("pass"), b.value("pass"));
  for (const char* k : {"pass", "sqlServerPassword", "sQLConnectionString"}) {
    a.remove(k);
    b.remove(k);
  }
  EXPECT_EQ(a, b);

  // Files of older versions hold the values in clear.
  ASSERT_TRUE(writeFile(file(), R"({"pass":"clear-pw","sqlServerPassword":"c2VjcmV0"})"));
  TConf old;
  ASSERT_TRUE(old.LoadSettings(dir_, log_));
  EXPECT_EQ(old.Pass, "clear-pw");
  EXPECT_EQ(old.SqlServerPassword, "c2VjcmV0");
  // Nothing was logged by the saves or loads above, including the load of values in clear.
  EXPECT_TRUE(lines_.isEmpty()) << lines_.join('\n').toStdString();
}

TEST_F(ConfFile, AValueProtectedOnAnotherSystemReadsEmpty) {
  // Base64 of a Windows data-protection blob: version 1, the provider's GUID,
  // then whatever it protects.
  const QString windowsBlob = QString::fromLatin1(
      (QByteArray::fromHex("01000000d08c9ddf0115d1118c7a00c04fc297eb01000000") +
       QByteArray(40, '\x5a'))
          .toBase64());
  ASSERT_TRUE(QDir().mkpath(dir_));
  // A single arg call replaces both %1 marks, so the two passwords hold the same blob with an
  // ordinary login between them.
  ASSERT_TRUE(writeFile(
      file(), QStringLiteral(R"({"pass":"%1","login":"op","sqlServerPassword":"%1"})")
                  .arg(windowsBlob)
                  .toLatin1()));
  TConf c;
  // A value that cannot be restored does not fail the load: it becomes empty, gets one log line,
  // and the other members are read as usual.
  ASSERT_TRUE(c.LoadSettings(dir_, log_));
  EXPECT_EQ(c.Pass, "");
  EXPECT_EQ(c.SqlServerPassword, "");
  EXPECT_EQ(c.Login, "op");
  ASSERT_EQ(lines_.size(), 2) << lines_.join('\n').toStdString();
  // Messages follow the order in which the members are read, not their order in the text: pass is
  // written first but reported second.
  EXPECT_TRUE(lines_[0].contains("\"sqlServerPassword\"")) << lines_[0].toStdString();
  EXPECT_TRUE(lines_[1].contains("\"pass\"")) << lines_[1].toStdString();
  EXPECT_TRUE(lines_[1].contains("введите его заново")) << lines_[1].toStdString();
  for (const QString& l : lines_) EXPECT_FALSE(l.contains(windowsBlob));
  // Plain base64 text is still a password as it stands.
  EXPECT_FALSE(vx::isForeignProtectedText("c2VjcmV0"));
}

TEST_F(ConfFile, AProtectedValueThatCannotBeRestoredReadsEmpty) {
  TConf c;
  c.Pass = "operator-pw";
  c.Login = "op";
  ASSERT_TRUE(QDir().mkpath(dir_));
  ASSERT_TRUE(c.SaveSettings(dir_, log_));
  // The removal must succeed, which also shows that the save put its key at this path.
  ASSERT_TRUE(QFile::remove(vx::dataProtectionKeyPath()));  // e.g. another user's file

  TConf back;
  ASSERT_TRUE(back.LoadSettings(dir_, log_));
  EXPECT_EQ(back.Pass, "");
  EXPECT_EQ(back.Login, "op");
  ASSERT_EQ(lines_.size(), 1);
  EXPECT_TRUE(lines_[0].contains("pass"));
  EXPECT_FALSE(lines_[0].contains("operator-pw"));
}

TEST_F(ConfFile, ADamagedFileIsKeptAndNotOverwritten) {
  // One kind of damage: the file's text, and a piece of the log line that must name the fault or
  // the member it was found in.
  struct Damaged {
    const char* name;
    QByteArray text;
    const char* message;
  };
  // The wrong type case places login after the faulty rowHide, so an empty Login afterwards shows
  // that reading stopped at the fault.
  const Damaged cases[] = {
      {"not json", R"({"tags": )", "Invalid JSON"},
      {"scalar", "42", "The input value is not a valid Object"},
      {"wrong type", R"({"sqlServerInstance":"kept","rowHide":"seven","login":"late"})", "rowHide"},
      {"bad list", R"({"tags":{"list":[[1,null]],"count":1}})", "tags"},
      {"number out of range", R"({"rowHide":7.8e72})", "rowHide"},
      {"count out of range", R"({"tags":{"list":["a"],"count":-1e300}})", "tags"},
  };
  for (const Damaged& d : cases) {
    SCOPED_TRACE(d.name);
    // Starts each case without the previous copy, so that exactly one backup is expected.
    QDir(dir_).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dir_));
    ASSERT_TRUE(writeFile(file(), d.text));
    lines_.clear();
    TConf c;
    EXPECT_FALSE(c.LoadSettings(dir_, log_));
    ASSERT_FALSE(lines_.isEmpty());
    EXPECT_TRUE(lines_.last().startsWith(QString::fromUtf8("Ошибка: LoadSettings")));
    EXPECT_TRUE(lines_.last().contains(d.message)) << lines_.last().toStdString();
    EXPECT_EQ(c.Login, QString());  // defaults are not applied after a failure
    EXPECT_TRUE(c.LoadFailed());
    // The failed load itself makes the copy, before any save is tried, and DamagedCopy gives its
    // full path.
    ASSERT_EQ(backups().size(), 1);
    EXPECT_EQ(c.DamagedCopy(), dir_ + "/" + backups().first());
    EXPECT_EQ(readFile(c.DamagedCopy()), d.text);
    // Nobody is there to agree (the fall-back interaction is unattended): the
    // saves of the run, the window and the driver leave the file as it is.
    c.Login = "changed";
    // Drops the load's messages, so the count below covers just the two refused saves.
    lines_.clear();
    EXPECT_FALSE(c.SaveSettings(dir_, log_));
    EXPECT_FALSE(c.SaveSettings(dir_, log_));
    EXPECT_EQ(readFile(file()), d.text);
    EXPECT_EQ(readFile(c.DamagedCopy()), d.text);
    ASSERT_EQ(lines_.size(), 1);  // said once
    EXPECT_TRUE(lines_[0].contains(c.DamagedCopy())) << lines_[0].toStdString();
  }
  // Without room for a copy the damaged file is not replaced either.
  if (::geteuid() != 0) {  // root writes anyway
    QDir(dir_).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dir_));
    ASSERT_TRUE(writeFile(file(), "{"));
    // Mode 0500 lets the load read the file but not create a copy beside it, so DamagedCopy stays
    // empty.
    ASSERT_EQ(::chmod(QFile::encodeName(dir_).constData(), 0500), 0);
    TConf c;
    EXPECT_FALSE(c.LoadSettings(dir_, log_));
    EXPECT_EQ(c.DamagedCopy(), QString());
    EXPECT_FALSE(c.SaveSettings(dir_, log_));
    ::chmod(QFile::encodeName(dir_).constData(), 0700);
    // The folder is writable again, yet the save is still refused: the refusal comes from the
    // failed load and not from the folder's mode.
    EXPECT_FALSE(c.SaveSettings(dir_, log_));
    EXPECT_EQ(readFile(file()), "{");
  }
  // Members before the fault keep what was read.
  TConf c;
  // FromJson lets the exception out, where LoadSettings turns it into a log line and false.
  // Reading goes sqlServerInstance, then rowHide, which throws, so login is not reached.
  EXPECT_THROW(c.FromJson(R"({"sqlServerInstance":"kept","rowHide":"seven","login":"late"})"),
               std::exception);
  EXPECT_EQ(c.SqlServerInstance, "kept");
  EXPECT_EQ(c.Login, "");
}

namespace {

// Answers the one question of a save after a failed load, and keeps its text.
struct SaveAnswer : vx::UnattendedInteraction {
  // Registers itself for its own lifetime, so it has to live across the saves it answers. The
  // destructor takes the pointer back before the object is gone.
  explicit SaveAnswer(vx::ModalResult a) : answer(a) { vx::setInteraction(this); }
  ~SaveAnswer() override { vx::setInteraction(nullptr); }
  vx::ModalResult question(vx::MessageKind, const QString&, const QString& text, unsigned,
                           vx::ModalResult) override {
    asked << text;
    return answer;
  }
  // Reports an operator as present, unlike the base class, so that the save puts its question.
  bool unattended() const override { return false; }
  vx::ModalResult answer;
  QStringList asked;
};

}  // namespace

TEST_F(ConfFile, TheOperatorDecidesWhetherADamagedFileIsReplaced) {
  for (const vx::ModalResult answer : {vx::ModalResult::No, vx::ModalResult::Yes}) {
    const bool yes = answer == vx::ModalResult::Yes;
    SCOPED_TRACE(yes ? "yes" : "no");
    QDir(dir_).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dir_));
    ASSERT_TRUE(writeFile(file(), "{damaged"));
    TConf c;
    EXPECT_FALSE(c.LoadSettings(dir_, log_));
    c.Login = "operator";
    SaveAnswer ui(answer);
    EXPECT_EQ(c.SaveSettings(dir_, log_), yes);
    // After No, the second save is refused without asking again. After Yes, the first save has
    // cleared the failed state, so the second is an ordinary one.
    EXPECT_EQ(c.SaveSettings(dir_, log_), yes);
    // Asked once, naming the copy.
    ASSERT_EQ(ui.asked.size(), 1);
    EXPECT_TRUE(ui.asked[0].contains(c.DamagedCopy())) << ui.asked[0].toStdString();
    EXPECT_EQ(readFile(file()).contains("\"login\":\"operator\""), yes);
    EXPECT_EQ(readFile(c.DamagedCopy()), "{damaged");
    // Replacing the file ends the failed state; a refusal leaves it set.
    EXPECT_EQ(c.LoadFailed(), !yes);
  }
}

TEST_F(ConfFile, SavingIntoAMissingFolderFailsAndLogs) {
  TConf c;
  EXPECT_FALSE(c.SaveSettings(dir_ + "/missing", log_));
  ASSERT_EQ(lines_.size(), 1);
  EXPECT_TRUE(lines_[0].startsWith(QString::fromUtf8("Ошибка: SaveSettings")));
}

TEST_F(ConfFile, SavingReplacesTheFileWithoutDeletingFirst) {
  ASSERT_TRUE(QDir().mkpath(dir_));
  TConf c;
  c.Login = "first";
  ASSERT_TRUE(c.SaveSettings(dir_, log_));
  // A write that fails half-way (file size limit): the old file must survive.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Exceeding the size limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
  // the write return an error that SaveSettings can report.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can raise the
  // soft one again.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  c.Login = "second";
  // The result is kept and checked later, so that the limit and the handler are restored before an
  // assertion can print or leave the test.
  const bool saved = c.SaveSettings(dir_, log_);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(saved);
  EXPECT_TRUE(readFile(file()).contains("\"login\":\"first\""));
  // The failed save also removes its unfinished temporary file.
  EXPECT_EQ(QDir(dir_).entryList(QDir::Files), QStringList{"Config.vxf"});
  ASSERT_TRUE(c.SaveSettings(dir_, log_));
  EXPECT_TRUE(readFile(file()).contains("\"login\":\"second\""));
}

// The settings hold the protected passwords: nobody but the user reads them,
// whatever the umask, and a file an earlier version left readable is made so.
TEST_F(ConfFile, OnlyTheUserMayReadTheFile) {
  ASSERT_TRUE(QDir().mkpath(dir_));
  // With this umask a plainly created file would get 0666 & ~022 = 0644, so 0600 below shows that
  // the save sets the mode itself.
  const mode_t umaskBefore = ::umask(022);
  TConf c;
  const bool first = c.SaveSettings(dir_, log_);
  struct stat st {};
  const int made = ::stat(QFile::encodeName(file()).constData(), &st);
  const mode_t madeMode = st.st_mode & 0777;
  // Opens the existing file to group and others, to check that replacing it does not carry the old
  // mode over.
  ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0644), 0);
  const bool second = c.SaveSettings(dir_, log_);
  ::umask(umaskBefore);
  // Checked only now because a failing ASSERT leaves the test at once, and the umask had to be
  // restored first.
  ASSERT_TRUE(first && second) << lines_.join('\n').toStdString();
  ASSERT_EQ(made, 0);
  EXPECT_EQ(madeMode, 0600u) << std::oct << madeMode;
  ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << std::oct << (st.st_mode & 0777);
}

TEST(ConfPaths, FollowTheCommonAppDataFolder) {
  // The trailing slash must not show up doubled in the resulting path.
  vxtest::ScopedEnv common("VX_COMMON_APPDATA", "/srv/appdata/");
  EXPECT_EQ(TConf::SettingsFile("VxLdapIntegration"), "/srv/appdata/VxLdapIntegration/Config.vxf");
  // Without the variable, the folder falls back to a fixed place under /var/lib.
  qunsetenv("VX_COMMON_APPDATA");
  EXPECT_EQ(TConf::SettingsDir("VxLdapIntegration"), "/var/lib/VxLdapIntegration");
}
