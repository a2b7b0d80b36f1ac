/*
 * Gives a test a temporary folder tree, runs the executable as a child process inside it and
 * collects exit code, output and log. Setup is written and options are set first; start() then
 * turns them into the child's environment and command line, and finish() waits and keeps the
 * output that context() joins with the log. The setup writers and the child are pointed at the
 * same folders, which is how the child finds what was written.
 */
#include "support/AutoProgram.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <unistd.h>

#include "support/ScopedEnv.h"
#include "support/ServiceDouble.h"
#include "support/TestServers.h"
#include "sync/SyncLog.h"

namespace vxtest {

namespace {

bool makeFolders(const QTemporaryDir& root) {
  if (!root.isValid()) return false;
  for (const char* d : {"bin", "config", "data", "state", "cache", "home", "run", "common"})
    if (!QDir().mkpath(root.filePath(d))) return false;
  // XDG_RUNTIME_DIR has to be accessible to its owner alone; Qt checks this and warns about other
  // permissions.
  return QFile::setPermissions(root.filePath("run"), QFileDevice::ReadOwner |
                                                         QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner);
}

}  // namespace

AutoProgram::AutoProgram() {
  if (!makeFolders(root_)) return;
  // link() fails when the temporary folder is on another file system, and the copy then takes its
  // place.
  exe_ = root_.filePath("bin/VxLdapIntegration");
  // A hard link where it can be: the program takes its folder from the path
  // it was started by, and a copy of it is large.
  valid_ = ::link(QFile::encodeName(TestServers::appPath()).constData(),
                  QFile::encodeName(exe_).constData()) == 0 ||
           QFile::copy(TestServers::appPath(), exe_);
}

AutoProgram::AutoProgram(const QString& executable) : exe_(executable) {
  valid_ = makeFolders(root_);
}

QString AutoProgram::configFile() const {
  return root_.filePath("common/VxLdapIntegration/Config.vxf");
}

namespace {

// The folders the program's own setup code reads while it writes the setup.
struct SetupFolders {
  // Sets the variables in the test's own process, where the setup code runs. The values have to
  // match those start() gives the child.
  explicit SetupFolders(const AutoProgram& p)
      : config("XDG_CONFIG_HOME", p.path("config").toUtf8()),
        data("XDG_DATA_HOME", p.path("data").toUtf8()),
        common("VX_COMMON_APPDATA", p.path("common").toUtf8()) {}
  ScopedEnv config, data, common;
};

}  // namespace

bool AutoProgram::writeSetup(const ProgramSetup& s, QString* error) const {
  // Needs a name: an unnamed temporary would be destroyed before the setup is written.
  const SetupFolders folders(*this);
  return writeProgramSetup(s, error);
}

bool AutoProgram::writeAccount(const ProgramSetup& s, QString* error) const {
  const SetupFolders folders(*this);
  return writeAccountSetup(s, error);
}

void AutoProgram::useService(const ServiceDouble& service) {
  setEnv("VX_SERVICE_ADDRESS", service.address());
  setEnv("VX_SERVICE_CA", service.caFile());
}

void AutoProgram::start(QProcess& p) const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* d : {"config", "data", "state", "cache"})
    env.insert(QString("XDG_%1_HOME").arg(QString(d).toUpper()), root_.filePath(d));
  env.insert("XDG_RUNTIME_DIR", root_.filePath("run"));
  env.insert("HOME", root_.filePath("home"));
  env.insert("VX_COMMON_APPDATA", root_.filePath("common"));
  // As on a server: no display, and no platform chosen for one.
  for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(v);
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  // Comes last so that setEnv() can override everything above, even bring back a removed DISPLAY.
  env.insert(extraEnv_);
  p.setProcessEnvironment(env);
  if (errorFile_.isEmpty()) {
    p.setProcessChannelMode(QProcess::MergedChannels);
  } else {
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardErrorFile(errorFile_);
  }
  if (modifier_) p.setChildProcessModifier(modifier_);
  if (!workingDir_.isEmpty()) p.setWorkingDirectory(workingDir_);
  p.start(exe_, args_);
}

int AutoProgram::finish(QProcess& p, int timeoutMs) {
  // The state is asked first because waitForFinished() also returns false for a process that has
  // already ended.
  const bool ended = p.state() == QProcess::NotRunning || p.waitForFinished(timeoutMs);
  if (!ended) {
    p.kill();
    p.waitForFinished();
  }
  output_ = QString::fromUtf8(p.readAll());
  // A program that itself exits with -1 is seen as 255 on Unix, so -1 stays distinct.
  if (!ended || p.exitStatus() != QProcess::NormalExit) return -1;
  return p.exitCode();
}

int AutoProgram::run(int timeoutMs) {
  QProcess p;
  start(p);
  return finish(p, timeoutMs);
}

QString AutoProgram::logFile() const {
  const QString name = vx::DailyLog::fileName(QDate::currentDate());
  const QString beside = root_.filePath("bin/" + name);
  // A link planted there is not the program's log.
  const QFileInfo fi(beside);
  // isFile() follows links, hence the separate question about a link. The path returned need not
  // exist.
  return fi.isFile() && !fi.isSymLink() ? beside
                                        : root_.filePath("state/VxLdapIntegration/" + name);
}

QStringList AutoProgram::logLines() const {
  QFile f(logFile());
  if (!f.open(QIODevice::ReadOnly)) return {};
  // The counter lines follow their date-stamped line without a stamp.
  static const QRegularExpression stamp("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d");
  QStringList lines;
  for (const QString& l : QString::fromUtf8(f.readAll()).split(QRegularExpression("\r?\n")))
    lines << (stamp.match(l).hasMatch() ? l.mid(25) : l);
  return lines;
}

QString AutoProgram::context() const {
  return output_ + "\n--- log ---\n" + logLines().join('\n');
}

}  // namespace vxtest
