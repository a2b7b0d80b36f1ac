/*
 * Builds a combo box on QComboBox that keeps its own item index, text and open state, while
 * AddItem holds Qt's current index at -1. Choices made by keyboard, mouse or code end in
 * SetItemIndex, which updates the text and raises OnChange. Opening runs through DropDown, closing
 * through CloseUp and AfterClose, and the event filter catches the popup's keys, clicks and hiding
 * so that OnCanCloseUp can refuse a row. Qt paints the editable styles, paintEvent the others and
 * PaintListItem the rows. The flags fDropped, fClosing and fForwarding keep these paths from
 * entering one another again.
 */
#include "browser/ui/DwControls.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <algorithm>
#include <climits>

namespace {

// The grey of items that cannot be chosen.
const QColor kRefusedText(128, 128, 128);

// Pressed and hover flags that the option took from its widget are dropped first, so the look
// depends on state alone. State_Enabled is only ever removed here, never set.
void applyButtonState(QStyleOptionComboBox& opt, TBtnState state) {
  opt.state &= ~(QStyle::State_Sunken | QStyle::State_MouseOver);
  opt.activeSubControls = QStyle::SC_None;
  switch (state) {
    case bs_Normal:
      break;
    case bs_Push:
      // Some styles draw a pressed combo box from State_On (the list open).
      opt.state |= QStyle::State_Sunken | QStyle::State_On;
      opt.activeSubControls = QStyle::SC_ComboBoxArrow;
      break;
    case bs_Hot:
      opt.state |= QStyle::State_MouseOver;
      opt.activeSubControls = QStyle::SC_ComboBoxArrow;
      break;
    case bs_Disabled:
      opt.state &= ~QStyle::State_Enabled;
      break;
  }
}

}  // namespace

void DrawComboButton(QPainter* canvas, const QRect& rect, TBtnState state, const QWidget* widget) {
  if (!canvas) return;
  QStyle* style = widget ? widget->style() : QApplication::style();
  QStyleOptionComboBox opt;
  // initFrom also copies the widget's rectangle and state, so rect has to be set after it.
  // State_Enabled is added so that bs_Disabled alone decides about the disabled look, even on a
  // disabled widget.
  if (widget) opt.initFrom(widget);
  opt.state |= QStyle::State_Enabled;
  opt.rect = rect;
  opt.editable = false;
  opt.frame = true;
  opt.subControls = QStyle::SC_ComboBoxArrow | QStyle::SC_ComboBoxFrame;
  applyButtonState(opt, state);
  style->drawComplexControl(QStyle::CC_ComboBox, &opt, canvas, widget);
}

// The popup is Qt's list below (or above) the box, never the menu-like popup
// some styles put over it; csSimple shows as a plain edit without a button.
class TDwComboBox::PopupStyle : public QProxyStyle {
 public:
  // QProxyStyle takes ownership of the style it is given, so it gets a fresh one made by name and
  // not the application's own instance. QWidget::setStyle takes no ownership, hence the parent set
  // here.
  explicit PopupStyle(QObject* owner)
      : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {
    setParent(owner);
  }

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    switch (hint) {
      case SH_ComboBox_Popup:
      case SH_ComboBox_ListMouseTracking:  // the box tracks the mouse itself
      case SH_Menu_FlashTriggeredItem:
      case SH_Menu_FadeOutOnHide:
        return 0;
      default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
  }

  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget) const override {
    // The simple style has no arrow, and its edit fills the box inside the frame: with a frame of
    // 2, a box of 145 by 22 leaves an edit of 141 by 18 at (2, 2).
    if (control == CC_ComboBox && simple(widget)) {
      if (sub == SC_ComboBoxArrow) return {};
      if (sub == SC_ComboBoxEditField) {
        const int f = pixelMetric(PM_DefaultFrameWidth, option, widget);
        return option->rect.adjusted(f, f, -f, -f);
      }
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
  }

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override {
    if (control == CC_ComboBox && simple(widget)) {
      QStyleOptionFrame frame;
      frame.QStyleOption::operator=(*option);
      frame.lineWidth = pixelMetric(PM_DefaultFrameWidth, option, widget);
      frame.state |= State_Sunken;
      drawPrimitive(PE_PanelLineEdit, &frame, painter, widget);
      return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
  }

 private:
  // The popup's widgets can use this style too, and a style may be asked without a widget. The
  // cast gives null in both cases, and the normal drawing applies.
  static bool simple(const QWidget* widget) {
    const auto* combo = qobject_cast<const TDwComboBox*>(widget);
    return combo && combo->Style() == csSimple;
  }
};

class TDwComboBox::Delegate : public QAbstractItemDelegate {
 public:
  explicit Delegate(TDwComboBox* combo) : QAbstractItemDelegate(combo), fCombo(combo) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    fCombo->PaintListItem(painter, option.rect, index.row(), option.state & QStyle::State_Selected);
  }

  // The extra 4 pixels are the margins of 2 at each side that PaintListItem leaves. The height
  // comes from RowHeight, which PlaceList uses as well, so the rows fit the popup exactly.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {option.fontMetrics.horizontalAdvance(index.data().toString()) + 4, fCombo->RowHeight()};
  }

  // The invalid index stands for all rows: the view lays out its items again with the new height.
  void changed() { emit sizeHintChanged(QModelIndex()); }

 private:
  TDwComboBox* fCombo;
};

