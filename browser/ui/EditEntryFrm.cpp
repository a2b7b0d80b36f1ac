/*
 * Runs the window in which one directory entry is edited: a grid of object classes beside a grid
 * of attributes and values, with templates on a second tab. Loading turns the present values of
 * fEntry into rows, and each value row carries an editor bound to the value it shows. The last row
 * of each grid is the adding row; it holds a shared combo box, and leaving that box with a name
 * creates a value and moves the box one row down. A change of classes takes the attribute rows
 * out, sorts them against the schema and writes them back. Open editors are closed before a
 * rebuild or a save, so that typed text reaches the entry first. fClosing stops handlers and
 * deferred updates while the window is being torn down.
 */
#include "browser/ui/EditEntryFrm.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "browser/EditEntry.h"
#include "browser/ui/InplaceEditors.h"
#include "browser/ui/TemplatePanel.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/MainWindowServices.h"
#include "directory/Schema.h"
#include "directory/ui/CloseGuard.h"
#include "directory/ui/Misc.h"
#include "directory/ui/OnScreen.h"
#include "directory/ui/SaveDialogWrapper.h"
#include "directory/ui/Sorter.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"

namespace {

// Shown in the adding row when the window opens; the adding rows made later start with an empty
// name.
const QString kNewRow = QStringLiteral("<<new>>");
// The account setting that remembers the state of the schema check: read by the constructor,
// written back by closeEvent.
const QString kSchemaHelpKey = QStringLiteral("General\\EdSchemaHelp");

// Attribute and class names in LDAP do not depend on case, so "objectClass" and "objectclass" are
// one name.
bool sameName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// False for a missing editor, an editor without a value, a value that is not present and one of
// zero bytes. RefreshAttributes uses it to tell which rows may go when schema help is off.
bool holdsValue(const TInplaceAttribute* e) {
  const TLdapAttributeData* v = e ? e->Value() : nullptr;
  return v && v->IsPresent() && v->DataSize() > 0;
}

// Tells whether the user did something in the window that can change the
// entry: typed text or deleted it, or clicked a box or button of a value.
// What the window does by itself (templates filling their defaults) is not.
class UserInput : public QObject {
 public:
  // The filter sits on the application because keys and clicks are delivered to whichever child
  // widget they hit, not to the window. As a child of the window it is destroyed with it, and Qt
  // then drops the filter.
  explicit UserInput(QWidget* Window) : QObject(Window), fWindow(Window) {
    qApp->installEventFilter(this);
  }
  // Turns true once and stays so: after the first hit eventFilter returns at its first test.
  bool Seen() const { return fSeen; }

 protected:
  // Only watches: it returns false on each path, so the event goes on to its receiver.
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (fSeen || !Watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(Watched);
    // Input in other windows, dialogs among them, does not count as an edit of this entry.
    if (w->window() != fWindow) return false;
    if (Event->type() == QEvent::KeyPress) {
      const auto* k = static_cast<QKeyEvent*>(Event);
      // Escape, Tab and Enter also carry a text (a control character), so they pass this test and
      // have to be taken out again below. Arrow and function keys have no text and fail here
      // already.
      if (!k->text().isEmpty() || k->key() == Qt::Key_Delete || k->key() == Qt::Key_Backspace ||
          k->matches(QKeySequence::Paste) || k->matches(QKeySequence::Cut))
        fSeen = k->key() != Qt::Key_Escape && k->key() != Qt::Key_Tab &&
                k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter;
    } else if (Event->type() == QEvent::MouseButtonRelease) {
      // QToolButton derives from QAbstractButton, so the tool bar's buttons are excluded by name;
      // a check box or push button counts.
      fSeen = qobject_cast<QAbstractButton*>(w) && !qobject_cast<QToolButton*>(w);
    }
    return false;
  }

 private:
  // Not owned; it is also this object's parent and therefore outlives it.
  QWidget* fWindow;
  bool fSeen = false;
};

}  // namespace

// While a grid is rebuilt its open editor is closed and selecting a cell
// opens none.
class TEditEntryFrm::TEditorsOff {
 public:
  // The editor is closed before the triggers are switched off, so its text is back in the grid
  // when the rebuild starts reading rows.
  TEditorsOff(TEditEntryFrm* Form, QTableWidget* Grid) : fGrid(Grid) {
    if (TInplaceDelegate* d = Form->delegateOf(Grid)) d->CloseOpenEditor();
    fTriggers = Grid->editTriggers();
    // Grids open an editor whenever the current cell changes; without this a setCurrentCell during
    // a rebuild would open one on a row about to be replaced.
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  }
  // Puts back what was found, not a fixed value, so that guards can nest: an inner one finds and
  // restores "no triggers", and the outer one then restores the real set.
  ~TEditorsOff() {
    if (fGrid) fGrid->setEditTriggers(fTriggers);
  }
  // A copy would restore the triggers as soon as the first of the two ended, with the rebuild
  // still running.
  TEditorsOff(const TEditorsOff&) = delete;
  TEditorsOff& operator=(const TEditorsOff&) = delete;

 private:
  QPointer<QTableWidget> fGrid;
  QAbstractItemView::EditTriggers fTriggers;
};

// ---------------------------------------------------------------------------
// Construction

