/*
 * Runs directory searches from a window with query tabs and a stack of result pages, and applies
 * batches of changes to the hits in a second mode. A start gathers one filter and one attribute
 * list from the tabs, reads the hits through searchHits, and hands them either to a result page
 * or, after a question, to the modify box. UpdateActions derives the enabled state of the commands
 * from the mode, the current tab and the selection, so handlers call it after changing any of
 * these. Long work pumps the event loop, and flags such as fSearching and fEntryOp keep the window
 * from closing or starting again meanwhile. The window listens to its connection and must
 * unregister before that connection goes; a disconnect in the middle of an entry operation or a
 * batch run postpones the close until it has ended.
 */
#include "browser/ui/SearchFrm.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>

#include "browser/BatchModify.h"
#include "browser/EntryCopy.h"
#include "browser/RegexFilter.h"
#include "browser/Search.h"
#include "browser/ui/CopyDlg.h"
#include "browser/ui/EditEntryFrm.h"
#include "browser/ui/ListViewDlg.h"
#include "browser/ui/ModifyBox.h"
#include "browser/ui/ParseErrDlg.h"
#include "browser/ui/PickAttributesDlg.h"
#include "browser/ui/SearchResults.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/ObjectInfo.h"
#include "directory/ObjectKinds.h"
#include "directory/Xml.h"
#include "directory/ui/EncodedDnEdit.h"
#include "directory/ui/ImageList.h"
#include "directory/ui/MainWindowView.h"
#include "directory/ui/Misc.h"
#include "directory/ui/OnScreen.h"
#include "directory/ui/SaveDialogWrapper.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"

