#pragma once

// A combo box that can refuse the choice of single items (headings such as
// storages between their accounts, drawn grey), paints its closed box through
// the same owner-draw handler as its list, and opens its list above itself near
// the bottom of the screen. The list is QComboBox's own popup; the choice is
// taken here, never by QComboBox, so `OnCanCloseUp` is asked first.

#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariant>
#include <functional>

class QPainter;

// The look of a drop-down button.
enum TBtnState { bs_Normal, bs_Push, bs_Hot, bs_Disabled };

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

enum TBorderStyle { bsNone, bsSingle };

// The state bits an owner-draw handler gets.
enum TOwnerDrawStateFlag : unsigned {
  odSelected = 1u << 0,
  odDisabled = 1u << 1,
  odFocused = 1u << 2,
  odComboBoxEdit = 1u << 3,  // the closed box, not a row of the list
};
using TOwnerDrawState = unsigned;

// Paints a combo drop-down button into `rect` in the style of `widget` (the
// application's style without one): the arrow sub-control, sunken for bs_Push,
// under the mouse for bs_Hot, not enabled for bs_Disabled.
void DrawComboButton(QPainter* canvas, const QRect& rect, TBtnState state,
                     const QWidget* widget = nullptr);

class TDwComboBox : public QComboBox {
  Q_OBJECT
 public:
  // Paints item `Index` into `Rect` on `Canvas`, whose font, pen (text colour)
  // and brush (background) are set for the item's state; the background is
  // already filled. For the closed box the state holds odComboBoxEdit and Rect
  // is the box's text field.
  using TDrawItemEvent = std::function<void(TDwComboBox* Control, QPainter* Canvas, int Index,
                                            const QRect& Rect, TOwnerDrawState State)>;
  // Asked whether item `Index` may be chosen; may change both.
  using TComboCanCloseUp = std::function<void(int& Index, bool& CanCloseUp)>;
  // Called first for every key; setting Key to 0 ends its handling.
  using TKeyEvent = std::function<void(int& Key, Qt::KeyboardModifiers Shift)>;

  explicit TDwComboBox(QWidget* parent = nullptr);
  ~TDwComboBox() override;

  // Items with the objects they stand for (not owned).
  int AddItem(const QString& text, void* object = nullptr);
  void ClearItems();
  int ItemCount() const { return count(); }
  QString ItemText(int index) const { return itemText(index); }
  void* ItemObject(int index) const;

  // The box's text: the edit's in csDropDown and csSimple, else the text the
  // box paints when it draws no item itself.
  QString Text() const;
  void SetText(const QString& text);

  bool DroppedDown() const { return fDropped; }
  void SetDroppedDown(bool value);
  int DropDownCount() const { return FDropDownCount; }
  void SetDropDownCount(int value);
  // The list's row height; owner-drawn lists keep it exactly, the others grow
  // to the font.
  int ItemHeight() const { return fItemHeight; }
  void SetItemHeight(int value);
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int value);
  TComboBoxStyle Style() const { return FStyle; }
  void SetStyle(TComboBoxStyle value);
  QColor Color() const { return fColor; }
  void SetColor(const QColor& value);
  TBorderStyle BorderStyle() const { return hasFrame() ? bsSingle : bsNone; }
  void SetBorderStyle(TBorderStyle value) { setFrame(value == bsSingle); }
  QFont DropDownFont() const;
  void SetDropDownFont(const QFont& font);
  // The painter of the item being drawn (the box's while it draws itself);
  // nullptr outside drawing.
  QPainter* Canvas() const { return fCanvas; }
  bool IsDrawingEdit() const { return FIsDraw; }
  TBtnState BtnState() const { return FBtnState; }

  // The row of the open list that is highlighted; -1 for none.
  int ListIndex() const;
  void SetListIndex(int index);

  void DropDown();
  void CloseUp(bool Accept);

  TDrawItemEvent OnDrawItem;
  TComboCanCloseUp OnCanCloseUp;
  TKeyEvent OnKeyDown;
  std::function<void()> OnDropDown;
  std::function<void()> OnCloseUp;
  // The text changed, or ItemIndex chose an item whose text it already had.
  std::function<void()> OnChange;

  // Whether OnCanCloseUp lets item `index` be chosen (true without a handler).
  bool CanChoose(int index) const;
  // The row height the list uses now.
  int RowHeight() const;

  // QComboBox's popup opens and closes through DropDown and CloseUp.
  void showPopup() override;
  void hidePopup() override;

 protected:
  // The sound of a refused choice.
  virtual void Beep();

  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Delegate;
  class PopupStyle;

  // What becomes of a key after HandleComboKey.
  enum TKeyOutcome { koTaken, koDefault, koPassOn };
  TKeyOutcome HandleComboKey(QKeyEvent* event);
  // The next item from `from` in direction `step` that may be chosen; `from`
  // itself when there is none.
  int NextChoosable(int from, int step) const;
  void ListMouseUp(const QPoint& pos);
  void PaintListItem(QPainter* painter, const QRect& rect, int index, bool selected);
  void PlaceList();
  void UpdateRects();
  void AfterClose(bool accepted, int index);
  void UpdateButtonState(const QPoint& pos, bool buttonHeld);
  void ApplyStyle();
  void TextChanged(const QString& text);
  bool Editable() const { return FStyle == csDropDown || FStyle == csSimple; }
  bool OwnerDraw() const { return FStyle == csOwnerDrawFixed || FStyle == csOwnerDrawVariable; }

  QRect FBtnRect;
  QRect FClickRect;
  TBtnState FBtnState = bs_Normal;
  int FDropDownCount = 8;
  int fItemHeight = 13;
  int FItemIndex = -1;
  TComboBoxStyle FStyle = csDropDown;
  QColor fColor;
  QString FText;  // the text of the non-editable styles
  QPainter* fCanvas = nullptr;
  bool FIsDraw = false;
  bool fDropped = false;
  bool fClosing = false;
  bool fForwarding = false;  // a key on its way to the edit or the list
  Delegate* fDelegate = nullptr;
  QPointer<QWidget> fContainer;
};
