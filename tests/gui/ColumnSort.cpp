/*
 * Checks the locale-aware ordering and the two header-click sorters built on it, TListViewSorter
 * for tree lists and TStringGridSorter for tables. Ordering is tested first as a plain list of
 * indexes, then through real or simulated header clicks whose effect is read back with column(). A
 * first click on a column sorts ascending and a second one flips the direction. The sorters keep
 * column and direction between clicks, so the order of clicks within a test matters.
 */
#include <QHeaderView>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>

#include "directory/CollatedOrder.h"
#include "directory/ui/Sorter.h"

namespace {

// In viewport coordinates, so a scrolled header is handled too. A section at x 100 that is 80 wide
// gives x 140.
QPoint sectionCentre(QHeaderView* h, int section) {
  return QPoint(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2);
}

// The click goes to the viewport because QHeaderView is a scroll area and receives its mouse
// events there.
void clickHeader(QHeaderView* h, int section) {
  QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, sectionCentre(h, section));
}

QStringList column(const QTreeWidget& v, int col) {
  QStringList out;
  for (int i = 0; i < v.topLevelItemCount(); ++i) out << v.topLevelItem(i)->text(col);
  return out;
}

// A cell without an item is shown as "-", which tells it apart from a cell whose text is empty.
QStringList column(const QTableWidget& g, int col) {
  QStringList out;
  for (int r = 0; r < g.rowCount(); ++r) out << (g.item(r, col) ? g.item(r, col)->text() : "-");
  return out;
}

// Turns a list of original indexes into the texts they point at. With c, B, a, 9, 10 the order 4,
// 3, 2, 1, 0 reads 10, 9, a, B, c.
QStringList pick(const QStringList& texts, const std::vector<int>& order) {
  QStringList out;
  for (int i : order) out << texts[i];
  return out;
}

// A report list: caption and up to two sub-items per row ("" entries are left
// out, so the item has fewer sub-items).
void fill(QTreeWidget& v, const QList<QStringList>& rows) {
  v.setColumnCount(3);
  v.setHeaderLabels({"Name", "Type", "Size"});
  for (const QStringList& r : rows) {
    // Creating the item with the tree as its parent appends it and hands it to the tree, so the
    // rows keep the order of the list and nothing here has to delete them.
    auto* item = new QTreeWidgetItem(&v);
    for (int c = 0; c < r.size(); ++c)
      if (!r[c].isEmpty()) item->setText(c, r[c]);
  }
}

}  // namespace

class ColumnSort : public QObject {
  Q_OBJECT

 private slots:
  // Collation follows the default locale, so it is fixed here; otherwise the expected orders would
  // depend on the machine's settings.
  void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

  void collationOfTheLocale() {
    const QStringList texts{"c", "B", "a", "9", "10"};
    // Digits come before letters, and "10" before "9" because they are compared as text, where 1
    // is less than 9. B falls between a and c, so case does not split the letters into two groups.
    QCOMPARE(pick(texts, vx::collatedOrder(texts, true)), (QStringList{"10", "9", "a", "B", "c"}));
    QCOMPARE(pick(texts, vx::collatedOrder(texts, false)), (QStringList{"c", "B", "a", "9", "10"}));
    // Case-sensitive: the two spellings are told apart, lower case first.
    const QStringList cases{"Alpha", "alpha"};
    QCOMPARE(pick(cases, vx::collatedOrder(cases, true)), (QStringList{"alpha", "Alpha"}));
  }

  void equalTextsKeepTheirOrderBothWays() {
    // Indexes mark the original position; the missing texts are empty.
    const QStringList texts{"b", "", "a", "b", "", "a"};
    // Ascending puts the empty texts first (1, 4), then the two a (2, 5), then the two b (0, 3).
    QCOMPARE(vx::collatedOrder(texts, true), (std::vector<int>{1, 4, 2, 5, 0, 3}));
    // Descending reverses the groups but not the rows within them. Simply turning the ascending
    // result round would give 3, 0, 5, 2, 4, 1 and break the stable order.
    QCOMPARE(vx::collatedOrder(texts, false), (std::vector<int>{0, 3, 2, 5, 1, 4}));
    QVERIFY(vx::collatedOrder({}, true).empty());
  }

