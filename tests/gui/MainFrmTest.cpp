#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "sync/StartUp.h"
#include "sync/ui/ImageLists.h"
#include "sync/ui/Main.h"
#include "sync/ui/MessDlgs.h"
#include "sync/ui/Splash.h"

// The synchronisation window's load when the database cannot be reached:
// automatic mode logs and ends, interactive mode shows the error box and ends.
class MainFrmTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

 private slots:
  void initTestCase() {
    // No server.config in an empty app-data folder; settings and keys private.
    qputenv("VX_COMMON_APPDATA", dir_.filePath("common").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8());
    qputenv("VX_SERVICE_ADDRESS", "127.0.0.1:1");
  }

  void automaticModeLogsTheFailureAndEnds() {
    FrmSplash = new TFrmSplash;
    // Would block here if any box were shown.
    auto* w = new TMainFrm({"VxLdapIntegration", "-a"});
    QVERIFY(w->AutoLoad());
    QCOMPARE(w->ExitCode(), int(vx::ecNoDatabase));
    // The shared pictures and their greyed copies, on the toolbar too.
    QCOMPARE(w->Images()->Count(), 59);
    QCOMPARE(w->DisabledImages()->Count(), 59);
    for (QToolButton* b : {w->BtImport, w->BtStopPrc, w->BtnProp, w->BtHelp, w->ExitBtn,
                           w->DisconnectBtn, w->RefreshBtn})
      QVERIFY2(!b->icon().isNull(), qPrintable(b->objectName()));
    // Three steps before the database: the bar stays at 90.
    QCOMPARE(FrmSplash->Prgb->value(), 90);
    const QStringList lines = w->Log()->toPlainText().split('\n');
    QVERIFY(lines.size() >= 3);
    QCOMPARE(lines[0].mid(25), QString("---- Режим автоматического запуска ----"));
    QVERIFY(w->Log()->toPlainText().contains("Ошибка подключения к БД"));
    QVERIFY(w->Log()->toPlainText().contains(
        "Ошибка подключения к базе. Запустите программу на сервере Vexmora"));
    delete w;
    delete FrmSplash;
    FrmSplash = nullptr;
  }

  void interactiveModeShowsTheErrorBoxAndEnds() {
    QString shown;
    QTimer::singleShot(0, [&] {
      if (auto* box = qobject_cast<TMessageForm*>(QApplication::activeModalWidget())) {
        shown = box->findChild<QLabel*>("Message")->text() + "|" + box->windowTitle();
        box->findChild<QPushButton*>("OK")->click();
      }
    });
    auto* w = new TMainFrm({"VxLdapIntegration"});
    QVERIFY(!w->AutoLoad());
    QCOMPARE(shown,
             QString("Ошибка подключения к БД\r\nЗапустите утилиту на сервере Vexmora|Error"));
    QCOMPARE(w->ExitCode(), int(vx::ecNoDatabase));
    QCOMPARE(w->Log()->toPlainText().split('\n')[0].mid(25), QString(30, '-'));
    // Double-clicking the memo clears only the memo: the daily file beside
    // the executable already holds the lines.
    const QString marker = "marker " + QString::number(QDateTime::currentMSecsSinceEpoch());
    w->AddLog(marker);
    QTest::mouseDClick(w->Log()->viewport(), Qt::LeftButton);
    QVERIFY(w->Log()->toPlainText().isEmpty());
    QFile file(vx::DailyLog().filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(file.readAll()).contains(marker));
    delete w;
  }
};

QTEST_MAIN(MainFrmTest)
#include "MainFrmTest.moc"
