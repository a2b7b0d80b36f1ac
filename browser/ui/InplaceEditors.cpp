/*
 * Gives table cells editors of their own: an item's data holds a pointer to a TInplaceAttribute,
 * and the delegate has that object create the control, paint the cell and hand over its text.
 * Opening runs createEditor and then setEditorData, which fills the control before marking it
 * visible; from then on each change goes straight into the attribute value. Closing commits the
 * text to the cell, destroyEditor then clears the pointers, and the owner's OnExit follows later
 * from the event queue. The delegate tracks the open editor in fOpen, and its key handling,
 * resizing and cleanup all depend on that pointer.
 */
#include "browser/ui/InplaceEditors.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTextBlock>
#include <QToolTip>
#include <QWheelEvent>

#include "browser/ui/DwControls.h"
#include "directory/LDAPClasses.h"
#include "directory/Misc.h"

namespace {

// The item data that holds a cell's editor.
constexpr int kEditorRole = Qt::UserRole + 41;

}  // namespace

// ---------------------------------------------------------------------------
// TComboBoxEx

TComboBoxEx::TComboBoxEx(QWidget* parent) : QComboBox(parent) {
  // An editable box completes what is typed from its items (ignoring case).
  setEditable(true);
  // Enter must not add the typed text to the list; the items come from the owner alone.
  setInsertPolicy(QComboBox::NoInsert);
}

void TComboBoxEx::showPopup() {
  // Called before the list opens, so the handler can still change the items it will show.
  if (OnDropDown) OnDropDown(this);
  QComboBox::showPopup();
}

void TComboBoxEx::hidePopup() {
  // Qt also calls this when the box itself is hidden: only a list that was
  // open closes up.
  const bool open = view() && view()->isVisible();
  // Whether the list was open is read before this call, because afterwards it would always look
  // closed.
  QComboBox::hidePopup();
  if (open && OnCloseUp) OnCloseUp(this);
}

void TComboBoxEx::keyPressEvent(QKeyEvent* event) {
  // The handler sees the key before the box does, but cannot stop it: the box handles it in any
  // case.
  if (OnKeyPress) OnKeyPress(this, event->key());
  QComboBox::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// TInplaceAttribute

TInplaceAttribute::TInplaceAttribute(QTableWidget* AOwner, TLdapAttributeData* AValue)
    : QObject(AOwner),
      fButtonWidth(AOwner->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, AOwner)),
      fValue(AValue),
      fGrid(AOwner) {}

TInplaceAttribute::~TInplaceAttribute() {
  // An open control must not write into a value or cell after its editor.
  if (fControl) {
    // With the flag cleared first, a change signalled while the control goes away is ignored by
    // ControlChanged. The control is deleted later because one of its own events may still be
    // running.
    fControlVisible = false;
    fControl->hide();
    fControl->deleteLater();
  }
}

// Text is shown as it is and other data as a hex dump. An absent or empty value skips the dump
// whatever its type, and an editor without a value gives an empty string.
QString TInplaceAttribute::CellData() const {
  if (!fValue) return QString();
  if (fValue->IsPresent() && fValue->DataSize() > 0 && fValue->DataType() != dtText)
    return HexDump(fValue->Data(), true);
  return fValue->AsString();
}

void TInplaceAttribute::SetControlVisible(bool Value) {
  fControlVisible = Value;
}

// The value follows each change at once, so closing the control has nothing left to write into it
// and cannot take anything back. An editor built without a value, such as TInplaceComboBox, writes
// nothing here.
void TInplaceAttribute::ControlChanged() {
  // Text put in while the control opens is the value's own.
  if (fControlVisible && fValue) fValue->SetAsString(GetControlText());
}

bool TInplaceAttribute::Focused() const {
  if (!fControl) return false;
  const QWidget* focus = QApplication::focusWidget();
  // The focus may sit on a child: in an editable combo box it is the inner line edit that has it.
  return focus && (focus == fControl || fControl->isAncestorOf(focus));
}

