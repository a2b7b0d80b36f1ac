#include "sync/SyncController.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <utility>

#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "platform/Exception.h"
#include "platform/ThreadCrypto.h"
#include "service/VxSoapApi.h"
#include "sync/BdDriver.h"
#include "sync/TerminationSignal.h"

namespace {
const char* const kDbFailure = "Ошибка подключения к БД\r\nЗапустите утилиту на сервере Vexmora";
constexpr int kServiceRetryWaits = 30;
constexpr int kServiceRetryStepMs = 100;
constexpr int kAutoRunDelayMs = 3000;

QString configString(const QString& key, const QString& def) {
  return GlobalConfig ? GlobalConfig->ReadString(key, def) : def;
}

bool configBool(const QString& key, bool def) {
  return GlobalConfig ? GlobalConfig->ReadBool(key, def) : def;
}

}  // namespace

TSyncController::TSyncController(const QStringList& arguments, QObject* parent)
    : QObject(parent),
      fAutomatic(vx::hasAutoSwitch(arguments)),
      fPreviewRequested(fAutomatic && vx::hasPreviewSwitch(arguments)) {
  // Known before anything may ask a question: in automatic mode nobody answers.
  if (fAutomatic) {
    fUnattended =
        std::make_unique<vx::UnattendedInteraction>([this](const QString& s) { AddLog(s); });
    fPrevInteraction = &vx::interaction();
    vx::setInteraction(fUnattended.get());
    // Nobody can stop a directory request that is never answered.
    SetDefaultRequestTimeout(vx::unattendedDirectoryTimeout());
  }
  fLogContext = new QObject(this);
  fLogLink = std::make_shared<WorkerLink>();
  fLogLink->context = fLogContext;
}

TSyncController::~TSyncController() {
  try {
    StopServiceWorker();
  } catch (...) {
    // The worker holds its own share of the session: nothing is left to it.
  }
  fStartupSession.reset();
  DestroyDrivers();
  {
    QMutexLocker lock(&fLogLink->lock);
    fLogLink->context = nullptr;
  }
  if (fAutomatic) vx::setInteraction(fPrevInteraction);
}

// --- the log -------------------------------------------------------------------------

void TSyncController::AddLog(const QString& Msg) {
  if (QThread::currentThread() != thread()) {
    DriverLog()(Msg);  // queued to this thread, dropped once the controller is gone
    return;
  }
  // A signal comes first: what it aborted follows it.
  if (const int sig = terminating(); sig != 0 && !fSignalLogged) LogSignal(sig);
  const QString line = vx::formatLogLine(QDateTime::currentDateTime(), Msg);
  if (fView) fView->LogLine(line);
  fLogFile.append(line);
}

int TSyncController::terminating() const {
  const int sig = *fTerminating;
  return sig != 0 ? sig : vx::TerminationSignal::received();
}

void TSyncController::LogSignal(int signalNumber) {
  int none = 0;
  fTerminating->compare_exchange_strong(none, signalNumber);
  if (std::exchange(fSignalLogged, true)) return;
  // Said in the log: an unattended run that stops must say why.
  AddLog(QStringLiteral("Получен сигнал %1, программа завершается")
             .arg(vx::TerminationSignal::signalName(*fTerminating)));
}

void TSyncController::AddErrorLog(const std::exception* E, const QString& Context) {
  QString text = Context;
  if (E) text = QStringLiteral("Ошибка: ") + Context + QLatin1Char(' ') + messageOf(*E);
  AddLog(text.trimmed());
}

std::function<void(const QString&)> TSyncController::DriverLog() {
  return [this, link = fLogLink](const QString& msg) {
    QMutexLocker lock(&link->lock);
    if (!link->context) return;  // the controller is gone
    if (QThread::currentThread() == link->context->thread()) {
      lock.unlock();
      AddLog(msg);
    } else {
      QMetaObject::invokeMethod(
          link->context, [this, msg] { AddLog(msg); }, Qt::QueuedConnection);
    }
  };
}

void TSyncController::FlushQueuedLog() {
  // Lines the drivers handed over from other threads reach the log before
  // the drivers are unhooked.
  QCoreApplication::sendPostedEvents(fLogContext, QEvent::MetaCall);
}

// --- the global configuration ----------------------------------------------------------

