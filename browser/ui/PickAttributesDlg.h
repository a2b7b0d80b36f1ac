#pragma once

// "Select attributes": the attribute types of a schema not in use
// ("Available:") and those chosen ("Use:"), with buttons that move the
// selected or all items between the two. An item is the comma text of all
// names of one attribute type; a name the schema does not know stays as it
// was given. Shown modally by its owner, who reads Attributes after exec().

#include <QDialog>
#include <QString>

class QListWidget;
class QPushButton;
class TLDAPSchema;

class TPickAttributesDlg : public QDialog {
  Q_OBJECT
 public:
  // Attrs: the comma-separated names in use. The schema may be null.
  TPickAttributesDlg(QWidget* AOwner, const TLDAPSchema* ASchema, const QString& Attrs);

  // The first name of every "Use:" item, in order, joined by ",".
  [[nodiscard]] QString Attributes() const;

  // Moves the selected items of List, from its last to its first, to the end
  // of Items.
  static void MoveSelected(QListWidget* List, QListWidget* Items);
  // Focuses List and selects the item at Index (kept inside the list).
  void SetItem(QListWidget* List, int Index);
  // The first selected index of List, -1 when none.
  static int GetFirstSelection(const QListWidget* List);
  void SetButtons();

  QListWidget* SrcList;
  QListWidget* DstList;
  QPushButton* IncludeBtn;
  QPushButton* IncAllBtn;
  QPushButton* ExcludeBtn;
  QPushButton* ExAllBtn;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

  void IncludeBtnClick();
  void ExcludeBtnClick();
  void IncAllBtnClick();
  void ExcAllBtnClick();

 private:
  void buildForm();
  int FindAttributeIndex(const QStringList& Names) const;
};