TDwComboBox::TDwComboBox(QWidget* parent) : QComboBox(parent) {
  fColor = palette().color(QPalette::Base);
  QAbstractItemView* list = view();  // makes the popup, which then takes the style
  fContainer = list->parentWidget();
  setStyle(new PopupStyle(this));
  fDelegate = new Delegate(this);
  setItemDelegate(fDelegate);
  setMaxVisibleItems(FDropDownCount);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Moves without a pressed button must arrive too, because eventFilter highlights the row under
  // the mouse.
  list->setMouseTracking(true);
  // Installed after the popup's own filters, so these see the events first:
  // the popup would take a choice without asking OnCanCloseUp.
  list->installEventFilter(this);
  list->viewport()->installEventFilter(this);
  if (fContainer) fContainer->installEventFilter(this);
  // Makes Qt send the hover events from which event() derives the button's state.
  setAttribute(Qt::WA_Hover);
  resize(145, sizeHint().height());
  ApplyStyle();
  UpdateRects();
}

TDwComboBox::~TDwComboBox() {
  // The popup goes with the box; its hiding must not call back.
  if (fContainer) fContainer->removeEventFilter(this);
}

// Returns the index of the new item. Neither ItemIndex nor the text changes, and OnChange is not
// raised.
int TDwComboBox::AddItem(const QString& text, void* object) {
  const QString before = Text();
  addItem(text, QVariant::fromValue(object));
  if (currentIndex() != -1) {
    // Qt makes the first item of an empty list current by itself; here only
    // ItemIndex chooses, and the edit keeps its text.
    const QSignalBlocker blockBox(this);
    const QSignalBlocker blockEdit(lineEdit());
    setCurrentIndex(-1);
    if (lineEdit() && lineEdit()->text() != before) lineEdit()->setText(before);
  }
  return count() - 1;
}

// The list is closed first, while its rows still exist. The text survives the clearing and
// OnChange is not raised; only the item index is lost.
void TDwComboBox::ClearItems() {
  if (fDropped) CloseUp(false);
  const QString before = Text();
  {
    const QSignalBlocker blockEdit(lineEdit());
    clear();
    if (lineEdit() && lineEdit()->text() != before) lineEdit()->setText(before);
  }
  FItemIndex = -1;
  update();
}

void* TDwComboBox::ItemObject(int index) const {
  return itemData(index).value<void*>();
}

// In the editable styles the edit holds the valid text; FText is the text of the others.
QString TDwComboBox::Text() const {
  return Editable() && lineEdit() ? lineEdit()->text() : FText;
}

void TDwComboBox::SetText(const QString& text) {
  if (Editable() && lineEdit()) {
    lineEdit()->setText(text);  // its change notification fires OnChange
    return;
  }
  // Setting the same text raises nothing, just as QLineEdit sends no change signal for it.
  // SetItemIndex relies on this.
  if (text == FText) return;
  FText = text;
  update();
  if (OnChange) OnChange();
}

// Keeps FText equal to the edit, so ApplyStyle can carry the text over when the style changes.
void TDwComboBox::TextChanged(const QString& text) {
  FText = text;
  if (OnChange) OnChange();
}

void TDwComboBox::SetDroppedDown(bool value) {
  if (value)
    DropDown();
  else
    CloseUp(false);
}

void TDwComboBox::SetDropDownCount(int value) {
  FDropDownCount = std::max(1, value);
  setMaxVisibleItems(FDropDownCount);
}

