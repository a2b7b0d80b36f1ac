#pragma once

// The synchronisation program apart from its window: the settings, the
// database driver, the service session, the start-up directory session, the
// mapping and the run's options, and the start sequence with its log lines,
// deadlines and exit codes. An unattended run (-a) is this controller alone
// on a QCoreApplication; the window is a view of it.

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "platform/Interaction.h"
#include "sync/Conf.h"
#include "sync/StartUp.h"
#include "sync/SyncLog.h"
#include "sync/SyncRun.h"
#include "sync/SyncSettings.h"

class QThread;
class TAccount;
class TBdDriver;
class TConnection;
class TVxApi;

class TSyncController : public QObject, public ISyncHost {
  Q_OBJECT
 public:
  // What a window adds: it shows the log, the start's progress and the
  // settings, asks in boxes, and holds the directory connections.
  class IView {
   public:
    virtual ~IView() = default;
    // A line as the log file receives it.
    virtual void LogLine(const QString& Line) = 0;
    // One step of the start sequence is done.
    virtual void StartStep() {}
    // The settings, the choices or the mapping changed: show them again.
    virtual void SettingsChanged() {}
    // The service session opened: its version.
    virtual void ServiceVersion(const QString& Version) { (void)Version; }
    // An error for a person (interactive mode only).
    virtual void ShowError(const QString& Msg) = 0;
    // Opens the start-up account as one of the window's connections; throws
    // when the connect fails.
    virtual void OpenConnection(TAccount* Account) = 0;
    // The connection a run walks; nullptr when none is open.
    virtual TLDAPSession* CurrentConnection() = 0;
    // A run holds the connection and the drivers: what would free them is
    // held back until it ends. Then, once the run has ended, RunEnded.
    virtual void RunHeld(bool Held) { (void)Held; }
    virtual void RunEnded() {}
    // The walk starts or ends (ISyncHost::RunStateChanged).
    virtual void RunStateChanged(bool Running) { (void)Running; }
  };

  // `arguments` as QCoreApplication gives them (program name first); the
  // automatic-mode switch makes every question of the core answer itself
  // into the log. Nothing is read or started yet.
  explicit TSyncController(const QStringList& arguments, QObject* parent = nullptr);
  // Stops the service worker and drops the drivers; saves nothing.
  ~TSyncController() override;
  TSyncController(const TSyncController&) = delete;
  TSyncController& operator=(const TSyncController&) = delete;

  // The window that shows this controller; nullptr for none.
  void SetView(IView* View) { fView = View; }

  [[nodiscard]] bool Automatic() const { return fAutomatic; }
  // The code the program ends with (vx::TExitCode).
  [[nodiscard]] int ExitCode() const { return fExitCode; }

  // The browser settings of the global configuration: the window shows the
  // directory by them, and the options of the directory core among them (DN
  // escaping, template icons) apply in every mode.
  struct TBrowserOptions {
    bool CacheTreeViews = false;
    QString QuickSearchFilter;
    bool IdObject = true;
    bool EnforceContainer = true;
    bool TemplateProperties = true;
  };
  // Reads them; throws when the per-user store cannot be read. True when an
  // option of the directory core changed.
  bool ReadConfig();
  [[nodiscard]] const TBrowserOptions& BrowserOptions() const { return fBrowserOptions; }
  // The ldap:// and ldaps:// handler check of the global configuration; it
  // may ask, also unattended (answered into the log).
  void CheckProtocol();

  // The start sequence: the mode line, the service session (opened by a worker
  // thread, retried once), the database driver with the settings loaded, the
  // database, the choices and the mapping, the start-up session and, in
  // automatic mode, the run 3 s later. False when the database could not be
  // opened (said, and the program ends with vx::ecNoDatabase).
  bool Start();

  // One synchronisation, or its preview (TSyncRun::RunImport), whose changes
  // then also go to a CSV file beside the log; its code (vx::TExitCode).
  // Automatic mode ends the program with it. A call while a run is in
  // progress does nothing.
  int RunImport(bool Preview = false);
  // The automatic run is a preview (-n, --preview).
  [[nodiscard]] bool PreviewRequested() const { return fPreviewRequested; }
  // The CSV file of the last preview; empty when none was written.
  [[nodiscard]] const QString& PreviewFile() const { return fPreviewFile; }
  // The changes of the last preview that walked the directory; nullptr when
  // the last one stopped at a check.
  [[nodiscard]] const TSyncChanges* PreviewChanges() const {
    return fPreviewWalked ? &fPreviewChanges : nullptr;
  }
  [[nodiscard]] bool RunActive() const { return fRunActive; }
  // "Прервать": logged, the run stops at its next check.
  void StopRun();
  // The stop request without a log line (the program is closing). In
  // automatic mode a stop before the run has finished ends the program with
  // vx::ecRunFailed: nothing or not all was synchronised.
  void RequestStop();
  // "Обработано: ..." of the run in progress; empty outside a run.
  [[nodiscard]] QString RunStatusText() const;

