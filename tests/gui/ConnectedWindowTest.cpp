#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolBar>
#include "sync/ui/GraphicHint.h"
#include <QScreen>
#include <QSplitter>
#include <QTabBar>
#include <QTableWidget>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QToolButton>
#include <QUuid>
#include <QtTest>

#include "directory/Config.h"
#include "directory/LDAPClasses.h"
#include "directory/ui/MainWindowView.h"
#include "support/AdLdif.h"
#include "support/ProgramSetup.h"
#include "support/ServiceDouble.h"
#include "support/TestServers.h"
#include "support/VexmoraTestDb.h"
#include "sync/ui/ConnList.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "sync/ui/MessDlgs.h"
#include "sync/ui/PreviewDlg.h"
#include "tests/gui/ModalDriver.h"

using vxtest::TestServers;

// The window with its start-up connection open: the services it offers other
// windows, and its state while a synchronisation runs.
class ConnectedWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  vxtest::VexmoraTestDb db_;
  std::unique_ptr<vxtest::ServiceDouble> service_;
  QString base_;

 private slots:
  void initTestCase() {
    const TestServers& s = TestServers::instance();
    QVERIFY2(s.isValid(), "servers.env missing");
    for (const char* d : {"common", "config", "data", "state"}) QDir().mkpath(dir_.filePath(d));
    qputenv("VX_COMMON_APPDATA", dir_.filePath("common").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8());
    qputenv("XDG_STATE_HOME", dir_.filePath("state").toUtf8());
    QVERIFY2(db_.create("vxlock"), qPrintable(db_.error()));
    QVERIFY(db_.writeServerConfig(dir_.filePath("common")));
    service_ = std::make_unique<vxtest::ServiceDouble>();
    QVERIFY(service_->start());
    qputenv("VX_SERVICE_ADDRESS", service_->address().toUtf8());
    qputenv("VX_SERVICE_CA", service_->caFile().toUtf8());

    // A ticked unit with a few users.
    base_ =
        "ou=lock-" + QUuid::createUuid().toString(QUuid::Id128).left(10) + "," + s.baseDn();
    const QString& base = base_;
    QString ldif = "dn: " + base + "\nobjectClass: organizationalUnit\nou: " + RdnValue(base) +
                   "\n\n" + vxtest::adUnitLdif("ou=Sales," + base, "Sales", QUuid::createUuid());
    for (int i = 0; i < 5; ++i)
      ldif += vxtest::adUserLdif(QString("cn=User %1,ou=Sales,").arg(i) + base,
                                 QUuid::createUuid(),
                                 {{"sn", QString("User%1").arg(i).toUtf8()}, {"givenName", "U"}});
    QString out;
    QVERIFY2(vxtest::ldapModify(s, ldif, &out), qPrintable(out));

    vxtest::ProgramSetup p = vxtest::standardSetup();
    p.port = s.ldapPort();
    p.base = base;
    p.user = s.adminDn();
    p.password = s.adminPassword();
    p.enRootGroups = QStringList{"ou=Sales"};
    QString error;
    QVERIFY2(vxtest::writeProgramSetup(p, &error), qPrintable(error));
    CreateGlobalConfig();
  }

  void cleanupTestCase() { FreeGlobalConfig(); }

  // Other windows (the bookmarks) reach the tree node of a DN through the
  // window's service.
  void locateEntryGivesTheNode() {
    TMainFrm w({"VxLdapIntegration"});
    QTreeWidgetItem* node = MainView().LocateEntry("cn=User 3,ou=Sales," + base_, true);
    QVERIFY(node);
    QCOMPARE(node->text(0), QString("cn=User 3"));
    QCOMPARE(w.LDAPTree->currentItem(), node);
    // Outside the tree: the deepest node that matched.
    QTreeWidgetItem* deep = MainView().LocateEntry("cn=Nobody,ou=Sales," + base_, true);
    QVERIFY(deep);
    QCOMPARE(deep->text(0), QString("ou=Sales"));
  }

  // The tree's width as stored when the window last closed: one that would
  // hide a panel (none, or wider than the screen is now) is not applied, and
  // every panel of the splitter opens at least at its minimum width.
  void storedTreeWidthKeepsEveryPanel_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("applied");
    const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
    QTest::newRow("sound") << 300 << true;
    QTest::newRow("none") << 0 << false;
    QTest::newRow("wider than the window") << 1150 << false;
    QTest::newRow("wider than the screen") << screen + 500 << false;
  }

  void storedTreeWidthKeepsEveryPanel() {
    QFETCH(int, stored);
    QFETCH(bool, applied);
    GlobalConfig->WriteInteger("MwLTWidth", stored);
    TMainFrm w({"VxLdapIntegration"});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QSplitter* split = w.MainSplitter;
    for (int i = 0; i < split->count(); ++i) {
      QWidget* panel = split->widget(i);
      QVERIFY2(panel->width() > 0 && panel->width() >= panel->minimumSizeHint().width(),
               qPrintable(panel->objectName() + QString(" %1").arg(panel->width())));
    }
    if (applied) QCOMPARE(w.TreePanel->width(), stored);
  }

  // Every tool button tells what it does when the mouse rests on it: the
  // main window's their captions, the search window's their hints.
  void toolButtonsShowTheirHints() {
    TMainFrm w({"VxLdapIntegration"});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QStringList captions{"Подключиться к LDAP", "Отключиться",      "Обновить", "Поиск",
                               "Настройки",           "Перенести данные", "Прервать", "Справка",
                               "Выход",               "Открыть LDIF...",  "Предпросмотр"};
    QStringList hinted;
    for (QToolButton* b : w.ToolBar->findChildren<QToolButton*>()) {
      if (!b->isVisible() || b->objectName() == "qt_toolbar_ext_button") continue;
      // What the mouse resting on the button shows.
      QHelpEvent rest(QEvent::ToolTip, QPoint(4, 4), b->mapToGlobal(QPoint(4, 4)));
      QApplication::sendEvent(b, &rest);
      auto* hint = w.findChild<TGraphicHintWindow*>();
      if (!hint) hint = qApp->findChild<TGraphicHintWindow*>();
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* h = qobject_cast<TGraphicHintWindow*>(top)) hint = h;
      QVERIFY(hint);
      QVERIFY2(hint->isVisible(), qPrintable(b->objectName()));
      // The caption, with the key that does the same where there is one.
      QCOMPARE(hint->HintText(), b->toolTip());
      QVERIFY2(hint->HintText().startsWith(b->text()), qPrintable(hint->HintText()));
      hinted << b->text();
    }
    hinted.sort();
    QStringList expected = captions;
    expected.sort();
    QCOMPARE(hinted, expected);

    w.LDAPTree->setCurrentItem(w.DirectoryTree()->Root());
    QTest::mouseClick(w.SearchBtn, Qt::LeftButton);
    auto* search = w.findChild<QWidget*>("SearchFrm");
    QVERIFY(search);
    for (QToolBar* bar : search->findChildren<QToolBar*>())
      for (QToolButton* b : bar->findChildren<QToolButton*>())
        if (b->isVisible() && b->objectName() != "qt_toolbar_ext_button")
          QVERIFY2(!b->toolTip().isEmpty(), qPrintable(b->objectName()));
  }

  // "Подключиться к LDAP": the account chosen in the connection manager opens
  // a tab whose tree shows the base's units; a connect that fails shows the
  // error box and adds no tab.
  void connectButtonOpensTheChosenAccount() {
    TAccountFolder* root = GlobalConfig->Storages()[0]->RootFolder();
    TAccount* dead = root->Items()->AddAccount("Dead", true);
    dead->SetServer("127.0.0.1");
    dead->SetPort(1);
    TMainFrm w({"VxLdapIntegration"});
    w.show();
    TLdapTreeView* tree = w.DirectoryTree();
    QCOMPARE(tree->ConnectionCount(), 1);  // the start-up account
    const auto choose = [](const QString& name) {
      vxtest::whenModalOf<TConnListFrm>([name](TConnListFrm* frm) {
        SelectPath(frm->TreeView, "Private");
        frm->SelectAccounts({frm->CurrentFolder()->Items()->AccountByName(name)});
        frm->OkBtn->click();
      });
    };
    choose("Directory");
    w.ConnectBtn->click();
    QCOMPARE(tree->ConnectionCount(), 2);
    QCOMPARE(tree->Tabs()->currentIndex(), 1);
    QCOMPARE(tree->Tabs()->tabText(1), QString("Directory"));
    QStringList units;
    for (int i = 0; i < tree->Root()->childCount(); ++i) units << tree->Root()->child(i)->text(0);
    QCOMPARE(units, QStringList{"ou=Sales"});

    choose("Dead");
    QString shown;
    vxtest::whenModalOf<TMessageForm>([&](TMessageForm* box) {
      shown = box->windowTitle();
      box->findChild<QPushButton*>("OK")->click();
    });
    w.ConnectBtn->click();
    QCOMPARE(shown, QString("Error"));
    QCOMPARE(tree->ConnectionCount(), 2);
    QCOMPARE(tree->Tabs()->count(), 2);
    // Cancel opens nothing.
    vxtest::whenModalOf<TConnListFrm>([](TConnListFrm* frm) { frm->CancelBtn->click(); });
    w.ConnectBtn->click();
    QCOMPARE(tree->ConnectionCount(), 2);
    root->Items()->DeleteItem(dead);
  }

  // "Предпросмотр" beside the run button: the table shows what the run would
  // do, one row per change, and nothing reached the database or the service.
  void previewButtonShowsTheChangesAndWritesNothing() {
    QVERIFY2(db_.auditRowWrites(), qPrintable(db_.error()));
    const int rows = int(db_.rowWrites().size());
    service_->clear();
    TMainFrm w({"VxLdapIntegration"});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.BtPreview->parentWidget(), w.BtImport->parentWidget());
    QTest::mouseClick(w.BtPreview, Qt::LeftButton);  // returns when the preview has ended
    QVERIFY(w.PreviewDlg);
    QVERIFY(w.PreviewDlg->isVisible());
    QStringList created;
    for (int r = 0; r < w.PreviewDlg->Grid->rowCount(); ++r)
      if (w.PreviewDlg->Grid->item(r, 0)->text() == "Создан сотрудник")
        created << w.PreviewDlg->Grid->item(r, 2)->text();
    QCOMPARE(created.size(), 5);
    QVERIFY2(created.contains("cn=User 3,ou=Sales," + base_), qPrintable(created.join('\n')));
    QVERIFY(w.PreviewDlg->FileLabel->text().contains(".csv"));
    QCOMPARE(db_.rowWrites().mid(rows), QStringList{});
    for (const QString& op : service_->operations())
      QVERIFY2(op == "Connect" || op == "GetVariable" || op == "Disconnect", qPrintable(op));
    QVERIFY(w.BtImport->isEnabled() && w.BtPreview->isEnabled());
  }

  // Whatever the operator clicks while a run goes on, the connection and the
  // drivers it uses stay until it ends (ASan sees a use after free
  // otherwise), and closing the window waits for the run.
  void everyButtonDuringARunLeavesWhatTheRunUses() {
    auto* w = new TMainFrm({"VxLdapIntegration"});
    QCOMPARE(w->DirectoryTree()->ConnectionCount(), 1);
    w->HelpUrl.clear();  // no browser from the help button
    w->show();
    // Fires at the first events the run lets through: its first statement.
    bool poked = false, disabledDuringRun = false;
    QTimer::singleShot(0, w, [&] {
      poked = true;
      disabledDuringRun = !w->DisconnectBtn->isEnabled() && !w->RefreshBtn->isEnabled() &&
                          !w->ConnectBtn->isEnabled() &&
                          !w->BtImport->isEnabled() &&
                          !w->DirectoryTree()->Tabs()->isEnabled();
      for (QToolButton* b : {w->DisconnectBtn, w->RefreshBtn, w->BtImport, w->BtnProp, w->BtHelp})
        b->click();
      // What the buttons would do, asked for directly.
      w->DirectoryTree()->ServerDisconnect();
      w->DirectoryTree()->RefreshTree();
      w->DirectoryTree()->Tabs()->setCurrentIndex(-1);
      // Closing waits for the run.
      w->ExitBtn->click();
      QVERIFY(w->isVisible());
      w->BtStopPrc->click();
    });
    w->BtImport->click();  // returns when the run has ended
    QVERIFY(poked);
    QVERIFY(disabledDuringRun);
    QCOMPARE(w->DirectoryTree()->ConnectionCount(), 1);
    QVERIFY(w->DirectoryTree()->CurrentConnection());
    QVERIFY(w->Log()->toPlainText().contains("Старт обработки данных") ||
            w->Log()->toPlainText().contains("---- Обработка данных прервана ----"));
    // The window closed once the run had ended; the buttons are back.
    QVERIFY(!w->isVisible());
    QVERIFY(w->DisconnectBtn->isEnabled());
    QVERIFY(w->DirectoryTree()->Tabs()->isEnabled());
    delete w;
  }
};

QTEST_MAIN(ConnectedWindowTest)
#include "ConnectedWindowTest.moc"