void TDwComboBox::SetItemHeight(int value) {
  fItemHeight = std::max(1, value);
  fDelegate->changed();
}

// Owner-drawn rows have exactly the item height; other rows grow with the font. An item height of
// 16 and a font height of 20 give 16 and 20.
int TDwComboBox::RowHeight() const {
  if (OwnerDraw()) return fItemHeight;
  return std::max(fItemHeight, QFontMetrics(DropDownFont()).height());
}

// Values outside -1 to count() - 1 and the present index are ignored. Going to -1 keeps the text
// and raises no OnChange.
void TDwComboBox::SetItemIndex(int value) {
  if (value < -1 || value >= count() || value == FItemIndex) return;
  FItemIndex = value;
  if (fDropped) SetListIndex(value);
  if (value >= 0) {
    const QString text = itemText(value);
    // Two items may have equal texts, and typed text may already equal the item's. SetText would
    // then raise nothing, so OnChange is called directly; either way a new index raises it once.
    if (Text() != text)
      SetText(text);
    else if (OnChange)
      OnChange();
  }
  update();
}

// An open list is closed under the old style, before FStyle changes. The text then becomes that of
// the chosen item, or empty without one, so typed text is not kept.
void TDwComboBox::SetStyle(TComboBoxStyle value) {
  if (fDropped) CloseUp(false);
  FStyle = value;
  ApplyStyle();
  SetText(FItemIndex >= 0 ? itemText(FItemIndex) : QString());
  fDelegate->changed();
  UpdateRects();
  updateGeometry();
  update();
}

void TDwComboBox::ApplyStyle() {
  const bool edit = Editable();
  if (isEditable() != edit) {
    // The text is read before setEditable because a new edit starts with Qt's own text. It is put
    // back with signals blocked, so the switch itself raises no OnChange.
    const QString text = FText;
    setEditable(edit);
    if (edit && lineEdit()) {
      const QSignalBlocker block(lineEdit());
      lineEdit()->setText(text);
    }
  }
  if (!edit || !lineEdit()) return;
  // A plain edit: no completion, Enter adds nothing to the items.
  setCompleter(nullptr);
  setInsertPolicy(QComboBox::NoInsert);
  // ApplyStyle can run again on the same edit. Without the unique connection each change of text
  // would then raise OnChange more than once.
  connect(lineEdit(), &QLineEdit::textChanged, this, &TDwComboBox::TextChanged,
          Qt::UniqueConnection);
}

// paintEvent fills the box with fColor while it lacks the focus; an edit draws its own background
// and needs the colour in its palette.
void TDwComboBox::SetColor(const QColor& value) {
  fColor = value;
  if (lineEdit()) {
    QPalette p = lineEdit()->palette();
    p.setColor(QPalette::Base, value);
    lineEdit()->setPalette(p);
  }
  update();
}

QFont TDwComboBox::DropDownFont() const {
  return view()->font();
}

void TDwComboBox::SetDropDownFont(const QFont& font) {
  view()->setFont(font);
  fDelegate->changed();
}

int TDwComboBox::ListIndex() const {
  const QModelIndex current = view()->currentIndex();
  return current.isValid() ? current.row() : -1;
}

// An index out of range removes both highlight and current row, so ListIndex then gives -1.
void TDwComboBox::SetListIndex(int index) {
  QAbstractItemView* list = view();
  if (index < 0 || index >= count()) {
    list->selectionModel()->clear();
    return;
  }
  const QModelIndex mi = model()->index(index, modelColumn(), rootModelIndex());
  list->selectionModel()->setCurrentIndex(mi, QItemSelectionModel::ClearAndSelect);
  list->scrollTo(mi);
}

// The handler gets a copy of the index here, so a change it makes to the index counts only in
// CloseUp.
bool TDwComboBox::CanChoose(int index) const {
  bool can = true;
  if (OnCanCloseUp) OnCanCloseUp(index, can);
  return can;
}

// If rows 0 and 2 are refused in a list of four, going down from -1 gives 1 and from 1 gives 3.
// When nothing is left in that direction, from comes back and SetItemIndex does nothing.
int TDwComboBox::NextChoosable(int from, int step) const {
  for (int i = from + step; i >= 0 && i < count(); i += step)
    if (CanChoose(i)) return i;
  return from;
}

void TDwComboBox::showPopup() {
  DropDown();
}

