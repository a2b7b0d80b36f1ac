#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

#include "support/ProgramSetup.h"

// The whole program in automatic mode (`VxLdapIntegration -a`) in folders of
// its own: the per-user store, the settings, server.config, and a copy of the
// executable, so that its daily log lands beside it. It runs as on a server:
// without a display and without QT_QPA_PLATFORM.
namespace vxtest {

class ServiceDouble;

class AutoProgram {
 public:
  AutoProgram();
  // Another executable, run where it lies (an installed program).
  explicit AutoProgram(const QString& executable);
  AutoProgram(const AutoProgram&) = delete;
  AutoProgram& operator=(const AutoProgram&) = delete;

  // False when the folders or the copy could not be made.
  bool isValid() const { return valid_; }
  // A folder or file below the program's root: "bin", "config", "data",
  // "state", "common" (VX_COMMON_APPDATA), ...; "" the root itself.
  QString path(const QString& relative) const { return root_.filePath(relative); }
  const QString& exe() const { return exe_; }
  // The settings file the program reads and writes.
  QString configFile() const;

  // The account, "StartupSession" and Config.vxf (or only the account), written
  // into this program's folders with the program's own key.
  bool writeSetup(const ProgramSetup& s, QString* error = nullptr) const;
  bool writeAccount(const ProgramSetup& s, QString* error = nullptr) const;

  // The program talks to this double (its address and CA).
  void useService(const ServiceDouble& service);
  // More variables for the program's environment.
  void setEnv(const QString& name, const QString& value) { extraEnv_.insert(name, value); }
  // Arguments after "-a" (a preview's "-n").
  void setArguments(const QStringList& args) { args_ = QStringList{"-a"} + args; }
  // The whole command line instead, without the "-a" the others begin with.
  void setCommandLine(const QStringList& args) { args_ = args; }
  // Takes back a variable set with setEnv().
  void unsetEnv(const QString& name) { extraEnv_.remove(name); }
  // Standard error into this file instead of output() (empty: merged again).
  void setErrorFile(const QString& path) { errorFile_ = path; }
  // The folder the program starts in (the test's own by default).
  void setWorkingDirectory(const QString& dir) { workingDir_ = dir; }
  // Runs in the child between fork and exec (limits, capabilities).
  void setChildModifier(std::function<void()> modifier) { modifier_ = std::move(modifier); }

  void start(QProcess& p) const;
  // Waits for a started program; its exit code, -1 when it did not end in time
  // (it is killed then) or crashed. The output is kept for output().
  int finish(QProcess& p, int timeoutMs = 120000);
  // start() and finish().
  int run(int timeoutMs = 120000);

  // The program's merged stdout and stderr of the last finish() (only stdout
  // with an error file).
  const QString& output() const { return output_; }
  // Today's daily log file: beside the executable (a file, not a link), else
  // in the state folder.
  QString logFile() const;
  // Its lines, without their time stamps.
  QStringList logLines() const;
  // The output and the log, for failure messages.
  QString context() const;

 private:
  QTemporaryDir root_;
  QString exe_;
  bool valid_ = false;
  QProcessEnvironment extraEnv_;
  QStringList args_{"-a"};
  QString workingDir_;
  std::function<void()> modifier_;
  QString errorFile_;
  QString output_;
};

}  // namespace vxtest
