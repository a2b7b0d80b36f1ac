#pragma once

// In-place editors of the entry editor's grids. Every editable cell keeps, as
// its cell object, a TInplaceAttribute: the value it edits and the row's flags.
// The control over the cell (a multi-line edit for a value, an editable combo
// box for the adding rows) is made by TInplaceDelegate when the cell becomes
// current and goes when it closes; while it is open every change goes into the
// value at once, and closing writes its text into its own cell. A closed
// editor paints its cell through the delegate.

#include <QComboBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <functional>

#include "browser/ui/ExactPlainText.h"

class QMenu;
class QPainter;
class QPlainTextEdit;
class QTableWidget;
class QTableWidgetItem;
class TLdapAttributeData;

// An editable combo box with completion that reports the closing of its list
// (after the standard handling) and the keys pressed in it.
class TComboBoxEx : public QComboBox {
  Q_OBJECT
 public:
  explicit TComboBoxEx(QWidget* parent = nullptr);

  // Before the list opens (it may still be filled then).
  std::function<void(TComboBoxEx* Sender)> OnDropDown;
  std::function<void(TComboBoxEx* Sender)> OnCloseUp;
  // Every key pressed in the box, before the box handles it.
  std::function<void(TComboBoxEx* Sender, int Key)> OnKeyPress;

  void showPopup() override;
  void hidePopup() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class TInplaceAttribute : public QObject {
  Q_OBJECT
 public:
  ~TInplaceAttribute() override;

  // The edited value; nullptr for the adding combos.
  [[nodiscard]] TLdapAttributeData* Value() const { return fValue; }
  // The cell's text for the value: a hex dump of data that is not text.
  [[nodiscard]] virtual QString CellData() const;
  // The editor has a control kind (always, for the two kinds here).
  [[nodiscard]] bool Visible() const { return fVisible; }
  // The control is open over the cell.
  [[nodiscard]] bool ControlVisible() const { return fControlVisible; }
  // The open control; nullptr while the editor is closed.
  [[nodiscard]] QWidget* Control() const { return fControl; }
  [[nodiscard]] QTableWidget* Grid() const { return fGrid; }

  [[nodiscard]] bool Required() const { return fRequired; }
  void SetRequired(bool Value) { fRequired = Value; }
  [[nodiscard]] bool SchemaTag() const { return fSchemaTag; }
  void SetSchemaTag(bool Value) { fSchemaTag = Value; }
  // -1 marks the entry's naming value.
  [[nodiscard]] int Tag() const { return fTag; }
  void SetTag(int Value) { fTag = Value; }
  [[nodiscard]] bool Enabled() const { return fEnabled; }
  void SetEnabled(bool Value) { fEnabled = Value; }
  // The editor was left by Tab (Backpaddle: with Shift, backwards).
  [[nodiscard]] bool TabExit() const { return fTabExit; }
  void SetTabExit(bool Value) { fTabExit = Value; }
  [[nodiscard]] bool Backpaddle() const { return fBackpaddle; }
  [[nodiscard]] int ButtonWidth() const { return fButtonWidth; }
  // The context menu of the open control.
  QMenu* PopupMenu = nullptr;

  // After the control opened and took the focus.
  std::function<void(TInplaceAttribute* Sender)> OnEnter;
  // After the control closed and wrote its text into its cell; runs from the
  // event loop once the grid has finished with the control.
  std::function<void(TInplaceAttribute* Sender)> OnExit;

  virtual void SetControlText(const QString& Text) = 0;
  [[nodiscard]] virtual QString GetControlText() const = 0;
  // Whether a selected cell opens the control.
  [[nodiscard]] virtual bool CanDisplay() const { return fEnabled; }
  // The open control has the focus.
  [[nodiscard]] bool Focused() const;
  // Paints the closed editor's cell: its text 2 px in, bold when required.
  virtual void Draw(QPainter* Canvas, const QStyleOptionViewItem& Option,
                    const QString& Text) const;

 protected:
  TInplaceAttribute(QTableWidget* AOwner, TLdapAttributeData* AValue);
  // Makes the control (owned by Parent); the change signal goes to ControlChanged.
  virtual QWidget* CreateControl(QWidget* Parent) = 0;
  // The control's text into the value, while it is open.
  void ControlChanged();
  void DrawText(QPainter* Canvas, const QStyleOptionViewItem& Option, const QRect& Rect,
                const QString& Text) const;

 private:
  friend class TInplaceDelegate;
  void SetControlVisible(bool Value);

  int fButtonWidth;
  bool fTabExit = false;
  bool fBackpaddle = false;
  QPointer<QWidget> fControl;
  TLdapAttributeData* fValue;
  QTableWidget* fGrid;
  bool fVisible = true;
  bool fControlVisible = false;
  bool fRequired = false;
  bool fSchemaTag = false;
  bool fEnabled = true;
  int fTag = 0;
};

// The editor of one value: a multi-line edit that opens only for text. Enter
// closes it; Ctrl+Enter or Shift+Enter breaks the line.
class TInplaceMemo : public TInplaceAttribute {
  Q_OBJECT
 public:
  TInplaceMemo(QTableWidget* AOwner, TLdapAttributeData* AValue);

