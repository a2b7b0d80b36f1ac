// The combo box with choosable items: keys, the open list's size and place,
// refused choices, owner drawing and the change notification.
#include <QAbstractItemView>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

#include "browser/ui/DwControls.h"

namespace {

// Counts the beeps of refused choices.
class Combo : public TDwComboBox {
 public:
  using TDwComboBox::TDwComboBox;
  int beeps = 0;

 protected:
  void Beep() override { ++beeps; }
};

// A shown window holding one combo box whose items in `refused` are headings.
struct Host {
  // Declared before combo, whose initializer takes its address. As the parent it also deletes the
  // box, so nothing else may.
  QWidget window;
  Combo* combo = new Combo(&window);
  QList<int> refused;

  // The hook captures this and looks into refused at each call, so a later change to refused takes
  // effect at once. A failing QVERIFY here leaves only the constructor, not the calling test.
  explicit Host(const QStringList& items, QList<int> refusedItems = {},
                TComboBoxStyle style = csOwnerDrawFixed)
      : refused(std::move(refusedItems)) {
    auto* l = new QVBoxLayout(&window);
    l->addWidget(combo);
    l->addStretch();
    combo->SetStyle(style);
    // The tests of the list's height count on these 16 pixels per row.
    combo->SetItemHeight(16);
    for (const QString& s : items) combo->AddItem(s);
    combo->OnCanCloseUp = [this](int& index, bool& can) { can = !refused.contains(index); };
    window.resize(240, 200);
    window.show();
    window.activateWindow();
    combo->setFocus();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
  }

  // The key goes where the keyboard is: the open list, else the box.
  void press(const QString& keyName) {
    // Chosen anew for each key, because the key before may have opened or closed the list.
    QWidget* target = combo->DroppedDown() ? static_cast<QWidget*>(combo->view()) : combo;
    if (keyName == "Alt+Down")
      QTest::keyClick(target, Qt::Key_Down, Qt::AltModifier);
    else if (keyName == "Alt+Up")
      QTest::keyClick(target, Qt::Key_Up, Qt::AltModifier);
    else if (keyName == "Up")
      QTest::keyClick(target, Qt::Key_Up);
    else if (keyName == "Down")
      QTest::keyClick(target, Qt::Key_Down);
    else if (keyName == "Enter")
      QTest::keyClick(target, Qt::Key_Return);
    else if (keyName == "Escape")
      QTest::keyClick(target, Qt::Key_Escape);
    else
      QFAIL(qPrintable("no key " + keyName));
  }

  // Whole rows only: the integer division drops a row that is partly visible.
  int viewportRows() const { return combo->view()->viewport()->height() / combo->RowHeight(); }
  // The view's parent is the popup window, so this rectangle is in screen coordinates and compares
  // with mapToGlobal results.
  QRect listGeometry() const { return combo->view()->parentWidget()->geometry(); }
};

// Most tests refuse 0 and 3, which leaves 1, 2 and 4 choosable: one heading at the top and one
// between two accounts.
const QStringList kItems = {"Private", "acc1", "acc2", "accounts.dwc", "acc3"};

}  // namespace

// No state is shared between the tests: a test that needs a combo box builds its own Host, so they
// can run singly or in another order.
class DwComboBoxTest : public QObject {
  Q_OBJECT