// A close started by Qt is sent through CloseUp, so that the state is reset and OnCloseUp is
// raised. While CloseUp itself is running, the call goes to Qt.
void TDwComboBox::hidePopup() {
  if (fDropped && !fClosing)
    CloseUp(false);
  else
    QComboBox::hidePopup();
}

void TDwComboBox::DropDown() {
  if (fDropped || FStyle == csSimple || !fContainer) return;
  // Typed text that differs from the chosen item is looked up, case included, so the list opens on
  // the matching row or with no highlight. ItemIndex itself does not change.
  int selection = FItemIndex;
  if (FStyle == csDropDown && FItemIndex >= 0 && Text() != itemText(FItemIndex))
    selection = findText(Text(), Qt::MatchExactly | Qt::MatchCaseSensitive);
  fDropped = true;
  // Qt opens no list for an empty box; this one opens one empty row.
  if (count() > 0) QComboBox::showPopup();
  // These steps follow Qt's showPopup because that places the popup and selects a row in its own
  // way, which is replaced here.
  PlaceList();
  if (!fContainer->isVisible()) fContainer->show();
  SetListIndex(selection);
  view()->setFocus();
  update();
  if (OnDropDown) OnDropDown();
}

void TDwComboBox::PlaceList() {
  QAbstractItemView* list = view();
  const int rows = std::max(1, std::min(count(), FDropDownCount));
  const QMargins outer = fContainer->contentsMargins();
  const QMargins inner =
      fContainer->layout() ? fContainer->layout()->contentsMargins() : QMargins();
  // Margins and frames are added to the rows, or the last row would be cut off.
  const int frame =
      outer.top() + outer.bottom() + inner.top() + inner.bottom() + 2 * list->frameWidth();
  // With 30 items, a drop-down count of 8, rows of 16 and a frame of 2, the height is 8 * 16 + 2 =
  // 130. A box of height 22 at y 1000 on a screen ending at 1080 would need 1022 + 130 = 1152, so
  // the list goes above it, to 1000 - 130 - 2 = 868. Without a screen it always opens below.
  const int height = rows * RowHeight() + frame;
  const QPoint p = mapToGlobal(QPoint(0, 0));
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  const int screenBottom = s ? s->geometry().y() + s->geometry().height() : INT_MAX;
  int top = p.y() + this->height();
  if (top + height > screenBottom) top = p.y() - height - 2;
  fContainer->setGeometry(p.x(), top, width(), height);
}

void TDwComboBox::CloseUp(bool Accept) {
  if (!fDropped) return;
  // The highlighted row is read before the popup hides. OnCanCloseUp may replace it by another
  // index; if it refuses, the list stays open.
  int index = ListIndex();
  if (Accept && OnCanCloseUp) {
    bool can = true;
    OnCanCloseUp(index, can);
    if (!can) {
      Beep();
      return;
    }
  }
  // While fClosing is set, the popup's Hide event does not run AfterClose, which would otherwise
  // run twice.
  fClosing = true;
  QComboBox::hidePopup();
  // Qt may leave open a popup that DropDown showed by itself, as for an empty box.
  if (fContainer && fContainer->isVisible()) fContainer->hide();
  fClosing = false;
  AfterClose(Accept, index);
}

// fDropped goes first, so SetItemIndex leaves the hidden list alone. OnChange comes before
// OnCloseUp, whose handler therefore sees the new index.
void TDwComboBox::AfterClose(bool accepted, int index) {
  fDropped = false;
  if (accepted) SetItemIndex(index);
  setFocus();
  update();
  if (lineEdit()) lineEdit()->selectAll();
  if (OnCloseUp) OnCloseUp();
}

// Releasing the button over the rows accepts the highlighted one; releasing it elsewhere closes
// without a choice.
void TDwComboBox::ListMouseUp(const QPoint& pos) {
  CloseUp(view()->viewport()->rect().contains(pos));
}

void TDwComboBox::Beep() {
  QApplication::beep();
}

