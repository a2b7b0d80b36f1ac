// The group editor against the fixture's slapd: POSIX groups whose members
// are looked up as they show, groups of names and of unique names with DN
// members, the Samba mapping of new and existing groups; and a member
// look-up that fails because the server went away, on a slapd of its own.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "accounts/ui/GroupDlg.h"
#include "directory/ObjectKinds.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/EditorTree.h"
#include "tests/gui/ModalDriver.h"

using vxtest::expect;
using vxtest::TestServers;

namespace {

// The SID of the seeded domain. A group's sambaSID is expected to be this, a hyphen and the
// group's RID.
const QString kDomainSid = "S-1-5-21-4-5-6";

// The DN is independent of the uid, so an account can be named by its cn and still have another
// uid. The blank line at the end closes the record, so results can be joined.
QString accountLdif(const QString& dn, const QString& uid, int number) {
  return "dn: " + dn + "\nobjectClass: inetOrgPerson\nobjectClass: posixAccount\nuid: " + uid +
         "\ncn: " + uid + "\nsn: " + uid + "\nuidNumber: " + QString::number(number) +
         "\ngidNumber: 100\nhomeDirectory: /home/" + uid + "\n\n";
}

// Keeps the order of the rows, so a comparison checks the sorting as well.
QStringList column(const QTreeWidget* list, int c) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(c);
  return out;
}

