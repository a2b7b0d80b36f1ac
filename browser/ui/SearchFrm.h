#pragma once

// The search window of one connection: a base DN, a filter from the name
// and e-mail fields (each optionally replaced by a saved query) or a filter
// typed on the "Custom" tab, scope, alias dereferencing and the attributes to
// fetch, and a regular-expression filter over the hits. Every search's hits go
// into a closable result tab; they can be found in the main tree, opened in
// their editor and exported. A window of its own, freed when closed, and
// closed when its connection disconnects. Its settings live in the account.
//
// While a search runs, only repaints and Esc get through (Esc stops it with
// what was read); other input is held back until it ends.

#include <QHash>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "directory/EncodedDn.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QToolBar;
class QToolButton;
class QVBoxLayout;
class TConnection;
class TEscWatch;
class TModifyBox;
class TResultPageControl;
class TResultTabSheet;
class TSaveDialogWrapper;
class TSearchList;
class TSearchListView;
class TSimpleParser;
class TLDAPSession;
struct TEntryOpHooks;
struct TEntryOpResult;

class TSearchFrm : public QWidget {
  Q_OBJECT
 public:
  // The base is dn, or the connection's base when dn is empty. The caller
  // shows the window.
  TSearchFrm(QWidget* AOwner, const QString& dn, TConnection* AConnection);
  ~TSearchFrm() override;

  [[nodiscard]] TConnection* Connection() const { return FConnection; }
  // True while a search runs.
  [[nodiscard]] bool Searching() const { return fSearching; }
  // Modify mode (the batch box in place of the results).
  [[nodiscard]] bool ModifyMode() const;
  // Presses btnModify, switches to modify mode and shows the window.
  void ShowModify();

  // The OnDisconnect handler: closes the window (after a copy, move or delete
  // that runs, which then ends before its next entry).
  void SessionDisconnect(void* Sender);
  // True while a copy, move or delete runs.
  [[nodiscard]] bool EntryOpRunning() const { return fEntryOp; }

  // Enables the actions for what the window shows now.
  void UpdateActions();

  // --- Controls ---------------------------------------------------------
  QComboBox* cbBasePath;
  QPushButton* PathBtn;
  QTabWidget* PageControl;
  QWidget* SearchSheet;
  QWidget* CustomSheet;
  QWidget* OptionsSheet;
  QWidget* RegExSheet;
  QLabel* lbName;
  QLineEdit* edName;
  QToolButton* sbCustom1;
  QLineEdit* edCustom1;
  QLabel* lbEmail;
  QLineEdit* edEmail;
  QToolButton* sbCustom2;
  QLineEdit* edCustom2;
  QPlainTextEdit* Memo1;
  QComboBox* cbFilters;
  QPushButton* SaveFilterBtn;
  QPushButton* DeleteFilterBtn;
  QComboBox* cbAttributes;
  QPushButton* edAttrBtn;
  QComboBox* cbSearchLevel;
  QComboBox* cbDerefAliases;
  QPlainTextEdit* edRegExp;
  QCheckBox* cbxReGreedy;
  QCheckBox* cbxReCase;
  QCheckBox* cbxReMultiline;
  QComboBox* cbRegExp;
  QPushButton* btnSaveRegEx;
  QPushButton* btnDeleteRegEx;
  QPushButton* StartBtn;
  QPushButton* ClearAllBtn;
  QWidget* ResultPanel;
  TResultPageControl* ResultPages;
  // Made when modify mode is first chosen.
  TModifyBox* ModifyBox = nullptr;
  QToolBar* ToolBar;
  QToolButton* btnSearch;
  QToolButton* btnModify;
  QLabel* StatusPanels[2] = {};
  QMenu* PopupMenu1;

  // --- Actions ----------------------------------------------------------
  QAction* ActStart;
  QAction* ActGoto;
  QAction* ActProperties;
  QAction* ActSave;
  QAction* ActEdit;
  QAction* ActClose;
  QAction* ActClearAll;
  QAction* ActLoad;
  QAction* ActCopy;
  QAction* ActMove;
  QAction* ActDelete;
  QAction* ActSaveSelected;

  TSaveDialogWrapper* SaveDialog;

  // The list view of the active result tab; nullptr without one.
  [[nodiscard]] TSearchListView* ActiveList() const;

