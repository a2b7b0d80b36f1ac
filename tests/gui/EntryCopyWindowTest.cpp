// Copy, move and delete from the search window as a user does it: the main
// window connects the start-up account on the fixture's slapd, "Поиск"
// finds the entries, the target is picked in the copy dialog, slapd reads
// back each result and the rows follow; a disconnect during a long delete.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "browser/Search.h"
#include "browser/ui/CopyDlg.h"
#include "browser/ui/DwControls.h"
#include "browser/ui/SearchFrm.h"
#include "browser/ui/SearchResults.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/ScriptedInteraction.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "tests/gui/EntryCopyDriver.h"
#include "tests/gui/MainWindowEnv.h"
#include "tests/gui/ModalDriver.h"
#include "tests/gui/TreeItems.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

using vxtest::TestServers;

using vxtest::pickInDialog;
using vxtest::rowDns;
using vxtest::selectDn;

class EntryCopyWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  vxtest::VexmoraTestDb db_;
  std::unique_ptr<ScriptedInteraction> si_;
  TMainFrm* main_ = nullptr;
  QString base_;
  QPointer<TSearchFrm> frm_;
  TLDAPSession probe_;

  bool exists(const QString& dn) {
    TLdapEntryList list;
    try {
      probe_.Search("(objectClass=*)", dn, 0, {"1.1"}, true, &list);
    } catch (const ErrLDAP&) {
      return false;
    }
    return list.Count() == 1;
  }

  void search(const QString& base) { vxtest::searchSubtree(frm_, base); }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    si_ = std::make_unique<ScriptedInteraction>();
    const QString unit =
        QString("cmw-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    base_ = "ou=" + unit + "," + srv.baseDn();
    QString ldif;
    auto ou = [&](const QString& dn) {
      ldif += "dn: " + dn + "\nobjectClass: organizationalUnit\nou: " + RdnValue(dn) + "\n\n";
    };
    auto person = [&](const QString& dn) {
      ldif += "dn: " + dn + "\nobjectClass: person\ncn: " + RdnValue(dn) + "\nsn: S\n\n";
    };
    ou(base_);
    ou("ou=Src," + base_);
    ou("ou=Dst," + base_);
    person("cn=A,ou=Src," + base_);
    person("cn=B,ou=Src," + base_);
    ou("ou=Sub,ou=Src," + base_);
    person("cn=C,ou=Sub,ou=Src," + base_);
    ou("ou=Bulk," + base_);
    for (int i = 0; i < 60; ++i) person(QString("cn=b%1,ou=Bulk,").arg(i) + base_);
    ou("ou=Two," + base_);
    for (int i = 0; i < 3; ++i) person(QString("cn=t%1,ou=Two,").arg(i) + base_);
    ou("ou=Esc," + base_);
    for (int i = 0; i < 30; ++i) person(QString("cn=e%1,ou=Esc,").arg(i) + base_);
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));
    probe_.SetServer(srv.ldapHost());
    probe_.SetPort(srv.ldapPort());
    probe_.SetUser(srv.adminDn());
    probe_.SetPassword(srv.adminPassword());
    probe_.Connect();

    QString error;
    QVERIFY2(vxtest::prepareMainWindow(home_, db_, "vxcopy", &error, base_), qPrintable(error));
    // A second account on the same server: a connection of its own.
    TAccount* other = GlobalConfig->Storages()[0]->RootFolder()->Items()->AddAccount("Other", true);
    other->SetServer(srv.ldapHost());
    other->SetPort(srv.ldapPort());
    other->SetBase(base_);
    other->SetUser(srv.adminDn());
    other->SetPassword(srv.adminPassword());
    main_ = new TMainFrm({"VxLdapIntegration"});
    main_->show();
    QCOMPARE(main_->DirectoryTree()->ConnectionCount(), 1);
    main_->LDAPTree->setCurrentItem(main_->DirectoryTree()->Root());
    QTest::mouseClick(main_->SearchBtn, Qt::LeftButton);
    frm_ = main_->findChild<TSearchFrm*>();
    QVERIFY(frm_);
    QVERIFY(frm_->ActCopy->isVisible() && frm_->ActMove->isVisible() && frm_->ActDelete->isVisible());
  }

  void cleanupTestCase() {
    delete main_;
    FreeGlobalConfig();
    si_.reset();
  }

  void copyToAUnitPickedInTheDialog() {
    search("ou=Src," + base_);
    TSearchListView* view = frm_->ActiveList();
    QCOMPARE(view->RowCount(), 5);
    const QStringList before = rowDns(view);
    selectDn(view, "cn=A,ou=Src," + base_);
    pickInDialog("ou=Dst");
    frm_->ActCopy->trigger();
    QVERIFY(exists("cn=A,ou=Dst," + base_));
    QVERIFY(exists("cn=A,ou=Src," + base_));
    QCOMPARE(rowDns(view), before);
    QCOMPARE(frm_->StatusPanels[1]->text(), RetrievedText(5));
  }

  void moveWithANewNameRowsFollow() {
    TSearchListView* view = frm_->ActiveList();
    selectDn(view, "ou=Sub,ou=Src," + base_);
    pickInDialog("ou=Dst", "Sub2");
    frm_->ActMove->trigger();
    QVERIFY(!exists("ou=Sub,ou=Src," + base_));
    QVERIFY(exists("cn=C,ou=Sub2,ou=Dst," + base_));
    const QStringList rows = rowDns(view);
    QVERIFY(rows.contains("ou=Sub2,ou=Dst," + base_));
    QVERIFY(rows.contains("cn=C,ou=Sub2,ou=Dst," + base_));
    QVERIFY(!rows.contains("cn=C,ou=Sub,ou=Src," + base_));
  }

  void deleteOfAUnitWithChildren() {
    TSearchListView* view = frm_->ActiveList();
    selectDn(view, "ou=Src," + base_);
    si_->replies = {{vx::ModalResult::Yes}};
    const int asked = si_->questions.size();
    frm_->ActDelete->trigger();
    QCOMPARE(si_->questions.size(), asked + 1);
    QCOMPARE(si_->questions.last(),
             "|Delete \"ou=Src," + base_ + "\"?\n2 entries below them are deleted too.");
    QVERIFY(!exists("ou=Src," + base_));
    QVERIFY(!exists("cn=A,ou=Src," + base_));
    QCOMPARE(rowDns(view), QStringList({"ou=Sub2,ou=Dst," + base_, "cn=C,ou=Sub2,ou=Dst," + base_}));
    // The focus rests on the row at the first one removed; nothing is
    // selected that the user did not select.
    QVERIFY(view->SelectedRows().empty());
    QCOMPARE(view->currentIndex().row(), 0);
    QCOMPARE(frm_->StatusPanels[1]->text(), RetrievedText(2));
  }

  // Rows of entries moved to another connection leave the list; no other
  // row takes their selection, so the next command acts on nothing unchosen.
  void moveToAnotherConnectionSelectsNoOtherRow() {
    search("ou=Two," + base_);
    TSearchListView* view = frm_->ActiveList();
    QCOMPARE(view->RowCount(), 4);
    const QString t0 = "cn=t0,ou=Two," + base_, t1 = "cn=t1,ou=Two," + base_;
    QStringList rows = rowDns(view);
    // The first row below the unit, and the one after it stays unselected.
    const int first = int(rows.indexOf(t0));
    QVERIFY(first >= 0 && first + 1 < rows.size());
    selectDn(view, t0);
    const QString next = rows[first + 1];
    pickInDialog("ou=Dst", {}, "Other");
    frm_->ActMove->trigger();
    QVERIFY(exists("cn=t0,ou=Dst," + base_));
    QVERIFY(!exists(t0));
    rows = rowDns(view);
    QVERIFY(!rows.contains(t0));
    QVERIFY(rows.contains(next));
    QCOMPARE(view->SelectedDns(), QStringList());

    // A copy leaves the rows and the user's selection as they were.
    selectDn(view, t1);
    pickInDialog("ou=Dst", {}, "Other");
    frm_->ActCopy->trigger();
    QVERIFY(exists("cn=t1,ou=Dst," + base_));
    QCOMPARE(view->SelectedDns(), QStringList{t1});
    QCOMPARE(rowDns(view), rows);
  }

  // Esc between two entries stops the delete; the rows of what was deleted
  // leave, the window stays.
  void escStopsALongDeleteTheRowsFollow() {
    search("ou=Esc," + base_);
    TSearchListView* view = frm_->ActiveList();
    QCOMPARE(view->RowCount(), 31);
    selectDn(view, "ou=Esc," + base_);
    si_->replies = {{vx::ModalResult::Yes}};
    QTimer::singleShot(0, main_, [&] { QTest::keyClick(frm_->edName, Qt::Key_Escape); });
    frm_->ActDelete->trigger();
    QVERIFY(frm_ && frm_->isVisible());
    QVERIFY(!frm_->EntryOpRunning());
    QVERIFY(exists("ou=Esc," + base_));
    TLdapEntryList left;
    probe_.Search("(objectClass=*)", "ou=Esc," + base_, 2, {"1.1"}, true, &left);
    QVERIFY(left.Count() < 31);
    QCOMPARE(view->RowCount(), left.Count());
    QCOMPARE(frm_->StatusPanels[1]->text(), RetrievedText(left.Count()));
  }

  // The disconnect reaches the window between two entries: the operation
  // ends there and the window closes; nothing touches the freed connection.
  void disconnectDuringALongDelete() {
    frm_->Connection()->PageSize = 5;
    search("ou=Bulk," + base_);
    TSearchListView* view = frm_->ActiveList();
    QCOMPARE(view->RowCount(), 61);
    selectDn(view, "ou=Bulk," + base_);
    si_->replies = {{vx::ModalResult::Yes}};
    bool running = false;
    QTimer::singleShot(0, main_, [&] {
      running = frm_ && frm_->EntryOpRunning();
      main_->DisconnectBtn->click();
    });
    frm_->ActDelete->trigger();
    QVERIFY(running);
    QTRY_VERIFY(!frm_);
    QCOMPARE(main_->DirectoryTree()->ConnectionCount(), 0);
    QVERIFY(exists("ou=Bulk," + base_));  // ended before its last entry
  }
};

QTEST_MAIN(EntryCopyWindowTest)
#include "EntryCopyWindowTest.moc"
