// The "Set Password" dialog, opened as the template password button opens it
// (the directory identity's ChangePassword), against the fixture's slapd: the
// stored password binds in every scheme but those the list says slapd does
// not check, the scheme key of the account, the Samba hashes set in the same
// write, Cancel sends nothing.
// Runs in a zone three hours east of UTC so that a local time stored as UTC
// would show.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <ctime>
#include <memory>

#include "accounts/Password.h"
#include "accounts/ui/PasswordDlg.h"
#include "directory/LDAPClasses.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/ModalDriver.h"

using vxtest::TestServers;

namespace {

// Builds one LDIF record for a user whose known first password is "initial". The extra text is
// spliced in among the attribute lines, so it must be whole lines, each ending in a newline; the
// blank line at the end closes the record.
QString userLdif(const QString& dn, const QString& uid, int number, const QString& extra = {}) {
  return "dn: " + dn + "\nobjectClass: inetOrgPerson\nobjectClass: posixAccount\n" + extra +
         "cn: " + uid + "\nsn: " + uid + "\nuid: " + uid + "\nuidNumber: " +
         QString::number(number) + "\ngidNumber: 100\nhomeDirectory: /home/" + uid +
         "\nuserPassword: initial\n\n";
}

// What the test does in the dialog once it shows.
struct Input {
  // Tests fill this struct by position, so the order of the fields matters.
  QString password;
  QString confirm;
  int scheme = -1;  // -1 keeps the preselected row
  bool untickPosix = false;
};

}  // namespace

// Each test adds a user of its own, plays input into the dialog through changePassword, then
// judges the outcome from the server: by binding as that user in a separate session, or by reading
// attributes over the shared connection. The account's keys are shared too, which is why init
// clears them.
class PasswordDlgTest : public QObject {
  Q_OBJECT

  std::unique_ptr<vxtest::EditorTestEnv> env_;
  QString base_;
  TAccount* account_ = nullptr;
  // Made from account_, which comes from env_, so it has to be released before env_.
  std::unique_ptr<TConnection> connection_;
  int users_ = 0;

  // A new user of its own; the DN.
  QString addUser(const QString& extra = {}) {
    // The counter goes up here, before it is used for the uidNumber, so both agree: the first user
    // is pw1 with number 3001.
    const QString uid = QString("pw%1").arg(++users_);
    const QString dn = "uid=" + uid + "," + base_;
    QString out;
    // A failed add is only logged here; the test then fails at its own checks, with the server's
    // answer in the log.
    if (!vxtest::ldapModify(TestServers::instance(), userLdif(dn, uid, 3000 + users_, extra), &out))
      qWarning("%s", qPrintable(out));
    return dn;
  }

  // Opens the dialog through ChangePassword for a fresh entry of dn and plays
  // the input; returns ChangePassword's result. The dialog is checked by
  // `inspect` before the input is played.
  bool changePassword(const QString& dn, const Input& in, int* writes = nullptr,
                      std::function<void(TPasswordDlg*)> inspect = {}) {
    // A new entry object for each call, so nothing loaded or modified by an earlier change carries
    // over.
    TLdapEntry entry(connection_.get(), dn);
    int count = 0;
    entry.OnWrite = [&count](TLdapEntry*) { ++count; };
    // Armed before ChangePassword, which blocks while the dialog is open. The input and the
    // inspector are captured by value because the lambda runs later, from the dialog's event loop.
    vxtest::whenModal([in, inspect](QWidget* w) {
      auto* dlg = qobject_cast<TPasswordDlg*>(w);
      if (!dlg) return;
      // Inspection comes before any input, so it sees the preselected scheme and the boxes as the
      // dialog set them.
      if (inspect) inspect(dlg);
      dlg->Password->setText(in.password);
      dlg->Password2->setText(in.confirm);
      if (in.scheme >= 0) dlg->cbMethod->setCurrentIndex(in.scheme);
      // A click, not setChecked, takes the path a user takes, including whatever reacts to the
      // click.
      if (in.untickPosix) dlg->cbPosixPassword->click();
      dlg->OKBtn->click();
      // Still open after a refused OK: leave it by Cancel.
      if (dlg->isVisible()) dlg->CancelBtn->click();
    });
    const bool ok = connection_->DI()->ChangePassword(&entry);
    if (writes) *writes = count;
    return ok;
  }