  void twoHeaderClicksSortAscendingThenDescending() {
    QTreeWidget v;
    fill(v, {{"cherry", "x", "3"}, {"Apple", "y", "10"}, {"banana", "z", "9"}});
    TListViewSorter sorter;
    sorter.SetListView(&v);
    v.show();
    // The simulated clicks need the header's laid-out section positions, so the test waits until
    // the window is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    QHeaderView* h = v.header();

    clickHeader(h, 0);
    QCOMPARE(column(v, 0), (QStringList{"Apple", "banana", "cherry"}));
    QCOMPARE(sorter.SortColumn(), 0);
    QVERIFY(sorter.SortAsc());
    QVERIFY(h->isSortIndicatorShown());
    QCOMPARE(h->sortIndicatorSection(), 0);
    QCOMPARE(h->sortIndicatorOrder(), Qt::AscendingOrder);

    clickHeader(h, 0);
    QCOMPARE(column(v, 0), (QStringList{"cherry", "banana", "Apple"}));
    QVERIFY(!sorter.SortAsc());
    QCOMPARE(h->sortIndicatorOrder(), Qt::DescendingOrder);

    // Another column starts ascending again; sizes sort as text.
    clickHeader(h, 2);
    // As text "10" comes before "3" and "3" before "9"; a numeric sort would give 3, 9, 10.
    QCOMPARE(column(v, 2), (QStringList{"10", "3", "9"}));
    QCOMPARE(sorter.SortColumn(), 2);
    QVERIFY(sorter.SortAsc());
    QCOMPARE(h->sortIndicatorSection(), 2);
    QCOMPARE(h->sortIndicatorOrder(), Qt::AscendingOrder);
  }

  void missingSubItemsSortAsEmptyAndStable() {
    QTreeWidget v;
    // Items 2 and 4 have no "Size" sub-item, item 3 has no "Type" either.
    fill(v, {{"1", "t", "b"}, {"2", "t"}, {"3"}, {"4", "t"}, {"5", "t", "a"}, {"6", "t", "b"}});
    TListViewSorter sorter;
    sorter.SetListView(&v);
    // ColumnClick is called directly, so the list needs no window. Rows 2, 3 and 4 count as empty
    // and lead in their old order, then comes 5 with "a", then 1 and 6, which share "b".
    sorter.ColumnClick(2);
    QCOMPARE(column(v, 0), (QStringList{"2", "3", "4", "5", "1", "6"}));
    sorter.ColumnClick(2);
    // Descending moves the empty group to the end, yet 1 stays before 6 and 2, 3, 4 keep their
    // order.
    QCOMPARE(column(v, 0), (QStringList{"1", "6", "5", "2", "3", "4"}));
  }

  void sortKeepsItemsAndCurrentItem() {
    QTreeWidget v;
    fill(v, {{"b"}, {"c"}, {"a"}});
    // The pointer is kept to show that sorting moves the items instead of making new ones. The row
    // "c" goes from index 1 to index 2 and has to be the same object, with its user data,
    // selection and current state.
    QTreeWidgetItem* c = v.topLevelItem(1);
    c->setData(0, Qt::UserRole, 42);
    v.setCurrentItem(c);
    TListViewSorter sorter;
    sorter.SetListView(&v);
    sorter.ColumnClick(0);
    QCOMPARE(v.topLevelItem(2), c);
    QCOMPARE(c->data(0, Qt::UserRole).toInt(), 42);
    QCOMPARE(v.currentItem(), c);
    QVERIFY(c->isSelected());
  }

  void onSortReplacesTheBuiltInSort() {
    QTreeWidget v;
    fill(v, {{"b"}, {"a"}});
    TListViewSorter sorter;
    QList<QPair<int, bool>> calls;
    // With OnSort set the rows are left alone and the owner is told the column and direction. This
    // handler just records them, so the list still reads b, a after two clicks, while the
    // direction flips and the header indicator follows.
    sorter.OnSort = [&](int col, bool asc) { calls.append({col, asc}); };
    QList<QPair<int, bool>> clicked;
    connect(&sorter, &TListViewSorter::columnClicked, this, [&](int col, bool asc) {
      clicked.append({col, asc});
    });
    sorter.SetListView(&v);
    sorter.ColumnClick(0);
    sorter.ColumnClick(0);
    QCOMPARE(column(v, 0), (QStringList{"b", "a"}));
    QCOMPARE(calls, (QList<QPair<int, bool>>{{0, true}, {0, false}}));
    // The signal reports the same column and direction as OnSort, in the same sequence.
    QCOMPARE(clicked, calls);
    QCOMPARE(v.header()->sortIndicatorOrder(), Qt::DescendingOrder);
  }

