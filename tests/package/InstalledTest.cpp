// The installed package as an administrator meets it on a server: the program
// in /usr/bin, run as the package's user with the package's environment file
// and its read-only files, and what Debian's and systemd's tools say of what
// it installed. Skipped where the package is not installed (.ci/run installs
// it before the tests; scripts/package.sh builds it).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <grp.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "directory/LDAPClasses.h"
#include "support/AdLdif.h"
#include "support/AutoProgram.h"
#include "support/ProgramSetup.h"
#include "support/ServiceDouble.h"
#include "support/SlapdLog.h"
#include "support/SyncReadBack.h"
#include "support/TestServers.h"
#include "support/VexmoraTestDb.h"

using vxtest::TestServers;

namespace {

// Runs the installed program and the system's own checking tools as child processes and judges
// them by exit code, output and what they leave behind. Installed looks up the package version
// once per test and skips the test when there is none; AsItsUser builds on it with a database, a
// service double and a directory subtree, then has the program run under the package's account.
// Root prepares the files first and hands them over afterwards, so the order of steps in that
// SetUp matters. The tests of AsItsUser check the effects at the peers, through recorded row
// writes, service requests and the directory server's log.
const QString kPackage = "vxldapintegration";
const QString kProgram = "/usr/bin/VxLdapIntegration";
const char* const kUser = "vxldap";
const QString kEnvironmentFile = "/etc/vxldap/environment";
const QString kDataFolder = "/usr/share/VxLdapIntegration";

// The code stays -1 for a program that crashed or did not end in time, so it cannot pass for an
// exit code of the program.
struct Output {
  int code = -1;
  QString text;  // stdout and stderr
};

// Both channels are merged in the order they arrive, so a comparison with the whole text also
// catches unexpected output on standard error.
Output runTool(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  // After five minutes the program is killed; the second wait lets it end before the QProcess is
  // destroyed.
  if (!p.waitForFinished(300000)) {
    p.kill();
    p.waitForFinished();
    return {-1, "did not end: " + program};
  }
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromUtf8(p.readAll())};
}

// The version of the package installed, empty when it is not.
QString installedVersion() {
  const Output o = runTool("dpkg-query", {"-W", "-f=${Status}|${Version}", kPackage});
  const QStringList fields = o.text.split('|');
  // The status has to be compared too: for a package that was removed but not purged, dpkg-query
  // still succeeds, with the status "deinstall ok config-files". value() gives an empty string for
  // a missing field, so short output is handled as well.
  return o.code == 0 && fields.value(0) == "install ok installed" ? fields.value(1) : QString();
}

// The variables of a systemd environment file: VARIABLE=value lines, comments
// and blank lines passed over, quotes around a value taken off.
QHash<QString, QString> environmentFile(const QString& path, QString* error) {
  // Reading goes on after a bad line, and error then holds the last one found. It is not touched
  // when all is well, so the caller passes in an empty string and compares it afterwards.
  QHash<QString, QString> vars;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    *error = path + ": " + f.errorString();
    return vars;
  }
  for (const QString& raw : QString::fromUtf8(f.readAll()).split('\n')) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith('#') || line.startsWith(';')) continue;
    const qsizetype eq = line.indexOf('=');
    // Catches both a line without "=" (-1) and one with nothing before it (0), such as "=x".
    if (eq <= 0) {
      *error = path + ": not VARIABLE=value: " + line;
      continue;
    }
    // Only the first "=" separates, so "A=b=c" gives A the value "b=c".
    QString value = line.mid(eq + 1).trimmed();
    // The length check keeps a single quote character from being taken for an opening and a
    // closing one. A value of "a b" with its quotes has 5 characters, and mid(1, 3) leaves a b.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.mid(1, value.size() - 2);
    // A variable that occurs twice keeps the value of its later line.
    vars.insert(line.left(eq).trimmed(), value);
  }
  return vars;
}