TEditEntryFrm::TEditEntryFrm(QWidget* AOwner, const QString& adn, TConnection* AConnection,
                             TEditMode Mode)
    : QMainWindow(AOwner, kHelperWindow), fConnection(AConnection), fMode(Mode) {
  // Closing the window also deletes it, so a caller must not use the pointer after the close.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("EditEntryFrm"));
  // The width of a combo cell's drop-down button, taken from the style's scroll bar;
  // gridMousePress uses it to tell a click on the button from one on the text.
  fButtonWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // A single shot with no delay: requests made while one event is handled merge into one
  // UpdateActions, which runs once control is back in the event loop.
  fUpdateTimer = new QTimer(this);
  fUpdateTimer->setSingleShot(true);
  fUpdateTimer->setInterval(0);
  connect(fUpdateTimer, &QTimer::timeout, this, &TEditEntryFrm::UpdateActions);
  // Comes before the combos below, which need the grids as parents and PopupMenu1 as their menu.
  buildForm();

  SaveDialog = new TSaveDialogWrapper(this);
  SaveDialog->SetFilter(QStringLiteral("All files (*)|*"));
  SaveDialog->SetFilterIndex(1);
  SaveDialog->SetOverwritePrompt(true);

  // Schema help starts switched on when there is no account or the account has no stored choice.
  ActSchemaCheck->setChecked(fConnection->Account()
                                 ? fConnection->Account()->ReadBool(kSchemaHelpKey, true)
                                 : true);
  try {
    fSchema = fConnection->Schema();
  } catch (const Exception&) {
    fSchema = nullptr;  // no schema help then
  }

  ObjectCombo = newCombo(objStringGrid);
  // The rows are not rebuilt from within the combo's own callback; the flag leaves that to
  // UpdateActions, which the timer calls afterwards.
  ObjectCombo->OnCloseUp = [this](TComboBoxEx*) {
    fNeedRefresh = true;
    scheduleUpdate();
  };
  // Enter confirms a typed class name in the same way as a choice from the list.
  ObjectCombo->OnKeyPress = [this](TComboBoxEx*, int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      fNeedRefresh = true;
      scheduleUpdate();
    }
  };
  // Without a loaded schema the box keeps an empty list.
  if (fSchema && fSchema->Loaded()) {
    QStringList names;
    TLDAPSchemaClasses* classes = fSchema->ObjectClasses();
    for (int i = 0; i < classes->Count(); ++i) names << classes->GetItems(i)->Name();
    ObjectCombo->SetItems(names);
  }
  // Gets no names here: they depend on the entry's classes, and BuildFromSchema sets them on each
  // refresh.
  AttributeCombo = newCombo(attrStringGrid);

  fEntry = new TLdapEntry(fConnection, adn);
  // Both grids need their adding row before anything is loaded, because the row functions take the
  // last row to be the one that holds the combo.
  objStringGrid->setRowCount(1);
  attrStringGrid->setRowCount(1);
  setRow(objStringGrid, 0, QString(), ObjectCombo);
  setRow(attrStringGrid, 0, QString(), AttributeCombo);
  // An existing entry keeps its name and parent, so both fields are only shown. For a new one they
  // stay open, and writeEntry builds the dn from them.
  if (Mode == EM_MODIFY) {
    setWindowTitle(QStringLiteral("Edit entry"));
    edDn->setEnabled(false);
    cbRdn->setEnabled(false);
    edDn->setText(ParentDn(adn));
    cbRdn->setEditText(UnescapeDnString(FirstRdn(adn)));
    try {
      LoadEntry();
    } catch (...) {
      // When a constructor throws, its destructor does not run, so the entry has to be freed here
      // before the error goes on to the caller.
      delete fEntry;
      fEntry = nullptr;
      throw;
    }
  } else {
    setWindowTitle(QStringLiteral("New entry"));
    edDn->setText(adn);
    // Set only for a new entry; changes to its values are reported to EntryValueChanged.
    fEntry->OnChange = [this](TLdapAttributeData* v) { EntryValueChanged(v); };
  }
  // Done after LoadEntry, since loading writes a new adding row with an empty name.
  objStringGrid->item(objStringGrid->rowCount() - 1, 0)->setText(kNewRow);
  attrStringGrid->item(attrStringGrid->rowCount() - 1, 0)->setText(kNewRow);

  // Registered after the load, which may throw: the destructor would not run then, and the
  // connection would keep a handler of a dead window. fRegistered lets unregister be called more
  // than once.
  fConnection->OnDisconnect()->Add(this, &TEditEntryFrm::SessionDisconnect);
  fRegistered = true;
  const QString server = QStringLiteral("Server: %1").arg(fConnection->Server());
  StatusPanels[0]->setText(server);
  // As wide as the text plus 16 pixels, so the path panel starts right behind it.
  StatusPanels[0]->setFixedWidth(StatusPanels[0]->fontMetrics().horizontalAdvance(server) + 16);
  StatusPanels[1]->setText(QStringLiteral("Path: %1").arg(adn));

  fValueSorter = new TStringGridSorter(this);
  fValueSorter->SetStringGrid(attrStringGrid);
  // Keeps the adding row out of the sort. It must stay last, since IsAddingRow knows it by its
  // position alone.
  fValueSorter->SetFixedBottomRows(1);
  fOcSorter = new TStringGridSorter(this);
  fOcSorter->SetStringGrid(objStringGrid);
  fOcSorter->SetFixedBottomRows(1);

  // Edits live in the editor's entry until they are saved: every other way
  // out asks first.
  fCloseGuard = new TCloseGuard(
      this,
      [this] {
        // The guard's way to save: false keeps the window open after a failed write. Unlike
        // ActSaveExecute it does not call Discard, as the guard is already handling the close.
        if (!writeEntry()) return false;
        afterWrite();
        return true;
      },
      [this, input = new UserInput(this)] {
        // Text still in an open editor is not in the entry yet; without this step State could miss
        // the last edit.
        closeEditors();
        // Both conditions are needed: template defaults modify the entry without the user, and a
        // key press may leave the entry unmodified.
        return fEntry && (fEntry->State() & esModified) && input->Seen();
      });

  resize(640, 480);
  CenterOnOwner(this, AOwner);
  ShiftAsideWhenMainFormActivated(this, true, true);
  // Which actions are enabled depends on the focused grid and editor, so each change of focus asks
  // for an update.
  connect(qApp, &QApplication::focusChanged, this, &TEditEntryFrm::scheduleUpdate);
  UpdateActions();
}

// fClosing is set first because deleting the grids takes focus and editors away, which would
// otherwise run exit handlers and updates on half-destroyed rows.
TEditEntryFrm::~TEditEntryFrm() {
  fClosing = true;
  unregister();
  // The editors point into the entry: they go first.
  delete objStringGrid;
  delete attrStringGrid;
  // closeEditors, UpdateActions and the event filter test these pointers, so they must not keep
  // pointing at deleted grids.
  objStringGrid = attrStringGrid = nullptr;
  delete fEntry;
}

// An empty Hint is replaced in the tool tip by the caption without its mnemonic mark, so "Copy
// &value" would show as "Copy value". The status tip gets the Hint as it is.
QAction* TEditEntryFrm::newAction(const QString& Caption, const QString& Hint, const QString& Icon,
                                  const QKeySequence& Shortcut) {
  auto* a = new QAction(Caption, this);
  a->setToolTip(HintWithShortcut(Hint.isEmpty() ? QString(Caption).remove(u'&') : Hint, Shortcut));
  a->setStatusTip(Hint);
  if (!Icon.isEmpty()) a->setIcon(QIcon::fromTheme(Icon));
  if (!Shortcut.isEmpty()) a->setShortcut(Shortcut);
  // Adding the action to the window makes its shortcut work there, whichever menu or tool bar also
  // holds it.
  addAction(a);
  return a;
}

