/*
 * Builds a TConnPropDlg on the stack for each test row, fills it through its setters or simulated
 * clicks and keys, and compares the widgets, the getters and the recorded messages with what is
 * expected. Plain widget states come from the table kStateCases, which controlStates() walks;
 * behaviour that needs several steps has its own test. Messages, questions and prompts go through
 * a ScriptedInteraction, which hands out prepared answers, so no test waits for a person. The
 * accounts, the global configuration and the CA file are set up once and shared by the tests. The
 * connection tests need the running test servers.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSslCertificate>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <iterator>
#include <memory>

#include "directory/Config.h"
#include "directory/LDAPClasses.h"
#include "directory/ScriptedInteraction.h"
#include "directory/ui/Misc.h"
#include "support/TestServers.h"
#include "sync/ui/ConnPropDlg.h"

using vxtest::TestServers;

namespace {

// The state of a control in one word or two: the text or the check state,
// then "disabled" and "hidden" when they apply.
QString stateOf(QWidget* w) {
  QString value;
  // The order of the casts matters: check boxes and radio buttons are checkable and give "on" or
  // "off", while an ordinary push button fails this test and falls through to the last branch.
  if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable())
    value = b->isChecked() ? "on" : "off";
  else if (auto* e = qobject_cast<QLineEdit*>(w))
    value = e->text();
  else if (auto* c = qobject_cast<QComboBox*>(w))
    value = c->currentText();
  else if (auto* l = qobject_cast<QListWidget*>(w)) {
    QStringList items;
    for (int i = 0; i < l->count(); ++i) items << l->item(i)->text();
    // No blank after the comma, so the result can be compared with a list such as kDefaultAttrs as
    // it stands.
    value = items.join(',');
  } else if (qobject_cast<QPushButton*>(w))
    value = w->isEnabled() ? "enabled" : "disabled";
  QStringList parts{value};
  // A push button already has its enabled state as its value; adding it here would give "disabled
  // disabled".
  if (!w->isEnabled() && !qobject_cast<QPushButton*>(w)) parts << "disabled";
  // isHidden() and not !isVisible(): a control on a tab page that is not in front is invisible
  // without having been hidden itself, and must not be reported.
  if (w->isHidden()) parts << "hidden";
  // Drops an empty value, so an empty disabled line edit gives "disabled" and not " disabled". An
  // empty enabled one gives an empty string.
  parts.removeAll(QString());
  return parts.join(' ');
}

QString textOf(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  return {};
}

using Action = std::function<void(TConnPropDlg&)>;

// One row of the table. Either action may be left empty ({}), which controlStates() tests before
// calling it.
struct StateCase {
  const char* name;
  // Runs on the dialog before show(), the place for setters that stand for a stored account.
  Action beforeShow;
  Action afterShow;
  // "Control=state" (see stateOf) or "Control.text=caption".
  QStringList expected;
};

// Must stay above kStateCases, which uses it in its initialiser: objects in one source file are
// constructed in the order of their definitions.
const QString kDefaultAttrs =
    "createTimestamp,modifyTimestamp,creatorsName,modifiersName,subschemaSubentry,"
    "structuralObjectClass,hasSubordinates,entryCSN,entryUUID";

// clang-format off
const StateCase kStateCases[] = {
    {"new account defaults", {}, {},
     {"PortEd=389", "VersionCombo=3", "cbxPagedSearch=on", "edPageSize=100", "cbReferrals=Enable",
      "edReferralHops=32", "cbDerefAliases=Never", "cbDirectoryType=Autodetect", "edTimeLimit=0",
      "edSizeLimit=0", "rbSimpleAuth=on", "cbSSL=off", "cbTLS=off", "cbSASL=off disabled",
      "cbAnonymous=on", "cbAnonymous.text=Anonymous connection", "UserEd=disabled",
      "PasswordEd=disabled", "FetchDnBtn=enabled", "cbxShowAttrs=off", "lbxAttributes=disabled",
      "btnAdd=disabled", "btnRemove=disabled"}},
    {"GSS-API with SSL ticked", {},
     [](TConnPropDlg& d) {
       d.cbSSL->click();
       // Proves that the port really moved to 636, so the 389 expected below is a change back and
       // not the untouched default. A QCOMPARE that fails here returns from the lambda alone; the
       // test is marked as failed but controlStates() goes on.
       QCOMPARE(d.PortEd->text(), QString("636"));
       d.rbGssApi->click();
     },
     {"cbSSL=off disabled", "cbTLS=off disabled", "cbSASL=off", "PortEd=389",
      "cbAnonymous.text=Use current user credentials"}},
    {"TLS while SSL", {},
     [](TConnPropDlg& d) {
       d.cbSSL->click();
       // The two switches exclude each other and the later one wins; the port goes from 636 back
       // to 389 with it.
       d.cbTLS->click();
     },
     {"cbSSL=off", "cbTLS=on", "PortEd=389"}},
    {"SASL ticked and back to simple", {},
     [](TConnPropDlg& d) {
       d.rbGssApi->click();
       d.cbSASL->click();
       // GSS-API with SASL gives 3 and simple gives 0. Going back to simple must also untick
       // cbSASL, not just disable it.
       QCOMPARE(d.AuthMethod(), 3);
       d.rbSimpleAuth->click();
       QCOMPARE(d.AuthMethod(), 0);
     },
     {"cbSASL=off disabled", "cbSSL=off", "cbAnonymous.text=Anonymous connection"}},
    {"stored SSL port kept",
     [](TConnPropDlg& d) {
       d.SetSSL(true);
       // Set after SSL, so a port that differs from the usual 636 is the last word; showing the
       // dialog must not replace it.
       d.SetPort(10636);
     },
     {}, {"cbSSL=on", "PortEd=10636"}},
    {"version 2", {}, [](TConnPropDlg& d) { d.VersionCombo->setCurrentIndex(0); },
     {"VersionCombo=2", "FetchDnBtn=disabled"}},
    {"anonymous puts the credentials aside",
     [](TConnPropDlg& d) {
       d.SetUser("cn=u");
       d.SetPassword("pw");
     },
     [](TConnPropDlg& d) {
       // A stored user is enough to have the dialog open with the anonymous box unticked.
       QCOMPARE(d.cbAnonymous->isChecked(), false);
       d.cbAnonymous->click();
       QCOMPARE(d.User(), QString());
       // "disabled" alone means that the box is empty as well, see stateOf. The second click must
       // bring both values back.
       QCOMPARE(stateOf(d.UserEd), QString("disabled"));
       d.cbAnonymous->click();
     },
     {"cbAnonymous=off", "UserEd=cn=u", "PasswordEd=pw"}},
    {"storage without passwords", [](TConnPropDlg& d) { d.SetPasswordEnable(false); }, {},
     {"PasswordEd=disabled hidden", "lbPassword.text=This storage can not store passwords"}},
    {"options follow their switches", {},
     [](TConnPropDlg& d) {
       d.cbxPagedSearch->click();
       // Any entry but "Enable" will do here. Both numbers stay in their boxes and are merely
       // disabled.
       d.cbReferrals->setCurrentIndex(1);
     },
     {"edPageSize=100 disabled", "edReferralHops=32 disabled"}},
    {"operational attributes by default", {}, [](TConnPropDlg& d) { d.cbxShowAttrs->click(); },
     {"lbxAttributes=" + kDefaultAttrs, "btnAdd=enabled", "btnRemove=disabled"}},
    {"unticking clears the attributes", [](TConnPropDlg& d) { d.SetOperationalAttrs("uid,cn"); },
     [](TConnPropDlg& d) {
       QCOMPARE(stateOf(d.lbxAttributes), QString("uid,cn"));
       d.cbxShowAttrs->click();
     },
     {"cbxShowAttrs=off", "lbxAttributes=disabled", "btnAdd=disabled"}},
};
// clang-format on

}  // namespace

// Qt Test runs the private slots in order of declaration, with init() and cleanup() around each
// data row. A slot ending in _data supplies the rows for the slot of the same name without the
// suffix.
class ConnPropDlgTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  // Renewed for each row, so the counts of messages, questions and prompts start at zero.
  std::unique_ptr<ScriptedInteraction> ui_;
  std::unique_ptr<TXmlConfigStorage> storage_;
  // Points into storage_ and is not deleted here; it is good for as long as storage_ lives.
  TAccountFolder* folder_ = nullptr;
  QString savedCa_;

  // Needed where a test depends on keyboard focus, which a widget gets only in the active window.
  void showActive(TConnPropDlg& d) {
    d.show();
    d.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d));
  }
  // A message is recorded as three fields parted by "|", with the text last. Callers take
  // section('|', 2), which runs to the end and so keeps any further "|" in the text.
  QString lastMessage() const { return ui_->messages.isEmpty() ? QString() : ui_->messages.last(); }

 private slots:
  void initTestCase() {
    // Both variables are set before CreateGlobalConfig(), so that paths derived from them lie in
    // the temporary directory and not in the user's own.
    qputenv("XDG_DATA_HOME", home_.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath("config").toUtf8());
    CreateGlobalConfig();
    savedCa_ = CertificateCaFile();
    SetCertificateCaFile(TestServers::instance().caFile());
    storage_ = std::make_unique<TXmlConfigStorage>(QString());
    folder_ = storage_->RootFolder()->Items()->AddFolder("Work", false);
    // nameOnOk() relies on these two names and on their upper and lower case.
    folder_->Items()->AddAccount("Srv", false);
    folder_->Items()->AddAccount("Other", false);
  }
  void cleanupTestCase() {
    SetCertificateCaFile(savedCa_);
    FreeGlobalConfig();
  }
  void init() { ui_ = std::make_unique<ScriptedInteraction>(); }
  void cleanup() { ui_.reset(); }

  void controlStates_data() {
    QTest::addColumn<int>("row");
    // The column carries the index, not the StateCase, which would have to be a registered
    // metatype to travel as test data.
    for (int i = 0; i < int(std::size(kStateCases)); ++i) QTest::newRow(kStateCases[i].name) << i;
  }
  void controlStates() {
    QFETCH(int, row);
    const StateCase& c = kStateCases[row];
    TConnPropDlg d(nullptr, folder_, EM_ADD);
    if (c.beforeShow) c.beforeShow(d);
    d.show();
    if (c.afterShow) c.afterShow(d);
    for (const QString& e : c.expected) {
      // Splits at the first "=" and keeps the rest whole: "UserEd=cn=u" gives the key "UserEd" and
      // the wanted value "cn=u".
      const QString key = e.section('=', 0, 0), want = e.section('=', 1);
      const bool text = key.endsWith(".text");
      // The 5 is the length of ".text". Controls are found by object name, at whatever depth in
      // the tabs they lie.
      auto* w = d.findChild<QWidget*>(text ? key.chopped(5) : key);
      QVERIFY2(w, qPrintable(key));
      QCOMPARE(text ? textOf(w) : stateOf(w), want);
    }
  }

  // The certificates accepted for the account are listed by subject and
  // fingerprint; one removed is gone from what the dialog gives back.
  void acceptedCertificates() {
    QList<QByteArray> ders;
    for (const char* name : {"good", "wronghost"}) {
      QFile f(TestServers::instance().certDir() + "/" + name + ".pem");
      QVERIFY(f.open(QIODevice::ReadOnly));
      const QList<QSslCertificate> certs = QSslCertificate::fromData(f.readAll());
      QVERIFY(!certs.isEmpty());
      ders << certs.first().toDer();
    }
    TConnPropDlg d(nullptr, folder_, EM_MODIFY);
    d.SetAcceptedCertificates(ders);
    showActive(d);
    QCOMPARE(d.lbxCertificates->count(), 2);
    QVERIFY2(d.lbxCertificates->item(0)->text().contains("CN=localhost"),
             qPrintable(d.lbxCertificates->item(0)->text()));
    QVERIFY(d.lbxCertificates->item(1)->text().contains("CN=wrong.example.invalid"));
    QVERIFY(d.lbxCertificates->item(1)->text().contains("SHA-256 "));
    // Nothing is selected at first, so there is nothing to remove.
    QVERIFY(!d.btnRemoveCertificate->isEnabled());
    d.lbxCertificates->setCurrentRow(0);
    QVERIFY(d.btnRemoveCertificate->isEnabled());
    QTest::mouseClick(d.btnRemoveCertificate, Qt::LeftButton);
    QCOMPARE(d.lbxCertificates->count(), 1);
    // Row 0 was removed, so the second certificate must come back, byte for byte as it was given.
    QCOMPARE(d.AcceptedCertificates(), QList<QByteArray>{ders.at(1)});
  }

  void hostBox_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("atOnce");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refused");
    // The refused characters are expected as "! ", although the blank comes first in the input.
    QTest::newRow("blank and bang") << "ho st!" << true << "host"
                                    << "! ";
    QTest::newRow("port on a name") << "host:389" << true << "host389"
                                    << ":";
    QTest::newRow("IPv4") << "10.0.0.1" << false << "10.0.0.1"
                          << "";
    // Mended: an IPv6 address keeps its colons and brackets.
    QTest::newRow("IPv6 typed") << "[fe80::1]" << false << "[fe80::1]"
                                << "";
    QTest::newRow("IPv6 pasted") << "::1" << true << "::1"
                                 << "";
    QTest::newRow("IPv6 with a blank") << "fe80:: 1" << true << "fe80::1"
                                       << " ";
  }
  void hostBox() {
    QFETCH(QString, typed);
    QFETCH(bool, atOnce);
    QFETCH(QString, text);
    QFETCH(QString, refused);
    TConnPropDlg d(nullptr, folder_, EM_ADD);
    showActive(d);
    d.ServerEd->setFocus();
    // insert() delivers the text in one change, as pasting does. keyClicks() makes a change for
    // each character, so the unfinished stages of an address such as "[fe80:" have to pass too.
    if (atOnce)
      d.ServerEd->insert(typed);
    else
      QTest::keyClicks(d.ServerEd, typed);
    QCOMPARE(d.ServerEd->text(), text);
    QCOMPARE(d.Server(), text);
    if (refused.isEmpty()) {
      QVERIFY(!d.FHostValidator.HintShowing());
    } else {
      QCOMPARE(d.FHostValidator.FInvalidChars, refused);
      const QString message =
          refused.size() > 1
              ? "Host Name may not contain any of the following characters:\n" + refused
              : "Host Name may not contain the character \"" + refused + "\"";
      // The hint is laid out for the font of the box, so the expected text goes through the same
      // function with the same font.
      QCOMPARE(d.FHostValidator.LastMessage(), CenterTextLines(d.ServerEd->font(), message, 5));
    }
  }

  void nameOnOk_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("refusal");
    const QString taken = "Account with name \"%1\" already exists!";
    QTest::newRow("new, taken in another case") << int(EM_ADD) << ""
                                                << "srv" << taken.arg("srv");
    QTest::newRow("new, empty") << int(EM_ADD) << ""
                                << "  "
                                << "You have to enter a name for this connection!";
    QTest::newRow("new, unusable") << int(EM_ADD) << ""
                                   << "a/b"
                                   << "Invalid character: \"/\" in \"a/b\"!";
    QTest::newRow("new, free") << int(EM_ADD) << ""
                               << " New "
                               << "";
    // Mended: a rename onto another account is refused in the dialog.
    QTest::newRow("modify onto another") << int(EM_MODIFY) << "Other"
                                         << "SRV" << taken.arg("SRV");
    // The account being edited does not count as taken, or its name could never change from "Srv"
    // to "srv".
    QTest::newRow("modify, case only") << int(EM_MODIFY) << "Srv"
                                       << "srv"
                                       << "";
    QTest::newRow("modify, unchanged") << int(EM_MODIFY) << "Srv"
                                       << "Srv"
                                       << "";
  }
  void nameOnOk() {
    QFETCH(int, mode);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(QString, refusal);
    TConnPropDlg d(nullptr, folder_, TEditMode(mode));
    // In EM_MODIFY this is the name the account already has, from which a rename is told.
    d.SetName(shown);
    d.show();
    d.NameEd->setText(typed);
    d.accept();
    if (refusal.isEmpty()) {
      QCOMPARE(d.result(), int(QDialog::Accepted));
      QVERIFY(ui_->messages.isEmpty());
      QCOMPARE(d.Name(), typed.trimmed());
    } else {
      // A refusal must leave the dialog open for correction.
      QVERIFY(d.isVisible());
      QCOMPARE(lastMessage().section('|', 2), refusal);
    }
  }

  void numberBoxCheckedWhenLeft() {
    TConnPropDlg d(nullptr, folder_, EM_ADD);
    d.SetName("New");
    showActive(d);
    d.PageControl->setCurrentIndex(1);
    d.edSizeLimit->setFocus();
    d.edSizeLimit->setText("12a");
    d.edTimeLimit->setFocus(Qt::TabFocusReason);
    QCOMPARE(ui_->messages.size(), 1);
    QCOMPARE(lastMessage().section('|', 2), QString("'12a' is not a valid integer value"));
    // The focus goes back to the faulty box, although edTimeLimit had been given it.
    QVERIFY(d.edSizeLimit->hasFocus());
    QVERIFY_THROWS_EXCEPTION(Exception, (void)d.SizeLimit());
    // "$" marks a hexadecimal number: $10 is accepted without a message and read as 16 at the end.
    d.edSizeLimit->setText("$10");
    d.NameEd->setFocus(Qt::TabFocusReason);
    QCOMPARE(ui_->messages.size(), 1);
    // OK checks the boxes never entered too, and brings the page of the box
    // to the front.
    d.PageControl->setCurrentIndex(0);
    d.edReferralHops->setText("");
    d.accept();
    QVERIFY(d.isVisible());
    QCOMPARE(d.PageControl->currentIndex(), 1);
    QCOMPARE(ui_->messages.size(), 2);
    QVERIFY(d.edReferralHops->hasFocus());
    d.edReferralHops->setText("7");
    d.accept();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(d.SizeLimit(), 16);
  }

  void directoryTypeWarnsUntilTicked() {
    GlobalConfig->WriteBool("WarnDTAuto", false);
    TConnPropDlg d(nullptr, folder_, EM_ADD);
    d.show();
    auto choose = [&d](int index) {
      d.cbDirectoryType->setCurrentIndex(index);
      // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so
      // the test emits it.
      emit d.cbDirectoryType->activated(index);
    };
    // Each reply is the button and the state of the "do not show" box: first unticked, then
    // ticked. The third choice must not ask, and no reply is prepared for it.
    ui_->replies = {{vx::ModalResult::Ok, false}, {vx::ModalResult::Ok, true}};
    choose(1);
    choose(0);  // "Autodetect" never warns
    QCOMPARE(ui_->questions.size(), 1);
    QVERIFY(ui_->questions[0].endsWith("|Do not show this message in the future."));
    QVERIFY(ui_->questions[0].contains("Manually setting of this option is not recommended!"));
    QVERIFY(!GlobalConfig->ReadBool("WarnDTAuto", false));
    choose(2);
    QCOMPARE(ui_->questions.size(), 2);
    QVERIFY(GlobalConfig->ReadBool("WarnDTAuto", false));
    choose(1);
    QCOMPARE(ui_->questions.size(), 2);
    QCOMPARE(d.DirectoryType(), dtPosix);
    // Filling the dialog from an account asks nothing.
    GlobalConfig->WriteBool("WarnDTAuto", false);
    d.SetDirectoryType(dtActiveDirectory);
    QCOMPARE(ui_->questions.size(), 2);
  }

  void addAndRemoveAttributes() {
    TConnPropDlg d(nullptr, folder_, EM_ADD);
    d.SetOperationalAttrs("a,b,c");
    d.show();
    // Each entry is whether the prompt was confirmed, and its text. The first is trimmed to
    // "uidNumber"; the "x" of the cancelled one must not be added.
    ui_->inputs = {{true, " uidNumber "}, {false, "x"}};
    d.btnAdd->click();
    QCOMPARE(ui_->prompts, QStringList{"Add attribute...|Attribute name:"});
    d.btnAdd->click();  // cancelled
    QCOMPARE(d.OperationalAttrs(), QString("a,b,c,uidNumber"));
    QCOMPARE(d.lbxAttributes->currentRow(), 3);
    QVERIFY(d.btnRemove->isEnabled());
    // Takes "b" out of a,b,c,uidNumber.
    d.lbxAttributes->setCurrentRow(1);
    d.btnRemove->click();
    QCOMPARE(d.OperationalAttrs(), QString("a,c,uidNumber"));
    QCOMPARE(d.lbxAttributes->currentRow(), 1);  // the item now at that place
    d.lbxAttributes->setCurrentRow(2);
    d.btnRemove->click();
    QCOMPARE(d.lbxAttributes->currentRow(), 1);  // the new last item
    // Clears the selection but leaves the current row in place, so the button has to follow the
    // selection.
    d.lbxAttributes->clearSelection();
    QVERIFY(!d.btnRemove->isEnabled());
  }

  void testConnection_data() {
    const TestServers& srv = TestServers::instance();
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("ssl");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("reply");
    // The %1 is filled with the application's display name in testConnection(). The first field is
    // 0 for success and 2 for an error.
    const QString ok = "0|%1|Connection is successful.";
    QTest::newRow("ldap") << srv.ldapPort() << false << false << srv.adminPassword() << ok;
    QTest::newRow("StartTLS") << srv.ldapPort() << false << true << srv.adminPassword() << ok;
    QTest::newRow("ldaps") << srv.ldapsPort() << true << false << srv.adminPassword() << ok;
    QTest::newRow("wrong password") << srv.ldapPort() << false << false << "Wr0ngPass"
                                    << "2||LDAP error";
  }
  void testConnection() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    QFETCH(int, port);
    QFETCH(bool, ssl);
    QFETCH(bool, tls);
    QFETCH(QString, password);
    QFETCH(QString, reply);
    TConnPropDlg d(nullptr, folder_, EM_ADD);
    d.SetServer(srv.ldapHost());
    d.SetSSL(ssl);
    d.SetTLS(tls);
    // Comes after the SSL and TLS switches, so that nothing they do to the port can displace the
    // test server's.
    d.SetPort(port);
    d.SetUser(srv.adminDn());
    d.SetPassword(password);
    d.show();
    d.TestBtn->click();
    QCOMPARE(ui_->messages.size(), 1);
    // Compares just the beginning, since the details after "LDAP error" are not fixed here.
    QVERIFY2(lastMessage().startsWith(reply.arg(QGuiApplication::applicationDisplayName())),
             qPrintable(lastMessage()));
    QVERIFY(!lastMessage().contains(password));
    QVERIFY(ui_->prompts.isEmpty());
    // A busy cursor must be taken back after a failed attempt too.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
  }

  void fetchDnsFillsTheBase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    TConnPropDlg d(nullptr, folder_, EM_ADD);
    d.SetServer(srv.ldapHost());
    d.SetPort(srv.ldapPort());
    d.SetUser(srv.adminDn());
    d.SetPassword(srv.adminPassword());
    d.SetLdapVersion(2);  // the naming contexts are always read over version 3
    d.show();
    QVERIFY(!d.BaseDropDown());
    d.FetchDnBtnClick();
    QVERIFY2(ui_->messages.isEmpty(), qPrintable(ui_->messages.join('\n')));
    QCOMPARE(d.BaseEd->count(), 1);
    QCOMPARE(d.BaseEd->itemText(0), srv.baseDn());
    // The base was empty, so the fetched entry is put in.
    QCOMPARE(d.Base(), srv.baseDn());
    QVERIFY(d.BaseDropDown());
    d.BaseEd->hidePopup();
    // A base already typed stays; a failed fetch empties the list.
    d.SetBase("ou=x," + srv.baseDn());
    // Nothing is expected to listen on port 1, so the connection fails.
    d.SetPort(1);
    d.FetchDnBtnClick();
    QCOMPARE(ui_->messages.size(), 1);
    QCOMPARE(d.BaseEd->count(), 0);
    QVERIFY(!d.BaseDropDown());
    QCOMPARE(d.Base(), "ou=x," + srv.baseDn());
  }
};

QTEST_MAIN(ConnPropDlgTest)
#include "ConnPropDlgTest.moc"