namespace {

// Caption of a fresh result page; StartSearch replaces it with the filter text once hits have been
// read.
const QString kResultsCaption = QStringLiteral("Search results:");
const QString kBatchFilter = QStringLiteral("Dirwright batch file (*.dwb)|*.dwb");
const QString kProtocolFilter = QStringLiteral("Text file (*.txt)|*.txt");
// Window size used when the account has none stored; the height also serves as the results' share
// in the splitter's first sizes.
constexpr int kDesignWidth = 640;
constexpr int kDesignHeight = 520;
constexpr int kQueryHeight = 190;
constexpr unsigned kNoSuchObject = 0x20;  // LDAP_NO_SUCH_OBJECT

// Reads either of the two editor kinds that saved texts are bound to, so Memo1 and a line edit go
// through the same code. Any other widget gives an empty string.
QString plainText(QWidget* w) {
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return e->toPlainText();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  return {};
}

// The counterpart of plainText: a widget that is neither kind is left alone. Setting the text
// emits the control's own change signal, which is how a recalled filter reaches UpdateActions.
void setPlainText(QWidget* w, const QString& text) {
  if (auto* e = qobject_cast<QPlainTextEdit*>(w))
    e->setPlainText(text);
  else if (auto* e = qobject_cast<QLineEdit*>(w))
    e->setText(text);
}

QStringList comboItems(const QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

// Puts Text first in the combo's history and keeps what the combo shows.
void pushComboHistory(QComboBox* combo) {
  // Read before the list is rebuilt, because clear() also empties the edit field.
  const QString text = combo->currentText();
  QStringList items = comboItems(combo);
  PushHistory(items, text);
  // An unchanged list, such as when the same path is searched twice running, needs no rebuild.
  if (items == comboItems(combo)) return;
  // Clearing and refilling would otherwise report several text changes for a text that ends up the
  // same. The former blocking state is put back, not simply switched off.
  const bool blocked = combo->blockSignals(true);
  combo->clear();
  combo->addItems(items);
  combo->setEditText(text);
  combo->blockSignals(blocked);
}

// Finds the row of a name without regard to case, or -1. Callers then use the row's own spelling
// to build the key: typing "admins" finds "Admins".
int indexOfText(const QComboBox* combo, const QString& text) {
  for (int i = 0; i < combo->count(); ++i)
    if (combo->itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// A saved-query row: the name box and its save and delete buttons.
QHBoxLayout* savedRow(QWidget* parent, QComboBox*& combo, QPushButton*& save, QPushButton*& del,
                      const char* comboName, const char* saveName, const char* delName) {
  // The three widgets are handed back through the reference parameters; the row itself belongs to
  // whichever layout the caller adds it to.
  auto* row = new QHBoxLayout;
  combo = new QComboBox(parent);
  combo->setObjectName(QLatin1String(comboName));
  combo->setEditable(true);
  // Enter must not add the typed text to the list: a name enters it through the Save button,
  // together with its stored text.
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  save = new QPushButton(QStringLiteral("Sa&ve"), parent);
  save->setObjectName(QLatin1String(saveName));
  del = new QPushButton(QStringLiteral("&Delete"), parent);
  del->setObjectName(QLatin1String(delName));
  for (QPushButton* b : {save, del}) {
    // With no name there is nothing to save or delete; bindSavedTexts enables both once the name
    // box has text.
    b->setEnabled(false);
    b->setAutoDefault(false);
  }
  row->addWidget(combo);
  row->addWidget(save);
  row->addWidget(del);
  return row;
}

// A captioned text of filter statements, in the fixed-pitch font.
QPlainTextEdit* filterText(QWidget* parent, QVBoxLayout* v, const char* name,
                           const QString& caption) {
  auto* label = new QLabel(caption, parent);
  auto* text = new QPlainTextEdit(parent);
  text->setObjectName(QLatin1String(name));
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Tab leaves the text instead of being typed into it, so the chain from setVisualTabOrder does
  // not end here.
  text->setTabChangesFocus(true);
  label->setBuddy(text);
  v->addWidget(label);
  // The stretch gives the text the spare height of the page, while the label and the rows below
  // keep theirs.
  v->addWidget(text, 1);
  return text;
}

// Adds an empty page; the caller gives it a layout and fills it.
QWidget* newSheet(QTabWidget* pages, const char* name, const QString& caption) {
  auto* w = new QWidget(pages);
  w->setObjectName(QLatin1String(name));
  pages->addTab(w, caption);
  return w;
}

}  // namespace

// A saved query or expression: the combo of names, the control whose text is
// stored, and the key of the account below which each text is a value.
struct TSearchFrm::TSavedTexts {
  // The pointers refer to controls owned by the form. bindSavedTexts keeps the address of this
  // struct in its connections, so an instance must stay where it is for as long as its controls
  // can signal.
  QComboBox* Names;
  QWidget* Target;
  QPushButton* SaveBtn;
  QPushButton* DeleteBtn;
  QString Key;
};

// The order matters: the controls come first, then the base path, then the settings that must not
// disturb it, then the listeners. AConnection is used throughout and must not be null.
TSearchFrm::TSearchFrm(QWidget* AOwner, const QString& dn, TConnection* AConnection)
    : QWidget(AOwner, kHelperWindow), FConnection(AConnection), fEscWatch(std::make_unique<TEscWatch>()) {
  // An accepted close() schedules the deletion of the window, so code that closes it should return
  // soon afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("SearchFrm"));
  setWindowTitle(QStringLiteral("Search"));
  setMinimumSize(473, 409);
  buildForm();

  AttachEncodedDn(fEncodedBasePath, cbBasePath);
  // Without a DN the search starts from the connection's own base.
  fEncodedBasePath.SetEncoded(dn.isEmpty() ? FConnection->Base : dn);

  // One page exists from the start, so there is a list for the commands and the status to refer to
  // before the first search.
  ResultPages->setCurrentWidget(AddResultPage());
  // The template from which FieldsFilter builds the filter of the Search tab; the built-in one
  // applies when there is no global configuration or no stored value.
  fSearchFilter = GlobalConfig ? GlobalConfig->ReadString(QStringLiteral("SearchFilter"),
                                                          kDefaultNameFilter)
                               : kDefaultNameFilter;
  // Comes after the base path is set: readSettings fills the history lists but keeps the text
  // already shown.
  readSettings();

  FConnection->OnDisconnect()->Add(this, &TSearchFrm::SessionDisconnect);
  FConnection->OnRename()->Add(this, &TSearchFrm::EntryRenamed);
  // Remembers that both handlers are attached, so unregister detaches them once and later calls do
  // not touch the connection.
  fRegistered = true;
  const QString server = QStringLiteral("Server: %1").arg(FConnection->Server());
  StatusPanels[0]->setText(server);
  // The panel is as wide as its text plus 16 pixels, which leaves the rest of the status bar to
  // the progress text.
  StatusPanels[0]->setFixedWidth(StatusPanels[0]->fontMetrics().horizontalAdvance(server) + 16);
  // One dialog serves the exports, the batches and the protocols, so the last file name carries
  // over from one to the next; saveBatch deals with that.
  SaveDialog = new TSaveDialogWrapper(this);
  SaveDialog->SetFilterIndex(1);
  SaveDialog->SetOverwritePrompt(true);

  CenterOnOwner(this, AOwner);
  ShiftAsideWhenMainFormActivated(this, false, true, parentWidget());
  // Enter and Esc for the whole window, whichever control has the focus.
  qApp->installEventFilter(this);
  // Last, because it reads the controls, the pages and the settings put in place above.
  UpdateActions();
}

// The application filter and the connection's handlers go first, so neither can call into a window
// that is being taken apart.
TSearchFrm::~TSearchFrm() {
  qApp->removeEventFilter(this);
  unregister();
  // The pages and their lists before the parser and the watch.
  delete ResultPanel;
  // Both pointers are cleared before ModifyBox goes: a state change it reports while being
  // destroyed reaches UpdateActions, which returns at once without pages.
  ResultPanel = nullptr;
  ResultPages = nullptr;
  // Null when modify mode was never entered, which delete accepts.
  delete ModifyBox;
}

// An empty hint falls back to the caption without its "&": "Co&py..." gives the tooltip "Copy...",
// while the status tip stays empty. A negative Image means no icon.
QAction* TSearchFrm::newAction(const QString& Caption, const QString& Hint, int Image) {
  auto* a = new QAction(Caption, this);
  a->setToolTip(Hint.isEmpty() ? QString(Caption).remove(u'&') : Hint);
  a->setStatusTip(Hint);
  if (Image >= 0)
    if (vx::ImageList* images = MainView().Images()) a->setIcon(images->Icon(Image));
  return a;
}

// Builds in order of dependence: the actions before the tool bar, buttons and menu that show them,
// the tab control before its pages, and the controls before the saved texts that point at them.
void TSearchFrm::buildForm() {
  buildActions();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  buildToolBar();
  layout->addWidget(ToolBar);
  QWidget* query = buildQueryPanel();
  buildSearchSheet();
  buildCustomSheet();
  buildOptionsSheet();
  buildRegExSheet();
  // Connected after the pages are in, because adding the first page to a tab widget makes it
  // current and would signal into a half-built form.
  connect(PageControl, &QTabWidget::currentChanged, this, &TSearchFrm::UpdateActions);
  buildResults(layout, query);
  buildPopupMenu();
  connect(PathBtn, &QPushButton::clicked, this, &TSearchFrm::PathBtnClick);
  // Held by the form rather than as a local, since the connections made by bindSavedTexts refer to
  // it later.
  fFilters = std::make_unique<TSavedTexts>(TSavedTexts{
      cbFilters, Memo1, SaveFilterBtn, DeleteFilterBtn, QStringLiteral("Search\\Filters")});
  fRegExps = std::make_unique<TSavedTexts>(TSavedTexts{
      cbRegExp, edRegExp, btnSaveRegEx, btnDeleteRegEx, QStringLiteral("Search\\RegEx")});
  bindSavedTexts(*fFilters);
  bindSavedTexts(*fRegExps);
  setVisualTabOrder();
}

// Tab goes as the eye reads: the path, the query tabs and their fields, the
// buttons beside them, then the results.
void TSearchFrm::setVisualTabOrder() {
  const QList<QWidget*> order{cbBasePath,    PathBtn,     PageControl,    edName,
                              sbCustom1,     edCustom1,   edEmail,        sbCustom2,
                              edCustom2,     Memo1,       cbFilters,      SaveFilterBtn,
                              DeleteFilterBtn, cbAttributes, edAttrBtn,   cbSearchLevel,
                              cbDerefAliases, edRegExp,   cbxReGreedy,    cbxReCase,
                              cbxReMultiline, cbRegExp,   btnSaveRegEx,   btnDeleteRegEx,
                              StartBtn,      ClearAllBtn, ResultPages};
  // Each call places the second widget right after the first, so the pairs must be set from front
  // to back. The 27 widgets give 26 pairs.
  for (qsizetype i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
}

// Places the focus on the first showing only; showing the window again leaves it where the user
// had it.
void TSearchFrm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  if (fFocusPlaced) return;
  fFocusPlaced = true;
  // What is typed at once goes into the first field of the query.
  QWidget* page = PageControl->currentWidget();
  // The last choice covers the Options tab, whose first field is the attribute list.
  QWidget* first = page == SearchSheet    ? static_cast<QWidget*>(edName)
                   : page == CustomSheet  ? static_cast<QWidget*>(Memo1)
                   : page == RegExSheet   ? static_cast<QWidget*>(edRegExp)
                                          : static_cast<QWidget*>(cbAttributes);
  // A disabled control cannot take the focus, so the path takes it instead.
  if (!first->isEnabled()) first = cbBasePath;
  first->setFocus(Qt::OtherFocusReason);
  // Opened by the user, it takes the keyboard (with no window manager
  // nothing else gives it).
  activateWindow();
}

// Creates the actions before anything shows them. One handler serves Copy and Move, and one serves
// both saves, told apart by the flag in the lambda.
void TSearchFrm::buildActions() {
  ActStart = newAction(QStringLiteral("&Start"), QStringLiteral("Start searching"), 20);
  ActGoto = newAction(QStringLiteral("&Go to..."), QStringLiteral("Find entry in LDAP tree"), 30);
  ActProperties =
      newAction(QStringLiteral("&Properties..."), QStringLiteral("Edit object properties"), 16);
  ActSave = newAction(QStringLiteral("&Save"), QStringLiteral("Save results to file"), 31);
  ActEdit = newAction(QStringLiteral("&Edit entry..."), QStringLiteral("Edit with raw editor"), 14);
  ActClose = newAction(QStringLiteral("&Close"), QStringLiteral("Close search window"), 18);
  ActClearAll = newAction(QStringLiteral("Clear a&ll"), QStringLiteral("Clear all search results"), -1);
  ActLoad = newAction(QStringLiteral("&Load"), QString(), 48);
  ActCopy = newAction(QStringLiteral("Co&py..."), QString(), -1);
  ActMove = newAction(QStringLiteral("&Move..."), QString(), -1);
  ActDelete = newAction(QStringLiteral("&Delete"), QString(), 12);
  ActSaveSelected = newAction(QStringLiteral("Save selected..."), QString(), -1);
  connect(ActCopy, &QAction::triggered, this, [this] { CopyMove(false); });
  connect(ActMove, &QAction::triggered, this, [this] { CopyMove(true); });
  connect(ActDelete, &QAction::triggered, this, &TSearchFrm::ActDeleteExecute);
  connect(ActStart, &QAction::triggered, this, &TSearchFrm::ActStartExecute);
  connect(ActGoto, &QAction::triggered, this, &TSearchFrm::ActGotoExecute);
  connect(ActProperties, &QAction::triggered, this, &TSearchFrm::ActPropertiesExecute);
  connect(ActEdit, &QAction::triggered, this, &TSearchFrm::ActEditExecute);
  connect(ActSave, &QAction::triggered, this, [this] { ActSaveExecute(false); });
  connect(ActSaveSelected, &QAction::triggered, this, [this] { ActSaveExecute(true); });
  // Goes through closeEvent like the window's own button, so it is refused while an operation
  // runs.
  connect(ActClose, &QAction::triggered, this, &QWidget::close);
  connect(ActClearAll, &QAction::triggered, this, &TSearchFrm::ActClearAllExecute);
  connect(ActLoad, &QAction::triggered, this, &TSearchFrm::ActLoadExecute);
}

void TSearchFrm::buildToolBar() {
  ToolBar = new QToolBar(this);
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->setIconSize(QSize(16, 16));
  btnSearch = new QToolButton(ToolBar);
  btnSearch->setObjectName(QStringLiteral("btnSearch"));
  btnSearch->setToolTip(QStringLiteral("Search"));
  btnModify = new QToolButton(ToolBar);
  btnModify->setObjectName(QStringLiteral("btnModify"));
  btnModify->setToolTip(QStringLiteral("Modify"));
  // The image list may be missing; the buttons then stay without icons but keep their tooltips.
  if (vx::ImageList* images = MainView().Images()) {
    btnSearch->setIcon(images->Icon(20));
    btnModify->setIcon(images->Icon(38));
  }
  for (QToolButton* b : {btnSearch, btnModify}) {
    b->setCheckable(true);
    // Exclusive within the tool bar: one of the two is down, and ModifyMode reads the mode from
    // that alone.
    b->setAutoExclusive(true);
  }
  btnSearch->setChecked(true);
  // The mode handlers hang on clicked, which setChecked does not emit. Code that switches the mode
  // itself must therefore call the handler as well, as ShowModify does.
  connect(btnSearch, &QToolButton::clicked, this, &TSearchFrm::setSearchMode);
  connect(btnModify, &QToolButton::clicked, this, &TSearchFrm::setModifyMode);
  ToolBar->addWidget(btnSearch);
  ToolBar->addWidget(btnModify);
  ToolBar->addSeparator();
  for (QAction* a : {ActLoad, ActSave, ActEdit, ActProperties, ActGoto}) ToolBar->addAction(a);
  ToolBar->addSeparator();
  ToolBar->addAction(ActClose);
}

// The base path, the query pages and the start buttons.
QWidget* TSearchFrm::buildQueryPanel() {
  // The panel is returned without being placed in the window's layout; buildResults puts it into
  // the splitter above the results.
  auto* top = new QWidget(this);
  auto* topLayout = new QGridLayout(top);
  auto* pathLabel = new QLabel(QStringLiteral("Path:"), top);
  cbBasePath = new QComboBox(top);
  cbBasePath->setObjectName(QStringLiteral("cbBasePath"));
  cbBasePath->setEditable(true);
  cbBasePath->setInsertPolicy(QComboBox::NoInsert);
  cbBasePath->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  pathLabel->setBuddy(cbBasePath);
  PathBtn = new QPushButton(QStringLiteral("&Browse..."), top);
  PathBtn->setObjectName(QStringLiteral("PathBtn"));
  topLayout->addWidget(pathLabel, 0, 0);
  topLayout->addWidget(cbBasePath, 0, 1);
  topLayout->addWidget(PathBtn, 0, 2);

  PageControl = new QTabWidget(top);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  // The tabs span the label and path columns, which leaves the third column to the buttons, under
  // Browse.
  topLayout->addWidget(PageControl, 1, 0, 1, 2);
  auto* buttons = new QVBoxLayout;
  StartBtn = new QPushButton(QStringLiteral("Sta&rt"), top);
  StartBtn->setObjectName(QStringLiteral("StartBtn"));
  StartBtn->setIcon(ActStart->icon());
  ClearAllBtn = new QPushButton(ActClearAll->text(), top);
  ClearAllBtn->setObjectName(QStringLiteral("ClearAllBtn"));
  for (QPushButton* b : {StartBtn, ClearAllBtn}) b->setAutoDefault(false);
  buttons->addWidget(StartBtn);
  buttons->addWidget(ClearAllBtn);
  buttons->addStretch(1);
  topLayout->addLayout(buttons, 1, 2);
  // The buttons trigger the actions, so the menus and the buttons share one handler and one
  // enabled check.
  connect(StartBtn, &QPushButton::clicked, ActStart, &QAction::trigger);
  connect(ClearAllBtn, &QPushButton::clicked, ActClearAll, &QAction::trigger);
  // A push button does not follow an action by itself, so its enabled state is copied whenever the
  // action changes.
  connect(ActStart, &QAction::changed, StartBtn, [this] { StartBtn->setEnabled(ActStart->isEnabled()); });
  connect(ActClearAll, &QAction::changed, ClearAllBtn,
          [this] { ClearAllBtn->setEnabled(ActClearAll->isEnabled()); });
  return top;
}

// "Search": the name and e-mail fields, each with its saved-query toggle.
void TSearchFrm::buildSearchSheet() {
  SearchSheet = newSheet(PageControl, "SearchSheet", QStringLiteral("&Search"));
  auto* g = new QGridLayout(SearchSheet);
  // Builds one row and hands its four controls back through references to members. The field and
  // the custom filter share a cell, so that ChooseQuery can show either or both.
  auto field = [this, g](int row, const QString& caption, QLabel*& label, QLineEdit*& edit,
                         QToolButton*& toggle, QLineEdit*& custom, const char* editName,
                         const char* toggleName, const char* customName) {
    label = new QLabel(caption, SearchSheet);
    edit = new QLineEdit(SearchSheet);
    edit->setObjectName(QLatin1String(editName));
    label->setBuddy(edit);
    custom = new QLineEdit(SearchSheet);
    custom->setObjectName(QLatin1String(customName));
    // Shows the text of a chosen query but cannot be edited; it stays hidden until ChooseQuery
    // fills it.
    custom->setEnabled(false);
    custom->setVisible(false);
    custom->setBackgroundRole(QPalette::ToolTipBase);
    custom->setAutoFillBackground(true);
    toggle = new QToolButton(SearchSheet);
    toggle->setObjectName(QLatin1String(toggleName));
    toggle->setText(QStringLiteral("..."));
    toggle->setToolTip(QStringLiteral("Choose query"));
    toggle->setCheckable(true);
    auto* box = new QHBoxLayout;
    box->addWidget(edit);
    box->addWidget(custom, 1);
    box->addWidget(toggle);
    g->addWidget(label, row, 0);
    g->addLayout(box, row, 1);
  };
  field(0, QStringLiteral("&Name:"), lbName, edName, sbCustom1, edCustom1, "edName", "sbCustom1",
        "edCustom1");
  field(1, QStringLiteral("&E-Mail:"), lbEmail, edEmail, sbCustom2, edCustom2, "edEmail",
        "sbCustom2", "edCustom2");
  // The plain caption is passed along because ChooseQuery replaces it with the query's name and
  // has to restore it.
  connect(sbCustom1, &QToolButton::clicked, this,
          [this] { ChooseQuery(sbCustom1, lbName, edName, edCustom1, QStringLiteral("&Name:")); });
  connect(sbCustom2, &QToolButton::clicked, this, [this] {
    ChooseQuery(sbCustom2, lbEmail, edEmail, edCustom2, QStringLiteral("&E-Mail:"));
  });
  g->setRowStretch(2, 1);
}

// "Custom": a filter of its own, and saved queries.
void TSearchFrm::buildCustomSheet() {
  CustomSheet = newSheet(PageControl, "CustomSheet", QStringLiteral("&Custom"));
  auto* v = new QVBoxLayout(CustomSheet);
  Memo1 = filterText(CustomSheet, v, "Memo1", QStringLiteral("Filter:"));
  v->addLayout(savedRow(CustomSheet, cbFilters, SaveFilterBtn, DeleteFilterBtn, "cbFilters",
                        "SaveFilterBtn", "DeleteFilterBtn"));
  // Start is disabled on this tab while the text is empty, so each edit has to be followed.
  connect(Memo1, &QPlainTextEdit::textChanged, this, &TSearchFrm::UpdateActions);
}

// "Options": attributes, scope and alias dereferencing.
void TSearchFrm::buildOptionsSheet() {
  OptionsSheet = newSheet(PageControl, "OptionsSheet", QStringLiteral("&Options"));
  auto* g = new QGridLayout(OptionsSheet);
  cbAttributes = new QComboBox(OptionsSheet);
  cbAttributes->setObjectName(QStringLiteral("cbAttributes"));
  cbAttributes->setEditable(true);
  cbAttributes->setInsertPolicy(QComboBox::NoInsert);
  cbAttributes->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  edAttrBtn = new QPushButton(QStringLiteral("Edit..."), OptionsSheet);
  edAttrBtn->setObjectName(QStringLiteral("edAttrBtn"));
  edAttrBtn->setAutoDefault(false);
  cbSearchLevel = new QComboBox(OptionsSheet);
  cbSearchLevel->setObjectName(QStringLiteral("cbSearchLevel"));
  // The index itself is stored in the account and passed to the search as the scope, so the order
  // of the three texts must not change.
  cbSearchLevel->addItems({QStringLiteral("This entry only"), QStringLiteral("Next level"),
                           QStringLiteral("Entire subtree")});
  cbDerefAliases = new QComboBox(OptionsSheet);
  cbDerefAliases->setObjectName(QStringLiteral("cbDerefAliases"));
  // The same holds here: the position, 0 to 3, is both the stored setting and the value given to
  // the search.
  cbDerefAliases->addItems({QStringLiteral("Never"), QStringLiteral("When searching"),
                            QStringLiteral("When finding"), QStringLiteral("Always")});
  g->addWidget(new QLabel(QStringLiteral("Attributes:"), OptionsSheet), 0, 0);
  g->addWidget(cbAttributes, 0, 1);
  g->addWidget(edAttrBtn, 0, 2);
  g->addWidget(new QLabel(QStringLiteral("Search level:"), OptionsSheet), 1, 0);
  g->addWidget(cbSearchLevel, 1, 1);
  g->addWidget(new QLabel(QStringLiteral("Dereference aliases:"), OptionsSheet), 2, 0);
  g->addWidget(cbDerefAliases, 2, 1);
  g->setRowStretch(3, 1);
  // The dialog writes into the edit text of the combo; the text enters the history list at the
  // next start.
  connect(edAttrBtn, &QPushButton::clicked, this, &TSearchFrm::edAttrBtnClick);
}

// "Regular Expressions": the filter over the hits.
void TSearchFrm::buildRegExSheet() {
  RegExSheet = newSheet(PageControl, "RegExSheet", QStringLiteral("&Regular Expressions"));
  auto* v = new QVBoxLayout(RegExSheet);
  // An empty text means no regular expression: the hits are then left as the server returned them.
  // The three boxes below are read by prepareRegex at each start.
  edRegExp = filterText(RegExSheet, v, "edRegExp", QStringLiteral("Evaluator:"));
  auto* checks = new QHBoxLayout;
  cbxReGreedy = new QCheckBox(QStringLiteral("Greedy mode"), RegExSheet);
  cbxReGreedy->setObjectName(QStringLiteral("cbxReGreedy"));
  cbxReCase = new QCheckBox(QStringLiteral("Case sensitive"), RegExSheet);
  cbxReCase->setObjectName(QStringLiteral("cbxReCase"));
  cbxReMultiline = new QCheckBox(QStringLiteral("Multiline matching"), RegExSheet);
  cbxReMultiline->setObjectName(QStringLiteral("cbxReMultiline"));
  for (QCheckBox* c : {cbxReGreedy, cbxReCase, cbxReMultiline}) checks->addWidget(c);
  checks->addStretch(1);
  v->addLayout(checks);
  v->addLayout(savedRow(RegExSheet, cbRegExp, btnSaveRegEx, btnDeleteRegEx, "cbRegExp",
                        "btnSaveRegEx", "btnDeleteRegEx"));
}

void TSearchFrm::buildResults(QVBoxLayout* layout, QWidget* query) {
  // The query part keeps its height; the results take what the window gains.
  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->setObjectName(QStringLiteral("Splitter"));
  // Neither half can be dragged shut, so the query fields and the results stay reachable.
  splitter->setChildrenCollapsible(false);
  splitter->addWidget(query);
  layout->addWidget(splitter, 1);

  auto* status = new QStatusBar(this);
  for (int i = 0; i < 2; ++i) {
    StatusPanels[i] = new QLabel(status);
    StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    // The index doubles as the stretch: panel 0, the server, gets none, and panel 1, the progress,
    // takes the rest.
    status->addWidget(StatusPanels[i], i);
  }

  ResultPanel = new QWidget(splitter);
  ResultPanel->setObjectName(QStringLiteral("ResultPanel"));
  auto* rl = new QVBoxLayout(ResultPanel);
  rl->setContentsMargins(0, 0, 0, 0);
  // Needs the second status panel, so the status bar is built before the pages.
  ResultPages = new TResultPageControl(StatusPanels[1], ResultPanel);
  rl->addWidget(ResultPages);
  splitter->addWidget(ResultPanel);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  // Splitter sizes are shared out in proportion to the room there is; 190 to 520 gives the query a
  // little over a quarter at first.
  splitter->setSizes({kQueryHeight, kDesignHeight});
  layout->addWidget(status);
  // Another page has its own rows and selection, so the commands are worked out again.
  connect(ResultPages, &TResultPageControl::activeListChanged, this, &TSearchFrm::UpdateActions);
}

void TSearchFrm::buildPopupMenu() {
  // One menu serves the lists of all pages. It shows the same actions as the tool bar, so it needs
  // no enabling of its own.
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  PopupMenu1->addAction(ActGoto);
  PopupMenu1->addAction(ActEdit);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(ActMove);
  PopupMenu1->addAction(ActCopy);
  PopupMenu1->addAction(ActDelete);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(ActSave);
  PopupMenu1->addAction(ActSaveSelected);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(ActProperties);
}

void TSearchFrm::bindSavedTexts(TSavedTexts& Saved) {
  // The lambdas copy this pointer, not the struct, which is why the form keeps the struct on the
  // heap.
  TSavedTexts* s = &Saved;
  // The names are there from the start, so a typed name finds its text.
  QStringList names;
  FConnection->Account()->GetValueNames(s->Key, names);
  s->Names->addItems(names);
  // Adding names selects the first one. Undoing that before connecting leaves the box blank, the
  // buttons disabled and the target's text untouched.
  s->Names->setCurrentIndex(-1);
  // Picking a name and typing it in full both arrive here. A name in the list replaces the
  // target's text with the stored one; an unknown name leaves it, so a new query can be named
  // after it was written.
  connect(s->Names, &QComboBox::editTextChanged, this, [this, s](const QString& name) {
    s->SaveBtn->setEnabled(!name.isEmpty());
    s->DeleteBtn->setEnabled(!name.isEmpty());
    const int index = indexOfText(s->Names, name);
    if (index >= 0)
      setPlainText(s->Target,
                   FConnection->Account()->ReadString(s->Key + u'\\' + s->Names->itemText(index)));
  });
  connect(s->SaveBtn, &QPushButton::clicked, this, [this, s] {
    const QString name = s->Names->currentText();
    if (name.isEmpty()) return;
    // A "\" would make the name a sub-key, which the list never shows.
    if (name.contains(u'\\')) {
      vx::showError(QStringLiteral("Name may not contain the character \"\\\""));
      return;
    }
    if (indexOfText(s->Names, name) < 0) {
      // With signals on, showing the new name would look it up at once and load its value, not yet
      // written, over the text about to be saved.
      const bool blocked = s->Names->blockSignals(true);
      s->Names->addItem(name);
      s->Names->setEditText(name);
      s->Names->blockSignals(blocked);
    }
    // An existing name is overwritten without a question.
    FConnection->Account()->WriteString(s->Key + u'\\' + name, plainText(s->Target));
  });
  connect(s->DeleteBtn, &QPushButton::clicked, this, [this, s] {
    const QString name = s->Names->currentText();
    const int index = indexOfText(s->Names, name);
    if (index < 0) return;
    // Uses the spelling in the list, since the name may have been typed in another case.
    FConnection->Account()->Delete(s->Key + u'\\' + s->Names->itemText(index));
    // Removing the current row changes the edit text. The name is put back and the target keeps
    // its text, so pressing Save right after a delete stores the query again.
    const bool blocked = s->Names->blockSignals(true);
    s->Names->removeItem(index);
    s->Names->setEditText(name);
    s->Names->blockSignals(blocked);
  });
}

// Switches one field of the Search tab between its own filter and a saved query. The state lives
// in the toggle and the Custom text, which currentFilter reads at the start.
void TSearchFrm::ChooseQuery(QToolButton* Toggle, QLabel* Label, QLineEdit* Field,
                             QLineEdit* Custom, const QString& Caption) {
  // Returns the row to its plain form. It serves switching off as well as a dialog left without a
  // choice, and lifts the fixed width set further down.
  auto release = [&] {
    Label->setText(Caption);
    Toggle->setChecked(false);
    Custom->setVisible(false);
    Custom->clear();
    Field->setMinimumWidth(0);
    Field->setMaximumWidth(QWIDGETSIZE_MAX);
    Field->setVisible(true);
  };
  // The click has already flipped the button, so unchecked here means that the user has just
  // switched the query off.
  if (!Toggle->isChecked()) {
    release();
    return;
  }
  TListViewDlg dlg(this);
  dlg.setObjectName(QStringLiteral("ChooseQueryDlg"));
  dlg.setWindowTitle(QStringLiteral("Choose query"));
  dlg.SetColumnNames(QStringLiteral("Name,Filter"));
  QTreeWidget* rows = dlg.Items();
  QStringList names;
  TAccount* account = FConnection->Account();
  account->GetValueNames(QStringLiteral("Search\\Filters"), names);
  for (const QString& name : names)
    rows->addTopLevelItem(new QTreeWidgetItem(
        {name, account->ReadString(QStringLiteral("Search\\Filters\\") + name)}));
  // Stays null when the dialog is cancelled or accepted with no current row; both release the
  // button again.
  QTreeWidgetItem* chosen = nullptr;
  if (dlg.exec() == QDialog::Accepted) chosen = rows->currentItem();
  if (!chosen) {
    release();
    return;
  }
  // A label reads a single "&" as a shortcut mark, so a query named "R&D" is written as "R&&D" to
  // show as it is.
  Label->setText(QString(chosen->text(0)).replace(u'&', QStringLiteral("&&")));
  Custom->setText(chosen->text(1));
  Custom->setVisible(true);
  // A query with "%s" takes the field's text.
  const bool takesValue = chosen->text(1).contains(QStringLiteral("%s"), Qt::CaseInsensitive);
  // The field shrinks to a fixed width so that the filter text beside it gets the rest of the row.
  Field->setFixedWidth(129);
  Field->setVisible(takesValue);
}

// ---------------------------------------------------------------------------
// Settings

void TSearchFrm::readSettings() {
  TAccount* a = FConnection->Account();
  // Filling a combo selects its first item: the texts shown stay as they are.
  for (auto [combo, key] : {std::pair{cbBasePath, QStringLiteral("Search\\Base")},
                            std::pair{cbAttributes, QStringLiteral("Search\\Attributes")}}) {
    // Holds the base path set by the constructor or an empty attribute list, and is written back
    // once the history is in.
    const QString shown = combo->currentText();
    const bool blocked = combo->blockSignals(true);
    combo->addItems(FromCommaText(a->ReadString(key)));
    combo->setEditText(shown);
    combo->blockSignals(blocked);
  }
  // A stored number outside the list is pulled into range, 7 to 2 and -1 to 0, so the combo has a
  // selection. With nothing stored, the whole subtree is searched.
  cbSearchLevel->setCurrentIndex(std::clamp(a->ReadInteger(QStringLiteral("Search\\Scope"), 2), 0, 2));
  cbDerefAliases->setCurrentIndex(
      std::clamp(a->ReadInteger(QStringLiteral("Search\\DereferenceAliases"), 0), 0, 3));
  cbxReGreedy->setChecked(a->ReadBool(QStringLiteral("Search\\RegExGreedy"), true));
  cbxReCase->setChecked(a->ReadBool(QStringLiteral("Search\\RegExCase"), true));
  cbxReMultiline->setChecked(a->ReadBool(QStringLiteral("Search\\RegExMultiline"), false));
  // The stored size cannot go below the minimum: a width of 300 gives 473.
  resize(std::max(minimumWidth(), a->ReadInteger(QStringLiteral("Search\\Width"), kDesignWidth)),
         std::max(minimumHeight(), a->ReadInteger(QStringLiteral("Search\\Height"), kDesignHeight)));
}

// Writes into the account of the connection, so it has to run while the connection still exists.
// closeEvent skips it after a disconnect that has already saved.
void TSearchFrm::writeSettings() {
  TAccount* a = FConnection->Account();
  // The list is stored, not the text being shown: a path typed but never started with is not
  // remembered.
  a->WriteString(QStringLiteral("Search\\Base"), ToCommaText(comboItems(cbBasePath)));
  a->WriteString(QStringLiteral("Search\\Attributes"), ToCommaText(comboItems(cbAttributes)));
  a->WriteInteger(QStringLiteral("Search\\Scope"), cbSearchLevel->currentIndex());
  a->WriteInteger(QStringLiteral("Search\\DereferenceAliases"), cbDerefAliases->currentIndex());
  a->WriteBool(QStringLiteral("Search\\RegExGreedy"), cbxReGreedy->isChecked());
  a->WriteBool(QStringLiteral("Search\\RegExCase"), cbxReCase->isChecked());
  a->WriteBool(QStringLiteral("Search\\RegExMultiline"), cbxReMultiline->isChecked());
  a->WriteInteger(QStringLiteral("Search\\Height"), height());
  a->WriteInteger(QStringLiteral("Search\\Width"), width());
}

// ---------------------------------------------------------------------------
// Start

bool TSearchFrm::ModifyMode() const {
  return btnModify->isChecked();
}

void TSearchFrm::setSearchMode() {
  // The box is hidden, not deleted, so its operations are still there when the user comes back.
  if (ModifyBox) ModifyBox->setVisible(false);
  ResultPanel->setVisible(true);
  StartBtn->setIcon(ActStart->icon());
  ActSave->setToolTip(QStringLiteral("Save search results"));
  ActLoad->setToolTip(QString());
  UpdateActions();
}

void TSearchFrm::setModifyMode() {
  // Made on the first switch to this mode, so code elsewhere has to allow for a null ModifyBox.
  if (!ModifyBox) {
    // The cast relies on buildResults having put ResultPanel directly into the splitter.
    auto* splitter = static_cast<QSplitter*>(ResultPanel->parentWidget());
    ModifyBox = new TModifyBox(splitter, FConnection);
    // Query and results are at 0 and 1, so the box goes to 2. It takes the place of the results,
    // one of the two being hidden.
    splitter->insertWidget(splitter->indexOf(ResultPanel) + 1, ModifyBox);
    connect(ModifyBox, &TModifyBox::stateChanged, this, &TSearchFrm::UpdateActions);
  }
  ResultPanel->setVisible(false);
  ModifyBox->setVisible(true);
  if (vx::ImageList* images = MainView().Images()) StartBtn->setIcon(images->Icon(38));
  ActSave->setToolTip(QStringLiteral("Save batch to file"));
  ActLoad->setToolTip(QStringLiteral("Load batch from file"));
  UpdateActions();
}

void TSearchFrm::ShowModify() {
  // Checking the button sets what ModifyMode reports but emits no click, so the switch itself is
  // called next.
  btnModify->setChecked(true);
  setModifyMode();
  show();
}

bool TSearchFrm::batchRunning() const {
  return ModifyBox && ModifyBox->State() == mbxRunning;
}

QString TSearchFrm::currentFilter() const {
  const QWidget* tab = PageControl->currentWidget();
  // The Custom text counts on its own tab, and also on Options and Regular Expressions when it is
  // not blank. With "(uid=a*)" in it, a start from Options uses that text, while a start from
  // Search uses the name and e-mail fields.
  const bool memo = tab == CustomSheet ||
                    (tab != SearchSheet && !Memo1->toPlainText().trimmed().isEmpty());
  if (memo) return MemoFilter(Memo1->toPlainText());
  TSearchFields f;
  f.Name = edName->text();
  f.Email = edEmail->text();
  f.CustomName = sbCustom1->isChecked();
  f.CustomNameFilter = edCustom1->text();
  f.CustomEmail = sbCustom2->isChecked();
  f.CustomEmailFilter = edCustom2->text();
  return FieldsFilter(f, fSearchFilter);
}

// Compiles the expression text and adds the attributes it refers to, so that the server returns
// the values it will test. The caller passes a copy, so the attribute box keeps what the user
// typed.
void TSearchFrm::prepareRegex(QString& Attributes) {
  const QString text = edRegExp->toPlainText();
  // The parser of an earlier start may still exist here, which is why searchHits tests the text as
  // well as the parser.
  if (text.isEmpty()) return;
  // Made once and reused; SetStatement gives it the new text and options at each start.
  if (!fSimpleParser) fSimpleParser = std::make_unique<TSimpleParser>();
  TRegexOptions options;
  options.Greedy = cbxReGreedy->isChecked();
  options.CaseSensitive = cbxReCase->isChecked();
  options.Multiline = cbxReMultiline->isChecked();
  fSimpleParser->SetStatement(text, options);
  for (int i = 0; i < fSimpleParser->Count(); ++i)
    AppendAttribute(Attributes, fSimpleParser->GetItem(i)->Argument());
}

void TSearchFrm::ActStartExecute() {
  // Events are handled during a search, so Enter or the button can arrive again before the first
  // start has returned.
  if (fSearching || !ActStart->isEnabled()) return;
  pushComboHistory(cbBasePath);
  pushComboHistory(cbAttributes);
  QString filter, attributes = cbAttributes->currentText();
  // The filter and the expression are both worked out before anything is sent, so a mistake in
  // either leaves the results as they were.
  try {
    filter = currentFilter();
    prepareRegex(attributes);
  } catch (const Exception& e) {
    vx::showError(e.Message);
    return;
  }
  ActSave->setEnabled(false);
  ActSaveSelected->setEnabled(false);
  if (!ModifyMode())
    StartSearch(filter, attributes);
  else
    StartModify(filter, attributes);
  // Also reached when StartModify has closed the window; close() defers the deletion, so the
  // members are still there.
  UpdateActions();
}

void TSearchFrm::showStatus(const QString& Text) {
  StatusPanels[1]->setText(Text);
  // Painted at once: the caller is in the middle of work, and an ordinary update would wait for
  // the event loop.
  StatusPanels[1]->repaint();
}

void TSearchFrm::StartSearch(const QString& Filter, const QString& Attributes) {
  TResultTabSheet* page = ResultPages->ActivePage();
  // A page without rows is used again, be it fresh or the result of a search that found nothing; a
  // page with rows is kept and a new one added.
  if (!page || page->ListView()->RowCount() > 0) page = AddResultPage();
  ResultPages->setCurrentWidget(page);
  TWaitCursor wait;
  std::unique_ptr<TSearchList> list = searchHits(Filter, Attributes);
  // The failure has been shown already; the page keeps what it had.
  if (!list) return;
  TSearchListView* view = page->ListView();
  view->SetSearchList(std::move(list));
  const int index = ResultPages->indexOf(page);
  ResultPages->setTabText(index, Filter);
  ResultPages->setTabToolTip(index, Filter);
  // The popup request is sent under this policy alone, so the menu starts to work once the page
  // has a list.
  view->setContextMenuPolicy(Qt::CustomContextMenu);
}

// Reads the hits for both modes and returns null after showing the error when the search fails.
// The hold and fSearching must be undone on each way out, and before a message box that needs
// input.
std::unique_ptr<TSearchList> TSearchFrm::searchHits(const QString& Filter,
                                                    const QString& Attributes) {
  std::unique_ptr<TSearchList> list;
  fSearching = true;
  // An Esc from before this search would otherwise end it at its first progress call.
  fEscWatch->SetPressed(false);
  fEscWatch->Hold(true);
  // The first callback shows the progress; the second handles waiting events, so that Esc is
  // noticed, and then tells whether it was pressed.
  TSearchProgress progress{[this](const QString& t) { showStatus(t); },
                           [this] {
                             QCoreApplication::processEvents();
                             return fEscWatch->Pressed();
                           }};
  try {
    // The search takes place inside this constructor, so the progress object on the stack lives
    // long enough.
    list = std::make_unique<TSearchList>(FConnection, fEncodedBasePath.FEncoded, Filter,
                                         Attributes, cbSearchLevel->currentIndex(),
                                         cbDerefAliases->currentIndex(), &progress);
  } catch (const ErrLDAP& e) {
    fEscWatch->Hold(false);
    fSearching = false;
    // A base that is not there is the usual cause: the message names it.
    vx::showError(e.ErrorCode() == kNoSuchObject
                      ? e.Message + QStringLiteral("\nSearch base: ") + fEncodedBasePath.FEncoded
                      : e.Message);
    return nullptr;
  } catch (const Exception& e) {
    fEscWatch->Hold(false);
    fSearching = false;
    vx::showError(e.Message);
    return nullptr;
  }
  fEscWatch->Hold(false);
  fSearching = false;
  // The text is tested because an emptied box leaves the parser of an earlier start in place. An
  // expression without items filters nothing.
  if (!edRegExp->toPlainText().isEmpty() && fSimpleParser && fSimpleParser->Count() > 0) {
    // Taken from the status before the next line overwrites it, so that the final text can still
    // begin with the count of the search.
    const QString prefix = RegexStatusPrefix(StatusPanels[1]->text());
    showStatus(QStringLiteral("Applying regular expression..."));
    showStatus(RegexMatchText(prefix, ApplyRegexFilter(*fSimpleParser, list->Entries())));
  }
  return list;
}

void TSearchFrm::StartModify(const QString& Filter, const QString& Attributes) {
  QString attributes = Attributes;
  // The operations are taken once here; the checks below and the count in the question refer to
  // the same set.
  const TModifyOps ops = ModifyBox->Operations();
  try {
    // The operations may refer to attributes the user did not ask for; they are added so that the
    // hits carry their values.
    AppendModifyAttributes(attributes, ops);
  } catch (const Exception& e) {
    vx::showError(e.Message);
    return;
  }
  // A Replace without an old value would replace nothing in any entry.
  for (const TModifyOp& op : ops)
    if (op.LdapOperation == moReplace && op.Value1.isEmpty()) {
      vx::showError(QStringLiteral("Replace of %1: \"Old value\" is empty, so no value would be "
                                   "replaced. Enter the value (or pattern) to replace.")
                        .arg(op.AttributeName));
      return;
    }
  // The hits are read first, so that the question can tell how many entries
  // the run will change; nothing is written before a Yes (Enter in any field
  // starts too).
  ModifyBox->SetSearchList(nullptr);
  std::unique_ptr<TSearchList> list;
  {
    TWaitCursor wait;
    list = searchHits(Filter, attributes);
  }
  // A failed search has shown its message, and the box stays without hits.
  if (!list) return;
  auto question = CreateCustomDialog(
      QStringLiteral("Apply %1 operation(s) to every entry found?").arg(ops.size()),
      mtConfirmation, mbYes | mbNo);
  question->setObjectName(QStringLiteral("ApplyBatchDlg"));
  question->setInformativeText(BatchHitsText(list->Entries()->Count(), list->Incomplete()));
  // No is the default, so an Enter held or repeated from the start does not confirm the changes.
  question->setDefaultButton(qobject_cast<QPushButton*>(question->dlgButton(mbNo)));
  if (question->execModal() != vx::ModalResult::Yes) return;
  ModifyBox->SetSearchList(std::move(list));
  // Events are handled while this runs: a disconnect or a close of the main window sets
  // fCloseAfterRun before it returns.
  ModifyBox->Run();
  // A disconnect during the run may have freed the connection.
  if (fCloseAfterRun) {
    close();
    return;
  }
  // The main window shows what the server holds now, as after a save.
  if (TSearchList* done = ModifyBox->SearchList())
    for (int i = 0; i < done->Entries()->Count(); ++i)
      MainFrm().EntryWritten(FConnection, done->Entries()->Items(i)->dn());
  // After the run, saving writes the protocol instead of the batch, as saveBatch decides from the
  // box's state.
  ActSave->setToolTip(QStringLiteral("Save protocol"));
  ActLoad->setToolTip(QString());
}

// Every result page comes from here, so each list has the same menu, selection and double-click
// handling. The connections end with the list when its page is removed.
TResultTabSheet* TSearchFrm::AddResultPage() {
  TResultTabSheet* page = ResultPages->AddPage(kResultsCaption);
  TSearchListView* view = page->ListView();
  connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& p) {
    // The selection may just have changed with the right click; the menu has to show the matching
    // state.
    UpdateActions();
    PopupMenu1->popup(view->viewport()->mapToGlobal(p));
  });
  connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TSearchFrm::UpdateActions);
  // A result opens in the editor, as Enter on it does.
  connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    // The enabled state stands for the conditions of the command, so a double-click does no more
    // than the menu would.
    if (index.isValid() && ActEdit->isEnabled()) ActEditExecute();
  });
  return page;
}

