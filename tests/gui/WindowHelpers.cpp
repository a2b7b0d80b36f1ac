/*
 * Checks the GUI helper functions by calling them on small widgets and comparing what comes back
 * or what the widgets then show. Qt Test runs the slots one after another, and a slot with a
 * partner ending in _data runs once for each row that partner adds. Each test builds its own
 * widgets, so no results pass from one to the next. Tests that depend on real window behaviour
 * first wait until their windows are exposed, and the drag-and-drop test arranges the answer to
 * the dialog before making the call that opens it.
 */
#include <QAbstractButton>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

#include "directory/ui/Misc.h"
#include "tests/gui/ModalDriver.h"

// Qt Test finds the tests through the meta-object, so Q_OBJECT is needed, and a parameterless
// function added under the private slots would be run as a test itself.
class WindowHelpers : public QObject {
  Q_OBJECT

 private slots:
  void centerTextLines() {
    QFont font;
    // The margin is a count of blanks put on both sides of the widest line, so 0 must give the
    // text back unchanged.
    const QString five(5, ' ');
    QCOMPARE(CenterTextLines(font, "Only line", 5), five + "Only line" + five);
    QCOMPARE(CenterTextLines(font, "Only line", 0), QString("Only line"));

    // The shorter line moves right by half the difference, in whole blanks.
    const QString wide = "Connection name may not contain any of these:";
    const QString narrow = "<>";
    const QStringList out = CenterTextLines(font, wide + "\n" + narrow, 5).split('\n');
    QCOMPARE(out.size(), 2);
    QCOMPARE(out[0], five + wide + five);
    const QFontMetrics fm(font);
    // Both divisions are integer ones. If the lines differ by 203 pixels and a blank is 4 wide,
    // 203 / 2 = 101 and 101 / 4 = 25, so the pad is 5 + 25 = 30 blanks. Only the left side is
    // padded on the shorter line.
    const int pad = 5 + ((fm.horizontalAdvance(wide) - fm.horizontalAdvance(narrow)) / 2) /
                            fm.horizontalAdvance(' ');
    QCOMPARE(out[1], QString(pad, ' ') + narrow);
    // Makes sure the centring really added blanks beyond the margin; with equal widths the
    // comparison above would prove nothing.
    QVERIFY(pad > 5);
    // Empty lines are kept.
    QCOMPARE(CenterTextLines(font, "a\n\nb", 0).count('\n'), 2);
  }

  void measureText() {
    QFont font;
    const QSize s = MeasureText("Width", font);
    // The width is the advance, where the next character would start, not the bounding box of the
    // ink.
    QCOMPARE(s.width(), QFontMetrics(font).horizontalAdvance("Width"));
    QCOMPARE(s.height(), QFontMetrics(font).height());
    QVERIFY(CheckBoxGlyphWidth() > 0);
  }

  void controlClassTable() {
    const QList<TControlClass>& classes = ControlClasses();
    QCOMPARE(classes.size(), 38);
    QCOMPARE(QString(classes.first().ClassName), QString("TLabel"));
    QCOMPARE(QString(classes.last().ClassName), QString("TPaintBox"));
    const QHash<QString, QString> expected = {
        {"TEdit", "QLineEdit"},       {"TMemo", "QPlainTextEdit"},
        {"TListView", "QTreeWidget"}, {"TTimer", "QTimer"},
        {"TImageList", "TImageList"}, {"THeaderControl", "QHeaderView"},
        {"TTrackBar", "QSlider"},     {"TPanel", "QFrame"},
        {"TUpDown", "QSpinBox"},      {"TMonthCalendar", "QCalendarWidget"}};
    // Parent of everything the loop creates, including objects that are not widgets such as the
    // timer; its destructor frees them at the end of the test.
    QWidget owner;
    for (const TControlClass& c : classes) {
      QObject* obj = CreateControlByClassName(c.ClassName, &owner);
      QVERIFY2(obj, c.ClassName);
      QCOMPARE(obj->parent(), &owner);
      // Classes without an entry in the map are only checked for being created and parented.
      if (expected.contains(c.ClassName))
        QCOMPARE(QString(obj->metaObject()->className()), expected.value(c.ClassName));
    }
    // Compares addresses: the lookup has to return the table's own entry, not a copy.
    QCOMPARE(&ControlClassByName("TEdit"), &classes[1]);
  }

