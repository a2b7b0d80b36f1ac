// The Active Directory "Set Password" dialog, opened as the template password
// button and the tree open it (the directory identity's ChangePassword),
// against the fixture's "ad" slapd: over ldaps the quoted UTF-16 password, the
// flags and pwdLastSet as the last change of the request; over ldap:// nothing
// is sent; a failed write given up by Cancel leaves nothing behind.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "accounts/ADObjects.h"
#include "accounts/ui/ADPassDlg.h"
#include "directory/LDAPClasses.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/ModalDriver.h"
#include "tests/support/AdDirectory.h"
#include "tests/support/SlapdLog.h"

using vxtest::TestServers;

namespace {

// What the operator would type and tick. Both boxes default to unticked, so a case about the
// password texts alone can pass just two strings, as {"one", "One"} does.
struct Input {
  QString password;
  QString confirm;
  bool neverExpires = false;
  bool mustChange = false;
};

// Builds the bytes expected in unicodePwd: the quotes count as characters and each UTF-16 unit
// takes two bytes, in the host's byte order. "x" becomes 3 units, so 6 bytes; an empty password
// still gives the two quotes, 4 bytes.
QByteArray quotedUtf16(const QString& password) {
  const QString q = '"' + password + '"';
  return QByteArray(reinterpret_cast<const char*>(q.utf16()), q.size() * 2);
}

}  // namespace

class ADPassDlgTest : public QObject {
  Q_OBJECT

  std::unique_ptr<vxtest::EditorTestEnv> env_;
  // Unit with a name unique to this run; every test user is created below it.
  QString base_;
  std::unique_ptr<TConnection> ldaps_;
  std::unique_ptr<TConnection> plain_;
  // Counts up over all tests and data rows, so that no two users share a DN.
  int users_ = 0;

  // A refused add only logs a warning and the DN is returned all the same; the test then fails at
  // its own checks. The old pwdLastSet and password are seeded so that a test can tell an
  // untouched value from a written one.
  QString addUser(const QString& flags) {
    const QString cn = QString("p%1").arg(++users_);
    const QString dn = "CN=" + cn + "," + base_;
    QString out;
    if (!vxtest::ldapModify(TestServers::ad(),
                            vxtest::adAccountLdif(dn, cn, {},
                                                  "userAccountControl: " + flags +
                                                      "\npwdLastSet: 133000000000000000\n"
                                                      "unicodePwd:: IgBvAGwAZAAiAA==\n"),
                            &out))
      qWarning("%s", qPrintable(out));
    return dn;
  }

  // Opens the dialog through ChangePassword and plays the input.
  bool changePassword(TLdapEntry* entry, const Input& in) {
    // Has to be set up before ChangePassword, which does not return while the modal dialog is
    // open.
    vxtest::whenModal([in](QWidget* w) {
      auto* dlg = qobject_cast<TADPassDlg*>(w);
      if (!dlg) return;
      dlg->Password->setText(in.password);
      dlg->Password2->setText(in.confirm);
      dlg->cbxPwdNeverExpires->setChecked(in.neverExpires);
      dlg->cbxPwdMustChange->setChecked(in.mustChange);
      dlg->OKBtn->click();
      // A refused OK leaves the dialog open. Cancel then closes it, otherwise ChangePassword would
      // never return and the test would hang.
      if (dlg->isVisible()) dlg->CancelBtn->click();
    });
    // The cast holds because the tests build each entry on ldaps_ or plain_, which are both
    // TConnection.
    return static_cast<TConnection*>(entry->Session())->DI()->ChangePassword(entry);
  }

