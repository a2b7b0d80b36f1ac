/*
 * Checks a history of tree selections: one current node, an undo list behind it and a redo list
 * ahead of it, moved by SetCurrent, Undo, Redo and Clear. Each test builds its own history and
 * reads it back after every few steps. The four tree items are shared by the tests and serve only
 * as distinct addresses.
 */
#include <QTreeWidgetItem>
#include <QtTest>

#include "directory/TreeHistory.h"

// Back and forward through the selected tree nodes.
class TreeHistoryTest : public QObject {
  Q_OBJECT

  QTreeWidgetItem a{QStringList("a")}, b{QStringList("b")}, c{QStringList("c")},
      d{QStringList("d")};

 private slots:
  void undoTwiceThenRedo() {
    TTreeHistory h;
    h.SetCurrent(&a);
    h.SetCurrent(&b);
    h.SetCurrent(&c);
    h.Undo();
    h.Undo();
    QCOMPARE(h.Current(), &a);
    // From a, b, c two undos step back over c and then b. The redo list starts with b, the node
    // the next Redo makes current.
    QCOMPARE(h.RedoList(), (QList<QTreeWidgetItem*>{&b, &c}));
    QVERIFY(!h.IsUndo());
    h.Redo();
    QCOMPARE(h.Current(), &b);
    QCOMPARE(h.UndoList(), QList<QTreeWidgetItem*>{&a});
    QCOMPARE(h.RedoList(), QList<QTreeWidgetItem*>{&c});
  }

  void newSelectionAfterUndoDropsForwardHistory() {
    TTreeHistory h;
    h.SetCurrent(&a);
    h.SetCurrent(&b);
    h.Undo();
    QVERIFY(h.IsRedo());
    h.SetCurrent(&d);
    QVERIFY(!h.IsRedo());
    // The undo had made a current, so selecting d pushes a, not b.
    QCOMPARE(h.UndoList(), QList<QTreeWidgetItem*>{&a});
  }

  void sameNodeAgainChangesNothing() {
    TTreeHistory h;
    h.SetCurrent(&a);
    h.SetCurrent(&b);
    h.Undo();
    h.SetCurrent(&a);  // the current one: the forward list stays
    QVERIFY(h.IsRedo());
    QVERIFY(!h.IsUndo());
  }

  void undoAndRedoWithEmptyListsDoNothing() {
    TTreeHistory h;
    h.Undo();
    h.Redo();
    QCOMPARE(h.Current(), nullptr);
    h.SetCurrent(&a);
    h.Undo();
    QCOMPARE(h.Current(), &a);
    QVERIFY(!h.IsRedo());
    h.Redo();
    QCOMPARE(h.Current(), &a);
    QVERIFY(!h.IsUndo());
  }

  void clearForgetsEverything() {
    TTreeHistory h;
    h.SetCurrent(&a);
    h.SetCurrent(&b);
    h.Undo();
    h.Clear();
    QCOMPARE(h.Current(), nullptr);
    QVERIFY(!h.IsUndo());
    QVERIFY(!h.IsRedo());
    // The first node after a clear has nothing to go back to.
    h.SetCurrent(&c);
    QVERIFY(!h.IsUndo());
  }
};

QTEST_MAIN(TreeHistoryTest)
#include "TreeHistoryTest.moc"
