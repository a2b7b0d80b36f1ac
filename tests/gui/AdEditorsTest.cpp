// The Active Directory editors against the fixture's "ad" slapd: what a new
// entry is written with, what an existing one shows and keeps, the member list
// (picked members, lazily completed rows), Apply of a new entry, refused input.
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "accounts/ADObjects.h"
#include "accounts/ui/ADMembership.h"
#include "accounts/ui/AdComputerDlg.h"
#include "accounts/ui/AdContainerDlg.h"
#include "accounts/ui/AdGroupDlg.h"
#include "browser/ui/PickupDlg.h"
#include "directory/DirectoryIdentity.h"
#include "directory/LDAPClasses.h"
#include "directory/ObjectKinds.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/EditorTree.h"
#include "tests/gui/ModalDriver.h"
#include "tests/support/AdDirectory.h"
#include "tests/support/SlapdLog.h"

using vxtest::TestServers;

namespace {

// Selects the picker's rows whose first column is one of `names`, then OK.
void pick(QWidget* w, const QStringList& names) {
  auto* dlg = qobject_cast<TPickupDlg*>(w);
  if (!dlg) return;
  QTreeView* v = dlg->ListView;
  for (int r = 0; r < v->model()->rowCount(); ++r)
    if (names.contains(v->model()->index(r, 0).data().toString()))
      v->selectionModel()->select(v->model()->index(r, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  dlg->OKBtn->click();
}

QStringList captions(const QTreeWidget* list) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
  return out;
}

// Lets the dialog's idle step run.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

class AdEditorsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<vxtest::EditorTestEnv> env_;
  TAccount* account_ = nullptr;
  std::unique_ptr<TConnection> plain_;
  std::unique_ptr<TConnection> ldaps_;
  QString base_;
  int made_ = 0;

  QString dnOf(const QString& cn) const { return "CN=" + cn + "," + base_; }
  QString unique(const QString& prefix) { return prefix + QString::number(++made_); }

  void add(const QString& ldif) {
    QString out;
    QVERIFY2(vxtest::ldapModify(TestServers::ad(), ldif, &out), qPrintable(out));
  }

  QStringList stored(const QString& dn, const QString& attribute) {
    TLdapEntry e(plain_.get(), dn);
    e.Read({attribute});
    QStringList out;
    if (TLdapAttribute* a = e.Attributes()->AttributeOf(attribute))
      for (int i = 0; i < a->ValueCount(); ++i) out << a->Values(i)->AsString();
    return out;
  }

  // The attribute names of each modify request on dn.
  static QStringList modifiedAttributes(const vxtest::SlapdLogTail& log, const QString& dn) {
    QStringList out;
    bool mine = false;
    for (const QString& l : log.lines()) {
      if (l.contains(" MOD dn=")) mine = l.contains("\"" + dn + "\"", Qt::CaseInsensitive);
      if (mine && l.contains(" MOD attr=")) out << l.section(" MOD attr=", 1);
    }
    return out;
  }

  static int reads(const vxtest::SlapdLogTail& log, const QString& dn) {
    int n = 0;
    for (const QString& l : log.lines())
      if (l.contains(" SRCH base=\"" + dn + "\"", Qt::CaseInsensitive)) ++n;
    return n;
  }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::ad();
    QVERIFY2(srv.isValid(), "ad.env missing");
    env_ = std::make_unique<vxtest::EditorTestEnv>();
    const QString unit = vxtest::EditorTestEnv::uniqueName("adeditors");
    base_ = "OU=" + unit + "," + srv.baseDn();
    add(vxtest::adUnitLdif(base_, unit));
    account_ = env_->addAccount(base_, dtActiveDirectory, srv);
    plain_ = vxtest::EditorTestEnv::connect(account_);
    ldaps_ = vxtest::EditorTestEnv::connectLdaps(account_, srv);
  }

  void cleanupTestCase() {
    ldaps_.reset();
    plain_.reset();
    env_.reset();
  }

  void init() { env_->messages.clear(); }

