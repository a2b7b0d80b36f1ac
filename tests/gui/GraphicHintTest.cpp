/*
 * Checks where the hint window places itself and what it agrees to show. The placement functions
 * are static and take the desktop as an argument, so their rows do not depend on the real screen.
 * The other tests activate a window with plain text or with a picture carried inside the hint
 * string behind a prefix, and the last one sends a tool tip event through an installed window.
 * Each test builds its own window.
 */
#include <QBuffer>
#include <QTreeWidget>
#include <QtTest>

#include "sync/ui/GraphicHint.h"

// The hint window: text hints, picture hints from JPEG bytes, placement.
class GraphicHintTest : public QObject {
  Q_OBJECT

  static QByteArray jpeg(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file suffix to derive it from.
    img.save(&buf, "JPEG");
    return bytes;
  }

 private slots:
  void pictureRectIsPushedOntoTheDesktop_data() {
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("expected");
    const QRect desk(0, 0, 1000, 800);
    Q_UNUSED(desk);
    // 128 wide, height by aspect (rounded), bottom-left corner at the cursor.
    QTest::newRow("middle") << QPoint(500, 400) << QSize(200, 100) << QRect(500, 400 - 63, 128, 64);
    // 128 x 400 / 300 is 170.67, rounded to 171. A QRect includes its bottom row, so the top is
    // 400 - 170 = 230 for the bottom to lie at 400.
    QTest::newRow("aspect_rounds")
        << QPoint(500, 400) << QSize(300, 400) << QRect(500, 400 - 170, 128, 171);
    // From x = 950 the picture would reach 1077, so it moves left until its last column is 999.
    QTest::newRow("right_edge") << QPoint(950, 400) << QSize(128, 128)
                                << QRect(1000 - 128, 400 - 127, 128, 128);
    // The top would be 50 - 127 = -77 and is moved to 0, which puts the picture below the cursor.
    QTest::newRow("top_edge") << QPoint(500, 50) << QSize(128, 128) << QRect(500, 0, 128, 128);
    // The cursor is below the desktop; the top moves from 773 up to 672.
    QTest::newRow("bottom_edge") << QPoint(500, 900) << QSize(128, 128)
                                 << QRect(500, 800 - 128, 128, 128);
    QTest::newRow("left_edge") << QPoint(-40, 400) << QSize(128, 128)
                               << QRect(0, 400 - 127, 128, 128);
  }
  void pictureRectIsPushedOntoTheDesktop() {
    QFETCH(QPoint, cursor);
    QFETCH(QSize, picture);
    QFETCH(QRect, expected);
    QCOMPARE(TGraphicHintWindow::PictureHintRect(cursor, picture, QRect(0, 0, 1000, 800)),
             expected);
  }

  void textHintHasItsBottomRightAtTheCursor() {
    // Only the size of the given rectangle counts, not its position at 10, 10. The corner is
    // inclusive, so the hint starts at 300 - 79 = 221 and 200 - 19 = 181.
    const QRect r = TGraphicHintWindow::TextHintRect(QRect(10, 10, 80, 20), QPoint(300, 200));
    QCOMPARE(r.bottomRight(), QPoint(300, 200));
    QCOMPARE(r.size(), QSize(80, 20));
  }

  // Near an edge the text hint is pushed back onto the screen, just enough.
  void textHintIsPushedOntoTheDesktop_data() {
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<QRect>("expected");
    // 30 - 79 = -49 becomes 0, while the vertical position stays as it was.
    QTest::newRow("left edge") << QPoint(30, 200) << QRect(0, 181, 80, 20);
    QTest::newRow("top edge") << QPoint(300, 5) << QRect(221, 0, 80, 20);
    // Both directions are corrected independently: -76 and -16 become 0.
    QTest::newRow("top left corner") << QPoint(3, 3) << QRect(0, 0, 80, 20);
    QTest::newRow("inside") << QPoint(300, 200) << QRect(221, 181, 80, 20);
  }