// ---------------------------------------------------------------------------
// Commands

TSearchListView* TSearchFrm::ActiveList() const {
  // Null once the destructor has cleared the pages, and callers also allow for there being no
  // active list.
  return ResultPages ? ResultPages->ActiveList() : nullptr;
}

bool TSearchFrm::hasRows() const {
  TSearchListView* view = ActiveList();
  return view && view->RowCount() > 0;
}

// The one place that decides what is enabled. It can be called at any time, even while the form is
// being built or taken apart, and works everything out afresh.
void TSearchFrm::UpdateActions() {
  if (!ResultPages) return;
  const bool search = !ModifyMode();
  // In search mode the box counts as new whatever it holds, so its state does not affect the
  // search commands.
  const TModBoxState box = ModifyBox && !search ? ModifyBox->State() : mbxNew;
  // Modify mode needs a batch that is ready. The second part stops an empty filter on the Custom
  // tab; the other tabs can start without one.
  ActStart->setEnabled((search || box == mbxReady) &&
                       (PageControl->currentWidget() != CustomSheet ||
                        !Memo1->toPlainText().isEmpty()));
  TSearchListView* view = ActiveList();
  // Depends on a list, not on rows, so a search without hits can be cleared too.
  ActClearAll->setEnabled(view && view->SearchList());
  ActLoad->setEnabled(!search && (box == mbxNew || box == mbxReady));
  // In search mode there must be rows to export; in modify mode the box must be past its new
  // state.
  ActSave->setEnabled((search && hasRows()) || (!search && box != mbxNew));
  // The run's close button stays in view until the run is over.
  for (QToolButton* b : {btnSearch, btnModify}) b->setEnabled(box != mbxRunning);
  // Reads ActStart as set above, so the order of these lines matters. hasRows also ensures that
  // view is not null before its selection is asked for.
  const bool selected = search && hasRows() && ActStart->isEnabled() && !view->SelectedRows().empty();
  for (QAction* a : {ActGoto, ActEdit, ActSaveSelected}) a->setEnabled(selected);
  // Stays at -1, which is no editor's number, when nothing is selected or the kind cannot be
  // worked out.
  int action = -1;
  if (selected) {
    try {
      TObjectInfo info(view->SelectedEntry(), false);
      action = info.ActionId();
    } catch (...) {
      // A kind that cannot be worked out has no editor.
    }
  }
  // Templates and plain entries have no editor of their own.
  ActProperties->setEnabled(selected && action >= aidUser);
}