 private slots:
  // The first three columns set up a run of keys(), the last three are what it must end with. A
  // start of -1 means no item is chosen.
  void keys_data() {
    QTest::addColumn<QList<int>>("refused");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("beeps");
    const QList<int> headings{0, 3};
    // From 2 the first Up gives 1; the second finds only the refused 0 above and stays at 1,
    // without a beep.
    QTest::newRow("Up stops below a heading at the top")
        << headings << 2 << "Up Up" << 1 << false << 0;
    QTest::newRow("Up reaches item 0 when it can be chosen")
        << QList<int>{3} << 2 << "Up Up Up" << 0 << false << 0;
    QTest::newRow("Down skips a heading in the middle")
        << headings << 2 << "Down" << 4 << false << 0;
    QTest::newRow("Up skips it too") << headings << 4 << "Up" << 2 << false << 0;
    QTest::newRow("Down stays on the last item") << headings << 4 << "Down Down" << 4 << false << 0;
    // From -1 the search begins at 0, which is refused, so 1 is taken.
    QTest::newRow("Down from none takes the first choosable")
        << headings << -1 << "Down" << 1 << false << 0;
    QTest::newRow("Up from none stays at none") << headings << -1 << "Up" << -1 << false << 0;
    QTest::newRow("Enter on the closed box changes nothing")
        << headings << 2 << "Enter" << 2 << false << 0;
    QTest::newRow("Alt+Down opens") << headings << 1 << "Alt+Down" << 1 << true << 0;
    QTest::newRow("Down in the open list, Enter takes it")
        << headings << 1 << "Alt+Down Down Enter" << 2 << false << 0;
    // No Enter is pressed, yet 4 is expected with the list still open: an arrow key in the open
    // list moves ItemIndex at once.
    QTest::newRow("Down in the open list skips the heading")
        << headings << 2 << "Alt+Down Down" << 4 << true << 0;
    QTest::newRow("Escape closes the list")
        << headings << 1 << "Alt+Down Escape" << 1 << false << 0;
    QTest::newRow("Alt+Up closes accepting")
        << headings << 1 << "Alt+Down Alt+Up" << 1 << false << 0;
    // SetItemIndex may put the box on a heading; the refusal comes when Enter tries to accept it.
    QTest::newRow("Enter on a heading beeps and stays open")
        << headings << 0 << "Alt+Down Enter" << 0 << true << 1;
    // Escape closes without accepting, so it works on a heading too: the index stays 3 and the one
    // beep is from Enter.
    QTest::newRow("Escape after a refused Enter closes")
        << headings << 3 << "Alt+Down Enter Escape" << 3 << false << 1;
  }

  void keys() {
    QFETCH(QList<int>, refused);
    QFETCH(int, start);
    QFETCH(QString, keys);
    Host h(kItems, refused);
    h.combo->SetItemIndex(start);
    // The split is at spaces, so a key name must not contain one; "Alt+Down" is a single key.
    for (const QString& k : keys.split(' ')) h.press(k);
    QTEST(h.combo->ItemIndex(), "index");
    QTEST(h.combo->DroppedDown(), "open");
    // The box's own idea of being open must agree with the popup window really on screen.
    QCOMPARE(h.combo->view()->parentWidget()->isVisible(), h.combo->DroppedDown());
    QTEST(h.combo->beeps, "beeps");
  }

  void listShowsAtMostDropDownCountRows() {
    QStringList twenty;
    for (int i = 0; i < 20; ++i) twenty << QString("item %1").arg(i);
    Host many(twenty);
    many.combo->DropDown();
    QVERIFY(many.combo->view()->isVisible());
    // Of 20 items 8 rows show: 8 * 16 = 128 pixels.
    QCOMPARE(many.combo->view()->viewport()->height(), 8 * 16);

    // Without items the list still opens, one empty row high and as wide as the box.
    Host none({});
    none.combo->DropDown();
    QVERIFY(none.combo->DroppedDown());
    QVERIFY(none.combo->view()->isVisible());
    QCOMPARE(none.combo->view()->viewport()->height(), 16);
    QCOMPARE(none.listGeometry().width(), none.combo->width());
  }