// Builds the actions first, then the menus, tool bar and popup that share them, and last the pages
// and grids. The constructor relies on all of these being there when this returns.
void TEditEntryFrm::buildForm() {
  ActSave = newAction(QStringLiteral("&Save and close"), QStringLiteral("Save and exit"),
                      QStringLiteral("document-save"), QKeySequence::Save);
  ActClose = newAction(QStringLiteral("&Close without saving"),
                       QStringLiteral("Exit without saving"), QStringLiteral("window-close"));
  ActDeleteRow = newAction(QStringLiteral("&Delete row"), QStringLiteral("Delete row"),
                           QStringLiteral("list-remove"), QKeySequence(Qt::Key_F8));
  ActUndo = newAction(QStringLiteral("&Undo"), QStringLiteral("Undo"), QStringLiteral("edit-undo"),
                      QKeySequence(Qt::CTRL | Qt::Key_Z));
  ActCut = newAction(QStringLiteral("C&ut"), QStringLiteral("Cut"), QStringLiteral("edit-cut"),
                     QKeySequence(Qt::CTRL | Qt::Key_X));
  ActCopy = newAction(QStringLiteral("&Copy"), QStringLiteral("Copy"), QStringLiteral("edit-copy"),
                      QKeySequence(Qt::CTRL | Qt::Key_C));
  ActPaste = newAction(QStringLiteral("&Paste"), QStringLiteral("Paste"),
                       QStringLiteral("edit-paste"), QKeySequence(Qt::CTRL | Qt::Key_V));
  ActDelete = newAction(QStringLiteral("&Delete"), QStringLiteral("Delete"),
                        QStringLiteral("edit-delete"), QKeySequence(Qt::Key_Delete));
  ActLoadFile = newAction(QStringLiteral("&Load from file..."), QString(),
                          QStringLiteral("document-open"));
  ActSaveFile = newAction(QStringLiteral("&Save to file..."), QString(),
                          QStringLiteral("document-save-as"));
  ActBinView = newAction(QStringLiteral("&View binary data..."), QString(), QString());
  ActSchemaCheck = newAction(QStringLiteral("Schema check"), QStringLiteral("Schema help on/off"),
                             QStringLiteral("dialog-information"));
  ActSchemaCheck->setCheckable(true);
  ActFindInSchema = newAction(QStringLiteral("&Find in schema..."), QString(),
                              QStringLiteral("edit-find"));
  ActPicView = newAction(QStringLiteral("View &picture..."), QString(),
                         QStringLiteral("image-x-generic"));
  ActCertView = newAction(QStringLiteral("View &certificate..."), QString(), QString());
  ActCopyName = newAction(QStringLiteral("Copy attribute name"), QString(), QString());
  ActCopyValue = newAction(QStringLiteral("Copy value"), QString(), QString());

  connect(ActSave, &QAction::triggered, this, &TEditEntryFrm::ActSaveExecute);
  // The command already says that nothing is saved, so it goes through Discard and the guard does
  // not ask.
  connect(ActClose, &QAction::triggered, this, [this] { fCloseGuard->Discard(); });
  connect(ActDeleteRow, &QAction::triggered, this, &TEditEntryFrm::ActDeleteRowExecute);
  for (QAction* a : {ActUndo, ActCut, ActPaste, ActDelete})
    connect(a, &QAction::triggered, this, [this, a] { PushShortCut(a); });
  connect(ActCopy, &QAction::triggered, this, &TEditEntryFrm::ActCopyExecute);
  connect(ActCopyName, &QAction::triggered, this, &TEditEntryFrm::ActCopyNameExecute);
  connect(ActCopyValue, &QAction::triggered, this, &TEditEntryFrm::ActCopyValueExecute);
  connect(ActLoadFile, &QAction::triggered, this, &TEditEntryFrm::ActLoadFileExecute);
  connect(ActSaveFile, &QAction::triggered, this, &TEditEntryFrm::ActSaveFileExecute);
  connect(ActBinView, &QAction::triggered, this, &TEditEntryFrm::ActBinViewExecute);
  connect(ActPicView, &QAction::triggered, this, &TEditEntryFrm::ActPicViewExecute);
  connect(ActCertView, &QAction::triggered, this, &TEditEntryFrm::ActCertViewExecute);
  connect(ActSchemaCheck, &QAction::triggered, this, &TEditEntryFrm::ActSchemaCheckExecute);
  connect(ActFindInSchema, &QAction::triggered, this, &TEditEntryFrm::ActFindInSchemaExecute);

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(ActSave);
  file->addAction(ActClose);
  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  edit->addAction(ActDeleteRow);
  edit->addSeparator();
  for (QAction* a : {ActUndo, ActCut, ActCopy, ActPaste, ActDelete}) edit->addAction(a);
  edit->addSeparator();
  for (QAction* a : {ActLoadFile, ActSaveFile, ActBinView}) edit->addAction(a);
  // An update may still be waiting on the timer when the menu opens, so the states are computed at
  // once.
  connect(edit, &QMenu::aboutToShow, this, &TEditEntryFrm::UpdateActions);

  ToolBar = addToolBar(QStringLiteral("Tools"));
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->setIconSize(QSize(16, 16));
  ToolBar->setMovable(false);
  ToolBar->addAction(ActSave);
  ToolBar->addSeparator();
  ToolBar->addAction(ActDeleteRow);
  ToolBar->addAction(ActSchemaCheck);
  // The tool bar creates the button when the action is added, so it can be looked up only after
  // that.
  SchemaCheckBtn = qobject_cast<QToolButton*>(ToolBar->widgetForAction(ActSchemaCheck));
  ToolBar->addSeparator();
  for (QAction* a : {ActUndo, ActCut, ActCopy, ActPaste, ActDelete}) ToolBar->addAction(a);
  ToolBar->addSeparator();
  ToolBar->addAction(ActClose);

  PopupMenu1 = new QMenu(this);
  for (QAction* a : {ActDeleteRow, ActUndo, ActCut, ActCopy, ActCopyName, ActCopyValue, ActPaste,
                     ActDelete, ActLoadFile, ActSaveFile, ActFindInSchema, ActBinView,
                     ActCertView, ActPicView})
    PopupMenu1->addAction(a);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* top = new QHBoxLayout;
  auto* rdnLabel = new QLabel(QStringLiteral("Rdn:"), central);
  cbRdn = new TComboBoxEx(central);
  cbRdn->setObjectName(QStringLiteral("cbRdn"));
  cbRdn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The candidates depend on the entry's present values and are rebuilt at each opening. clear()
  // also empties the edit field, hence the saved text; the blocked signals hide these in-between
  // states from listeners.
  cbRdn->OnDropDown = [this](TComboBoxEx* c) {
    const QString text = c->currentText();
    const bool blocked = c->blockSignals(true);
    c->clear();
    c->addItems(RdnCandidates(fEntry));
    c->setEditText(text);
    c->blockSignals(blocked);
  };
  rdnLabel->setBuddy(cbRdn);
  auto* inLabel = new QLabel(QStringLiteral("in:"), central);
  edDn = new QLineEdit(central);
  edDn->setObjectName(QStringLiteral("edDn"));
  top->addWidget(rdnLabel);
  top->addWidget(cbRdn, 1);
  top->addWidget(inLabel);
  top->addWidget(edDn, 2);
  layout->addLayout(top);

  PageControl = new QTabWidget(central);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  OcSheet = new QWidget(PageControl);
  OcSheet->setObjectName(QStringLiteral("OcSheet"));
  TemplateSheet = new QWidget(PageControl);
  TemplateSheet->setObjectName(QStringLiteral("TemplateSheet"));
  PageControl->addTab(OcSheet, QStringLiteral("&Edit"));
  PageControl->addTab(TemplateSheet, QStringLiteral("&Templates"));
  buildTemplateSheet();
  // Connected after the tabs were added: the first addTab already emits currentChanged, and
  // PageControlChange would then refresh a grid that does not exist yet.
  connect(PageControl, &QTabWidget::currentChanged, this, &TEditEntryFrm::PageControlChange);
  layout->addWidget(PageControl, 1);

  auto* sheet = new QHBoxLayout(OcSheet);
  sheet->setContentsMargins(0, 0, 0, 0);
  // Has to exist before newGrid is called, which makes it the parent of each grid.
  Splitter = new QSplitter(Qt::Horizontal, OcSheet);
  objStringGrid = newGrid({QStringLiteral("Objectclass")});
  objStringGrid->setObjectName(QStringLiteral("objStringGrid"));
  attrStringGrid = newGrid({QStringLiteral("Attribute"), QStringLiteral("Value")});
  attrStringGrid->setObjectName(QStringLiteral("attrStringGrid"));
  attrStringGrid->setColumnWidth(0, 175);
  fOcDelegate = delegateOf(objStringGrid);
  fAttrDelegate = delegateOf(attrStringGrid);
  fAttrDelegate->NameColumnStyle = true;
  Splitter->addWidget(objStringGrid);
  Splitter->addWidget(attrStringGrid);
  Splitter->setStretchFactor(1, 1);
  Splitter->setSizes({185, 455});
  // Moving the splitter changes the size of the cells, so an editor lying over one is closed
  // first.
  connect(Splitter, &QSplitter::splitterMoved, this, &TEditEntryFrm::closeEditors);
  sheet->addWidget(Splitter);
  setCentralWidget(central);

  // A reference to the pointer, so that the new label is stored in StatusPanels itself.
  for (QLabel*& panel : StatusPanels) {
    panel = new QLabel(statusBar());
    statusBar()->addWidget(panel);
  }
  statusBar()->setSizeGripEnabled(true);
}