void TInplaceAttribute::DrawText(QPainter* Canvas, const QStyleOptionViewItem& Option,
                                 const QRect& Rect, const QString& Text) const {
  // The painter is shared by all cells, so the font, pen and clipping set here must be undone
  // before the next cell is drawn.
  Canvas->save();
  QFont font = Option.font;
  if (fRequired) font.setBold(true);
  Canvas->setFont(font);
  const bool selected = Option.state & QStyle::State_Selected;
  Canvas->setPen(Option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  Canvas->setClipRect(Rect);
  Canvas->drawText(Rect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   Text);
  Canvas->restore();
}

void TInplaceAttribute::Draw(QPainter* Canvas, const QStyleOptionViewItem& Option,
                             const QString& Text) const {
  DrawText(Canvas, Option, Option.rect, Text);
  if (Option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    // Copies only the base part of the options, such as state and palette; the two classes share
    // no more than that.
    focus.QStyleOption::operator=(Option);
    focus.rect = Option.rect;
    fGrid->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, Canvas, fGrid);
  }
}

// ---------------------------------------------------------------------------
// TInplaceMemo

TInplaceMemo::TInplaceMemo(QTableWidget* AOwner, TLdapAttributeData* AValue)
    : TInplaceAttribute(AOwner, AValue) {}

QPlainTextEdit* TInplaceMemo::Memo() const {
  return qobject_cast<QPlainTextEdit*>(Control());
}

QWidget* TInplaceMemo::CreateControl(QWidget* Parent) {
  auto* memo = new QPlainTextEdit(Parent);
  memo->setFrameShape(QFrame::NoFrame);
  // The same 2 pixels that DrawText leaves, so the text does not jump when the edit opens over it.
  memo->document()->setDocumentMargin(2);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setFont(Grid()->font());
  // The wheel arrives at the viewport, not at the edit, so this is what eventFilter must watch.
  memo->viewport()->installEventFilter(this);
  connect(memo, &QPlainTextEdit::textChanged, this, [this, memo] {
    // This order matters: ControlChanged reads the text through GetControlText, which returns what
    // fText has taken in. The other way round, the value would lag one change behind.
    fText.Changed(memo);
    ControlChanged();
  });
  return memo;
}

void TInplaceMemo::SetControlText(const QString& Text) {
  if (QPlainTextEdit* memo = Memo()) fText.Show(memo, Text);
}

// Does not ask the edit for its plain text, which would lose line ends and no-break spaces; fText
// holds the exact characters.
QString TInplaceMemo::GetControlText() const {
  return Memo() ? fText.Text() : QString();
}

// Only text and values of unknown type can be typed into. For the others createEditor gets false
// here and opens nothing, so their hex dump cannot be edited as text.
bool TInplaceMemo::CanDisplay() const {
  if (!Enabled() || !Value()) return false;
  const TDataType type = Value()->DataType();
  return type == dtText || type == dtUnknown;
}

int TInplaceMemo::WantedHeight() const {
  QPlainTextEdit* memo = Memo();
  if (!memo) return 0;
  int lines = 0;
  // Counts lines as laid out, so a wrapped paragraph counts more than once; a block without a
  // layout yet counts as one. With a font height of 16, three lines need 48 + 4 + 4 = 56 pixels.
  for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next())
    lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
  const int h = QFontMetrics(Grid()->font()).height();
  return lines * h + h / 4 + 4;
}

bool TInplaceMemo::eventFilter(QObject* Watched, QEvent* Event) {
  // The wheel scrolls the grid under the open edit by pages.
  if (Event->type() == QEvent::Wheel && Memo() && Watched == Memo()->viewport()) {
    const int delta = static_cast<QWheelEvent*>(Event)->angleDelta().y();
    if (delta != 0)
      Grid()->verticalScrollBar()->triggerAction(delta > 0 ? QAbstractSlider::SliderPageStepSub
                                                           : QAbstractSlider::SliderPageStepAdd);
    return true;
  }
  return TInplaceAttribute::eventFilter(Watched, Event);
}

// ---------------------------------------------------------------------------
// TInplaceComboBox

TInplaceComboBox::TInplaceComboBox(QTableWidget* AOwner) : TInplaceAttribute(AOwner, nullptr) {}

TComboBoxEx* TInplaceComboBox::Combo() const {
  return qobject_cast<TComboBoxEx*>(Control());
}

