// The Active Directory editors against the fixture's "ad" slapd: what a new
// entry is written with, what an existing one shows and keeps, the member list
// (picked members, lazily completed rows), Apply of a new entry, refused input,
// and the group editor's template pages.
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
#include "accounts/ui/TemplatePages.h"
#include "browser/Templates.h"
#include "browser/ui/PickupDlg.h"
#include "browser/ui/TemplateCtrl.h"
#include "browser/ui/TemplatePanel.h"
#include "directory/Config.h"
#include "directory/DirectoryIdentity.h"
#include "directory/LDAPClasses.h"
#include "directory/ObjectKinds.h"
#include "tests/browser/TemplateFiles.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/EditorTree.h"
#include "tests/gui/ModalDriver.h"
#include "tests/support/AdDirectory.h"
#include "tests/support/SlapdLog.h"

using vxtest::TestServers;

namespace {

// Selects the picker's rows whose first column is one of `names`, then OK.
void pick(QWidget* w, const QStringList& names) {
  // A modal widget of another class is left untouched. Select without Clear adds to the selection,
  // so several names accumulate, and Rows extends each match from the compared first column to its
  // whole row.
  auto* dlg = qobject_cast<TPickupDlg*>(w);
  if (!dlg) return;
  QTreeView* v = dlg->ListView;
  for (int r = 0; r < v->model()->rowCount(); ++r)
    if (names.contains(v->model()->index(r, 0).data().toString()))
      v->selectionModel()->select(v->model()->index(r, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  dlg->OKBtn->click();
}

// Keeps the order of the list, so comparing the result also checks where a new row was put.
QStringList captions(const QTreeWidget* list) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
  return out;
}

// Lets the dialog's idle step run.
void settle() {
  // Several rounds, because an event handled in one round may queue work that the next one has to
  // pick up.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Two templates extend groups, each with a class and an attribute of its own
// besides one of the editor's names; a third extends users.
const std::pair<const char*, const char*> kGroupTemplates[] = {
    {"a-mail.dwt",
     "<name>Mail routing</name><description>Routed mail</description>"
     "<extends>adgroup</extends>"
     "<attribute><name>objectclass</name><value>mailUser</value></attribute>"
     "<attribute type=\"text\"><name>maildrop</name><value>lists@example.com</value></attribute>"
     "<attribute type=\"text\"><name>mail</name><value>routed@example.com</value></attribute>"},
    {"b-extended.dwt",
     "<name>Extended</name><extends>adgroup</extends>"
     "<attribute><name>objectclass</name><value>top</value><value>group</value>"
     "<value>adObject</value></attribute>"
     "<attribute type=\"text\"><name>displayName</name><value>Shown</value></attribute>"
     "<attribute type=\"text\"><name>info</name><value>noted</value></attribute>"},
    {"c-person.dwt",
     "<name>Person</name><extends>aduser</extends>"
     "<attribute><name>objectclass</name><value>mailUser</value></attribute>"}};

// Template files in a folder of their own, which the TemplateDir setting
// names while this lives; only the files of extends `kinds` are written.
class InstalledTemplates {
 public:
  // GlobalConfig must exist already, so an instance belongs inside a test case, and before the
  // dialog whose pages it is to supply.
  explicit InstalledTemplates(const QStringList& kinds = {"adgroup", "aduser"}) {
    // The closing "<" in the search makes the kind match as a whole word. With {"aduser"} just
    // c-person.dwt is written, with the default all three files.
    for (const auto& [file, body] : kGroupTemplates)
      for (const QString& kind : kinds)
        if (QString(body).contains("<extends>" + kind + "<")) dir_.templ(file, body);
    // The files and the setting are in place before the parser is created, so it finds them
    // whether it reads the folder at once or later.
    GlobalConfig->WriteString("TemplateDir", dir_.path());
    CreateTemplateParser();
  }
  // The parser goes first, then the setting. dir_ is destroyed after this body has run, so the
  // folder outlives the parser that used it.
  ~InstalledTemplates() {
    FreeTemplateParser();
    GlobalConfig->WriteString("TemplateDir", QString());
  }
  // The destructor frees a global parser and clears a global setting; a copy would do both a
  // second time.
  InstalledTemplates(const InstalledTemplates&) = delete;
  InstalledTemplates& operator=(const InstalledTemplates&) = delete;

 private:
  vxtest::TemplateDir dir_;
};

// The values an entry holds now, pending changes included.
QStringList present(TLdapEntry* entry, const QString& name) {
  // A value that is marked deleted or is empty is skipped, so a deleted attribute gives an empty
  // list even while its object is still in the entry. Unlike stored(), this looks at the dialog's
  // entry in memory and not at the server.
  QStringList out;
  if (TLdapAttribute* a = entry->Attributes()->AttributeOf(name))
    for (int i = 0; i < a->ValueCount(); ++i)
      if (a->Values(i)->IsPresent() && a->Values(i)->DataSize() > 0)
        out << a->Values(i)->AsString();
  return out;
}

// For comparing object classes, where neither case nor order matters. The list is taken by value,
// so the caller's own stays as it was.
QStringList sortedLower(QStringList l) {
  for (QString& s : l) s = s.toLower();
  l.sort();
  return l;
}

// The template pages after the three fixed ones.
QStringList templateTabs(const TAdGroupDlg& dlg) {
  // A hidden tab keeps its index and is still counted, so the offset of three also holds for a new
  // group, whose Membership page is hidden.
  QStringList out;
  for (int i = 3; i < dlg.PageControl->count(); ++i) out << dlg.PageControl->tabText(i);
  return out;
}

// Turns the position among the template pages back into a tab index: "Extended" at position 1 is
// tab 4. A name without a page gives null, which the caller has to check or rule out first.
QWidget* templatePage(const TAdGroupDlg& dlg, const QString& name) {
  const int i = templateTabs(dlg).indexOf(name);
  return i < 0 ? nullptr : dlg.PageControl->widget(3 + i);
}

// Controls without a template attribute are passed over. The name is compared with its case, so it
// must be spelled as in the template file.
TTemplateControl* controlOf(const TTemplatePanel* panel, const QString& attribute) {
  for (TTemplateControl* c : panel->Controls())
    if (c->TemplateAttribute() && c->TemplateAttribute()->Name() == attribute) return c;
  return nullptr;
}

// Null when the attribute has no control or its widget is not a line edit. The cases look the edit
// up anew at each use instead of keeping it, because a page that is built again gets new controls.
QLineEdit* editOf(const TTemplatePanel* panel, const QString& attribute) {
  TTemplateControl* c = controlOf(panel, attribute);
  return c ? qobject_cast<QLineEdit*>(WidgetOf(c)) : nullptr;
}

}  // namespace

// The cases share one account, one organizational unit and two connections; plain_ serves nearly
// all of them, and ldaps_ the one that must send a password. Results are checked on three levels:
// present() for what the dialog's entry holds before OK, stored() for what the server has
// afterwards, and the slapd log for which requests were really sent.
class AdEditorsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<vxtest::EditorTestEnv> env_;
  TAccount* account_ = nullptr;
  std::unique_ptr<TConnection> plain_;
  std::unique_ptr<TConnection> ldaps_;
  QString base_;
  // Never reset, so names made by unique() do not repeat between cases or data rows, whose entries
  // all stay in the same unit. computerMembershipShowsThePrimaryGroup derives its group number
  // from it as well.
  int made_ = 0;

  // Puts the name in unescaped, so it suits names without characters that are special in a DN. The
  // container case, whose name has a comma, builds its DN with EscapeDnString instead.
  QString dnOf(const QString& cn) const { return "CN=" + cn + "," + base_; }
  QString unique(const QString& prefix) { return prefix + QString::number(++made_); }

  // A failing QVERIFY2 returns from this helper and not from the case that called it: the failure
  // is recorded, but the case runs on without its entry.
  void add(const QString& ldif) {
    QString out;
    QVERIFY2(vxtest::ldapModify(TestServers::ad(), ldif, &out), qPrintable(out));
  }

  // Reads through a new TLdapEntry, so nothing the dialog still holds in memory can pass for a
  // stored value. An absent attribute gives an empty list, and the values come in the order they
  // were read.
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
    // slapd logs a "MOD dn=" line for a request and then its "MOD attr=" lines, so `mine` holds
    // from one dn line to the next. The quotes make the DN match as a whole. What follows "attr="
    // is kept as one string, so a request that named a second attribute would not equal the
    // one-name lists the cases expect.
    QStringList out;
    bool mine = false;
    for (const QString& l : log.lines()) {
      if (l.contains(" MOD dn=")) mine = l.contains("\"" + dn + "\"", Qt::CaseInsensitive);
      if (mine && l.contains(" MOD attr=")) out << l.section(" MOD attr=", 1);
    }
    return out;
  }

