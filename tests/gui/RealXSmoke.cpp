// The windows a user reaches from the main window, the connection manager
// and the search window, on a real X server (Xvfb, the xcb platform, no
// window manager; tests/fixtures/xvfb.sh): each is read back from the server
// once shown and must show itself painted, then it is closed.
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QMenu>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "browser/ui/CopyDlg.h"
#include "sync/ui/ConnPropDlg.h"
#include "sync/ui/ConnList.h"
#include "browser/ui/SchemaDlg.h"
#include "browser/ui/EditEntryFrm.h"
#include "browser/ui/ConfigDlg.h"
#include "browser/ui/SearchFrm.h"
#include "browser/ui/SearchResults.h"
#include "directory/Config.h"
#include "directory/LDAPClasses.h"
#include "directory/ScriptedInteraction.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "tests/gui/MainWindowEnv.h"
#include "tests/gui/ModalDriver.h"
#include "tests/gui/XGrab.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

using vxtest::TestServers;

namespace {

// Checks the window `T` that `open` shows (a modal one runs its own loop
// meanwhile), then closes it with `close`.
template <class T>
QString checkModal(const QString& name, const std::function<void()>& open,
                   const std::function<void(T*)>& close = [](T* d) { d->reject(); }) {
  QString failure = name + ": never shown";
  bool done = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<T*>(w); d && d->isVisible() && !done) {
        done = true;
        poll.stop();
        failure = vxtest::waitPainted(d, name);
        close(d);
        return;
      }
  });
  poll.start();
  open();
  // A window that is not modal is shown by now.
  QTest::qWaitFor([&] { return done; }, 30000);
  return failure;
}

// Shows a menu as a right click does, checks it and closes it.
QString checkMenu(QMenu* menu, const QString& name, const QPoint& at) {
  menu->popup(at);
  const QString failure = vxtest::waitPainted(menu, name);
  menu->hide();
  return failure;
}

}  // namespace

class RealXSmoke : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  vxtest::VexmoraTestDb db_;
  std::unique_ptr<ScriptedInteraction> si_;
  TMainFrm* main_ = nullptr;
  QPointer<TSearchFrm> search_;
  QString base_;

  TSearchFrm* searchWindow() {
    if (search_) return search_;
    main_->LDAPTree->setCurrentItem(main_->DirectoryTree()->Root());
    QTest::mouseClick(main_->SearchBtn, Qt::LeftButton);
    search_ = main_->findChild<TSearchFrm*>();
    return search_;
  }

  // A search over the base with its rows, the first one selected.
  TSearchListView* results() {
    TSearchFrm* f = searchWindow();
    if (!f) return nullptr;
    if (!f->ActiveList() || f->ActiveList()->RowCount() == 0) {
      f->PageControl->setCurrentWidget(f->CustomSheet);
      f->cbBasePath->setEditText(base_);
      f->cbSearchLevel->setCurrentIndex(2);
      f->Memo1->setPlainText("(objectClass=*)");
      f->ActStartExecute();
    }
    TSearchListView* view = f->ActiveList();
    if (!view || view->RowCount() < 2) return nullptr;
    view->clearSelection();
    view->selectionModel()->select(view->model()->index(1, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return view;
  }

 private slots:
  void initTestCase() {
    QVERIFY2(vxtest::xConnection(), "not on the xcb platform");
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    si_ = std::make_unique<ScriptedInteraction>();
    const QString unit =
        QString("xsm-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    base_ = "ou=" + unit + "," + srv.baseDn();
    QString ldif = "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n";
    ldif += "dn: ou=Sales," + base_ + "\nobjectClass: organizationalUnit\nou: Sales\n\n";
    for (int i = 0; i < 3; ++i)
      ldif += QString("dn: cn=User %1,ou=Sales,%2\nobjectClass: person\ncn: User %1\nsn: U\n\n")
                  .arg(i)
                  .arg(base_);
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));
    QString error;
    QVERIFY2(vxtest::prepareMainWindow(home_, db_, "vxxsmoke", &error, base_), qPrintable(error));
    main_ = new TMainFrm({"VxLdapIntegration"});
    main_->show();
    QCOMPARE(main_->DirectoryTree()->ConnectionCount(), 1);
  }

  void cleanupTestCase() {
    delete main_;
    FreeGlobalConfig();
    si_.reset();
  }

  void mainWindow() {
    const QString failure = vxtest::waitPainted(main_, "main window");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }

  void searchWindowAndItsMenu() {
    TSearchListView* view = results();
    QVERIFY(view);
    QString failure = vxtest::waitPainted(search_, "search window");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = checkMenu(search_->PopupMenu1, "result menu",
                        view->viewport()->mapToGlobal(QPoint(20, 20)));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }

  // The target picker, opened from the result menu, and the menu after it.
  void copyAndMoveTargetPicker_data() {
    QTest::addColumn<bool>("move");
    QTest::newRow("copy") << false;
    QTest::newRow("move") << true;
  }

  void copyAndMoveTargetPicker() {
    QFETCH(bool, move);
    TSearchListView* view = results();
    QVERIFY(view);
    QAction* action = move ? search_->ActMove : search_->ActCopy;
    const QString name = move ? "move dialog" : "copy dialog";
    QString failure = checkModal<TCopyDlg>(name, [action] { action->trigger(); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = checkMenu(search_->PopupMenu1, name + ", then the result menu",
                        view->viewport()->mapToGlobal(QPoint(20, 20)));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }

  void batchModify() {
    QVERIFY(results());
    search_->btnModify->click();
    const QString failure = vxtest::waitPainted(search_, "batch modify");
    search_->btnSearch->click();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }

  void entryEditorAndSchemaBrowser() {
    QVERIFY(results());
    // The editor runs its own loop until it is closed.
    QString failure = checkModal<TEditEntryFrm>(
        "entry editor", [this] { search_->ActEdit->trigger(); },
        [](TEditEntryFrm* e) { e->close(); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    TSchemaDlg* schema = main_->ShowSchema();
    QVERIFY(schema);
    failure = vxtest::waitPainted(schema, "schema browser");
    schema->close();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }

  void saveDialogOfTheResults() {
    QVERIFY(results());
    const QString failure =
        checkModal<QDialog>("save dialog", [this] { search_->ActSave->trigger(); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }

  void optionsDialog() {
    const QString failure =
        checkModal<TConfigDlg>("options", [this] { main_->BtnProp->click(); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }

  // The connection manager, and the properties of its new connection.
  void connectionManagerAndProperties() {
    QString inner = "connection properties: never shown";
    const QString failure = checkModal<TConnListFrm>(
        "connection manager", [this] { main_->ConnectBtn->click(); },
        [&inner](TConnListFrm* frm) {
          inner = checkModal<TConnPropDlg>("connection properties",
                                           [frm] { frm->ActNewAccount->trigger(); });
          frm->reject();
        });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(inner.isEmpty(), qPrintable(inner));
  }

  void openLdifDialog() {
    const QString failure =
        checkModal<QFileDialog>("open LDIF", [this] { main_->OpenLdifBtn->click(); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }
};

QTEST_MAIN(RealXSmoke)
#include "RealXSmoke.moc"
