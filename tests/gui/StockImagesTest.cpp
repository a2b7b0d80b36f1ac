/*
 * Fills an image list with the stock pictures and checks that every index below kStockImageCount
 * has a 16 by 16 icon with something drawn on it, also in its greyed form. A second fill runs with
 * a theme name that does not exist, to show that no picture depends on a theme. That test changes
 * QIcon's theme names, which hold for the whole process.
 */
#include <QApplication>
#include <QtTest>

#include "sync/ui/ImageLists.h"
#include "sync/ui/StockImages.h"

// The fixed pictures of the shared image list, offscreen.
class StockImagesTest : public QObject {
  Q_OBJECT

 private slots:
  void everyFixedIndexHasAPicture() {
    vx::ImageList images(16, 16);
    vx::FillStockImages(&images);
    QCOMPARE(images.Count(), vx::kStockImageCount);
    TSorvelDisabledImageList greyed;
    greyed.SetMasterImages(&images);
    QCOMPARE(greyed.Count(), vx::kStockImageCount);
    for (int i = 0; i < vx::kStockImageCount; ++i) {
      QVERIFY2(!images.Icon(i).isNull(), qPrintable(QString::number(i)));
      QCOMPARE(images.Image(i).size(), QSize(16, 16));
      // Something is drawn, not only transparency.
      const QImage img = images.Image(i);
      bool painted = false;
      for (int y = 0; y < img.height() && !painted; ++y)
        for (int x = 0; x < img.width() && !painted; ++x) painted = qAlpha(img.pixel(x, y)) > 0;
      QVERIFY2(painted, qPrintable(QString::number(i)));
      const QIcon icon = vx::StockIcon(&images, &greyed, i);
      QVERIFY(!icon.pixmap(16, 16, QIcon::Disabled).isNull());
    }
    // The installed theme serves the toolbar's pictures.
    for (int i : {17, 18, 50, 51})
      QVERIFY2(!vx::StockImageSource(i).isEmpty(), qPrintable(QString::number(i)));
    // One past the last index gives a null icon.
    QVERIFY(vx::StockIcon(&images, &greyed, vx::kStockImageCount).isNull());
  }

  void withoutAThemeEveryIndexIsDrawn() {
    const QString theme = QIcon::themeName(), fallback = QIcon::fallbackThemeName();
    QIcon::setThemeName("vx-no-such-theme");
    QIcon::setFallbackThemeName("vx-no-such-theme");
    vx::ImageList images(16, 16);
    vx::FillStockImages(&images);
    // Put back before the checks, because a failing QCOMPARE returns at once and would leave the
    // changed names behind.
    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(fallback);
    QCOMPARE(images.Count(), vx::kStockImageCount);
    for (int i = 0; i < vx::kStockImageCount; ++i) {
      QVERIFY(!images.Icon(i).isNull());
      // Still empty with the theme restored: the source tells how the last fill got the picture.
      QCOMPARE(vx::StockImageSource(i), QString());
    }
  }
};

QTEST_MAIN(StockImagesTest)
#include "StockImagesTest.moc"
