#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "directory/MainWindowServices.h"
#include "platform/Interaction.h"

#include "sync/StartUp.h"
#include "sync/SyncLog.h"

class QPlainTextEdit;
class QLineEdit;
class QSplitter;
class QStatusBar;
class QTableWidget;
class QThread;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QWidget;

class TBdDriver;
class TVxApi;
class TAccount;
class TTagColDict;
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

// The synchronisation window, the program's only main window. It owns the
// database driver, the service session and the log; the directory tree, the
// mapping grid and the run live in the panels it lays out for them.
class TMainFrm : public QMainWindow, public IMainWindow {
  Q_OBJECT
 public:
  // `arguments` as QCoreApplication gives them (program name first).
  explicit TMainFrm(const QStringList& arguments, QWidget* parent = nullptr);
  ~TMainFrm() override;

  // Browser settings from the global configuration (also after the options dialog).
  void ReadConfig();

  // The log: one line "%-25s%s" into the memo and, at once, into the daily file.
  void AddLog(const QString& Msg);
  // Logs an error line: "Ошибка: " + context + " " + the error's message,
  // trimmed; without an error only the context.
  void AddErrorLog(const std::exception* E, const QString& Context);
  // Appends a text to today's log file.
  void SaveLogToFile(const QString& Text);

  // Moves the splash's bar by 30 (stops at 100) and lets pending events through.
  void SplashStep();

  // The run: by button, or 3 s after the load in automatic mode.
  void RunImport();
  // Automatic mode ends here after every outcome of the run: the program exits
  // with `code` (see vx::TExitCode). Interactive mode ignores it.
  void AutoRunFinished(int code);

  // Ends the program with the exit code (queued: runs from the event loop).
  void TerminateApp(int code);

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

  // The window's end: its connections, the drivers (the settings saved a last
  // time) and the log. The destructor runs it when it has not run. Afterwards
  // ExitCode() of an unattended run also tells a failed last save.
  void FormDestroy();

  bool AutoLoad() const { return fAutoLoad; }
  int ExitCode() const { return fExitCode; }
  TBdDriver* BdDriver() const { return fbddrv; }
  // The service session; it serialises its own calls, so the worker thread
  // and the main thread may both use it.
  TVxApi* Api() const { return fapi; }
  // The program is ending: a run stops at its next check, the pending service
  // call and database statement end and later statements are refused.
  // Callable from any thread, also after the drivers have gone.
  // Takes the signal's number; the next line of the log, whoever writes it,
  // is preceded by the line that names the signal.
  std::function<void(int)> TerminationAction() const;
  // TerminationAction has been called.
  [[nodiscard]] bool TerminationPending() const { return *fTerminating != 0; }
  // Logs that the signal came, unless that was logged already.
  void LogSignal(int signalNumber);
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

  // The stop request of the run; set when the window closes.
  bool fStopPrc = false;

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
  void StartServiceWorker();
  void StopServiceWorker();
  void FlushQueuedLog();
  // False when a driver was there and the settings could not be saved.
  bool ShutdownDrivers();
  // What the destructor undoes, also for a window whose making failed.
  void Release();
  void OpenStartupSession();

  // Pieces of the window that other parts fill in (see MainParts.cpp and
  // MainDirectory.cpp).
  void EmbedDirectoryParts();
  void LoadSettingsToForm();
  bool SaveSettingsFromForm();
  void FillSettingCombos();
  void LoadTagRows();
  void ShowAssignedTags();
  void ServerConnect(TAccount* account);
  // A tab for an account made for it alone; the tab owns it.
  void ServerConnect(std::unique_ptr<TAccount> account);
  void ApplyTreeOptions();
  void RestoreTreeWidth();
  // Gives the tree the stored width once the splitter has its own, when
  // that leaves the tree and its neighbour their minimum widths.
  void ApplyTreeWidth();
  int fStoredTreeWidth = 0;  // waiting for the window to be shown
  // The window manager's frame was fitted to the screen.
  bool fFramePlaced = false;
  // "Открыть LDIF...": an LDIF file chosen by the operator, opened as an
  // offline directory in a tab of its own.
  void OpenLdifClick();
  void RebuildCurrentTree();
  void ShowOptions();
  // The template loader's image list and report sink (see MainDirectory.cpp).
  void ShareImagesWithTemplates();
  void HookTemplateLoader(bool hook);

  // Driver glue (see MainDrivers.cpp).
  void CreateDrivers();
  bool InitDatabase();
  void AbortServiceCall();
  // The log handler given to the drivers: from any thread, also after the
  // window is gone (the line is then dropped).
  std::function<void(const QString&)> DriverLog();
  void ServiceCredentials(QString& login, QString& password) const;
  bool NoFirstStart() const;
  void SetNoFirstStart();
  void DestroyDrivers();
  // Global configuration glue.
  bool ConfigBool(const QString& key, bool def) const;
  QString ConfigString(const QString& key, const QString& def) const;
  void ConfigWriteInt(const QString& key, int value);
  void CheckProtocol();
  // The options of the directory core (DN escaping, template icons); true when one changed.
  bool ReadGlobalOptions();
  TAccount* FindStartupAccount(const QString& storage, const QString& account);

  // A main-thread object that other threads may post to while it exists.
  struct WorkerLink {
    QMutex lock;
    QObject* context = nullptr;
  };

  bool fAutoLoad = false;
  // The signal's number, set by TerminationAction on the thread of the signal.
  std::shared_ptr<std::atomic<int>> fTerminating = std::make_shared<std::atomic<int>>(0);
  bool fSignalLogged = false;
  bool fRunActive = false;     // RunImport is on the stack
  bool fCloseAfterRun = false;  // the window was closed during the run
  int fExitCode = vx::ecOk;
  bool fMade = false;  // FormCreate went through
  bool fDestroyed = false;
  bool fFirstStartQueued = false;
  TBdDriver* fbddrv = nullptr;
  TVxApi* fapi = nullptr;
  std::shared_ptr<TVxApi> fApiHolder;  // shared with the worker thread
  TTagColDict* fTags = nullptr;
  TLdapTreeView* fDirTree = nullptr;
  TSettingsPanel* fSettings = nullptr;
  QThread* fInitThread = nullptr;
  std::shared_ptr<WorkerLink> fWorkerLink;
  // Receives the worker's queued calls; deleting it drops those not yet run.
  QObject* fInitContext = nullptr;
  // Receives log lines handed over from other threads; flushed before the
  // drivers are unhooked so that no line is lost. The drivers' handlers reach
  // it through the link, which is cut when the window goes.
  QObject* fLogContext = nullptr;
  std::shared_ptr<WorkerLink> fLogLink;
  std::unique_ptr<vx::IInteraction> fUnattended;
  vx::IInteraction* fPrevInteraction = nullptr;
  TSorvelDisabledImageList* fDisabledImages = nullptr;
  TGraphicHintWindow* fHintWindow = nullptr;
  std::unique_ptr<TTemplateImages> fTemplateImages;
  std::unique_ptr<ILoaderReports> fLoaderReports;
  vx::DailyLog fLogFile;
  QStringList fArguments;
};

// The main window while it exists (MainFrm() of the directory core gives its
// IMainWindow side).
extern TMainFrm* TheMainFrm;
