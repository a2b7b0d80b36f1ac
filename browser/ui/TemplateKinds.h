#pragma once

// The template control kinds: text (edit, number, integer, textarea, label),
// choices (combo, combolist, combolookuplist, checkbox), picture (image),
// value lists (grid, list, listbox), dates and times (date, time, datetime),
// the containers (panel, tabbedpanel with its tab sheets) and the buttons
// (button, passwordbutton, loadbutton, and the entry-picker button).
//
// Change reporting follows the widgets: edits and memos report a text set by
// the program as a change (textChanged), so a recomputed text is written and
// passed on; check boxes report a state set by the program (stateChanged);
// combo boxes report only the user's choices and typing, so the combo kinds
// call the handlers themselves where a program change must count.

#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <array>
#include <set>

#include "browser/TemplateDates.h"
#include "browser/ui/ExactPlainText.h"
#include "browser/ui/TemplateCtrl.h"
#include "platform/DateTime.h"

class TLdapEntry;

// ---------------------------------------------------------------------------
// Text

class TTemplateCtrlEdit : public TWidgetControl<TTemplateSVControl> {
 public:
  explicit TTemplateCtrlEdit(TTemplateAttribute* Attribute);
  QLineEdit* Edit() const { return fEdit; }
  // `editmask`: the template's mask syntax (TranslateEditMask).
  void LoadParams(TXmlNode* Element) override;
  void SetValue(TTemplateAttributeValue* Value) override;
  void Read() override;
  void Write() override;
  // Recomputes default 0 while the user has not typed into the edit.
  void EventProc(TLdapAttribute* Attribute, TEventType Event) override;
  // The text the edit stands for (a masked edit's value).
  QString Text() const;
  [[nodiscard]] bool Edited() const override { return fEdit->text() != fReadText; }

 protected:
  QLineEdit* fEdit;
  TEditMask fMask;
  // The edit's text for the value at the last Read.
  QString fReadText;
};

// An edit whose non-empty text must be a number in the user's locale.
class TTemplateCtrlNumber : public TTemplateCtrlEdit {
 public:
  using TTemplateCtrlEdit::TTemplateCtrlEdit;
  void ValidateFormat() override;
};

// An edit whose non-empty text must be an integer (decimal, or hexadecimal
// after "$" or "0x").
class TTemplateCtrlInteger : public TTemplateCtrlEdit {
 public:
  using TTemplateCtrlEdit::TTemplateCtrlEdit;
  void ValidateFormat() override;
};

class TTemplateCtrlTextArea : public TWidgetControl<TTemplateSVControl> {
 public:
  explicit TTemplateCtrlTextArea(TTemplateAttribute* Attribute);
  QPlainTextEdit* Memo() const { return fMemo; }
  void LoadParams(TXmlNode*) override {}
  void SetValue(TTemplateAttributeValue* Value) override;
  void Read() override;
  void Write() override;
  void EventProc(TLdapAttribute* Attribute, TEventType Event) override;
  [[nodiscard]] bool Edited() const override { return fText.Text() != fReadText; }

 private:
  // A text set by the program; the memo stays unmodified.
  void setText(const QString& Text);
  QPlainTextEdit* fMemo;
  TExactPlainText fText;
  QString fReadText;
};

class TTemplateCtrlLabel : public TWidgetControl<TTemplateSVControl> {
 public:
  explicit TTemplateCtrlLabel(TTemplateAttribute* Attribute);
  QLabel* Label() const { return fLabel; }
  // `text`: a fixed text that the value never replaces.
  void LoadParams(TXmlNode* Element) override;
  void SetValue(TTemplateAttributeValue*) override {}
  void Read() override;
  void Write() override {}
  void EventProc(TLdapAttribute* Attribute, TEventType Event) override;

 private:
  QLabel* fLabel;
  bool fFixedText = false;
};

// ---------------------------------------------------------------------------
// Choices