  [[nodiscard]] QPlainTextEdit* Memo() const;
  void SetControlText(const QString& Text) override;
  [[nodiscard]] QString GetControlText() const override;
  // Values of type text or unknown; never binary, JPEG or certificate data.
  [[nodiscard]] bool CanDisplay() const override;
  // The height the open edit wants for its lines, in pixels.
  [[nodiscard]] int WantedHeight() const;

 protected:
  QWidget* CreateControl(QWidget* Parent) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  TExactPlainText fText;
};

// The editor of an adding row: an editable combo box of names.
class TInplaceComboBox : public TInplaceAttribute {
  Q_OBJECT
 public:
  explicit TInplaceComboBox(QTableWidget* AOwner);

  [[nodiscard]] TComboBoxEx* Combo() const;
  void SetControlText(const QString& Text) override;
  [[nodiscard]] QString GetControlText() const override;
  void Draw(QPainter* Canvas, const QStyleOptionViewItem& Option,
            const QString& Text) const override;

  // The names the list offers (kept sorted when Sorted).
  [[nodiscard]] const QStringList& Items() const { return fItems; }
  void SetItems(const QStringList& Items);
  void AddItem(const QString& Item);
  [[nodiscard]] bool HasItem(const QString& Item) const;
  void ClearItems() { SetItems({}); }
  bool Sorted = false;
  int DropDownCount = 8;
  std::function<void(TComboBoxEx* Sender)> OnCloseUp;
  std::function<void(TComboBoxEx* Sender, int Key)> OnKeyPress;

 protected:
  QWidget* CreateControl(QWidget* Parent) override;

 private:
  QStringList fItems;
};

// The delegate of a grid whose cells hold in-place editors.
class TInplaceDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit TInplaceDelegate(QTableWidget* Grid);

  // The editor kept by a cell (nullptr when none), and setting it.
  static TInplaceAttribute* EditorOf(const QModelIndex& Index);
  static TInplaceAttribute* EditorOf(const QTableWidgetItem* Item);
  static void SetEditorOf(QTableWidgetItem* Item, TInplaceAttribute* Editor);

  // The editor whose control is open in the grid; nullptr when none.
  [[nodiscard]] TInplaceAttribute* OpenEditor() const { return fOpen; }
  // Writes the open control's text into its cell and closes it.
  void CloseOpenEditor();
  // Runs the exit of the editor that closed last now, instead of from the
  // event loop (a save must see what leaving the editor adds).
  void RunPendingExit();

  // Column 0 on the button face, bold when the row's column-1 editor is
  // required (the attribute grid).
  bool NameColumnStyle = false;
  // The tool tip of a cell; empty for none.
  std::function<QString(const QModelIndex& Index)> OnHint;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // Grows the open multi-line edit to its lines, not past the grid's bottom.
  void AdjustMemoHeight() const;

 signals:
  // A control opened, or its text or selection changed.
  void editorChanged();

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  void closeControl(QWidget* Editor);
  void RunPendingExitLater(TInplaceAttribute* Editor) const;

  QTableWidget* fGrid;
  mutable QPointer<TInplaceAttribute> fOpen;
  mutable QPointer<TInplaceAttribute> fPendingExit;
};
