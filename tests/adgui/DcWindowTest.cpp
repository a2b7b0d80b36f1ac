// The synchronisation window on the Samba domain controller, with the
// account's shipped defaults, on the company's unit: the value list and its
// tips on the DC's real values, and Refresh after the DC restarted.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "accounts/ui/Editors.h"
#include "directory/Config.h"
#include "directory/LDAPClasses.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "tests/adgui/DcWindowEnv.h"
#include "tests/directory/ScriptedInteraction.h"
#include "tests/gui/EditorsWindow.h"
#include "tests/gui/SearchWindow.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

using vxtest::TestServers;

namespace {

QTreeWidgetItem* rowOf(QTreeWidget* list, const QString& name) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0).compare(name, Qt::CaseInsensitive) == 0)
      return list->topLevelItem(i);
  return nullptr;
}

}  // namespace

class DcWindowTest : public vxtest::EditorsWindowTest {
  Q_OBJECT

  const TestServers& dc() const { return TestServers::addc(); }

  // The entry focused in the tree, its values in the list.
  bool focus(const QString& dn) {
    QTreeWidgetItem* node = tree()->LocateEntry(dn, true);
    return node && node->text(0) == FirstRdn(dn) && rowOf(main_->ValueListView, "objectSid");
  }

 private slots:
  void initTestCase() {
    VX_QNEED_ADDC();
    SetCertificateCaFile(TestServers::addc().caFile());
    const QString error = openWindow("vxdcwin", dc().value("ADDC_COMPANY_UNIT"), TestServers::addc());
    QVERIFY2(error.isEmpty(), qPrintable(error));
  }

  void cleanupTestCase() {
    closeWindow();
  }

  void init() {
    if (answers_) answers_->messages.clear();
  }

  // The tips of a user's values as the DC holds them: its SID as the DC
  // writes it, an account that never expires as "Never", the account flags
  // by name.
  void tipsOfTheDcsValues_data() {
    QTest::addColumn<QString>("dnKey");
    QTest::addColumn<QString>("sam");
    QTest::addColumn<QString>("flags");
    QTest::newRow("enabled") << "ADDC_FULL_USER" << "ipetrov" << "Normal user account.";
    QTest::newRow("disabled") << "ADDC_DISABLED_USER" << "asmirnova"
                              << "Account is disabled\nNormal user account.";
  }

  void tipsOfTheDcsValues() {
    QFETCH(QString, dnKey);
    QFETCH(QString, sam);
    QFETCH(QString, flags);
    QVERIFY(focus(dc().value(dnKey)));
    QVERIFY2(answers_->messages.isEmpty(), qPrintable(answers_->messages.join(" || ")));
    QTreeWidget* list = main_->ValueListView;
    const QString sid = vxtest::dcAttribute(sam, "objectSid");
    QVERIFY2(sid.startsWith("S-1-5-21-"), qPrintable(sid));
    QCOMPARE(rowOf(list, "objectSid")->toolTip(1), sid);
    QCOMPARE(vxtest::dcAttribute(sam, "accountExpires"), QString("9223372036854775807"));
    QVERIFY(rowOf(list, "accountExpires"));
    QCOMPARE(rowOf(list, "accountExpires")->toolTip(1), QString("Never"));
    QVERIFY(rowOf(list, "userAccountControl"));
    QCOMPARE(rowOf(list, "userAccountControl")->toolTip(1), flags);
  }

  // A custom filter with the in-chain rule in the search window on the
  // company's unit: the groups that hold the user through another group too,
  // as the DC evaluates the rule; a plain filter finds the direct ones only.
  void searchWithTheInChainRule_data() {
    QTest::addColumn<QString>("rule");
    QTest::addColumn<int>("rows");
    QTest::newRow("in chain") << ":1.2.840.113556.1.4.1941:" << 4;
    QTest::newRow("direct") << "" << 3;
  }

  void searchWithTheInChainRule() {
    QFETCH(QString, rule);
    QFETCH(int, rows);
    const QString groups = dc().value("ADDC_GROUPS_UNIT");
    const QString outer = "CN=Chain outer," + groups;
    QString out;
    if (vxtest::dcValues(outer, "cn") == QStringList{"<no entry>"})
      QVERIFY2(vxtest::ldapModify(dc(),
                                  "dn: " + outer +
                                      "\nobjectClass: group\nsAMAccountName: chainouter\n"
                                      "member: CN=Руководители," +
                                      groups + "\n\n",
                                  &out, true),
               qPrintable(out));
    TSearchFrm* search = vxtest::openSearchOn(main_, QString());
    QVERIFY(search);
    search->PageControl->setCurrentWidget(search->CustomSheet);
    search->Memo1->setPlainText("(&(objectClass=group)(member" + rule + "=" +
                                dc().value("ADDC_FULL_USER") + "))");
    QTest::mouseClick(search->StartBtn, Qt::LeftButton);
    QVERIFY2(answers_->messages.isEmpty(), qPrintable(answers_->messages.join(" || ")));
    QVERIFY(search->ActiveList());
    QCOMPARE(search->ActiveList()->RowCount(), rows);
    search->close();
    delete search;
  }

  // Refresh after the DC restarted, which closed every connection: the
  // user's values again, on a connection opened and bound anew, quietly.
  void refreshAfterTheDcRestarts() {
    const QString user = dc().value("ADDC_FULL_USER");
    QVERIFY(focus(user));
    QVERIFY(TestServers::addcScript({"restart"}));
    main_->ValueListView->clear();
    QTest::mouseClick(main_->RefreshBtn, Qt::LeftButton);
    QVERIFY2(answers_->messages.isEmpty(), qPrintable(answers_->messages.join(" || ")));
    QVERIFY(rowOf(main_->ValueListView, "sAMAccountName"));
    QCOMPARE(rowOf(main_->ValueListView, "sAMAccountName")->text(1), QString("ipetrov"));
    QCOMPARE(main_->LDAPTree->currentItem()->text(0), FirstRdn(user));
  }
};

QTEST_MAIN(DcWindowTest)
#include "DcWindowTest.moc"
