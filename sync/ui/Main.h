#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "directory/ui/MainWindowView.h"
#include "sync/StartUp.h"
#include "sync/SyncController.h"

class QPlainTextEdit;
class QLineEdit;
class QSplitter;
class QStatusBar;
class QTableWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QWidget;

class TBdDriver;
class TVxApi;
class TAccount;
namespace vx {
class ImageList;
}
class TSorvelDisabledImageList;
class TGraphicHintWindow;
class TFrmStart;
class TLdapTreeView;
class TSchemaDlg;
class TSettingsPanel;
class TTemplateImages;
class ILoaderReports;

// The synchronisation window, the program's only main window: a view of the
// synchronisation controller it owns. It shows and edits the controller's
// settings, mapping and options and its log; it holds the directory
// connections, and its button asks the controller for a run.
class TMainFrm : public QMainWindow, public IMainWindowView, private TSyncController::IView {
  Q_OBJECT
 public:
  // `arguments` as QCoreApplication gives them (program name first).
  explicit TMainFrm(const QStringList& arguments, QWidget* parent = nullptr);
  // Ends the window and its controller without saving anything: the save is
  // FormDestroy's.
  ~TMainFrm() override;

  // Browser settings from the global configuration (also after the options dialog).
  void ReadConfig();

  // The log: one line "%-25s%s" into the memo and, at once, into the daily file.
  void AddLog(const QString& Msg) { fController->AddLog(Msg); }
  // Logs an error line: "Ошибка: " + context + " " + the error's message,
  // trimmed; without an error only the context.
  void AddErrorLog(const std::exception* E, const QString& Context) {
    fController->AddErrorLog(E, Context);
  }

  // Moves the splash's bar by 30 (stops at 100) and lets pending events through.
  void SplashStep();

  // The run, by button (in automatic mode the controller starts it 3 s after
  // the load).
  void RunImport() { fController->RunImport(); }
  // A preview of the run; its changes are shown in a table.
  void PreviewImport();

  // Walks the tree to dn (the directory tree's part of the window).
  QTreeWidgetItem* LocateEntry(const QString& dn, bool select) override;
  bool ShowConnection(const TLDAPSession* connection) override;
  void EntryWritten(const TLDAPSession* connection, const QString& dn) override;
  void EntriesRenamed(const TLDAPSession* connection,
                      const QHash<QString, QString>& renames) override;
  QList<TConnection*> Connections() const override;
  QString PickEntry(const QString& caption, const TLDAPSession* connection) override;
  // "Поиск": the search window of the current connection below the focused node.
  void SearchBtnClick();
  // The schema browser of the current connection, brought forward when one is
  // open; nullptr without a connection, or when the schema cannot be read
  // (the error box has said so).
  TSchemaDlg* ShowSchema();
  bool FindInSchema(const QString& name) override;
  // The connection manager, modal; its chosen account opens a tab (a failed
  // connect shows the error box and adds none).
  void ConnectBtnClick();

  // The window's end: its connections, then the controller's (the settings
  // saved a last time). Afterwards ExitCode() of an unattended run also tells
  // a failed last save.
  void FormDestroy();

  TSyncController& Controller() const { return *fController; }
  bool AutoLoad() const { return fController->Automatic(); }
  int ExitCode() const { return fController->ExitCode(); }
  TBdDriver* BdDriver() const { return fController->Driver(); }
  TVxApi* Api() const { return fController->Api(); }
  std::function<void(int)> TerminationAction() const { return fController->TerminationAction(); }
  [[nodiscard]] bool TerminationPending() const { return fController->TerminationPending(); }
  // Logs that the signal came, unless that was logged already.
  void LogSignal(int signalNumber) { fController->LogSignal(signalNumber); }
  vx::ImageList* Images() const override { return ImageList; }
  TSorvelDisabledImageList* DisabledImages() const { return fDisabledImages; }
  QPlainTextEdit* Log() const { return MeLog; }
  // The directory side (connection tabs, tree, value list) and the settings
  // bar with the mapping grid.
  TLdapTreeView* DirectoryTree() const { return fDirTree; }
  TSettingsPanel* SettingsBar() const { return fSettings; }
  // The help page behind BtHelp.
  QString HelpUrl = "https://vexmora.com/help/ldap-integration";