// The names of the files opened below some folders while it lives.
class OpenedFiles {
 public:
  // Non-blocking, so that names() returns once the queue is drained instead of waiting for the
  // next event; close-on-exec keeps the descriptor out of the programs started meanwhile. If
  // inotify is not available, fd_ is negative and names() stays empty.
  explicit OpenedFiles(const QStringList& folders) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // A watch covers the files directly in a folder and not those in its subfolders.
    for (const QString& f : folders)
      if (fd_ >= 0) ::inotify_add_watch(fd_, QFile::encodeName(f).constData(), IN_OPEN);
  }
  ~OpenedFiles() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenedFiles(const OpenedFiles&) = delete;
  OpenedFiles& operator=(const OpenedFiles&) = delete;

  // Collects what has happened since the last call and adds it to the earlier names. Each name is
  // kept once and without its folder, so files of the same name in two watched folders cannot be
  // told apart.
  QStringList names() {
    // Aligned for the event structure, because the bytes are read through a pointer to it.
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        // An event about the watched folder itself carries no name and is passed over.
        if (e->len > 0 && !names_.contains(QFile::decodeName(e->name)))
          names_ << QFile::decodeName(e->name);
        // Events vary in size: the header is followed by len bytes of name, padding included. A
        // header of 16 bytes with a name field of 16 puts the next event 32 bytes on.
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return names_;
  }

 private:
  int fd_;
  QStringList names_;
};

// Gives a folder and all below it to one owner. Links are changed themselves and not followed,
// neither by lchown nor by the descent, so nothing outside the tree changes hands.
bool chownTree(const QString& path, uid_t uid, gid_t gid) {
  bool ok = ::lchown(QFile::encodeName(path).constData(), uid, gid) == 0;
  if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
    for (const QString& name : QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
      ok = chownTree(QDir(path).filePath(name), uid, gid) && ok;
  // False when one or more entries failed; the recursive call stands before "&& ok", so the others
  // are still tried.
  return ok;
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    version_ = installedVersion();
    if (version_.isEmpty())
      GTEST_SKIP() << "the package " << kPackage.toStdString()
                   << " is not installed: build it with scripts/package.sh and install it with "
                      "apt install ./build/package/"
                   << kPackage.toStdString() << "_*.deb";
  }

  // The environment of a server: no display and no platform chosen for one.
  static QProcessEnvironment serverEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(v);
    return env;
  }

  QString version_;
};

TEST_F(Installed, AnswersHelpAndVersionWithoutADisplay) {
  const Output version = runTool(kProgram, {"--version"}, serverEnvironment());
  EXPECT_EQ(version.code, 0) << version.text.toStdString();
  // The program's version has to match the one dpkg reports, which ties the binary to the package
  // it came in.
  EXPECT_EQ(version.text.toStdString(), ("VxLdapIntegration " + version_ + "\n").toStdString());
  const Output help = runTool(kProgram, {"--help"}, serverEnvironment());
  EXPECT_EQ(help.code, 0) << help.text.toStdString();
  for (const char* part : {"Usage: VxLdapIntegration", "-n, --preview", "Exit codes:", "  8  "})
    EXPECT_TRUE(help.text.contains(part)) << part << "\n" << help.text.toStdString();
}

