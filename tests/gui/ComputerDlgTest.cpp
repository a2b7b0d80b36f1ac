// The Samba computer editor against the fixture's slapd: new accounts from
// the tree's "New" under a base with a Samba domain, one without, and an
// account that hands out no uid numbers; an existing account through the
// directory identity (the tree does not show machine accounts).
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "accounts/ui/ComputerDlg.h"
#include "directory/ObjectKinds.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/EditorTree.h"
#include "tests/gui/ModalDriver.h"

using vxtest::expect;
using vxtest::TestServers;

namespace {

// The SID of the VXDOM domain. The SIDs of its accounts and groups are this text followed by a
// dash and a number.
const QString kDomainSid = "S-1-5-21-7-8-9";

}  // namespace

class ComputerDlgTest : public QObject {
  Q_OBJECT

  std::unique_ptr<vxtest::EditorTestEnv> env_;
  QString base_;
  QString bare_;  // a base without a Samba domain
  // Shared by the tests for a plain new account and for the existing account; the others add their
  // own account with different settings.
  TAccount* account_ = nullptr;

  QString dn(const QString& rdn) const { return rdn + "," + base_; }

  // First and last uid number are the same, so the range holds exactly one number and the
  // uidNumber and SID of a new entry are known beforehand. With `idType` 2 a number is handed out,
  // with 0 none is.
  TAccount* addAccount(const QString& base, int idType) {
    TAccount* a = env_->addAccount(base, dtPosix);
    a->WriteString("Samba\\DomainName", "VXDOM");
    a->WriteInteger("Posix\\IdType", idType);
    a->WriteInteger("Posix\\FirstUID", 3100);
    a->WriteInteger("Posix\\LastUID", 3100);
    return a;
  }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    env_ = std::make_unique<vxtest::EditorTestEnv>();
    // A fresh unit name for each run keeps its entries apart from those of earlier runs on the
    // same server.
    const QString unit = vxtest::EditorTestEnv::uniqueName("computers");
    base_ = "ou=" + unit + "," + srv.baseDn();
    bare_ = "ou=" + unit + "-bare," + srv.baseDn();
    // Builds one LDIF record. The blank line at its end separates it from the next one, so records
    // can be joined with plain string addition. The base of 1000 enters the SIDs the tests expect.
    auto domain = [this](const QString& name, const QString& sid) {
      return "dn: sambaDomainName=" + name + "," + base_ +
             "\nobjectClass: sambaDomain\nsambaDomainName: " + name + "\nsambaSID: " + sid +
             "\nsambaAlgorithmicRidBase: 1000\n\n";
    };
    // OTHER is added before VXDOM, so choosing VXDOM cannot come from simply taking the first
    // domain listed. The group nogroup carries gid 65534 and the SID ending in -514 that a new
    // computer must pick up. PC9$ fits the same SID rule as new accounts: 2 * 3050 + 1000 = 7100.
    const QString ldif =
        "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n" +
        "dn: " + bare_ + "\nobjectClass: organizationalUnit\nou: " + unit + "-bare\n\n" +
        domain("OTHER", "S-1-5-21-1-1-1") + domain("VXDOM", kDomainSid) + "dn: cn=nogroup," +
        base_ +
        "\nobjectClass: posixGroup\nobjectClass: sambaGroupMapping\ncn: nogroup\ngidNumber: "
        "65534\nsambaGroupType: 2\nsambaSID: " +
        kDomainSid + "-514\n\n" + "dn: uid=PC9$," + base_ +
        "\nobjectClass: top\nobjectClass: account\nobjectClass: posixAccount\nobjectClass: "
        "sambaSamAccount\nuid: PC9$\ncn: PC9$\nuidNumber: 3050\ngidNumber: 65534\n"
        "homeDirectory: /dev/null\nloginShell: /bin/false\nsambaSID: " +
        kDomainSid + "-7100\nsambaDomainName: VXDOM\nsambaAcctFlags: [W]\ndescription: old\n\n";
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));
    account_ = addAccount(base_, 2);
  }

  void cleanupTestCase() { env_.reset(); }

  // Messages are collected across the whole run, so they are emptied before each test, which can
  // then count its own.
  void init() { env_->messages.clear(); }

  void newAccountGetsNameDomainSidAndGroup() {
    vxtest::EditorTree tree(account_);
    QString wrong;
    // Armed before newEntry opens the dialog. The checks inside return their complaints as text,
    // which lands in `wrong` and is tested after the dialog has closed.
    vxtest::whenDialog<TComputerDlg>(wrong, [](TComputerDlg* d) {
      QString w = expect(d->cbDomain->count() == 2 && d->cbDomain->currentText() == "VXDOM",
                         "domain not preselected");
      w += expect(!d->OKBtn->isEnabled(), "OK enabled without a name");
      // Typed as keystrokes, since the length limit applies to user input. The first 15 characters
      // of the text are "ws01-and-more-t".
      vxtest::typeInto(d, "edComputername", "ws01-and-more-than-fifteen");
      w += expect(d->edComputername->text() == "ws01-and-more-t", "name not cut at 15");
      d->edComputername->clear();
      vxtest::typeInto(d, "edComputername", "ws01");
      vxtest::typeInto(d, "edDescription", "front desk");
      return w + vxtest::pressOk(d, d->OKBtn);
    });
    QVERIFY(tree.newEntry(base_, "&Computer..."));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(env_->messages, QStringList());
    // The typed ws01 is stored in upper case with a dollar sign added. The SID ends in 7200, which
    // is 2 * 3100 + 1000, and the primary group SID is that of nogroup.
    const QString diff = vxtest::differences(
        vxtest::readBack(dn("uid=WS01$")),
        {{"objectClass", {"sambaSamAccount", "top", "account", "posixAccount", "shadowAccount"}},
         {"uid", {"WS01$"}},
         {"cn", {"WS01$"}},
         {"uidNumber", {"3100"}},
         {"gidNumber", {"65534"}},
         {"sambaSID", {kDomainSid + "-7200"}},
         {"sambaPrimaryGroupSID", {kDomainSid + "-514"}},
         {"sambaDomainName", {"VXDOM"}},
         {"sambaAcctFlags", {"[W]"}},
         {"loginShell", {"/bin/false"}},
         {"homeDirectory", {"/dev/null"}},
         {"description", {"front desk"}}});
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
  }

  void nameWithACommaIsEscapedInTheDn() {
    TAccount* account = addAccount(base_, 2);
    // The previous test has used up 3100 under this base, so this account gets a range of its own.
    account->WriteInteger("Posix\\FirstUID", 3101);
    account->WriteInteger("Posix\\LastUID", 3101);
    vxtest::EditorTree tree(account);
    QString wrong;
    vxtest::whenDialog<TComputerDlg>(wrong, [](TComputerDlg* d) {
      vxtest::typeInto(d, "edComputername", "ws,04");
      return vxtest::pressOk(d, d->OKBtn);
    });
    QVERIFY(tree.newEntry(base_, "&Computer..."));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // The comma has to be escaped in the DN, where a bare one would start a new part, but the uid
    // value itself holds it unescaped.
    QCOMPARE(vxtest::readBack(dn("uid=WS\\,04$")).value("uid"), QStringList{"WS,04$"});
  }

  void withoutDomainOkStaysDisabled() {
    vxtest::EditorTree tree(addAccount(bare_, 2));
    bool disabled = false;
    vxtest::whenModalOf<TComputerDlg>([&](TComputerDlg* d) {
      vxtest::typeInto(d, "edComputername", "ws02");
      // Typing a name is not enough: with no domain in the list there is no SID to build on, so OK
      // has to stay disabled.
      disabled = d->cbDomain->count() == 0 && !d->OKBtn->isEnabled();
      d->reject();
    });
    QVERIFY(tree.newEntry(bare_, "&Computer..."));
    QVERIFY(disabled);
  }

  void withoutIdCreationNoUidNumberAndNoSidAreSent() {
    vxtest::EditorTree tree(addAccount(base_, 0));
    QStringList sent;
    bool stayed = false;
    // OK is expected to fail here, so the dialog stays open and the handler has to close it itself
    // with reject(). Otherwise newEntry would not return.
    vxtest::whenModalOf<TComputerDlg>([&](TComputerDlg* d) {
      // Collects the names of the attributes that have a present value at the time of writing.
      // They are put in lower case because attribute names ignore case.
      d->Entry()->OnWrite = [&sent](TLdapEntry* e) {
        for (const TLdapAttribute* a : *e->Attributes())
          for (int i = 0; i < a->ValueCount(); ++i)
            if (a->Values(i)->IsPresent()) sent << a->Name().toLower();
      };
      vxtest::typeInto(d, "edComputername", "ws03");
      d->OKBtn->click();
      // Read before reject(), which would hide the dialog in either case.
      stayed = d->isVisible();
      d->reject();
    });
    QVERIFY(tree.newEntry(base_, "&Computer..."));
    QVERIFY(sent.contains("uid"));
    QVERIFY(!sent.contains("uidnumber"));
    QVERIFY(!sent.contains("sambasid"));
    // The directory wants both, so the account is refused and the dialog stays.
    QVERIFY(stayed);
    // One message reports the refusal, and the read-back after it shows that no entry was left
    // behind.
    QCOMPARE(env_->messages.size(), 1);
    QVERIFY(vxtest::readBack(dn("uid=WS03$")).isEmpty());
  }

  void existingAccountChangesOnlyItsDescription() {
    vxtest::EditorTree tree(account_);
    // A full copy of the entry before the edit. Together with the one taken afterwards it shows
    // that saving touches no other attribute.
    const auto before = vxtest::readBack(dn("uid=PC9$"));
    QString wrong;
    vxtest::whenDialog<TComputerDlg>(wrong, [](TComputerDlg* d) {
      QString w = expect(!d->edComputername->isEnabled() && d->edComputername->text() == "PC9$",
                         "name not shown locked");
      w += expect(!d->cbDomain->isEnabled() && d->cbDomain->count() == 1 &&
                      d->cbDomain->currentText() == "VXDOM",
                  "domain not shown locked");
      w += expect(d->windowTitle() == "Properties of PC9$", d->windowTitle());
      w += expect(d->edDescription->text() == "old", "description not shown");
      vxtest::typeInto(d, "edDescription", "new", true);
      return w + vxtest::pressOk(d, d->OKBtn);
    });
    // Opens the editor by kind and DN instead of through a tree node. The call returns once the
    // dialog has closed.
    QVERIFY(tree.connection()->DI()->EditProperty(&tree.panel, aidComputer, dn("uid=PC9$")));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    auto after = vxtest::readBack(dn("uid=PC9$"));
    // take() removes the description while checking it, so the comparison below covers the
    // remaining attributes on both sides.
    QCOMPARE(after.take("description"), QStringList{"new"});
    auto expected = before;
    expected.remove("description");
    QCOMPARE(after, expected);
  }
};

QTEST_MAIN(ComputerDlgTest)
#include "ComputerDlgTest.moc"