  // A bind of its own as the user.
  static bool binds(const QString& dn, const QString& password) {
    // A session of its own leaves the identity of the shared connection alone, which still has to
    // read and write entries afterwards.
    const TestServers& srv = TestServers::instance();
    TLDAPSession s;
    s.SetServer(srv.ldapHost());
    s.SetPort(srv.ldapPort());
    s.SetUser(dn);
    s.SetPassword(password);
    try {
      s.Connect();
    } catch (const ErrLDAP& e) {
      // 49 is LDAP's invalidCredentials, the expected answer to a wrong password. Other errors
      // also return false but are logged, so trouble with the server can be told from a refused
      // password.
      if (e.ErrorCode() != 49) qWarning("bind: %s", qPrintable(e.Message));
      return false;
    }
    return true;
  }

  QString stored(const QString& dn, const QString& attribute) {
    // Scope 0 is a base search: just the entry itself is read. The tests take an empty result to
    // mean that the attribute is absent.
    return connection_->Lookup(dn, "(objectclass=*)", attribute, 0);
  }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    // The zone is set before the environment and the connection exist, so that everything after it
    // sees the same local time.
    qputenv("TZ", "Europe/Moscow");
    tzset();
    // Confirms that the zone took effect. Without its time zone data the process would run in UTC,
    // and a mix-up of local time and UTC could not show.
    QCOMPARE(QDateTime::currentDateTime().offsetFromUtc(), 3 * 3600);
    env_ = std::make_unique<vxtest::EditorTestEnv>();
    const QString unit = vxtest::EditorTestEnv::uniqueName("pwd");
    base_ = "ou=" + unit + "," + srv.baseDn();
    QString out;
    QVERIFY2(vxtest::ldapModify(
                 srv, "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n",
                 &out),
             qPrintable(out));