  // Counts the searches that have dn as their base. The quotes on both sides keep entries below dn
  // from being counted, since their longer DNs end with the same text.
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
    // The unit has to exist before the cases add entries below it. add() works without the
    // connections, which are opened afterwards.
    add(vxtest::adUnitLdif(base_, unit));
    account_ = env_->addAccount(base_, dtActiveDirectory, srv);
    plain_ = vxtest::EditorTestEnv::connect(account_);
    ldaps_ = vxtest::EditorTestEnv::connectLdaps(account_, srv);
    // Needed before the first case, because init() writes its settings into this configuration.
    CreateGlobalConfig();
  }

  void cleanupTestCase() {
    // The connections were opened from the account that env_ set up, so they are released before
    // it.
    ldaps_.reset();
    plain_.reset();
    FreeGlobalConfig();
    env_.reset();
  }

  void init() {
    // Runs before each case and each data row. The cases compare the whole message list, so
    // leftovers would fail them, and templatePagesShownAndAutoloaded turns the two settings off in
    // some of its rows.
    env_->messages.clear();
    GlobalConfig->WriteBool("TemplateExtensions", true);
    GlobalConfig->WriteBool("TemplateAutoload", true);
  }

  // --- Groups ----------------------------------------------------------------

  void newGroupIsADomainLocalSecurityGroup() {
    TAdGroupDlg dlg(nullptr, base_, plain_.get(), EM_ADD);
    QCOMPARE(dlg.windowTitle(), "Create Group");
    QVERIFY(dlg.rbLocal->isChecked() && dlg.rbSecurity->isChecked());
    // Universal is not offered while the type is Security, which is what a new group starts with;
    // scopeAndTypeRules goes through the switch.
    QVERIFY(!dlg.rbUniversal->isEnabled());
    QVERIFY(!dlg.PageControl->isTabVisible(dlg.PageControl->indexOf(dlg.MembershipSheet)));
    const QString name = unique("Sales");
    dlg.cn->setText(name);
    QCOMPARE(dlg.samAccountName->text(), name);
    dlg.OKBtn->click();
    QCOMPARE(env_->messages, QStringList());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    // The security flag is the top bit, -2147483648 as a signed 32-bit number, and domain local is
    // 4: the sum is -2147483644.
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
    // Universal is picked while Distribution allows it. Going back to Security takes that choice
    // away again, and the scope must then fall to domain local so that one stays selected.
    dlg.rbUniversal->click();
    dlg.rbSecurity->click();
    QVERIFY(!dlg.rbUniversal->isEnabled());
    QVERIFY(dlg.rbLocal->isChecked());
    dlg.rbGlobal->click();
    const QString name = unique("Global");
    dlg.cn->setText(name);
    dlg.OKBtn->click();
    // Security and global: -2147483648 + 2.
    QCOMPARE(stored(dnOf(name), "groupType"), QStringList{"-2147483646"});
  }

  void existingGroupShowsAndKeepsScopeAndType_data() {
    QTest::addColumn<QString>("groupType");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("type");
    // 8 has no top bit, which makes it a distribution group, and 8 itself is the universal scope.
    QTest::newRow("universal distribution") << "8" << "rbUniversal" << "rbDistribution";
    // -2147483648 + 5, where 5 is domain local (4) together with the built-in flag (1). The scope
    // has to be found by testing its bit, since 5 equals none of the scope values.
    QTest::newRow("built-in domain local") << "-2147483643" << "rbLocal" << "rbSecurity";
    // 2147483648 + 2 has the same 32 bits as -2147483646 but is too large for a signed 32-bit
    // integer. The editor must read this spelling too, and leave it as it is in the directory.
    QTest::newRow("global security, unsigned") << "2147483650" << "rbGlobal" << "rbSecurity";
  }
  void existingGroupShowsAndKeepsScopeAndType() {
    QFETCH(QString, groupType);
    QFETCH(QString, scope);
    QFETCH(QString, type);
    const QString name = unique("Kept");
    // The helper is given 0 and the row's own text is put in its place, so the value is stored
    // exactly as spelled, unsigned form included.
    add(vxtest::adGroupLdif(dnOf(name), name, 0)
            .replace("groupType: 0", "groupType: " + groupType));
    TAdGroupDlg dlg(nullptr, dnOf(name), plain_.get(), EM_MODIFY);
    QCOMPARE(dlg.windowTitle(), "Properties of " + name);
    QVERIFY(!dlg.cn->isEnabled());
    // Covers the scope and the type buttons in one loop. The chosen one of each is also the only
    // one enabled, since an existing group's scope and type cannot be changed here.
    for (QRadioButton* b : dlg.findChildren<QRadioButton*>()) {
      const bool chosen = b->objectName() == scope || b->objectName() == type;
      QCOMPARE(b->isChecked(), chosen);
      QCOMPARE(b->isEnabled(), chosen);
    }
    dlg.description->setText("edited");
    // Opened after the group was added and just before OK, so that the requests found in it are
    // those of this click.
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    dlg.OKBtn->click();
    QCOMPARE(env_->messages, QStringList());
    QCOMPARE(modifiedAttributes(log, dnOf(name)), QStringList{"description"});
    QCOMPARE(stored(dnOf(name), "groupType"), QStringList{groupType});
  }

  void membersArePickedOnceAndRemoved() {
    const QString a = unique("MemberA"), b = unique("MemberB"), c = unique("MemberC");
    const QString group = unique("Team");
    // The first member is stored with its DN in lower case while the picker offers it in mixed
    // case, so recognising it as a member already takes a comparison of DNs that ignores case.
    add(vxtest::adAccountLdif(dnOf(a), a) + vxtest::adAccountLdif(dnOf(c), c) +
        vxtest::adGroupLdif(dnOf(b), b, -2147483646) +
        vxtest::adGroupLdif(dnOf(group), group, -2147483646, {}, {dnOf(a).toLower(), dnOf(b)}));
    TAdGroupDlg dlg(nullptr, dnOf(group), plain_.get(), EM_MODIFY);
    dlg.show();
    QCOMPARE(captions(dlg.MemberList), QStringList({a.toLower(), b}));  // as stored
    QVERIFY(dlg.RemoveMemberBtn->isEnabled());
    // Set up before the click, because the click does not return until the picker has been closed.
    vxtest::whenModal([a, c](QWidget* w) { pick(w, {a, c}); });
    dlg.AddMemberBtn->click();
    QCOMPARE(captions(dlg.MemberList), QStringList({a.toLower(), b, c}));  // a is a member already
    dlg.MemberList->clearSelection();
    dlg.MemberList->topLevelItem(1)->setSelected(true);
    dlg.RemoveMemberBtn->click();
    QCOMPARE(captions(dlg.MemberList), QStringList({a.toLower(), c}));
    // The buttons follow the changes in the dialog's idle step, so Apply can be tested only after
    // that has run.
    settle();
    QVERIFY(dlg.ApplyBtn->isEnabled());
    dlg.OKBtn->click();
    QStringList members = stored(dnOf(group), "member");
    // Only the set of members matters: their order and the case of the DNs are evened out on both
    // sides before the comparison.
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
    // One real account and then ghost00 to ghost59, which are never added: 61 rows, with ghost N
    // in row N + 1.
    QStringList members{dnOf(real)};
    for (int i = 0; i < 60; ++i) members << dnOf(QString("ghost%1").arg(i, 2, 10, QChar('0')));
    add(vxtest::adAccountLdif(dnOf(real), real) +
        vxtest::adGroupLdif(dnOf(group), group, -2147483646, {}, members));
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    TAdGroupDlg dlg(nullptr, dnOf(group), plain_.get(), EM_MODIFY);
    // Small enough that most of the 61 rows start out of view. The window also has to be exposed,
    // since which rows are seen depends on its layout.
    dlg.resize(420, 300);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    settle();
    // A row counts as completed once its second column has text; the bool adds 0 or 1.
    auto completed = [&dlg] {
      int n = 0;
      for (int i = 0; i < dlg.MemberList->topLevelItemCount(); ++i)
        n += !dlg.MemberList->topLevelItem(i)->text(1).isEmpty();
      return n;
    };
    const int first = completed();
    QVERIFY2(first > 0 && first < 30, qPrintable(QString::number(first)));
    // The second column shows the place of the member, here the path of the unit it lies in.
    QCOMPARE(dlg.MemberList->topLevelItem(0)->text(1), DnToPath(base_));
    // Jumps straight to the end, so the rows in between are never in view. The last row, ghost59,
    // is filled in even though its entry does not exist.
    dlg.MemberList->verticalScrollBar()->setValue(dlg.MemberList->verticalScrollBar()->maximum());
    settle();
    QVERIFY(!dlg.MemberList->topLevelItem(60)->text(1).isEmpty());
    QVERIFY(completed() < 61 || first >= 30);
    // One more pass over rows that are still in view: a member that could not be read must not be
    // searched for again.
    dlg.InitiateAction();
    settle();
    // ghost59 came into view by the scroll and ghost00 was there from the start, so both ways of
    // being seen are covered. The failed reads also bring up no message.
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
    // From here on the same dialog behaves as if opened with EM_MODIFY: the name is locked and the
    // Membership page, hidden for a new group, is there and in front.
    QCOMPARE(dlg.windowTitle(), "Properties of " + name);
    QVERIFY(!dlg.cn->isEnabled());
    QCOMPARE(dlg.PageControl->currentWidget(), dlg.MembershipSheet);
    // The helper exists only once there is an entry whose memberships can be looked up, so it
    // shows that Apply has set the page up.
    QVERIFY(dlg.MembershipSheet->Helper());
    settle();
    QVERIFY(!dlg.ApplyBtn->isEnabled());
    dlg.mail->setText("applied@example.com");
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    dlg.OKBtn->click();
    // Apply made the written entry the new starting point, so OK sends the one field changed since
    // and not the whole group again.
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
    // Nothing is listed yet, so there is nothing to remove; the button comes alive with the first
    // group.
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
    // join puts all members into one string, so an unexpected second member would fail the
    // comparison as well.
    QCOMPARE(stored(dnOf(other), "member").join("").toLower(), dnOf(group).toLower());
    // Membership is kept in the other group's member attribute; as no field of this group was
    // edited, no modify request for it may appear.
    QCOMPARE(modifiedAttributes(log, dnOf(group)), QStringList());
  }

  void groupWithoutANameIsRefused() {
    TAdGroupDlg dlg(nullptr, base_, plain_.get(), EM_ADD);
    // Shown first, because isVisible() below is what tells that the refused OK left the dialog
    // open.
    dlg.show();
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    dlg.OKBtn->click();
    QCOMPARE(env_->messages, QStringList{"Error: You have to enter a name for this group!"});
    QVERIFY(dlg.isVisible());
    QCOMPARE(log.writes(base_), QStringList());
  }

  // --- Template pages -----------------------------------------------------------

  void templatePageChecksAndUnchecks_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("caption");
    // Given in lower case, as the case looks it up in the result of sortedLower().
    QTest::addColumn<QString>("ownClass");
    QTest::addColumn<QString>("ownAttribute");
    QTest::newRow("Mail routing") << "Mail routing"
                                  << "Routed mail"
                                  << "mailuser"
                                  << "maildrop";
    // Its classes top and group stay: they are the group's own.
    QTest::newRow("Extended") << "Extended"
                              << "Extended"
                              << "adobject"
                              << "displayName";
  }

  // Checking binds the page's panel (class and defaults come, the group's own
  // values stay); unchecking takes the template's class and attribute away and
  // keeps the editor's names; checking again builds anew. OK stores it.
  void templatePageChecksAndUnchecks() {
    QFETCH(QString, page);
    QFETCH(QString, caption);
    QFETCH(QString, ownClass);
    QFETCH(QString, ownAttribute);
    // Declared before the dialog, which builds its template pages on construction, and outside its
    // block, so that the dialog is gone before the parser is freed.
    const InstalledTemplates installed;
    const QString name = unique("Templated");
    // An LDIF record ends with an empty line. Cutting the last newline reopens the record, so the
    // lines added here belong to the same group. mail and info are set because the templates have
    // defaults for them, which must not replace these values.
    add(vxtest::adGroupLdif(dnOf(name), name, -2147483646).chopped(1) +
        "description: own\nmail: own@example.com\ninfo: own note\n\n");
    const QStringList keptNames{"cn", "description", "groupType", "sAMAccountName", "mail", "info"};
    {
      TAdGroupDlg dlg(nullptr, dnOf(name), plain_.get(), EM_MODIFY);
      QCOMPARE(templateTabs(dlg), QStringList({"Mail routing", "Extended"}));  // no "Person"
      QWidget* sheet = templatePage(dlg, page);
      TTemplatePanel* panel = dlg.TemplatePages()->PanelOf(sheet);
      QVERIFY(panel);
      auto* box = sheet->findChild<QCheckBox*>();
      QVERIFY(box);
      QCOMPARE(box->text(), caption);
      QVERIFY(!box->isChecked());
      QCOMPARE(panel->LdapEntry(), nullptr);
      TLdapEntry* entry = dlg.Entry();
      // A snapshot from before the first click; the page may be checked and unchecked, but these
      // values must compare equal each time.
      QHash<QString, QStringList> own;
      for (const QString& n : keptNames) own[n] = present(entry, n);

      box->click();
      // The panel works on the dialog's own entry and not on a copy, so one OK writes the changes
      // of the editor and the template together.
      QCOMPARE(panel->LdapEntry(), entry);
      QVERIFY(panel->Controls().Count() > 0);
      QVERIFY(sortedLower(present(entry, "objectclass")).contains(ownClass));
      QCOMPARE(present(entry, ownAttribute).size(), 1);
      for (const QString& n : keptNames) QCOMPARE(present(entry, n), own[n]);

      box->click();
      QCOMPARE(panel->LdapEntry(), nullptr);
      QCOMPARE(panel->Controls().Count(), 0);
      QCOMPARE(present(entry, ownAttribute), QStringList());
      for (const QString& n : keptNames) QCOMPARE(present(entry, n), own[n]);
      // Exactly the classes from before the check. "Extended" names top and group as well, and
      // taking away everything it lists would leave the group without them.
      QCOMPARE(sortedLower(present(entry, "objectclass")), QStringList({"group", "top"}));

      // Checked again: a fresh build brings the class back; the value the
      // uncheck deleted stays deleted.
      box->click();
      QCOMPARE(panel->LdapEntry(), entry);
      QVERIFY(panel->Controls().Count() > 0);
      QVERIFY(sortedLower(present(entry, "objectclass")).contains(ownClass));
      dlg.OKBtn->click();
      QCOMPARE(env_->messages, QStringList());
      QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }  // freed with a page checked
    QCOMPARE(sortedLower(stored(dnOf(name), "objectClass")),
             sortedLower({"group", "top", ownClass}));
    // The class came back with the second check but the default did not, so the group is stored
    // with the template's class and without its attribute.
    QCOMPARE(stored(dnOf(name), ownAttribute), QStringList());
    QCOMPARE(stored(dnOf(name), "mail"), QStringList{"own@example.com"});
    QCOMPARE(stored(dnOf(name), "info"), QStringList{"own note"});
  }

  // After Apply the entry is written and, for a new group, read again: a
  // checked page is bound to it as it now stands, and showing a template
  // page shows what the other pages changed.
  void templatePageAfterApply() {
    const InstalledTemplates installed;
    TAdGroupDlg dlg(nullptr, base_, plain_.get(), EM_ADD);
    dlg.show();
    const QString name = unique("Routed");
    dlg.cn->setText(name);
    QWidget* sheet = templatePage(dlg, "Mail routing");
    QVERIFY(sheet);
    TTemplatePanel* panel = dlg.TemplatePages()->PanelOf(sheet);
    dlg.PageControl->setCurrentWidget(sheet);
    sheet->findChild<QCheckBox*>()->click();
    // A new group has no mail of its own, so here the template's default does come in, unlike for
    // the existing group in the case before.
    QCOMPARE(present(dlg.Entry(), "mail"), QStringList{"routed@example.com"});
    settle();
    QVERIFY(dlg.ApplyBtn->isEnabled());
    dlg.ApplyBtn->click();
    QCOMPARE(env_->messages, QStringList());
    QCOMPARE(stored(dnOf(name), "maildrop"), QStringList{"lists@example.com"});
    QCOMPARE(dlg.windowTitle(), "Properties of " + name);
    // Apply has read the new group again. The panel must point to the entry the dialog holds now,
    // or later edits on the page would miss what OK writes.
    QCOMPARE(panel->LdapEntry(), dlg.Entry());
    QVERIFY(editOf(panel, "maildrop"));
    editOf(panel, "maildrop")->setText("team@example.com");
    // The text goes into the entry as it changes; neither leaving the page nor pressing OK is
    // needed for that.
    QCOMPARE(present(dlg.Entry(), "maildrop"), QStringList{"team@example.com"});

    dlg.PageControl->setCurrentWidget(dlg.OptionsSheet);
    // The mail field belongs to both pages. The default brought in by the template shows up here,
    // and the edit made here shows up on the template page once that is in front again.
    QCOMPARE(dlg.mail->text(), QString("routed@example.com"));
    dlg.mail->setText("new@example.com");
    dlg.PageControl->setCurrentWidget(sheet);
    QCOMPARE(editOf(panel, "mail")->text(), QString("new@example.com"));
    dlg.OKBtn->click();
    QCOMPARE(env_->messages, QStringList());
    QCOMPARE(stored(dnOf(name), "maildrop"), QStringList{"team@example.com"});
    QCOMPARE(stored(dnOf(name), "mail"), QStringList{"new@example.com"});
  }

  void templatePagesShownAndAutoloaded_data() {
    QTest::addColumn<bool>("extensions");
    QTest::addColumn<bool>("autoload");
    QTest::addColumn<QStringList>("kinds");  // of the templates installed
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QStringList>("checked");
    const QStringList all{"adgroup", "aduser"};
    const QStringList both{"Mail routing", "Extended"};
    // Both templates extend groups and get a page, but the entry has the class mailUser and not
    // adObject, so only the first is checked by itself.
    QTest::newRow("matching template checked")
        << true << true << all << both << QStringList{"Mail routing"};
    QTest::newRow("autoload off") << true << false << all << both << QStringList{};
    // Without extensions no page is made at all, whatever the autoload setting says.
    QTest::newRow("extensions off") << false << true << all << QStringList{} << QStringList{};
    QTest::newRow("no group template")
        << true << true << QStringList{"aduser"} << QStringList{} << QStringList{};
  }

  void templatePagesShownAndAutoloaded() {
    QFETCH(bool, extensions);
    QFETCH(bool, autoload);
    QFETCH(QStringList, kinds);
    QFETCH(QStringList, pages);
    QFETCH(QStringList, checked);
    // Settings and templates have to be in place before the dialog is constructed, since that is
    // when it makes its pages and decides which to check.
    GlobalConfig->WriteBool("TemplateExtensions", extensions);
    GlobalConfig->WriteBool("TemplateAutoload", autoload);
    const InstalledTemplates installed(kinds);
    const QString name = unique("Routing");
    add(vxtest::adGroupLdif(dnOf(name), name, -2147483646).chopped(1) +
        "objectClass: mailUser\nmaildrop: there@example.com\n\n");
    TAdGroupDlg dlg(nullptr, dnOf(name), plain_.get(), EM_MODIFY);
    QCOMPARE(templateTabs(dlg), pages);
    for (const QString& page : pages) {
      QWidget* sheet = templatePage(dlg, page);
      const bool on = checked.contains(page);
      QCOMPARE(sheet->findChild<QCheckBox*>()->isChecked(), on);
      // A page that is not checked still has its panel, but the panel is bound to no entry.
      QCOMPARE(dlg.TemplatePages()->PanelOf(sheet)->LdapEntry() != nullptr, on);
    }
    if (!checked.isEmpty()) {
      TTemplatePanel* panel = dlg.TemplatePages()->PanelOf(templatePage(dlg, checked.first()));
      QCOMPARE(editOf(panel, "maildrop")->text(), QString("there@example.com"));
    }
  }

  // --- Computers --------------------------------------------------------------

  void newComputers_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("backupDc");
    QTest::addColumn<QString>("nt");
    QTest::addColumn<QString>("flags");
    // 4128 is 4096 for a workstation account plus 32 for no password required. For the backup
    // domain controller 8192 takes the place of 4096, which gives 8224.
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
    // The field repeats the name as typed. Upper case and the closing "$" are added only to the
    // value that is written.
    QCOMPARE(dlg.samAccountName->text(), name);
    dlg.cbxServerTrustAccount->setChecked(backupDc);
    dlg.OKBtn->click();
    QCOMPARE(env_->messages, QStringList());
    QCOMPARE(stored(dnOf(name), "sAMAccountName"), QStringList{nt});
    QCOMPARE(stored(dnOf(name), "userAccountControl"), QStringList{flags});
    QCOMPARE(stored(dnOf(name), "name"), QStringList{name});
    QCOMPARE(stored(dnOf(name), "objectClass"),
             QStringList({"top", "person", "organizationalPerson", "user", "computer"}));
    // The password box was left unticked, so none is sent; this is why a plain connection will do
    // here.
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
      // The refusal comes before any write, so no computer is left behind without the password
      // that was asked for.
      QCOMPARE(log.writes(base_), QStringList());
      env_->messages.clear();
      // Unticked, the computer is made without a password.
      dlg.cbxNTAccount->setChecked(false);
      // The refused dialog can still be used: the same name goes through once the password is no
      // longer wanted.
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
    // The first 14 characters in lower case, one less than the NT name holds. Active Directory
    // takes the password in double quotes as UTF-16, so 14 characters and 2 quotes make 32 bytes.
    // The value can be read back because this server is a slapd.
    const QString quoted = "\"workstation-sa\"";
    QCOMPARE(e.Attributes()->AttributeOf("unicodePwd")->Values(0)->Data(),
             QByteArray(reinterpret_cast<const char*>(quoted.utf16()), quoted.size() * 2));
  }

  void existingComputerShowsItsFunctionAndDelegation() {
    const QString name = unique("srv");
    // 528384 is 524288, trusted for delegation, plus 4096, a workstation or server account. The NT
    // name gets two "$" at its end, a form the editor does not write itself.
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
    // Both closing "$" are left out of the field.
    QCOMPARE(dlg.samAccountName->text(), name);
    dlg.cbxTrustForDelegation->click();
    // Unticking takes away 524288 and leaves the account type alone: 528384 - 524288 = 4096.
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
    // made_ has just been raised twice for the two names, so the number differs from those of
    // other runs of unique(). The computer takes rid + 1, to keep its own SID apart from the
    // group's.
    const int rid = 7000 + made_;
    const QString domain = vxtest::kAdDomainSid + "-";
    // The computer stores just the last part of the group's SID in primaryGroupID; the group is
    // found through the domain part that both SIDs share.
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
    // The group was added without members, so it can be in this list only because of
    // primaryGroupID.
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
    // The callbacks report into this string, and empty means that all went well. It is checked
    // after each step, so a failure is shown with the step it belongs to.
    QString wrong;
    // Has to be set up before newEntry, which returns only after the dialog has been closed.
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
    // Typed through the tree, the computer gets the same normalised NT name as in newComputers.
    QCOMPARE(stored(dnOf(computer), "sAMAccountName"), QStringList{computer.toUpper() + "$"});
    QCOMPARE(stored(dnOf(container), "objectClass"), QStringList({"top", "container"}));

    // The tree shows persons and units only: the others open through the
    // identity, as its "Properties..." does.
    const std::pair<QString, int> existing[] = {
        {group, aidAdGroup}, {computer, aidAdComputer}, {container, aidAdContainer}};
    for (const auto& [name, action] : existing) {
      // TAdEditorDlg stands for the three editors here, so one callback serves all of them; the
      // title tells whether the right entry was opened.
      vxtest::whenDialog<TAdEditorDlg>(wrong, [&](TAdEditorDlg* d) {
        return vxtest::expect(d->windowTitle() == "Properties of " + name, d->windowTitle());
      });
      QVERIFY(tree.connection()->DI()->EditProperty(&tree.panel, action, dnOf(name)));
      QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
  }

  // --- Containers -------------------------------------------------------------

  void newAndExistingContainers() {
    // The comma makes sure that the name is escaped when it becomes part of a DN, while the title
    // and the name field show it unescaped.
    const QString name = unique("Box, One ");
    {
      TAdContainerDlg dlg(nullptr, base_, plain_.get(), EM_ADD);
      QCOMPARE(dlg.windowTitle(), "Create Container");
      // Without a name OK cannot be pressed at all here, where the group and computer editors
      // answer the click with a message.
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

  // --- A directory that is not Active Directory -------------------------------------

  // An account set to Active Directory on a server that has no configuration
  // naming context in its root DSE: each editor, and the password dialog,
  // says the directory is not Active Directory and opens nothing, for a new
  // entry and an existing one.
  // Last of the cases: an editor that wrongly opens is driven away by a modal
  // watch, which outlives the case when nothing opens.
  void editorsOfADirectoryThatIsNotActiveDirectory() {
    const TestServers& posix = TestServers::instance();
    QVERIFY2(posix.isValid(), "servers.env missing");
    // The account claims to be Active Directory while the server is not, so the type set in the
    // account cannot be what the refusal is based on.
    vxtest::EditorTree tree(env_->addAccount(posix.baseDn(), dtActiveDirectory, posix));
    QCOMPARE(tree.connection()->DirectoryType(), dtActiveDirectory);
    const QString refused = "Error: The directory is not Active Directory!";
    // Shared with the callbacks and not captured by reference, because a watch that never sees a
    // dialog can still hold on to it after this case has returned.
    auto opened = std::make_shared<QStringList>();
    auto watch = [opened] {
      vxtest::whenModalOf<QDialog>([opened](QDialog* d) {
        *opened << d->metaObject()->className();
        d->reject();
      });
    };
    for (const QString caption : {"&User...", "&Group...", "&Computer...", "Container..."}) {
      env_->messages.clear();
      watch();
      // The call reports true although no editor came up, so the message and the `opened` list are
      // what prove the refusal.
      QVERIFY(tree.newEntry(posix.baseDn(), caption));
      QCOMPARE(env_->messages, QStringList{refused});
    }
    for (const int action : {aidAdUser, aidAdGroup, aidAdComputer, aidAdContainer}) {
      env_->messages.clear();
      watch();
      // The base entry exists and serves for all four actions, because the directory is refused
      // before the kind of the entry matters.
      QVERIFY(tree.connection()->DI()->EditProperty(&tree.panel, action, posix.baseDn()));
      QCOMPARE(env_->messages, QStringList{refused});
    }
    // The password dialog, as the template password button opens it.
    env_->messages.clear();
    watch();
    TLdapEntry entry(tree.connection(), posix.baseDn());
    // Unlike the two calls above, this one returns false when the directory is refused.
    QVERIFY(!tree.connection()->DI()->ChangePassword(&entry));
    QCOMPARE(env_->messages, QStringList{refused});
    // Checked once for all nine attempts: four new entries, four existing ones and the password
    // dialog. A class name in the list would tell which dialog had opened.
    QCOMPARE(*opened, QStringList{});
  }
};

QTEST_MAIN(AdEditorsTest)
#include "AdEditorsTest.moc"