// Makes an empty grid with its own TInplaceDelegate and hooks it up to the hints, the deferred
// update and this window's event filter. The adding row is left to the caller.
QTableWidget* TEditEntryFrm::newGrid(const QStringList& Headers) {
  auto* g = new QTableWidget(0, int(Headers.size()), Splitter);
  g->setHorizontalHeaderLabels(Headers);
  g->verticalHeader()->hide();
  g->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // At least 18 pixels, else the font height plus 4: a font of 12 gives 18, one of 20 gives 24.
  // ScrollGridPage counts rows with this same height.
  g->verticalHeader()->setDefaultSectionSize(std::max(18, g->fontMetrics().height() + 4));
  g->horizontalHeader()->setStretchLastSection(true);
  g->setSelectionMode(QAbstractItemView::SingleSelection);
  g->setSelectionBehavior(QAbstractItemView::SelectItems);
  // Makes the scroll bar count in rows, not pixels; the arithmetic in ScrollGridPage depends on
  // it.
  g->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  // Moving to a cell opens its editor. MoveToNextCell relies on this, and TEditorsOff suspends it.
  g->setEditTriggers(QAbstractItemView::CurrentChanged);
  g->setWordWrap(false);
  // The popup is opened by gridMousePress on a right click, so no separate context menu event
  // should arrive.
  g->setContextMenuPolicy(Qt::PreventContextMenu);
  auto* d = new TInplaceDelegate(g);
  g->setItemDelegate(d);
  d->OnHint = [this, g](const QModelIndex& i) { return hintOf(g, i.row(), i.column()); };
  connect(d, &TInplaceDelegate::editorChanged, this, &TEditEntryFrm::scheduleUpdate);
  connect(g, &QTableWidget::currentCellChanged, this, &TEditEntryFrm::scheduleUpdate);
  // A header click sorts: the open editor writes its text back first.
  connect(g->horizontalHeader(), &QHeaderView::sectionPressed, this, &TEditEntryFrm::closeEditors);
  // Keys arrive at the grid itself, mouse and wheel events at its viewport, so both are watched.
  g->installEventFilter(this);
  g->viewport()->installEventFilter(this);
  return g;
}

// Null for a null grid, which lets closeEditors run when the grids are already gone.
TInplaceDelegate* TEditEntryFrm::delegateOf(const QTableWidget* Grid) const {
  return Grid ? qobject_cast<TInplaceDelegate*>(Grid->itemDelegate()) : nullptr;
}

// Each grid has one such combo for its whole life; it moves from adding row to adding row and is
// not made anew.
TInplaceComboBox* TEditEntryFrm::newCombo(QTableWidget* Grid) {
  auto* c = new TInplaceComboBox(Grid);
  c->PopupMenu = PopupMenu1;
  c->Sorted = true;
  c->DropDownCount = 16;
  // Entering clears the text; leaving adds what it names.
  c->OnEnter = [](TInplaceAttribute* e) { e->SetControlText(QString()); };
  c->OnExit = [this](TInplaceAttribute* e) { ComboExit(e); };
  return c;
}

// Makes the editor of one value row. The editor is bound to Value, which stays the property of the
// entry.
TInplaceMemo* TEditEntryFrm::newValueEditor(TLdapAttributeData* Value, bool Required) {
  auto* m = new TInplaceMemo(attrStringGrid, Value);
  m->SetRequired(Required);
  m->PopupMenu = PopupMenu1;
  m->OnExit = [this](TInplaceAttribute* e) { InplaceExit(e); };
  // The value that names an existing entry may not be typed over. The tag of -1 is what
  // DeleteGridRow looks for to ask before deleting it. A new entry has no fixed name yet, so its
  // values stay open.
  if (!(fEntry->State() & esNew) && IsNamingValue(fEntry->dn(), Value)) {
    m->SetEnabled(false);
    m->SetTag(-1);
  }
  return m;
}

// Blocks the caller in an event loop of its own until the window is closed. Two signals end the
// loop: closed comes from closeEvent, and destroyed covers a window deleted without being closed.
void TEditEntryFrm::ShowModal() {
  TEscWatch block(this);
  QEventLoop loop;
  connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
  connect(this, &TEditEntryFrm::closed, &loop, &QEventLoop::quit);
  show();
  raise();
  activateWindow();
  loop.exec();
}

// ---------------------------------------------------------------------------
// Rows

TInplaceAttribute* TEditEntryFrm::EditorAt(const QTableWidget* Grid, int Row, int Col) {
  return Grid ? TInplaceDelegate::EditorOf(Grid->item(Row, Col)) : nullptr;
}

// The adding row is recognised by position only, so whatever inserts or sorts rows must keep it at
// the bottom.
bool TEditEntryFrm::IsAddingRow(const QTableWidget* Grid, int Row) const {
  return Row == Grid->rowCount() - 1;
}