QWidget* TInplaceComboBox::CreateControl(QWidget* Parent) {
  auto* combo = new TComboBoxEx(Parent);
  combo->setMaxVisibleItems(DropDownCount);
  combo->addItems(fItems);
  combo->setFont(Grid()->font());
  // The control calls back through this object, which looks up the owner's handler at that moment.
  // A handler set or replaced while the control is open therefore still takes effect.
  combo->OnCloseUp = [this](TComboBoxEx* c) {
    if (OnCloseUp) OnCloseUp(c);
  };
  combo->OnKeyPress = [this](TComboBoxEx* c, int key) {
    if (OnKeyPress) OnKeyPress(c, key);
  };
  connect(combo, &QComboBox::editTextChanged, this, &TInplaceComboBox::ControlChanged);
  return combo;
}

void TInplaceComboBox::SetControlText(const QString& Text) {
  if (TComboBoxEx* combo = Combo()) combo->setEditText(Text);
}

QString TInplaceComboBox::GetControlText() const {
  TComboBoxEx* combo = Combo();
  return combo ? combo->currentText() : QString();
}

void TInplaceComboBox::SetItems(const QStringList& Items) {
  fItems = Items;
  if (Sorted) fItems.sort(Qt::CaseInsensitive);
  if (TComboBoxEx* combo = Combo()) {
    const QString text = combo->currentText();
    // Clearing the items also changes the edit text. With signals blocked, neither the editor nor
    // the delegate takes that for typing, and the text the user had is put back before they are
    // released.
    const bool blocked = combo->blockSignals(true);
    combo->clear();
    combo->addItems(fItems);
    combo->setEditText(text);
    combo->blockSignals(blocked);
  }
}

// An item that differs only in case counts as present. New ones go through SetItems, so that
// sorting and an open control follow.
void TInplaceComboBox::AddItem(const QString& Item) {
  if (HasItem(Item)) return;
  QStringList items = fItems;
  items << Item;
  SetItems(items);
}

bool TInplaceComboBox::HasItem(const QString& Item) const {
  return fItems.contains(Item, Qt::CaseInsensitive);
}

void TInplaceComboBox::Draw(QPainter* Canvas, const QStyleOptionViewItem& Option,
                            const QString& Text) const {
  if (Focused()) return;
  QRect text = Option.rect;
  QRect button = Option.rect;
  // The right edge of a QRect is its last pixel, hence the + 1: with a right edge of 99 and a
  // button 17 wide, the button covers 83 to 99 and the text ends at 82.
  button.setLeft(Option.rect.right() - ButtonWidth() + 1);
  text.setRight(button.left() - 1);
  DrawText(Canvas, Option, text, Text);
  DrawComboButton(Canvas, button, bs_Normal, Grid());
}

// ---------------------------------------------------------------------------
// TInplaceDelegate

TInplaceDelegate::TInplaceDelegate(QTableWidget* Grid) : QStyledItemDelegate(Grid), fGrid(Grid) {}

// An item without an editor has no data for the role, which converts to 0 and so comes back as a
// null pointer.
TInplaceAttribute* TInplaceDelegate::EditorOf(const QModelIndex& Index) {
  if (!Index.isValid()) return nullptr;
  return reinterpret_cast<TInplaceAttribute*>(Index.data(kEditorRole).value<quintptr>());
}

TInplaceAttribute* TInplaceDelegate::EditorOf(const QTableWidgetItem* Item) {
  if (!Item) return nullptr;
  return reinterpret_cast<TInplaceAttribute*>(Item->data(kEditorRole).value<quintptr>());
}

// The item stores the bare address and does not own the editor. The entry must be cleared or
// replaced before that editor is deleted, or EditorOf would return a dead pointer.
void TInplaceDelegate::SetEditorOf(QTableWidgetItem* Item, TInplaceAttribute* Editor) {
  if (!Item) return;
  if (Editor)
    Item->setData(kEditorRole, QVariant::fromValue(reinterpret_cast<quintptr>(Editor)));
  else
    Item->setData(kEditorRole, QVariant());
}

