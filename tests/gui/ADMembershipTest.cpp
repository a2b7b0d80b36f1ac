// The group memberships of an Active Directory object against the fixture's
// "ad" slapd: the rows read from memberOf and the primary group, the refused
// removal of the primary group, the pickers, and the order in which Write
// changes groups and object (read from the slapd's log), also on a retry.
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "accounts/ADObjects.h"
#include "accounts/ui/ADMembership.h"
#include "accounts/ui/EditorDlg.h"
#include "browser/ui/PickupDlg.h"
#include "directory/LDAPClasses.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/ModalDriver.h"
#include "tests/support/AdDirectory.h"
#include "tests/support/RangeCapProxy.h"
#include "tests/support/SlapdLog.h"

using vxtest::TestServers;

namespace {

constexpr qint32 kGlobalSecurity = -2147483646;
constexpr qint32 kLocalSecurity = -2147483644;

// Selects the picker's rows whose first column is one of `names` and presses
// OK (Cancel when `names` is empty).
void pick(QWidget* w, const QStringList& names) {
  auto* dlg = qobject_cast<TPickupDlg*>(w);
  if (!dlg) return;
  QTreeView* v = dlg->ListView;
  v->selectionModel()->clearSelection();
  for (int r = 0; r < v->model()->rowCount(); ++r)
    if (names.contains(v->model()->index(r, 0).data().toString()))
      v->selectionModel()->select(v->model()->index(r, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  if (names.isEmpty())
    dlg->CancelBtn->click();
  else
    dlg->OKBtn->click();
}

QStringList captions(const QTreeWidget& list) {
  QStringList out;
  for (int i = 0; i < list.topLevelItemCount(); ++i) out << list.topLevelItem(i)->text(0);
  return out;
}

QTreeWidgetItem* rowOf(QTreeWidget& list, const QString& caption) {
  for (int i = 0; i < list.topLevelItemCount(); ++i)
    if (list.topLevelItem(i)->text(0) == caption) return list.topLevelItem(i);
  return nullptr;
}

}  // namespace

class ADMembershipTest : public QObject {
  Q_OBJECT

  std::unique_ptr<vxtest::EditorTestEnv> env_;
  std::unique_ptr<TConnection> connection_;
  QString base_;
  int objects_ = 0;

  QString dnOf(const QString& cn) const { return "CN=" + cn + "," + base_; }
  QString sid(int rid) const { return vxtest::kAdDomainSid + "-" + QString::number(rid); }

  // A user of its own with Primary as primary group, and a group of its own
  // (named by its cn and the letter) for each letter, each listing it as a
  // member; returns its cn.
  QString addUser(const QStringList& memberOf) {
    const int n = ++objects_;
    const QString cn = QString("u%1").arg(n);
    QString ldif = vxtest::adAccountLdif(dnOf(cn), cn, sid(5000 + n), "primaryGroupID: 1100\n");
    int rid = 6000 + 10 * n;
    for (const QString& g : memberOf)
      ldif += vxtest::adGroupLdif(dnOf(cn + g), cn + g, kGlobalSecurity, sid(rid++), {dnOf(cn)});
    QString out;
    if (!vxtest::ldapModify(TestServers::ad(), ldif, &out)) qWarning("%s", qPrintable(out));
    return cn;
  }

  std::unique_ptr<TLdapEntry> readEntry(const QString& cn) {
    auto e = std::make_unique<TLdapEntry>(connection_.get(), dnOf(cn));
    e->Read();
    return e;
  }

  QString stored(const QString& dn, const QString& attribute) {
    return connection_->Lookup(dn, "(objectclass=*)", attribute, LDAP_SCOPE_BASE);
  }

  bool isMember(const QString& group, const QString& object) {
    TLdapEntry g(connection_.get(), group);
    g.Read({"member"});
    TLdapAttribute* a = g.Attributes()->AttributeOf("member");
    for (int i = 0; a && i < a->ValueCount(); ++i)
      if (SameDn(a->Values(i)->AsString(), object)) return true;
    return false;
  }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::ad();
    QVERIFY2(srv.isValid(), "ad.env missing");
    env_ = std::make_unique<vxtest::EditorTestEnv>();
    const QString unit = vxtest::EditorTestEnv::uniqueName("membership");
    base_ = "OU=" + unit + "," + srv.baseDn();
    // The primary group of every user (RID 1100), and groups to choose from.
    QString ldif = vxtest::adUnitLdif(base_, unit) +
                   vxtest::adGroupLdif(dnOf("Primary"), "Primary", kGlobalSecurity, sid(1100)) +
                   vxtest::adGroupLdif(dnOf("Other"), "Other", kGlobalSecurity, sid(1101)) +
                   vxtest::adGroupLdif(dnOf("Local"), "Local", kLocalSecurity, sid(1102));
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));
    connection_ = vxtest::EditorTestEnv::connect(env_->addAccount(base_, dtActiveDirectory, srv));
  }

  void cleanupTestCase() {
    connection_.reset();
    env_.reset();
  }

  void init() { env_->messages.clear(); }

  void rowsOfMemberOfAndThePrimaryGroup() {
    const QString cn = addUser({"A", "B"});
    auto entry = readEntry(cn);
    QTreeWidget list;
    TMemberList rows(&list);
    TMembershipHelper helper(entry.get(), &rows);
    QCOMPARE(captions(list), QStringList({"Primary", cn + "A", cn + "B"}));
    QVERIFY(SameDn(helper.PrimaryGroup(), dnOf("Primary")));
    QCOMPARE(rowOf(list, "Primary")->text(1).toLower(), base_.toLower());
    QVERIFY(!helper.Modified());

    list.setCurrentItem(rowOf(list, "Primary"));
    helper.Delete();
    QCOMPARE(env_->messages,
             QStringList{"Error: \"Primary\" is currently primary group and can not be deleted."});
    QCOMPARE(list.topLevelItemCount(), 3);
    QVERIFY(!helper.Modified());

    // The last row removed: the new last row has the focus.
    list.setCurrentItem(list.topLevelItem(2));
    helper.Delete();
    QCOMPARE(captions(list), QStringList({"Primary", cn + "A"}));
    QCOMPARE(list.currentItem()->text(0), cn + "A");
    QVERIFY(helper.Modified());
  }

  void newObjectHasNoPrimaryGroupRow() {
    TLdapEntry entry(connection_.get(), dnOf("nobody"));
    QTreeWidget list;
    TMemberList rows(&list);
    TMembershipHelper helper(&entry, &rows);
    QCOMPARE(list.topLevelItemCount(), 0);
    QVERIFY(helper.PrimaryGroup().isEmpty());
  }

  // A new primary group receives the object before primaryGroupID changes;
  // the old one loses it only after the object is written.
  void writeOrderOfGroupsAndObject() {
    const QString cn = addUser({"A"});
    const QString p2 = cn + "P2";
    QString out;
    QVERIFY2(vxtest::ldapModify(TestServers::ad(),
                                vxtest::adGroupLdif(dnOf(p2), p2, kGlobalSecurity, sid(1200 + objects_)) +
                                    "dn: " + dnOf("Primary") +
                                    "\nchangetype: modify\nadd: member\nmember: " + dnOf(cn) + "\n\n",
                                &out),
             qPrintable(out));
    auto entry = readEntry(cn);
    QTreeWidget list;
    TMemberList rows(&list);
    TMembershipHelper helper(entry.get(), &rows);
    QCOMPARE(captions(list), QStringList({"Primary", cn + "A"}));

    vxtest::whenModal([p2](QWidget* w) { pick(w, {p2}); });
    QVERIFY(helper.QueryPrimaryGroup());
    QVERIFY(SameDn(helper.PrimaryGroup(), dnOf(p2)));
    helper.Add(dnOf("Local"));
    list.setCurrentItem(rowOf(list, "Primary"));
    helper.Delete();  // allowed now that another group is primary
    QCOMPARE(captions(list), QStringList({cn + "A", cn + "P2", "Local"}));  // added at the end

    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    helper.Write();
    const QString marker = base_.section(',', 0, 0);
    QCOMPARE(log.writes(marker), QStringList({"mod " + dnOf(p2).toLower(),
                                              "mod " + dnOf("Local").toLower(),
                                              "mod " + dnOf(cn).toLower(),
                                              "mod " + dnOf("Primary").toLower()}));
    QCOMPARE(stored(dnOf(cn), "primaryGroupID"), QString::number(1200 + objects_));
    QVERIFY(isMember(dnOf(p2), dnOf(cn)));
    QVERIFY(isMember(dnOf("Local"), dnOf(cn)));
    QVERIFY(!isMember(dnOf("Primary"), dnOf(cn)));
    QVERIFY(!helper.Modified());
    for (const auto& line : helper.Members()) QCOMPARE(line.Counter, 0);

    // A second Write sends only what changed since (nothing).
    const vxtest::SlapdLogTail again(TestServers::ad().slapdLog());
    helper.Write();
    QCOMPARE(again.writes(marker), QStringList());
  }

  void addedThenRemovedSendsNothing() {
    const QString cn = addUser({"A"});
    auto entry = readEntry(cn);
    QTreeWidget list;
    TMemberList rows(&list);
    TMembershipHelper helper(entry.get(), &rows);
    helper.Add(dnOf("Other"));
    helper.Add(dnOf("other"));  // listed already, in another case
    QCOMPARE(captions(list), QStringList({"Primary", cn + "A", "Other"}));
    list.setCurrentItem(rowOf(list, "Other"));
    helper.Delete();
    list.setCurrentItem(rowOf(list, cn + "A"));
    helper.Delete();
    helper.Add(dnOf(cn + "A"));
    QCOMPARE(captions(list), QStringList({"Primary", cn + "A"}));
    for (const auto& line : helper.Members()) QCOMPARE(line.Counter, 0);
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    helper.Write();
    QCOMPARE(log.writes(base_.section(',', 0, 0)), QStringList());
    QVERIFY(isMember(dnOf(cn + "A"), dnOf(cn)));
  }

  void pickersAddGroupsAndKeepThePrimaryGroup() {
    const QString cn = addUser({});
    auto entry = readEntry(cn);
    QTreeWidget list;
    TMemberList rows(&list);
    TMembershipHelper helper(entry.get(), &rows);
    vxtest::whenModal([](QWidget* w) { pick(w, {"Other", "Local", "Primary"}); });
    helper.Add();
    QStringList shown = captions(list);
    shown.sort();
    QCOMPARE(shown, QStringList({"Local", "Other", "Primary"}));
    QVERIFY(helper.Modified());

    // The same primary group again: Cancel, nothing else changes.
    vxtest::whenModal([](QWidget* w) { pick(w, {"Primary"}); });
    QVERIFY(!helper.QueryPrimaryGroup());
    QVERIFY(SameDn(helper.PrimaryGroup(), dnOf("Primary")));
    // Only global security groups are offered.
    QStringList offered;
    vxtest::whenModal([&offered](QWidget* w) {
      auto* dlg = qobject_cast<TPickupDlg*>(w);
      for (int r = 0; dlg && r < dlg->ListView->model()->rowCount(); ++r)
        offered << dlg->ListView->model()->index(r, 0).data().toString();
      pick(w, {});
    });
    QVERIFY(!helper.QueryPrimaryGroup());
    QVERIFY(offered.contains("Other"));
    QVERIFY(!offered.contains("Local"));
  }

  // A failed object write leaves the groups written; the retry does not send
  // them again.
  void retryAfterAFailedObjectWriteSendsOnlyTheRest() {
    const QString cn = addUser({});
    auto entry = readEntry(cn);
    QTreeWidget list;
    TMemberList rows(&list);
    TMembershipHelper helper(entry.get(), &rows);
    helper.Add(dnOf("Other"));
    entry->GetNamedAttribute("userAccountControl")->SetAsString("not a number");
    const QString marker = base_.section(',', 0, 0);
    const vxtest::SlapdLogTail first(TestServers::ad().slapdLog());
    QVERIFY_THROWS_EXCEPTION(ErrLDAP, helper.Write());
    QCOMPARE(first.writes(marker),
             QStringList({"mod " + dnOf("Other").toLower(), "mod " + dnOf(cn).toLower()}));
    QVERIFY(helper.Modified());

    entry->GetNamedAttribute("userAccountControl")->SetAsString("512");
    const vxtest::SlapdLogTail retry(TestServers::ad().slapdLog());
    helper.Write();
    QCOMPARE(retry.writes(marker), QStringList({"mod " + dnOf(cn).toLower()}));
    QCOMPARE(stored(dnOf(cn), "userAccountControl"), "512");
  }

  // A group of more members than a domain controller hands out at once
  // (1,500): the user past them leaves it and joins another such group, as
  // slapd behind the capping proxy then holds.
  void membershipOfAGroupPastItsFirstRange() {
    const QString cn = addUser({});
    const QString big = cn + "Big";
    const QString other = cn + "Other";
    QStringList members;
    for (int i = 0; i < 1600; ++i) members << QString("CN=m%1,%2").arg(i).arg(base_);
    members.insert(1550, dnOf(cn));
    QString out;
    QVERIFY2(vxtest::ldapModify(
                 TestServers::ad(),
                 vxtest::adGroupLdif(dnOf(big), big, kGlobalSecurity, sid(7000 + objects_),
                                     members) +
                     vxtest::adGroupLdif(dnOf(other), other, kGlobalSecurity,
                                         sid(7500 + objects_), members.mid(0, 1550) + members.mid(1551)),
                 &out),
             qPrintable(out));
    const TestServers& srv = TestServers::ad();
    vxtest::RangeCapProxy proxy(srv.ldapHost(), srv.ldapPort(), 1500);
    QVERIFY(proxy.port() != 0);
    TAccount* account = env_->addAccount(base_, dtActiveDirectory, srv);
    account->SetPort(proxy.port());
    std::unique_ptr<TConnection> capped = vxtest::EditorTestEnv::connect(account);
    TLdapEntry entry(capped.get(), dnOf(cn));
    entry.Read();
    QTreeWidget list;
    TMemberList rows(&list);
    TMembershipHelper helper(&entry, &rows);
    QCOMPARE(captions(list), QStringList({"Primary", big}));
    list.setCurrentItem(rowOf(list, big));
    helper.Delete();
    helper.Add(dnOf(other));
    helper.Write();
    QVERIFY2(env_->messages.isEmpty(), qPrintable(env_->messages.join('\n')));
    QVERIFY(!isMember(dnOf(big), dnOf(cn)));
    QVERIFY(isMember(dnOf(other), dnOf(cn)));
    // Both groups keep the others.
    TLdapEntry held(connection_.get(), dnOf(other));
    held.Read({"member"});
    QCOMPARE(held.Attributes()->AttributeOf("member")->ValueCount(), 1601);
    QVERIFY(proxy.searchedAttributes().contains("member;range=1500-*"));
  }
};

QTEST_MAIN(ADMembershipTest)
#include "ADMembershipTest.moc"