  // --- Groups ----------------------------------------------------------------

  void newGroupIsADomainLocalSecurityGroup() {
    TAdGroupDlg dlg(nullptr, base_, plain_.get(), EM_ADD);
    QCOMPARE(dlg.windowTitle(), "Create Group");
    QVERIFY(dlg.rbLocal->isChecked() && dlg.rbSecurity->isChecked());
    QVERIFY(!dlg.rbUniversal->isEnabled());
    QVERIFY(!dlg.PageControl->isTabVisible(dlg.PageControl->indexOf(dlg.MembershipSheet)));
    const QString name = unique("Sales");
    dlg.cn->setText(name);
    QCOMPARE(dlg.samAccountName->text(), name);
    dlg.OKBtn->click();
    QCOMPARE(env_->messages, QStringList());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(stored(dnOf(name), "groupType"), QStringList{"-2147483644"});
    QCOMPARE(stored(dnOf(name), "sAMAccountName"), QStringList{name});
    QCOMPARE(stored(dnOf(name), "name"), QStringList{name});
    QCOMPARE(stored(dnOf(name), "objectClass"), QStringList({"top", "group"}));
  }

  void scopeAndTypeRules() {
    TAdGroupDlg dlg(nullptr, base_, plain_.get(), EM_ADD);
    dlg.show();
    dlg.PageControl->setCurrentWidget(dlg.OptionsSheet);
    dlg.rbDistribution->click();
    QVERIFY(dlg.rbUniversal->isEnabled());
    dlg.rbUniversal->click();
    dlg.rbSecurity->click();
    QVERIFY(!dlg.rbUniversal->isEnabled());
    QVERIFY(dlg.rbLocal->isChecked());
    dlg.rbGlobal->click();
    const QString name = unique("Global");
    dlg.cn->setText(name);
    dlg.OKBtn->click();
    QCOMPARE(stored(dnOf(name), "groupType"), QStringList{"-2147483646"});
  }

  void existingGroupShowsAndKeepsScopeAndType_data() {
    QTest::addColumn<QString>("groupType");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("type");
    QTest::newRow("universal distribution") << "8" << "rbUniversal" << "rbDistribution";
    QTest::newRow("built-in domain local") << "-2147483643" << "rbLocal" << "rbSecurity";
    QTest::newRow("global security, unsigned") << "2147483650" << "rbGlobal" << "rbSecurity";
  }
  void existingGroupShowsAndKeepsScopeAndType() {
    QFETCH(QString, groupType);
    QFETCH(QString, scope);
    QFETCH(QString, type);
    const QString name = unique("Kept");
    add(vxtest::adGroupLdif(dnOf(name), name, 0)
            .replace("groupType: 0", "groupType: " + groupType));
    TAdGroupDlg dlg(nullptr, dnOf(name), plain_.get(), EM_MODIFY);
    QCOMPARE(dlg.windowTitle(), "Properties of " + name);
    QVERIFY(!dlg.cn->isEnabled());
    for (QRadioButton* b : dlg.findChildren<QRadioButton*>()) {
      const bool chosen = b->objectName() == scope || b->objectName() == type;
      QCOMPARE(b->isChecked(), chosen);
      QCOMPARE(b->isEnabled(), chosen);
    }
    dlg.description->setText("edited");
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    dlg.OKBtn->click();
    QCOMPARE(env_->messages, QStringList());
    QCOMPARE(modifiedAttributes(log, dnOf(name)), QStringList{"description"});
    QCOMPARE(stored(dnOf(name), "groupType"), QStringList{groupType});
  }