QWidget* TInplaceDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                        const QModelIndex& index) const {
  TInplaceAttribute* e = EditorOf(index);
  // Returning null tells the view not to edit: for cells without an editor, for values that cannot
  // be typed into, and when this editor already has a control.
  if (!e || !e->CanDisplay() || e->Control()) return nullptr;
  QWidget* w = e->CreateControl(parent);
  // Set before the view calls setEditorData, which reaches the control through this pointer.
  e->fControl = w;
  QWidget* menuHost = w;
  // A right click on an editable combo box lands on its line edit, so the menu must be attached
  // there.
  if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->lineEdit())
    menuHost = combo->lineEdit();
  menuHost->setContextMenuPolicy(Qt::CustomContextMenu);
  QPointer<TInplaceAttribute> guard(e);
  connect(menuHost, &QWidget::customContextMenuRequested, e, [guard, menuHost](const QPoint& p) {
    if (guard && guard->PopupMenu) guard->PopupMenu->popup(menuHost->mapToGlobal(p));
  });
  auto* self = const_cast<TInplaceDelegate*>(this);
  if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
    // CreateControl connected the editor's own handler earlier, and Qt runs slots in the order
    // they were connected. The value is therefore up to date when editorChanged goes out.
    connect(memo, &QPlainTextEdit::textChanged, self, [self] {
      self->AdjustMemoHeight();
      emit self->editorChanged();
    });
    connect(memo, &QPlainTextEdit::selectionChanged, self, &TInplaceDelegate::editorChanged);
    connect(memo, &QPlainTextEdit::undoAvailable, self, &TInplaceDelegate::editorChanged);
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    connect(combo, &QComboBox::editTextChanged, self, &TInplaceDelegate::editorChanged);
    if (combo->lineEdit())
      connect(combo->lineEdit(), &QLineEdit::selectionChanged, self,
              &TInplaceDelegate::editorChanged);
  }
  return w;
}

void TInplaceDelegate::setEditorData(QWidget*, const QModelIndex& index) const {
  // Qt asks again when the cell's data changes; the open control keeps its text.
  TInplaceAttribute* e = EditorOf(index);
  if (!e || e->ControlVisible()) return;
  // The text goes in before the control is marked visible; otherwise ControlChanged would take the
  // cell's display text for an edit and write it into the value.
  e->SetControlText(index.data(Qt::DisplayRole).toString());
  e->SetControlVisible(true);
  fOpen = e;
  if (e->OnEnter) e->OnEnter(e);
  emit const_cast<TInplaceDelegate*>(this)->editorChanged();
}

void TInplaceDelegate::setModelData(QWidget*, QAbstractItemModel* model,
                                    const QModelIndex& index) const {
  TInplaceAttribute* e = EditorOf(index);
  if (!e) return;
  model->setData(index, e->GetControlText(), Qt::EditRole);
}

void TInplaceDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
  QRect r = option.rect;
  if (auto* memo = qobject_cast<TInplaceMemo*>(EditorOf(index)); memo && memo->Control() == editor)
    r.setHeight(std::max(r.height(), std::min(memo->WantedHeight(),
                                              fGrid->viewport()->height() - r.top())));
  editor->setGeometry(r);
}

// Lets the open memo grow as the text does, down to the viewport's lower edge at most. It does not
// shrink again until it is closed.
void TInplaceDelegate::AdjustMemoHeight() const {
  auto* memo = qobject_cast<TInplaceMemo*>(fOpen.data());
  QWidget* w = memo ? memo->Control() : nullptr;
  if (!w) return;
  const int wanted = std::min(memo->WantedHeight(), fGrid->viewport()->height() - w->y());
  if (wanted > w->height()) w->resize(w->width(), wanted);
}

void TInplaceDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
  // The editor is found by its control and not by the index, which may no longer point to the cell
  // where the edit began.
  TInplaceAttribute* e = fOpen && fOpen->Control() == editor ? fOpen.data() : nullptr;
  if (e) {
    // The pointers are cleared before the base class disposes of the control, so nothing can reach
    // it through the editor afterwards.
    e->SetControlVisible(false);
    e->fControl = nullptr;
    fOpen = nullptr;
  }
  QStyledItemDelegate::destroyEditor(editor, index);
  if (!e) return;
  // The grid is still busy with the control; the owner's exit runs after it.
  RunPendingExitLater(e);
}

