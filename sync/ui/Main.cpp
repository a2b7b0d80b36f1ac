#include "sync/ui/Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

#include "browser/XmlLoader.h"
#include "directory/LDAPClasses.h"
#include "directory/ui/OnScreen.h"
#include "platform/Exception.h"
#include "service/VxSoapApi.h"
#include "sync/StartUp.h"
#include "sync/TerminationSignal.h"
#include "sync/ui/GraphicHint.h"
#include "sync/ui/ImageLists.h"
#include "sync/ui/MessDlgs.h"
#include "sync/ui/Splash.h"
#include "sync/ui/StockImages.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/MappingGrid.h"
#include "sync/ui/SettingsPanel.h"
#include "sync/ui/TemplateImages.h"

TMainFrm* TheMainFrm = nullptr;

namespace {
const char* const kDbFailure = "Ошибка подключения к БД\r\nЗапустите утилиту на сервере Vexmora";
constexpr int kServiceRetryWaits = 30;
constexpr int kServiceRetryStepMs = 100;
constexpr int kAutoRunDelayMs = 3000;

}  // namespace

TMainFrm::TMainFrm(const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent), fArguments(arguments) {
  setObjectName("MainFrm");
  // Known before anything may ask a question: in automatic mode nobody answers.
  fAutoLoad = vx::hasAutoSwitch(fArguments);
  if (fAutoLoad) {
    fUnattended =
        std::make_unique<vx::UnattendedInteraction>([this](const QString& s) { AddLog(s); });
    fPrevInteraction = &vx::interaction();
    vx::setInteraction(fUnattended.get());
    SetUnattendedMessageBoxes([this](const QString& s) { AddLog(s); });
    // Nobody can stop a directory request that is never answered.
    SetDefaultRequestTimeout(vx::unattendedDirectoryTimeout());
  }
  fLogContext = new QObject(this);
  fLogLink = std::make_shared<WorkerLink>();
  fLogLink->context = fLogContext;
  TheMainFrm = this;
  SetMainFrm(this);
  try {
    FormCreate();
  } catch (...) {
    // No destructor runs for a window whose making failed: what it would
    // undo is undone here, and the caller finds no window left to delete.
    Release();
    throw;
  }
  fMade = true;
}

TMainFrm::~TMainFrm() {
  Release();
}

void TMainFrm::Release() {
  HookTemplateLoader(false);
  FormDestroy();
  {
    QMutexLocker lock(&fLogLink->lock);
    fLogLink->context = nullptr;
  }
  if (fAutoLoad) {
    SetUnattendedMessageBoxes({});
    vx::setInteraction(fPrevInteraction);
  }
  SetMainFrm(nullptr);
  if (TheMainFrm == this) TheMainFrm = nullptr;
  // The notice is one of the window's children and goes with it.
  if (FrmStart && FrmStart->parent() == this) FrmStart = nullptr;
}