  void membersArePickedOnceAndRemoved() {
    const QString a = unique("MemberA"), b = unique("MemberB"), c = unique("MemberC");
    const QString group = unique("Team");
    add(vxtest::adAccountLdif(dnOf(a), a) + vxtest::adAccountLdif(dnOf(c), c) +
        vxtest::adGroupLdif(dnOf(b), b, -2147483646) +
        vxtest::adGroupLdif(dnOf(group), group, -2147483646, {}, {dnOf(a).toLower(), dnOf(b)}));
    TAdGroupDlg dlg(nullptr, dnOf(group), plain_.get(), EM_MODIFY);
    dlg.show();
    QCOMPARE(captions(dlg.MemberList), QStringList({a.toLower(), b}));  // as stored
    QVERIFY(dlg.RemoveMemberBtn->isEnabled());
    vxtest::whenModal([a, c](QWidget* w) { pick(w, {a, c}); });
    dlg.AddMemberBtn->click();
    QCOMPARE(captions(dlg.MemberList), QStringList({a.toLower(), b, c}));  // a is a member already
    dlg.MemberList->clearSelection();
    dlg.MemberList->topLevelItem(1)->setSelected(true);
    dlg.RemoveMemberBtn->click();
    QCOMPARE(captions(dlg.MemberList), QStringList({a.toLower(), c}));
    settle();
    QVERIFY(dlg.ApplyBtn->isEnabled());
    dlg.OKBtn->click();
    QStringList members = stored(dnOf(group), "member");
    for (QString& m : members) m = m.toLower();
    members.sort();
    QStringList expected{dnOf(a).toLower(), dnOf(c).toLower()};
    expected.sort();
    QCOMPARE(members, expected);
  }

  // Rows read their member's kind only when they come into view; a member
  // that cannot be read is asked once.
  void memberRowsAreCompletedWhenSeen() {
    const QString group = unique("Many");
    const QString real = unique("Real");
    QStringList members{dnOf(real)};
    for (int i = 0; i < 60; ++i) members << dnOf(QString("ghost%1").arg(i, 2, 10, QChar('0')));
    add(vxtest::adAccountLdif(dnOf(real), real) +
        vxtest::adGroupLdif(dnOf(group), group, -2147483646, {}, members));
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    TAdGroupDlg dlg(nullptr, dnOf(group), plain_.get(), EM_MODIFY);
    dlg.resize(420, 300);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    settle();
    auto completed = [&dlg] {
      int n = 0;
      for (int i = 0; i < dlg.MemberList->topLevelItemCount(); ++i)
        n += !dlg.MemberList->topLevelItem(i)->text(1).isEmpty();
      return n;
    };
    const int first = completed();
    QVERIFY2(first > 0 && first < 30, qPrintable(QString::number(first)));
    QCOMPARE(dlg.MemberList->topLevelItem(0)->text(1), DnToPath(base_));
    dlg.MemberList->verticalScrollBar()->setValue(dlg.MemberList->verticalScrollBar()->maximum());
    settle();
    QVERIFY(!dlg.MemberList->topLevelItem(60)->text(1).isEmpty());
    QVERIFY(completed() < 61 || first >= 30);
    dlg.InitiateAction();
    settle();
    QCOMPARE(reads(log, dnOf("ghost59")), 1);
    QCOMPARE(reads(log, dnOf("ghost00")), 1);
    QCOMPARE(env_->messages, QStringList());
  }

  void applyTurnsANewGroupIntoItsEditor() {
    TAdGroupDlg dlg(nullptr, base_, plain_.get(), EM_ADD);
    dlg.show();
    const QString name = unique("Applied");
    dlg.cn->setText(name);
    settle();
    QVERIFY(dlg.ApplyBtn->isEnabled());
    dlg.ApplyBtn->click();
    QCOMPARE(env_->messages, QStringList());
    QCOMPARE(stored(dnOf(name), "cn"), QStringList{name});
    QCOMPARE(dlg.windowTitle(), "Properties of " + name);
    QVERIFY(!dlg.cn->isEnabled());
    QCOMPARE(dlg.PageControl->currentWidget(), dlg.MembershipSheet);
    QVERIFY(dlg.MembershipSheet->Helper());
    settle();
    QVERIFY(!dlg.ApplyBtn->isEnabled());
    dlg.mail->setText("applied@example.com");
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    dlg.OKBtn->click();
    QCOMPARE(modifiedAttributes(log, dnOf(name)), QStringList{"mail"});
  }