// Decides where a row's editor hangs: combos and the rows of a one-column grid use column 0, value
// editors column 1. EditorAt has to be asked for the matching column. Editor may be null, as for
// the class rows.
void TEditEntryFrm::setRow(QTableWidget* Grid, int Row, const QString& Name,
                           TInplaceAttribute* Editor) {
  auto* name = new QTableWidgetItem(Name);
  Grid->setItem(Row, 0, name);
  if (Grid->columnCount() < 2 || qobject_cast<TInplaceComboBox*>(Editor)) {
    TInplaceDelegate::SetEditorOf(name, Editor);
    if (Grid->columnCount() > 1) Grid->setItem(Row, 1, new QTableWidgetItem());
    return;
  }
  // The cell holds a text copy of the value; refreshCurrentRow renews it when the value changes
  // outside the editor.
  auto* value = new QTableWidgetItem(Editor ? Editor->CellData() : QString());
  TInplaceDelegate::SetEditorOf(value, Editor);
  Grid->setItem(Row, 1, value);
}

// Turns the adding row into an ordinary one and appends a new one. With 4 rows, last is 3, the
// count becomes 5 and the combo moves to row 4.
void TEditEntryFrm::AddGridRow(QTableWidget* Grid) {
  const int last = Grid->rowCount() - 1;
  TInplaceAttribute* combo = EditorAt(Grid, last, 0);
  // Detached before the new row gets it, so that two rows do not refer to one combo.
  TInplaceDelegate::SetEditorOf(Grid->item(last, 0), nullptr);
  Grid->setRowCount(last + 2);
  setRow(Grid, last + 1, QString(), combo);
}

bool TEditEntryFrm::isEdited(const TLdapAttributeData* Value) const {
  // `r + 1 <` leaves out the adding row and also copes with a grid without rows.
  for (int r = 0; r + 1 < attrStringGrid->rowCount(); ++r)
    if (const TInplaceAttribute* e = EditorAt(attrStringGrid, r, 1); e && e->Value() == Value)
      return true;
  return false;
}

// Lists the names and editors without changing the grid. The caller then has to hand each editor
// to writeAttributeRows or delete it; one that is forgotten has no row any more.
TEditEntryFrm::TRows TEditEntryFrm::takeAttributeRows() {
  TRows rows;
  for (int r = 0; r + 1 < attrStringGrid->rowCount(); ++r) {
    const QTableWidgetItem* name = attrStringGrid->item(r, 0);
    rows.push_back({name ? name->text() : QString(), EditorAt(attrStringGrid, r, 1)});
  }
  return rows;
}

// Replaces all rows of the attribute grid. The editors outlive clearContents, which removes only
// the cells, so the same ones can be hung into the new cells.
void TEditEntryFrm::writeAttributeRows(TRows& Rows) {
  // A stable sort keeps several values of one attribute in the order they came in.
  std::stable_sort(Rows.begin(), Rows.end(), [](const TRow& a, const TRow& b) {
    return a.Name.compare(b.Name, Qt::CaseInsensitive) < 0;
  });
  attrStringGrid->clearContents();
  // One more than the values, for the adding row.
  attrStringGrid->setRowCount(int(Rows.size()) + 1);
  for (size_t i = 0; i < Rows.size(); ++i)
    setRow(attrStringGrid, int(i), Rows[i].Name, Rows[i].Editor);
  setRow(attrStringGrid, int(Rows.size()), QString(), AttributeCombo);
}

// Reading may throw; the constructor then frees the entry and passes the error on.
void TEditEntryFrm::LoadEntry() {
  fEntry->Read();
  loadRows();
}

// Rebuilds both grids from the entry's present values. The final refresh adds the empty rows the
// schema offers and tags the values it does not list.
void TEditEntryFrm::loadRows() {
  {
    // The editors there may be bound to values the entry no longer holds.
    TEditorsOff classesOff(this, objStringGrid);
    TEditorsOff valuesOff(this, attrStringGrid);
    for (const TRow& row : takeAttributeRows()) delete row.Editor;
  }
  struct TItem {
    // The sort key and shown name: the value itself for a class, the attribute's name for any
    // other value.
    QString Text;
    TLdapAttributeData* Value;
  };
  std::vector<TItem> classes, values;
  for (TLdapAttribute* a : *fEntry->Attributes()) {
    const bool isClass = sameName(a->Name(), QStringLiteral("objectclass"));
    for (int i = 0; i < a->ValueCount(); ++i) {
      TLdapAttributeData* v = a->Values(i);
      // Values that are not present, such as deleted ones, get no row.
      if (!v->IsPresent()) continue;
      if (isClass)
        classes.push_back({v->AsString(), v});
      else
        values.push_back({a->Name(), v});
    }
  }
  auto byText = [](const TItem& x, const TItem& y) {
    return x.Text.compare(y.Text, Qt::CaseInsensitive) < 0;
  };
  std::stable_sort(classes.begin(), classes.end(), byText);
  std::stable_sort(values.begin(), values.end(), byText);

  objStringGrid->clearContents();
  objStringGrid->setRowCount(int(classes.size()) + 1);
  for (size_t i = 0; i < classes.size(); ++i)
    setRow(objStringGrid, int(i), classes[i].Text, nullptr);
  setRow(objStringGrid, int(classes.size()), QString(), ObjectCombo);

  TRows rows;
  // Made as not required; AddSchemaAttributes marks the row later if a class demands the
  // attribute.
  for (const TItem& item : values) rows.push_back({item.Text, newValueEditor(item.Value, false)});
  writeAttributeRows(rows);
  // No pruning on load: what the schema does not list is still part of the entry and must survive
  // a plain open and save.
  RefreshAttributes(false);
}

// Brings the attribute rows in line with the classes and the schema switch. Prune is true after a
// change of classes, when values that no class allows any more are deleted; with false they are
// kept and tagged.
void TEditEntryFrm::RefreshAttributes(bool Prune) {
  TEditorsOff off(this, attrStringGrid);
  const bool schemaMode = ActSchemaCheck->isChecked() && fSchema && fSchema->Loaded();
  TRows old = takeAttributeRows();
  TRows rows;
  if (!schemaMode) {
    for (const TRow& row : old) {
      // Without schema help the empty rows it offered disappear: a blank "mail" row goes, one with
      // an address stays. Tagged rows stay even when empty.
      if (row.Editor && (row.Editor->SchemaTag() || holdsValue(row.Editor)))
        rows.push_back(row);
      else
        delete row.Editor;
    }
  } else {
    BuildFromSchema(old, rows, Prune);
  }
  writeAttributeRows(rows);
}