// Serves both the closed box and the open list. koTaken means the key is used up, koPassOn leaves
// it to the parent, and koDefault gives it to the list or the edit.
TDwComboBox::TKeyOutcome TDwComboBox::HandleComboKey(QKeyEvent* event) {
  int key = event->key();
  const Qt::KeyboardModifiers shift = event->modifiers();
  // The handler may change the key, and the code below acts on the changed one; 0 means the
  // handler has used it up.
  if (OnKeyDown) OnKeyDown(key, shift);
  if (key == 0) return koTaken;
  if (FStyle == csSimple) return koDefault;
  const bool alt = shift & Qt::AltModifier;
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      if (fDropped && !alt) {
        CloseUp(key != Qt::Key_Escape);
        return koTaken;
      }
      // Closed: the dialog's default or cancel button has it.
      return koPassOn;
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (alt) {
        if (fDropped)
          CloseUp(true);
        else
          DropDown();
      } else {
        // Plain arrows choose at once, with OnChange, even while the list is open; Escape then
        // does not bring the earlier item back.
        SetItemIndex(NextChoosable(FItemIndex, key == Qt::Key_Up ? -1 : 1));
      }
      return koTaken;
    default:
      break;
  }
  if (fDropped) return koDefault;  // the list's own keys
  return Editable() ? koDefault : koPassOn;
}

void TDwComboBox::keyPressEvent(QKeyEvent* event) {
  // A key that the edit ignores travels up to this box again. Ignoring it here stops an endless
  // exchange between the two.
  if (fForwarding) {
    event->ignore();
    return;
  }
  const TKeyOutcome outcome = HandleComboKey(event);
  if (outcome == koTaken) {
    event->accept();
    return;
  }
  if (outcome == koPassOn) {
    event->ignore();
    return;
  }
  // A key for the open list, or for the edit of the editable styles.
  QWidget* target = fDropped ? static_cast<QWidget*>(view()) : lineEdit();
  if (!target) {
    event->ignore();
    return;
  }
  // The flag also lets the key pass the event filter when the open list is the target.
  fForwarding = true;
  QCoreApplication::sendEvent(target, event);
  fForwarding = false;
}

void TDwComboBox::wheelEvent(QWheelEvent* event) {
  // The wheel never chooses: a choice goes through OnCanCloseUp.
  event->ignore();
}

bool TDwComboBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == fContainer) {
    // Closed by Qt: a click outside, another window activated.
    if (event->type() == QEvent::Hide && fDropped && !fClosing) AfterClose(false, -1);
    return false;
  }
  QAbstractItemView* list = view();
  if (watched == list && !fForwarding) {
    if (event->type() == QEvent::ShortcutOverride) {
      // The popup takes Enter as a shortcut and chooses at once; here the
      // key comes as a key press, so OnCanCloseUp is asked.
      auto* ke = static_cast<QKeyEvent*>(event);
      switch (ke->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Up:
        case Qt::Key_Down:
          ke->accept();
          return true;
        default:
          break;
      }
    } else if (event->type() == QEvent::KeyPress) {
      // For the open list koPassOn is swallowed as well; only koDefault lets Qt handle the key.
      return HandleComboKey(static_cast<QKeyEvent*>(event)) != koDefault;
    }
  }
  if (watched == list->viewport()) {
    switch (event->type()) {
      case QEvent::MouseMove: {
        // The row under the mouse is highlighted; none outside the rows.
        const QModelIndex at =
            list->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        SetListIndex(at.isValid() ? at.row() : -1);
        return true;
      }
      case QEvent::MouseButtonRelease:
        // The release is not handed on, or the popup would choose the row itself.
        ListMouseUp(static_cast<QMouseEvent*>(event)->position().toPoint());
        return true;
      default:
        break;
    }
  }
  return QComboBox::eventFilter(watched, event);
}

// csDropDown reacts on its button only, the other button styles on the whole box. The empty
// rectangles of csSimple contain no point, so its button never looks hot or pressed.
void TDwComboBox::UpdateRects() {
  if (FStyle == csSimple) {
    FBtnRect = FClickRect = QRect();
    return;
  }
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  FBtnRect = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, this);
  FClickRect = FStyle == csDropDown ? FBtnRect : rect();
}

// Repaints only when the state changes, since this runs for each mouse move.
void TDwComboBox::UpdateButtonState(const QPoint& pos, bool buttonHeld) {
  TBtnState state = bs_Normal;
  if (!isEnabled())
    state = bs_Disabled;
  else if (FClickRect.contains(pos))
    state = buttonHeld ? bs_Push : bs_Hot;
  if (state == FBtnState) return;
  FBtnState = state;
  update();
}

