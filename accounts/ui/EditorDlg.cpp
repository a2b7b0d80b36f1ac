/*
 * Supplies the account dialogs with their common frame, form layout helpers, a text list driven by
 * three buttons and a sortable member list. In the frame, accept calls the derived Save and turns
 * what it raises into an error box. The text list calls its owner's handlers before it touches a
 * row, so the entry and the list change in that order. The member list keeps each DN inside its
 * row, so sorting moves the data along with the text; the sorter holds column and direction, while
 * sortRows does the moving.
 */
#include "accounts/ui/EditorDlg.h"

#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

#include "directory/CollatedOrder.h"
#include "directory/LDAPClasses.h"
#include "directory/Misc.h"
#include "directory/ui/CloseGuard.h"
#include "directory/ui/InputDlg.h"
#include "directory/ui/Sorter.h"
#include "platform/Interaction.h"

// The entry exists before any derived constructor body runs, so those may call Entry() at once.
// The guard gets a lambda, so the virtual EditedBesideFields is resolved when the guard asks and
// reaches the derived dialog's answer once that is built.
TEditorDlg::TEditorDlg(QObject* Owner, TLDAPSession* Session, const QString& dn)
    : QDialog(OwnerWidget(Owner)), fEntry(std::make_unique<TLdapEntry>(Session, dn)) {
  // OK writes; closing another way with edits asks first.
  fCloseGuard = new TCloseGuard(this, {}, [this] { return EditedBesideFields(); });
}

// Defined here because the header only declares TLdapEntry, and the unique_ptr needs the full type
// to delete it.
TEditorDlg::~TEditorDlg() = default;

// QDialog::accept is reached only after Save returned normally, so an Accepted result from here
// means that Save ran to its end.
void TEditorDlg::accept() {
  try {
    Save();
  } catch (const std::exception& e) {
    ShowEditorError(messageOf(e));
    return;
  }
  QDialog::accept();
}

void TEditorDlg::ShowLockedName(QLineEdit* NameEdit, const QString& Name) {
  NameEdit->setText(Name);
  NameEdit->setEnabled(false);
  setWindowTitle(PropertiesCaption(Name));
}

// Bind is virtual: called from a derived constructor it reaches that class's override, but not one
// of a class derived further. The object name is set before Bind, so an override can read the
// attribute from it.
QLineEdit* TEditorDlg::BoundEdit(QWidget* Parent, const char* Attribute) {
  QLineEdit* edit = NamedEdit(Parent, Attribute);
  Bind(edit, Parent);
  return edit;
}

QPlainTextEdit* TEditorDlg::BoundMemo(QWidget* Parent, const char* Attribute) {
  QPlainTextEdit* memo = NamedMemo(Parent, Attribute);
  Bind(memo, Parent);
  return memo;
}

void TEditorDlg::Bind(QWidget*, QWidget*) {}

// Climbs from Owner itself through its QObject parents to the first widget and returns that
// widget's top-level window. An owner that is no widget, such as an action, thus still leads to
// the window it belongs to.
QWidget* OwnerWidget(QObject* Owner) {
  for (QObject* o = Owner; o; o = o->parent())
    if (auto* w = qobject_cast<QWidget*>(o)) return w->window();
  return nullptr;
}

QString PropertiesCaption(const QString& Name) {
  return QStringLiteral("Properties of %1").arg(Name);
}

void RaiseMustHaveValue(const QString& Field) {
  throw Exception(QStringLiteral("%1 must have a value!").arg(Field));
}

void ShowEditorError(const QString& Text) {
  vx::interaction().message(vx::MessageKind::Error, QStringLiteral("Error"), Text);
}

QLineEdit* NamedEdit(QWidget* Parent, const char* Name) {
  auto* edit = new QLineEdit(Parent);
  edit->setObjectName(QString::fromLatin1(Name));
  return edit;
}

QLineEdit* NamedPasswordEdit(QWidget* Parent, const char* Name) {
  QLineEdit* edit = NamedEdit(Parent, Name);
  edit->setEchoMode(QLineEdit::Password);
  return edit;
}

QPlainTextEdit* NamedMemo(QWidget* Parent, const char* Name) {
  auto* memo = new QPlainTextEdit(Parent);
  memo->setObjectName(QString::fromLatin1(Name));
  // Tab moves on to the next field instead of putting a tab character into the text.
  memo->setTabChangesFocus(true);
  memo->setFixedHeight(memo->fontMetrics().lineSpacing() * 4 + 12);
  return memo;
}