// Moves the rows the schema knows from Old to New, adds those still missing, then settles what is
// left in Old. It leaves Old empty, with each editor either in New or deleted.
void TEditEntryFrm::BuildFromSchema(TRows& Old, TRows& New, bool Prune) {
  QStringList classes;
  // The adding row is included on purpose: UpdateActions and ComboExit refresh while the newly
  // chosen class still stands there. A text that names no class adds nothing useful to the list.
  for (int r = 0; r < objStringGrid->rowCount(); ++r)
    if (const QTableWidgetItem* item = objStringGrid->item(r, 0)) classes << item->text();
  QStringList names;
  ForEachSchemaAttribute(
      fSchema, classes,
      [&](TLDAPSchemaAttribute* a, bool required) { AddSchemaAttributes(Old, New, a, required); },
      [&](const QString& name) {
        // Several classes may list the same attribute; the combo offers it once, whatever the
        // case.
        if (!names.contains(name, Qt::CaseInsensitive)) names << name;
      });
  AttributeCombo->SetItems(names);
  // What no class of the entry lists: kept and tagged, or pruned.
  for (const TRow& row : Old) {
    if (!row.Editor) continue;
    // The tag protects a row from later pruning. A value unknown to the schema at load is tagged
    // here and outlives a later change of classes, while an untagged one whose class was removed
    // is deleted below.
    if (!Prune) row.Editor->SetSchemaTag(true);
    if (row.Editor->SchemaTag()) {
      New.push_back(row);
      continue;
    }
    // Deleted in the entry as well as in the grid, so the next write removes it from the
    // directory.
    if (row.Editor->Value()) row.Editor->Value()->Delete();
    delete row.Editor;
  }
  Old.clear();
}

// Makes sure New has rows for one schema attribute: it reuses those in Old, else makes them from
// the entry's values, else adds one empty row. The attribute can have several names, and a row
// under any of them counts.
void TEditEntryFrm::AddSchemaAttributes(TRows& Old, TRows& New, TLDAPSchemaAttribute* Attribute,
                                        bool Required) {
  const QStringList& names = Attribute->Name();
  // An attribute that an earlier class already brought in is not added twice.
  for (const TRow& row : New)
    if (names.contains(row.Name, Qt::CaseInsensitive)) return;
  bool moved = false;
  for (auto it = Old.begin(); it != Old.end();) {
    if (!names.contains(it->Name, Qt::CaseInsensitive)) {
      ++it;
      continue;
    }
    // Only ever sets the mark; an optional attribute does not take it from a row that has it.
    if (Required && it->Editor) it->Editor->SetRequired(true);
    New.push_back(*it);
    // erase returns the element after the removed one, so the loop goes on without stepping; all
    // the values of the attribute move, not just the first.
    it = Old.erase(it);
    moved = true;
  }
  if (moved) return;
  // No row so far, yet the entry may hold values, for instance some set on the templates tab.
  TLdapAttribute* a = fEntry->GetNamedAttribute(names.first());
  bool any = false;
  for (int i = 0; i < a->ValueCount(); ++i) {
    TLdapAttributeData* v = a->Values(i);
    if (!v->IsPresent()) continue;
    New.push_back({a->Name(), newValueEditor(v, Required)});
    any = true;
  }
  // The empty row is bound to a real value object, so text typed there goes straight into the
  // entry.
  if (!any) New.push_back({a->Name(), newValueEditor(EditableValue(a), Required)});
}

// Removes a row with its editor and marks its value as deleted. Returns false when nothing was
// removed: no row, the adding row, or a refused question. The class grid has no column 1, so there
// only the row goes, and the caller deletes the class value.
bool TEditEntryFrm::DeleteGridRow(QTableWidget* Grid, int Row) {
  if (Row < 0 || IsAddingRow(Grid, Row)) return false;
  TEditorsOff off(this, Grid);
  if (TInplaceAttribute* e = EditorAt(Grid, Row, 1)) {
    // Set by newValueEditor for the value that names the entry.
    if (e->Tag() == -1) {
      const QString name = Grid->item(Row, 0) ? Grid->item(Row, 0)->text() : QString();
      const vx::ModalResult answer = vx::interaction().question(
          vx::MessageKind::Warning, QStringLiteral("Warning"),
          QStringLiteral("Attribute %1 is the naming value of this entry! Do you want to delete it?")
              .arg(name),
          vx::btYes | vx::btCancel, vx::ModalResult::Cancel);
      if (answer != vx::ModalResult::Yes) return false;
    }
    // Done while the editor still exists, as the value is reached through it.
    if (e->Value()) e->Value()->Delete();
    delete e;
  }
  const bool wasCurrent = Grid->currentRow() == Row;
  Grid->removeRow(Row);
  // The selection stays at the same position or moves up to the last row: after deleting row 3 of
  // 5, rows 0 to 3 remain and row 3, the adding row, becomes current. The guard above keeps this
  // from opening an editor.
  if (wasCurrent || Grid->currentRow() >= 0)
    Grid->setCurrentCell(std::min(Row, Grid->rowCount() - 1), 0);
  return true;
}

// ---------------------------------------------------------------------------
// Editors

void TEditEntryFrm::ComboExit(TInplaceAttribute* Sender) {
  if (fClosing) return;
  QTableWidget* grid = Sender->Grid();
  // Read and reset before the grid changes, so that one Tab causes one move.
  const bool tab = Sender->TabExit();
  const bool back = Sender->Backpaddle();
  Sender->SetTabExit(false);
  // The combo's text is taken from the adding row, not from the current one, because a click may
  // already have moved the current cell elsewhere.
  const int row = grid->rowCount() - 1;
  const QString text = grid->item(row, 0) ? grid->item(row, 0)->text() : QString();
  if (!text.isEmpty()) {
    if (Sender == ObjectCombo) {
      EditableValue(fEntry->ObjectClass())->SetAsString(text);
      // Runs before AddGridRow, while the new class is still in the adding row; BuildFromSchema
      // reads that row too.
      RefreshAttributes(true);
    } else {
      TLdapAttribute* a = fEntry->GetNamedAttribute(text);
      // The empty value may be a schema row's already: two rows on one value
      // showed it blank in one, and deleting that row deleted what the other
      // one held.
      TLdapAttributeData* v = EditableValue(a);
      if (isEdited(v)) v = a->AddValue();
      TInplaceMemo* m = newValueEditor(v, IsClassAttribute(fSchema, text));
      // A typed name that the classes do not offer is tagged at once; otherwise the next change of
      // classes would prune it.
      if (!AttributeCombo->HasItem(text)) m->SetSchemaTag(true);
      auto* value = new QTableWidgetItem(m->CellData());
      TInplaceDelegate::SetEditorOf(value, m);
      grid->setItem(row, 1, value);
    }
    AddGridRow(grid);
  }
  // Comes last, so that the move already finds the new row.
  if (tab) MoveToNextCell(grid, back);
}