// The user, the folders it keeps its settings and logs in, and the settings
// file that an upgrade must not overwrite.
TEST_F(Installed, HasAUserWithFoldersOfItsOwn) {
  const passwd* pw = ::getpwnam(kUser);
  ASSERT_TRUE(pw) << "no user " << kUser;
  // Debian gives ordinary accounts numbers from 1000 up, so a smaller one marks a system user.
  EXPECT_LT(pw->pw_uid, 1000u);
  EXPECT_STREQ(pw->pw_shell, "/usr/sbin/nologin");
  EXPECT_STREQ(pw->pw_dir, "/var/lib/VxLdapIntegration");
  for (const char* dir : {"/var/lib/VxLdapIntegration", "/var/log/VxLdapIntegration"}) {
    SCOPED_TRACE(dir);
    struct stat st {};
    ASSERT_EQ(::stat(dir, &st), 0);
    EXPECT_EQ(st.st_uid, pw->pw_uid);
    // The mask includes the set-user-ID, set-group-ID and sticky bits, so exactly 0700 is
    // required, with none of those set.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  // dpkg keeps an administrator's changes to a file on this list when the package is upgraded.
  const Output conffiles = runTool("dpkg-query", {"-W", "-f=${Conffiles}", kPackage});
  EXPECT_TRUE(conffiles.text.contains(kEnvironmentFile)) << conffiles.text.toStdString();
  QString error;
  // Only the syntax is of interest here; the variables themselves are used by AsItsUser.
  environmentFile(kEnvironmentFile, &error);
  EXPECT_EQ(error.toStdString(), "");
}

// Root may write to /usr/bin, but the installed program keeps its log where a
// user's goes.
TEST_F(Installed, WritesNothingBelowUsrEvenAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root could write to " << kProgram.toStdString();
  vxtest::AutoProgram program(kProgram);
  ASSERT_TRUE(program.isValid());
  const QStringList before = QDir("/usr/bin").entryList(QDir::Files);
  // No server.config: the start fails at once, and says so in its log.
  EXPECT_EQ(program.run(), 2) << program.context().toStdString();
  const QStringList after = QDir("/usr/bin").entryList(QDir::Files);
  EXPECT_EQ(after.join(' ').toStdString(), before.join(' ').toStdString());
  // Removes log files that a failing run left in /usr/bin, which would otherwise be in the
  // starting list of the next run. The checks above use EXPECT so that this is reached after a
  // failure.
  for (const QString& name : after)
    if (!before.contains(name) && name.endsWith(".txt")) QFile::remove("/usr/bin/" + name);
  EXPECT_TRUE(program.logFile().startsWith(program.path("state/VxLdapIntegration/")));
  EXPECT_TRUE(program.logLines().contains("Ошибка подключения к БД")) << program.context().toStdString();
}

// The package's user, as the unit runs it, with the variables of the
// package's environment file; the test's peers stand in for the server's.
class AsItsUser : public Installed {
 protected:
  void SetUp() override {
    Installed::SetUp();
    // GTEST_SKIP in the base's SetUp() returns from that function only, so the skip has to be
    // asked for here before going on.
    if (IsSkipped()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run the program as " << kUser;
    const passwd* pw = ::getpwnam(kUser);
    ASSERT_TRUE(pw) << "no user " << kUser;
    const TestServers& s = TestServers::instance();
    ASSERT_TRUE(s.isValid()) << "servers.env missing";
    ASSERT_TRUE(program_.isValid());

    QString error;
    const QHash<QString, QString> vars = environmentFile(kEnvironmentFile, &error);
    ASSERT_EQ(error.toStdString(), "");
    // The package's variables go in first and the test's own follow, for the database
    // configuration and the service's certificate.
    for (auto v = vars.cbegin(); v != vars.cend(); ++v) program_.setEnv(v.key(), v.value());

    ASSERT_TRUE(db_.create("vxpkg")) << db_.error().toStdString();
    ASSERT_TRUE(db_.writeServerConfig(program_.path("common")));
    program_.setEnv("VX_COMMON_APPDATA", program_.path("common"));
    ASSERT_TRUE(double_.start());
    program_.useService(double_);
    // The user reads the double's CA from a folder of its own.
    ASSERT_TRUE(QFile::copy(double_.caFile(), program_.path("service-ca.pem")));
    program_.setEnv("VX_SERVICE_CA", program_.path("service-ca.pem"));

    // Each test works below a unit with a random name, such as ou=pkg-3f2a91c04b, so tests can
    // share one directory server and find their own entries in its log.
    base_ = "ou=pkg-" + QUuid::createUuid().toString(QUuid::Id128).left(10) + "," + s.baseDn();
    sales_ = "ou=Sales," + base_;
    // The parent comes before its children, as an LDAP server refuses an entry whose parent does
    // not exist; blank lines separate the records.
    ASSERT_TRUE(add("dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + RdnValue(base_) +
                    "\n\n" + vxtest::adUnitLdif(sales_, "Sales", QUuid::createUuid()) +
                    vxtest::adUserLdif("cn=Ivan Petrov," + sales_, QUuid::createUuid(),
                                       {{"sn", "Petrov"},
                                        {"givenName", "Ivan"},
                                        {"userAccountControl", "512"}})));
    vxtest::ProgramSetup p = vxtest::standardSetup();
    p.port = s.ldapPort();
    p.base = base_;
    p.user = s.adminDn();
    p.password = s.adminPassword();
    p.enRootGroups = QStringList{"ou=Sales"};
    ASSERT_TRUE(program_.writeSetup(p, &error)) << error.toStdString();
    // Has to follow the last file written here as root, or the program would find files in its
    // folder that belong to another user.
    ASSERT_TRUE(chownTree(program_.path(""), pw->pw_uid, pw->pw_gid));
    // Plain copies for the child modifier, so it does not reach through pw into the storage of
    // getpwnam().
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    program_.setChildModifier([uid, gid] {
      // Runs in the child between fork and exec, where only simple system calls are allowed. The
      // groups go first and the user last, because after setuid() the process no longer has the
      // right to change its groups. On failure the child ends at once, so the program is not
      // started as root by mistake.
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(127);
    });
    // Comes last, so the rows written while the database was set up are not counted as the
    // program's.
    ASSERT_TRUE(db_.auditRowWrites()) << db_.error().toStdString();
  }

  bool add(const QString& ldif) {
    QString out;
    const bool ok = vxtest::ldapModify(TestServers::instance(), ldif, &out);
    if (!ok) ADD_FAILURE() << out.toStdString();
    return ok;
  }
  QString context() const { return program_.context(); }

  vxtest::AutoProgram program_{kProgram};
  vxtest::VexmoraTestDb db_;
  vxtest::ServiceDouble double_;
  QString base_, sales_;
};

TEST_F(AsItsUser, RefusesWhatItDoesNotKnowAndWritesNothing) {
  // Created before the runs and filtered by base_ below, since the log is shared with tests that
  // run at the same time.
  const vxtest::SlapdLogTail slapd(TestServers::instance().slapdLog());
  struct Case {
    const char* name;
    QStringList args;
    QString firstLine;
    bool usage;
  };
  const Case cases[] = {
      {"misspelt_preview", {"-a", "--preveiw"}, "VxLdapIntegration: unknown option '--preveiw'", true},
      {"unknown_option", {"--bogus"}, "VxLdapIntegration: unknown option '--bogus'", true},
      {"window_without_a_display",
       {},
       "VxLdapIntegration: the window needs a display (DISPLAY or WAYLAND_DISPLAY); -a runs one "
       "synchronisation without one",
       false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The arguments are the entire command line here: an empty list asks for the window, whereas
    // setArguments({}) in the next test runs a synchronisation.
    program_.setCommandLine(c.args);
    ASSERT_EQ(program_.run(), 1) << context().toStdString();
    const QStringList out = program_.output().split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(out[0].toStdString(), c.firstLine.toStdString());
    if (c.usage)
      EXPECT_TRUE(out.value(1).startsWith("Usage: VxLdapIntegration")) << context().toStdString();
    else
      EXPECT_EQ(out.size(), 1) << context().toStdString();
  }
  // Looked at once after all the cases: none of the refused runs may have reached the database,
  // the service or the directory, or even started a log.
  EXPECT_EQ(db_.rowWrites().join('\n').toStdString(), "");
  EXPECT_TRUE(double_.requests().isEmpty());
  EXPECT_EQ(slapd.lines().filter(base_, Qt::CaseInsensitive).join('\n').toStdString(), "");
  EXPECT_FALSE(QFileInfo::exists(program_.logFile())) << program_.logFile().toStdString();
}

TEST_F(AsItsUser, PreviewsThenSynchronisesWithTheInstalledTemplates) {
  // The watches have to exist before the program starts, because earlier opens are not reported.
  OpenedFiles installed({kDataFolder + "/templates", kDataFolder + "/languages"});
  program_.setArguments({"--preview"});
  ASSERT_EQ(program_.run(), 0) << context().toStdString();
  EXPECT_EQ(db_.rowWrites().join('\n').toStdString(), "");
  EXPECT_EQ(vxtest::runOperations(double_).join('\n').toStdString(), "");
  EXPECT_TRUE(program_.logLines().contains("---- Предпросмотр: изменения не будут записаны ----"))
      << context().toStdString();
  // The templates and language files are read from where the package put them.
  const QStringList opened = installed.names();
  for (const char* name : {"person.dwt", "group.dwt", "posix.dwt", "russian.dwl"})
    EXPECT_TRUE(opened.contains(name)) << name << ": " << opened.join(' ').toStdString();

  program_.setArguments({});
  ASSERT_EQ(program_.run(), 0) << context().toStdString();
  // The list has to equal this single row, so a second employee or a duplicate would fail too.
  EXPECT_EQ(db_.rows("SELECT firstname, lastname FROM employee"), QStringList{"Ivan|Petrov"})
      << context().toStdString();
  EXPECT_TRUE(program_.logLines().contains("Создано сотрудников: 1")) << context().toStdString();
  // The log and the settings are the user's own.
  for (const QString& file : {program_.logFile(), program_.configFile()}) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0) << file.toStdString();
    EXPECT_EQ(st.st_uid, ::getpwnam(kUser)->pw_uid) << file.toStdString();
    // No permission bit may be set for the group or for others, since these files can hold
    // passwords and personal data.
    EXPECT_EQ(st.st_mode & 077, 0u) << file.toStdString();
  }
}

// What Debian's and systemd's tools say of what the package installed.
TEST_F(Installed, ItsFilesPassTheirValidators) {
  QTemporaryDir runtime;  // the user manager's, for the user units
  ASSERT_TRUE(runtime.isValid());
  QProcessEnvironment userEnv = QProcessEnvironment::systemEnvironment();
  // systemd's user manager expects this variable, which a server session or a build container may
  // not have set.
  userEnv.insert("XDG_RUNTIME_DIR", runtime.path());
  struct Check {
    const char* name;
    QString program;
    QStringList args;
    // Checks that name no environment run in the test's own; the user units bring theirs.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  };
  const Check checks[] = {
      {"appstream", "appstreamcli",
       {"validate", "--no-net", "/usr/share/metainfo/com.vexmora.VxLdapIntegration.metainfo.xml"}},
      {"desktop_entry", "desktop-file-validate",
       {"/usr/share/applications/com.vexmora.VxLdapIntegration.desktop"}},
      {"system_units", "systemd-analyze",
       {"verify", "/lib/systemd/system/vxldap.service", "/lib/systemd/system/vxldap.timer"}},
      {"user_units", "systemd-analyze",
       {"--user", "verify", "/usr/lib/systemd/user/vxldap.service",
        "/usr/lib/systemd/user/vxldap.timer"},
       userEnv},
      // What groff says of the page; the page itself goes nowhere.
      {"man_page", "sh",
       {"-c", "man --warnings -E UTF-8 -l /usr/share/man/man1/VxLdapIntegration.1.gz >/dev/null"}},
  };
  for (const Check& c : checks) {
    SCOPED_TRACE(c.name);
    const Output o = runTool(c.program, c.args, c.env);
    EXPECT_EQ(o.code, 0) << o.text.toStdString();
    // desktop-file-validate and man say what is wrong without failing for all of it.
    EXPECT_FALSE(o.text.contains("error", Qt::CaseInsensitive) ||
                 o.text.contains("warning:", Qt::CaseInsensitive))
        << o.text.toStdString();
  }
}

// lintian reads the package file, which the package's build left in its folder.
TEST_F(Installed, ThePackagePassesLintian) {
  // A file named in the environment wins. Otherwise the build folder is searched for the installed
  // version only, so a package left there by another build is not checked in its place; the last
  // "*" stands for the architecture.
  QString deb = qEnvironmentVariable("VX_PACKAGE_FILE");
  if (deb.isEmpty()) {
    const QDir folder(QStringLiteral(VX_SOURCE_DIR "/build/package"));
    const QStringList found = folder.entryList({kPackage + "_" + version_ + "_*.deb"}, QDir::Files);
    if (!found.isEmpty()) deb = folder.filePath(found.first());
  }
  if (deb.isEmpty())
    GTEST_SKIP() << "no package file of version " << version_.toStdString()
                 << " in build/package (scripts/package.sh) and no VX_PACKAGE_FILE";
  const Output o = runTool("lintian", {"--fail-on", "error", deb});
  EXPECT_EQ(o.code, 0) << o.text.toStdString();
  // With the multiline option "^" matches at the start of each line; without it only an error in
  // the first line of the output would be found.
  EXPECT_FALSE(o.text.contains(QRegularExpression("^E: ", QRegularExpression::MultilineOption)))
      << o.text.toStdString();
}

}  // namespace