QPushButton* NamedButton(QWidget* Parent, const char* Name, const QString& Caption) {
  auto* button = new QPushButton(Caption, Parent);
  button->setObjectName(QString::fromLatin1(Name));
  // Push buttons in a dialog are auto-default unless told otherwise, and would then take Enter
  // while they have the focus.
  button->setAutoDefault(false);
  return button;
}

namespace {

// The buddy makes the "&" shortcut of the caption move the focus to the field.
QLabel* captionOf(const TFormRow& Row, QWidget* Parent) {
  auto* label = new QLabel(Row.Caption, Parent ? Parent : Row.Field->parentWidget());
  label->setBuddy(Row.Field);
  return label;
}

}  // namespace

// A grid made here has no parent and is not freed by this class, so the caller has to install
// Grid() in a widget or layout.
TFieldGrid::TFieldGrid(QWidget* LabelParent, QGridLayout* Grid)
    : fLabelParent(LabelParent), fGrid(Grid ? Grid : new QGridLayout) {}

// Each form column takes two grid columns, captions in Column * 2 and fields in the next. For
// Column 1 these are 2 and 3. A field in Column 0 with Span 2 covers 2 * 2 - 1 = 3 grid columns, 1
// to 3. Column indexes fRow, so it must be 0 or 1.
QLabel* TFieldGrid::Add(const TFormRow& Row) {
  const int row = fRow[Row.Column];
  const int column = Row.Column * 2;
  QLabel* label = nullptr;
  if (!Row.Caption.isEmpty()) {
    label = captionOf(Row, fLabelParent);
    fGrid->addWidget(label, row, column);
  }
  fGrid->addWidget(Row.Field, row, column + 1, 1, Row.Span * 2 - 1);
  advance(Row.Column, Row.Span);
  return label;
}

void TFieldGrid::Add(std::initializer_list<TFormRow> Rows) {
  for (const TFormRow& row : Rows) Add(row);
}

// The widget also takes the caption's place: Span 1 covers two grid columns and Span 2 all four.
void TFieldGrid::AddWide(QWidget* Widget, int Column, int Span) {
  fGrid->addWidget(Widget, fRow[Column], Column * 2, 1, Span * 2);
  advance(Column, Span);
}

void TFieldGrid::AddWide(QLayout* Layout, int Column, int Span) {
  fGrid->addLayout(Layout, fRow[Column], Column * 2, 1, Span * 2);
  advance(Column, Span);
}

// After a spanning row the other column is set to the same position: from {2, 1}, a row of Column
// 0 with Span 2 goes into row 2 and leaves {3, 3}. The other position is overwritten, so a
// spanning row belongs in the column that is at least as far down.
void TFieldGrid::advance(int Column, int Span) {
  fRow[Column] += 1;
  if (Span > 1) fRow[1 - Column] = fRow[Column];
}

QList<QLabel*> AddLabelled(QBoxLayout* Layout, std::initializer_list<TFormRow> Rows) {
  QList<QLabel*> labels;
  for (const TFormRow& row : Rows) {
    QLabel* label = captionOf(row, nullptr);
    Layout->addWidget(label);
    Layout->addWidget(row.Field);
    labels << label;
  }
  return labels;
}

// The list takes all spare width, and the stretch under the buttons keeps them at the top. The
// returned layout has no parent yet; the caller must add it to one.
QHBoxLayout* ListWithButtons(QWidget* List, const QList<QPushButton*>& Buttons) {
  auto* row = new QHBoxLayout;
  row->addWidget(List, 1);
  auto* column = new QVBoxLayout;
  for (QPushButton* button : Buttons) column->addWidget(button);
  column->addStretch(1);
  row->addLayout(column);
  return row;
}

QString FirstValue(TLdapEntry* Entry, const QString& Attribute) {
  const TLdapAttribute* a = Entry->Attributes()->AttributeOf(Attribute);
  return a && a->ValueCount() > 0 ? a->Values(0)->AsString() : QString();
}

QString ParentPath(const QString& Dn) {
  return DnToPath(ParentDn(Dn));
}

QString DroppedFile(const QMimeData* Data) {
  if (!Data || !Data->hasUrls()) return {};
  for (const QUrl& url : Data->urls())
    if (url.isLocalFile()) return url.toLocalFile();
  return {};
}

bool IsFieldExit(const QEvent* Event) {
  if (Event->type() != QEvent::FocusOut) return false;
  const Qt::FocusReason reason = static_cast<const QFocusEvent*>(Event)->reason();
  return reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason;
}

