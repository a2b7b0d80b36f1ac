// The synchronisation window with the program's account editors installed,
// as the program runs it, against the fixture's slapd: what the editors
// opened from its other windows write shows in its tree and value list.
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "accounts/ui/Editors.h"
#include "accounts/ui/UserDlg.h"
#include "browser/ui/SearchFrm.h"
#include "browser/ui/SearchResults.h"
#include "directory/Config.h"
#include "directory/LDAPClasses.h"
#include "sync/ui/ConnectionNode.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "tests/directory/ScriptedInteraction.h"
#include "tests/gui/EditorTree.h"
#include "tests/gui/EditorsWindow.h"
#include "tests/gui/MainWindowEnv.h"
#include "tests/gui/ModalDriver.h"
#include "tests/gui/SearchWindow.h"
#include "tests/gui/TreeItems.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

using vxtest::TestServers;

namespace {

// A POSIX user that the tree shows (it shows users and units only).
QString userLdif(const QString& dn, const QString& uid, int number) {
  // The uid also serves as cn and sn. The uid attribute has to match the uid in the DN, since an
  // entry must contain the values its RDN names.
  return "dn: " + dn +
         "\nobjectClass: user\nobjectClass: posixAccount\nobjectCategory: person\ncn: " + uid +
         "\nsn: " + uid + "\nuid: " + uid + "\nuidNumber: " + QString::number(number) +
         "\ngidNumber: 100\nhomeDirectory: /home/" + uid + "\n\n";
}

// The first RDNs of what slapd holds one level below base, as the tree
// reads them, sorted; read with a session of its own.
QStringList heldBelow(const QString& base) {
  // Uses the tree's own filter and one level only, so the result can be compared directly with the
  // children of a tree node. "uid=tv1x" is what remains of such a user's DN.
  TLDAPSession s;
  vxtest::asFixtureAdmin(s);
  s.Connect();
  TLdapEntryList list(true);
  s.Search(TLdapTreeView::TreeFilter(), base, LDAP_SCOPE_ONELEVEL, {"objectclass"}, true, &list);
  QStringList rdns;
  for (TLdapEntry* e : list) rdns << FirstRdn(e->dn());
  rdns.sort(Qt::CaseInsensitive);
  return rdns;
}

// Sorted in the same way as heldBelow, so comparing the two does not depend on the order in which
// the tree or slapd lists the entries.
QStringList childTexts(QTreeWidgetItem* node) {
  QStringList texts;
  for (int i = 0; i < node->childCount(); ++i) texts << node->child(i)->text(0);
  texts.sort(Qt::CaseInsensitive);
  return texts;
}

// An attribute with several values has one row for each, so all matching rows are collected. Case
// is ignored because LDAP attribute names are not case sensitive.
QStringList valuesOf(QTreeWidget* list, const QString& name) {
  QStringList values;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0).compare(name, Qt::CaseInsensitive) == 0)
      values << list->topLevelItem(i)->text(1);
  return values;
}

}  // namespace

// One window, opened in initTestCase on a unit of its own, serves all data rows. Each row adds
// another user, so a rename in one row cannot disturb the next.
class MainWindowEditorsTest : public vxtest::EditorsWindowTest {
  Q_OBJECT

  QString base_;
  // Number of users added so far; it supplies both the name and the uidNumber. The first user is
  // tv1 with 4601, the second tv2 with 4602.
  int users_ = 0;

  // Writes past the window, straight to slapd, so the tree has to be refreshed before it can show
  // the user. A failed add is logged and the DN is returned all the same.
  QString addUser(const QString& uid) {
    const QString dn = "uid=" + uid + "," + base_;
    QString out;
    if (!vxtest::ldapModify(TestServers::instance(), userLdif(dn, uid, 4600 + ++users_), &out))
      qWarning("%s", qPrintable(out));
    return dn;
  }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    const QString unit =
        QString("mainedit-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    base_ = "ou=" + unit + "," + srv.baseDn();
    QString out;
    QVERIFY2(vxtest::ldapModify(srv,
                                "dn: " + base_ +
                                    "\nobjectClass: organizationalUnit\nobjectClass: adObject\n"
                                    "objectCategory: organizationalUnit\nou: " +
                                    unit + "\n\n",
                                &out),
             qPrintable(out));
    // The unit must exist by now, as the window opens on it. An empty string means success.
    const QString error = openWindow("vxmainedit", base_);
    QVERIFY2(error.isEmpty(), qPrintable(error));
  }