bool TDwComboBox::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
      UpdateButtonState(static_cast<QHoverEvent*>(event)->position().toPoint(),
                        QApplication::mouseButtons() & Qt::LeftButton);
      break;
    case QEvent::HoverLeave:
      // The point (-1, -1) lies outside the box, so the state falls back to normal, or to
      // disabled.
      UpdateButtonState(QPoint(-1, -1), false);
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(event);
      UpdateButtonState(me->position().toPoint(), me->buttons() & Qt::LeftButton);
      break;
    }
    case QEvent::EnabledChange:
      FBtnState = isEnabled() ? bs_Normal : bs_Disabled;
      update();
      break;
    default:
      break;
  }
  const bool result = QComboBox::event(event);
  // The rectangles depend on size, style and font, and are measured after the base class has
  // handled the change.
  if (event->type() == QEvent::Resize || event->type() == QEvent::StyleChange ||
      event->type() == QEvent::FontChange)
    UpdateRects();
  return result;
}

void TDwComboBox::paintEvent(QPaintEvent* event) {
  if (Editable()) {
    QComboBox::paintEvent(event);
    return;
  }
  QStylePainter p(this);
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  // Drawn like an edit with a button; the box paints its item itself.
  opt.editable = true;
  // Text and icon are emptied so that the style draws only the frame and button.
  opt.currentText.clear();
  opt.currentIcon = QIcon();
  applyButtonState(opt, FBtnState);
  if (fDropped) opt.state |= QStyle::State_On;
  p.drawComplexControl(QStyle::CC_ComboBox, opt);

  const QRect r =
      style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
  // The open list takes the focus colours, so the box shows them only while closed.
  const bool focused = hasFocus() && !fDropped;
  const QPalette& pal = palette();
  const QColor back = focused ? pal.color(QPalette::Highlight) : fColor;
  const QColor text = focused       ? pal.color(QPalette::HighlightedText)
                      : isEnabled() ? pal.color(QPalette::Text)
                                    : pal.color(QPalette::Disabled, QPalette::Text);
  p.save();
  p.setClipRect(r);
  p.setFont(font());
  p.setPen(text);
  p.setBrush(back);
  p.fillRect(r, back);
  const TOwnerDrawState state = (focused ? odFocused : 0u) | odComboBoxEdit;
  // An owner-drawn box without a chosen item has nothing to hand to OnDrawItem and shows FText
  // instead, shortened with dots when too wide.
  if (FStyle != csDropDownList && OnDrawItem && FItemIndex != -1) {
    FIsDraw = true;
    // The canvas points to a local painter, so it is valid only during the handler and is reset
    // right after.
    fCanvas = &p;
    OnDrawItem(this, &p, FItemIndex, r, state);
    fCanvas = nullptr;
    FIsDraw = false;
  } else {
    const QRect tr = r.adjusted(2, 0, -2, 0);
    p.drawText(tr, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(FText, Qt::ElideRight, tr.width()));
  }
  p.restore();
  if (focused) {
    QStyleOptionFocusRect fr;
    fr.initFrom(this);
    fr.rect = r;
    fr.backgroundColor = back;
    p.drawPrimitive(QStyle::PE_FrameFocusRect, fr);
  }
}

// OnCanCloseUp is asked for each unselected row painted, so its handler should be quick and free
// of side effects. A refused row under the highlight shows the highlight colours, not grey.
void TDwComboBox::PaintListItem(QPainter* painter, const QRect& rect, int index, bool selected) {
  const QPalette& pal = view()->palette();
  selected = selected && index >= 0;
  QColor back = pal.color(QPalette::Base);
  QColor text = pal.color(QPalette::Text);
  if (selected) {
    back = pal.color(QPalette::Highlight);
    text = pal.color(QPalette::HighlightedText);
  } else if (!CanChoose(index)) {
    text = kRefusedText;
  }
  painter->save();
  painter->setFont(DropDownFont());
  painter->setPen(text);
  painter->setBrush(back);
  painter->fillRect(rect, back);
  // Font, pen and brush are set before the handler runs, so one that only draws text, as in the
  // copy dialog, gets the right colours. The surrounding save and restore undo whatever it changes
  // on the painter.
  if (OwnerDraw() && OnDrawItem) {
    fCanvas = painter;
    OnDrawItem(this, painter, index, rect, selected ? odSelected | odFocused : 0u);
    fCanvas = nullptr;
  } else {
    painter->drawText(rect.adjusted(2, 0, -2, 0),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, itemText(index));
  }
  painter->restore();
}