  // Reads through a new entry object, so the result comes from the server and not from values
  // cached in the entry under test. A missing attribute and an empty value both give an empty
  // array.
  QByteArray storedBytes(const QString& dn, const QString& attribute) {
    TLdapEntry e(ldaps_.get(), dn);
    e.Read({attribute});
    TLdapAttribute* a = e.Attributes()->AttributeOf(attribute);
    return a && a->Values(0) ? a->Values(0)->Data() : QByteArray();
  }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::ad();
    QVERIFY2(srv.isValid(), "ad.env missing");
    env_ = std::make_unique<vxtest::EditorTestEnv>();
    const QString unit = vxtest::EditorTestEnv::uniqueName("adpass");
    base_ = "OU=" + unit + "," + srv.baseDn();
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, vxtest::adUnitLdif(base_, unit), &out), qPrintable(out));
    TAccount* account = env_->addAccount(base_, dtActiveDirectory, srv);
    plain_ = vxtest::EditorTestEnv::connect(account);
    ldaps_ = vxtest::EditorTestEnv::connectLdaps(account, srv);
  }

  void cleanupTestCase() {
    // Both connections were made from an account of env_, so they are released before it.
    ldaps_.reset();
    plain_.reset();
    env_.reset();
  }

  // The tests compare the whole message list or its size, so one left by an earlier test would
  // fail the next.
  void init() { env_->messages.clear(); }

  void overLdapsThePasswordAndTheFlagsAreWritten_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("flagsBefore");
    QTest::addColumn<bool>("neverExpires");
    QTest::addColumn<bool>("mustChange");
    QTest::addColumn<QString>("flagsAfter");
    QTest::addColumn<QString>("pwdLastSet");
    // Names in the order sent, joined by spaces. The test compares with a list of one string, so a
    // second modify request would fail it too.
    QTest::addColumn<QString>("attributes");  // of the one modify request
    QTest::newRow("empty password") << "" << "512" << false << false << "512"
                                    << "133000000000000000" << "unicodePwd";
    QTest::newRow("never expires") << QString::fromUtf8("Geheim-ü1") << "512" << true << false
                                   << "66048" << "133000000000000000"
                                   << "userAccountControl unicodePwd";
    // The flag is in 66048 already (512 + 65536), so userAccountControl must be absent from the
    // request.
    QTest::newRow("bit already set") << "x" << "66048" << true << false << "66048"
                                     << "133000000000000000" << "unicodePwd";
    // 514 + 65536 = 66050: the other bits of the old flags are kept. pwdLastSet has to stay at the
    // end of the list.
    QTest::newRow("both boxes") << "Pw-2" << "514" << true << true << "66050"
                                << "0" << "userAccountControl unicodePwd pwdLastSet";
  }
  void overLdapsThePasswordAndTheFlagsAreWritten() {
    QFETCH(QString, password);
    QFETCH(QString, flagsBefore);
    QFETCH(bool, neverExpires);
    QFETCH(bool, mustChange);
    QFETCH(QString, flagsAfter);
    QFETCH(QString, pwdLastSet);
    QFETCH(QString, attributes);
    const QString dn = addUser(flagsBefore);
    TLdapEntry entry(ldaps_.get(), dn);
    // Started after addUser, so that creating the user is not counted among the dialog's writes.
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    QVERIFY(changePassword(&entry, {password, password, neverExpires, mustChange}));
    QCOMPARE(env_->messages, QStringList());
    QCOMPARE(storedBytes(dn, "unicodePwd"), quotedUtf16(password));
    QCOMPARE(storedBytes(dn, "userAccountControl"), flagsAfter.toUtf8());
    QCOMPARE(storedBytes(dn, "pwdLastSet"), pwdLastSet.toUtf8());
    QCOMPARE(log.modifiedAttributes(dn), QStringList{attributes});
  }

  void overPlainLdapNothingIsSent() {
    const QString dn = addUser("512");
    TLdapEntry entry(plain_.get(), dn);
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    QVERIFY(!changePassword(&entry, {"secret", "secret", true, true}));
    QCOMPARE(env_->messages, QStringList{"Error: " + QString(UnprotectedPasswordMessage)});
    QCOMPARE(log.writes(dn), QStringList());
    // The refusal must also leave the entry unmarked, or a later Write of the same object would
    // send the password.
    QVERIFY(!(entry.State() & esModified));
    QVERIFY(!(entry.Attributes()->AttributeOf("unicodePwd")->State() & asModified));
  }

  void mismatchAndCancelSendNothing() {
    const QString dn = addUser("512");
    TLdapEntry entry(ldaps_.get(), dn);
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    // The two texts differ only in case, which shows that the comparison is case-sensitive.
    QVERIFY(!changePassword(&entry, {"one", "One"}));
    QCOMPARE(env_->messages, QStringList{"Error: Passwords do not match!"});
    vxtest::whenModal([](QWidget* w) {
      if (auto* dlg = qobject_cast<TADPassDlg*>(w)) dlg->CancelBtn->click();
    });
    QVERIFY(!ldaps_->DI()->ChangePassword(&entry));
    QCOMPARE(log.writes(dn), QStringList());
  }

  // The entry had a change of its own that the server refuses: the dialog's
  // write fails, and Cancel takes the password and flags back out, so that a
  // later write of the entry sends none of them.
  void cancelAfterAFailedWriteLeavesNoPasswordBehind() {
    const QString dn = addUser("512");
    TLdapEntry entry(ldaps_.get(), dn);
    // Loads the stored values first, so that Cancel has 512 and the old pwdLastSet to go back to.
    entry.Read();
    // An LDAP modify is applied as a whole or not at all, so this one bad value also keeps the
    // password and flags in the same request from being stored.
    entry.GetNamedAttribute("primaryGroupID")->SetAsString("not a number");
    QVERIFY(!changePassword(&entry, {"given-up", "given-up", true, true}));
    QCOMPARE(env_->messages.size(), 1);
    QVERIFY(env_->messages[0].startsWith("Error: "));
    QVERIFY(!(entry.Attributes()->AttributeOf("unicodePwd")->State() & asModified));
    QCOMPARE(entry.Attributes()->AttributeOf("userAccountControl")->AsString(), "512");
    QCOMPARE(entry.Attributes()->AttributeOf("pwdLastSet")->AsString(), "133000000000000000");

    // Replaces the refused value with a valid one, so that the next Write can succeed and show
    // what is still pending.
    entry.GetNamedAttribute("primaryGroupID")->SetAsString("513");
    // Opened only now, so that the refused request is not in the list.
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    entry.Write();
    QCOMPARE(log.modifiedAttributes(dn), QStringList{"primaryGroupID"});
    QCOMPARE(storedBytes(dn, "unicodePwd"), quotedUtf16("old"));
  }
};

QTEST_MAIN(ADPassDlgTest)
#include "ADPassDlgTest.moc"
