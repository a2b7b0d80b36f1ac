// The attribute picker over a small schema of the test's own.
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include "browser/ui/PickAttributesDlg.h"
#include "directory/Schema.h"

namespace {

QStringList texts(const QListWidget* list) {
  QStringList t;
  for (int i = 0; i < list->count(); ++i) t << list->item(i)->text();
  return t;
}

// Texts must match a whole item, so a type with aliases needs "cn,commonName" and not "cn". Each
// one must be in the list, since front() on an empty result is undefined.
void select(QListWidget* list, const QStringList& items) {
  list->clearSelection();
  for (const QString& text : items) list->findItems(text, Qt::MatchExactly).front()->setSelected(true);
}

}  // namespace

// The dialogs take a pointer to the one schema, which therefore lives as long as the test object.
// No test changes it.
class PickAttributesDlgTest : public QObject {
  Q_OBJECT

  TLDAPSchema schema_;

 private slots:
  void initTestCase() {
    // Loaded out of alphabetical order, so the sorted lists below show that the dialog orders them
    // itself.
    schema_.Attributes()->LoadFromStrings(
        {"( 2.5.4.3 NAME ( 'cn' 'commonName' ) )", "( 0.9.2342.19200300.100.1.3 NAME 'mail' )",
         "( 2.5.4.4 NAME ( 'sn' 'surname' ) )", "( 1.1.1 NAME 'b' )", "( 1.1.2 NAME 'c' )"});
  }

  void namesInUseTakeAllTheirNames() {
    // "MAIL" is matched without regard to case and takes the schema's spelling; a name the schema
    // lacks is kept as typed.
    TPickAttributesDlg dlg(nullptr, &schema_, "cn,MAIL,unknownAttr");
    QCOMPARE(texts(dlg.DstList), (QStringList{"cn,commonName", "mail", "unknownAttr"}));
    QCOMPARE(texts(dlg.SrcList), (QStringList{"b", "c", "sn,surname"}));
    // Of each item only the first name is returned, so "cn,commonName" gives "cn".
    QCOMPARE(dlg.Attributes(), QString("cn,mail,unknownAttr"));
    QVERIFY(dlg.ExcludeBtn->isEnabled() && dlg.ExAllBtn->isEnabled());
    // A later name of a type finds its item too.
    TPickAttributesDlg other(nullptr, &schema_, "surname");
    QCOMPARE(texts(other.DstList), QStringList{"sn,surname"});
    QCOMPARE(other.Attributes(), QString("sn"));
  }

  void movedItemsArriveFromTheLastSelected() {
    TPickAttributesDlg dlg(nullptr, &schema_, "mail");
    select(dlg.SrcList, {"b", "c"});
    QTest::mouseClick(dlg.IncludeBtn, Qt::LeftButton);
    // Moved items are appended, not sorted in, and the last selected comes first: b and c arrive
    // as c, b.
    QCOMPARE(texts(dlg.DstList), (QStringList{"mail", "c", "b"}));
    // The item now at the first moved one's place is selected.
    QCOMPARE(dlg.SrcList->selectedItems().size(), 1);
    // b stood at row 0; with b and c gone that row holds "cn,commonName".
    QCOMPARE(dlg.SrcList->selectedItems().front()->text(), QString("cn,commonName"));
    select(dlg.DstList, {"mail"});
    QTest::mouseClick(dlg.ExcludeBtn, Qt::LeftButton);
    // On the way back an item is sorted in, so mail lands between cn and sn.
    QCOMPARE(texts(dlg.SrcList), (QStringList{"cn,commonName", "mail", "sn,surname"}));
    QCOMPARE(dlg.Attributes(), QString("c,b"));
  }

  void allAndNothing() {
    TPickAttributesDlg dlg(nullptr, &schema_, "");
    QVERIFY(!dlg.ExcludeBtn->isEnabled() && !dlg.ExAllBtn->isEnabled());
    QTest::mouseClick(dlg.IncAllBtn, Qt::LeftButton);
    QCOMPARE(dlg.SrcList->count(), 0);
    QVERIFY(!dlg.IncludeBtn->isEnabled() && !dlg.IncAllBtn->isEnabled());
    // Moving everything keeps the list's order, unlike moving a selection, which reverses it.
    QCOMPARE(dlg.Attributes(), QString("b,c,cn,mail,sn"));
    QTest::mouseClick(dlg.ExAllBtn, Qt::LeftButton);
    QCOMPARE(dlg.DstList->count(), 0);
    QCOMPARE(dlg.Attributes(), QString());
    QVERIFY(dlg.IncludeBtn->isEnabled());
  }
};

QTEST_MAIN(PickAttributesDlgTest)
#include "PickAttributesDlgTest.moc"