  void listOpensBelowOrAboveNearTheScreensBottom() {
    Host h(kItems);
    const QPoint top = h.combo->mapToGlobal(QPoint(0, 0));
    h.combo->DropDown();
    QCOMPARE(h.listGeometry().top(), top.y() + h.combo->height());
    // Closed first so that the next DropDown works out the place again.
    h.combo->CloseUp(false);

    // The window sits on the screen's bottom edge: no room below the box.
    const QRect screen = h.window.screen()->geometry();
    // About 20 pixels remain under the box, while five rows need 5 * 16 = 80, so the list has to
    // go above.
    h.window.resize(240, h.combo->height() + 20);
    // QRect::bottom() is the last row inside, hence the + 1 to make the window end exactly at the
    // screen's edge.
    h.window.move(screen.left(), screen.bottom() + 1 - h.window.height());
    // The window system may carry out the move later, so the position is polled before it is used.
    QTRY_VERIFY(h.combo->mapToGlobal(QPoint(0, h.combo->height())).y() > screen.bottom() - 30);
    const int boxTop = h.combo->mapToGlobal(QPoint(0, 0)).y();
    h.combo->DropDown();
    // The list ends 2 pixels above the box, and the next line checks that it lost no row by moving
    // there.
    QCOMPARE(h.listGeometry().bottom() + 1, boxTop - 2);
    QCOMPARE(h.viewportRows(), int(kItems.size()));
  }

  void mouseChoiceOfAHeadingIsRefused() {
    Host h(kItems, {0, 3});
    h.combo->SetItemIndex(1);
    h.combo->DropDown();
    QAbstractItemView* list = h.combo->view();
    const QRect heading = list->visualRect(list->model()->index(3, 0));
    // Hovering may highlight a heading; only choosing it is refused. visualRect is in viewport
    // coordinates, so the mouse events go to the viewport.
    QTest::mouseMove(list->viewport(), heading.center());
    QCOMPARE(h.combo->ListIndex(), 3);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, heading.center());
    QCOMPARE(h.combo->beeps, 1);
    QVERIFY(h.combo->DroppedDown());
    QCOMPARE(h.combo->ItemIndex(), 1);