void TMainFrm::BuildControls() {
  // On a small screen the log and the status bar must stay within reach.
  resize(FittedToScreen(this, QSize(1200, 800)));
  ToolBar = addToolBar("ToolBar");
  ToolBar->setObjectName("ToolBar");
  ToolBar->setMovable(false);
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  auto button = [this](const char* name, const QString& text) {
    auto* b = new QToolButton(ToolBar);
    b->setObjectName(name);
    b->setText(text);
    // The buttons show their pictures only: the caption is the hint.
    b->setToolTip(text);
    ToolBar->addWidget(b);
    return b;
  };
  BtImport = button("BtImport", "Перенести данные");
  BtStopPrc = button("BtStopPrc", "Прервать");
  ToolBar->addSeparator();
  BtnProp = button("BtnProp", "Настройки");
  BtHelp = button("BtHelp", "Справка");
  ExitBtn = button("ExitBtn", "Выход");
  connect(BtImport, &QToolButton::clicked, this, &TMainFrm::RunImport);
  connect(BtStopPrc, &QToolButton::clicked, this, [this] {
    AddLog("---- Обработка данных прервана ----");
    fStopPrc = true;
  });
  connect(BtHelp, &QToolButton::clicked, this,
          [this] { QDesktopServices::openUrl(QUrl(HelpUrl)); });
  connect(BtnProp, &QToolButton::clicked, this, &TMainFrm::ShowOptions);
  connect(ExitBtn, &QToolButton::clicked, this, [this] {
    fStopPrc = true;
    close();
  });

  auto* central = new QWidget(this);
  auto* vbox = new QVBoxLayout(central);
  vbox->setContentsMargins(0, 0, 0, 0);
  auto* vsplit = new QSplitter(Qt::Vertical, central);
  vsplit->setObjectName("LogSplitter");
  MainSplitter = new QSplitter(Qt::Horizontal, vsplit);
  MainSplitter->setObjectName("MainSplitter");
  // No panel can be pushed to nothing, where only a hair of splitter is
  // left to bring it back.
  MainSplitter->setChildrenCollapsible(false);

  TreePanel = new QWidget(MainSplitter);
  TreePanel->setObjectName("TreePanel");
  auto* tl = new QVBoxLayout(TreePanel);
  tl->setContentsMargins(0, 0, 0, 0);
  LDAPTree = new QTreeWidget(TreePanel);
  LDAPTree->setObjectName("LDAPTree");
  LDAPTree->header()->hide();
  tl->addWidget(LDAPTree);

  ValuePanel = new QWidget(MainSplitter);
  ValuePanel->setObjectName("ValuePanel");
  auto* vl = new QVBoxLayout(ValuePanel);
  vl->setContentsMargins(0, 0, 0, 0);
  ValueListView = new QTreeWidget(ValuePanel);
  ValueListView->setObjectName("ValueListView");
  ValueListView->setRootIsDecorated(false);
  vl->addWidget(ValueListView);

  MeLog = new QPlainTextEdit(vsplit);
  MeLog->setObjectName("MeLog");
  MeLog->setReadOnly(true);
  MeLog->viewport()->installEventFilter(this);
  vsplit->setStretchFactor(0, 3);
  vsplit->setStretchFactor(1, 1);
  vbox->addWidget(vsplit);
  setCentralWidget(central);

  const int widths[5] = {170, 24, 200, 500, 50};
  for (int i = 0; i < 5; ++i) {
    StatusPanels[i] = new QLabel(statusBar());
    StatusPanels[i]->setObjectName(QString("StatusPanel%1").arg(i));
    StatusPanels[i]->setFixedWidth(widths[i]);
    statusBar()->addWidget(StatusPanels[i]);
  }

  ImageList = new vx::ImageList(16, 16, this);
  ImageList->setObjectName("ImageList");
  vx::FillStockImages(ImageList);
  // The settings bar (left), the tree and the value list.
  EmbedDirectoryParts();
}

void TMainFrm::FormCreate() {
  BuildControls();
  fDisabledImages = new TSorvelDisabledImageList(this);
  fDisabledImages->SetMasterImages(ImageList);
  ShowStockIcons();
  // What the loaders held back since start-up is told now, in a box or the log.
  HookTemplateLoader(true);
  ReadConfig();
  fHintWindow = TGraphicHintWindow::Install(this);
  CheckProtocol();
  MainLoad();
}

void TMainFrm::ShowStockIcons() {
  const auto icon = [this](int index) {
    return vx::StockIcon(ImageList, fDisabledImages, index);
  };
  TMappingGrid* grid = fSettings ? fSettings->MappingGroup : nullptr;
  const std::pair<QAbstractButton*, int> buttons[] = {
      {BtImport, 52},
      {BtStopPrc, 50},
      {BtnProp, 42},
      {BtHelp, 51},
      {ExitBtn, 18},
      {ConnectBtn, 10},
      {OpenLdifBtn, 10},
      {DisconnectBtn, 11},
      {RefreshBtn, 17},
      {SearchBtn, 20},
      {fSettings ? fSettings->BtCheckVer : nullptr, 53},
      {grid ? grid->BtClearAll : nullptr, 54},
      {grid ? grid->BtNotAssigned : nullptr, 55},
      {grid ? grid->BtAddTag : nullptr, 56},
  };
  for (const auto& [button, index] : buttons)
    if (button) button->setIcon(icon(index));
  if (fDirTree && fDirTree->PopupMenu1) {
    const QList<QAction*> items = fDirTree->PopupMenu1->actions();
    if (items.size() >= 2) {
      items[0]->setIcon(icon(57));  // "Выделить все"
      items[1]->setIcon(icon(58));  // "Снять выделение"
    }
  }
}