  // The Membership page: a group joins another one; OK writes the other
  // group's member, and the group itself only when it changed.
  void groupJoinsAGroupOnItsMembershipPage() {
    const QString group = unique("Joiner"), other = unique("Club");
    add(vxtest::adGroupLdif(dnOf(group), group, -2147483646) +
        vxtest::adGroupLdif(dnOf(other), other, -2147483646));
    TAdGroupDlg dlg(nullptr, dnOf(group), plain_.get(), EM_MODIFY);
    dlg.show();
    dlg.PageControl->setCurrentWidget(dlg.MembershipSheet);
    QVERIFY(dlg.MembershipSheet->Helper());
    QVERIFY(!dlg.MembershipSheet->RemoveBtn->isEnabled());
    vxtest::whenModal([other](QWidget* w) { pick(w, {other}); });
    dlg.MembershipSheet->AddBtn->click();
    QCOMPARE(captions(dlg.MembershipSheet->MembershipList), QStringList{other});
    QVERIFY(dlg.MembershipSheet->RemoveBtn->isEnabled());
    settle();
    QVERIFY(dlg.ApplyBtn->isEnabled());
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    dlg.OKBtn->click();
    QCOMPARE(env_->messages, QStringList());
    QCOMPARE(stored(dnOf(other), "member").join("").toLower(), dnOf(group).toLower());
    QCOMPARE(modifiedAttributes(log, dnOf(group)), QStringList());
  }

  void groupWithoutANameIsRefused() {
    TAdGroupDlg dlg(nullptr, base_, plain_.get(), EM_ADD);
    dlg.show();
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    dlg.OKBtn->click();
    QCOMPARE(env_->messages, QStringList{"Error: You have to enter a name for this group!"});
    QVERIFY(dlg.isVisible());
    QCOMPARE(log.writes(base_), QStringList());
  }

  // --- Computers --------------------------------------------------------------