namespace {

// Notes a close of the main window while input is held back: installed after
// the hold, it sees the close before the hold ignores it.
class TMainCloseWatch : public QObject {
 public:
  explicit TMainCloseWatch(QWidget* Main) : fMain(Main) {
    // Qt calls the filter installed last first, so this object must be created after the hold
    // begins. Without a main window it does nothing.
    if (fMain) qApp->installEventFilter(this);
  }
  ~TMainCloseWatch() override {
    if (fMain) qApp->removeEventFilter(this);
  }
  [[nodiscard]] bool Closing() const { return fClosing; }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    // The flag stays set for the life of the object, and the event passes on untouched, so this
    // watch observes without deciding.
    if (Event->type() == QEvent::Close && Watched == fMain) fClosing = true;
    return false;
  }

 private:
  QWidget* fMain;
  bool fClosing = false;
};

}  // namespace

void TSearchFrm::CopyMove(bool Move) {
  TSearchListView* view = ActiveList();
  // Checked here too, because these commands can be reached while an operation is handling events.
  if (fEntryOp || fSearching || !view || view->SelectedRows().empty()) return;
  // The dialog shows the first DN and the number of entries; the list works on its selection
  // itself.
  const QStringList dns = view->SelectedDns();
  TTargetData target;
  if (!ExecuteCopyDialog(this, dns.front(), int(dns.size()), target, FConnection, Move)) return;
  // The lambda captures by reference, which holds because runEntryOp calls it before returning.
  runEntryOp(Move ? QStringLiteral("Moving") : QStringLiteral("Copying"), target.Connection,
             [&](const TEntryOpHooks& Hooks) {
               return view->CopySelection(target.Connection, target.Dn, target.Rdn, Move, Hooks);
             });
  // A target the dialog opened goes with `target`.
}

