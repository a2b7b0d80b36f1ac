// The Active Directory user editor opened from the tree's "New" and
// "Properties..." against the fixture's "ad" slapd: a new user over ldaps
// (DN, classes, flags, the quoted password) and over ldap:// (nothing sent),
// the derived names, the logon-name rules, the account options and expiry,
// the lockout, the street memo, the photo, Apply turning the editor into the
// existing user's, and the write that failed after the add.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QtTest>
#include <memory>

#include "accounts/ADObjects.h"
#include "accounts/ui/ADMembership.h"
#include "accounts/ui/ADUserDlg.h"
#include "accounts/ui/AdAdvancedDlg.h"
#include "directory/LDAPClasses.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/EditorTree.h"
#include "tests/support/AdDirectory.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SlapdLog.h"

using vxtest::expect;
using vxtest::TestServers;
using vxtest::typeInto;

namespace {

// Expected content of unicodePwd: the password in double quotes, two bytes for each UTF-16 unit in
// the host's byte order. "pw" gives 4 units, so 8 bytes.
QByteArray quotedUtf16(const QString& password) {
  const QString q = '"' + password + '"';
  return QByteArray(reinterpret_cast<const char*>(q.utf16()), q.size() * 2);
}

// The item numbers in the tests are row positions in this list, so reordering the dialog's options
// changes what the tests click.
QListWidgetItem* option(TADUserDlg* d, int item) {
  return d->clbxAccountOptions->item(item);
}
bool checked(TADUserDlg* d, int item) {
  return option(d, item)->checkState() == Qt::Checked;
}
// Clicks the item's check as the operator does.
void clickOption(TADUserDlg* d, int item) {
  // Changing the state emits the list's itemChanged signal, and the dialog may take the tick back.
  // Callers that care read it again with checked().
  option(d, item)->setCheckState(checked(d, item) ? Qt::Unchecked : Qt::Checked);
}
void showPage(TADUserDlg* d, QWidget* page) {
  d->PageControl->setCurrentWidget(page);
}
// Makes the dialog the active window, so that focus moves as the operator
// moves it.
void activate(QWidget* d) {
  QApplication::setActiveWindow(d);
  // QVERIFY returns from this helper only. The test is marked as failed, but its caller runs on.
  QVERIFY(QTest::qWaitForWindowActive(d));
}
// Moves the focus out of a field as the operator does by Tab.
void leave(QWidget* field, QWidget* next) {
  // Focus events reach only widgets of the active window. Without this step the dialog would not
  // notice that the field was left.
  activate(field->window());
  field->setFocus();
  next->setFocus();
}

}  // namespace

class ADUserDlgTest : public QObject {
  Q_OBJECT

  std::unique_ptr<vxtest::EditorTestEnv> env_;
  QString base_;
  // Two accounts for the same server and base. They differ in port and SSL, so a test picks the
  // transport by the account it hands to edit().
  TAccount* ldaps_ = nullptr;
  TAccount* plain_ = nullptr;
  // Separate connection for checking results, so that what the tests read comes from the server
  // and not from the editor's entry object.
  std::unique_ptr<TConnection> reader_;
  int users_ = 0;
  QTemporaryDir files_;

  // Puts cn in as it stands, without escaping. A name with a comma needs its DN written out by
  // hand, as the "Sales, North" test does.
  QString dnOf(const QString& cn) const { return "CN=" + cn + "," + base_; }

  // `more` holds further LDIF lines, each ended by a newline. If the server refuses the add, only
  // a warning is logged and the DN is returned anyway.
  QString addUser(const QString& more) {
    const QString cn = QString("u%1").arg(++users_);
    QString out;
    if (!vxtest::ldapModify(TestServers::ad(), vxtest::adAccountLdif(dnOf(cn), cn, {}, more), &out))
      qWarning("%s", qPrintable(out));
    return dnOf(cn);
  }

