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
#include <QProcess>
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
#include "directory/ui/Desktop.h"
#include "directory/ui/OnScreen.h"
#include "platform/Exception.h"
#include "service/VxSoapApi.h"
#include "sync/StartUp.h"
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

TMainFrm::TMainFrm(const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent), fController(std::make_unique<TSyncController>(arguments)) {
  setObjectName("MainFrm");
  fController->SetView(this);
  // In automatic mode nobody answers the window's own boxes either.
  if (AutoLoad()) SetUnattendedMessageBoxes([this](const QString& s) { AddLog(s); });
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
  if (!fDestroyed) {
    fDestroyed = true;
    fController->RequestStop();
    delete fDisabledImages;
    fDisabledImages = nullptr;
    delete fDirTree;
    fDirTree = nullptr;
  }
  fStatus.reset();
  // The controller outlives no part of the window it would tell.
  fController->SetView(nullptr);
  const bool automatic = AutoLoad();
  fController.reset();
  if (automatic) SetUnattendedMessageBoxes({});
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
  BtPreview = button("BtPreview", "Предпросмотр");
  BtStopPrc = button("BtStopPrc", "Прервать");
  ToolBar->addSeparator();
  BtnProp = button("BtnProp", "Настройки");
  BtHelp = button("BtHelp", "Справка");
  ExitBtn = button("ExitBtn", "Выход");
  connect(BtImport, &QToolButton::clicked, this, &TMainFrm::RunImport);
  connect(BtPreview, &QToolButton::clicked, this, &TMainFrm::PreviewImport);
  connect(BtStopPrc, &QToolButton::clicked, this, [this] { fController->StopRun(); });
  connect(BtHelp, &QToolButton::clicked, this, &TMainFrm::OpenHelp);
  connect(BtnProp, &QToolButton::clicked, this, &TMainFrm::ShowOptions);
  connect(ExitBtn, &QToolButton::clicked, this, [this] {
    fController->RequestStop();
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

void TMainFrm::OpenHelp() {
  // No address, nothing to open (and nothing to tell).
  if (HelpUrl.isEmpty()) return;
  // The desktop's opener of addresses; when it is missing or finds no
  // browser the user is told where the help is.
  auto* opener = new QProcess(this);
  const QString url = HelpUrl;
  const auto tell = [this, url] {
    ShowMessageBox("Не удалось открыть справку в браузере. Откройте адрес вручную:\n" + url,
                   mtWarning, btnSet(mbOK));
  };
  connect(opener, &QProcess::errorOccurred, this, [opener, tell](QProcess::ProcessError error) {
    opener->deleteLater();
    if (error == QProcess::FailedToStart) tell();
  });
  connect(opener, &QProcess::finished, this, [opener, tell](int code, QProcess::ExitStatus status) {
    opener->deleteLater();
    if (status != QProcess::NormalExit || code != 0) tell();
  });
  opener->setProcessChannelMode(QProcess::ForwardedChannels);
  opener->start("xdg-open", {url});
}

// Keys of the commands a desktop user tries first, named in their hints, and
// Tab through the tool bar before the panels below it.
void TMainFrm::SetKeys() {
  const std::pair<QToolButton*, QKeySequence> keys[] = {
      {SearchBtn, QKeySequence::Find},
      {RefreshBtn, QKeySequence(Qt::Key_F5)},
      {BtHelp, QKeySequence::HelpContents},
      {OpenLdifBtn, QKeySequence::Open},
  };
  for (const auto& [button, key] : keys) {
    button->setShortcut(key);
    button->setToolTip(HintWithShortcut(button->text(), key));
  }
  QList<QWidget*> order;
  for (QAction* a : ToolBar->actions())
    if (QWidget* w = ToolBar->widgetForAction(a); w && (w->focusPolicy() & Qt::TabFocus))
      order << w;
  const QList<QWidget*> toolBar = order;
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
    if (!toolBar.contains(w) && w->window() == this && (w->focusPolicy() & Qt::TabFocus))
      order << w;
  for (qsizetype i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
}

void TMainFrm::FormCreate() {
  BuildControls();
  SetKeys();
  fDisabledImages = new TSorvelDisabledImageList(this);
  fDisabledImages->SetMasterImages(ImageList);
  ShowStockIcons();
  // What the loaders held back since start-up is told now, in a box or the log.
  HookTemplateLoader(true);
  ReadConfig();
  fHintWindow = TGraphicHintWindow::Install(this);
  fController->CheckProtocol();
  MainLoad();
}

void TMainFrm::ShowStockIcons() {
  const auto icon = [this](int index) {
    return vx::StockIcon(ImageList, fDisabledImages, index);
  };
  TMappingGrid* grid = fSettings ? fSettings->MappingGroup : nullptr;
  const std::pair<QAbstractButton*, int> buttons[] = {
      {BtImport, 52},
      {BtPreview, 49},
      {BtStopPrc, 50},
      {BtnProp, 42},
      {BtHelp, 51},
      {ExitBtn, 18},
      {ConnectBtn, 10},
      {OpenLdifBtn, 19},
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
  const bool optionsChanged = fController->ReadConfig();
  const TSyncController::TBrowserOptions& o = fController->BrowserOptions();
  fCacheTreeViews = o.CacheTreeViews;
  fQuickSearchFilter = o.QuickSearchFilter;
  fIdObject = o.IdObject;
  fEnforceContainer = o.EnforceContainer;
  fTemplateProperties = o.TemplateProperties;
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
  if (!fController->Start()) return;
  TConf& conf = fController->Conf();
  if (!AutoLoad() && !conf.NoFirstStart) {
    conf.NoFirstStart = true;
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

void TMainFrm::closeEvent(QCloseEvent* event) {
  fController->RequestStop();
  if (fController->RunActive()) {
    // The run stops at its next check and then closes the window: nothing it
    // uses goes away under it.
    fCloseAfterRun = true;
    event->ignore();
    return;
  }
  fController->StopServiceWorker();
  QMainWindow::closeEvent(event);
}

void TMainFrm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!fSplitterShared) {
    fSplitterShared = true;
    ShareMainSplitter();
  }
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

void TMainFrm::FormDestroy() {
  if (fDestroyed) return;
  fDestroyed = true;
  fController->RequestStop();
  try {
    // A window that was never made whole has no width of the operator's.
    if (fMade) ConfigWriteInt("MwLTWidth", TreePanel ? TreePanel->width() : 0);
  } catch (...) {
    // A store that cannot take it keeps the width it had: nothing else is lost.
  }
  delete fDisabledImages;
  fDisabledImages = nullptr;
  // The connections go now, while an unattended run still answers for itself:
  // what they report on closing (their bookmarks not saved, say) must not
  // wait for a person.
  delete fDirTree;
  fDirTree = nullptr;
  fStatus.reset();
  fController->Shutdown();
}