void TSearchFrm::ActDeleteExecute() {
  TSearchListView* view = ActiveList();
  if (fEntryOp || fSearching || !view || view->SelectedRows().empty()) return;
  // A delete has no second connection to watch, hence the null target.
  runEntryOp(QStringLiteral("Deleting"), nullptr,
             [&](const TEntryOpHooks& Hooks) { return view->DeleteSelection(Hooks); });
}

// The common frame of copy, move and delete: it blocks input, shows progress, turns Esc, a
// disconnect or a closing main window into a stop, and carries out a postponed close at the end.
void TSearchFrm::runEntryOp(const QString& Verb, TLDAPSession* Target,
                            const std::function<TEntryOpResult(const TEntryOpHooks&)>& Op) {
  fEntryOp = true;
  fEntryOpStop = false;
  // Only a target other than the window's own connection is watched separately; a loss of the own
  // one arrives through SessionDisconnect.
  fOpTarget = Target && Target != FConnection ? Target : nullptr;
  if (fOpTarget) fOpTarget->OnDisconnect()->Add(this, &TSearchFrm::TargetDisconnect);
  QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
  fEscWatch->SetPressed(false);
  // The hold comes before the main-window watch, which has to be installed later to see a close
  // first.
  fEscWatch->Hold(true);
  TMainCloseWatch mainClose(main);
  TEntryOpHooks hooks;
  hooks.Progress = [&](int Done, int Total) {
    showStatus(QStringLiteral("%1: %2 of %3 objects. Press ESC to abort...")
                   .arg(Verb)
                   .arg(Done)
                   .arg(Total));
    // Lets key presses, closes and disconnects through, so that the test on the next line sees
    // them.
    QCoreApplication::processEvents();
    // Returning false asks the operation to stop: after a lost connection, an Esc or a request to
    // close the main window.
    return !fEntryOpStop && !fEscWatch->Pressed() && !mainClose.Closing();
  };
  // Questions and the error box take input.
  hooks.Asking = [this](bool Asking) { fEscWatch->Hold(!Asking); };
  // Tells the operation that the source connection is lost, so that it can be told apart from an
  // Esc.
  hooks.SourceGone = [this] { return fConnectionGone; };
  // Kept until the hold and the wait cursor are gone, since a message box shown earlier could not
  // be answered.
  QString error;
  {
    TWaitCursor wait;
    try {
      (void)Op(hooks);
    } catch (const std::exception& e) {
      error = messageOf(e);
    }
  }
  fEscWatch->Hold(false);
  // TargetDisconnect has already detached itself and cleared the pointer if the target went during
  // the operation.
  if (fOpTarget) fOpTarget->OnDisconnect()->Delete(this, &TSearchFrm::TargetDisconnect);
  fOpTarget = nullptr;
  // Cleared before the close below, which closeEvent would otherwise refuse.
  fEntryOp = false;
  if (fCloseAfterOp || mainClose.Closing()) {
    // The hold swallowed the first close of the main window, so it is asked again, from the event
    // loop, once this call has unwound. Closing() is true only if there was a main window, so main
    // is not null here.
    if (mainClose.Closing()) QTimer::singleShot(0, main, &QWidget::close);
    close();
    return;
  }
  // Replaces the progress text with the number of rows that remain.
  if (TSearchListView* view = ActiveList())
    showStatus(RetrievedText(view->RowCount()));
  if (!error.isEmpty()) vx::showError(error);
  UpdateActions();
}

