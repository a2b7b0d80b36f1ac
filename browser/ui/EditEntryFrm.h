#pragma once

// The raw entry editor: the object classes and the attribute values of one
// entry in two grids, edited in place. A new entry is made under a parent DN
// (EM_ADD), an existing one is read at once (EM_MODIFY). With the schema loaded
// and schema help on, the attribute rows follow the entry's classes (MUST
// names bold, schema descriptions as hints). Every edit goes into the editor's
// own copy of the entry; only Save writes it. The window frees itself when it
// closes, and closes when its connection disconnects.

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "directory/AccountEditors.h"

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QSplitter;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolBar;
class QToolButton;
class TCloseGuard;
class TComboBoxEx;
class TConnection;
class TInplaceAttribute;
class TInplaceComboBox;
class TInplaceDelegate;
class TInplaceMemo;
class TLDAPSchema;
class TLDAPSchemaAttribute;
class TLdapAttributeData;
class TLdapEntry;
class TSaveDialogWrapper;
class TStringGridSorter;
class TTemplate;
class TTemplateBox;

class TEditEntryFrm : public QMainWindow {
  Q_OBJECT
 public:
  // EM_ADD: adn is the parent of the new entry; EM_MODIFY: the entry to edit,
  // read at once (its read error is raised and no window is left).
  TEditEntryFrm(QWidget* AOwner, const QString& adn, TConnection* AConnection, TEditMode Mode);
  ~TEditEntryFrm() override;

  // Shows the window and returns when it has closed (it is gone then). The
  // windows open at the call take no input meanwhile; windows opened later
  // (the schema browser of "Find in schema") do.
  void ShowModal();

  [[nodiscard]] TLdapEntry* Entry() const { return fEntry; }
  [[nodiscard]] TConnection* Connection() const { return fConnection; }
  // After a successful save, with the entry.
  std::function<void(TLdapEntry* Entry)> OnWrite;

  // The OnDisconnect handler: closes the window.
  void SessionDisconnect(void* Sender);

  // The action update: a pending class refresh, the open edit's height, the
  // viewer, row and edit actions. Runs after every change the window sees.
  void UpdateActions();
  // Rebuilds the attribute rows; Prune drops the rows (and deletes the values)
  // of attributes that no remaining class lists, unless tagged.
  void RefreshAttributes(bool Prune);
  // After Tab: the next cell (backwards with Back), wrapping to row 0 column 0
  // and from there to the last cell.
  void MoveToNextCell(QTableWidget* Grid, bool Back);
  // Removes a row (asking first for the naming value); false when it stays.
  bool DeleteGridRow(QTableWidget* Grid, int Row);
  // The grid's editor at a cell; nullptr when none.
  [[nodiscard]] static TInplaceAttribute* EditorAt(const QTableWidget* Grid, int Row, int Col);

  // --- Controls ---------------------------------------------------------
  TComboBoxEx* cbRdn = nullptr;
  QLineEdit* edDn = nullptr;
  QTabWidget* PageControl = nullptr;
  QWidget* OcSheet = nullptr;
  QWidget* TemplateSheet = nullptr;
  QSplitter* Splitter = nullptr;
  QTableWidget* objStringGrid = nullptr;
  QTableWidget* attrStringGrid = nullptr;
  QToolBar* ToolBar = nullptr;
  QToolButton* SchemaCheckBtn = nullptr;
  QLabel* StatusPanels[2] = {};
  QMenu* PopupMenu1 = nullptr;
  TInplaceComboBox* ObjectCombo = nullptr;
  TInplaceComboBox* AttributeCombo = nullptr;
  TSaveDialogWrapper* SaveDialog = nullptr;
  // The templates tab: "All", then one item per template shown.
  QListWidget* TemplateListBox = nullptr;
  QToolButton* TemplateBtnAdd = nullptr;
  QToolButton* TemplateBtnDel = nullptr;
  QMenu* TemplatePopupMenu = nullptr;
  // Made on the tab's first visit; nullptr before.
  [[nodiscard]] TTemplateBox* TemplateBox() const { return fTemplateScrollBox; }

  // --- Actions ----------------------------------------------------------
  QAction* ActSave = nullptr;
  QAction* ActClose = nullptr;
  QAction* ActDeleteRow = nullptr;
  QAction* ActUndo = nullptr;
  QAction* ActCut = nullptr;
  QAction* ActCopy = nullptr;
  QAction* ActPaste = nullptr;
  QAction* ActDelete = nullptr;
  QAction* ActLoadFile = nullptr;
  QAction* ActSaveFile = nullptr;
  QAction* ActBinView = nullptr;
  QAction* ActSchemaCheck = nullptr;
  QAction* ActFindInSchema = nullptr;
  QAction* ActPicView = nullptr;
  QAction* ActCertView = nullptr;
  QAction* ActCopyName = nullptr;
  QAction* ActCopyValue = nullptr;