    const QRect account = list->visualRect(list->model()->index(4, 0));
    // The same list, still open after the refusal, must take a valid choice.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, account.center());
    QVERIFY(!h.combo->DroppedDown());
    QCOMPARE(h.combo->ItemIndex(), 4);
    QCOMPARE(h.combo->Text(), QString("acc3"));
  }

  void closedByQtWithoutAChoice() {
    Host h(kItems);
    int closeUps = 0;
    h.combo->OnCloseUp = [&] { ++closeUps; };
    h.combo->SetItemIndex(1);
    h.combo->DropDown();
    // The highlight (2) now differs from the chosen item (1), so a close that wrongly accepted
    // would show as ItemIndex 2.
    h.combo->SetListIndex(2);
    // A click elsewhere or another window: Qt hides the popup itself.
    h.combo->view()->parentWidget()->hide();
    QVERIFY(!h.combo->DroppedDown());
    QCOMPARE(h.combo->ItemIndex(), 1);
    QCOMPARE(closeUps, 1);
  }

  void refusedRowsAreGreyUnlessHighlighted() {
    Host h(kItems, {0, 3});
    struct Drawn {
      QColor pen;
      TOwnerDrawState state;
      QRect rect;
    };
    // A repainted row overwrites its entry, while drawings of the edit part add up, so their
    // number can be checked.
    QMap<int, Drawn> rows;
    QList<Drawn> edit;
    h.combo->OnDrawItem = [&](TDwComboBox* c, QPainter* p, int index, const QRect& r,
                              TOwnerDrawState state) {
      QCOMPARE(c->Canvas(), p);
      if (state & odComboBoxEdit)
        edit << Drawn{p->pen().color(), state, r};
      else
        rows[index] = Drawn{p->pen().color(), state, r};
      p->drawText(r, c->ItemText(index));
    };
    h.combo->SetItemIndex(4);
    // grab() paints at once, and no events run between setting the handler and here, so exactly
    // one drawing of the edit part is expected.
    h.combo->grab();
    QCOMPARE(edit.size(), 1);
    QVERIFY(edit[0].rect.width() < h.combo->width());

    h.combo->DropDown();
    QAbstractItemView* list = h.combo->view();
    // (From elsewhere first: a move to where the mouse already is sends nothing.)
    QTest::mouseMove(list->viewport(), QPoint(1, 1));
    QTest::mouseMove(list->viewport(), list->visualRect(list->model()->index(3, 0)).center());
    QCOMPARE(h.combo->ListIndex(), 3);
    list->viewport()->grab();
    const QPalette& pal = list->palette();
    // Row 0 is refused and not highlighted, so grey; its state carries no flag for that. Row 3 is
    // refused too, but the highlight colour wins.
    QCOMPARE(rows[0].pen, QColor(128, 128, 128));
    QCOMPARE(rows[0].state, 0u);
    QCOMPARE(rows[1].pen, pal.color(QPalette::Text));
    QCOMPARE(rows[3].pen, pal.color(QPalette::HighlightedText));
    QVERIFY(rows[3].state & odSelected);
    QCOMPARE(rows[3].rect.height(), 16);
  }

  void changeFiresAlsoForAnEqualText() {
    Host h({"Same", "Same", "Other"}, {}, csDropDownList);
    int changes = 0;
    h.combo->OnChange = [&] { ++changes; };
    h.combo->SetItemIndex(0);
    QCOMPARE(changes, 1);
    // The text stays "Same" but the index goes from 0 to 1, and that counts as a change; setting 1
    // again does not.
    h.combo->SetItemIndex(1);
    QCOMPARE(changes, 2);
    h.combo->SetItemIndex(1);
    QCOMPARE(changes, 2);
    // Going to -1 keeps the last text and notifies nobody.
    h.combo->SetItemIndex(-1);
    QCOMPARE(h.combo->Text(), QString("Same"));
    QCOMPARE(changes, 2);
  }

  void editableBoxKeepsItsTextAndTypes() {
    Host h({"alpha", "beta"}, {}, csDropDown);
    QCOMPARE(h.combo->Text(), QString());
    QCOMPARE(h.combo->ItemIndex(), -1);
    QTest::keyClicks(h.combo, "be");
    QCOMPARE(h.combo->Text(), QString("be"));
    QCOMPARE(h.combo->count(), 2);
    // The list opens on the item the text names.
    h.combo->SetItemIndex(0);
    // Index 0 is "alpha", so opening on 1 shows that the text decides, not the index set before.
    // Enter then makes 1 the chosen item and adds none.
    h.combo->SetText("beta");
    h.combo->DropDown();
    QCOMPARE(h.combo->ListIndex(), 1);
    h.press("Enter");
    QCOMPARE(h.combo->ItemIndex(), 1);
    QCOMPARE(h.combo->count(), 2);
  }

  void simpleStyleHasNoList() {
    Host h({"alpha"}, {}, csSimple);
    h.combo->DropDown();
    QVERIFY(!h.combo->DroppedDown());
    // Down would choose "alpha" if this style stepped through its items; the index must stay -1
    // while typing still works.
    QTest::keyClick(h.combo, Qt::Key_Down);
    QCOMPARE(h.combo->ItemIndex(), -1);
    QTest::keyClicks(h.combo, "x");
    QCOMPARE(h.combo->Text(), QString("x"));
  }

  void buttonStatesLookApart() {
    auto paint = [](TBtnState s) {
      QImage img(20, 22, QImage::Format_ARGB32);
      // A new QImage has undefined pixels; without the fill, parts the button leaves unpainted
      // could differ by chance.
      img.fill(Qt::white);
      QPainter p(&img);
      DrawComboButton(&p, img.rect(), s);
      return img;
    };
    const QImage normal = paint(bs_Normal);
    QVERIFY(normal != QImage(20, 22, QImage::Format_ARGB32));
    QVERIFY(paint(bs_Push) != normal);
    QVERIFY(paint(bs_Disabled) != normal);
  }
};

// Supplies main() with a QApplication. The .moc include after it is needed because the Q_OBJECT
// class is defined in a source file.
QTEST_MAIN(DwComboBoxTest)
#include "DwComboBoxTest.moc"