// Lets the completion of the rows on screen run.
void settle() {
  // More than one pass, because handling one event can post another.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace

// The tests work by arming a script for a modal dialog and then opening it; the call returns only
// after the dialog has closed. A script returns the text of what it found wrong, and the test
// checks that text outside the dialog before it reads the entry back from the server. Entries stay
// changed between tests, so each test edits groups that no other test relies on.
class GroupDlgTest : public QObject {
  Q_OBJECT

  std::unique_ptr<vxtest::EditorTestEnv> env_;
  // The unit that holds the shared fixture entries; its unique name keeps runs apart.
  QString base_;
  QString people_;
  TAccount* account_ = nullptr;
  // Made from account_, so the settings are written to the account before it is opened.
  std::unique_ptr<TConnection> connection_;

  QString dn(const QString& rdn) const { return rdn + "," + base_; }
  QString person(const QString& rdn) const { return rdn + "," + people_; }

  // Opens the group through the directory identity and plays `play` in it;
  // returns what it found wrong ("" when nothing).
  QString edit(int action, const QString& group, const std::function<QString(TGroupDlg*)>& play) {
    // Filled by the script while EditProperty() is still running, which is why it can live on the
    // stack here.
    QString wrong;
    vxtest::whenDialog<TGroupDlg>(wrong, [play](TGroupDlg* d) {
      // Members get their paths from events after the dialog has appeared, so these have to be
      // handled before the script looks at the rows.
      settle();
      return play(d);
    });
    connection_->DI()->EditProperty(nullptr, action, group);
    return wrong;
  }

  // Returns a text like the other checks, so a script can append it to its findings as the last
  // step.
  static QString pressOk(TGroupDlg* d) { return vxtest::pressOk(d, d->OKBtn); }

  // The Samba page shown, so that the domains are read.
  static void showSamba(TGroupDlg* d) { d->PageControl->setCurrentWidget(d->SambaSheet); }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    env_ = std::make_unique<vxtest::EditorTestEnv>();
    const QString unit = vxtest::EditorTestEnv::uniqueName("groups");
    base_ = "ou=" + unit + "," + srv.baseDn();
    people_ = "ou=People," + base_;
    QString ldif = "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n" +
                   "dn: " + people_ + "\nobjectClass: organizationalUnit\nou: People\n\n";
    ldif += accountLdif(person("uid=user1"), "user1", 4001);
    ldif += accountLdif(person("uid=user2"), "user2", 4002);
    // The DN carries the cn while the uid is user3, so a POSIX group must store a value that the
    // DN does not show.
    ldif += accountLdif(person("cn=User Three"), "user3", 4003);
    // A name that ends in $ is a Samba machine account, which must not be offered as a member.
    ldif += accountLdif(person("uid=PC1$"), "PC1$", 4004);
    ldif += "dn: sambaDomainName=VXDOM," + base_ +
            "\nobjectClass: sambaDomain\nsambaDomainName: VXDOM\nsambaSID: " + kDomainSid +
            "\nsambaAlgorithmicRidBase: 1000\n\n";
    // The members are stored in reverse order, so sorted rows cannot come from the server's order
    // by chance.
    ldif += "dn: " + dn("cn=devs") +
            "\nobjectClass: posixGroup\ncn: devs\ngidNumber: 2500\nmemberUid: user2\nmemberUid: "
            "user1\n\n";
    ldif += "dn: " + dn("cn=plain") + "\nobjectClass: posixGroup\ncn: plain\ngidNumber: 2700\n\n";
    // The RID fits the algorithmic rule of the domain: 1000 + 2 x 2600 + 1 = 6201.
    ldif += "dn: " + dn("cn=mapped") +
            "\nobjectClass: posixGroup\nobjectClass: sambaGroupMapping\ncn: mapped\ngidNumber: "
            "2600\nsambaGroupType: 2\ndisplayName: Mapped\nsambaSID: " +
            kDomainSid + "-6201\n\n";
    ldif += "dn: " + dn("cn=names") +
            "\nobjectClass: groupOfNames\ncn: names\nmember: " + person("uid=user1") + "\n\n";
    ldif += "dn: " + dn("cn=uniq") +
            "\nobjectClass: groupOfUniqueNames\ncn: uniq\nuniqueMember: " + person("uid=user1") +
            "\n\n";
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));
    account_ = env_->addAccount(base_, dtPosix);
    account_->WriteString("Samba\\DomainName", "VXDOM");
    account_->WriteInteger("Posix\\IdType", 2);
    // First and last are the same, so the range holds a single number and a new group can only get
    // 2001.
    account_->WriteInteger("Posix\\FirstGID", 2001);
    account_->WriteInteger("Posix\\LastGID", 2001);
    connection_ = vxtest::EditorTestEnv::connect(account_);
  }

  void cleanupTestCase() {
    // The connection goes before the environment that keeps its account.
    connection_.reset();
    env_.reset();
  }

  void init() { env_->messages.clear(); }

  void posixMembersGetTheirPathsAndPickedAccountsTheirUid() {
    QStringList offered;
    const QString wrong = edit(aidGroup, dn("cn=devs"), [&](TGroupDlg* d) {
      // A POSIX group shows the uid of a member, and the rows are sorted.
      QString w = expect(column(d->UserList, 0) == QStringList({"user1", "user2"}),
                         "rows " + column(d->UserList, 0).join(","));
      w += expect(column(d->UserList, 1) == QStringList(2, DnToPath(people_)),
                  "paths " + column(d->UserList, 1).join(","));
      // The row shows only the uid and the path, but still has to know the full DN.
      w += expect(TMemberList::Dn(d->UserList->topLevelItem(0)) == person("uid=user1"), "row DN");
      // cn=User Three is user3 to POSIX; user1 is there already.
      vxtest::whenPicker({person("cn=User Three"), person("uid=user1")}, &offered);
      // The picker opens inside this click, so its script had to be armed before.
      d->AddBtn->click();
      // Two accounts were picked but only one row is added, as user1 was a member already.
      w += expect(column(d->UserList, 0) == QStringList({"user1", "user2", "user3"}),
                  "rows after add " + column(d->UserList, 0).join(","));
      return w + pressOk(d);
    });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY2(!offered.contains(person("uid=PC1$")), "a machine account was offered");
    QVERIFY(offered.contains(person("uid=user2")));
    // The uid of the picked account is stored, not the cn from its DN.
    QCOMPARE(vxtest::readBack(dn("cn=devs")).value("memberuid"),
             QStringList({"user1", "user2", "user3"}));
  }

  // Both kinds of group run through the same steps and differ only in the action, the entry and
  // the attribute that holds the members. The attribute is in lower case because readBack() is
  // asked for it that way.
  void groupsOfNamesHoldMemberDns_data() {
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("rdn");
    QTest::addColumn<QString>("attribute");
    QTest::newRow("groupOfNames") << int(aidGroup) << "cn=names"
                                  << "member";
    QTest::newRow("groupOfUniqueNames") << int(aidGroupOfUniqueNames) << "cn=uniq"
                                        << "uniquemember";
  }
  void groupsOfNamesHoldMemberDns() {
    QFETCH(int, action);
    QFETCH(QString, rdn);
    QFETCH(QString, attribute);
    const QString user1 = person("uid=user1");
    const QString user2 = person("uid=user2");
    const QString wrong = edit(action, dn(rdn), [&](TGroupDlg* d) {
      // These groups store DNs, so the row shows the whole DN and not the uid.
      QString w = expect(column(d->UserList, 0) == QStringList{user1}, "rows");
      w += expect(column(d->UserList, 1) == QStringList{DnToPath(people_)}, "path");
      w += expect(!d->PageControl->isTabVisible(d->PageControl->indexOf(d->SambaSheet)),
                  "Samba page shown without a gid");
      vxtest::whenPicker({user2});
      d->AddBtn->click();
      w += expect(column(d->UserList, 0) == QStringList({user1, user2}), "rows after add");
      // The original member is removed only after another was added: both object classes require
      // at least one member, so an empty group could not be saved.
      d->UserList->topLevelItem(0)->setSelected(true);
      d->RemoveBtn->click();
      w += expect(column(d->UserList, 0) == QStringList{user2}, "rows after remove");
      return w + pressOk(d);
    });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(vxtest::readBack(dn(rdn)).value(attribute), QStringList{user2});
  }

  void newMappedGroupTakesItsRidFromTheFreeGid() {
    vxtest::EditorTree tree(account_);
    QString wrong;
    vxtest::whenDialog<TGroupDlg>(wrong, [](TGroupDlg* d) {
      QString w = expect(!d->OKBtn->isEnabled(), "OK enabled without a name");
      vxtest::typeInto(d, "edName", "new group");
      showSamba(d);
      w += expect(d->cbSambaGroup->isEnabled() && d->cbSambaDomain->currentText() == "VXDOM",
                  "domain not offered");
      d->cbSambaGroup->click();
      w += expect(d->edDisplayName->text() == "new group", "display name");
      // The RID is derived from the gidNumber, which a new group gets only when it is saved, so
      // the field has to stay empty until then.
      w += expect(d->edRid->text().isEmpty(), "RID before a gid: " + d->edRid->text());
      return w + pressOk(d);
    });
    QVERIFY(tree.newEntry(base_, "&Group..."));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY(env_->messages.isEmpty());
    // The only free gidNumber is 2001, so the RID is 1000 + 2 x 2001 + 1 = 5003.
    const QString diff =
        vxtest::differences(vxtest::readBack(dn("cn=new group")),
                            {{"objectClass", {"posixGroup", "top", "sambaGroupMapping"}},
                             {"gidNumber", {"2001"}},
                             {"sambaGroupType", {"2"}},
                             {"sambaSID", {kDomainSid + "-5003"}},
                             {"displayName", {"new group"}}});
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
  }

  // Two clients that ask for the next gidNumber before either writes get the
  // same one: the one that adds its group second is told that the other group
  // holds it too.
  void sameGidFromTwoClientsIsToldAfterTheAdd() {
    const TestServers& srv = TestServers::instance();
    // Another account with another user and a range of its own, so this test neither needs nor
    // uses up the single number of the shared account.
    TAccount* a = env_->addAccount(base_, dtPosix);
    a->SetUser(srv.writerDn());
    a->SetPassword(srv.writerPassword());
    a->WriteInteger("Posix\\IdType", 2);
    a->WriteInteger("Posix\\FirstGID", 2801);
    a->WriteInteger("Posix\\LastGID", 2899);
    vxtest::EditorTree tree(a);
    QString given;
    QString wrong;
    vxtest::whenDialog<TGroupDlg>(wrong, [&](TGroupDlg* d) {
      vxtest::typeInto(d, "edName", "second");
      // The other client adds its group between this one's question and its add.
      vxtest::whenValueSet(d->Entry(), "gidNumber", [&](const QString& id) {
        // Called when the dialog has put the number into its entry but has not written the entry
        // yet, so the other group is stored first with the same number.
        given = id;
        QString out;
        // A failure is only logged here; the check that reads cn=first back then fails the test.
        if (!vxtest::ldapModify(TestServers::instance(),
                                "dn: " + dn("cn=first") +
                                    "\nobjectClass: posixGroup\ncn: first\ngidNumber: " + id + "\n",
                                &out))
          qWarning("%s", qPrintable(out));
      });
      return pressOk(d);
    });
    QVERIFY(tree.newEntry(base_, "&Group..."));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // The first number of the range, as no group held one from it.
    QCOMPARE(given, QString("2801"));
    QCOMPARE(vxtest::readBack(dn("cn=first")).value("gidnumber"), QStringList{given});
    QCOMPARE(vxtest::readBack(dn("cn=second")).value("gidnumber"), QStringList{given});
    // The user is warned but the add is not undone: both groups are on the server with the same
    // number.
    QCOMPARE(env_->messages,
             QStringList{"Warning: gidNumber 2801 of " + dn("cn=second") + " is held by " +
                         dn("cn=first") + " too: give one of them another gidNumber."});
  }

  void builtinDomainUsersMapsToRid513() {
    // This group has gidNumber 2700 and no mapping yet, so its RID starts as 1000 + 5400 + 1 =
    // 6401.
    const QString wrong = edit(aidGroup, dn("cn=plain"), [](TGroupDlg* d) {
      showSamba(d);
      d->cbSambaGroup->click();
      QString w = expect(d->RadioGroup1->isEnabled(), "group type disabled");
      // The algorithmic RID of a group: base + 2 x gid + 1.
      w += expect(d->edRid->text() == "6401", "RID " + d->edRid->text());
      // Neither a letter nor a hyphen may get into the field, so the value stays the same.
      vxtest::typeInto(d, "edRid", "x-");
      w += expect(d->edRid->text() == "6401", "RID took letters: " + d->edRid->text());
      // Switching to the built-in type replaces the computed RID by that of the first name in the
      // list.
      d->GroupType->button(2)->click();
      w += expect(d->cbBuiltin->currentText() == "Domain Admins" && d->edRid->text() == "512",
                  "built-in default");
      d->cbBuiltin->setCurrentIndex(1);
      // Setting the index from code does not emit activated(), which Qt reserves for a choice by
      // the user, so it is emitted by hand.
      emit d->cbBuiltin->activated(1);
      return w + pressOk(d);
    });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // The SID ends in the RID of the chosen built-in group and not in 6401; the display name was
    // taken from the cn.
    const QString diff =
        vxtest::differences(vxtest::readBack(dn("cn=plain")), {{"sambaGroupType", {"5"}},
                                                               {"sambaSID", {kDomainSid + "-513"}},
                                                               {"displayName", {"plain"}}});
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
  }

  void uncheckingTheMappingRemovesItsAttributes() {
    const QString wrong = edit(aidGroup, dn("cn=mapped"), [](TGroupDlg* d) {
      showSamba(d);
      QString w = expect(d->cbSambaGroup->isChecked(), "mapping not checked");
      // The RID of a mapping that already exists cannot be edited.
      w += expect(d->edRid->text() == "6201" && !d->edRid->isEnabled(), "RID not locked");
      w += expect(d->edDisplayName->text() == "Mapped", "display name");
      // The list holds just the domain whose SID is the first part of the group's own SID.
      w += expect(d->cbSambaDomain->count() == 1 && d->cbSambaDomain->currentText() == "VXDOM",
                  "domain of the SID");
      d->cbSambaGroup->click();
      return w + pressOk(d);
    });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // An empty list means that the attribute must be gone. The group itself and its gidNumber have
    // to survive.
    const QString diff =
        vxtest::differences(vxtest::readBack(dn("cn=mapped")), {{"objectClass", {"posixGroup"}},
                                                                {"gidNumber", {"2600"}},
                                                                {"sambaGroupType", {}},
                                                                {"sambaSID", {}},
                                                                {"displayName", {}}});
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
  }

  void failedMemberLookupLeavesTheRowWithoutPath() {
    const QString name = vxtest::EditorTestEnv::uniqueName("groupstop");
    // A server of its own, because stopping the shared one would break the other tests.
    const TestServers own = TestServers::startSlapd(name);
    QVERIFY2(own.isValid(), "no slapd of its own");
    QString ldif = "dn: cn=big," + own.baseDn() +
                   "\nobjectClass: posixGroup\ncn: big\n"
                   "gidNumber: 3000\n";
    // Names m000 to m299, padded so that they sort by number. With 300 rows the last one is off
    // screen when the dialog opens.
    for (int i = 0; i < 300; ++i) ldif += QString("memberUid: m%1\n").arg(i, 3, 10, QChar('0'));
    // Only m000 has an account, so the first row can be completed while the server is still up.
    ldif += "\n" + accountLdif("uid=m000," + own.baseDn(), "m000", 5000);
    QString out;
    QVERIFY2(vxtest::ldapModify(own, ldif, &out), qPrintable(out));
    TAccount* account = env_->addAccount(own.baseDn(), dtPosix);
    account->SetPort(own.ldapPort());
    auto connection = vxtest::EditorTestEnv::connect(account);

    QString wrong;
    vxtest::whenDialog<TGroupDlg>(wrong, [&own, &name](TGroupDlg* d) {
      settle();
      QTreeWidget* list = d->UserList;
      QTreeWidgetItem* first = list->topLevelItem(0);
      QTreeWidgetItem* last = list->topLevelItem(list->topLevelItemCount() - 1);
      QString w = expect(TMemberList::Looked(first) && first->text(1) == DnToPath(own.baseDn()),
                         "first row not completed");
      // The last row must still be open at this point, or stopping the server would not affect its
      // look-up.
      w += expect(!TMemberList::Looked(last), "a row off screen was looked up");
      TestServers::stopSlapd(name);
      // Bringing the last row on screen starts its look-up, now without a server.
      list->scrollToBottom();
      settle();
      d->InitiateAction();  // once more: nothing raised, nothing asked again
      // The failed row counts as looked up although it has no path, which keeps it from being
      // asked for again.
      return w + expect(TMemberList::Looked(last) && last->text(1).isEmpty(),
                        "failed row not done: " + last->text(1));
    });
    connection->DI()->EditProperty(nullptr, aidGroup, "cn=big," + own.baseDn());
    // Also reached when the script ended early or never ran, so the server does not stay up after
    // the test.
    TestServers::stopSlapd(name);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // The failure is kept quiet: the user gets no message for a member whose look-up failed.
    QCOMPARE(env_->messages, QStringList());
  }
};

QTEST_MAIN(GroupDlgTest)
#include "GroupDlgTest.moc"