void TSearchFrm::ActGotoExecute() {
  TSearchListView* view = ActiveList();
  TLdapEntry* entry = view ? view->SelectedEntry() : nullptr;
  if (!entry) return;
  // The tree of another connection would be walked with this DN.
  if (!MainFrm().ShowConnection(FConnection)) return;
  // Reached once the main window shows this connection, so the DN is looked up in the right tree.
  MainView().LocateEntry(entry->dn(), true);
}

void TSearchFrm::ActPropertiesExecute() {
  TSearchListView* view = ActiveList();
  TLdapEntry* entry = view ? view->SelectedEntry() : nullptr;
  if (!entry) return;
  // Copied, because the editor may change the entry before the DN is needed again.
  const QString dn = entry->dn();
  // The editor writes (and may rename) the entry itself: the rows follow
  // what it did once it has closed.
  QPointer<TSearchFrm> self(this);
  bool shown = false;
  fRenames.clear();
  // EntryRenamed notes renames between here and the end of the editor; the map is emptied first so
  // that older ones do not mix in.
  fRecordRenames = true;
  try {
    TObjectInfo info(entry, false);
    const int action = info.ActionId();
    // The same bound as in UpdateActions: kinds below aidUser have no editor, and then shown stays
    // false and no row is read again.
    if (action >= aidUser) shown = FConnection->DI()->EditProperty(this, action, dn);
  } catch (const Exception& e) {
    if (self) vx::showError(e.Message);
  }
  if (!self) return;
  fRecordRenames = false;
  // A disconnect meanwhile closes the window.
  if (shown && fRegistered) followChange(dn);
}