  void newComputers_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("backupDc");
    QTest::addColumn<QString>("nt");
    QTest::addColumn<QString>("flags");
    QTest::newRow("workstation") << "ws01" << false << "WS01$" << "4128";
    QTest::newRow("backup domain controller") << "dc02" << true << "DC02$" << "8224";
  }
  void newComputers() {
    QFETCH(QString, name);
    QFETCH(bool, backupDc);
    QFETCH(QString, nt);
    QFETCH(QString, flags);
    TAdComputerDlg dlg(nullptr, base_, plain_.get(), EM_ADD);
    QCOMPARE(dlg.windowTitle(), "Create computer");
    dlg.cn->setText(name);
    QCOMPARE(dlg.samAccountName->text(), name);
    dlg.cbxServerTrustAccount->setChecked(backupDc);
    dlg.OKBtn->click();
    QCOMPARE(env_->messages, QStringList());
    QCOMPARE(stored(dnOf(name), "sAMAccountName"), QStringList{nt});
    QCOMPARE(stored(dnOf(name), "userAccountControl"), QStringList{flags});
    QCOMPARE(stored(dnOf(name), "name"), QStringList{name});
    QCOMPARE(stored(dnOf(name), "objectClass"),
             QStringList({"top", "person", "organizationalPerson", "user", "computer"}));
    QCOMPARE(stored(dnOf(name), "unicodePwd"), QStringList());
  }

  // The pre-Windows 2000 password: the NT name in lower case, 14 characters
  // at most; only over an encrypting connection.
  void preWindows2000PasswordOnlyOverLdaps() {
    {
      TAdComputerDlg dlg(nullptr, base_, plain_.get(), EM_ADD);
      dlg.show();
      dlg.cn->setText("WORKSTATION-SALES-01");
      dlg.cbxNTAccount->setChecked(true);
      const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
      dlg.OKBtn->click();
      QCOMPARE(env_->messages, QStringList{"Error: " + QString(UnprotectedPasswordMessage)});
      QVERIFY(dlg.isVisible());
      QCOMPARE(log.writes(base_), QStringList());
      env_->messages.clear();
      // Unticked, the computer is made without a password.
      dlg.cbxNTAccount->setChecked(false);
      dlg.OKBtn->click();
      QCOMPARE(env_->messages, QStringList());
      QCOMPARE(stored(dnOf("WORKSTATION-SALES-01"), "unicodePwd"), QStringList());
    }
    TAdComputerDlg dlg(nullptr, base_, ldaps_.get(), EM_ADD);
    dlg.cn->setText("WORKSTATION-SALES-02");
    QCOMPARE(dlg.samAccountName->text(), "WORKSTATION-SAL");  // 15 characters at most
    dlg.cbxNTAccount->setChecked(true);
    dlg.OKBtn->click();
    QCOMPARE(env_->messages, QStringList());
    TLdapEntry e(plain_.get(), dnOf("WORKSTATION-SALES-02"));
    e.Read({"unicodePwd"});
    const QString quoted = "\"workstation-sa\"";
    QCOMPARE(e.Attributes()->AttributeOf("unicodePwd")->Values(0)->Data(),
             QByteArray(reinterpret_cast<const char*>(quoted.utf16()), quoted.size() * 2));
  }

  void existingComputerShowsItsFunctionAndDelegation() {
    const QString name = unique("srv");
    add(vxtest::adAccountLdif(dnOf(name), name, {}, "userAccountControl: 528384\n")
            .replace("objectClass: user\n", "objectClass: user\nobjectClass: computer\n")
            .replace("sAMAccountName: " + name, "sAMAccountName: " + name + "$$"));
    TAdComputerDlg dlg(nullptr, dnOf(name), plain_.get(), EM_MODIFY);
    dlg.show();
    QCOMPARE(dlg.windowTitle(), "Properties of " + name);
    QVERIFY(dlg.FunctionPanel->isVisible());
    QVERIFY(!dlg.cbxNTAccount->isVisible() && !dlg.cbxServerTrustAccount->isVisible());
    QCOMPARE(dlg.edFunction->text(), "Workstation or server");
    QVERIFY(dlg.cbxTrustForDelegation->isChecked());
    QVERIFY(!dlg.cn->isEnabled() && !dlg.samAccountName->isEnabled());
    QCOMPARE(dlg.samAccountName->text(), name);
    dlg.cbxTrustForDelegation->click();
    QCOMPARE(dlg.Flags(), 4096u);
    dlg.OKBtn->click();
    QCOMPARE(env_->messages, QStringList());
    QCOMPARE(stored(dnOf(name), "userAccountControl"), QStringList{"4096"});
    // The NT name read in another form is written back normalised.
    QCOMPARE(stored(dnOf(name), "sAMAccountName"), QStringList{name.toUpper() + "$"});
  }

  // The Membership page of a computer shows its primary group, which the
  // list holds as well.
  void computerMembershipShowsThePrimaryGroup() {
    const QString pc = unique("pc"), primary = unique("Computers");
    const int rid = 7000 + made_;
    const QString domain = vxtest::kAdDomainSid + "-";
    add(vxtest::adGroupLdif(dnOf(primary), primary, -2147483646, domain + QString::number(rid)) +
        vxtest::adAccountLdif(dnOf(pc), pc, domain + QString::number(rid + 1),
                              "primaryGroupID: " + QString::number(rid) +
                                  "\nuserAccountControl: 4096\n")
            .replace("objectClass: user\n", "objectClass: user\nobjectClass: computer\n"));
    TAdComputerDlg dlg(nullptr, dnOf(pc), plain_.get(), EM_MODIFY);
    dlg.show();
    dlg.PageControl->setCurrentWidget(dlg.MembershipSheet);
    QCOMPARE(env_->messages, QStringList());
    QVERIFY(SameDn(dlg.MembershipSheet->edPrimaryGroup->text(), dnOf(primary)));
    QCOMPARE(captions(dlg.MembershipSheet->MembershipList), QStringList{primary});
    QVERIFY(dlg.MembershipSheet->RemoveBtn->isEnabled());
  }

  void computerWithoutANameIsRefused() {
    TAdComputerDlg dlg(nullptr, base_, plain_.get(), EM_ADD);
    dlg.show();
    dlg.OKBtn->click();
    QCOMPARE(env_->messages, QStringList{"Error: You have to enter a name for this computer!"});
    QVERIFY(dlg.isVisible());
  }

  // --- From the tree ------------------------------------------------------------

  // The tree's "New" on an Active Directory account opens these editors,
  // typed into as a user does; an existing entry opens in its editor.
  void editorsOpenFromTheTree() {
    vxtest::EditorTree tree(account_);
    const QString group = unique("TreeGroup"), computer = unique("treepc");
    const QString container = unique("TreeBox");
    QString wrong;
    vxtest::whenDialog<TAdGroupDlg>(wrong, [&](TAdGroupDlg* d) {
      vxtest::typeInto(d, "cn", group);
      return vxtest::pressOk(d, d->OKBtn);
    });
    QVERIFY(tree.newEntry(base_, "&Group..."));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    vxtest::whenDialog<TAdComputerDlg>(wrong, [&](TAdComputerDlg* d) {
      vxtest::typeInto(d, "cn", computer);
      return vxtest::pressOk(d, d->OKBtn);
    });
    QVERIFY(tree.newEntry(base_, "&Computer..."));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    vxtest::whenDialog<TAdContainerDlg>(wrong, [&](TAdContainerDlg* d) {
      vxtest::typeInto(d, "cn", container);
      return vxtest::pressOk(d, d->OKBtn);
    });
    QVERIFY(tree.newEntry(base_, "Container..."));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(env_->messages, QStringList());
    QCOMPARE(stored(dnOf(group), "sAMAccountName"), QStringList{group});
    QCOMPARE(stored(dnOf(computer), "sAMAccountName"), QStringList{computer.toUpper() + "$"});
    QCOMPARE(stored(dnOf(container), "objectClass"), QStringList({"top", "container"}));

    // The tree shows persons and units only: the others open through the
    // identity, as its "Properties..." does.
    const std::pair<QString, int> existing[] = {
        {group, aidAdGroup}, {computer, aidAdComputer}, {container, aidAdContainer}};
    for (const auto& [name, action] : existing) {
      vxtest::whenDialog<TAdEditorDlg>(wrong, [&](TAdEditorDlg* d) {
        return vxtest::expect(d->windowTitle() == "Properties of " + name, d->windowTitle());
      });
      QVERIFY(tree.connection()->DI()->EditProperty(&tree.panel, action, dnOf(name)));
      QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
  }

  // --- Containers -------------------------------------------------------------

  void newAndExistingContainers() {
    const QString name = unique("Box, One ");
    {
      TAdContainerDlg dlg(nullptr, base_, plain_.get(), EM_ADD);
      QCOMPARE(dlg.windowTitle(), "Create Container");
      QVERIFY(!dlg.OKBtn->isEnabled());
      dlg.cn->setText(name);
      QVERIFY(dlg.OKBtn->isEnabled());
      dlg.description->setText("things");
      dlg.OKBtn->click();
      QCOMPARE(env_->messages, QStringList());
    }
    const QString dn = "CN=" + EscapeDnString(name) + "," + base_;
    QCOMPARE(stored(dn, "objectClass"), QStringList({"top", "container"}));
    QCOMPARE(stored(dn, "description"), QStringList{"things"});
    TAdContainerDlg dlg(nullptr, dn, plain_.get(), EM_MODIFY);
    QCOMPARE(dlg.windowTitle(), "Properties of " + name);
    QCOMPARE(dlg.cn->text(), name);
    QVERIFY(!dlg.cn->isEnabled());
    dlg.description->setText("other things");
    dlg.OKBtn->click();
    QCOMPARE(stored(dn, "description"), QStringList{"other things"});
  }
};

QTEST_MAIN(AdEditorsTest)
#include "AdEditorsTest.moc"
