// The synchronisation window on the domain root of the Samba domain
// controller, with the account's shipped defaults ("Chase referrals" on): the
// root's one-level search, which the DC answers with references to its
// configuration partition, opens the tree at once and quietly; so does an
// account for the DC made in the connection manager.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "accounts/ui/Editors.h"
#include "directory/Config.h"
#include "sync/ui/ConnList.h"
#include "sync/ui/ConnPropDlg.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "tests/adgui/DcWindowEnv.h"
#include "tests/directory/ScriptedInteraction.h"
#include "tests/gui/EditorsWindow.h"
#include "tests/gui/ModalDriver.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

using vxtest::TestServers;

class DcRootTreeTest : public vxtest::EditorsWindowTest {
  Q_OBJECT


 private slots:
  void initTestCase() {
    VX_QNEED_ADDC();
    SetCertificateCaFile(TestServers::addc().caFile());
    const QString error = openWindow("vxdcroot", QString(), TestServers::addc());
    QVERIFY2(error.isEmpty(), qPrintable(error));
  }

  void cleanupTestCase() {
    closeWindow();
  }

  void init() {
    if (answers_) answers_->messages.clear();
  }

  // Down to a user of a nested unit from the root: every level read, the
  // root's units shown, nothing asked or told, well within a page's time-out.
  void theRootOpensAtOnce() {
    const TestServers& dc = TestServers::addc();
    const QString user = dc.value("ADDC_FULL_USER");
    QElapsedTimer clock;
    clock.start();
    QTreeWidgetItem* node = main_->DirectoryTree()->LocateEntry(user, true);
    const qint64 ms = clock.elapsed();
    QVERIFY2(answers_->messages.isEmpty(), qPrintable(answers_->messages.join(" || ")));
    QVERIFY(node);
    QCOMPARE(node->text(0), FirstRdn(user));
    QVERIFY2(ms < 10000, qPrintable(QString::number(ms)));
    QTreeWidgetItem* root = main_->LDAPTree->topLevelItem(0);
    QStringList units;
    for (int i = 0; i < root->childCount(); ++i) units << root->child(i)->text(0);
    QVERIFY2(units.contains("OU=Компания") && units.contains("OU=Domain Controllers"),
             qPrintable(units.join(" | ")));
  }

  // "Подключиться к LDAP" > "New connection": an account for the DC made in
  // the connection manager as a user makes it (name, server, LDAPS, base,
  // user and password; the rest as shipped) connects in a tab of its own,
  // whose tree shows the domain's units.
  void anAccountMadeInTheConnectionManager() {
    const TestServers& dc = TestServers::addc();
    TLdapTreeView* tree = main_->DirectoryTree();
    const int before = tree->ConnectionCount();
    QString made;
    vxtest::whenModalOf<TConnListFrm>([&](TConnListFrm* frm) {
      SelectPath(frm->TreeView, "Private");
      vxtest::whenModalOf<TConnPropDlg>([&](TConnPropDlg* d) {
        d->NameEd->setText("Domain controller");
        d->ServerEd->setText(dc.ldapHost());
        d->cbSSL->click();
        d->BaseEd->setEditText(dc.baseDn());
        d->UserEd->setText(dc.adminDn());
        d->PasswordEd->setText(dc.adminPassword());
        QTest::mouseClick(d->OKBtn, Qt::LeftButton);
      });
      frm->ActNewAccount->trigger();
      TAccount* account = frm->CurrentFolder()->Items()->AccountByName("Domain controller");
      if (!account) return frm->CancelBtn->click();
      made = account->Server() + ":" + QString::number(account->Port());
      frm->SelectAccounts({account});
      frm->OkBtn->click();
    });
    QTest::mouseClick(main_->ConnectBtn, Qt::LeftButton);
    QCOMPARE(made, dc.ldapHost() + ":636");
    QVERIFY2(answers_->messages.isEmpty(), qPrintable(answers_->messages.join(" || ")));
    QCOMPARE(tree->ConnectionCount(), before + 1);
    QCOMPARE(tree->Tabs()->tabText(tree->Tabs()->currentIndex()), QString("Domain controller"));
    QStringList units;
    for (int i = 0; i < tree->Root()->childCount(); ++i) units << tree->Root()->child(i)->text(0);
    QVERIFY2(units.contains("OU=Компания") && units.contains("OU=Domain Controllers"),
             qPrintable(units.join(" | ")));
  }
};

QTEST_MAIN(DcRootTreeTest)
#include "DcRootTreeTest.moc"
