#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QMessageBox>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "accounts/ui/Editors.h"
#include "browser/Templates.h"
#include "browser/XmlLoader.h"
#include "browser/ui/Lang.h"
#include "browser/ui/ParseErrDlg.h"
#include "directory/Config.h"
#include "directory/ui/QtInteraction.h"
#include "platform/CoreDumps.h"
#include "platform/Exception.h"
#include "sync/SingleInstance.h"
#include "sync/StartUp.h"
#include "sync/SyncController.h"
#include "sync/SyncLog.h"
#include "sync/TerminationSignal.h"
#include "sync/ui/Main.h"
#include "sync/ui/Splash.h"

namespace {

// A start that failed: told on stderr, and in a box unless nobody is there,
// then only in the daily log.
void reportStartFailure(const QString& text, bool automatic) {
  std::fprintf(stderr, "VxLdapIntegration: %s\n", qUtf8Printable(text));
  if (automatic)
    vx::DailyLog().append(vx::formatLogLine(QDateTime::currentDateTime(), text));
  else
    QMessageBox::critical(nullptr, "VxLdapIntegration", text);
}

// The window sets TheMainFrm while it is still being made; it is closed only
// once it is whole, a signal before that is kept until then. Unattended the
// controller stands alone.
bool windowMade = false;
int pendingSignal = 0;
TSyncController* unattended = nullptr;

// The program is asked to end: the run stops at its next check and the
// program ends after it; without a run it ends now.
void endUnattended() {
  unattended->RequestStop();
  if (unattended->RunActive()) return;  // its end ends the program
  unattended->StopServiceWorker();
  QCoreApplication::exit(0);
}

// A second signal while the program is closing ends the process the hard way.
void closeOnSignal(int sig) {
  static bool closing = false;
  if (closing) std::_Exit(128 + sig);
  if (!windowMade || (!TheMainFrm && !unattended)) {
    pendingSignal = sig;
    return;
  }
  closing = true;
  // Said in the log: an unattended run that stops must say why.
  if (unattended) {
    unattended->LogSignal(sig);
    endUnattended();
    return;
  }
  TheMainFrm->LogSignal(sig);
  TheMainFrm->close();
}

// The editors and the question answerer given to the core at the start.
void releaseHooks() {
  SetAccountEditors(nullptr);
  vx::setInteraction(nullptr);
}

// The end of every start that got as far as the templates, whether the window
// came up or not.
void tearDown() {
  delete TheMainFrm;
  FreeLangLoader();
  FreeTemplateParser();
  FreeGlobalConfig();
  releaseHooks();
}

// The arguments as QCoreApplication will give them, known before it is made:
// the kind of application object depends on them.
QStringList argumentsOf(int argc, char** argv) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  return args;
}

// Unattended: the controller alone, no window, no display. The loaders'
// reports and the questions of the core go to the log.
int runUnattended(vx::TerminationSignal& termination) {
  TSyncController controller(QCoreApplication::arguments());
  unattended = &controller;
  TLoaderReportSink reports(nullptr);
  SetLoaderReports(&reports);
  // The per-user store as the window would read it: one that cannot be read
  // fails the start here too.
  controller.ReadConfig();
  controller.CheckProtocol();
  controller.Start();
  // The run may be waiting for the service or the database: that call ends
  // now, and the run stops at its next check.
  termination.setImmediateAction(controller.TerminationAction());
  windowMade = true;
  // qApp would take the core application for a QApplication here.
  if (pendingSignal != 0)
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { closeOnSignal(pendingSignal); }, Qt::QueuedConnection);
  const int rc = QCoreApplication::exec();
  termination.setImmediateAction({});
  // The settings are saved a last time; the code tells its failure.
  controller.Shutdown();
  const int code = rc != 0 ? rc : controller.ExitCode();
  SetLoaderReports(nullptr);
  unattended = nullptr;
  return code;
}