class TTemplateCtrlCombo : public TWidgetControl<TTemplateSVControl> {
 public:
  explicit TTemplateCtrlCombo(TTemplateAttribute* Attribute);
  QComboBox* Combo() const { return fCombo; }
  // `items`/`item`: the drop-down list.
  void LoadParams(TXmlNode* Element) override;
  void SetValue(TTemplateAttributeValue* Value) override;
  void Read() override;
  void Write() override;
  // Recomputes default 0 whether or not the user typed.
  void EventProc(TLdapAttribute* Attribute, TEventType Event) override;

 private:
  QComboBox* fCombo;
};

// A drop-down list (no free text) whose items show a caption and store a value.
class TTemplateCtrlComboList : public TWidgetControl<TTemplateSVControl> {
 public:
  explicit TTemplateCtrlComboList(TTemplateAttribute* Attribute);
  QComboBox* Combo() const { return fCombo; }
  // `items`/`item` with `caption` (by language) and `value`.
  void LoadParams(TXmlNode* Element) override;
  void SetValue(TTemplateAttributeValue* Value) override;
  void Read() override;
  // Stores the selected item's value; nothing while none is selected.
  void Write() override;
  void EventProc(TLdapAttribute* Attribute, TEventType Event) override;
  void AddItem(const QString& Caption, const QString& Value);
  // The last item whose value equals Text (locale comparison, case-sensitive);
  // -1 for none.
  int FindItem(const QString& Text) const;

 protected:
  QComboBox* fCombo;
};

// A combolist whose items come from a directory search.
class TTemplateCtrlComboLookupList : public TTemplateCtrlComboList {
 public:
  explicit TTemplateCtrlComboLookupList(TTemplateAttribute* Attribute);
  // `filter`, `base`, `displayattribute`, `valueattribute`, `scope` (base,
  // one, sub), `sorted`.
  void LoadParams(TXmlNode* Element) override;
  // Fills the items from the entry's session, then binds the value, so that a
  // default finds its item.
  void SetLdapAttribute(TLdapAttribute* Attribute) override;

  const QString& SearchFilter() const { return fSearchFilter; }
  const QString& SearchBase() const { return fBase; }
  int Scope() const { return fScope; }

 private:
  void fillItems(TLDAPSession* Session);

  int fScope = 2;
  QString fSearchFilter;
  QString fDisplayAttribute;
  QString fValueAttribute;
  QString fBase;
  bool fSorted = false;
};

class TTemplateCtrlCheckBox : public TWidgetControl<TTemplateSVControl> {
 public:
  explicit TTemplateCtrlCheckBox(TTemplateAttribute* Attribute);
  QCheckBox* CheckBox() const { return fCheckBox; }
  // `true`, `false`; `value` sets the ticked text and the multi-value mode,
  // in which ticking adds the value to the attribute and unticking deletes it.
  void LoadParams(TXmlNode* Element) override;
  void SetValue(TTemplateAttributeValue* Value) override;
  void Read() override;
  void Write() override;
  void EventProc(TLdapAttribute*, TEventType) override {}
  // Ticked for the ticked text, unticked for the unticked one (or any other
  // in multi-value mode), greyed otherwise.
  Qt::CheckState StateOf(const QString& Text) const;

 private:
  QCheckBox* fCheckBox;
  QString fFalse = QStringLiteral("no");
  QString fTrue = QStringLiteral("yes");
  bool fMultivalue = false;
};

// ---------------------------------------------------------------------------
// Picture

// Shows a picture value. The bytes are kept as given and written unchanged.
class TTemplateCtrlImage : public TWidgetControl<TTemplateSVControl> {
 public:
  explicit TTemplateCtrlImage(TTemplateAttribute* Attribute);
  QLabel* Picture() const { return fPicture; }
  void LoadParams(TXmlNode*) override {}
  // Shows the value's picture and writes it; throws for bytes that are no
  // picture.
  void SetValue(TTemplateAttributeValue* Value) override;
  // Shows the bound value's picture; a value that is no picture shows none
  // and stays as it is.
  void Read() override;
  void Write() override;
  void EventProc(TLdapAttribute*, TEventType) override {}
  bool HasGraphic() const { return !fBytes.isEmpty(); }
  // The picture control takes the picture's size.
  void SetAutoSize(bool Value);

