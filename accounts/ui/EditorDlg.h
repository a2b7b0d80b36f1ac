#pragma once

// What the account editors share: the frame of a dialog that edits one entry
// of its own and writes it on OK, the layout pieces of their forms, the list
// box of texts with "&Add", "&Edit" and "&Remove", and the member list of the
// group editors.

#include <QDialog>
#include <QObject>
#include <QString>
#include <functional>
#include <initializer_list>
#include <memory>

#include "directory/ui/Misc.h"
#include "platform/Exception.h"

class QBoxLayout;
class QEvent;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QListWidget;
class QMimeData;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TCloseGuard;
class TLDAPSession;
class TLdapEntry;
class TListViewSorter;

// Shows an error box with the text.
void ShowEditorError(const QString& Text);

// A modal editor of one entry, owned by the dialog. OK runs Save; what Save
// raises is shown in an error box and the dialog stays open with its
// contents, so the user can correct and confirm again. Cancel writes nothing;
// the title bar's close and Escape ask first when something was typed.
class TEditorDlg : public QDialog {
  Q_OBJECT
 public:
  ~TEditorDlg() override;

  TLdapEntry* Entry() const { return fEntry.get(); }
  void accept() override;

 protected:
  // The entry object for dn over the session; nothing is read.
  TEditorDlg(QObject* Owner, TLDAPSession* Session, const QString& dn);

  // Checks the input and writes the entry; raises what is to be shown.
  virtual void Save() = 0;
  // Edits that the fields do not show as typed (a membership list, values
  // kept in the entry).
  [[nodiscard]] virtual bool EditedBesideFields() const { return false; }
  [[nodiscard]] TCloseGuard* CloseGuard() const { return fCloseGuard; }
  // An entry that exists keeps its name: the edit shows it locked, and the
  // caption becomes "Properties of" the name.
  void ShowLockedName(QLineEdit* NameEdit, const QString& Name);

  // A line edit or memo on Parent named after the attribute it shows, handed
  // to Bind.
  QLineEdit* BoundEdit(QWidget* Parent, const char* Attribute);
  QPlainTextEdit* BoundMemo(QWidget* Parent, const char* Attribute);
  // Ties a bound field to the entry; by default nothing does, and the editor
  // reads its fields when it saves.
  virtual void Bind(QWidget* Field, QWidget* Parent);

  // A slot that shows what the handler raises instead of letting it pass
  // through the event loop.
  template <class F>
  static auto Guarded(F Handler) {
    return [Handler] {
      try {
        Handler();
      } catch (const std::exception& e) {
        ShowEditorError(messageOf(e));
      }
    };
  }

 private:
  std::unique_ptr<TLdapEntry> fEntry;
  TCloseGuard* fCloseGuard = nullptr;
};

// The widget an editor opened for Owner is centred on; nullptr for none.
QWidget* OwnerWidget(QObject* Owner);
// "Properties of %s".
QString PropertiesCaption(const QString& Name);
// Raises "%s must have a value!" for the field.
[[noreturn]] void RaiseMustHaveValue(const QString& Field);

// A line edit named after the attribute it shows.
QLineEdit* NamedEdit(QWidget* Parent, const char* Name);
// The same, showing no typed character.
QLineEdit* NamedPasswordEdit(QWidget* Parent, const char* Name);
QPlainTextEdit* NamedMemo(QWidget* Parent, const char* Name);
// A push button with its object name.
QPushButton* NamedButton(QWidget* Parent, const char* Name, const QString& Caption);

// One row of a form: a caption and the field it labels (the label's buddy).
// In a form of two columns, Column 1 puts the row in the right one and Span 2
// lets the field run across both.
struct TFormRow {
  QString Caption;
  QWidget* Field = nullptr;
  int Column = 0;
  int Span = 1;
};

// A form whose captions stand at the left of their fields, row under row, in
// one column or two. Each column fills from the top on its own; a row that
// spans both takes the next row of its column, and both go on below it.
class TFieldGrid {
 public:
  // The labels are made on LabelParent, or without one on their field's
  // parent; the grid is Grid, or a new one.
  explicit TFieldGrid(QWidget* LabelParent = nullptr, QGridLayout* Grid = nullptr);

  [[nodiscard]] QGridLayout* Grid() const { return fGrid; }
  // The grid row the next row of the column goes into.
  [[nodiscard]] int Row(int Column = 0) const { return fRow[Column]; }
  // Adds the row and returns its label (nullptr for an empty caption, whose
  // field stands alone in the field column).
  QLabel* Add(const TFormRow& Row);
  void Add(std::initializer_list<TFormRow> Rows);
  // A widget or layout across the whole row of the column (Span 2: both).
  void AddWide(QWidget* Widget, int Column = 0, int Span = 1);
  void AddWide(QLayout* Layout, int Column = 0, int Span = 1);