  void ActSaveExecute();
  void ActDeleteRowExecute();
  void ActCopyExecute();
  void ActCopyNameExecute();
  void ActCopyValueExecute();
  void ActLoadFileExecute();
  void ActSaveFileExecute();
  void ActBinViewExecute();
  void ActPicViewExecute();
  void ActCertViewExecute();
  void ActSchemaCheckExecute();
  void ActFindInSchemaExecute();

 signals:
  // The window closed (it is deleted next).
  void closed();

 protected:
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  // A row of the attribute grid while it is rebuilt: the name shown and the
  // value's editor.
  struct TRow {
    QString Name;
    TInplaceAttribute* Editor;
  };
  using TRows = std::vector<TRow>;
  class TEditorsOff;

  void buildForm();
  QAction* newAction(const QString& Caption, const QString& Hint, const QString& Icon,
                     const QKeySequence& Shortcut = {});
  QTableWidget* newGrid(const QStringList& Headers);
  TInplaceComboBox* newCombo(QTableWidget* Grid);
  // A value editor bound to the value, with the editor's menu and exit; the
  // naming value of a read entry is disabled and tagged -1.
  TInplaceMemo* newValueEditor(TLdapAttributeData* Value, bool Required);
  void LoadEntry();
  // Checks the RDN and writes the entry; false (the error shown) when it failed.
  bool writeEntry();
  // The window leaves the screen and the owner hears of the write.
  void afterWrite();
  // The rows of both grids from what the entry holds now, its old editors
  // dropped without touching their values.
  void loadRows();
  void BuildFromSchema(TRows& Old, TRows& New, bool Prune);
  void AddSchemaAttributes(TRows& Old, TRows& New, TLDAPSchemaAttribute* Attribute,
                           bool Required);
  TRows takeAttributeRows();
  void writeAttributeRows(TRows& Rows);
  void setRow(QTableWidget* Grid, int Row, const QString& Name, TInplaceAttribute* Editor);
  void AddGridRow(QTableWidget* Grid);
  [[nodiscard]] bool IsAddingRow(const QTableWidget* Grid, int Row) const;
  // A row of the attribute grid edits the value.
  [[nodiscard]] bool isEdited(const TLdapAttributeData* Value) const;
  void ComboExit(TInplaceAttribute* Sender);
  void InplaceExit(TInplaceAttribute* Sender);
  // Commits and closes the open editors of both grids.
  void closeEditors();
  [[nodiscard]] TInplaceDelegate* delegateOf(const QTableWidget* Grid) const;
  // The grid that has the focus, itself or in one of its editors.
  [[nodiscard]] QTableWidget* focusedGrid() const;
  // The editor whose control has the focus; nullptr when none.
  [[nodiscard]] TInplaceAttribute* focusedEditor() const;
  // The value of the attribute grid's current row; nullptr on the adding row.
  [[nodiscard]] TLdapAttributeData* currentValue() const;
  void refreshCurrentRow();
  void setViewerActions();
  void SetEditActions();
  // Replays the action's shortcut into the focused control.
  void PushShortCut(QAction* Action);
  void ScrollGridPage(QTableWidget* Grid, int Direction);
  void gridMousePress(QTableWidget* Grid, QMouseEvent* Event);
  [[nodiscard]] QString hintOf(const QTableWidget* Grid, int Row, int Col) const;
  void PageControlChange();
  void EntryValueChanged(TLdapAttributeData* Value);
  // The templates tab (EditEntryTemplates.cpp).
  struct TTemplateClasses {
    std::shared_ptr<TTemplate> Template;
    QStringList Added;  // the classes adding it put into the entry
  };
  void buildTemplateSheet();
  void InitTemplates();
  bool AddTemplate(TTemplate* T);
  void RemoveTemplate(int Index);
  void scheduleUpdate();
  void unregister();
  void showError(const QString& Message);

  TConnection* fConnection;
  TLdapEntry* fEntry = nullptr;
  int fButtonWidth = 0;
  bool fNeedRefresh = false;
  // The templates tab: set up on its first visit.
  bool fTemplatesInited = false;
  TTemplateBox* fTemplateScrollBox = nullptr;
  std::vector<TTemplateClasses> fTemplateClasses;
  std::vector<std::shared_ptr<TTemplate>> fMenuTemplates;
  TLDAPSchema* fSchema = nullptr;
  TStringGridSorter* fValueSorter = nullptr;
  TStringGridSorter* fOcSorter = nullptr;
  TInplaceDelegate* fOcDelegate = nullptr;
  TInplaceDelegate* fAttrDelegate = nullptr;
  QTimer* fUpdateTimer = nullptr;
  TEditMode fMode;
  TCloseGuard* fCloseGuard = nullptr;
  bool fRegistered = false;
  bool fClosing = false;
  int fEditorsOff = 0;
};