void TSearchFrm::ActEditExecute() {
  TSearchListView* view = ActiveList();
  TLdapEntry* entry = view ? view->SelectedEntry() : nullptr;
  if (!entry) return;
  const QString dn = entry->dn();
  TEditEntryFrm* editor = nullptr;
  try {
    // Reading the entry for the editor can fail; the message is then all that happens.
    editor = new TEditEntryFrm(this, dn, FConnection, EM_MODIFY);
  } catch (const Exception& e) {
    vx::showError(e.Message);
    return;
  }
  // What the editor wrote shows here and in the main window.
  editor->OnWrite = [this](TLdapEntry* Written) { followChange(Written->dn()); };
  // Writes are followed through the callback set above, while the editor is still open.
  editor->ShowModal();
}

void TSearchFrm::ActClearAllExecute() {
  LockControl(ResultPages, true);
  while (ResultPages->count() > 0) ResultPages->RemovePage(ResultPages->Page(0));
  // A new page follows at once, so the window is not left without a page after clearing.
  ResultPages->setCurrentWidget(AddResultPage());
  LockControl(ResultPages, false);
  UpdateActions();
}

void TSearchFrm::ActSaveExecute(bool Selected) {
  if (ModifyMode()) {
    // Saving a selection has no meaning for a batch, so that request is dropped.
    if (!Selected) saveBatch();
    return;
  }
  TSearchListView* view = ActiveList();
  if (ModifyMode() || !view || view->RowCount() == 0) return;
  // A copy of the selected rows as they are before the dialog opens.
  const std::vector<int> rows = view->SelectedRows();
  if (Selected && rows.empty()) return;
  SaveDialog->SetFilter(kSearchExportFilter);
  SaveDialog->SetDefaultExt(QStringLiteral("*.ldif"));
  SaveDialog->SetEncodingCombo(true);
  if (!SaveDialog->Execute(this)) return;
  // The chosen filter's position is the export kind, so the entries of kSearchExportFilter must
  // stay in the order of the enumeration. A position outside it saves nothing.
  const int kind = SaveDialog->FilterIndex();
  if (kind < ekLdifWindows || kind > ekDsml) return;
  try {
    TWaitCursor wait;
    // A null pointer for the rows exports the whole list.
    ExportSearchList(*view->SearchList(), Selected ? &rows : nullptr, TSearchExportKind(kind),
                     SaveDialog->Encoding(), SaveDialog->FileName());
  } catch (const Exception& e) {
    vx::showError(e.Message);
  }
}