void TEditEntryFrm::InplaceExit(TInplaceAttribute* Sender) {
  // Moves on only after Tab. An editor left by a mouse click must not pull the focus away from
  // where the user clicked.
  if (fClosing || !Sender->TabExit()) return;
  const bool back = Sender->Backpaddle();
  Sender->SetTabExit(false);
  MoveToNextCell(Sender->Grid(), back);
}

// Steps one cell on or back, row by row, and wraps at both ends. In 3 rows of 2 columns, forward
// from (0,1) gives (1,0) and from (2,1) gives (0,0); back from (0,0) gives (2,1).
void TEditEntryFrm::MoveToNextCell(QTableWidget* Grid, bool Back) {
  Grid->setFocus();
  const int step = Back ? -1 : 1;
  // No current cell counts as row 0, column -1, so a forward step lands on the first cell.
  int row = std::max(0, Grid->currentRow());
  int col = Grid->currentColumn() + step;
  if (col >= Grid->columnCount()) {
    col = 0;
    row += step;
  } else if (col < 0) {
    col = Grid->columnCount() - 1;
    row += step;
  }
  if (row >= Grid->rowCount())
    row = 0;
  else if (row < 0)
    row = Grid->rowCount() - 1;
  if (row == Grid->currentRow() && col == Grid->currentColumn()) {
    // The same cell again (a grid of one cell): its editor opens anew.
    TInplaceAttribute* e = EditorAt(Grid, row, col);
    if (e && e->CanDisplay() && !e->ControlVisible()) Grid->edit(Grid->model()->index(row, col));
    return;
  }
  // The edit trigger of the grid opens the editor of the new cell.
  Grid->setCurrentCell(row, col);
}

// Writes open text back and runs the exit handler now, not later. That handler may add a row or
// rebuild the attribute grid, so callers must read row numbers and editors after this call.
void TEditEntryFrm::closeEditors() {
  for (QTableWidget* g : {objStringGrid, attrStringGrid}) {
    if (TInplaceDelegate* d = delegateOf(g)) {
      d->CloseOpenEditor();
      d->RunPendingExit();
    }
  }
}

// The focus is often in an open editor, which is a child of the grid, so descendants count as
// well.
QTableWidget* TEditEntryFrm::focusedGrid() const {
  const QWidget* focus = QApplication::focusWidget();
  if (!focus) return nullptr;
  for (QTableWidget* g : {objStringGrid, attrStringGrid})
    if (focus == g || g->isAncestorOf(focus)) return g;
  return nullptr;
}

TInplaceAttribute* TEditEntryFrm::focusedEditor() const {
  for (TInplaceDelegate* d : {fOcDelegate, fAttrDelegate})
    if (d && d->OpenEditor() && d->OpenEditor()->Focused()) return d->OpenEditor();
  return nullptr;
}

TLdapAttributeData* TEditEntryFrm::currentValue() const {
  const TInplaceAttribute* e = EditorAt(attrStringGrid, attrStringGrid->currentRow(), 1);
  return e ? e->Value() : nullptr;
}

// Copies the editor's value into the cell again, for changes that did not come from typing in it.
void TEditEntryFrm::refreshCurrentRow() {
  const int row = attrStringGrid->currentRow();
  if (const TInplaceAttribute* e = EditorAt(attrStringGrid, row, 1))
    attrStringGrid->item(row, 1)->setText(e->CellData());
}

// ---------------------------------------------------------------------------
// Grids: mouse, keys, hints

bool TEditEntryFrm::eventFilter(QObject* Watched, QEvent* Event) {
  // The grids are taken apart after the window closed.
  if (fClosing) return QMainWindow::eventFilter(Watched, Event);
  for (QTableWidget* g : {objStringGrid, attrStringGrid}) {
    if (!g) continue;
    if (Watched == g && Event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(Event);
      // Tab goes through the cells by the window's own order; with Ctrl or Alt it is left to the
      // usual handling.
      if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
          !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        MoveToNextCell(g, key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier));
        return true;
      }
    }
    if (Watched != g->viewport()) continue;
    if (Event->type() == QEvent::MouseButtonPress) {
      gridMousePress(g, static_cast<QMouseEvent*>(Event));
      // gridMousePress accepts the event only where it handled it; an ignored press goes on to the
      // table's own selection.
      return Event->isAccepted();
    }
    if (Event->type() == QEvent::Wheel) {
      const int delta = static_cast<QWheelEvent*>(Event)->angleDelta().y();
      if (delta != 0) ScrollGridPage(g, delta > 0 ? -1 : 1);
      // The wheel is taken even without a vertical step, so the table does not scroll a second
      // time by itself.
      return true;
    }
  }
  return QMainWindow::eventFilter(Watched, Event);
}

void TEditEntryFrm::gridMousePress(QTableWidget* Grid, QMouseEvent* Event) {
  // Mouse events arrive accepted, so this turns the default round: each early return below leaves
  // the press to the table.
  Event->ignore();
  const QModelIndex index = Grid->indexAt(Event->position().toPoint());
  if (!index.isValid()) return;
  if (Event->button() == Qt::RightButton) {
    // The cell becomes current without opening its editor.
    {
      TEditorsOff off(this, Grid);
      Grid->setCurrentCell(index.row(), index.column());
    }
    Grid->setFocus();
    UpdateActions();
    PopupMenu1->popup(Event->globalPosition().toPoint());
    Event->accept();
    return;
  }
  if (Event->button() != Qt::LeftButton) return;
  TInplaceAttribute* e = TInplaceDelegate::EditorOf(index);
  // Cells without an editor and cells whose editor is already open are left to the table.
  if (!e || !e->CanDisplay() || e->ControlVisible()) return;
  // Setting the same cell as current changes nothing and so triggers no editor; that case has to
  // open it directly.
  if (index == Grid->currentIndex())
    Grid->edit(index);
  else
    Grid->setCurrentCell(index.row(), index.column());
  // A click on a combo cell's button drops its list at once.
  auto* combo = qobject_cast<TInplaceComboBox*>(e);
  const QRect cell = Grid->visualRect(index);
  // With a right edge at 200 and a button 16 wide, x from 185 on counts as the button. Combo() is
  // tested here because the step above may not have opened the control.
  if (combo && combo->Combo() && Event->position().x() > cell.right() - fButtonWidth)
    combo->Combo()->showPopup();
  Event->accept();
}

// Scrolls by the visible rows less 4, so some rows stay in view as context: a height of 400 with
// rows of 20 moves 16 rows.
void TEditEntryFrm::ScrollGridPage(QTableWidget* Grid, int Direction) {
  const int rowHeight = std::max(1, Grid->verticalHeader()->defaultSectionSize());
  const int page = std::max(0, Grid->height() / rowHeight - 4);
  // The last top row shows the last row at the bottom; the scroll bar's own
  // range may not have followed a rebuild yet.
  const int lastTop = std::max(0, Grid->rowCount() - Grid->viewport()->height() / rowHeight);
  QScrollBar* bar = Grid->verticalScrollBar();
  bar->setValue(std::clamp(bar->value() + Direction * page, 0, lastTop));
}

