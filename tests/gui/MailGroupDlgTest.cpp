// The mailing list editor against the fixture's slapd: a new list from the
// tree's "New", an existing one through the directory identity (the tree does
// not show lists); the entries are read back with a connection of their own.
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "accounts/ui/MailGroupDlg.h"
#include "directory/ObjectKinds.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/EditorTree.h"
#include "tests/gui/ModalDriver.h"

using vxtest::expect;
using vxtest::TestServers;

namespace {

// Gives the rows in display order, so a comparison with a fixed list checks the order as well as
// the contents.
QStringList texts(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// Reads one column of the top-level rows in the order shown, so the result depends on the current
// sort.
QStringList column(const QTreeWidget* list, int c) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(c);
  return out;
}

}  // namespace

// The entries are made once in initTestCase and each test changes a different list: team is
// created, staff is edited, ops is left as it was. Each test opens its own EditorTree on account_.
// A dialog handler has to be registered before the call that opens the dialog, because that call
// returns only after the dialog has closed.
class MailGroupDlgTest : public QObject {
  Q_OBJECT

  std::unique_ptr<vxtest::EditorTestEnv> env_;
  // DN of the unit that holds this run's entries. It is set in initTestCase before the account and
  // the dn() helper use it.
  QString base_;
  TAccount* account_ = nullptr;