 private:
  bool show(const QByteArray& Bytes);
  void refresh();

  QLabel* fPicture;
  QByteArray fBytes;
  QImage fImage;
  bool fAutoSize = false;
};

// ---------------------------------------------------------------------------
// Value lists

// A one-column grid that is always editing; Enter moves to the next cell,
// Shift+Enter to the one before, adding a row past a filled last one.
class TEditGrid : public QTableWidget {
  Q_OBJECT
 public:
  explicit TEditGrid(QWidget* Parent = nullptr);
  QString CellText(int Row) const;
  void SetCellText(int Row, const QString& Text);
  // Where Enter (Shift+Enter for Back) goes from the current cell.
  void MoveOnEnter(bool Back);

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
};

class TTemplateCtrlGrid : public TWidgetControl<TTemplateMVControl> {
 public:
  explicit TTemplateCtrlGrid(TTemplateAttribute* Attribute);
  TEditGrid* Grid() const { return fGrid; }
  // `rows` (integer): the row count and the height for it, unless a `height`
  // came first.
  void LoadParams(TXmlNode* Element) override;
  // Fills the first empty row after the filled ones with a text not yet there
  // (ignoring case).
  void SetValue(TTemplateAttributeValue* Value) override;
  void Read() override;
  // Each row changed since the last Read or Write, by the user or the
  // program, becomes value i (an empty row deletes it). The other rows are
  // left alone: their text may not give back the bytes stored.
  void Write() override;
  void EventProc(TLdapAttribute* Attribute, TEventType Event) override;

 private:
  TEditGrid* fGrid;
  std::set<int> fChangedRows;
};

class TTemplateCtrlList : public TWidgetControl<TTemplateMVControl> {
 public:
  explicit TTemplateCtrlList(TTemplateAttribute* Attribute);
  QListWidget* ListBox() const { return fList; }
  void LoadParams(TXmlNode*) override {}
  // Appends a text that no line holds yet (ignoring case).
  void SetValue(TTemplateAttributeValue* Value) override;
  void Read() override;
  // The lines become the attribute's values: a line typed or changed is
  // stored, a line removed deletes its value, the rest is left alone.
  void Write() override;
  void EventProc(TLdapAttribute* Attribute, TEventType Event) override;

  int LineCount() const { return fList->count(); }
  QString Lines(int Index) const { return fList->item(Index)->text(); }
  void SetLine(int Index, const QString& Text);
  int ItemIndex() const { return fList->currentRow(); }
  void SetItemIndex(int Index) { fList->setCurrentRow(Index); }
  void Add(const QString& Text);
  void Delete(int Index);

 private:
  QListWidget* fList;
  // The values the lines showed at the last Read or Write, by their bytes.
  QList<QByteArray> fShownValues;
};

// ---------------------------------------------------------------------------
// Panel and buttons

class TTemplateCtrlPanel : public TWidgetControl<TTemplateSVControl> {
 public:
  explicit TTemplateCtrlPanel(TTemplateAttribute* Attribute);
  QFrame* Panel() const { return fPanel; }
  // The first `bevel`: raised, lowered, frame or none.
  void LoadParams(TXmlNode* Element) override;
  void SetValue(TTemplateAttributeValue*) override {}
  void Read() override {}
  void Write() override {}
  void EventProc(TLdapAttribute*, TEventType) override {}
  void SetBevel(const QString& Bevel);

 protected:
  QFrame* fPanel;
};