  void detachingGivesBackTheListsOwnSorting() {
    QTreeWidget own, plain;
    fill(own, {{"b"}, {"a"}});
    fill(plain, {{"b"}, {"a"}});
    // The list starts with Qt's own sorting on. Attaching has to switch it off, or two sorts would
    // compete for the rows, and detaching has to switch it on again.
    own.setSortingEnabled(true);
    {
      TListViewSorter sorter;
      sorter.SetListView(&own);
      QVERIFY(!own.isSortingEnabled());
      // Two clicks leave the direction descending, so the checks after the move can tell a kept
      // direction from a fresh one.
      sorter.ColumnClick(0);
      sorter.ColumnClick(0);
      QVERIFY(!sorter.SortAsc());
      // Moving to another list: no column there yet, the direction stays.
      sorter.SetListView(&plain);
      QVERIFY(own.isSortingEnabled());
      QCOMPARE(sorter.SortColumn(), -1);
      QVERIFY(!sorter.SortAsc());
      QVERIFY(plain.header()->sectionsClickable());
      // The column is -1 after the move, so column 0 counts as a new column and starts ascending
      // instead of flipping.
      sorter.ColumnClick(0);
      QVERIFY(sorter.SortAsc());
      QCOMPARE(column(plain, 0), (QStringList{"a", "b"}));
    }
    // Freed: the plain list is left as it was before attaching.
    QVERIFY(!plain.header()->sectionsClickable());
    QVERIFY(!plain.header()->isSortIndicatorShown());
  }

  // The sorter must notice that its list has been deleted: ListView() becomes null. A later click
  // still records the column but has no rows to move.
  void listFreedBeforeTheSorter() {
    TListViewSorter sorter;
    auto* v = new QTreeWidget;
    fill(*v, {{"b"}, {"a"}});
    sorter.SetListView(v);
    delete v;
    QCOMPARE(sorter.ListView(), nullptr);
    sorter.ColumnClick(0);  // nothing to sort, nothing to touch
    QCOMPARE(sorter.SortColumn(), 0);
  }

  void gridKeepsItsFixedRows() {
    QTableWidget g(6, 2);
    const QStringList names{"top", "d", "B", "a", "C", "bottom"};
    for (int r = 0; r < g.rowCount(); ++r) {
      g.setItem(r, 0, new QTableWidgetItem(names[r]));
      // The second column holds the original row number as text and as user data, so a moved cell
      // shows where it came from.
      auto* data = new QTableWidgetItem(QString("v%1").arg(r));
      data->setData(Qt::UserRole, r);
      g.setItem(r, 1, data);
    }
    TStringGridSorter sorter;
    sorter.SetStringGrid(&g);
    // One row at each end stays in place, so sorting is confined to rows 1 to 4, which hold d, B,
    // a and C.
    sorter.SetFixedTopRows(1);
    sorter.SetFixedBottomRows(1);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    QHeaderView* h = g.horizontalHeader();

    clickHeader(h, 0);
    QCOMPARE(column(g, 0), (QStringList{"top", "a", "B", "C", "d", "bottom"}));
    // The other cells of a row went with it, data included.
    QCOMPARE(column(g, 1), (QStringList{"v0", "v3", "v2", "v4", "v1", "v5"}));
    QCOMPARE(g.item(1, 1)->data(Qt::UserRole).toInt(), 3);
    QCOMPARE(h->sortIndicatorSection(), 0);
    QCOMPARE(h->sortIndicatorOrder(), Qt::AscendingOrder);

    clickHeader(h, 0);
    QCOMPARE(column(g, 0), (QStringList{"top", "d", "C", "B", "a", "bottom"}));
    QVERIFY(!sorter.SortAsc());
    QCOMPARE(h->sortIndicatorOrder(), Qt::DescendingOrder);
  }