void TSearchFrm::saveBatch() {
  if (!ModifyBox || ModifyBox->State() == mbxNew) return;
  // A finished run saves its protocol as text; before that, the batch itself is saved.
  const bool protocol = ModifyBox->State() == mbxDone;
  SaveDialog->SetFilter(protocol ? kProtocolFilter : kBatchFilter);
  // Saved batches must show in the filter of Load.
  SaveDialog->SetDefaultExt(protocol ? QStringLiteral("txt") : QStringLiteral("dwb"));
  // An export may have left the dialog on a later filter, while these lists have a single entry.
  SaveDialog->SetFilterIndex(1);
  SaveDialog->SetEncodingCombo(true);
  // A batch is not offered the name of an export or a protocol: its folder only.
  if (const QString last = SaveDialog->FileName(); !last.isEmpty()) {
    SaveDialog->SetDefaultFolder(QFileInfo(last).absolutePath());
    SaveDialog->SetFileName(QString());
  }
  if (!SaveDialog->Execute(this)) return;
  try {
    if (protocol)
      ModifyBox->SaveResults(SaveDialog->FileName(), SaveDialog->Encoding());
    else
      ModifyBox->Save(SaveDialog->FileName(), SaveDialog->Encoding());
  } catch (const Exception& e) {
    vx::showError(e.Message);
  }
}

void TSearchFrm::ActLoadExecute() {
  if (!ModifyBox || !ActLoad->isEnabled()) return;
  QFileDialog dlg(this, QStringLiteral("Load"), QString(), QStringLiteral("Dirwright batch file (*.dwb)"));
  dlg.setObjectName(QStringLiteral("LoadBatchDlg"));
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  // Cancelling leaves the batch in the box as it was.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  const QString file = dlg.selectedFiles().front();
  try {
    ModifyBox->Load(file);
  } catch (const EXmlException& e) {
    ShowParseError(1, this, QFileInfo(file).fileName(), e.Message(), e.Message2(), e.XmlText(),
                   e.Tag(), e.Line(), e.Position());
  } catch (const Exception& e) {
    vx::showError(e.Message);
  }
  // Loading can make the box ready, which enables Start and Save.
  UpdateActions();
}

void TSearchFrm::PathBtnClick() {
  const QString dn = MainFrm().PickEntry(QStringLiteral("Search base"), FConnection);
  // An empty DN means that no entry was picked, and the path stays.
  if (!dn.isEmpty()) fEncodedBasePath.SetEncoded(dn);
}

void TSearchFrm::edAttrBtnClick() {
  // Stays null when the schema cannot be read. The error is shown, and the dialog opens all the
  // same with the attributes typed so far.
  TLDAPSchema* schema = nullptr;
  try {
    schema = FConnection->Schema();
  } catch (const Exception& e) {
    vx::showError(e.Message);
  }
  TPickAttributesDlg dlg(this, schema, cbAttributes->currentText());
  if (dlg.exec() == QDialog::Accepted) cbAttributes->setEditText(dlg.Attributes());
}

// ---------------------------------------------------------------------------
// Window

void TSearchFrm::SessionDisconnect(void*) {
  // With an operation or a run on the stack, the window cannot go yet; otherwise it closes at
  // once, and closeEvent saves the settings while the connection is still there.
  if (fEntryOp || batchRunning()) {
    // The connection goes once this returns: its settings now, the window
    // after the operation or the run, which stops before its next entry.
    writeSettings();
    unregister();
    // Keeps closeEvent from writing settings to a connection that no longer exists, and answers
    // the SourceGone hook.
    fConnectionGone = true;
    if (batchRunning()) {
      fCloseAfterRun = true;
      // StartModify sees fCloseAfterRun when the run returns, and closes the window there.
      ModifyBox->Stop();
      return;
    }
    // runEntryOp reads this flag at its end and closes; the next progress call reads the other one
    // and stops.
    fCloseAfterOp = true;
    fEntryOpStop = true;
    // The rows' icons ask the connection: nothing is painted any more.
    setUpdatesEnabled(false);
    hide();
    return;
  }
  unregister();
  close();
}

void TSearchFrm::TargetDisconnect(void*) {
  if (fOpTarget) fOpTarget->OnDisconnect()->Delete(this, &TSearchFrm::TargetDisconnect);
  // Cleared so that runEntryOp does not reach for a connection that has gone.
  fOpTarget = nullptr;
  fEntryOpStop = true;
}

// May be called repeatedly: a disconnect, the close and the destructor each do so. After the first
// call the connection is not touched, which matters because it may be gone by the destructor.
void TSearchFrm::unregister() {
  if (fRegistered) {
    FConnection->OnDisconnect()->Delete(this, &TSearchFrm::SessionDisconnect);
    FConnection->OnRename()->Delete(this, &TSearchFrm::EntryRenamed);
  }
  fRegistered = false;
}

void TSearchFrm::EntryRenamed(void* Sender) {
  // Only the property editor asks for renames to be noted; others pass by.
  if (!fRecordRenames) return;
  // Sender is the rename record with both DNs, not the connection.
  const auto* renamed = static_cast<const TEntryRename*>(Sender);
  fRenames.insert(renamed->OldDn, renamed->NewDn);
}

// Brings the result pages and the main window up to date after an editor has written Dn. It
// receives the DN from before a rename and works out the present one itself.
void TSearchFrm::followChange(const QString& Dn) {
  // Taking the map and leaving an empty one means that a second write does not apply the same
  // renames again.
  const QHash<QString, QString> renames = std::exchange(fRenames, {});
  QString now = Dn;
  // If "cn=a,dc=x" was renamed to "cn=b,dc=x", now becomes the latter. The normalized forms are
  // compared, because the same DN may be spelled differently in the two places.
  for (auto it = renames.constBegin(); it != renames.constEnd(); ++it)
    if (NormalizedDn(it.key()) == NormalizedDn(Dn)) now = it.value();
  // Goes through all pages, since the same entry can be among the hits of several searches.
  for (int i = 0; i < ResultPages->count(); ++i)
    ResultPages->Page(i)->ListView()->FollowChange(now, renames);
  UpdateActions();
  // The main window's tree reads the renamed nodes again, and with them the
  // values of the focused one.
  if (renames.isEmpty())
    MainFrm().EntryWritten(FConnection, now);
  else
    MainFrm().EntriesRenamed(FConnection, renames);
}

void TSearchFrm::closeEvent(QCloseEvent* Event) {
  // The running search holds the connection and the page it fills.
  if (fSearching || fEntryOp || batchRunning()) {
    // Where the close is still wanted, a flag such as fCloseAfterOp repeats it after the work has
    // ended.
    Event->ignore();
    return;
  }
  if (!fConnectionGone) writeSettings();
  // Detached here rather than in the destructor alone: deletion comes later, and a disconnect in
  // between must not reach a closed window.
  unregister();
  Event->accept();
}

// Sees the events of the whole application, so it first narrows them down to this window.
// Returning true consumes the key before the focused control gets it.
bool TSearchFrm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::Close && Watched == parentWidget() && batchRunning()) {
    // The main window is going: the run ends before its next entry.
    fCloseAfterRun = true;
    ModifyBox->Stop();
    return false;
  }
  if (Event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(Watched);
  // Keys in dialogs and other windows belong to them, even when this window opened them.
  if (!widget || widget->window() != this) return false;
  const int key = static_cast<QKeyEvent*>(Event)->key();
  if (key == Qt::Key_Escape) {
    // The key is consumed even when closeEvent refuses, as it does during a search, where Esc
    // serves to stop the work.
    close();
    return true;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    // On a result it opens the result; in the query it starts the search.
    if (qobject_cast<TSearchListView*>(widget)) {
      // Enter on a list is consumed whether or not a result can be opened, so it does not start a
      // new search by accident.
      if (ActEdit->isEnabled()) ActEditExecute();
      return true;
    }
    // This holds for multi-line texts too: Enter in the Custom filter starts instead of adding a
    // line. While Start is disabled, the key goes on to the control.
    if (ActStart->isEnabled()) {
      ActStartExecute();
      return true;
    }
  }
  return false;
}
