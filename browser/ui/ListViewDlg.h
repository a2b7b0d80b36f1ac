#pragma once

// A modal report list with OK and Cancel that the caller fills itself (the
// search window chooses a stored query in it). The entry picker builds on it.
//
// The list: column 0 is a row's caption, column k its (k-1)-th sub-item. OK is
// enabled only while a row is selected; a double click on a row closes the
// dialog with OK. Header clicks sort (TListViewSorter); a size grip sits in the
// bottom corner.

#include <QDialog>
#include <QStringList>

class QFrame;
class QHBoxLayout;
class QPushButton;
class QTreeView;
class QTreeWidget;
class TListViewSorter;
class TSizeGrip;

namespace vx {
class ImageList;
}

class TListViewDlg : public QDialog {
  Q_OBJECT
 public:
  // A dialog whose list is a QTreeWidget with two columns (160 and 320 wide).
  explicit TListViewDlg(QWidget* Owner = nullptr);
  ~TListViewDlg() override;

  // Column captions as comma text; setting them names the columns there are.
  QString ColumnNames() const;
  void SetColumnNames(const QString& CommaText);
  const QStringList& ColumnNameList() const { return FColumnNames; }
  // The small pictures of the rows (not owned); the caller's rows take their
  // icons from it themselves.
  vx::ImageList* Images() const { return fImages; }
  void SetImages(vx::ImageList* List);
  int ColumnCount() const;
  bool MultiSelect() const;
  void SetMultiSelect(bool Value);

  // The caller's rows; nullptr in a dialog with a list of its own (the picker).
  QTreeWidget* Items() const;

  QFrame* Panel;
  QTreeView* ListView;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 protected:
  // For a dialog whose list view shows a model of its own.
  TListViewDlg(QWidget* Owner, QTreeView* View);

  void showEvent(QShowEvent* Event) override;
  // The row selection changed.
  virtual void ListViewChange();
  // What a header click asks for; the default re-sorts the caller's rows.
  virtual void SortRequest(int Column, bool Asc);
  // The view's columns got other captions.
  virtual void ApplyColumnNames();

  // The bottom row: the picker puts its filter on the left.
  QHBoxLayout* fBottomRow = nullptr;
  TListViewSorter* FSorter = nullptr;
  TSizeGrip* fSizeGrip = nullptr;
  QStringList FColumnNames;

 private:
  void build();
  void ListViewDblClick();

  vx::ImageList* fImages = nullptr;
};