void TMainFrm::ReadConfig() {
  const bool oldIdObject = fIdObject;
  const bool oldEnforce = fEnforceContainer;
  fCacheTreeViews = ConfigBool("TabCache", false);
  fQuickSearchFilter =
      ConfigString("QuickSearchFilter", "(|(cn=*%s*)(uid=*%s*)(displayName=*%s*))");
  fIdObject = ConfigBool("MwLTIdObject", true);
  fEnforceContainer = ConfigBool("MwLTEnfContainer", true);
  fTemplateProperties = ConfigBool("TemplateProperites", true);
  const bool optionsChanged = ReadGlobalOptions();
  ShareImagesWithTemplates();
  fLocatedEntry = -1;
  if (isVisible() &&
      (optionsChanged || oldIdObject != fIdObject || oldEnforce != fEnforceContainer))
    RebuildCurrentTree();
}

void TMainFrm::SplashStep() {
  if (!FrmSplash) return;
  FrmSplash->Prgb->setValue(std::min(100, FrmSplash->Prgb->value() + 30));
  FrmSplash->Prgb->repaint();
  QCoreApplication::processEvents();
}

void TMainFrm::MainLoad() {
  setWindowTitle("VxLdapIntegration v.1.0");
  QApplication::setWindowIcon(QIcon(ProgramEmblem(QSize(32, 32))));
  AddLog(fAutoLoad ? "---- Режим автоматического запуска ----" : QString(30, '-'));
  SplashStep();
  CreateDrivers();  // service session, step, then the database driver with its settings
  LoadSettingsToForm();
  SplashStep();
  StartServiceWorker();

  if (!InitDatabase()) {
    if (fAutoLoad) {
      // One log call is one line.
      for (const QString& line : QString::fromUtf8(kDbFailure).split(QStringLiteral("\r\n")))
        AddLog(line);
    } else
      ShowErrorBox(kDbFailure);
    TerminateApp(vx::ecNoDatabase);
    return;
  }
  SplashStep();
  FillSettingCombos();
  LoadTagRows();
  ShowAssignedTags();
  SplashStep();
  try {
    OpenStartupSession();
    if (fAutoLoad) QTimer::singleShot(kAutoRunDelayMs, this, &TMainFrm::RunImport);
  } catch (const std::exception& e) {
    AddErrorLog(&e, "ServerConnect");
    if (fAutoLoad) TerminateApp(vx::ecNoDirectory);
  }
  if (!fAutoLoad && !NoFirstStart()) {
    SetNoFirstStart();
    fFirstStartQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (fDestroyed) return;
          if (!FrmStart) FrmStart = new TFrmStart(this);
          FrmStart->exec();
        },
        Qt::QueuedConnection);
  }
}

void TMainFrm::OpenStartupSession() {
  const QString s = ConfigString("StartupSession", QString());
  if (s.isEmpty()) return;
  // "storage:account"; without ":" the whole text names an account of a
  // storage with an empty name, which does not exist.
  const qsizetype colon = s.indexOf(':');
  const QString storage = colon < 0 ? QString() : s.left(colon);
  const QString account = colon < 0 ? s : s.mid(colon + 1);
  if (TAccount* acc = FindStartupAccount(storage, account)) ServerConnect(acc);
}

void TMainFrm::StartServiceWorker() {
  if (!fApiHolder) return;
  QString login, password;
  ServiceCredentials(login, password);
  fInitContext = new QObject(this);
  fWorkerLink = std::make_shared<WorkerLink>();
  fWorkerLink->context = fInitContext;
  // The thread holds the session and the link, never the window itself.
  // The service runs on this machine: 127.0.0.1 unless its settings say otherwise.
  const QString address = fApiHolder->Settings().Address;
  fInitThread = QThread::create([api = fApiHolder, link = fWorkerLink, address, login, password] {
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
      QMetaObject::invokeMethod(
          link->context,
          [version] {
            if (!TheMainFrm) return;
            TheMainFrm->AddLog("Подключено к серверу " + version);
            TheMainFrm->edVer->setText(version);
          },
          Qt::QueuedConnection);
    } catch (...) {
      // The session simply stays closed; the run opens it itself.
    }
  });
  fInitThread->setObjectName("ServiceInit");
  fInitThread->start();
}

void TMainFrm::StopServiceWorker() {
  if (!fInitThread) return;
  fInitThread->requestInterruption();
  // The retry pause ends within one step; a service call in progress would
  // hold the window up to its receive time-out, so it is aborted.
  if (!fInitThread->wait(kServiceRetryStepMs * 5)) AbortServiceCall();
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

void TMainFrm::closeEvent(QCloseEvent* event) {
  fStopPrc = true;
  if (fRunActive) {
    // The run stops at its next check and then closes the window: nothing it
    // uses goes away under it.
    fCloseAfterRun = true;
    event->ignore();
    return;
  }
  StopServiceWorker();
  QMainWindow::closeEvent(event);
}

void TMainFrm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (fStoredTreeWidth > 0) ApplyTreeWidth();
}

