/*
 * Checks how TSorvelDisabledImageList derives greyed pictures from a master vx::ImageList. Small
 * pictures painted in memory go into a master, SetMasterImages builds the copies, and the tests
 * read back count, size and single pixels. The grey formula is also checked by itself in a
 * data-driven test, so a wrong weight can be told from a fault in the pixel handling.
 */
#include <QApplication>
#include <QPainter>
#include <QtTest>

#include "sync/ui/ImageLists.h"

// Greyed copies of an image list.
class ImageListsTest : public QObject {
  Q_OBJECT

  static QImage picture(QColor fill, QColor background = Qt::transparent) {
    // The fill covers x and y from 4 to 11, so (5,5) and (8,8) lie inside it while (0,0) and (1,1)
    // show the background.
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(background);
    QPainter p(&img);
    p.fillRect(4, 4, 8, 8, fill);
    return img;
  }

 private slots:
  void greyLevel_data() {
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("grey");
    QTest::newRow("black") << 0 << 0 << 0 << 0;
    QTest::newRow("red") << 255 << 0 << 0 << 76;     // 76.245
    QTest::newRow("green") << 0 << 255 << 0 << 149;  // 149.685 truncated
    QTest::newRow("blue") << 0 << 0 << 255 << 29;    // 29.07 truncated
    QTest::newRow("rounds_up") << 2 << 0 << 0 << 1;  // 0.598 -> 1
    // The channel terms become integers before they are added: 38.27, 75.14 and 14.59 give 38 + 75
    // + 14 = 127, one less than the input.
    QTest::newRow("grey_128") << 128 << 128 << 128 << 38 + 75 + 14;
    // The terms add up to 254, so the modulo changes nothing and white comes out as 254, not 255.
    QTest::newRow("white_wraps") << 255 << 255 << 255 << (76 + 149 + 29) % 256;
  }
  void greyLevel() {
    QFETCH(int, r);
    QFETCH(int, g);
    QFETCH(int, b);
    QFETCH(int, grey);
    QCOMPARE(TSorvelDisabledImageList::GreyLevel(r, g, b), grey);
  }

  void fiftyNinePicturesGiveFiftyNineGreyedOfTheSameSize() {
    vx::ImageList master(16, 16);
    // The hue reaches 58 * 6 = 348, inside the 0 to 359 that fromHsv accepts.
    for (int i = 0; i < 59; ++i) master.Add(picture(QColor::fromHsv(i * 6, 200, 200)));
    TSorvelDisabledImageList grey;
    grey.SetMasterImages(&master);
    QCOMPARE(grey.Count(), 59);
    QCOMPARE(grey.Width(), 16);
    QCOMPARE(grey.Height(), 16);
    // Copies are made once: a later picture of the master gets none.
    master.Add(picture(Qt::red));
    QCOMPARE(grey.Count(), 59);
  }

  void whiteAndBackgroundStayTransparentOthersAreGreyedAgainstButtonFace() {
    vx::ImageList master(16, 16);
    QImage img = picture(QColor(255, 0, 0));
    img.setPixel(5, 5, qRgb(255, 255, 255));
    master.Add(img);
    TSorvelDisabledImageList grey;
    grey.SetMasterImages(&master);
    const QImage out = grey.Image(0);
    QCOMPARE(qAlpha(out.pixel(0, 0)), 0);  // transparent background
    QCOMPARE(qAlpha(out.pixel(5, 5)), 0);  // pure white
    const QColor face = QApplication::palette().color(QPalette::Button);
    const QRgb px = out.pixel(8, 8);
    QCOMPARE(qAlpha(px), 255);
    // Red greys to 76, and each channel is the integer mean of that and the button face; a face
    // value of 240 would give (76 + 240) / 2 = 158.
    QCOMPARE(qRed(px), (76 + face.red()) / 2);
    QCOMPARE(qGreen(px), (76 + face.green()) / 2);
    QCOMPARE(qBlue(px), (76 + face.blue()) / 2);
  }

  void opaquePictureLosesItsBottomLeftColour() {
    // Pictures without alpha mark their background by the bottom-left pixel.
    vx::ImageList master(16, 16);
    // Both colours have full alpha, so only the green corner can mark the background; (1,1) shares
    // that green and must clear, while the blue at (8,8) stays.
    master.Add(picture(QColor(0, 0, 255), QColor(0, 128, 0)));
    TSorvelDisabledImageList grey;
    grey.SetMasterImages(&master);
    QCOMPARE(qAlpha(grey.Image(0).pixel(1, 1)), 0);
    QCOMPARE(qAlpha(grey.Image(0).pixel(8, 8)), 255);
  }

  void newMasterRebuildsAndNoneEmpties() {
    // Declared before grey, so both masters outlive the list that is given their addresses.
    vx::ImageList a(16, 16), b(24, 24);
    a.Add(picture(Qt::red));
    b.Add(QImage(24, 24, QImage::Format_ARGB32));
    b.Add(QImage(24, 24, QImage::Format_ARGB32));
    TSorvelDisabledImageList grey;
    grey.SetMasterImages(&a);
    QCOMPARE(grey.Count(), 1);
    // Going from one picture to two must give 2; a count of 3 would mean the copies of the old
    // master were kept.
    grey.SetMasterImages(&b);
    QCOMPARE(grey.Count(), 2);
    QCOMPARE(grey.Width(), 24);
    grey.SetMasterImages(nullptr);
    QCOMPARE(grey.Count(), 0);
  }
};

QTEST_MAIN(ImageListsTest)
#include "ImageListsTest.moc"