  // The argument may have more than one component: "cn=alpha,ou=Far" gives the DN of the list one
  // unit further down.
  QString dn(const QString& rdn) const { return rdn + "," + base_; }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    env_ = std::make_unique<vxtest::EditorTestEnv>();
    const QString unit = vxtest::EditorTestEnv::uniqueName("lists");
    base_ = "ou=" + unit + "," + srv.baseDn();
    auto user = [this](const QString& uid, const QString& cn) {
      return "dn: uid=" + uid + "," + base_ +
             "\nobjectClass: inetOrgPerson\nobjectClass: mailUser\nuid: " + uid + "\ncn: " + cn +
             "\nsn: " + cn + "\nmail: " + uid + "@example.org\n\n";
    };
    // Parents come before their children, as slapd refuses an entry whose parent does not exist.
    // The members of staff are given as mu2, alpha, mu1, which is not their order by name, and
    // alpha lies under ou=Far, so that sorting by name and by path can be told apart.
    const QString ldif =
        "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n" + "dn: ou=Far," +
        base_ + "\nobjectClass: organizationalUnit\nou: Far\n\n" + user("mu1", "Mail User One") +
        user("mu2", "Zed Two") + "dn: cn=ops," + base_ +
        "\nobjectClass: mailGroup\ncn: ops\ndescription: Operations\nmail: "
        "ops@example.org\nmember: "
        "uid=mu2," +
        base_ + "\n\n" + "dn: cn=alpha,ou=Far," + base_ +
        "\nobjectClass: mailGroup\ncn: alpha\nmail: alpha@example.org\n\n" + "dn: cn=staff," +
        base_ +
        "\nobjectClass: mailGroup\ncn: staff\nmail: staff@example.org\nmailRoutingAddress: "
        "route@example.org\nmember: uid=mu2," +
        base_ + "\nmember: cn=alpha,ou=Far," + base_ + "\nmember: uid=mu1," + base_ + "\n\n";
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));
    account_ = env_->addAccount(base_, dtPosix);
  }

  void cleanupTestCase() { env_.reset(); }

  // Runs before each test, so the message checks see only what that test caused.
  void init() { env_->messages.clear(); }

  // OK depends on name and address together: it stays disabled with neither, with the name alone
  // and with the address alone, and is enabled with both.
  void newListNeedsNameAndAddressAndTakesPickedMembersOnce() {
    vxtest::EditorTree tree(account_);
    QString wrong;
    QStringList picked;
    vxtest::whenDialog<TMailGroupDlg>(wrong, [&](TMailGroupDlg* d) {
      QString w;
      // QVERIFY returns without a value and so cannot be used in a handler that returns a string.
      // Failures are gathered in w instead and checked once the dialog has closed.
      auto check = [&w](bool ok, const char* what) { w += expect(ok, what); };
      check(!d->OkBtn->isEnabled(), "OK enabled at first");
      vxtest::typeInto(d, "edName", "team");
      check(!d->OkBtn->isEnabled(), "OK enabled without an address");
      vxtest::answerInput(d->AddMailBtn, "team@example.org");
      check(d->OkBtn->isEnabled(), "OK disabled with name and address");
      // The name is deleted by key press, as a user would do it, while the address stays in the
      // list.
      d->edName->selectAll();
      QTest::keyClick(d->edName, Qt::Key_Delete);
      check(!d->OkBtn->isEnabled(), "OK enabled without a name");
      vxtest::typeInto(d, "edName", "team");
      vxtest::answerInput(d->AddMailBtn, "b@example.org");
      vxtest::answerInput(d->AddMailBtn, "c@example.org");
      d->mail->setCurrentRow(1);
      vxtest::answerInput(d->EditMailBtn, "bb@example.org");
      check(texts(d->mail) == QStringList({"team@example.org", "bb@example.org", "c@example.org"}),
            "address edit moved the address");

      // The same account picked twice is one member; a list shows its cn, a
      // user its uid.
      vxtest::whenPicker({dn("uid=mu1"), dn("cn=ops")}, &picked);
      d->AddUserBtn->click();
      vxtest::whenPicker({dn("uid=mu1")});
      d->AddUserBtn->click();
      check(column(d->UserList, 0) == QStringList({"mu1", "ops"}), "member names");
      // Both members lie directly in the unit, so they show the same path.
      check(column(d->UserList, 1) == QStringList({DnToPath(base_), DnToPath(base_)}),
            "member paths");
      return w + vxtest::pressOk(d, d->OkBtn);
    });
    // Runs the whole dialog: the handler above has finished and filled wrong and picked when this
    // returns.
    QVERIFY(tree.newEntry(base_, "&Mailing list..."));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY(env_->messages.isEmpty());
    // The picker offers the mail users, then the lists, below the base.
    QCOMPARE(picked.size(), 5);
    // The five are the users mu1 and mu2 and the lists ops, staff and alpha; alpha counts although
    // it is in a unit below the base.
    QVERIFY(picked.indexOf(dn("uid=mu2")) < picked.indexOf(dn("cn=staff")));

    const auto entry = vxtest::readBack(dn("cn=team"));
    // The empty list for mailRoutingAddress means that a field left blank must not be stored as a
    // value.
    const QString diff = vxtest::differences(
        entry, {{"objectClass", {"mailGroup"}},
                {"cn", {"team"}},
                {"mail", {"team@example.org", "bb@example.org", "c@example.org"}},
                {"member", {dn("uid=mu1"), dn("cn=ops")}},
                {"mailRoutingAddress", {}}});
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
  }

  // Shows staff, re-sorts its members, removes mu2 and changes the routing address in one dialog,
  // then checks the result in slapd.
  void existingListShowsSortsAndLosesAMember() {
    vxtest::EditorTree tree(account_);
    QString wrong;
    vxtest::whenDialog<TMailGroupDlg>(wrong, [](TMailGroupDlg* d) {
      QString w;
      auto check = [&w](bool ok, const QString& what) { w += expect(ok, what); };
      check(d->windowTitle() == "Properties of staff", d->windowTitle());
      check(!d->edName->isEnabled(), "name enabled");
      check(d->OkBtn->isEnabled(), "OK disabled");
      check(d->edMailRoutingAddress->text() == "route@example.org", "routing address");
      check(column(d->UserList, 0) == QStringList({"alpha", "mu1", "mu2"}),
            "rows by name: " + column(d->UserList, 0).join(","));
      // By path (alpha lives further down), then by path the other way.
      d->Members()->ColumnClick(1);
      check(column(d->UserList, 0).first() == "alpha", "path ascending");
      // A second click on the same column turns the order round, so alpha moves from the first row
      // to the last.
      d->Members()->ColumnClick(1);
      check(column(d->UserList, 0).last() == "alpha" && d->Members()->Descending(),
            "path descending");

      // The sort has moved the rows, so mu2 is looked up by name, and any earlier selection is
      // cleared to keep the removal to that one row.
      d->UserList->clearSelection();
      for (int i = 0; i < d->UserList->topLevelItemCount(); ++i)
        if (d->UserList->topLevelItem(i)->text(0) == "mu2")
          d->UserList->topLevelItem(i)->setSelected(true);
      d->RemoveUserBtn->click();
      check(d->UserList->topLevelItemCount() == 2, "row not removed");
      vxtest::typeInto(d, "edMailRoutingAddress", "other@example.org", true);
      return w + vxtest::pressOk(d, d->OkBtn);
    });
    QVERIFY(tree.connection()->DI()->EditProperty(&tree.panel, aidMailingList, dn("cn=staff")));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // Of mu2, alpha and mu1 the last two remain, and the mail address, which the dialog did not
    // touch, must be unchanged.
    const QString diff = vxtest::differences(vxtest::readBack(dn("cn=staff")),
                                             {{"member", {dn("uid=mu1"), dn("cn=alpha,ou=Far")}},
                                              {"mailRoutingAddress", {"other@example.org"}},
                                              {"mail", {"staff@example.org"}}});
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
  }

  void removingTheLastAddressRefusesOk() {
    vxtest::EditorTree tree(account_);
    // Stays false if the dialog never opens, so the check after the call also proves that the
    // handler ran.
    bool stayed = false;
    vxtest::whenModalOf<TMailGroupDlg>([&](TMailGroupDlg* d) {
      d->mail->setCurrentRow(0);
      d->DelMailBtn->click();
      const bool disabled = !d->OkBtn->isEnabled() && !d->EditMailBtn->isEnabled();
      // Removing a member enables OK whatever else is missing.
      d->UserList->topLevelItem(0)->setSelected(true);
      d->RemoveUserBtn->click();
      // A click on a disabled button does nothing, so the error message expected below also proves
      // that OK was enabled here.
      d->OkBtn->click();
      stayed = disabled && d->isVisible();
      // The refused OK left the dialog open; rejecting it lets EditProperty return.
      d->reject();
    });
    QVERIFY(tree.connection()->DI()->EditProperty(&tree.panel, aidMailingList, dn("cn=ops")));
    QVERIFY(stayed);
    QCOMPARE(env_->messages,
             QStringList{"Error: You have to enter at least one mail address for this group!"});
    // The address was removed only in the dialog, so slapd must still hold it.
    QCOMPARE(vxtest::readBack(dn("cn=ops")).value("mail"), QStringList{"ops@example.org"});
  }
};

QTEST_MAIN(MailGroupDlgTest)
#include "MailGroupDlgTest.moc"