 private:
  void advance(int Column, int Span);

  QWidget* fLabelParent;
  QGridLayout* fGrid;
  int fRow[2] = {0, 0};
};

// Appends the rows to the layout, each caption over its field; the labels are
// returned in the order of the rows.
QList<QLabel*> AddLabelled(QBoxLayout* Layout, std::initializer_list<TFormRow> Rows);
// The list, and beside it the buttons one under the other.
QHBoxLayout* ListWithButtons(QWidget* List, const QList<QPushButton*>& Buttons);

// The first value of the entry's attribute; empty when it has none.
QString FirstValue(TLdapEntry* Entry, const QString& Attribute);
// The path of the entry's parent ("ou=a,dc=b" gives "a/b/"), as the member
// lists show it.
QString ParentPath(const QString& Dn);
// The first local file of a drop, empty when there is none.
QString DroppedFile(const QMimeData* Data);
// Whether the event is the operator leaving a field: focus out, but not to a
// menu or to another window that takes the focus for a while.
bool IsFieldExit(const QEvent* Event);
// A picture file dragged onto a panel: a drag that brings a local file is
// accepted, and Load gets the first file dropped. True for a drag or drop
// event, which the panel's filter then takes.
bool PictureDropEvent(QEvent* Event, const std::function<void(const QString& File)>& Load);

// A stored postal text ("$" between lines) for a memo, and back.
QString MemoText(const QString& Stored);
QString StoredText(const QPlainTextEdit* Memo);

// A list box of texts with the buttons "&Add", "&Edit" and "&Remove". Add and
// Edit ask with the input dialog (an empty text is not accepted); the owner
// keeps the entry in step through the handlers, which run before the list
// changes. Edit and Remove are enabled while a row is selected; after Remove
// the row at the same position, or the last one, is selected.
class TTextListEditor : public QObject {
  Q_OBJECT
 public:
  TTextListEditor(QListWidget* List, QPushButton* AddBtn, QPushButton* EditBtn,
                  QPushButton* RemoveBtn, QString AddCaption, QString EditCaption, QString Prompt);

  std::function<void(const QString& Text)> OnAdd;
  std::function<void(const QString& Old, const QString& New)> OnEdit;
  std::function<void(const QString& Text)> OnRemove;
  // After every change of the list.
  std::function<void()> OnChange;
  // The text Add offers at first; empty when unset.
  std::function<QString()> OnPreset;

  void Add();
  void Edit();
  void Remove();

 private:
  void updateButtons();

  QListWidget* fList;
  QPushButton* fEditBtn;
  QPushButton* fRemoveBtn;
  QString fAddCaption;
  QString fEditCaption;
  QString fPrompt;
};

// The member list of the group editors: a report of "Name" (120) and "Path"
// (220), each row keeping its member's DN. A header click sorts: by name
// ignoring case, by another column in the locale's order ignoring case (rows
// without that text first); the same column again reverses the order. The
// dialog owns it and frees it while the list is still there.
class TMemberList : public QObject {
  Q_OBJECT
 public:
  explicit TMemberList(QTreeWidget* List);

  QTreeWidget* List() const { return fList; }
  // A new row at the end. A null Dn marks a row whose member is not looked up
  // yet (Looked false).
  QTreeWidgetItem* AddRow(const QString& Caption, const QString& Dn, const QString& Path);
  static QString Dn(const QTreeWidgetItem* Row);
  // True once the row's DN is known (or its look-up was given up).
  static bool Looked(const QTreeWidgetItem* Row);
  static void SetLooked(QTreeWidgetItem* Row, const QString& Dn, const QString& Path);
  // Whether some row has exactly this DN in the locale's comparison.
  [[nodiscard]] bool HasDn(const QString& Dn) const;
  // What a click on the header of the column does.
  void ColumnClick(int Column);
  // Sorts again by the last column clicked; by name at first.
  void Resort();
  int ColumnToSort() const;
  bool Descending() const;
  // Deletes the selected rows, calling Removing for each first; then focuses
  // the row at the position of the last one removed (the last row when past
  // the end). False when nothing was selected.
  bool RemoveSelected(const std::function<void(QTreeWidgetItem* Row)>& Removing);

 private:
  void sortRows(int Column, bool Asc);

  QTreeWidget* fList;
  TListViewSorter* fSorter;
};
