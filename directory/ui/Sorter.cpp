/*
 * Sorts the rows of a tree widget or a table by collated text when a header section is clicked.
 * Both classes work alike: attaching a view saves its header settings, turns Qt's own sorting off
 * and listens for clicks. A click sets the column and direction, updates the arrow, runs either
 * OnSort or the class's own Sort, and then emits columnClicked. Detaching, which the destructor
 * and a change of view also do, puts the saved settings back.
 */
#include "directory/ui/Sorter.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QTreeWidget>
#include <algorithm>

#include "directory/CollatedOrder.h"

// ---------------------------------------------------------------------------
// List views

TListViewSorter::TListViewSorter(QObject* parent) : QObject(parent) {}

TListViewSorter::~TListViewSorter() {
  Detach();
}

void TListViewSorter::Detach() {
  QObject::disconnect(fClickConn);
  if (QTreeView* v = FListView) {
    QHeaderView* h = v->header();
    h->setSortIndicatorShown(fHadIndicator);
    h->setSectionsClickable(fHadClickable);
    // Comes last and only if sorting was on before, since enabling it makes Qt sort at once by the
    // header's column.
    if (fHadSorting) v->setSortingEnabled(true);
  }
  FListView = nullptr;
}

void TListViewSorter::SetListView(QTreeView* view) {
  if (view == FListView) return;
  Detach();
  // The column of another list means nothing here.
  FSortColumn = -1;
  FListView = view;
  if (!view) return;
  QHeaderView* h = view->header();
  // All three settings are read before setSortingEnabled(false), which itself changes the header.
  fHadSorting = view->isSortingEnabled();
  fHadIndicator = h->isSortIndicatorShown();
  fHadClickable = h->sectionsClickable();
  view->setSortingEnabled(false);
  // Has to follow setSortingEnabled(false), which makes the sections of a tree view's header
  // unclickable.
  h->setSectionsClickable(true);
  fClickConn = connect(h, &QHeaderView::sectionClicked, this, &TListViewSorter::ColumnClick);
  UpdateArrows();
}

