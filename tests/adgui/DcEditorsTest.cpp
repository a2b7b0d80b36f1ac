// The Active Directory editors and the password dialog on the Samba domain
// controller over LDAPS, opened as the tree opens them: what each writes is
// read back from the DC by ldapsearch, a password by a bind with it.
#include <QCheckBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "accounts/ADObjects.h"
#include "accounts/ui/ADPassDlg.h"
#include "accounts/ui/ADUserDlg.h"
#include "accounts/ui/AdAdvancedDlg.h"
#include "accounts/ui/AdComputerDlg.h"
#include "accounts/ui/AdContainerDlg.h"
#include "accounts/ui/AdGroupDlg.h"
#include "directory/Config.h"
#include "directory/DirectoryIdentity.h"
#include "directory/LDAPClasses.h"
#include "tests/adgui/DcWindowEnv.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/EditorTree.h"
#include "tests/gui/ModalDriver.h"

using vxtest::dcBindFailure;
using vxtest::dcValues;
using vxtest::expect;
using vxtest::TestServers;
using vxtest::typeInto;

// Runs each editor against a live directory and takes the server's answer, not the editor's own
// state, as the verdict. The fixture makes one uniquely named unit, an account rooted at it and
// one LDAPS connection, and the tests share them. A test fills and closes a dialog, checks that no
// message was collected in env_, then reads the attributes back over a separate ldapsearch or
// tries a bind. The tests create entries with differing names below base_, so none needs another
// to have run; the large group lies outside this unit and is put back after use.
class DcEditorsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<vxtest::EditorTestEnv> env_;
  // Obtained from env_ and not deleted here; it is used only while env_ lives.
  TAccount* account_ = nullptr;
  // Declared after env_, so it is also destroyed before it if cleanupTestCase does not run.
  std::unique_ptr<TConnection> ldaps_;
  QString base_;

  // The name goes into the DN unescaped, so it suits only names without DN special characters; the
  // container test, with its comma, builds its DN by hand.
  QString dnOf(const QString& cn) const { return "CN=" + cn + "," + base_; }

 private slots:
  void initTestCase() {
    VX_QNEED_ADDC();
    const TestServers& dc = TestServers::addc();
    env_ = std::make_unique<vxtest::EditorTestEnv>();
    const QString unit = vxtest::EditorTestEnv::uniqueName("dceditors");
    base_ = "OU=" + unit + "," + dc.baseDn();
    QString out;
    QVERIFY2(vxtest::ldapModify(dc, "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " +
                                        unit + "\n\n",
                                &out, true),
             qPrintable(out));
    // The unit has to exist by now, as the account is rooted at it. Port, SSL and the CA file are
    // all set before connectLdaps, which needs them for the handshake.
    account_ = env_->addAccount(base_, dtActiveDirectory, dc);
    account_->SetPort(dc.ldapsPort());
    account_->SetSSL(true);
    SetCertificateCaFile(dc.caFile());
    ldaps_ = vxtest::EditorTestEnv::connectLdaps(account_, dc);
    CreateGlobalConfig();
  }

  void cleanupTestCase() {
    // The connection goes first, while the account it was opened from still exists. Each reset
    // also works on a null pointer, as after a setup that stopped early.
    ldaps_.reset();
    FreeGlobalConfig();
    env_.reset();
  }

  void init() {
    // Messages gather over the whole run, and the tests demand an empty list; without this, one
    // test's message would fail the next ones.
    if (env_) env_->messages.clear();
  }

  // "New" > "User..." in the tree: the DC holds the user with its flags and
  // names, and the password set in the editor binds.
  void newUserWithItsPassword() {
    vxtest::EditorTree tree(account_);
    QString wrong;
    // Registered before newEntry, because the modal dialog blocks that call until it closes.
    // Inside the callback failures are gathered as text and handed out through wrong, since a
    // QCOMPARE there could not end the test itself.
    vxtest::whenDialog<TADUserDlg>(wrong, [](TADUserDlg* d) {
      // The suffix and NT domain are checked before anything is typed, so they are the values the
      // dialog itself offers.
      QString w = expect(d->cbUPNDomain->currentText() == "@vxad.test",
                         "UPN suffix " + d->cbUPNDomain->currentText());
      w += expect(d->NTDomain->text() == "VXAD\\", "NT domain " + d->NTDomain->text());
      typeInto(d, "cn", "Nina Frolova");
      typeInto(d, "userPrincipalName", "nfrolova");
      typeInto(d, "samAccountName", "nfrolova");
      d->edPassword1->setText("Vx-New-Pw1");
      d->edPassword2->setText("Vx-New-Pw1");
      return w + vxtest::pressOk(d, d->OKBtn);
    });
    QVERIFY(tree.newEntry(base_, "&User..."));
    QCOMPARE(wrong, QString());
    QVERIFY2(env_->messages.isEmpty(), qPrintable(env_->messages.join(" || ")));
    const QString dn = dnOf("Nina Frolova");
    // 512 is a normal account without the disabled bit (2), so the user can bind at once.
    QCOMPARE(dcValues(dn, "userAccountControl"), QStringList{"512"});
    // Only "nfrolova" was typed; the suffix comes from the combo box.
    QCOMPARE(dcValues(dn, "userPrincipalName"), QStringList{"nfrolova@vxad.test"});
    QCOMPARE(dcValues(dn, "sAMAccountName"), QStringList{"nfrolova"});
    QCOMPARE(dcBindFailure(dn, "Vx-New-Pw1"), QString());
  }

  // The "Set Password" dialog through the directory identity, as the tree's
  // and the template's buttons open it: the new password binds, the flags
  // the boxes name are the DC's.
  void passwordDialogOverLdaps() {
    const QString dn = dnOf("Pavel Orlov");
    QString out;
    QVERIFY2(vxtest::ldapModify(TestServers::addc(),
                                "dn: " + dn +
                                    "\nobjectClass: user\nsAMAccountName: porlov\n"
                                    "userAccountControl: 514\n\n",
                                &out, true),
             qPrintable(out));
    TLdapEntry entry(ldaps_.get(), dn);
    // The handler must be in place before ChangePassword opens the dialog and blocks. Another
    // modal widget is left alone.
    vxtest::whenModal([](QWidget* w) {
      auto* dlg = qobject_cast<TADPassDlg*>(w);
      if (!dlg) return;
      dlg->Password->setText("Vx-Set-Pw2");
      dlg->Password2->setText("Vx-Set-Pw2");
      dlg->cbxPwdNeverExpires->setChecked(true);
      dlg->cbxPwdMustChange->setChecked(false);
      dlg->OKBtn->click();
      // If OK was refused the dialog stays open; Cancel closes it so that ChangePassword can
      // return and the test fails instead of hanging.
      if (dlg->isVisible()) dlg->CancelBtn->click();
    });
    QVERIFY(ldaps_->DI()->ChangePassword(&entry));
    QVERIFY2(env_->messages.isEmpty(), qPrintable(env_->messages.join(" || ")));
    // 66050 = 65536 (password never expires) + 512 (normal account) + 2 (disabled): the box adds
    // its flag and the disabled bit from 514 survives.
    QCOMPARE(dcValues(dn, "userAccountControl"), QStringList{"66050"});
    // Disabled accounts do not bind: enable it to try the password.
    QVERIFY2(vxtest::ldapModify(TestServers::addc(),
                                "dn: " + dn +
                                    "\nchangetype: modify\nreplace: userAccountControl\n"
                                    "userAccountControl: 66048\n\n",
                                &out),
             qPrintable(out));
    QCOMPARE(dcBindFailure(dn, "Vx-Set-Pw2"), QString());
  }

  // Logon hours: Sunday restricted by a Shift-click on its name, OK, and the
  // entry written; the DC holds the 21 bytes with that day's 24 hours off.
  void logonHoursRestrictOneDay() {
    const QString dn = dnOf("Roman Sidorov");
    QString out;
    QVERIFY2(vxtest::ldapModify(TestServers::addc(),
                                "dn: " + dn + "\nobjectClass: user\nsAMAccountName: rsidorov\n\n",
                                &out, true),
             qPrintable(out));
    TLdapEntry entry(ldaps_.get(), dn);
    entry.Read();
    {
      // The dialog works on entry through a pointer, so entry outlives it; the change reaches the
      // DC with the Write after this block.
      TAdAdvancedDlg dlg(nullptr, &entry);
      dlg.show();
      dlg.PageControl->setCurrentIndex(1);
      QHeaderView* days = dlg.TimeGrid->verticalHeader();
      // Sections count from 0, so 6 is the seventh row, Sunday. The click goes to the viewport,
      // which receives a header's mouse events, 5 pixels inside the section.
      QTest::mouseClick(days->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                        QPoint(5, days->sectionViewportPosition(6) + 5));
      dlg.OKBtn->click();
    }
    entry.Write();
    QVERIFY2(env_->messages.isEmpty(), qPrintable(env_->messages.join(" || ")));
    const QStringList held = dcValues(dn, "logonHours");
    QCOMPARE(held.size(), 1);
    // ldapsearch prints binary values as "name:: base64", so what follows the first colon begins
    // with ": "; those two characters are cut before decoding.
    QVERIFY2(held[0].startsWith(": "), qPrintable(held[0]));
    const QByteArray bytes = QByteArray::fromBase64(held[0].mid(2).toLatin1());
    // 7 days of 24 hours at one bit each are 168 bits, or 21 bytes.
    QCOMPARE(bytes.size(), 21);
    int off = 0;
    // Counts the cleared bits wherever they lie, so a shift between local time and UTC does not
    // matter. 24 off also means the other 144 hours stayed allowed.
    for (char b : bytes)
      for (int bit = 0; bit < 8; ++bit) off += (quint8(b) >> bit & 1) ? 0 : 1;
    QCOMPARE(off, 24);
  }

  // The user editor's membership page of a member past the 1,500th of the
  // large group, as the DC hands the group's members out in ranges: the
  // group is listed, and Remove with OK takes the user out of it on the DC.
  void leaveTheLargeGroupPastItsFirstRange() {
    const TestServers& dc = TestServers::addc();
    const QString group = dc.value("ADDC_BIG_GROUP");
    int code = 0;
    // Range indexes start at 0, so 1500 asks for the 1,501st member onward. The server may answer
    // with a closed upper bound, hence the prefix match on the attribute name below.
    const QString out = vxtest::dcLdapsearch({"-D", dc.adminDn(), "-w", dc.adminPassword(), "-b",
                                              group, "-s", "base", "(objectClass=*)",
                                              "member;range=1500-*"},
                                             &code);
    QCOMPARE(code, 0);
    QString user;
    for (const QString& line : out.split('\n')) {
      if (!line.startsWith("member;range=1500-", Qt::CaseInsensitive)) continue;
      const QString value = line.section(':', 1).trimmed();
      // A double colon marks a base64 value, as for a DN with non-ASCII letters; otherwise the
      // text after the first colon is the DN.
      user = line.contains("::") ? QString::fromUtf8(QByteArray::fromBase64(
                                       line.section("::", 1).trimmed().toLatin1()))
                                 : value;
      // Takes the first member whose DN has an OU; if none has, the last one read remains.
      if (user.contains("OU=")) break;
    }
    QVERIFY2(!user.isEmpty(), qPrintable(out.left(400)));
    // Asks the DC anew on each call, so the same check serves before and after the removal. DNs
    // are compared with SameDn, not as plain strings.
    const auto inGroup = [&] {
      for (const QString& value : vxtest::dcValues(user, "memberOf"))
        if (SameDn(vxtest::dcText(value), group)) return true;
      return false;
    };
    QVERIFY(inGroup());
    {
      TADUserDlg dlg(nullptr, user, ldaps_.get(), EM_MODIFY);
      dlg.show();
      dlg.PageControl->setCurrentWidget(dlg.GroupSheet);
      QTreeWidget* list = dlg.GroupSheet->MembershipList;
      QTreeWidgetItem* row = nullptr;
      // The list shows names without the attribute type, so mid(3) drops "CN=" from the group's
      // first RDN.
      for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == FirstRdn(group).mid(3)) row = list->topLevelItem(i);
      QVERIFY2(row, qPrintable(user));
      list->setCurrentItem(row);
      QTest::mouseClick(dlg.GroupSheet->RemoveBtn, Qt::LeftButton);
      dlg.OKBtn->click();
      QVERIFY2(env_->messages.isEmpty(), qPrintable(env_->messages.join(" || ")));
    }
    // Read before the member is added back, which would hide the result, and asserted only after
    // that, because a failing QVERIFY returns at once.
    const bool left = !inGroup();
    QString restore;
    QVERIFY2(vxtest::ldapModify(dc,
                                "dn: " + group + "\nchangetype: modify\nadd: member\nmember: " +
                                    user + "\n\n",
                                &restore),
             qPrintable(restore));
    QVERIFY(left);
  }

  void newGroupIsADomainLocalSecurityGroup() {
    TAdGroupDlg dlg(nullptr, base_, ldaps_.get(), EM_ADD);
    dlg.cn->setText("Kladovshchiki");
    dlg.OKBtn->click();
    QVERIFY2(env_->messages.isEmpty(), qPrintable(env_->messages.join(" || ")));
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    const QString dn = dnOf("Kladovshchiki");
    // The signed form of 0x80000004: the security bit 0x80000000 plus 4 for domain local.
    QCOMPARE(dcValues(dn, "groupType"), QStringList{"-2147483644"});
    // Only cn was filled in, so the account name is derived from it.
    QCOMPARE(dcValues(dn, "sAMAccountName"), QStringList{"Kladovshchiki"});
  }

  void newComputer() {
    TAdComputerDlg dlg(nullptr, base_, ldaps_.get(), EM_ADD);
    dlg.cn->setText("ws01");
    dlg.OKBtn->click();
    QVERIFY2(env_->messages.isEmpty(), qPrintable(env_->messages.join(" || ")));
    const QString dn = dnOf("ws01");
    // "ws01" becomes upper case with the "$" that ends computer account names.
    QCOMPARE(dcValues(dn, "sAMAccountName"), QStringList{"WS01$"});
    // 4128 = 4096 (workstation account) + 32 (no password required).
    QCOMPARE(dcValues(dn, "userAccountControl"), QStringList{"4128"});
    QCOMPARE(dcValues(dn, "objectClass"),
             QStringList({"top", "person", "organizationalPerson", "user", "computer"}));
  }

  void newAndExistingContainer() {
    {
      TAdContainerDlg dlg(nullptr, base_, ldaps_.get(), EM_ADD);
      // Typed with a bare comma: the editor has to escape it, or the DN would split at that point.
      dlg.cn->setText("Box, One");
      dlg.description->setText("things");
      dlg.OKBtn->click();
      QVERIFY2(env_->messages.isEmpty(), qPrintable(env_->messages.join(" || ")));
    }
    const QString dn = "CN=Box\\, One," + base_;
    QCOMPARE(dcValues(dn, "objectClass"), QStringList({"top", "container"}));
    QCOMPARE(dcValues(dn, "description"), QStringList{"things"});
    TAdContainerDlg dlg(nullptr, dn, ldaps_.get(), EM_MODIFY);
    // Opening by the escaped DN must show the name unescaped again.
    QCOMPARE(dlg.cn->text(), QString("Box, One"));
    dlg.description->setText("other things");
    dlg.OKBtn->click();
    QVERIFY2(env_->messages.isEmpty(), qPrintable(env_->messages.join(" || ")));
    // A single value proves the description was replaced, not added to.
    QCOMPARE(dcValues(dn, "description"), QStringList{"other things"});
  }
};

QTEST_MAIN(DcEditorsTest)
#include "DcEditorsTest.moc"