  // Tells two cases apart: an entry that can't be read gives the single text "<no entry>", while
  // an entry without the attribute gives an empty list.
  QStringList values(const QString& dn, const QString& attribute) {
    TLdapEntry e(reader_.get(), dn);
    QStringList out;
    try {
      e.Read({attribute});
    } catch (const ErrLDAP&) {
      return {"<no entry>"};
    }
    if (TLdapAttribute* a = e.Attributes()->AttributeOf(attribute))
      for (int i = 0; i < a->ValueCount(); ++i) out << a->Values(i)->AsString();
    return out;
  }
  QString value(const QString& dn, const QString& attribute) {
    // An empty list yields an empty string here, so a missing attribute compares as "" and a
    // missing entry as "<no entry>".
    return values(dn, attribute).value(0);
  }
  // For binary values, which must not pass through a string conversion. An error from Read is not
  // caught here, unlike in values().
  QByteArray bytes(const QString& dn, const QString& attribute) {
    TLdapEntry e(reader_.get(), dn);
    e.Read({attribute});
    TLdapAttribute* a = e.Attributes()->AttributeOf(attribute);
    return a && a->ValueCount() ? a->Values(0)->Data() : QByteArray();
  }

  // Opens the editor from the tree (New below base_ with dn empty, else
  // Properties of dn) and plays `play`; returns what the play found wrong.
  QString edit(TAccount* account, const QString& dn, std::function<QString(TADUserDlg*)> play) {
    vxtest::EditorTree tree(account);
    QString wrong;
    // Set up before the menu item is triggered, because the modal editor blocks that call until it
    // closes. `wrong` is filled from inside the dialog and read only after the call has returned.
    vxtest::whenDialog<TADUserDlg>(wrong, std::move(play));
    const bool opened = dn.isEmpty() ? tree.newEntry(base_, "&User...") : tree.properties(dn);
    // Checked before `wrong`: if the menu item is missing, the play never ran and an empty `wrong`
    // would look like success.
    if (!opened) return "the menu item is missing";
    return wrong;
  }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::ad();
    QVERIFY2(srv.isValid(), "ad.env missing");
    env_ = std::make_unique<vxtest::EditorTestEnv>();
    const QString unit = vxtest::EditorTestEnv::uniqueName("aduser");
    base_ = "OU=" + unit + "," + srv.baseDn();
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, vxtest::adUnitLdif(base_, unit), &out), qPrintable(out));
    plain_ = env_->addAccount(base_, dtActiveDirectory, srv);
    ldaps_ = env_->addAccount(base_, dtActiveDirectory, srv);
    // Turns the second account into the ldaps one; plain_ keeps the settings it got from
    // addAccount.
    ldaps_->SetPort(srv.ldapsPort());
    ldaps_->SetSSL(true);
    // The server's certificate is checked against this CA, so it has to be set before the first
    // editor connects over ldaps.
    SetCertificateCaFile(srv.caFile());
    reader_ = vxtest::EditorTestEnv::connect(plain_);
  }

  void cleanupTestCase() {
    // The reader was connected from an account of env_, so it goes first.
    reader_.reset();
    env_.reset();
  }

  void init() { env_->messages.clear(); }

  void newUserOverLdapsIsCreatedWithItsPassword() {
    // The typed name contains a comma, which the editor has to escape in the DN: "Sales, North"
    // becomes CN=Sales\, North.
    const QString dn = "CN=Sales\\, North," + base_;
    const QString wrong = edit(ldaps_, {}, [](TADUserDlg* d) {
      // Failed checks add their text to w instead of ending the play, so that the dialog is still
      // worked to its end. An empty w means that all went well.
      QString w = expect(d->windowTitle() == "Create User", "caption " + d->windowTitle());
      w += expect(d->cbUPNDomain->currentText() == "@example.com",
                  "UPN suffix " + d->cbUPNDomain->currentText());
      w += expect(d->NTDomain->text() == "EXAMPLE\\", "NT domain " + d->NTDomain->text());
      typeInto(d, "cn", "Sales, North");
      typeInto(d, "userPrincipalName", "sales.north");
      typeInto(d, "samAccountName", "salesnorth");
      d->edPassword1->setText(QString::fromUtf8("Geheim-ü1"));
      d->edPassword2->setText(QString::fromUtf8("Geheim-ü1"));
      return w + vxtest::pressOk(d, d->OKBtn);
    });
    QCOMPARE(wrong, QString());
    QCOMPARE(env_->messages, QStringList());
    // The list is compared in order, from the most general class to the most specific.
    QCOMPARE(values(dn, "objectClass"), QStringList({"top", "person", "organizationalPerson", "user"}));
    QCOMPARE(value(dn, "userAccountControl"), QString("512"));
    // The stored name is the typed part joined with the suffix preset in the combo box:
    // sales.north + @example.com.
    QCOMPARE(value(dn, "userPrincipalName"), QString("sales.north@example.com"));
    QCOMPARE(bytes(dn, "unicodePwd"), quotedUtf16(QString::fromUtf8("Geheim-ü1")));
  }

  void newUserOverPlainLdapSendsNothing() {
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    const QString wrong = edit(plain_, {}, [](TADUserDlg* d) {
      // No password is typed, and OK is still refused: creating a user over the plain connection
      // fails even with both password fields empty.
      typeInto(d, "cn", "plain user");
      typeInto(d, "userPrincipalName", "plain");
      d->OKBtn->click();
      return expect(d->isVisible(), "closed after OK");
    });
    QCOMPARE(wrong, QString());
    QCOMPARE(env_->messages, QStringList{"Error: " + QString(UnprotectedPasswordMessage)});
    QCOMPARE(log.writes(base_), QStringList());
  }

  // Leaving the surname fills the empty names; what the operator typed stays.
  void namesAreDerivedWhenTheSurnameIsLeft() {
    const QString wrong = edit(ldaps_, {}, [](TADUserDlg* d) {
      typeInto(d, "givenName", "Anna");
      // Typed before the surname is left, so it must survive, while the names still empty are
      // derived as anna.maeller.
      typeInto(d, "samAccountName", "amueller");
      // Key clicks take ASCII only: the letter is typed as an input method would.
      typeInto(d, "sn", "M");
      // Goes in at the cursor between "M" and "ller". The display name keeps the letter as it is,
      // while the logon names spell it as "ae", which gives "maeller".
      d->sn->insert(QString::fromUtf8("\u0434"));
      typeInto(d, "sn", "ller");
      leave(d->sn, d->description);
      QString w;
      const std::pair<const char*, QString> expected[] = {
          {"displayName", QString::fromUtf8("Anna M\u0434ller")},
          {"cn", "anna.maeller"},
          {"samAccountName", "amueller"},
          {"userPrincipalName", "anna.maeller@example.com"},
          {"homeDirectory", "\\home\\anna.maeller"},
          {"scriptPath", "anna.maeller.cmd"},
          {"homeDrive", "H:"},
      };
      // Reads the entry object and not the fields, which shows that the derived names have reached
      // what OK would write.
      for (const auto& [attribute, text] : expected)
        w += expect(FirstValue(d->Entry(), attribute) == text,
                    QString("%1: %2").arg(attribute, FirstValue(d->Entry(), attribute)));
      w += expect(d->homeDrive->currentText() == "H:", "drive " + d->homeDrive->currentText());
      return w;
    });
    QCOMPARE(wrong, QString());
  }

  void logonNameMustBeComplete() {
    const QString wrong = edit(ldaps_, {}, [this](TADUserDlg* d) {
      typeInto(d, "cn", "half");
      typeInto(d, "edPassword1", "x");
      typeInto(d, "edPassword2", "y");
      d->OKBtn->click();
      // The messages pile up during this test, so each refusal is looked up by its own index: 0,
      // 1, then 2.
      QString w = expect(env_->messages.value(0) == "Error: Passwords do not match!",
                         "mismatch: " + env_->messages.join("; "));
      // The last argument makes "x" replace the "y" typed before. The passwords now match and OK
      // gets as far as the logon-name check.
      typeInto(d, "edPassword2", "x", true);
      // Starts from another page, so that the refusal has to bring the Account page back. The
      // window is made active because hasFocus() is true only in the active window.
      showPage(d, d->ProfileSheet);
      activate(d);
      d->OKBtn->click();  // suffix preset, no logon name
      w += expect(env_->messages.value(1) == "Error: User logon name is incomplete!",
                  "incomplete: " + env_->messages.join("; "));
      w += expect(d->PageControl->currentWidget() == d->AccountSheet, "not on the Account page");
      w += expect(d->userPrincipalName->hasFocus(), "logon name not focused");
      typeInto(d, "userPrincipalName", "half");
      // The opposite half is missing now: a name without a suffix is refused with the same
      // message, and the entry holds just "half", without an @.
      d->cbUPNDomain->setEditText(QString());
      d->OKBtn->click();
      w += expect(env_->messages.value(2) == "Error: User logon name is incomplete!",
                  "no suffix: " + env_->messages.join("; "));
      w += expect(FirstValue(d->Entry(), "userPrincipalName") == "half", "stored upn");
      // Leaving an empty logon name clears the suffix and the attribute.
      d->userPrincipalName->clear();
      // Puts a suffix back, so that leaving the empty name has something to clear.
      d->cbUPNDomain->setEditText("@example.com");
      leave(d->userPrincipalName, d->description);
      w += expect(d->cbUPNDomain->currentText().isEmpty(), "suffix kept");
      w += expect(FirstValue(d->Entry(), "userPrincipalName").isEmpty(), "upn kept");
      return w + expect(d->isVisible(), "closed");
    });
    QCOMPARE(wrong, QString());
  }

  void accountOptionsAreStoredInTheirBits() {
    // 66050 is 65536 + 512 + 2. Item 0 reflects pwdLastSet being 0, and the other ticks come from
    // the flags.
    const QString dn = addUser("userAccountControl: 66050\npwdLastSet: 0\n");
    const QString wrong = edit(ldaps_, dn, [this](TADUserDlg* d) {
      showPage(d, d->OptionsSheet);
      QString w;
      for (int i = 0; i < 11; ++i)
        w += expect(checked(d, i) == (i == 0 || i == 2 || i == 4), QString("item %1").arg(i));
      clickOption(d, 1);  // with item 0: refused
      w += expect(!checked(d, 1), "item 1 stays checked");
      // Exactly one message: taking the tick back must not set off a second refusal.
      w += expect(env_->messages.size() == 1 &&
                      env_->messages[0].contains("can not be selected simultaneously"),
                  "message " + env_->messages.join("; "));
      // Adds 32 to the flags: 66050 + 32 = 66082. Item 0 changes pwdLastSet and leaves the flags
      // alone.
      clickOption(d, 10);
      clickOption(d, 0);  // unchecked: "0" becomes "-1"
      return w + vxtest::pressOk(d, d->OKBtn);
    });
    QCOMPARE(wrong, QString());
    QCOMPARE(value(dn, "userAccountControl"), QString("66082"));
    QCOMPARE(value(dn, "pwdLastSet"), QString("-1"));

    // Item 0 then item 1: the second is refused; only pwdLastSet is sent.
    const QString other = addUser("userAccountControl: 512\npwdLastSet: 133000000000000000\n");
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    QCOMPARE(edit(ldaps_, other, [](TADUserDlg* d) {
               showPage(d, d->OptionsSheet);
               clickOption(d, 0);
               clickOption(d, 1);
               QString w = expect(checked(d, 0) && !checked(d, 1), "items 0 and 1");
               return w + vxtest::pressOk(d, d->OKBtn);
             }),
             QString());
    QCOMPARE(value(other, "pwdLastSet"), QString("0"));
    // The refused click must leave no trace in the flags. They are still 512, so
    // userAccountControl is not part of the request.
    QCOMPARE(log.modifiedAttributes(other), QStringList{"pwdLastSet"});
  }

  // accountExpires at local midnight shows the day before with "Midnight" and
  // is stored unchanged when the pickers store it again; in summer and winter.
  void expiryAtMidnightShowsTheDayBefore_data() {
    QTest::addColumn<QDate>("day");
    QTest::newRow("summer") << QDate(2024, 5, 1);
    QTest::newRow("winter") << QDate(2024, 1, 15);
  }
  void expiryAtMidnightShowsTheDayBefore() {
    QFETCH(QDate, day);
    // Has to come before the date is encoded, because midnight is taken in local time. Berlin is
    // two hours ahead of UTC in summer and one in winter: 1 May starts at 22:00 UTC on 30 April,
    // 15 January at 23:00 UTC on the 14th.
    vxtest::ScopedTimeZone tz("Europe/Berlin");
    // An entry without a connection, used only to turn the date into the text that accountExpires
    // stores.
    TLdapEntry scratch(nullptr, "cn=x");
    SetAccountExpires(&scratch, vx::encodeDate(day.year(), day.month(), day.day()));
    const QString stored = FirstValue(&scratch, "accountExpires");
    const QString dn = addUser("accountExpires: " + stored + "\n");
    const QString wrong = edit(ldaps_, dn, [day](TADUserDlg* d) {
      showPage(d, d->OptionsSheet);
      QString w = expect(d->rbOn->isChecked(), "not On:");
      // An account that expires at 0:00 on 1 May is usable through 30 April, and that is the day
      // shown.
      w += expect(d->DatePicker->date() == day.addDays(-1), d->DatePicker->date().toString());
      w += expect(!d->TimeCheck->isChecked(), "time checked");
      w += expect(d->TimePicker->text() == "Midnight", "time shows " + d->TimePicker->text());
      // Ticking the time shows a real time in place of the word, and unticking it must bring
      // "Midnight" back.
      d->TimeCheck->setChecked(true);
      w += expect(d->TimePicker->text() != "Midnight", "still Midnight");
      d->TimeCheck->setChecked(false);
      w += expect(d->TimePicker->text() == "Midnight", "no Midnight again");
      // "Never" overwrites the attribute with "0". Going back to "On" has to rebuild the value
      // from the pickers alone, so the final comparison proves the round trip and not just an
      // untouched value.
      d->rbNever->setChecked(true);
      w += expect(FirstValue(d->Entry(), "accountExpires") == "0", "never");
      d->rbOn->setChecked(true);
      return w + vxtest::pressOk(d, d->OKBtn);
    });
    QCOMPARE(wrong, QString());
    QCOMPARE(value(dn, "accountExpires"), stored);
  }

  void lockoutStreetAndPhoto() {
    const QString dn = addUser("lockoutTime: 133000000000000000\n");
    // The same picture is saved in both formats, so a refusal can only be due to the format and
    // not to the content.
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString jpeg = files_.filePath("photo.jpg");
    const QString png = files_.filePath("photo.png");
    QVERIFY(picture.save(jpeg, "JPEG"));
    QVERIFY(picture.save(png, "PNG"));
    QFile f(jpeg);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The entry must hold the file's own bytes. A photo decoded and saved again could differ and
    // would fail the comparison.
    const QByteArray jpegBytes = f.readAll();
    const QString wrong = edit(ldaps_, dn, [&](TADUserDlg* d) {
      showPage(d, d->OptionsSheet);
      QString w = expect(d->cbAccountLockout->isChecked() && d->cbAccountLockout->isEnabled(),
                         "lockout not shown");
      // Unticking the lockout is stored as "0"; the attribute is not removed.
      d->cbAccountLockout->click();
      showPage(d, d->OfficeSheet);
      // The memo text has one line break and one "$", and both end up as CR LF in the stored
      // value, which gives three lines.
      typeInto(d, "streetAddress", "Main St 1\nBuilding$Floor 2");
      showPage(d, d->PrivateSheet);
      w += expect(!d->BtnDeletePhoto->isEnabled(), "delete enabled without photo");
      d->LoadPhoto(jpeg);
      w += expect(d->BtnDeletePhoto->isEnabled(), "delete disabled with photo");
      try {
        d->LoadPhoto(png);
        // Reached only if LoadPhoto did not throw, so it counts as a failure.
        w += "png taken\n";
      } catch (const Exception& e) {
        w += expect(e.message() == "Image format not supported!", e.message());
      }
      // A dropped file that is no JPEG picture is refused the same way.
      QMimeData mime;
      // The events keep only a pointer to the mime data, so it has to outlive both of them.
      mime.setUrls({QUrl::fromLocalFile(png)});
      QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(d->PhotoPanel, &enter);
      QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(d->PhotoPanel, &drop);
      // LoadPhoto called directly throws, while a drop ends in a message. An exception must not
      // travel out through Qt's event delivery.
      w += expect(env_->messages == QStringList{"Error: Image format not supported!"},
                  "drop: " + env_->messages.join("; "));
      // Neither refused PNG may have replaced the JPEG loaded before.
      w += expect(GetJpegPhoto(d->Entry()) == jpegBytes, "photo of the entry changed");
      return w + vxtest::pressOk(d, d->OKBtn);
    });
    QCOMPARE(wrong, QString());
    QCOMPARE(value(dn, "lockoutTime"), QString("0"));
    // The fixture's slapd knows streetAddress as a second name of street.
    QCOMPARE(value(dn, "street"), QString("Main St 1\r\nBuilding\r\nFloor 2"));
    QCOMPARE(bytes(dn, "jpegPhoto"), jpegBytes);
  }

  // "&Additional..." changes the entry object; the editor's OK writes it.
  void additionalSettingsAreWrittenByTheEditor() {
    const QString dn = addUser("userWorkstations: PC9\n");
    const QString wrong = edit(ldaps_, dn, [](TADUserDlg* d) {
      showPage(d, d->OptionsSheet);
      // Starts out as the failure text and is overwritten by the inner play. If the second dialog
      // never opens, the text stays and the test fails.
      QString w = "the additional settings did not open\n";
      // Set up before the button is clicked, since that click blocks until the inner dialog
      // closes. This also keeps the reference to w valid.
      vxtest::whenModalOf<TAdAdvancedDlg>([&w](TAdAdvancedDlg* a) {
        w = expect(a->wsList->count() == 1, "workstations");
        a->PageControl->setCurrentIndex(1);
        a->TimeGrid->setCurrentCell(0, 0);
        a->TimeGrid->setFocus();
        // Space changes the selected hour, so that the logon hours differ from the default and
        // have to be written.
        QTest::keyClick(a->TimeGrid, Qt::Key_Space);
        a->OKBtn->click();
      });
      d->BtnAdditional->click();
      return w + vxtest::pressOk(d, d->OKBtn);
    });
    QCOMPARE(wrong, QString());
    // One bit for each hour of the week: 7 * 24 = 168 bits, which is 21 bytes.
    QCOMPARE(bytes(dn, "logonHours").size(), 21);
    // The workstation list was shown but not edited, so it must come through the inner dialog's OK
    // unchanged.
    QCOMPARE(value(dn, "userWorkstations"), QString("PC9"));
  }

  // Apply creates the user; the editor then shows the Membership page and a
  // second OK sends only what changed after it.
  void applyTurnsTheEditorIntoTheExistingUsers() {
    const QString dn = dnOf("applied");
    // Started before the user exists, so that the log shows the add as well as the later change.
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    const QString wrong = edit(ldaps_, {}, [](TADUserDlg* d) {
      typeInto(d, "cn", "applied");
      typeInto(d, "userPrincipalName", "applied");
      typeInto(d, "edPassword1", "pw");
      typeInto(d, "edPassword2", "pw");
      // Lets the event loop run for a moment before the state of Apply is read, so that pending
      // updates caused by the typing can take effect.
      QTest::qWait(20);
      QString w = expect(d->ApplyBtn->isEnabled(), "Apply disabled");
      d->ApplyBtn->click();
      w += expect(d->PageControl->currentWidget() == d->GroupSheet, "not on Membership");
      w += expect(!d->edPassword1->isVisible(), "password shown");
      // The name is part of the DN, which is fixed once the user exists.
      w += expect(!d->cn->isEnabled(), "cn editable");
      w += expect(d->windowTitle() == "Properties of applied", d->windowTitle());
      w += expect(d->GroupSheet->Helper() != nullptr, "no membership helper");
      typeInto(d, "description", "later");
      return w + vxtest::pressOk(d, d->OKBtn);
    });
    QCOMPARE(wrong, QString());
    QCOMPARE(env_->messages, QStringList());
    // One add from Apply and one modify from OK. The DN is lowered because the log gives it in
    // lower case.
    QCOMPARE(log.writes(dn), QStringList({"add " + dn.toLower(), "mod " + dn.toLower()}));
    QCOMPARE(log.modifiedAttributes(dn), QStringList{"description"});
  }

  // The right cannot be written (the slapd keeps no descriptor): the user is
  // created all the same, and the next OK does not add it again.
  void failureAfterTheAddGoesOnWithTheExistingUser() {
    const QString dn = dnOf("partial");
    const vxtest::SlapdLogTail log(TestServers::ad().slapdLog());
    const QString wrong = edit(ldaps_, {}, [this](TADUserDlg* d) {
      typeInto(d, "cn", "partial");
      typeInto(d, "userPrincipalName", "partial");
      typeInto(d, "edPassword1", "pw");
      typeInto(d, "edPassword2", "pw");
      showPage(d, d->OptionsSheet);
      // Asks for the right that is written in a step of its own after the add. That step fails
      // here, with the user already in the directory.
      clickOption(d, 1);
      d->OKBtn->click();
      QString w = expect(d->isVisible(), "closed after the failure");
      w += expect(env_->messages.size() == 1, "messages " + env_->messages.join("; "));
      w += expect(!d->edPassword1->isVisible(), "password shown");
      // Takes the request back, so that the second OK has nothing left for the server to refuse.
      clickOption(d, 1);
      return w + vxtest::pressOk(d, d->OKBtn);
    });
    QCOMPARE(wrong, QString());
    // Just the one add: the second OK sends neither another add nor a modify.
    QCOMPARE(log.writes(dn), QStringList{"add " + dn.toLower()});
    // The password went in with the add, so the later failure does not cost the user its password.
    QCOMPARE(bytes(dn, "unicodePwd"), quotedUtf16("pw"));
  }
};

QTEST_MAIN(ADUserDlgTest)
#include "ADUserDlgTest.moc"