bool TSyncController::ReadConfig() {
  fBrowserOptions.CacheTreeViews = configBool(QStringLiteral("TabCache"), false);
  fBrowserOptions.QuickSearchFilter = configString(
      QStringLiteral("QuickSearchFilter"), QStringLiteral("(|(cn=*%s*)(uid=*%s*)(displayName=*%s*))"));
  fBrowserOptions.IdObject = configBool(QStringLiteral("MwLTIdObject"), true);
  fBrowserOptions.EnforceContainer = configBool(QStringLiteral("MwLTEnfContainer"), true);
  fBrowserOptions.TemplateProperties = configBool(QStringLiteral("TemplateProperites"), true);
  return ReadGlobalOptions();
}

bool TSyncController::ReadGlobalOptions() {
  const bool oldEncoded = EncodedStrings;
  const bool oldTemplateImages = UseTemplateImages;
  EncodedStrings = configBool(QStringLiteral("EncodedStrings"), false);
  UseTemplateImages = configBool(QStringLiteral("UseTemplateImages"), false);
  return oldEncoded != EncodedStrings || oldTemplateImages != UseTemplateImages;
}

void TSyncController::CheckProtocol() {
  if (GlobalConfig) GlobalConfig->CheckProtocol();
}

TAccount* TSyncController::FindStartupAccount(const QString& storage, const QString& account) {
  if (!GlobalConfig) return nullptr;
  TConfigStorage* st = GlobalConfig->StorageByName(storage);
  if (!st || !st->RootFolder() || !st->RootFolder()->Items()) return nullptr;
  return st->RootFolder()->Items()->AccountByName(account);
}

// --- the start sequence ----------------------------------------------------------------

void TSyncController::step() {
  if (fView) fView->StartStep();
}

void TSyncController::settingsChanged() {
  if (fView) fView->SettingsChanged();
}

bool TSyncController::Start() {
  AddLog(fAutomatic ? QStringLiteral("---- Режим автоматического запуска ----") : QString(30, '-'));
  step();
  CreateDrivers();
  step();
  StartServiceWorker();

  // A preview changes no schema either: the driver only notes what it lacks.
  if (fPreviewRequested) fDriver->SetWritesHeld(true);
  if (!fDriver->Init()) {
    if (fAutomatic || !fView) {
      // One log call is one line.
      for (const QString& line : QString::fromUtf8(kDbFailure).split(QStringLiteral("\r\n")))
        AddLog(line);
    } else
      fView->ShowError(kDbFailure);
    TerminateApp(vx::ecNoDatabase);
    return false;
  }
  step();
  fSettings.FillRootGroups(fDriver.get(), fConf.RootEmpGr);
  fSettings.FillKeyFormats(fConf.KeyFrmt);
  settingsChanged();
  QCoreApplication::processEvents();
  fSettings.Mapping().LoadRows(fConf.AddTags);
  fSettings.Mapping().DropMissingRows();
  settingsChanged();
  step();
  try {
    OpenStartupSession();
    if (fAutomatic) QTimer::singleShot(kAutoRunDelayMs, this, [this] { RunImport(fPreviewRequested); });
  } catch (const std::exception& e) {
    AddErrorLog(&e, QStringLiteral("ServerConnect"));
    if (fAutomatic) TerminateApp(vx::ecNoDirectory);
  }
  return true;
}

void TSyncController::CreateDrivers() {
  fApi = std::make_shared<TVxApi>();
  // Directly on the calling thread: the handler queues the lines of the worker
  // itself, so that they can be flushed before the session goes.
  fApi->SetOnlog(DriverLog());
  step();
  fDriver = std::make_unique<TBdDriver>(fConf, QStringLiteral("VxLdapIntegration"),
                                        QStringLiteral("v.1.0"), true);
  fDriver->SetOnlogThr(DriverLog());
  fDriver->LoadSettings();
  fSettings.Mapping().LoadTags(fConf.Tags);
  fSettings.LoadOptions(fConf);
  settingsChanged();
}

void TSyncController::OpenStartupSession() {
  const QString s = configString(QStringLiteral("StartupSession"), QString());
  if (s.isEmpty()) return;
  // "storage:account"; without ":" the whole text names an account of a
  // storage with an empty name, which does not exist.
  const qsizetype colon = s.indexOf(QLatin1Char(':'));
  const QString storage = colon < 0 ? QString() : s.left(colon);
  const QString account = colon < 0 ? s : s.mid(colon + 1);
  TAccount* acc = FindStartupAccount(storage, account);
  if (!acc) return;
  if (fView) {
    fView->OpenConnection(acc);
    return;
  }
  auto connection = std::make_unique<TConnection>(acc);
  ApplyAccountSettings(connection.get(), acc);
  connection->Connect();
  fStartupSession = std::move(connection);
}