void TInplaceDelegate::RunPendingExitLater(TInplaceAttribute* Editor) const {
  fPendingExit = Editor;
  QMetaObject::invokeMethod(const_cast<TInplaceDelegate*>(this), &TInplaceDelegate::RunPendingExit,
                            Qt::QueuedConnection);
}

void TInplaceDelegate::RunPendingExit() {
  QPointer<TInplaceAttribute> e = fPendingExit;
  // Cleared before the handler runs, so that an editor closed from inside it can register its own
  // exit. A further queued call that finds nothing pending does nothing.
  fPendingExit = nullptr;
  if (e && e->OnExit) e->OnExit(e);
}

// The commit must come first: closeEditor makes the view destroy the control, and the text would
// be gone. NoHint keeps the view from opening a neighbouring cell by itself.
void TInplaceDelegate::closeControl(QWidget* Editor) {
  emit commitData(Editor);
  emit closeEditor(Editor, QAbstractItemDelegate::NoHint);
}

void TInplaceDelegate::CloseOpenEditor() {
  if (fOpen && fOpen->Control()) closeControl(fOpen->Control());
}

bool TInplaceDelegate::eventFilter(QObject* object, QEvent* event) {
  auto* editor = qobject_cast<QWidget*>(object);
  // Only the control of the tracked editor gets the key handling below; anything else goes to the
  // base class.
  TInplaceAttribute* e = fOpen && editor && fOpen->Control() == editor ? fOpen.data() : nullptr;
  if (e && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
        // Both flags are set before closing so that the owner can read them in OnExit, which runs
        // later. Shift with Tab counts as backwards whichever of the two key codes it arrives as.
        e->fTabExit = true;
        e->fBackpaddle = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
        closeControl(editor);
        return true;
      case Qt::Key_Escape:
        // The value has every change already: the cell shows it too.
        closeControl(editor);
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // In a combo box its own handling.
        if (!qobject_cast<QPlainTextEdit*>(editor)) return false;
        // Enter ends the edit as in any grid; a line break inside a value
        // (postalAddress, say) is Ctrl+Enter or Shift+Enter.
        if (key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))
          static_cast<QPlainTextEdit*>(editor)->insertPlainText(QStringLiteral("\n"));
        else
          closeControl(editor);
        return true;
      default:
        break;
    }
  }
  // Events not handled above keep their usual treatment, such as committing and closing when the
  // control loses the focus.
  return QStyledItemDelegate::eventFilter(object, event);
}

void TInplaceDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  if (NameColumnStyle && index.column() == 0) {
    opt.backgroundBrush = opt.palette.button();
    // The name cell has no say of its own here: it turns bold when the editor in column 1 of the
    // same row is marked as required.
    const TInplaceAttribute* value = EditorOf(index.siblingAtColumn(1));
    if (value && value->Required()) opt.font.setBold(true);
  }
  TInplaceAttribute* e = EditorOf(index);
  if (!e) {
    QStyledItemDelegate::paint(painter, opt, index);
    return;
  }
  const QString text = opt.text;
  // With the text taken out, the style paints only the background and selection. Draw adds the
  // text and the focus frame itself, which is why the focus state is removed below as well.
  opt.text.clear();
  QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
  QStyleOptionViewItem background = opt;
  background.state &= ~QStyle::State_HasFocus;
  style->drawControl(QStyle::CE_ItemViewItem, &background, painter, opt.widget);
  // Nothing is drawn beneath an open control, where old text could show around its edges.
  if (!e->ControlVisible()) e->Draw(painter, opt, text);
}

bool TInplaceDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip || !OnHint)
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  const QString hint = OnHint(index);
  // An empty hint also takes down one left over from another cell. Returning true afterwards keeps
  // the base class from showing a tooltip of its own.
  if (hint.isEmpty())
    QToolTip::hideText();
  else
    QToolTip::showText(event->globalPos(), hint, view, option.rect);
  return true;
}
