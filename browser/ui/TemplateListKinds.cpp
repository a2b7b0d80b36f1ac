// The value lists: grid, list and listbox.
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QSet>
#include <QStyledItemDelegate>
#include <utility>

#include "browser/Params.h"
#include "browser/ui/TemplateKinds.h"
#include "directory/LDAPClasses.h"
#include "directory/Xml.h"
#include "directory/ui/InputDlg.h"

namespace {

constexpr int kRowHeight = 18;
constexpr int kGridLineWidth = 1;

// Enter in a cell's editor commits the text and moves on, as in the grid.
class TEditGridDelegate : public QStyledItemDelegate {
 public:
  // Parented to the grid, which therefore deletes the delegate and outlives the pointer kept here.
  explicit TEditGridDelegate(TEditGrid* Grid) : QStyledItemDelegate(Grid), fGrid(Grid) {}

 protected:
  // The order matters: commitData puts the text into the cell first, because MoveOnEnter looks at
  // the last cell's text to decide whether to add a row. Moving first would make a row just typed
  // into look empty, and Enter would wrap to the top.
  bool eventFilter(QObject* Object, QEvent* Event) override {
    if (Event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(Event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        auto* editor = qobject_cast<QWidget*>(Object);
        emit commitData(editor);
        emit closeEditor(editor, QAbstractItemDelegate::NoHint);
        fGrid->MoveOnEnter(key->modifiers() & Qt::ShiftModifier);
        // The key is consumed here so that the standard delegate does not handle the same Enter a
        // second time.
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(Object, Event);
  }

 private:
  TEditGrid* fGrid;
};

}  // namespace

// ---------------------------------------------------------------------------
// TEditGrid

TEditGrid::TEditGrid(QWidget* Parent) : QTableWidget(5, 1, Parent) {
  horizontalHeader()->hide();
  verticalHeader()->hide();
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  verticalHeader()->setMinimumSectionSize(kRowHeight);
  // The triggers include a change of the current cell, so the setCurrentCell at the end of
  // MoveOnEnter is enough to open the next editor.
  setEditTriggers(QAbstractItemView::AllEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setItemDelegate(new TEditGridDelegate(this));
}

// Rows added by setRowCount have no item until a text is set, so a missing item reads as empty
// text.
QString TEditGrid::CellText(int Row) const {
  const QTableWidgetItem* i = item(Row, 0);
  return i ? i->text() : QString();
}

// Both branches raise itemChanged when the text changes, and that is how the grid control learns
// of rows set by the program as well as by the user.
void TEditGrid::SetCellText(int Row, const QString& Text) {
  if (QTableWidgetItem* i = item(Row, 0))
    i->setText(Text);
  else
    setItem(Row, 0, new QTableWidgetItem(Text));
}

// Steps one column, then carries into the next or previous row; with a single column every step
// carries. With 5 rows, Enter on row 1 goes to row 2. On row 4 it appends row 5 if row 4 has text,
// else it wraps to row 0. Shift+Enter on row 0 wraps to row 4.
void TEditGrid::MoveOnEnter(bool Back) {
  const int step = Back ? -1 : 1;
  const int lastColumn = columnCount() - 1;
  // Without a current cell Qt reports -1 for row and column; that counts as the first cell.
  int row = std::max(currentRow(), 0);
  int column = std::max(currentColumn(), 0) + step;
  if (column > lastColumn) {
    column = 0;
    row += step;
  } else if (column < 0) {
    column = lastColumn;
    row += step;
  }
  if (row >= rowCount()) {
    const QTableWidgetItem* last = item(rowCount() - 1, lastColumn);
    if (last && !last->text().isEmpty()) {
      setRowCount(rowCount() + 1);
      row = rowCount() - 1;
    } else {
      row = 0;
    }
  } else if (row < 0) {
    row = rowCount() - 1;
  }
  setCurrentCell(row, column);
}

// Reached when the grid itself has the focus; while a cell editor is open, the delegate's event
// filter takes Enter instead.
void TEditGrid::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
    MoveOnEnter(Event->modifiers() & Qt::ShiftModifier);
    return;
  }
  QTableWidget::keyPressEvent(Event);
}

// ---------------------------------------------------------------------------
// grid

TTemplateCtrlGrid::TTemplateCtrlGrid(TTemplateAttribute* Attribute)
    : TWidgetControl(Attribute), fGrid(new TEditGrid) {
  SetWidget(fGrid);
  QObject::connect(fGrid, &QTableWidget::itemChanged, fGrid, [this](QTableWidgetItem* Item) {
    // Read fills the cells under fShowing, so loading marks no row. Without the guard every loaded
    // row would count as changed, and Write would store its displayed text over the original
    // bytes.
    if (!fShowing) fChangedRows.insert(Item->row());
  });
  // Cell edits are written when the grid is left.
  HookExit(true);
}

void TTemplateCtrlGrid::LoadParams(TXmlNode* Element) {
  // With the automatic height off, `rows` is skipped entirely, the row count included.
  if (!fAutoSizeY) return;
  const TXmlNode* rows = Element->NodeByName(QStringLiteral("rows"), true);
  if (!rows) return;
  const int n = StrToIntChecked(rows->Content(), rows->Name());
  fGrid->setRowCount(n);
  // Each row takes its height plus a grid line, with half a row to spare: 5 rows give 19 * 5 + 9 =
  // 104 pixels.
  fGrid->resize(fGrid->width(), (kRowHeight + kGridLineWidth) * n + kRowHeight / 2);
}

void TTemplateCtrlGrid::SetValue(TTemplateAttributeValue* Value) {
  const QString text = Value->AsString();
  // n ends up one past the last filled row, so gaps are not reused: with rows "a", "", "b" it is 3
  // and the new text goes into row 3.
  int n = 0;
  for (int r = fGrid->rowCount() - 1; r >= 0; --r) {
    if (!fGrid->CellText(r).isEmpty()) {
      n = r + 1;
      break;
    }
  }
  for (int r = 0; r < n; ++r)
    if (fGrid->CellText(r).compare(text, Qt::CaseInsensitive) == 0) return;
  if (n == fGrid->rowCount()) fGrid->setRowCount(n + 1);
  // This marks row n as changed through itemChanged, so a later Write stores it as value n.
  fGrid->SetCellText(n, text);
  ControlChange();
}

void TTemplateCtrlGrid::Read() {
  // The rollback restores the flag on every way out, the early return for an unbound control
  // included.
  const QScopedValueRollback<bool> showing(fShowing, true);
  fChangedRows.clear();
  for (int r = 0; r < fGrid->rowCount(); ++r) fGrid->SetCellText(r, QString());
  if (!fLdapAttribute) return;
  const int count = fLdapAttribute->ValueCount();
  // Rows are added but not taken away: a grid that grew to 7 rows for 7 values keeps 7 when it
  // next shows 2, the rest being empty.
  if (fGrid->rowCount() < count) fGrid->setRowCount(count);
  for (int i = 0; i < count; ++i) fGrid->SetCellText(i, fLdapAttribute->Values(i)->AsString());
}

void TTemplateCtrlGrid::Write() {
  if (!fLdapAttribute) return;
  // The set is emptied before the loop, so a row marked while values are being written goes into a
  // fresh set and does not disturb the iteration.
  for (const int r : std::exchange(fChangedRows, {})) {
    // The set is sorted, so the first row past the end means the remaining ones are past it too.
    // For a row beyond the last value, values are added until that index exists: row 4 with 2
    // values present needs indexes 2, 3 and 4.
    if (r >= fGrid->rowCount()) break;
    while (fLdapAttribute->ValueCount() <= r) fLdapAttribute->AddValue();
    fLdapAttribute->Values(r)->SetAsString(fGrid->CellText(r));
  }
}

// Recomputes the template's default texts from the entry of the changed attribute and lays them
// over the first rows; rows after the defaults keep their text.
void TTemplateCtrlGrid::EventProc(TLdapAttribute* Attribute, TEventType Event) {
  const int defaults = fTemplateAttribute ? fTemplateAttribute->ValuesCount() : 0;
  if (Event != etChange || defaults == 0) return;
  if (fGrid->rowCount() < defaults) fGrid->setRowCount(defaults);
  for (int i = 0; i < defaults; ++i) {
    const QString text =
        FormatParams(fTemplateAttribute->Values(i)->AsString(), Attribute->Entry());
    // Equal cells are skipped so that they stay unmarked and Write leaves their values alone.
    if (text != fGrid->CellText(i)) fGrid->SetCellText(i, text);
  }
  Write();
}

// ---------------------------------------------------------------------------
// list

TTemplateCtrlList::TTemplateCtrlList(TTemplateAttribute* Attribute)
    : TWidgetControl(Attribute), fList(new QListWidget) {
  SetWidget(fList);
  HookExit();
}

void TTemplateCtrlList::SetLine(int Index, const QString& Text) {
  // Changing only the text keeps the value bytes stored on the item, so Write finds the old value
  // and changes it in place.
  fList->item(Index)->setText(Text);
  ControlChange();
}

void TTemplateCtrlList::Add(const QString& Text) {
  fList->addItem(Text);
  ControlChange();
}

void TTemplateCtrlList::Delete(int Index) {
  // takeItem hands the item over to the caller, which must delete it. The value itself goes at the
  // next Write, which still has its bytes in fShownValues but finds no line for them.
  delete fList->takeItem(Index);
  ControlChange();
}

void TTemplateCtrlList::SetValue(TTemplateAttributeValue* Value) {
  const QString text = Value->AsString();
  for (int i = 0; i < fList->count(); ++i)
    if (fList->item(i)->text().compare(text, Qt::CaseInsensitive) == 0) return;
  Add(text);
}

namespace {

// The bytes of the value a line shows; none for a line of the user's own.
constexpr int kValueRole = Qt::UserRole + 1;

}  // namespace

void TTemplateCtrlList::Read() {
  fList->clear();
  fShownValues.clear();
  if (!fLdapAttribute) return;
  for (int i = 0; i < fLdapAttribute->ValueCount(); ++i) {
    TLdapAttributeData* v = fLdapAttribute->Values(i);
    const QString text = v->AsString();
    // An empty value gets no line and is not remembered as shown, so its absence from the list
    // does not count as a removal.
    if (text.isEmpty()) continue;
    auto* item = new QListWidgetItem(text, fList);
    item->setData(kValueRole, v->Data());
    fShownValues << v->Data();
  }
}

// Only what the user changed is written, as in the grid: a line left as it
// was keeps its value's bytes, which need not be UTF-8 (the line shows them
// with replacement characters).
void TTemplateCtrlList::Write() {
  if (!fLdapAttribute) return;
  // Two passes: the lines are stored first, then values shown before but no longer held by a line
  // are deleted. With A, B, C shown, B changed to X, C removed and D added, the first pass leaves
  // A, turns B into X and adds D; the second finds only C to delete.
  QList<QByteArray> kept;
  for (int l = 0; l < fList->count(); ++l) {
    QListWidgetItem* item = fList->item(l);
    const QString text = item->text();
    const QVariant shown = item->data(kValueRole);
    // Values are found by bytes rather than by line number, since empty values have no line and
    // positions can differ. A typed line, or one whose value has gone, gives -1 and is added.
    const int i = shown.isValid() ? fLdapAttribute->IndexOf(shown.toByteArray()) : -1;
    TLdapAttributeData* v = nullptr;
    if (i >= 0) {
      v = fLdapAttribute->Values(i);
      // The comparison is on the decoded text, the form the line shows. A value with the same text
      // that is no longer present is set again from its own bytes, not from the text, which might
      // not reproduce them.
      if (v->AsString() != text)
        v->SetAsString(text);
      else if (!v->IsPresent())
        v->SetData(QByteArray(v->Data()));
    } else {
      v = fLdapAttribute->AddValue(text);
    }
    // A line that leaves no present value is not kept, so the second pass treats its former bytes
    // as removed.
    if (!v->IsPresent()) continue;
    // The line now carries the new bytes; with the old ones the next Write would miss the value
    // and add another.
    item->setData(kValueRole, v->Data());
    kept << v->Data();
  }
  const QSet<QByteArray> stays(kept.begin(), kept.end());
  for (const QByteArray& bytes : std::exchange(fShownValues, kept)) {
    // Bytes still held by some line must stay: a line removed and typed again has the same bytes
    // as before, and deleting them would lose the value just stored.
    if (stays.contains(bytes)) continue;
    const int i = fLdapAttribute->IndexOf(bytes);
    if (i >= 0) fLdapAttribute->Values(i)->Delete();
  }
  // An empty value is a place kept for one (a new entry's); no line shows it,
  // and once the list holds its lines it stands for nothing.
  for (int i = 0; i < fLdapAttribute->ValueCount(); ++i) {
    TLdapAttributeData* v = fLdapAttribute->Values(i);
    if (v->IsPresent() && v->DataSize() == 0 && !kept.isEmpty()) v->Delete();
  }
}

void TTemplateCtrlList::EventProc(TLdapAttribute* Attribute, TEventType Event) {
  const int defaults = fTemplateAttribute ? fTemplateAttribute->ValuesCount() : 0;
  if (Event != etChange || defaults == 0) return;
  // Unlike the grid, the whole list is replaced, lines added by the user included. The new lines
  // carry no value bytes, so Write adds them and deletes the values shown earlier whose bytes do
  // not recur. Items are added directly, without a change report for each line.
  fList->clear();
  for (int i = 0; i < defaults; ++i)
    fList->addItem(FormatParams(fTemplateAttribute->Values(i)->AsString(), Attribute->Entry()));
  Write();
}

// ---------------------------------------------------------------------------
// listbox

TTemplateCtrlListBox::TTemplateCtrlListBox(TTemplateAttribute* Attribute)
    : TTemplateCtrlPanel(Attribute), fList(std::make_unique<TTemplateCtrlList>(Attribute)) {
  SetBevel(QStringLiteral("lowered"));
  fList->SetParentControl(this);
  QListWidget* list = fList->ListBox();
  QObject::connect(list, &QListWidget::currentRowChanged, list, [this] { UpdateButtons(); });
  fPanel->resize(fPanel->width(), list->height() + 41);
  new TResizeWatch(fPanel, [this] { LayoutControls(); });
}

TTemplateCtrlListBox::~TTemplateCtrlListBox() = default;

void TTemplateCtrlListBox::LoadParams(TXmlNode* Element) {
  TTemplateCtrlPanel::LoadParams(Element);
  // The children only set fields and create buttons; the layout follows after the loop, so margin,
  // orientation, alignment and buttons may come in any order.
  for (int i = 0; i < Element->Count(); ++i) {
    TXmlNode* child = Element->GetNodes(i);
    if (child->Name() == QLatin1String("margin")) {
      fMargin = StrToIntChecked(child->Content(), child->Name());
    } else if (child->Name() == QLatin1String("buttons")) {
      for (int b = 0; b < child->Count(); ++b) {
        TXmlNode* e = child->GetNodes(b);
        if (e->Name() == QLatin1String("button"))
          addButton(e);
        else if (e->Name() == QLatin1String("orientation"))
          fVertical = e->Content() == QLatin1String("vertical");
        else if (e->Name() == QLatin1String("alignment"))
          fLeft = e->Content() == QLatin1String("left");
      }
    }
  }
  fList->LoadParams(Element);
  QListWidget* list = fList->ListBox();
  // LayoutControls keeps the list's y position, so the top margin has to be set here first.
  list->move(list->x(), fMargin);
  fPanel->setObjectName(fName);
  list->setObjectName(QStringLiteral("list"));
  LayoutControls();
  UpdateButtons();
  if (fEditBtn)
    QObject::connect(list, &QListWidget::itemDoubleClicked, list, [this] { EditAction(); });
}

// Default size and text are set before Load, so that the element's own settings win, and the
// largest button is measured after it. A type that matches no branch gives a plain button without
// text or action.
void TTemplateCtrlListBox::addButton(TXmlNode* Element) {
  const QString type = Element->AttributeValue(QStringLiteral("type"));
  TTemplateControl* control;
  QPushButton* button;
  if (type == QLatin1String("browse")) {
    auto* browse = new TTemplateCtrlPickupDlg(nullptr);
    // The picked entries' values go to the inner list, not to this panel control.
    browse->SetDataControl(fList.get());
    fBrowseBtn = browse;
    control = browse;
    button = browse->Button();
  } else {
    auto* plain = new TTemplateCtrlButton(nullptr);
    control = plain;
    button = plain->Button();
  }
  fElements.Add(control);
  control->SetAutoArrange(false);
  control->SetAutoSizeX(false);
  control->SetAutoSizeY(false);
  control->SetParentControl(this);
  button->resize(fBtnWidth, fBtnHeight);
  if (type == QLatin1String("browse")) {
    button->setText(QStringLiteral("&Browse..."));
  } else if (type == QLatin1String("add")) {
    button->setText(QStringLiteral("&Add"));
    QObject::connect(button, &QPushButton::clicked, button, [this] { AddAction(); });
    fAddBtn = button;
  } else if (type == QLatin1String("edit")) {
    button->setText(QStringLiteral("&Edit"));
    QObject::connect(button, &QPushButton::clicked, button, [this] { EditAction(); });
    fEditBtn = button;
  } else if (type == QLatin1String("delete")) {
    button->setText(QStringLiteral("&Delete"));
    QObject::connect(button, &QPushButton::clicked, button, [this] { DeleteAction(); });
    fDeleteBtn = button;
  }
  control->Load(Element);
  fMaxBtnWidth = std::max(fMaxBtnWidth, button->width());
  fMaxBtnHeight = std::max(fMaxBtnHeight, button->height());
}

void TTemplateCtrlListBox::SetLdapAttribute(TLdapAttribute* Attribute) {
  TTemplateCtrlPanel::SetLdapAttribute(Attribute);
  fList->SetLdapAttribute(Attribute);
  // The browse button exists only once LoadParams has created it, so the parameters must be loaded
  // before the attribute is bound.
  if (fBrowseBtn) fBrowseBtn->SetLdapAttribute(Attribute);
}

void TTemplateCtrlListBox::SetValue(TTemplateAttributeValue* Value) {
  fList->SetValue(Value);
}

void TTemplateCtrlListBox::Read() {
  // The binding of the panel reads before the list is bound.
  if (fList) fList->Read();
}

void TTemplateCtrlListBox::Write() {
  fList->Write();
}

void TTemplateCtrlListBox::EventProc(TLdapAttribute* Attribute, TEventType Event) {
  fList->EventProc(Attribute, Event);
}

// The list's changes and exits are the list box's.
void TTemplateCtrlListBox::SetOnChange(TTemplateNotify Handler) {
  TTemplateCtrlPanel::SetOnChange(Handler);
  fList->SetOnChange([this](TTemplateControl*) {
    // The handler is looked up when the event comes, and it gets this list box as the sender
    // instead of the inner list.
    if (fChangeProc) fChangeProc(this);
  });
}

void TTemplateCtrlListBox::SetOnExit(TTemplateNotify Handler) {
  TTemplateCtrlPanel::SetOnExit(Handler);
  fList->SetOnExit([this](TTemplateControl*) {
    if (fExitProc) fExitProc(this);
  });
}

void TTemplateCtrlListBox::SetVertical(bool Value) {
  fVertical = Value;
  LayoutControls();
}

void TTemplateCtrlListBox::SetLeft(bool Value) {
  fLeft = Value;
  LayoutControls();
}

// A cancelled dialog or an empty text adds nothing. Unlike SetValue, this does not look for an
// equal line.
void TTemplateCtrlListBox::AddAction() {
  QString text;
  if (InputDlg(QStringLiteral("Add value"), QStringLiteral("Value"), text, QChar(), true, QString(),
               fPanel->window()) &&
      !text.isEmpty())
    fList->Add(text);
  UpdateButtons();
}

void TTemplateCtrlListBox::EditAction() {
  const int i = fList->ItemIndex();
  if (i < 0) return;
  QString text = fList->Lines(i);
  if (InputDlg(QStringLiteral("Edit value"), QStringLiteral("Value"), text, QChar(), true,
               QString(), fPanel->window()))
    fList->SetLine(i, text);
}

void TTemplateCtrlListBox::DeleteAction() {
  const int i = fList->ItemIndex();
  if (i < 0) return;
  fList->Delete(i);
  // Selects the line that moved up, or the new last one: deleting index 2 of 3 selects 1. Deleting
  // the only line gives -1, no selection, which disables Edit and Delete.
  fList->SetItemIndex(i < fList->LineCount() ? i : fList->LineCount() - 1);
  UpdateButtons();
}

void TTemplateCtrlListBox::UpdateButtons() {
  const bool selected = fList->ItemIndex() >= 0;
  if (fEditBtn) fEditBtn->setEnabled(selected);
  if (fDeleteBtn) fDeleteBtn->setEnabled(selected);
}

// Buttons take a strip beside the list (vertical) or below it, 8 pixels away and as wide or high
// as the largest button. For a 300 by 150 panel, margin 8 and 75 by 25 buttons, a vertical left
// strip puts the list at x 91 with width 201; a horizontal one gives it a height of 101.
void TTemplateCtrlListBox::LayoutControls() {
  QListWidget* list = fList->ListBox();
  const int w = fPanel->width();
  const int h = fPanel->height();
  const int m = fMargin;
  if (fVertical) {
    list->setGeometry(fLeft ? fMaxBtnWidth + m + 8 : m, list->y(), w - fMaxBtnWidth - 2 * m - 8,
                      h - 2 * m);
  } else {
    list->setGeometry(m, list->y(), w - 2 * m, h - fMaxBtnHeight - 2 * m - 8);
  }
  QList<QPushButton*> buttons;
  // Children come in order of creation, so the buttons follow the template's order. Only direct
  // children of the panel are found.
  for (QObject* o : fPanel->children())
    if (auto* b = qobject_cast<QPushButton*>(o)) buttons << b;
  // x is the left edge of the next button when aligned left, and its right edge otherwise.
  int x = fLeft ? m : w - m;
  if (fVertical) {
    int y = m;
    for (QPushButton* b : buttons) {
      b->move(fLeft ? x : x - b->width(), y);
      y += b->height() + 8;
    }
  } else if (fLeft) {
    // QRect's bottom() is the last row inside the rectangle, hence the 1 before the gap of 8.
    const int y = list->geometry().bottom() + 1 + 8;
    for (QPushButton* b : buttons) {
      b->move(x, y);
      x += b->width() + 8;
    }
  } else {
    const int y = list->geometry().bottom() + 1 + 8;
    // Placed from the right edge inwards, last button first, so that they still read in template
    // order: at width 300 and margin 8, two 75 pixel buttons land at x 134 and 217.
    for (qsizetype i = buttons.size() - 1; i >= 0; --i) {
      QPushButton* b = buttons[i];
      b->move(x - b->width(), y);
      x -= b->width() + 8;
    }
  }
}