  void gridCellsMissingSortAsEmpty() {
    QTableWidget g(4, 2);
    g.setItem(0, 0, new QTableWidgetItem("b"));
    g.setItem(0, 1, new QTableWidgetItem("row0"));
    g.setItem(1, 1, new QTableWidgetItem("row1"));  // no cell in column 0
    g.setItem(2, 0, new QTableWidgetItem("a"));
    g.setItem(2, 1, new QTableWidgetItem("row2"));
    g.setItem(3, 1, new QTableWidgetItem("row3"));
    TStringGridSorter sorter;
    sorter.SetStringGrid(&g);
    sorter.HeaderClick(0);
    // Rows 1 and 3 have no cell in column 0, so they sort first as empty and keep their order;
    // then come "a" from row 2 and "b" from row 0.
    QCOMPARE(column(g, 1), (QStringList{"row1", "row3", "row2", "row0"}));
    // The sort must not fill the gaps: the missing cells are still missing in their new rows.
    QCOMPARE(column(g, 0), (QStringList{"-", "-", "a", "b"}));
  }

  void gridWithoutMovableRowsStaysUnchanged() {
    QTableWidget g(1, 1);
    g.setItem(0, 0, new QTableWidgetItem("bottom"));
    TStringGridSorter sorter;
    sorter.SetStringGrid(&g);
    // The cap turns 5 into 1, which makes the single row fixed and leaves none to sort. The
    // negative count for the top rows becomes 0.
    sorter.SetFixedBottomRows(5);  // capped at the row count
    QCOMPARE(sorter.FixedBottomRows(), 1);
    sorter.SetFixedTopRows(-3);
    QCOMPARE(sorter.FixedTopRows(), 0);
    sorter.HeaderClick(0);
    QCOMPARE(column(g, 0), QStringList{"bottom"});
  }

  void pressOnOneHeaderReleaseOnAnotherDoesNotSort() {
    QTableWidget g(3, 2);
    // The cells run 3, 2, 1 downwards in both columns, so an ascending sort by either column would
    // be visible.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 2; ++c) g.setItem(r, c, new QTableWidgetItem(QString("%1").arg(3 - r)));
    TStringGridSorter sorter;
    sorter.SetStringGrid(&g);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    QHeaderView* h = g.horizontalHeader();
    // A click needs press and release on the same section. Here the release is on section 1, so
    // the rows keep their order and the sort column stays -1.
    QTest::mousePress(h->viewport(), Qt::LeftButton, Qt::NoModifier, sectionCentre(h, 0));
    QTest::mouseMove(h->viewport(), sectionCentre(h, 1));
    QTest::mouseRelease(h->viewport(), Qt::LeftButton, Qt::NoModifier, sectionCentre(h, 1));
    QCOMPARE(column(g, 0), (QStringList{"3", "2", "1"}));
    QCOMPARE(sorter.SortColumn(), -1);
  }

  // Unlike the list sorter, which falls back to column -1, the grid sorter keeps its column when
  // it moves. The first click on column 0 of the second grid therefore counts as the second one
  // and sorts descending.
  void gridSorterKeepsColumnAcrossGrids() {
    QTableWidget a(2, 1), b(2, 1);
    for (auto* g : {&a, &b}) {
      g->setItem(0, 0, new QTableWidgetItem("x"));
      g->setItem(1, 0, new QTableWidgetItem("y"));
    }
    TStringGridSorter sorter;
    QList<int> sorted;
    sorter.OnSort = [&](int col, bool) { sorted << col; };
    sorter.SetStringGrid(&a);
    sorter.HeaderClick(0);
    QCOMPARE(column(a, 0), (QStringList{"x", "y"}));  // the owner sorts
    sorter.SetStringGrid(&b);
    QCOMPARE(sorter.SortColumn(), 0);
    sorter.HeaderClick(0);  // same column: the direction flips
    QVERIFY(!sorter.SortAsc());
    QCOMPARE(sorted, (QList<int>{0, 0}));
  }
};

QTEST_MAIN(ColumnSort)
#include "ColumnSort.moc"