void TSyncController::StartServiceWorker() {
  if (!fApi) return;
  const QString login = fConf.Login;
  const QString password = fConf.Pass;
  fInitContext = new QObject(this);
  fWorkerLink = std::make_shared<WorkerLink>();
  fWorkerLink->context = fInitContext;
  // The thread holds the session and the link, never the controller itself.
  // The service runs on this machine: 127.0.0.1 unless its settings say otherwise.
  const QString address = ServiceAddress();
  fInitThread = QThread::create([api = fApi, link = fWorkerLink, address, login, password] {
    QThread* self = QThread::currentThread();
    try {
      // A service that did not answer in time is not waited for a second time:
      // the retry is for one that is still starting.
      if (!api->Init(address, login, password) && !api->Lost()) {
        for (int i = 0; i < kServiceRetryWaits; ++i) {
          if (self->isInterruptionRequested()) return;
          QThread::msleep(kServiceRetryStepMs);
        }
        if (self->isInterruptionRequested()) return;
        api->Init(address, login, password);
      }
      if (self->isInterruptionRequested()) return;
      const QString version = api->Version();
      if (version.isEmpty()) return;
      QMutexLocker lock(&link->lock);
      if (!link->context) return;
      auto* controller = static_cast<TSyncController*>(link->context->parent());
      QMetaObject::invokeMethod(
          link->context,
          [controller, version] {
            controller->fServiceVersion = version;
            controller->AddLog(QStringLiteral("Подключено к серверу ") + version);
            if (controller->fView) controller->fView->ServiceVersion(version);
          },
          Qt::QueuedConnection);
    } catch (...) {
      // The session simply stays closed; the run opens it itself.
    }
  });
  fInitThread->setObjectName(QStringLiteral("ServiceInit"));
  vx::ReleaseCryptoWhenFinished(fInitThread);
  fInitThread->start();
}

void TSyncController::StopServiceWorker() {
  if (!fInitThread) return;
  fInitThread->requestInterruption();
  // The retry pause ends within one step; a service call in progress would
  // hold the program up to its receive time-out, so it is aborted.
  if (!fInitThread->wait(kServiceRetryStepMs * 5) && fApi) fApi->AbortPendingCall();
  {
    // From here on the worker posts nothing; its pending call goes with the context.
    QMutexLocker lock(&fWorkerLink->lock);
    fWorkerLink->context = nullptr;
  }
  delete fInitContext;
  fInitContext = nullptr;
  fInitThread->wait();
  delete fInitThread;
  fInitThread = nullptr;
}

QString TSyncController::ServiceAddress() const {
  return fApi ? fApi->Settings().Address : QString();
}

bool TSyncController::CheckService(const QString& Login, const QString& Password) {
  if (!fApi || !fApi->Init(ServiceAddress(), Login, Password)) return false;
  fServiceVersion = fApi->Version();
  if (fView) fView->ServiceVersion(fServiceVersion);
  fConf.Login = Login;
  fConf.Pass = Password;
  return true;
}

// --- the run ---------------------------------------------------------------------------

int TSyncController::RunImport(bool Preview) {
  // A second start while a run holds the program is refused.
  if (fRunActive) return vx::ecRunFailed;
  fRunActive = true;
  fStopPrc = false;
  if (fView) fView->RunHeld(true);
  TSyncRun run(*this);
  fRun = &run;
  int code = vx::ecRunFailed;
  try {
    if (Preview) {
      fPreviewWalked = false;
      fPreviewChanges.clear();
    }
    code = run.RunImport(Preview);
    // A preview whose checks failed has nothing to show.
    if (Preview && run.Counters()) {
      fPreviewWalked = true;
      fPreviewChanges = run.Changes();
      if (!writePreviewFile(fPreviewChanges) && code == vx::ecOk) code = vx::ecRunIncomplete;
    }
  } catch (const std::exception& e) {
    AddErrorLog(&e, QStringLiteral("RunImport"));
  }
  fRun = nullptr;
  fRunActive = false;
  fRunFinished = true;
  if (fView) fView->RunHeld(false);
  // Automatic mode ends here after every outcome of the run.
  if (fAutomatic) TerminateApp(code);
  if (fView) fView->RunEnded();
  return code;
}