    account_ = env_->addAccount(base_, dtPosix);
    connection_ = vxtest::EditorTestEnv::connect(account_);
  }

  void cleanupTestCase() {
    // The connection goes before the environment that supplied its account.
    connection_.reset();
    env_.reset();
  }

  void init() {
    env_->messages.clear();
    // An accepted dialog can write its scheme to the account, so a choice left by one test would
    // change the row preselected in the next.
    account_->Delete("Posix\\PwdHashType");
    account_->Delete("Samba\\LMPasswords");
  }

  void storedPasswordBinds_data() {
    QTest::addColumn<int>("scheme");
    QTest::addColumn<QString>("password");
    // Eight characters but 15 bytes in UTF-8, as the six Cyrillic letters and the ü take two bytes
    // each. A hash made over another encoding would not bind.
    const QString nonAscii = QString::fromUtf8("Пароль-ü");
    // The scheme number serves as the row in the dialog's list as well, so the two must stay in
    // the same order.
    for (int scheme = 0; scheme < PasswordSchemeCount; ++scheme) {
      const QString name = PasswordSchemeNames().at(scheme);
      QTest::newRow(qPrintable(name)) << scheme << QString("Secret-1");
      QTest::newRow(qPrintable(name + " non-ASCII")) << scheme << nonAscii;
    }
  }
  void storedPasswordBinds() {
    QFETCH(int, scheme);
    QFETCH(QString, password);
    const QString dn = addUser();
    QString shown;
    QVERIFY(changePassword(dn, {password, password, scheme}, nullptr,
                           [&](TPasswordDlg* d) { shown = d->cbMethod->itemText(scheme); }));
    QVERIFY(env_->messages.isEmpty());
    const QString value = stored(dn, "userPassword");
    // The prefix shows that the chosen scheme was used, which a successful bind alone would not
    // prove.
    QVERIFY2(value.startsWith(PasswordSchemePrefix(scheme)), qPrintable(value));
    // The schemes slapd cannot check are named so beside them.
    const bool noted = shown.contains("OpenLDAP does not verify it");
    QVERIFY2(shown.startsWith(PasswordSchemeNames().at(scheme)), qPrintable(shown));
    // Checked both ways: a scheme without the note must bind, and one with the note must not, so a
    // note that no longer holds fails the test as well.
    QVERIFY2(binds(dn, password) == !noted, qPrintable(shown + ": " + value));
    QVERIFY(!binds(dn, "x" + password));  // Unix crypt reads eight characters only
    QVERIFY(!binds(dn, "initial"));
  }

  void mismatchKeepsTheDialogOpenAndCancelSendsNothing() {
    const QString dn = addUser();
    bool stayedOpen = false;
    // Starts at -1 and is only ever incremented, so -1 at the end means that OnWrite was not
    // called.
    int writes = -1;
    vxtest::whenModal([&stayedOpen](QWidget* w) {
      auto* dlg = qobject_cast<TPasswordDlg*>(w);
      dlg->Password->setText("one");
      // The two differ in case alone, so the comparison must be case-sensitive.
      dlg->Password2->setText("One");
      dlg->OKBtn->click();
      stayedOpen = dlg->isVisible() && dlg->Password->text() == "one";
      // The refused OK left the dialog open, and ChangePassword would not return without this.
      dlg->CancelBtn->click();
    });
    TLdapEntry entry(connection_.get(), dn);
    entry.OnWrite = [&writes](TLdapEntry*) { ++writes; };
    QVERIFY(!connection_->DI()->ChangePassword(&entry));
    QVERIFY(stayedOpen);
    QCOMPARE(env_->messages, QStringList{"Error: Passwords do not match!"});
    QCOMPARE(writes, -1);
    // A cancelled dialog must not leave a pending change in the entry either, or a later save of
    // it would send one.
    QVERIFY(!(entry.State() & esModified));
    QVERIFY(binds(dn, "initial"));
    // The scheme is remembered for an accepted password, not for a cancelled one.
    QVERIFY(!account_->ValueExist("Posix\\PwdHashType"));
  }

  void schemeKeyPreselectsAndIsWrittenBack_data() {
    QTest::addColumn<int>("stored");  // -2: no key
    QTest::addColumn<int>("preselected");
    QTest::addColumn<int>("chosen");  // -1: keep the row
    QTest::addColumn<int>("after");   // -2: no key
    QTest::addColumn<bool>("untickPosix");
    // Without a key row 5 is preselected, and accepting it unchanged creates no key.
    QTest::newRow("no key") << -2 << 5 << -1 << -2 << false;
    // 11 is out of range, so row 5 is shown. Choosing row 5 again is no change, so the key keeps
    // its 11.
    QTest::newRow("too large") << 11 << 5 << 5 << 11 << false;
    QTest::newRow("negative") << -1 << 5 << -1 << -1 << false;
    QTest::newRow("stored row") << 8 << 8 << -1 << 8 << false;
    QTest::newRow("MD5 Crypt chosen") << 5 << 5 << 2 << 2 << false;
    // The scheme is remembered even though the unticked box keeps userPassword from being written.
    QTest::newRow("chosen, then Posix unticked") << 5 << 5 << 7 << 7 << true;
  }
  void schemeKeyPreselectsAndIsWrittenBack() {
    QFETCH(int, stored);
    QFETCH(int, preselected);
    QFETCH(int, chosen);
    QFETCH(int, after);
    QFETCH(bool, untickPosix);
    // -2 stands for a missing key, so nothing is written for it; init has already removed any
    // earlier value.
    if (stored != -2) account_->WriteInteger("Posix\\PwdHashType", stored);
    const QString dn = addUser();
    int shown = -1;
    Input in{"pw", "pw", chosen, untickPosix};
    QVERIFY(changePassword(dn, in, nullptr,
                           [&](TPasswordDlg* d) { shown = d->cbMethod->currentIndex(); }));
    QCOMPARE(shown, preselected);
    // The default of -2 makes a missing key compare equal to the table's "no key".
    QCOMPARE(account_->ReadInteger("Posix\\PwdHashType", -2), after);
    if (untickPosix) {
      QVERIFY(binds(dn, "initial"));  // userPassword untouched
    } else {
      QVERIFY(binds(dn, "pw"));
    }
  }

  void untickingPosixDisablesTheSchemeList() {
    TLdapEntry entry(connection_.get(), addUser());
    // The dialog is built directly and not shown: isEnabled does not depend on visibility.
    TPasswordDlg dlg(nullptr, &entry, "userPassword");
    QVERIFY(dlg.cbMethod->isEnabled());
    dlg.cbPosixPassword->click();
    QVERIFY(!dlg.cbMethod->isEnabled());
    dlg.cbPosixPassword->click();
    QVERIFY(dlg.cbMethod->isEnabled());
  }

  void sambaAccountGetsAllHashesInOneWrite_data() {
    QTest::addColumn<bool>("lm");
    QTest::newRow("with LM") << true;
    QTest::newRow("without LM") << false;
  }
  void sambaAccountGetsAllHashesInOneWrite() {
    QFETCH(bool, lm);
    account_->WriteBool("Samba\\LMPasswords", lm);
    // The user starts with an LM hash, so the run without LM can show that the old one is removed
    // and not left beside the new password. The old shadowLastChange likewise has to be replaced.
    const QString dn = addUser(
        "objectClass: sambaSamAccount\nobjectClass: shadowAccount\nsambaSID: S-1-5-21-1-2-3-7000\n"
        "sambaLMPassword: 00000000000000000000000000000000\nshadowLastChange: 12011\n"
        "shadowMax: 90\n");
    bool boxesShown = false;
    int writes = 0;
    // Together with the time taken afterwards this brackets the change. A local time stored as UTC
    // would miss the bracket by 10800 seconds.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QVERIFY(changePassword(dn, {"Password", "Password", 7}, &writes, [&](TPasswordDlg* d) {
      boxesShown = d->cbPosixPassword->isVisible() && d->cbSambaPassword->isVisible() &&
                   d->cbSambaPassword->isChecked();
    }));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QVERIFY(boxesShown);
    // One write for all attributes, so the Posix and Samba passwords cannot end up different
    // because a second write failed.
    QCOMPARE(writes, 1);
    QVERIFY(binds(dn, "Password"));
    // The expected hashes here and below belong to the password "Password" and must change with
    // it.
    QCOMPARE(stored(dn, "sambaNTPassword"), QString("A4E95E29D8383AC9F976D93D529F1951"));
    QCOMPARE(stored(dn, "sambaLMPassword"),
             lm ? QString("E52CAC67419A9A224A3B108F3FA6CB6D") : QString());
    const qint64 lastSet = stored(dn, "sambaPwdLastSet").toLongLong();
    QVERIFY2(lastSet >= before && lastSet <= after, qPrintable(QString::number(lastSet - before)));
    // A new password starts the ageing today, not on the day ageing began.
    QCOMPARE(stored(dn, "shadowLastChange"),
             QString::number(QDateTime::currentSecsSinceEpoch() / 86400));
  }

  void plainAccountShowsNoBoxesAndChangesOnlyUserPassword() {
    const QString dn = addUser("objectClass: shadowAccount\nshadowLastChange: 12011\n");
    bool boxesHidden = false;
    QVERIFY(changePassword(dn, {"new", "new", 5}, nullptr, [&](TPasswordDlg* d) {
      boxesHidden = !d->cbPosixPassword->isVisible() && !d->cbSambaPassword->isVisible();
    }));
    QVERIFY(boxesHidden);
    QVERIFY(binds(dn, "new"));
    QVERIFY(stored(dn, "sambaNTPassword").isEmpty());
    // The attribute counts whole days since the epoch, so the seconds are divided by 86400. It is
    // updated for a shadow account even without Samba.
    QCOMPARE(stored(dn, "shadowLastChange"),
             QString::number(QDateTime::currentSecsSinceEpoch() / 86400));
  }

  void everyOldPasswordIsReplaced() {
    const QString dn = addUser();
    // Adds a second value to userPassword, so that two passwords bind before the change.
    QVERIFY(vxtest::ldapModify(TestServers::instance(),
                               "dn: " + dn + "\nchangetype: modify\nadd: userPassword\n"
                                             "userPassword: second\n",
                               nullptr, false));
    QVERIFY(binds(dn, "second"));
    QVERIFY(changePassword(dn, {"third", "third", 7}));
    QVERIFY(binds(dn, "third"));
    // The change has to replace the whole attribute: removing one old value would leave the other
    // still binding.
    QVERIFY(!binds(dn, "second"));
    QVERIFY(!binds(dn, "initial"));
  }

  void emptyPlainTextDeletesThePassword() {
    const QString dn = addUser();
    // Scheme 0 stores the text as it is, so an empty password leaves no value to store and the
    // attribute goes.
    QVERIFY(changePassword(dn, {"", "", 0}));
    QVERIFY(stored(dn, "userPassword").isEmpty());
  }
};

QTEST_MAIN(PasswordDlgTest)
#include "PasswordDlgTest.moc"