class TTemplateCtrlButton : public TWidgetControl<TTemplateSVControl> {
 public:
  explicit TTemplateCtrlButton(TTemplateAttribute* Attribute);
  QPushButton* Button() const { return fButton; }
  // A `caption` becomes the button's text.
  void LoadParams(TXmlNode* Element) override;
  void SetValue(TTemplateAttributeValue*) override {}
  void Read() override {}
  void Write() override {}
  void EventProc(TLdapAttribute*, TEventType) override {}

 protected:
  QPushButton* fButton;
};

// The button that picks entries and hands what they give to its data control.
class TTemplateCtrlPickupDlg : public TWidgetControl<TTemplateDriverControl> {
 public:
  explicit TTemplateCtrlPickupDlg(TTemplateAttribute* Attribute);
  QPushButton* Button() const { return fButton; }
  // `returns`, `filter` (type custom, groups or users), `column` (`value`,
  // `caption`), `base`. Throws "pickupdlg: Invalid or unsupported filter
  // type: %s!".
  void LoadParams(TXmlNode* Element) override;
  void EventProc(TLdapAttribute*, TEventType) override {}
  // Opens the entry picker over the session and gives the data control what
  // each chosen entry returns: its DN, RDN, path, or the values of an
  // attribute.
  void Browse();
  // What one entry gives, by Returns.
  QStringList Returned(TLdapEntry* Entry) const;

  const QString& Filter() const { return fFilter; }
  const QStringList& Columns() const { return fColumns; }
  const QStringList& ColNames() const { return fColNames; }
  const QString& Returns() const { return fReturns; }
  const QString& Base() const { return fBase; }

 private:
  QPushButton* fButton;
  QString fFilter;
  QStringList fColumns;
  QStringList fColNames;
  QString fReturns;
  QString fBase;
};

// A panel with a list of the values and buttons to browse, add, edit and
// delete them.
class TTemplateCtrlListBox : public TTemplateCtrlPanel {
 public:
  explicit TTemplateCtrlListBox(TTemplateAttribute* Attribute);
  ~TTemplateCtrlListBox() override;
  TTemplateCtrlList* List() const { return fList.get(); }
  // The panel's `bevel`, `margin`, `buttons` (`button` of type browse, add,
  // edit, delete or none; `orientation`; `alignment`).
  void LoadParams(TXmlNode* Element) override;
  void SetLdapAttribute(TLdapAttribute* Attribute) override;
  void SetValue(TTemplateAttributeValue* Value) override;
  void Read() override;
  void Write() override;
  void EventProc(TLdapAttribute* Attribute, TEventType Event) override;
  void SetOnChange(TTemplateNotify Handler) override;
  void SetOnExit(TTemplateNotify Handler) override;

  bool Vertical() const { return fVertical; }
  void SetVertical(bool Value);
  bool Left() const { return fLeft; }
  void SetLeft(bool Value);
  TTemplateCtrlPickupDlg* BrowseButton() const { return fBrowseBtn; }
  QPushButton* AddButton() const { return fAddBtn; }
  QPushButton* EditButton() const { return fEditBtn; }
  QPushButton* DeleteButton() const { return fDeleteBtn; }

  void AddAction();
  void EditAction();
  void DeleteAction();
  void UpdateButtons();
  // Places the list and the buttons in the panel.
  void LayoutControls();

 private:
  void addButton(TXmlNode* Element);

  std::unique_ptr<TTemplateCtrlList> fList;
  bool fVertical = false;
  bool fLeft = false;
  int fBtnWidth = 75;
  int fBtnHeight = 25;
  int fMaxBtnWidth = 0;
  int fMaxBtnHeight = 0;
  int fMargin = 8;
  TTemplateCtrlPickupDlg* fBrowseBtn = nullptr;
  QPushButton* fAddBtn = nullptr;
  QPushButton* fEditBtn = nullptr;
  QPushButton* fDeleteBtn = nullptr;
};

// ---------------------------------------------------------------------------
// Buttons that act on the entry