void TListViewSorter::UpdateArrows() {
  QTreeView* v = FListView;
  if (!v) return;
  QHeaderView* h = v->header();
  // A column of -1 means not sorted yet, so no arrow shows.
  h->setSortIndicatorShown(FSortColumn >= 0);
  if (FSortColumn >= 0)
    h->setSortIndicator(FSortColumn, FSortAsc ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TListViewSorter::ColumnClick(int column) {
  // A new column starts ascending and the same one turns round: clicks on 2, 2 and 0 give
  // ascending, descending, ascending.
  FSortAsc = column == FSortColumn ? !FSortAsc : true;
  FSortColumn = column;
  UpdateArrows();
  // A handler takes the place of the built-in sort and has to reorder the rows itself.
  if (OnSort)
    OnSort(FSortColumn, FSortAsc);
  else
    Sort();
  emit columnClicked(FSortColumn, FSortAsc);
}

void TListViewSorter::Sort() {
  // Only a QTreeWidget has items to move; for another kind of tree view this does nothing, and
  // OnSort has to do the work.
  auto* v = qobject_cast<QTreeWidget*>(FListView.data());
  if (!v || FSortColumn < 0) return;
  const int n = v->topLevelItemCount();
  if (n < 2) return;

  QStringList texts;
  texts.reserve(n);
  for (int i = 0; i < n; ++i) texts.append(v->topLevelItem(i)->text(FSortColumn));
  // Holds old positions in their new order: "b", "c", "a" sorted ascending give 2, 0, 1.
  const std::vector<int> order = vx::collatedOrder(texts, FSortAsc);

  // Taking the items out loses the current item and the selection, so both are noted first. The
  // pointers stay good, as takeChildren does not delete the items.
  QTreeWidgetItem* current = v->currentItem();
  const QList<QTreeWidgetItem*> selected = v->selectedItems();
  const bool blocked = v->blockSignals(true);
  // Only top-level items are reordered; each takes its children along.
  const QList<QTreeWidgetItem*> items = v->invisibleRootItem()->takeChildren();
  QList<QTreeWidgetItem*> sorted;
  sorted.reserve(n);
  for (int i : order) sorted.append(items[i]);
  v->addTopLevelItems(sorted);
  // NoUpdate keeps this from changing the selection, which the next line restores item by item.
  if (current) v->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  for (QTreeWidgetItem* item : selected) item->setSelected(true);
  // Puts back the earlier state, not simply false, in case the caller had blocked the signals
  // already.
  v->blockSignals(blocked);
  if (current) v->scrollToItem(current);
}

// ---------------------------------------------------------------------------
// String grids

TStringGridSorter::TStringGridSorter(QObject* parent) : QObject(parent) {}

TStringGridSorter::~TStringGridSorter() {
  Detach();
}

void TStringGridSorter::Detach() {
  QObject::disconnect(fClickConn);
  if (QTableWidget* g = fStringGrid) {
    QHeaderView* h = g->horizontalHeader();
    h->setSortIndicatorShown(fHadIndicator);
    h->setSectionsClickable(fHadClickable);
    if (fHadSorting) g->setSortingEnabled(true);
  }
  fStringGrid = nullptr;
}

void TStringGridSorter::SetStringGrid(QTableWidget* grid) {
  if (grid == fStringGrid) return;
  Detach();
  fStringGrid = grid;
  if (!grid) return;
  QHeaderView* h = grid->horizontalHeader();
  // Read before setSortingEnabled(false), which hides the sort indicator.
  fHadSorting = grid->isSortingEnabled();
  fHadIndicator = h->isSortIndicatorShown();
  fHadClickable = h->sectionsClickable();
  grid->setSortingEnabled(false);
  h->setSectionsClickable(true);
  fClickConn = connect(h, &QHeaderView::sectionClicked, this, &TStringGridSorter::HeaderClick);
  UpdateArrows();
}

void TStringGridSorter::SetFixedTopRows(int rows) {
  fTopFix = std::max(0, rows);
}

void TStringGridSorter::SetFixedBottomRows(int rows) {
  rows = std::max(0, rows);
  // Capped by the rows the grid has at this moment; without a grid the number is kept as given.
  if (QTableWidget* g = fStringGrid) rows = std::min(rows, g->rowCount());
  fBottomFix = rows;
}

void TStringGridSorter::UpdateArrows() {
  QTableWidget* g = fStringGrid;
  if (!g) return;
  QHeaderView* h = g->horizontalHeader();
  // The sort column is not reset when another grid is attached, so it may lie beyond the columns
  // of this one; then no arrow shows.
  const bool show = fSortColumn >= 0 && fSortColumn < g->columnCount();
  h->setSortIndicatorShown(show);
  if (show) h->setSortIndicator(fSortColumn, fSortAsc ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TStringGridSorter::HeaderClick(int column) {
  fSortAsc = column == fSortColumn ? !fSortAsc : true;
  fSortColumn = column;
  UpdateArrows();
  if (OnSort)
    OnSort(fSortColumn, fSortAsc);
  else
    Sort();
  emit columnClicked(fSortColumn, fSortAsc);
}

void TStringGridSorter::Sort() {
  QTableWidget* g = fStringGrid;
  if (!g || fSortColumn < 0 || fSortColumn >= g->columnCount()) return;
  const int first = fTopFix;
  // With 10 rows, 1 fixed at the top and 2 at the bottom, rows 1 to 7 are sorted. Fixed rows that
  // leave fewer than two end the sort below.
  const int last = g->rowCount() - fBottomFix - 1;
  if (last - first + 1 < 2) return;

  QStringList texts;
  for (int r = first; r <= last; ++r) {
    const QTableWidgetItem* item = g->item(r, fSortColumn);
    // A cell without an item sorts as empty text.
    texts.append(item ? item->text() : QString());
  }
  const std::vector<int> order = vx::collatedOrder(texts, fSortAsc);
  // Each old row occurs once, so an ascending order means that no row moves.
  if (std::is_sorted(order.begin(), order.end())) return;

  // Take every item of the range out, then put the rows back in their new
  // order: each item keeps its text and its data, whatever the column.
  const int cols = g->columnCount();
  const int count = last - first + 1;
  QTableWidgetItem* current = g->currentItem();
  const int currentCol = g->currentColumn();
  const int currentRow = g->currentRow();
  std::vector<std::vector<QTableWidgetItem*>> rows(count, std::vector<QTableWidgetItem*>(cols));
  // One flag for each cell, row by row: with 4 columns, row 2 and column 1 are at 2 * 4 + 1 = 9.
  std::vector<bool> selected(size_t(count) * cols);
  // Those listening to the grid would otherwise be told of changes while it is half empty.
  const bool blocked = g->blockSignals(true);
  for (int r = 0; r < count; ++r)
    for (int c = 0; c < cols; ++c) {
      // Read before takeItem, as an item outside the grid has no selection.
      if (QTableWidgetItem* it = g->item(first + r, c))
        selected[size_t(r) * cols + c] = it->isSelected();
      // The grid gives up the item here, and `rows` holds it until setItem hands it back.
      rows[r][c] = g->takeItem(first + r, c);
    }
  for (int r = 0; r < count; ++r)
    for (int c = 0; c < cols; ++c) {
      QTableWidgetItem* it = rows[order[r]][c];
      if (!it) continue;
      g->setItem(first + r, c, it);
      // The flags were stored by old row, so they are looked up by order[r], not r.
      if (selected[size_t(order[r]) * cols + c]) it->setSelected(true);
    }
  // The current item is followed to its new row. An empty current cell has no item to follow, so
  // the same position stays current.
  if (current)
    g->setCurrentItem(current, QItemSelectionModel::NoUpdate);
  else if (currentRow >= 0)
    g->setCurrentCell(currentRow, currentCol, QItemSelectionModel::NoUpdate);
  g->blockSignals(blocked);
  g->viewport()->update();
}