  void unknownClassIsRefused_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("lower case") << "tedit";
    QTest::newRow("not in table") << "TPageControl";
    QTest::newRow("empty") << "";
  }
  void unknownClassIsRefused() {
    QFETCH(QString, name);
    // Caught by hand because the message is compared too; the macro below only checks the type for
    // the second function. The lookup is case-sensitive, so "tedit" is refused although "TEdit"
    // exists.
    try {
      CreateControlByClassName(name, nullptr);
      QFAIL("no exception");
    } catch (const EClassNotFound& e) {
      QCOMPARE(e.Message, QString("Class %1 not found!").arg(name));
    }
    QVERIFY_THROWS_EXCEPTION(EClassNotFound, ControlClassByName(name));
  }

  void widgetOfPlainOwnerDiesWithIt() {
    auto* owner = new QObject;
    // A QWidget can only have another widget as its parent, so with a plain QObject as owner the
    // edit's lifetime has to be tied to it in some other way. The timer can be an ordinary child,
    // which is why only its parent is compared. QPointer turns null when its object is destroyed.
    QPointer<QObject> edit = CreateControlByClassName("TEdit", owner);
    QPointer<QObject> timer = CreateControlByClassName("TTimer", owner);
    QVERIFY(edit && timer);
    QCOMPARE(timer->parent(), owner);
    delete owner;
    QVERIFY(!edit);
    QVERIFY(!timer);
  }

  void confirmDragDrop_data() {
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<bool>("clickOk");
    QTest::addColumn<QString>("question");
    QTest::addColumn<bool>("result");
    // One selected object is named in the question; several are only counted.
    QTest::newRow("move one") << 1 << false << true << "Move cn=b to ou=x?" << true;
    QTest::newRow("move three") << 3 << false << true << "Move 3 objects to ou=x?" << true;
    QTest::newRow("copy with ctrl") << 1 << true << true << "Copy cn=b to ou=x?" << true;
    QTest::newRow("cancelled") << 2 << false << false << "Move 2 objects to ou=x?" << false;
  }
  void confirmDragDrop() {
    QFETCH(int, selected);
    QFETCH(bool, ctrl);
    QFETCH(bool, clickOk);
    QFETCH(QString, question);
    QFETCH(bool, result);
    QTreeWidget list;
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    list.setColumnCount(2);
    for (const char* t : {"cn=a", "cn=b", "cn=c", "cn=d"})
      new QTreeWidgetItem(&list, QStringList{t, "sub"});
    // Starts at row 1, so cn=a stays unselected and a helper that just took the first row would
    // ask about the wrong object. With four rows, selected can be at most 3.
    for (int i = 1; i <= selected; ++i) list.topLevelItem(i)->setSelected(true);
    // NoUpdate moves the current item without changing the selection made above.
    list.setCurrentItem(list.topLevelItem(1), 0, QItemSelectionModel::NoUpdate);
    // The key stays down until after the call, so that Ctrl counts as held while the question is
    // asked.
    if (ctrl) QTest::keyPress(&list, Qt::Key_Control, Qt::ControlModifier);

    QString asked;
    // Has to be set up before the call, which does not return until the dialog is answered. The
    // text is read before the click, while the dialog is still open.
    vxtest::whenModal([&](QWidget* w) {
      auto* dlg = qobject_cast<TMessageDlg*>(w);
      asked = dlg->text();
      dlg->dlgButton(clickOk ? mbOK : mbCancel)->click();
    });
    bool move = !ctrl;
    move = ctrl;  // must be overwritten
    QCOMPARE(ConfirmDragDrop(&list, "ou=x", move), result);
    if (ctrl) QTest::keyRelease(&list, Qt::Key_Control);
    QCOMPARE(asked, question);
    // The flag is set even when the user cancels: the cancelled row expects true here together
    // with a false result.
    QCOMPARE(move, !ctrl);
  }

  void shiftedFromMain_data() {
    QTest::addColumn<QRect>("form");
    QTest::addColumn<bool>("leftFirst");
    QTest::addColumn<bool>("topFirst");
    QTest::addColumn<QPoint>("expected");
    // Main window 100,100 800x600 on a 1920x1080 screen; dx = 50, dy = 60.
    QTest::newRow("left/top first") << QRect(300, 300, 200, 100) << true << true << QPoint(50, 40);
    // The form's far edges go past the main window's by dx and dy: x is 100 + 800 + 50 - 200 =
    // 750, y is 100 + 600 + 60 - 100 = 660.
    QTest::newRow("right/bottom first")
        << QRect(300, 300, 200, 100) << false << false << QPoint(950 - 200, 760 - 100);
    QTest::newRow("touching edges still inside")
        << QRect(100, 100, 800, 600) << true << true << QPoint(50, 40);
    QTest::newRow("one pixel out stays")
        << QRect(99, 300, 200, 100) << true << true << QPoint(99, 300);
    // The form's right edge is at 701 + 200 = 901, one past the main window's 900, so it no longer
    // lies inside and keeps its place.
    QTest::newRow("one pixel out at right stays")
        << QRect(701, 300, 200, 100) << false << false << QPoint(701, 300);
  }
  void shiftedFromMain() {
    QFETCH(QRect, form);
    QFETCH(bool, leftFirst);
    QFETCH(bool, topFirst);
    QFETCH(QPoint, expected);
    QCOMPARE(vx::shiftedFromMain(form, QRect(100, 100, 800, 600), 1920, 1080, 50, 60, leftFirst,
                                 topFirst),
             expected);
  }

  // In the first case 0 - 50 is below zero, so the form goes to 500 + 50 - 100 = 450 across and
  // 400 + 50 - 100 = 350 down. In the second, 1900 + 20 + 50 passes the 1920 limit, and falling
  // back to 20 - 50 = -30 is raised to 0; vertically, 1080 + 50 is too far as well and 0 - 50 also
  // becomes 0.
  void shiftedFromMainAtScreenEdges() {
    // No room on the left: the form goes out on the right instead.
    QCOMPARE(vx::shiftedFromMain(QRect(10, 10, 100, 100), QRect(0, 0, 500, 400), 1920, 1080, 50, 50,
                                 true, true),
             QPoint(450, 350));
    // No room on the right: left edge at main left - dx, but not below 0.
    QCOMPARE(vx::shiftedFromMain(QRect(30, 10, 100, 100), QRect(20, 0, 1900, 1080), 1920, 1080, 50,
                                 50, false, false),
             QPoint(0, 0));
  }

  void shiftFromMainFormMovesARealWindow() {
    QMainWindow main;
    main.setGeometry(200, 200, 900, 700);
    main.show();
    QWidget form;
    // Lies wholly inside the main window, a condition for being moved at all.
    form.setGeometry(400, 400, 200, 150);
    QVERIFY(!form.isVisible());
    ShiftFromMainForm(&form, true, true, &main);  // not shown: left alone
    QCOMPARE(form.pos(), QPoint(400, 400));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect before = form.frameGeometry();
    ShiftFromMainForm(&form, true, true);  // finds the main window itself
    const QRect after = form.frameGeometry();
    // Positive when the form sits further left than the main window. With the main frame at x =
    // 200, the accepted range puts the form's frame between 121 and 152.
    const int dx = main.frameGeometry().x() - after.x();
    const int dy = main.frameGeometry().y() - after.y();
    QVERIFY2(dx >= 48 && dx <= 79, qPrintable(QString::number(dx)));
    QVERIFY2(dy >= 48 && dy <= 79, qPrintable(QString::number(dy)));
    QCOMPARE(after.size(), before.size());
  }

  void lockControl() {
    QWidget parent;
    auto* child = new QLineEdit(&parent);
    LockControl(child, true);
    LockControl(child, true);
    QVERIFY(!child->updatesEnabled());
    LockControl(child, false);  // one unlock ends any number of locks
    QVERIFY(child->updatesEnabled());
    QWidget lone;
    LockControl(&lone, true);  // no parent: left alone
    QVERIFY(lone.updatesEnabled());
    // Nothing to compare: the test passes if the call returns.
    LockControl(nullptr, true);
  }

  void peekKeyTakesKeysWithoutDelivering() {
    QLineEdit edit;
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QCOMPARE(PeekKey(), 0);
    // Posted, not sent, so the event waits in the queue for PeekKey to find. The queue owns posted
    // events, so they must be on the heap and are not deleted here.
    QCoreApplication::postEvent(&edit,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    QCoreApplication::postEvent(&edit,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    // The first press is reported, but the Escape behind it is taken in the same call; if it
    // stayed queued, the next call would return it instead of 0.
    QCOMPARE(PeekKey(), int(Qt::Key_A));
    QCOMPARE(edit.text(), QString());  // never delivered
    QCoreApplication::postEvent(&edit,
                                new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
    QCOMPARE(PeekKey(), 0);  // a release is taken but is no key press
    QCoreApplication::postEvent(&edit,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QCOMPARE(PeekKey(), int(Qt::Key_Escape));
    // Afterwards typing reaches the edit again.
    QTest::keyClicks(&edit, "ok");
    QCOMPARE(edit.text(), QString("ok"));
  }

  // Held for a long operation: every window's input and closing wait, an Esc
  // is noted; afterwards all goes through again.
  void escWatchHoldsEveryWindow() {
    QLineEdit edit;
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    {
      // The block bounds the watch's life: its destructor ends the hold, as nothing here calls
      // Hold(false).
      TEscWatch watch;
      watch.Hold(true);
      QTest::keyClicks(&edit, "x");
      QVERIFY(!watch.Pressed());
      QTest::keyClick(&edit, Qt::Key_Escape);
      QVERIFY(watch.Pressed());
      QVERIFY(!edit.close());
      QVERIFY(edit.isVisible());
      QCOMPARE(edit.text(), QString());
    }
    QTest::keyClicks(&edit, "ok");
    // The held "x" was dropped, not kept for later, or the text would be "xok".
    QCOMPARE(edit.text(), QString("ok"));
  }

  // Held for a window run modally: the windows shown before it wait, itself
  // and the windows opened later take input; a click on a held window brings
  // the modal one to the front.
  void escWatchHoldsTheWindowsBeforeAModalOne() {
    QLineEdit before;
    before.show();
    QLineEdit modal;
    modal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&before));
    QVERIFY(QTest::qWaitForWindowExposed(&modal));
    {
      // Given a window, the watch holds from construction on, without a call to Hold. The order
      // matters: before is already shown at this point, later is not.
      TEscWatch watch(&modal);
      QLineEdit later;
      later.show();
      QVERIFY(QTest::qWaitForWindowExposed(&later));
      QTest::keyClicks(&before, "a");
      QTest::keyClicks(&modal, "b");
      QTest::keyClicks(&later, "c");
      QCOMPARE(before.text(), QString());
      QCOMPARE(modal.text(), QString("b"));
      QCOMPARE(later.text(), QString("c"));
      QVERIFY(!before.close());
      QVERIFY(before.isVisible());
      QVERIFY(later.close());
    }
    QTest::keyClicks(&before, "ok");
    QCOMPARE(before.text(), QString("ok"));
  }

  // The pair as each look makes it: captions, names, OK the default button,
  // Cancel taking Enter or leaving it to OK; OK accepts (unless its handler is
  // the caller's), Cancel rejects.
  void okCancelPairs() {
    const TOkCancel ownNames{.OkName = "OkBtn", .CancelTakesEnter = true};
    // Differs from the plain look in this one setting, so the last row shows its effect alone.
    TOkCancel ownHandler = PlainOkCancel();
    ownHandler.OkAccepts = false;
    struct Case {
      const char* name;
      TOkCancel look;
      const char* ok;
      const char* cancel;
      const char* okName;
      bool cancelTakesEnter;
      bool okAccepts = true;
    };
    const Case cases[] = {
        {"editors", TOkCancel{}, "&OK", "&Cancel", "OKBtn", false},
        {"plain", PlainOkCancel(), "OK", "Cancel", "OKBtn", true},
        {"own names", ownNames, "&OK", "&Cancel", "OkBtn", true},
        {"own handler", ownHandler, "OK", "Cancel", "OKBtn", true, false},
    };
    for (const Case& k : cases) {
      // A fresh dialog for each button, so one click cannot affect the other's result.
      for (bool accept : {true, false}) {
        QDialog dlg;
        auto* panel = new QWidget(&dlg);
        QPushButton* ok = nullptr;
        QPushButton* cancel = nullptr;
        MakeOkCancel(&dlg, panel, ok, cancel, k.look);
        QVERIFY2(ok && cancel, k.name);
        QCOMPARE(ok->parentWidget(), panel);
        QCOMPARE(ok->text(), QString(k.ok));
        QCOMPARE(cancel->text(), QString(k.cancel));
        QCOMPARE(ok->objectName(), QString(k.okName));
        QCOMPARE(cancel->objectName(), QString("CancelBtn"));
        QVERIFY(ok->isDefault());
        // A focused button with autoDefault takes Enter itself; without it, Enter goes to the
        // default button, OK.
        QCOMPARE(cancel->autoDefault(), k.cancelTakesEnter);
        // A new dialog's result is 0, the same as Rejected, so a Cancel that did nothing would
        // pass. With -1, an untouched result can be told from both outcomes.
        dlg.setResult(-1);
        (accept ? ok : cancel)->click();
        const int expected = !accept ? int(QDialog::Rejected) : k.okAccepts ? int(QDialog::Accepted) : -1;
        QCOMPARE(dlg.result(), expected);
      }
    }

    // The row: a stretch, then OK and Cancel on the dialog.
    QDialog dlg;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QHBoxLayout* row = OkCancelRow(&dlg, ok, cancel);
    (new QVBoxLayout(&dlg))->addLayout(row);
    QCOMPARE(row->count(), 3);
    QVERIFY(row->itemAt(0)->spacerItem());
    QCOMPARE(row->itemAt(1)->widget(), ok);
    QCOMPARE(row->itemAt(2)->widget(), cancel);
    QCOMPARE(ok->parentWidget(), &dlg);
  }

  void treeNodeSortProc_data() {
    QTest::addColumn<int>("image1");
    QTest::addColumn<QString>("text1");
    QTest::addColumn<int>("image2");
    QTest::addColumn<QString>("text2");
    QTest::addColumn<int>("sign");
    // The sign is that of a comparison: -1 puts the first item ahead. Image 13 goes before other
    // images whatever the texts are.
    QTest::newRow("image 13 first") << 13 << "zeta" << 1 << "alpha" << -1;
    QTest::newRow("image 13 second") << 2 << "alpha" << 13 << "zeta" << 1;
    QTest::newRow("both 13 by text") << 13 << "b" << 13 << "A" << 1;
    QTest::newRow("ascii case folded") << 1 << "ALPHA" << 1 << "alpha" << 0;
    // This needs the folding as well: unfolded, 'a' (0x61) is above 'A' (0x41) and the result
    // would be 1.
    QTest::newRow("prefix first") << 1 << "ab" << 1 << "ABC" << -1;
    QTest::newRow("only a-z folded")
        << 1 << QString::fromUtf8("Ä") << 1 << QString::fromUtf8("ä") << -1;
    // Folded 'z' (0x7a) is above '_' (0x5f); unfolded 'Z' (0x5a) would be below.
    QTest::newRow("folded letters compare as lower case") << 1 << "_x" << 1 << "Zx" << -1;
  }
  void treeNodeSortProc() {
    QFETCH(int, image1);
    QFETCH(QString, text1);
    QFETCH(int, image2);
    QFETCH(QString, text2);
    QFETCH(int, sign);
    QTreeWidgetItem a(QStringList{text1}), b(QStringList{text2});
    a.setData(0, vx::ImageIndexRole, image1);
    b.setData(0, vx::ImageIndexRole, image2);
    // Only the sign of the result is compared, so the function may return a difference of any
    // size.
    auto sgn = [](int v) { return (v > 0) - (v < 0); };
    QCOMPARE(sgn(TreeNodeSortProc(&a, &b)), sign);
    // Swapping the items must flip the sign, as a sort relies on; a tie stays 0.
    QCOMPARE(sgn(TreeNodeSortProc(&b, &a)), -sign);
  }
};

// Supplies main() with a QApplication, which widgets need. The .moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(WindowHelpers)
#include "WindowHelpers.moc"