void TMainFrm::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // A window manager frames the window once it is shown: only then is it
  // known whether its title bar and borders fit the screen as well.
  if (!fFramePlaced && isVisible() && frameGeometry().size() != size()) {
    fFramePlaced = true;
    KeepOnScreen(this);
  }
}

bool TMainFrm::eventFilter(QObject* obj, QEvent* event) {
  if (MeLog && obj == MeLog->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    // Only the memo is cleared; the daily file already holds every line.
    MeLog->clear();
    return true;
  }
  return QMainWindow::eventFilter(obj, event);
}

void TMainFrm::AddLog(const QString& Msg) {
  if (QThread::currentThread() != thread()) {
    DriverLog()(Msg);  // queued to the window, dropped once it is gone
    return;
  }
  // A signal comes first: what it aborted follows it.
  if (*fTerminating != 0 && !fSignalLogged) LogSignal(*fTerminating);
  const QString line = vx::formatLogLine(QDateTime::currentDateTime(), Msg);
  if (MeLog) MeLog->appendPlainText(line);
  SaveLogToFile(line);
}

void TMainFrm::LogSignal(int signalNumber) {
  int none = 0;
  fTerminating->compare_exchange_strong(none, signalNumber);
  if (std::exchange(fSignalLogged, true)) return;
  // Said in the log: an unattended run that stops must say why.
  AddLog(QStringLiteral("Получен сигнал %1, программа завершается")
             .arg(vx::TerminationSignal::signalName(*fTerminating)));
}

void TMainFrm::AddErrorLog(const std::exception* E, const QString& Context) {
  QString text = Context;
  if (E) text = "Ошибка: " + Context + " " + messageOf(*E);
  AddLog(text.trimmed());
}

void TMainFrm::SaveLogToFile(const QString& Text) {
  fLogFile.append(Text);
}

void TMainFrm::TerminateApp(int code) {
  fExitCode = code;
  QMetaObject::invokeMethod(
      qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

void TMainFrm::AutoRunFinished(int code) {
  if (fAutoLoad) TerminateApp(code);
}

bool TMainFrm::ShutdownDrivers() {
  bool saved = true;
  try {
    if (fbddrv) saved = SaveSettingsFromForm();
  } catch (...) {
    saved = false;
  }
  try {
    StopServiceWorker();
  } catch (...) {
  }
  FlushQueuedLog();
  DestroyDrivers();
  return saved;
}

void TMainFrm::FlushQueuedLog() {
  // Lines the drivers handed over from other threads reach the log before
  // the drivers are unhooked.
  QCoreApplication::sendPostedEvents(fLogContext, QEvent::MetaCall);
}

std::function<void(const QString&)> TMainFrm::DriverLog() {
  return [this, link = fLogLink](const QString& msg) {
    QMutexLocker lock(&link->lock);
    if (!link->context) return;  // the window is gone
    if (QThread::currentThread() == link->context->thread()) {
      lock.unlock();
      AddLog(msg);
    } else {
      QMetaObject::invokeMethod(
          link->context, [this, msg] { AddLog(msg); }, Qt::QueuedConnection);
    }
  };
}

void TMainFrm::FormDestroy() {
  if (fDestroyed) return;
  fDestroyed = true;
  fStopPrc = true;
  try {
    // A window that was never made whole has no width of the operator's.
    if (fMade) ConfigWriteInt("MwLTWidth", TreePanel ? TreePanel->width() : 0);
  } catch (...) {
  }
  delete fDisabledImages;
  fDisabledImages = nullptr;
  // The connections go now, while an unattended run still answers for itself:
  // what they report on closing (their bookmarks not saved, say) must not
  // wait for a person.
  delete fDirTree;
  fDirTree = nullptr;
  // Unattended, settings that cannot be kept are a failed write of the run,
  // as they are when the run saves them at its start.
  if (!ShutdownDrivers() && fAutoLoad && fExitCode == vx::ecOk) fExitCode = vx::ecRunIncomplete;
  // So are lines of the log that no file took (they went to stderr).
  if (fAutoLoad && fExitCode == vx::ecOk && fLogFile.linesLost()) fExitCode = vx::ecRunIncomplete;
}
