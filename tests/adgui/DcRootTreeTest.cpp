// The synchronisation window on the domain root of the Samba domain
// controller, with the account's shipped defaults ("Chase referrals" on): the
// root's one-level search, which the DC answers with references to its
// configuration partition, opens the tree at once and quietly.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "accounts/ui/Editors.h"
#include "directory/Config.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "tests/adgui/DcWindowEnv.h"
#include "tests/directory/ScriptedInteraction.h"
#include "tests/gui/EditorsWindow.h"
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
};

QTEST_MAIN(DcRootTreeTest)
#include "DcRootTreeTest.moc"