  void textHintIsPushedOntoTheDesktop() {
    QFETCH(QPoint, cursor);
    QFETCH(QRect, expected);
    QCOMPARE(TGraphicHintWindow::TextHintRect(QRect(10, 10, 80, 20), cursor, QRect(0, 0, 800, 600)),
             expected);
  }

  void pictureHintShowsTheBytesItCarries() {
    TGraphicHintWindow w;
    const QString hint = TGraphicHintWindow::PictureHint(jpeg(64, 32));
    QVERIFY(hint.startsWith(TGraphicHintWindow::HintPrefix));
    // The empty rectangle is enough, since a picture hint takes its size from the picture.
    w.ActivateHint(QRect(), hint, QPoint(100, 300));
    QVERIFY(w.isVisible());
    QVERIFY(!w.IsTextHint());
    QCOMPARE(w.Picture().size(), QSize(64, 32));
    // The picture keeps its own size, but the window is 128 wide, so 64 x 32 is shown enlarged to
    // 128 x 64.
    QCOMPARE(w.size(), QSize(128, 64));
    QCOMPARE(w.geometry().bottomLeft(), QPoint(100, 300));
  }

  void damagedPictureShowsNothing_data() {
    QTest::addColumn<QString>("hint");
    QTest::newRow("not_jpeg") << TGraphicHintWindow::PictureHint("just some bytes");
    // The character @ is not in the base64 alphabet.
    QTest::newRow("not_base64") << TGraphicHintWindow::HintPrefix + "@@@@";
    QTest::newRow("empty") << TGraphicHintWindow::HintPrefix;
    // What an old-style hint carried: a number, never read as an address.
    QTest::newRow("address") << TGraphicHintWindow::HintPrefix + "140737488355328";
  }
  void damagedPictureShowsNothing() {
    QFETCH(QString, hint);
    TGraphicHintWindow w;
    w.ActivateHint(QRect(), hint, QPoint(100, 300));
    // A hint with the prefix must not fall back to being shown as text either.
    QVERIFY(!w.isVisible());
  }

  void textHintIsShownAsText() {
    TGraphicHintWindow w;
    w.ActivateHint(QRect(0, 0, 60, 18), "cn=alice", QPoint(400, 300));
    QVERIFY(w.isVisible());
    QVERIFY(w.IsTextHint());
    QCOMPARE(w.HintText(), QString("cn=alice"));
    QCOMPARE(w.geometry().bottomRight(), QPoint(400, 300));
  }

  void installedWindowShowsItemToolTips() {
    QWidget owner;
    // The tree below is not a child of the owner, and the window is not told of it, yet its tool
    // tips have to arrive here.
    TGraphicHintWindow* hint = TGraphicHintWindow::Install(&owner);
    QTreeWidget tree;
    auto* item = new QTreeWidgetItem(&tree, QStringList("jpegPhoto"));
    item->setToolTip(0, TGraphicHintWindow::PictureHint(jpeg(40, 40)));
    tree.resize(300, 200);
    tree.show();
    // The item's rectangle is known only after the tree has been laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    // The rectangle is in viewport coordinates, so the event goes to the viewport and not to the
    // tree.
    const QPoint pos = tree.visualItemRect(item).center();
    QHelpEvent ev(QEvent::ToolTip, pos, tree.viewport()->mapToGlobal(pos));
    QCoreApplication::sendEvent(tree.viewport(), &ev);
    QVERIFY(hint->isVisible());
    QVERIFY(!hint->IsTextHint());
    QCOMPARE(hint->size(), QSize(128, 128));
    // Any key or click puts it away.
    QTest::keyClick(&tree, Qt::Key_Down);
    QVERIFY(!hint->isVisible());
  }
};

QTEST_MAIN(GraphicHintTest)
#include "GraphicHintTest.moc"