// Load runs only for a drop that brings a local file. The event counts as handled even without
// one, so the panel's own handling does not see it.
bool PictureDropEvent(QEvent* Event, const std::function<void(const QString& File)>& Load) {
  if (Event->type() == QEvent::DragEnter) {
    auto* e = static_cast<QDragEnterEvent*>(Event);
    if (!DroppedFile(e->mimeData()).isEmpty()) e->acceptProposedAction();
    return true;
  }
  if (Event->type() != QEvent::Drop) return false;
  auto* e = static_cast<QDropEvent*>(Event);
  const QString file = DroppedFile(e->mimeData());
  if (!file.isEmpty()) {
    e->acceptProposedAction();
    Load(file);
  }
  return true;
}

// The memo works with single line feeds, so "A$B" becomes "A\r\nB" and then "A\nB".
QString MemoText(const QString& Stored) {
  return DollarToCRLF(Stored).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

// The reverse of MemoText: the line feeds become CRLF first, because that is the form CRLFToDollar
// converts.
QString StoredText(const QPlainTextEdit* Memo) {
  return CRLFToDollar(Memo->toPlainText().replace(u'\n', QLatin1String("\r\n")));
}

// ---------------------------------------------------------------------------
// Text list with Add, Edit and Remove

TTextListEditor::TTextListEditor(QListWidget* List, QPushButton* AddBtn, QPushButton* EditBtn,
                                 QPushButton* RemoveBtn, QString AddCaption, QString EditCaption,
                                 QString Prompt)
    : QObject(List),
      fList(List),
      fEditBtn(EditBtn),
      fRemoveBtn(RemoveBtn),
      fAddCaption(std::move(AddCaption)),
      fEditCaption(std::move(EditCaption)),
      fPrompt(std::move(Prompt)) {
  // Nothing is selected yet; from here on the selection signal keeps both buttons right through
  // updateButtons. Add needs no selection, so its button is not kept. This object is a child of
  // the list and is deleted with it.
  fEditBtn->setEnabled(false);
  fRemoveBtn->setEnabled(false);
  connect(AddBtn, &QPushButton::clicked, this, &TTextListEditor::Add);
  connect(EditBtn, &QPushButton::clicked, this, &TTextListEditor::Edit);
  connect(RemoveBtn, &QPushButton::clicked, this, &TTextListEditor::Remove);
  connect(List, &QListWidget::itemSelectionChanged, this, &TTextListEditor::updateButtons);
}

// The current item can remain current after it was deselected, so both are checked; Edit and
// Remove act on the current item.
void TTextListEditor::updateButtons() {
  const bool selected = fList->currentItem() && fList->currentItem()->isSelected();
  fEditBtn->setEnabled(selected);
  fRemoveBtn->setEnabled(selected);
}

// The preset is only the starting text of the input dialog. Cancel or an empty text returns before
// any handler runs, and if OnAdd raises, no row is added and OnChange is not called.
void TTextListEditor::Add() {
  QString text = OnPreset ? OnPreset() : QString();
  if (!InputDlg(fAddCaption, fPrompt, text, QChar(), false, QString(), fList->window()) ||
      text.isEmpty())
    return;
  if (OnAdd) OnAdd(text);
  fList->addItem(text);
  if (OnChange) OnChange();
}

// The old text is copied before the row changes, so OnEdit can find the value to replace.
// Confirming without a change still calls the handlers, with Old equal to New.
void TTextListEditor::Edit() {
  QListWidgetItem* item = fList->currentItem();
  if (!item) return;
  const QString old = item->text();
  QString text = old;
  if (!InputDlg(fEditCaption, fPrompt, text, QChar(), false, QString(), fList->window()) ||
      text.isEmpty())
    return;
  if (OnEdit) OnEdit(old, text);
  item->setText(text);
  if (OnChange) OnChange();
}

void TTextListEditor::Remove() {
  QListWidgetItem* item = fList->currentItem();
  if (!item) return;
  // Taken before the row leaves the list, since the item has no position afterwards. Removing row
  // 2 of three leaves two rows, and min(2, 1) selects row 1.
  const int row = fList->row(item);
  if (OnRemove) OnRemove(item->text());
  delete fList->takeItem(row);
  if (fList->count() > 0) fList->setCurrentRow(std::min(row, fList->count() - 1));
  // Called directly, so that both buttons are also disabled when the list became empty and no
  // other row was chosen.
  updateButtons();
  if (OnChange) OnChange();
}

// ---------------------------------------------------------------------------
// Member list

namespace {

// Both values are stored on column 0 of the row. The flag is separate from the DN, so a row whose
// look-up was given up can count as looked without having one.
constexpr int kDnRole = Qt::UserRole + 1;
constexpr int kLookedRole = Qt::UserRole + 2;

}  // namespace

TMemberList::TMemberList(QTreeWidget* List) : fList(List), fSorter(new TListViewSorter(this)) {
  fList->setColumnCount(2);
  fList->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Path")});
  fList->setRootIsDecorated(false);
  fList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  fList->setSelectionBehavior(QAbstractItemView::SelectRows);
  fList->setUniformRowHeights(true);
  fList->header()->resizeSection(0, 120);
  fList->header()->resizeSection(1, 220);
  // The sorter settles column and direction; the rows themselves are moved by sortRows.
  fSorter->OnSort = [this](int column, bool asc) { sortRows(column, asc); };
  fSorter->SetListView(fList);
}

// The test is for null, not for empty: an empty but non-null Dn marks the row as looked up. With a
// null Dn the Path is not used, and SetLooked fills it in later.
QTreeWidgetItem* TMemberList::AddRow(const QString& Caption, const QString& Dn,
                                     const QString& Path) {
  auto* row = new QTreeWidgetItem(fList);
  row->setText(0, Caption);
  if (!Dn.isNull()) SetLooked(row, Dn, Path);
  return row;
}

QString TMemberList::Dn(const QTreeWidgetItem* Row) {
  return Row->data(0, kDnRole).toString();
}

bool TMemberList::Looked(const QTreeWidgetItem* Row) {
  return Row->data(0, kLookedRole).toBool();
}

void TMemberList::SetLooked(QTreeWidgetItem* Row, const QString& Dn, const QString& Path) {
  Row->setData(0, kDnRole, Dn);
  Row->setData(0, kLookedRole, true);
  Row->setText(1, Path);
}

// Rows not looked up yet are skipped, so false does not rule out a member while such rows remain.
bool TMemberList::HasDn(const QString& Dn) const {
  for (int i = 0; i < fList->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = fList->topLevelItem(i);
    if (Looked(row) && QString::localeAwareCompare(TMemberList::Dn(row), Dn) == 0) return true;
  }
  return false;
}

void TMemberList::ColumnClick(int Column) {
  fSorter->ColumnClick(Column);
}

// The first time, a click on column 0 makes the name the sort column. Later the rows are sorted
// directly, because another click on the same column would reverse the order.
void TMemberList::Resort() {
  if (fSorter->SortColumn() < 0)
    fSorter->ColumnClick(0);
  else
    sortRows(fSorter->SortColumn(), fSorter->SortAsc());
}

// The order holds old row numbers: the texts b, c, a sorted upwards give 2, 0, 1. Taking the rows
// out does not delete them, but the tree forgets its current row and selection, so both are saved
// first and restored once the rows are back. NoUpdate keeps setting the current row from changing
// the selection.
void TMemberList::sortRows(int Column, bool Asc) {
  const int n = fList->topLevelItemCount();
  if (n < 2) return;
  QStringList texts;
  texts.reserve(n);
  for (int i = 0; i < n; ++i) texts << fList->topLevelItem(i)->text(Column).toCaseFolded();
  const std::vector<int> order = vx::collatedOrder(texts, Asc);
  QTreeWidgetItem* current = fList->currentItem();
  const QList<QTreeWidgetItem*> selected = fList->selectedItems();
  const QList<QTreeWidgetItem*> items = fList->invisibleRootItem()->takeChildren();
  QList<QTreeWidgetItem*> sorted;
  sorted.reserve(n);
  for (int i : order) sorted << items[i];
  fList->addTopLevelItems(sorted);
  if (current) fList->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  for (QTreeWidgetItem* row : selected) row->setSelected(true);
}

// Before the first sort the sorter's column is negative; the name column is reported then.
int TMemberList::ColumnToSort() const {
  return std::max(fSorter->SortColumn(), 0);
}

bool TMemberList::Descending() const {
  return !fSorter->SortAsc();
}

// The position is looked up anew for each row, since earlier deletions shift it: with rows 1 and 3
// of five removed in that order, the second is found at 2, and the former row 4 gets the focus
// there. It is taken before Removing runs, so that handler must not add, move or delete rows.
bool TMemberList::RemoveSelected(const std::function<void(QTreeWidgetItem* Row)>& Removing) {
  const QList<QTreeWidgetItem*> selected = fList->selectedItems();
  if (selected.isEmpty()) return false;
  int last = 0;
  for (QTreeWidgetItem* row : selected) {
    last = fList->indexOfTopLevelItem(row);
    if (Removing) Removing(row);
    delete fList->takeTopLevelItem(last);
  }
  if (fList->topLevelItemCount() > 0) {
    QTreeWidgetItem* focus = fList->topLevelItem(std::min(last, fList->topLevelItemCount() - 1));
    fList->setCurrentItem(focus);
  }
  return true;
}
