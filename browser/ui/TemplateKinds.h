#pragma once

// The template control kinds: text (edit, number, integer, textarea, label),
// choices (combo, combolist, combolookuplist, checkbox), picture (image),
// value lists (grid, list, listbox) and the panel, button and entry-picker
// button.
//
// Change reporting follows the widgets: edits and memos report a text set by
// the program as a change (textChanged), so a recomputed text is written and
// passed on; check boxes report a state set by the program (stateChanged);
// combo boxes report only the user's choices and typing, so the combo kinds
// call the handlers themselves where a program change must count.

#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include "browser/ui/TemplateCtrl.h"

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

 protected:
  QLineEdit* fEdit;
  TEditMask fMask;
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

 private:
  // A text set by the program; the memo stays unmodified.
  void setText(const QString& Text);
  QPlainTextEdit* fMemo;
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
  // Row i becomes value i (an empty row an empty value).
  void Write() override;
  void EventProc(TLdapAttribute* Attribute, TEventType Event) override;

 private:
  TEditGrid* fGrid;
};

class TTemplateCtrlList : public TWidgetControl<TTemplateMVControl> {
 public:
  explicit TTemplateCtrlList(TTemplateAttribute* Attribute);
  QListWidget* ListBox() const { return fList; }
  void LoadParams(TXmlNode*) override {}
  // Appends a text that no line holds yet (ignoring case).
  void SetValue(TTemplateAttributeValue* Value) override;
  void Read() override;
  // The lines become the attribute's values.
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

 private:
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