// Only the name column has hints: the schema's description of the class or attribute. An unknown
// name gives an empty hint.
QString TEditEntryFrm::hintOf(const QTableWidget* Grid, int Row, int Col) const {
  if (Col != 0 || !fSchema || !fSchema->Loaded()) return {};
  const QTableWidgetItem* item = Grid->item(Row, 0);
  if (!item || item->text().isEmpty()) return {};
  if (Grid == objStringGrid) {
    const TLDAPSchemaClass* c = fSchema->ObjectClasses()->GetByName(item->text());
    return c ? c->Description() : QString();
  }
  const TLDAPSchemaAttribute* a = fSchema->Attributes()->GetByName(item->text());
  return a ? a->Description() : QString();
}

// ---------------------------------------------------------------------------
// Actions

void TEditEntryFrm::scheduleUpdate() {
  // Starting a running timer only restarts it, so repeated calls still end in one update.
  if (!fClosing && fUpdateTimer) fUpdateTimer->start();
}

void TEditEntryFrm::UpdateActions() {
  if (fClosing || !attrStringGrid) return;
  if (fNeedRefresh) {
    // The rows follow the class chosen in the list while the box keeps the focus.
    fNeedRefresh = false;
    if (ObjectCombo->ControlVisible()) {
      // The chosen class is still only in the box; it is copied into the cell because
      // BuildFromSchema reads the cells.
      const int last = objStringGrid->rowCount() - 1;
      objStringGrid->item(last, 0)->setText(ObjectCombo->GetControlText());
    }
    RefreshAttributes(true);
  }
  fAttrDelegate->AdjustMemoHeight();
  setViewerActions();
  TInplaceAttribute* editor = focusedEditor();
  // Rows can be deleted with the focus on the grid itself or in a value editor, but not from the
  // two combos, which stand for the adding row.
  ActDeleteRow->setEnabled((focusedGrid() && !editor) ||
                           (editor && editor != ObjectCombo && editor != AttributeCombo));
  SetEditActions();
}

void TEditEntryFrm::ActSaveExecute() {
  if (!writeEntry()) return;
  afterWrite();
  // The entry is written by now, so the window closes without asking. After a failed write this
  // line is not reached and the window stays open with its edits.
  fCloseGuard->Discard();
}

// Checks the name, closes the editors and writes the entry. False means that the user has seen a
// message and nothing was finished; the edits remain for another try.
bool TEditEntryFrm::writeEntry() {
  if (cbRdn->currentText().isEmpty()) {
    cbRdn->setFocus();
    showError(QStringLiteral("You have to enter the unique name (rdn) for this entry!"));
    return false;
  }
  // Must come before the write, or the text in the open editor would be missing from it.
  closeEditors();
  // Only a new entry takes its dn from the fields: a name cn=x, if encoding leaves it as it is,
  // with the parent dc=example becomes cn=x,dc=example.
  if (fEntry->State() & esNew) fEntry->Setdn(EncodeRdn(cbRdn->currentText()) + u',' + edDn->text());
  try {
    fEntry->Write();
  } catch (const Exception& e) {
    showError(e.Message);
    return false;
  }
  return true;
}

void TEditEntryFrm::afterWrite() {
  // The write dropped the values that are gone: no row may paint them.
  hide();
  // The receiver gets the window's own entry, which the destructor deletes, so the pointer must
  // not be kept.
  if (OnWrite) OnWrite(fEntry);
}

void TEditEntryFrm::ActDeleteRowExecute() {
  // Found before the editors close, since closing one can move the focus.
  QTableWidget* grid = focusedGrid();
  if (!grid) return;
  closeEditors();
  // Read only now, because closing an editor may have added rows or moved the current cell.
  const int row = grid->currentRow();
  if (row < 0 || IsAddingRow(grid, row)) return;
  if (grid == objStringGrid) {
    const QString name = grid->item(row, 0) ? grid->item(row, 0)->text() : QString();
    // Class rows have no editor through which DeleteGridRow could reach the value, so it is
    // deleted by name here.
    if (!name.isEmpty()) fEntry->ObjectClass()->DeleteValue(name);
    // With the class gone, the attributes that only it allowed are pruned.
    if (DeleteGridRow(grid, row)) RefreshAttributes(true);
  } else {
    DeleteGridRow(grid, row);
  }
}

void TEditEntryFrm::ActSchemaCheckExecute() {
  if (AttributeCombo->Focused()) attrStringGrid->setFocus();
  // Switching the help on or off must not cost any values, hence no pruning.
  RefreshAttributes(false);
}

void TEditEntryFrm::ActFindInSchemaExecute() {
  // Falls back to the attribute grid when neither grid has the focus.
  QTableWidget* grid = focusedGrid() == objStringGrid ? objStringGrid : attrStringGrid;
  // The name is in column 0, whichever column is current.
  const QTableWidgetItem* item = grid->item(grid->currentRow(), 0);
  if (!item || item->text().isEmpty()) return;
  const QString name = item->text();
  // The schema browser of the main window is that of its current connection.
  if (!MainFrm().ShowConnection(fConnection)) return;
  (void)MainFrm().FindInSchema(name);
}

void TEditEntryFrm::PageControlChange() {
  // Values changed on one tab show on the other.
  if (PageControl->currentWidget() == OcSheet) RefreshAttributes(false);
  if (PageControl->currentWidget() != TemplateSheet) return;
  // The templates are set up at the first visit to their tab; later visits only reload the data,
  // which may have changed in the grids.
  if (!fTemplatesInited)
    InitTemplates();
  else if (fTemplateScrollBox)
    fTemplateScrollBox->RefreshData();
}

void TEditEntryFrm::showError(const QString& Message) {
  vx::interaction().message(vx::MessageKind::Error, QStringLiteral("Error"), Message);
}

// ---------------------------------------------------------------------------
// Window

void TEditEntryFrm::SessionDisconnect(void*) {
  // Nothing can be saved over a connection that is gone.
  fCloseGuard->Discard();
}

// Called from both closeEvent and the destructor; the flag makes the second call do nothing, so
// the connection is not touched again.
void TEditEntryFrm::unregister() {
  if (fRegistered) fConnection->OnDisconnect()->Delete(this, &TEditEntryFrm::SessionDisconnect);
  fRegistered = false;
}

void TEditEntryFrm::closeEvent(QCloseEvent* Event) {
  Event->accept();
  // A second close event, arriving before the window is deleted, must not save the setting or emit
  // closed again.
  if (fClosing) return;
  fClosing = true;
  if (fConnection->Account())
    fConnection->Account()->WriteBool(kSchemaHelpKey, ActSchemaCheck->isChecked());
  unregister();
  // Comes last: it ends the loop in ShowModal, and by then the window is already detached from the
  // connection.
  emit closed();
}