  // Controls (named as the other parts of the window refer to them).
  QToolBar* ToolBar = nullptr;
  QToolButton* BtImport = nullptr;   // "Перенести данные"
  QToolButton* BtPreview = nullptr;  // "Предпросмотр"
  class TPreviewDlg* PreviewDlg = nullptr;
  QToolButton* BtStopPrc = nullptr;  // "Прервать"
  QToolButton* BtHelp = nullptr;     // "Справка"
  QToolButton* BtnProp = nullptr;    // "Настройки"
  QToolButton* ExitBtn = nullptr;    // "Выход"
  QToolButton* ConnectBtn = nullptr;     // "Подключиться к LDAP"
  QToolButton* DisconnectBtn = nullptr;  // "Отключиться"
  QToolButton* RefreshBtn = nullptr;     // "Обновить"
  QToolButton* OpenLdifBtn = nullptr;    // "Открыть LDIF..."
  QToolButton* SearchBtn = nullptr;      // "Поиск"
  QSplitter* MainSplitter = nullptr;
  QWidget* TreePanel = nullptr;  // connection tabs and LDAPTree
  QTreeWidget* LDAPTree = nullptr;
  QWidget* ValuePanel = nullptr;  // ValueListView
  QTreeWidget* ValueListView = nullptr;
  QWidget* SettingsPanel = nullptr;  // settings bar, mapping grid, service check
  QTableWidget* GrdImp = nullptr;
  QLineEdit* edVer = nullptr;
  QPlainTextEdit* MeLog = nullptr;
  QLabel* StatusPanels[5] = {};
  vx::ImageList* ImageList = nullptr;

  // Browser settings read by ReadConfig.
  bool fCacheTreeViews = false;
  QString fQuickSearchFilter;
  bool fIdObject = true;
  bool fEnforceContainer = true;
  bool fTemplateProperties = true;
  int fLocatedEntry = -1;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* obj, QEvent* event) override;

 private:
  void FormCreate();
  // The pictures of the shared list on the buttons and menus of the window.
  void ShowStockIcons();
  void MainLoad();
  void BuildControls();
  // What the destructor undoes, also for a window whose making failed.
  void Release();

  // The controller's view (see MainRun.cpp).
  void LogLine(const QString& Line) override;
  void StartStep() override { SplashStep(); }
  void SettingsChanged() override;
  void ServiceVersion(const QString& Version) override;
  void ShowError(const QString& Msg) override;
  void OpenConnection(TAccount* Account) override { ServerConnect(Account); }
  TLDAPSession* CurrentConnection() override;
  void RunHeld(bool Held) override;
  void RunEnded() override;
  void RunStateChanged(bool Running) override;

  // Pieces of the window that other parts fill in (see MainParts.cpp and
  // MainDirectory.cpp).
  void EmbedDirectoryParts();
  void ServerConnect(TAccount* account);
  // A tab for an account made for it alone; the tab owns it.
  void ServerConnect(std::unique_ptr<TAccount> account);
  void ApplyTreeOptions();
  void RestoreTreeWidth();
  // Gives the tree the stored width once the splitter has its own, when
  // that leaves the tree and its neighbour their minimum widths.
  void ApplyTreeWidth();
  // At the first show: the settings bar its width, the value list the larger
  // part of the rest.
  void ShareMainSplitter();
  bool fSplitterShared = false;
  int fStoredTreeWidth = 0;  // waiting for the window to be shown
  // The window manager's frame was fitted to the screen.
  bool fFramePlaced = false;
  // "Открыть LDIF...": an LDIF file chosen by the operator, opened as an
  // offline directory in a tab of its own.
  void OpenLdifClick();
  void RebuildCurrentTree();
  void ShowOptions();
  // Opens the help page in the browser, or tells the address when it cannot.
  void OpenHelp();
  void SetKeys();
  // The template loader's image list and report sink (see MainDirectory.cpp).
  void ShareImagesWithTemplates();
  void HookTemplateLoader(bool hook);

  // Global configuration glue.
  void ConfigWriteInt(const QString& key, int value);

  std::unique_ptr<TSyncController> fController;
  bool fCloseAfterRun = false;  // the window was closed during the run
  bool fMade = false;  // FormCreate went through
  bool fDestroyed = false;
  bool fFirstStartQueued = false;
  TLdapTreeView* fDirTree = nullptr;
  TSettingsPanel* fSettings = nullptr;
  // The status display of a run in progress.
  std::unique_ptr<QTimer> fStatus;
  TSorvelDisabledImageList* fDisabledImages = nullptr;
  TGraphicHintWindow* fHintWindow = nullptr;
  std::unique_ptr<TTemplateImages> fTemplateImages;
  std::unique_ptr<ILoaderReports> fLoaderReports;
};

// The main window while it exists (MainFrm() of the directory core gives its
// IMainWindow side).
extern TMainFrm* TheMainFrm;