// "Set password...": lets the connection's directory identity set the bound
// entry's password (its password dialog).
class TTemplateCtrlPasswordButton : public TTemplateCtrlButton {
 public:
  explicit TTemplateCtrlPasswordButton(TTemplateAttribute* Attribute);
  // Nothing unless the control is bound to an attribute of an entry whose
  // session is a connection.
  void ChangePassword();
};

// Loads a file into its data control (as a base64 template value) and, when
// bound, into value 0 of its attribute.
class TTemplateCtrlLoadButton : public TTemplateCtrlButton {
 public:
  explicit TTemplateCtrlLoadButton(TTemplateAttribute* Attribute);
  // The button's `caption`, `filter` ("description|pattern" pairs) and
  // `filterindex` (integer, 1 for the first filter).
  void LoadParams(TXmlNode* Element) override;
  // The open-file dialog, then LoadFile with the chosen file.
  void ChooseFile();
  // Reads the file once: the data control and the value get its bytes, both
  // or neither. Throws the file's error, or the data control's refusal.
  void LoadFile(const QString& FileName);

  const QString& Filter() const { return fFilter; }
  int FilterIndex() const { return fFilterIndex; }

 private:
  QString fFilter;
  int fFilterIndex = 1;
};

// ---------------------------------------------------------------------------
// Tabbed panel

// The page control of a tabbed panel: what part of it the pages get.
class TTabPages : public QTabWidget {
  Q_OBJECT
 public:
  using QTabWidget::QTabWidget;
  // Where the pages lie, for the widget's current size.
  QRect PageRect() const;
};

// One page of a tabbed panel; only a tabbed panel makes them.
class TTemplateCtrlTabSheet : public TWidgetControl<TTemplateSVControl> {
 public:
  explicit TTemplateCtrlTabSheet(TTemplateAttribute* Attribute);
  QWidget* Sheet() const { return fSheet; }
  // The `caption` becomes the page's title (and no caption label).
  void LoadParams(TXmlNode* Element) override;
  // Grows or shrinks the page to its content.
  void ArrangeControls() override;
  void SetValue(TTemplateAttributeValue*) override {}
  void Read() override {}
  void Write() override {}
  void EventProc(TLdapAttribute*, TEventType) override {}
  const QString& Title() const { return fTitle; }

 protected:
  // Into a tabbed panel as a page of its own.
  void PlaceControl() override;
  // As wide as the pages of its tabbed panel.
  void StretchToParent() override;

 private:
  TTabPages* pages() const;
  QWidget* fSheet;
  QString fTitle;
};

class TTemplateCtrlTabbedPanel : public TWidgetControl<TTemplateSVControl> {
 public:
  explicit TTemplateCtrlTabbedPanel(TTemplateAttribute* Attribute);
  TTabPages* Pages() const { return fPages; }
  // A tab sheet per `tab` child, loaded from it; the first page is shown.
  void LoadParams(TXmlNode* Element) override;
  // Each sheet takes its content's height; the page control grows or shrinks
  // so that the tallest fits.
  void ArrangeControls() override;
  void SetValue(TTemplateAttributeValue*) override {}
  void Read() override {}
  void Write() override {}
  void EventProc(TLdapAttribute*, TEventType) override {}

 private:
  TTabPages* fPages;
};

// ---------------------------------------------------------------------------
// Dates and times

// A date or time editor with a tick box: unticked, it stands for no value.
// The date-time it holds keeps both parts; the editor changes only its own
// (the date of a date picker, the time of a time picker). Values are wall
// clocks: no time zone is applied.
class TDateTimePickerFixed : public QWidget {
  Q_OBJECT
 public:
  enum TKind { dtkDate, dtkTime };
  explicit TDateTimePickerFixed(TKind Kind, QWidget* Parent = nullptr);
  TKind Kind() const { return fKind; }
  bool Checked() const;
  void SetChecked(bool Value);
  TDateTime DateTime() const { return fDateTime; }
  void SetDateTime(TDateTime Value);
  // A date or time picture of the templates ("dd.MM.yyyy", "HH:mm:ss"); empty:
  // the locale's short date with a four-digit year, or its time with seconds.
  const QString& Format() const { return fFormat; }
  void SetFormat(const QString& Picture);
  QCheckBox* CheckBox() const { return fCheck; }
  QDateTimeEdit* Edit() const { return fEdit; }