  void ActStartExecute();
  void ActGotoExecute();
  void ActPropertiesExecute();
  // The raw editor on the selected entry, modal.
  void ActEditExecute();
  void ActClearAllExecute();
  // Copy (false) or Move (true) of the selected rows to a target picked in
  // the copy dialog.
  void CopyMove(bool Move);
  void ActDeleteExecute();
  // Export of all rows, or of the selected ones.
  void ActSaveExecute(bool Selected);
  // A batch file into the batch box.
  void ActLoadExecute();
  void PathBtnClick();
  // A toggle of a field pressed or released: a saved query in place of the
  // field, chosen in "Choose query", or the field again.
  void ChooseQuery(QToolButton* Toggle, QLabel* Label, QLineEdit* Field, QLineEdit* Custom,
                   const QString& Caption);
  void edAttrBtnClick();

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  // A saved query or expression: its combo box, the control it fills and the
  // key of the account below which it is stored.
  struct TSavedTexts;

  void buildForm();
  void buildActions();
  void buildToolBar();
  QWidget* buildQueryPanel();
  void buildSearchSheet();
  void buildCustomSheet();
  void buildOptionsSheet();
  void buildRegExSheet();
  void buildResults(QVBoxLayout* layout, QWidget* query);
  void buildPopupMenu();
  void setVisualTabOrder();
  QAction* newAction(const QString& Caption, const QString& Hint, int Image);
  void readSettings();
  void writeSettings();
  void unregister();
  // The filter of the tab that is shown, as Start takes it. Throws.
  QString currentFilter() const;
  // Rebuilds the regular-expression filter; throws its errors.
  void prepareRegex(QString& Attributes);
  void StartSearch(const QString& Filter, const QString& Attributes);
  // The hits of a search with the regular-expression filter applied;
  // nullptr after an error (shown).
  std::unique_ptr<TSearchList> searchHits(const QString& Filter, const QString& Attributes);
  // Asks, searches and runs the batch box over the hits.
  void StartModify(const QString& Filter, const QString& Attributes);
  // The batch file, or after a run the protocol, through the save dialog.
  void saveBatch();
  [[nodiscard]] bool batchRunning() const;
  // A new result tab (not activated) whose list offers PopupMenu1.
  TResultTabSheet* AddResultPage();
  // The progress of a search on status panel 1.
  void showStatus(const QString& Text);
  // btnSearch: the result tabs in place of the batch box.
  void setSearchMode();
  // btnModify: the batch box in place of the result tabs.
  void setModifyMode();
  void bindSavedTexts(TSavedTexts& Saved);
  void showError(const QString& Message);
  [[nodiscard]] bool hasRows() const;

  TConnection* FConnection;
  QString fSearchFilter;
  TEncodedDn fEncodedBasePath;
  std::unique_ptr<TSimpleParser> fSimpleParser;
  std::unique_ptr<TSavedTexts> fFilters;
  std::unique_ptr<TSavedTexts> fRegExps;
  std::unique_ptr<TEscWatch> fEscWatch;
  // Runs a copy, move or delete: progress on panel 1, only repaints and Esc
  // let through; Esc, a disconnect of either connection or the main window
  // closing end it before its next entry.
  void runEntryOp(const QString& Verb, TLDAPSession* Target,
                  const std::function<TEntryOpResult(const TEntryOpHooks&)>& Op);
  void TargetDisconnect(void* Sender);
  // The connection's OnRename: renames made while a property editor is open
  // go into fRenames.
  void EntryRenamed(void* Sender);
  // The rows of every result tab, and the main window, after another window
  // changed the entry Dn (its DN now) and made the renames of fRenames.
  void followChange(const QString& Dn);

  bool fRegistered = false;
  bool fFocusPlaced = false;
  bool fRecordRenames = false;
  QHash<QString, QString> fRenames;  // old DN -> new DN
  bool fSearching = false;
  bool fEntryOp = false;
  bool fEntryOpStop = false;
  // A disconnect came during an operation: the window closes once it has
  // returned, and the connection may be gone by then.
  bool fCloseAfterOp = false;
  bool fConnectionGone = false;
  TLDAPSession* fOpTarget = nullptr;
  // A disconnect or the main window closing came during a batch run: the
  // window closes once the run has returned.
  bool fCloseAfterRun = false;
};
