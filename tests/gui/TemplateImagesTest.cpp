// Template icons in the main window's image list: masked by their colour,
// after the fixed pictures, and the window's hook-up of the loader.
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include "browser/TemplateFiles.h"
#include "browser/Templates.h"
#include "platform/Exception.h"
#include "sync/ui/ImageLists.h"
#include "sync/ui/Main.h"
#include "sync/ui/Splash.h"
#include "sync/ui/TemplateImages.h"

class TemplateImagesTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

 private slots:
  void initTestCase() {
    qputenv("VX_COMMON_APPDATA", dir_.filePath("common").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8());
    qputenv("VX_SERVICE_ADDRESS", "127.0.0.1:1");
  }

  void masksByColourAfterTheFixedPictures() {
    vx::ImageList list(16, 16);
    TTemplateImages images(&list);
    // Red, green / blue, white; the number names red in its lowest byte.
    const QByteArray bmp = vxtest::tinyBmp();
    QCOMPARE(images.AddMasked(bmp, 0x020000FF), 59);
    QCOMPARE(list.Count(), 60);
    QCOMPARE(list.Image(0).pixel(0, 0), 0u);  // the fixed places are empty
    const QImage red = TTemplateImages::Masked(QImage::fromData(bmp, "BMP"), 0x020000FF);
    QCOMPARE(qAlpha(red.pixel(0, 0)), 0);
    QCOMPARE(red.pixel(1, 0), qRgb(0, 255, 0));
    QCOMPARE(red.pixel(0, 1), qRgb(0, 0, 255));
    // Without a colour the bottom-left pixel's (blue here) goes.
    const QImage automatic = TTemplateImages::Masked(QImage::fromData(bmp, "BMP"), -1);
    QCOMPARE(automatic.pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(qAlpha(automatic.pixel(0, 1)), 0);
    QCOMPARE(images.AddMasked(bmp, -1), 60);
    QVERIFY_THROWS_EXCEPTION(Exception, images.AddMasked("BMnot really", -1));
    QCOMPARE(list.Count(), 61);
  }

  // The shipped icons decode, and their backgrounds (each given its own way)
  // turn transparent while the drawing stays.
  void shippedIconsHaveTransparentBackgrounds() {
    TTemplateParser p;
    p.SetPaths(QStringLiteral(VX_SOURCE_DIR) + "/resources/templates");
    QCOMPARE(p.Count(), 3);
    vx::ImageList list(16, 16);
    TTemplateImages images(&list);
    p.SetImageList(&images);
    for (int i = 0; i < p.Count(); ++i) {
      const QImage icon = list.Image(p.Templates(i)->ImageIndex());
      QCOMPARE(icon.size(), QSize(16, 16));
      QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
      QCOMPARE(qAlpha(icon.pixel(0, 15)), 0);
      int drawn = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) drawn += qAlpha(icon.pixel(x, y)) == 255;
      QVERIFY2(drawn > 60, qPrintable(p.Templates(i)->Name()));
    }
    p.SetImageList(nullptr);
  }

  // The window gives the loader its list and takes the reports held since
  // start-up; in automatic mode they go to the log.
  void windowHooksTheLoaderUp() {
    vxtest::TemplateDir templates;
    templates.named("icon.dwt", "Device",
                    "<attribute><name>objectclass</name><value>device</value></attribute>" +
                        vxtest::iconElement(vxtest::tinyBmp()));
    templates.write("broken.dwt", "<template>\n<name>x</rdn>\n</template>\n");
    TheTemplateParser = new TTemplateParser;
    TheTemplateParser->SetPaths(templates.path());
    QCOMPARE(TheTemplateParser->Count(), 1);

    FrmSplash = new TFrmSplash;
    auto* w = new TMainFrm({"VxLdapIntegration", "-a"});
    QCOMPARE(TheTemplateParser->Templates(0)->ImageIndex(), 59);
    QCOMPARE(w->Images()->Count(), 60);
    QCOMPARE(qAlpha(w->Images()->Image(59).pixel(0, 15)), 0);  // blue, bottom-left
    const QString log = w->Log()->toPlainText();
    QVERIFY2(log.contains("Parse error: (Error) broken.dwt (Line 2): Not a well formed XML file."),
             qPrintable(log));
    delete w;
    // The window takes its list back when it goes.
    QCOMPARE(TheTemplateParser->ImageList(), nullptr);
    QCOMPARE(TheTemplateParser->Templates(0)->ImageIndex(), -1);
    delete FrmSplash;
    FrmSplash = nullptr;
    FreeTemplateParser();
  }
};

QTEST_MAIN(TemplateImagesTest)
#include "TemplateImagesTest.moc"