void TSyncController::RequestStop() {
  fStopPrc = true;
  if (fAutomatic && !fRunFinished && fExitCode == vx::ecOk) fExitCode = vx::ecRunFailed;
}

void TSyncController::StopRun() {
  AddLog(QStringLiteral("---- Обработка данных прервана ----"));
  fStopPrc = true;
}

bool TSyncController::writePreviewFile(const TSyncChanges& Changes) {
  fPreviewFile.clear();
  // Beside the log, so that whoever reads the one finds the other; a name of
  // its own per preview, never a file that is there.
  const QDir dir = QFileInfo(fLogFile.filePath()).absoluteDir();
  const QString stem = QStringLiteral("preview-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy-HHmmss"));
  QString path = dir.filePath(stem + QStringLiteral(".csv"));
  QString error;
  for (int n = 2; n <= 100; ++n) {
    error = WriteChangesCsv(path, Changes);
    if (error.isEmpty() || QFileInfo::exists(path) == false) break;
    path = dir.filePath(stem + QLatin1Char('-') + QString::number(n) + QStringLiteral(".csv"));
  }
  if (!error.isEmpty()) {
    AddLog(QStringLiteral("Ошибка: файл предпросмотра %1 не записан: %2").arg(path, error));
    return false;
  }
  fPreviewFile = path;
  AddLog(QStringLiteral("Предпросмотр записан в файл ") + path);
  return true;
}

QString TSyncController::RunStatusText() const {
  return fRun ? fRun->StatusText() : QString();
}

TLDAPSession* TSyncController::CurrentConnection() {
  if (fView) return fView->CurrentConnection();
  return fStartupSession.get();
}

void TSyncController::ShowError(const QString& Msg) {
  if (fAutomatic || !fView)
    AddLog(Msg);
  else
    fView->ShowError(Msg);
}

void TSyncController::RootGroupAdded(const QString& Name, const QString& Id) {
  fSettings.AddRootGroup(Name, Id);
  settingsChanged();
}

void TSyncController::RunStateChanged(bool Running) {
  if (fView) fView->RunStateChanged(Running);
}

void TSyncController::ProcessEvents() {
  QCoreApplication::processEvents();
  // The stop button and the closing of the program set the flag.
  if (fStopPrc && fRun) fRun->RequestStop();
}

// --- the end ---------------------------------------------------------------------------

void TSyncController::TerminateApp(int code) {
  fExitCode = code;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
      Qt::QueuedConnection);
}

std::function<void(int)> TSyncController::TerminationAction() const {
  return [terminating = fTerminating, api = std::weak_ptr<TVxApi>(fApi),
          statements = fDriver ? fDriver->StatementAborter() : std::function<void()>()](int sig) {
    // Before the calls end: the run must not take their failure for an
    // entry's and go on, and the log names the signal before their failure.
    int none = 0;
    terminating->compare_exchange_strong(none, sig);
    if (const std::shared_ptr<TVxApi> a = api.lock()) a->AbortPendingCall();
    if (statements) statements();
  };
}

bool TSyncController::SaveSettings() {
  if (!fDriver) return false;
  fSettings.CopyTo(fConf);
  return fDriver->SaveSettings();
}

bool TSyncController::Shutdown() {
  if (fShutDown) return true;
  fShutDown = true;
  fStopPrc = true;
  // The session goes while the answers are still unattended: what it reports
  // on closing must not wait for a person.
  fStartupSession.reset();
  bool saved = true;
  try {
    // A preview leaves the settings file as it found it.
    if (fDriver && !fPreviewRequested) saved = SaveSettings();
  } catch (...) {
    saved = false;
  }
  try {
    StopServiceWorker();
  } catch (...) {
    // The worker's own failures never reach the program: nothing is lost.
  }
  FlushQueuedLog();
  DestroyDrivers();
  if (!saved && fAutomatic && fExitCode == vx::ecOk) fExitCode = vx::ecRunIncomplete;
  // So are lines of the log that no file took (they went to stderr).
  if (fAutomatic && fExitCode == vx::ecOk && fLogFile.linesLost()) fExitCode = vx::ecRunIncomplete;
  return saved;
}

void TSyncController::DestroyDrivers() {
  if (fApi) fApi->SetOnlog({});
  if (fDriver) fDriver->SetOnlogThr({});
  fApi.reset();  // ends the session, unless a worker still holds it
  fDriver.reset();
}
