#pragma once

// Click-to-sort columns for report lists and string grids, without changing
// their classes. A sorter attaches to one control at a time; a click on a
// column header sorts by that column, a second click on it reverses the order,
// and the header's sort indicator shows the column and the direction.
//
// Widgets: a list view is a QTreeWidget used as a flat report list (column 0 is
// the item's caption, column k its (k-1)-th sub-item), or any QTreeView over a
// flat model when the owner sorts it (OnSort); a string grid is a
// QTableWidget whose horizontal header stands for the grid's fixed header row,
// so data row 0 is the first row below it.
//
// Texts compare in the collation of the user's locale, case-sensitively and
// never as numbers. A missing cell or sub-item sorts as empty text and the sort
// is stable, so equal texts keep their order in both directions.
//
// While attached the sorter switches off the control's own sorting and makes
// the header clickable; detaching gives back both. Owners that want to react
// after a header click connect to columnClicked(), which comes after the sort.

#include <QObject>
#include <QPointer>
#include <QTableWidget>
#include <QTreeWidget>
#include <functional>

class TListViewSorter : public QObject {
  Q_OBJECT
 public:
  // Replaces the built-in sort: the owner sorts the items itself.
  using TLVSorterOnSort = std::function<void(int SortColumn, bool SortAsc)>;

  explicit TListViewSorter(QObject* parent = nullptr);
  ~TListViewSorter() override;

  QTreeView* ListView() const { return FListView; }
  // Detaches from the current list view and attaches to `view` (nullptr only
  // detaches). A new list view starts unsorted; the direction is kept. A view
  // that is no QTreeWidget is sorted only through OnSort.
  void SetListView(QTreeView* view);
  int SortColumn() const { return FSortColumn; }
  bool SortAsc() const { return FSortAsc; }
  TLVSorterOnSort OnSort;

  // What a click on the header of `column` does.
  void ColumnClick(int column);
  // Sorts the items of a QTreeWidget by the current column and direction.
  void Sort();

 signals:
  void columnClicked(int column, bool ascending);

 private:
  void Detach();
  void UpdateArrows();

  QPointer<QTreeView> FListView;
  int FSortColumn = -1;
  bool FSortAsc = true;
  QMetaObject::Connection fClickConn;
  bool fHadSorting = false;
  bool fHadIndicator = false;
  bool fHadClickable = false;
};

class TStringGridSorter : public QObject {
  Q_OBJECT
 public:
  using TSGSorterOnSort = std::function<void(int SortColumn, bool SortAsc)>;

  explicit TStringGridSorter(QObject* parent = nullptr);
  ~TStringGridSorter() override;

  QTableWidget* StringGrid() const { return fStringGrid; }
  // Detaches from the current grid and attaches to `grid`. Sort column and
  // direction are kept.
  void SetStringGrid(QTableWidget* grid);
  int SortColumn() const { return fSortColumn; }
  bool SortAsc() const { return fSortAsc; }
  TSGSorterOnSort OnSort;

  // Rows at the top and bottom that never move. Negative values become 0; the
  // bottom count is capped at the grid's row count (set it after the grid).
  int FixedTopRows() const { return fTopFix; }
  void SetFixedTopRows(int rows);
  int FixedBottomRows() const { return fBottomFix; }
  void SetFixedBottomRows(int rows);

  // What a click on the header of `column` does.
  void HeaderClick(int column);
  // Sorts the movable rows by the current column and direction; every item of
  // a row (text and data) moves with it.
  void Sort();

 signals:
  void columnClicked(int column, bool ascending);

 private:
  void Detach();
  void UpdateArrows();

  QPointer<QTableWidget> fStringGrid;
  int fSortColumn = -1;
  bool fSortAsc = true;
  int fTopFix = 0;
  int fBottomFix = 0;
  QMetaObject::Connection fClickConn;
  bool fHadSorting = false;
  bool fHadIndicator = false;
  bool fHadClickable = false;
};