// With a person: the splash while the window loads, then the window.
int runWindow(vx::SingleInstance* guard, vx::TerminationSignal& termination) {
  try {
    FrmSplash = new TFrmSplash;
    FrmSplash->show();
    FrmSplash->repaint();
    QCoreApplication::processEvents();
    try {
      TheMainFrm = new TMainFrm(QCoreApplication::arguments());
      FrmStart = new TFrmStart(TheMainFrm);
    } catch (...) {
      delete FrmSplash;
      FrmSplash = nullptr;
      throw;
    }
    delete FrmSplash;
    FrmSplash = nullptr;
  } catch (const std::exception& e) {
    reportStartFailure(messageOf(e), false);
    return vx::ecStartFailed;
  }

  QObject::connect(guard, &vx::SingleInstance::activationRequested, TheMainFrm, [] {
    if (!TheMainFrm) return;
    TheMainFrm->setWindowState((TheMainFrm->windowState() & ~Qt::WindowMinimized) |
                               Qt::WindowActive);
    TheMainFrm->show();
    TheMainFrm->raise();
    TheMainFrm->activateWindow();
  });

  // The run may be waiting for the service or the database on the main
  // thread: that call ends now, and the run stops at its next check, before
  // the signal's event is delivered (a wait for the directory gives up on its
  // own as the signal comes in).
  termination.setImmediateAction(TheMainFrm->TerminationAction());
  // A signal that came while the window was being made closes it now.
  windowMade = true;
  if (pendingSignal != 0)
    QMetaObject::invokeMethod(
        qApp, [] { closeOnSignal(pendingSignal); }, Qt::QueuedConnection);

  TheMainFrm->show();
  const int rc = QApplication::exec();
  // The window's end saves the settings a last time; the code tells its failure.
  TheMainFrm->FormDestroy();
  return rc != 0 ? rc : TheMainFrm->ExitCode();
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything reads a password.
  vx::protectFromCoreDumps();
  // A write past the file-size limit (ulimit -f) fails as one on a full disk
  // does, instead of ending the process in the middle of a line.
  std::signal(SIGXFSZ, SIG_IGN);
  // Before anything is read or written, and before the application object,
  // which would need a display: the help, the version, an argument the
  // program does not know, or a window where there is no display end here.
  const vx::TCommandLine commandLine = vx::parseCommandLine(argumentsOf(argc, argv));
  if (const std::optional<int> code = vx::answerBeforeStart(commandLine)) return *code;
  const bool automatic = commandLine.Automatic;
  // Unattended there is no window: no display and no platform plugin.
  std::unique_ptr<QCoreApplication> app;
  if (automatic)
    app = std::make_unique<QCoreApplication>(argc, argv);
  else
    app = std::make_unique<QApplication>(argc, argv);
  QCoreApplication::setApplicationName("VxLdapIntegration");

  // A second start brings the first one forward and ends without touching
  // any settings. Unattended, it did not do what it was started for: a
  // scheduler must not take it for a finished run.
  vx::SingleInstance* guard = nullptr;
  if (CheckSingleInstance(guard, !automatic)) {
    if (!automatic) return vx::ecOk;
    const QString line = "Программа уже запущена, автоматический запуск не выполнен";
    vx::DailyLog().append(vx::formatLogLine(QDateTime::currentDateTime(), line));
    std::fprintf(stderr, "VxLdapIntegration: %s\n", qUtf8Printable(line));
    return vx::ecAlreadyRunning;
  }

  // Questions of the core are asked in dialogs; automatic mode replaces this
  // with an unattended answerer when the controller is made.
  std::unique_ptr<vx::QtInteraction> dialogs;
  std::unique_ptr<TAccountEditors> editors;
  if (!automatic) {
    dialogs = std::make_unique<vx::QtInteraction>();
    vx::setInteraction(dialogs.get());
    editors = std::make_unique<TAccountEditors>();
    SetAccountEditors(editors.get());
  }
  // Before the first service call: a signal that comes while the program is
  // being made must not end the process outright.
  vx::TerminationSignal termination;
  QObject::connect(&termination, &vx::TerminationSignal::terminationRequested, app.get(),
                   &closeOnSignal);

  try {
    CreateGlobalConfig();
  } catch (const std::exception& e) {
    // The per-user store cannot be read (a full disk, a damaged file).
    reportStartFailure(messageOf(e), automatic);
    releaseHooks();
    return vx::ecStartFailed;
  }
  // Every template of TemplateDir, the data folders and templates/ beside the
  // executable; what goes wrong is told once the window or the controller is there.
  CreateTemplateParser();
  // The language files of the same folders; none is switched on.
  CreateLangLoader();

  int code = vx::ecStartFailed;
  try {
    code = automatic ? runUnattended(termination) : runWindow(guard, termination);
  } catch (const std::exception& e) {
    reportStartFailure(messageOf(e), automatic);
    code = vx::ecStartFailed;
  }
  tearDown();
  return code;
}