  void cleanupTestCase() {
    closeWindow();
  }

  // A user renamed through Properties of the search window: the main tree
  // holds the node under its new name, as slapd holds it, and the node the
  // operator had focused stays focused, its values those slapd now holds.
  void renameFromTheSearchWindowShowsInTheTree_data() {
    QTest::addColumn<bool>("focusedOnTheUser");
    QTest::newRow("userFocused") << true;
    QTest::newRow("baseFocused") << false;
  }

  void renameFromTheSearchWindowShowsInTheTree() {
    QFETCH(bool, focusedOnTheUser);
    // Taken before addUser raises the counter, hence the + 1: with no users yet this is tv1, and
    // addUser then uses number 1 too.
    const QString uid = QString("tv%1").arg(users_ + 1);
    const QString dn = addUser(uid);
    const QString renamed = "uid=" + uid + "x," + base_;
    QTreeWidgetItem* root = tree()->Root();
    QVERIFY(root);
    // Starts both cases from the same focus, the base; the refresh then reads in the user just
    // added.
    main_->LDAPTree->setCurrentItem(root);
    QTest::mouseClick(main_->RefreshBtn, Qt::LeftButton);
    QTest::mouseClick(main_->SearchBtn, Qt::LeftButton);
    QPointer<TSearchFrm> search = main_->findChild<TSearchFrm*>();
    QVERIFY(search);
    QVERIFY(vxtest::findOneByName(search, uid));
    QVERIFY(search->ActProperties->isEnabled());
    if (focusedOnTheUser) {
      // Focuses the user's node. The value list showing its uid proves that the focus has really
      // moved there before the rename.
      QTreeWidgetItem* node = tree()->LocateEntry(dn, true);
      QVERIFY(node && node != root);
      QCOMPARE(valuesOf(main_->ValueListView, "uid"), QStringList{uid});
    }
    bool confirmed = false;
    vxtest::whenModalOf<TUserDlg>([&](TUserDlg* d) {
      d->uid->setFocus();
      d->uid->selectAll();
      QTest::keyClicks(d->uid, uid + "x");
      // Typing through QTest does not move the focus. The event is sent by hand so that whatever
      // the dialog does on leaving the field is done before OK is clicked.
      QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
      QApplication::sendEvent(d->uid, &out);
      d->OKBtn->click();
      confirmed = !d->isVisible();
      // A dialog that refused OK is closed here, since the trigger below would otherwise not
      // return; confirmed stays false and fails the test.
      if (d->isVisible()) d->reject();
    });
    search->ActProperties->trigger();
    QVERIFY2(confirmed, qPrintable(answers_->messages.join('\n')));
    // The expected tree is read from slapd after the rename, and is first checked to hold the new
    // name and not the old one.
    const QStringList held = heldBelow(base_);
    QVERIFY(held.contains("uid=" + uid + "x") && !held.contains("uid=" + uid));

    // Fetched again, because updating the tree may have replaced its items and the earlier pointer
    // need not be valid any more.
    root = tree()->Root();
    QCOMPARE(childTexts(root), held);
    QTreeWidgetItem* node = vxtest::childByText(root, "uid=" + uid + "x");
    QVERIFY(node);
    // The node's text and its DN are separate, so a new caption over the old DN would be caught
    // here.
    QCOMPARE(dynamic_cast<TLdapTreeItem*>(node)->dn(), renamed);
    QVERIFY(!vxtest::childByText(root, "uid=" + uid));
    if (focusedOnTheUser) {
      QCOMPARE(main_->LDAPTree->currentItem(), node);
      QCOMPARE(valuesOf(main_->ValueListView, "uid"), QStringList{uid + "x"});
    } else {
      QCOMPARE(main_->LDAPTree->currentItem(), root);
    }
    QCOMPARE(answers_->messages, QStringList());
    search->close();
    // The window is deleted some time after it closes. Waiting for the QPointer to become null
    // ensures that findChild in the next data row cannot pick up this one.
    QTRY_VERIFY(!search);
  }
};

QTEST_MAIN(MainWindowEditorsTest)
#include "MainWindowEditorsTest.moc"