 signals:
  // The user ticked, unticked or edited; never for a change by the program.
  void changed();

 private:
  void showValue();
  TKind fKind;
  QCheckBox* fCheck;
  QDateTimeEdit* fEdit;
  TDateTime fDateTime = 0;
  QString fFormat;
};

class TTemplateCtrlDate : public TWidgetControl<TTemplateSVControl> {
 public:
  explicit TTemplateCtrlDate(TTemplateAttribute* Attribute)
      : TTemplateCtrlDate(Attribute, TDateTimePickerFixed::dtkDate) {}
  TDateTimePickerFixed* Picker() const { return fPicker; }
  // `displayformat`, `dateformat`, `timeformat`.
  void LoadParams(TXmlNode* Element) override;
  void SetValue(TTemplateAttributeValue* Value) override;
  void Read() override;
  void Write() override;
  // Shows the bound value again while ticked.
  void EventProc(TLdapAttribute* Attribute, TEventType Event) override;

  QString DisplayFormat() const { return fPicker->Format(); }
  void SetDisplayFormat(const QString& Value) { fPicker->SetFormat(Value); }
  const QString& DateFormat() const { return fDateFormat; }
  void SetDateFormat(const QString& Value) { fDateFormat = Value; }
  const QString& TimeFormat() const { return fTimeFormat; }
  void SetTimeFormat(const QString& Value) { fTimeFormat = Value; }
  TDateValueFormat ValueFormat() const;
  // The value text the picker stands for: its own part, with the other part
  // kept from the bound value.
  QString AsString() const;
  // Shows a value text; an empty one, or one without this picker's part,
  // unticks it. A text that does not convert unticks it and shows
  // ""<text>" is not a valid date format!" (time format) in an error box.
  void SetAsString(const QString& Value);

 protected:
  TTemplateCtrlDate(TTemplateAttribute* Attribute, TDateTimePickerFixed::TKind Kind);

 private:
  TDateTimePickerFixed* fPicker;
  QString fDateFormat;
  QString fTimeFormat;
};

class TTemplateCtrlTime : public TTemplateCtrlDate {
 public:
  explicit TTemplateCtrlTime(TTemplateAttribute* Attribute)
      : TTemplateCtrlDate(Attribute, TDateTimePickerFixed::dtkTime) {}
};

// A date picker and a time picker for one value; ticking either ticks both.
class TTemplateCtrlDateTime : public TTemplateCtrlPanel {
 public:
  explicit TTemplateCtrlDateTime(TTemplateAttribute* Attribute);
  ~TTemplateCtrlDateTime() override;
  TTemplateCtrlDate* DatePicker() const { return fDate.get(); }
  TTemplateCtrlTime* TimePicker() const { return fTime.get(); }
  // The panel's `bevel`, `orientation` (vertical), and the pickers' elements.
  void LoadParams(TXmlNode* Element) override;
  // Both pickers bind the value this control edits.
  void SetLdapAttribute(TLdapAttribute* Attribute) override;
  void SetValue(TTemplateAttributeValue* Value) override;
  void Read() override;
  // Both parts while ticked, else an empty text.
  void Write() override;
  void EventProc(TLdapAttribute* Attribute, TEventType Event) override;
  bool Vertical() const { return fVertical; }
  void SetVertical(bool Value);

 private:
  std::array<TTemplateCtrlDate*, 2> pickers() const;
  void pickerChanged(TTemplateControl* Sender);
  void sizePickers();

  std::unique_ptr<TTemplateCtrlDate> fDate;
  std::unique_ptr<TTemplateCtrlTime> fTime;
  bool fVertical = false;
};