  // Opens the service session with a login and password typed by the
  // operator; on success they become the settings' ones.
  bool CheckService(const QString& Login, const QString& Password);
  [[nodiscard]] const QString& ServiceVersionText() const { return fServiceVersion; }
  [[nodiscard]] QString ServiceAddress() const;

  // The log: one line "%-25s%s" into the daily file and the view; from any
  // thread (queued to this one, dropped once the controller is gone).
  void AddLog(const QString& Msg);
  // "Ошибка: " + context + " " + the error's message, trimmed; without an
  // error only the context.
  void AddErrorLog(const std::exception* E, const QString& Context);

  // Ends the program with the exit code (queued: runs from the event loop).
  void TerminateApp(int code);
  // The program is ending: a run stops at its next check, the pending service
  // call and database statement end and later statements are refused.
  // Callable from any thread, also after the drivers have gone. Takes the
  // signal's number; the next line of the log, whoever writes it, is
  // preceded by the line that names the signal.
  [[nodiscard]] std::function<void(int)> TerminationAction() const;
  [[nodiscard]] bool TerminationPending() const { return terminating() != 0; }
  // Logs that the signal came, unless that was logged already.
  void LogSignal(int signalNumber);

  // The settings file: the operator's settings copied in, then written.
  bool SaveSettings();
  // The orderly end: the settings saved, the service worker stopped, queued
  // log lines delivered, the sessions and drivers ended. Unattended, settings
  // that cannot be kept are a failed write of the run (vx::ecRunIncomplete).
  // False when the save failed.
  bool Shutdown();
  // Ends the service worker (the retry pause at once, a call in progress
  // aborted).
  void StopServiceWorker();

  TConf& Conf() { return fConf; }
  TSyncSettings& Settings() { return fSettings; }

  // ISyncHost: the run's questions.
  void Log(const QString& Msg) override { AddLog(Msg); }
  const TSyncMapping* Mapping() override { return &fSettings.Mapping(); }
  TLDAPSession* CurrentConnection() override;
  TBdDriver* Driver() override { return fDriver.get(); }
  // The service session; it serialises its own calls, so the worker thread
  // and the main thread may both use it.
  TVxApi* Api() override { return fApi.get(); }
  TSyncOptions Options() override { return fSettings.Options(); }
  void ShowError(const QString& Msg) override;
  void RootGroupAdded(const QString& Name, const QString& Id) override;
  void RunStateChanged(bool Running) override;
  void ProcessEvents() override;
  [[nodiscard]] bool StopPending() const override { return terminating() != 0; }

 private:
  // A main-thread object that other threads may post to while it exists.
  struct WorkerLink {
    QMutex lock;
    QObject* context = nullptr;
  };

  // The signal's number once one came, also before its immediate action ran.
  [[nodiscard]] int terminating() const;
  void step();
  void settingsChanged();
  bool ReadGlobalOptions();
  void CreateDrivers();
  void StartServiceWorker();
  void OpenStartupSession();
  TAccount* FindStartupAccount(const QString& storage, const QString& account);
  void FlushQueuedLog();
  void DestroyDrivers();
  std::function<void(const QString&)> DriverLog();

  // Writes the preview's CSV beside the log; false when it could not.
  bool writePreviewFile(const TSyncChanges& Changes);

  bool fAutomatic = false;
  bool fPreviewRequested = false;
  QString fPreviewFile;
  TSyncChanges fPreviewChanges;
  bool fPreviewWalked = false;
  IView* fView = nullptr;
  std::unique_ptr<vx::IInteraction> fUnattended;
  vx::IInteraction* fPrevInteraction = nullptr;

  TConf fConf;
  TSyncSettings fSettings;
  TBrowserOptions fBrowserOptions;
  std::shared_ptr<TVxApi> fApi;  // shared with the worker thread
  std::unique_ptr<TBdDriver> fDriver;
  std::unique_ptr<TConnection> fStartupSession;  // without a view only
  QString fServiceVersion;

  QThread* fInitThread = nullptr;
  std::shared_ptr<WorkerLink> fWorkerLink;
  // Receives the worker's queued calls; deleting it drops those not yet run.
  QObject* fInitContext = nullptr;
  // Receives log lines handed over from other threads; flushed before the
  // drivers are unhooked so that no line is lost.
  QObject* fLogContext = nullptr;
  std::shared_ptr<WorkerLink> fLogLink;
  vx::DailyLog fLogFile;

  // The signal's number, set by TerminationAction on the thread of the signal.
  std::shared_ptr<std::atomic<int>> fTerminating = std::make_shared<std::atomic<int>>(0);
  bool fSignalLogged = false;
  bool fRunActive = false;
  bool fRunFinished = false;
  bool fStopPrc = false;
  TSyncRun* fRun = nullptr;
  int fExitCode = vx::ecOk;
  bool fShutDown = false;
};
