// Copy and move on the Samba domain controller as a user does them: the
// window connects with the account's shipped defaults over LDAPS, the search
// window finds the unit, "Copy" and "Move" pick the target in the copy
// dialog, and ldapsearch reads back what the DC then holds.
#include <QAction>
#include <algorithm>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "browser/ui/SearchFrm.h"
#include "browser/ui/SearchResults.h"
#include "directory/LDAPClasses.h"
#include "tests/adgui/DcWindowEnv.h"
#include "tests/directory/ScriptedInteraction.h"
#include "tests/gui/EditorsWindow.h"
#include "tests/gui/EntryCopyDriver.h"
#include "tests/gui/SearchWindow.h"
#include "tests/support/TestServers.h"

using vxtest::dcValues;
using vxtest::TestServers;

class DcCopyWindowTest : public vxtest::EditorsWindowTest {
  Q_OBJECT

  QString base_;
  TSearchFrm* search_ = nullptr;

  void searchBelow(const QString& dn) { vxtest::searchSubtree(search_, dn); }

 private slots:
  void initTestCase() {
    VX_QNEED_ADDC();
    const TestServers& dc = TestServers::addc();
    base_ = QString("OU=win-%1,").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0')) +
            dc.baseDn();
    const QString src = "OU=Отдел\\, продаж," + base_;
    QString out;
    QVERIFY2(vxtest::ldapModify(dc,
                                "dn: " + base_ + "\nobjectClass: organizationalUnit\n\n" +
                                    "dn: " + src + "\nobjectClass: organizationalUnit\n" +
                                    "description: Продажи\n\n" +
                                    "dn: CN=Contact Two," + src +
                                    "\nobjectClass: contact\nmail: two@vxad.test\n" +
                                    "telephoneNumber: +7 495 123-45-67\n\n" +
                                    "dn: OU=Dst," + base_ + "\nobjectClass: organizationalUnit\n\n",
                                &out, true),
             qPrintable(out));
    SetCertificateCaFile(dc.caFile());
    const QString error = openWindow("vxdccopy", base_, dc);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    search_ = vxtest::openSearchOn(main_, QString());
    QVERIFY(search_);
  }

  void cleanupTestCase() {
    delete search_;
    closeWindow();
  }

  // "Copy" of the unit into Dst: the DC holds the unit and the contact with
  // their values under new GUIDs of its own, and the source stays as it was.
  void copyByTheMenuEntry() {
    const QString src = "OU=Отдел\\, продаж," + base_;
    searchBelow(base_);
    TSearchListView* view = search_->ActiveList();
    QVERIFY(view);
    QCOMPARE(view->RowCount(), 4);
    const QStringList rows = vxtest::rowDns(view);
    const auto at = std::find_if(rows.begin(), rows.end(), [](const QString& dn) {
      return dn.startsWith("OU=Отдел", Qt::CaseInsensitive);
    });
    QVERIFY(at != rows.end());
    vxtest::selectDn(view, *at);
    vxtest::pickInDialog("OU=Dst");
    search_->ActCopy->trigger();
    QVERIFY2(answers_->messages.isEmpty(), qPrintable(answers_->messages.join(" || ")));
    const QString copy = "OU=Отдел\\, продаж,OU=Dst," + base_;
    const QStringList description = dcValues(copy, "description");
    QCOMPARE(description.size(), 1);
    QCOMPARE(vxtest::dcText(description[0]), QString("Продажи"));
    QCOMPARE(dcValues("CN=Contact Two," + copy, "mail"), QStringList{"two@vxad.test"});
    QCOMPARE(dcValues("CN=Contact Two," + copy, "telephoneNumber"),
             QStringList{"+7 495 123-45-67"});
    const QStringList guid = dcValues("CN=Contact Two," + copy, "objectGUID");
    QCOMPARE(guid.size(), 1);
    QVERIFY(guid != dcValues("CN=Contact Two," + src, "objectGUID"));
    QCOMPARE(dcValues("CN=Contact Two," + src, "mail"), QStringList{"two@vxad.test"});
  }

  // "Move" of the source unit into Dst under a new name: the DC holds it
  // there with the contact below it, and no longer at the old place.
  void moveByTheMenuEntry() {
    const QString src = "OU=Отдел\\, продаж," + base_;
    searchBelow(base_);
    TSearchListView* view = search_->ActiveList();
    QVERIFY(view);
    const QStringList rows = vxtest::rowDns(view);
    const auto at = std::find_if(rows.begin(), rows.end(), [this](const QString& dn) {
      return NormalizedDn(ParentDn(dn)) == NormalizedDn(base_) &&
             dn.startsWith("OU=Отдел", Qt::CaseInsensitive);
    });
    QVERIFY(at != rows.end());
    vxtest::selectDn(view, *at);
    vxtest::pickInDialog("OU=Dst", "Moved");
    search_->ActMove->trigger();
    QVERIFY2(answers_->messages.isEmpty(), qPrintable(answers_->messages.join(" || ")));
    QCOMPARE(dcValues("CN=Contact Two,OU=Moved,OU=Dst," + base_, "mail"),
             QStringList{"two@vxad.test"});
    QCOMPARE(dcValues(src, "objectClass"), QStringList{"<no entry>"});
    QVERIFY(vxtest::rowDns(view).contains("CN=Contact Two,OU=Moved,OU=Dst," + base_,
                                          Qt::CaseInsensitive));
  }
};

QTEST_MAIN(DcCopyWindowTest)
#include "DcCopyWindowTest.moc"
