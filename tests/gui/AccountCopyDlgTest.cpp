/*
 * Tests the dialog that asks for a connection name and a target folder: how its combo box lists
 * storages and folders, how SetTargetFolder and TargetFolder translate between a folder and its
 * row, and when accept() closes it. initTestCase builds the configuration tree once and keeps
 * pointers to three of its folders, which the cases share and leave unchanged. The order in which
 * folders and storages are added there fixes the row numbers the cases compare with.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "directory/Config.h"
#include "directory/ScriptedInteraction.h"
#include "directory/ui/Misc.h"
#include "sync/ui/AccountCopyDlg.h"

// Over the registry storage "Private" with Work\Test and an accounts file with
// Far, both open in the global configuration.
class AccountCopyDlgTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  TAccountFolder* work_ = nullptr;
  TAccountFolder* test_ = nullptr;
  TAccountFolder* fileRoot_ = nullptr;

 private slots:
  void initTestCase() {
    // Both variables are set before the configuration is created, so that what it looks up through
    // the XDG directories lands in the temporary home.
    qputenv("XDG_DATA_HOME", home_.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath("config").toUtf8());
    CreateGlobalConfig();
    TAccountFolder* root = GlobalConfig->Storages()[0]->RootFolder();
    work_ = root->Items()->AddFolder("Work", true);
    test_ = work_->Items()->AddFolder("Test", true);
    root->Items()->AddAccount("Srv", true);
    auto* file = new TXmlConfigStorage(home_.filePath("b.dwc"));
    file->RootFolder()->Items()->AddFolder("Far", true);
    GlobalConfig->AddStorage(file);
    fileRoot_ = file->RootFolder();
  }
  void cleanupTestCase() { FreeGlobalConfig(); }

  void itemsShowStoragesAndFoldersByDepth() {
    TAccountCopyDlg d;
    // Each string is text, image index and indent: 15 per level, so Test, two levels down, has 30.
    // The account Srv has no row.
    const QStringList expected = {"Private 0 0", "Work 2 15", "Test 2 30", "b.dwc 1 0", "Far 2 15"};
    QStringList items;
    for (int i = 0; i < d.StorageCbx->count(); ++i)
      items << QString("%1 %2 %3")
                   .arg(d.StorageCbx->itemText(i))
                   .arg(d.StorageCbx->itemData(i, vx::ImageIndexRole).toInt())
                   .arg(d.StorageCbx->itemData(i, TAccountCopyDlg::IndentRole).toInt());
    QCOMPARE(items, expected);
    QVERIFY(!d.StorageCbx->itemIcon(0).isNull());
    QCOMPARE(d.TargetFolder(), nullptr);
  }

  void targetFolderSelectsItsItem() {
    TAccountCopyDlg d;
    d.SetTargetFolder(GlobalConfig->Storages()[0]->RootFolder());
    QCOMPARE(d.StorageCbx->currentIndex(), 0);
    d.SetTargetFolder(fileRoot_);
    QCOMPARE(d.StorageCbx->currentText(), QString("b.dwc"));
    QCOMPARE(d.TargetFolder(), fileRoot_);
    d.SetTargetFolder(test_);
    QCOMPARE(d.StorageCbx->currentIndex(), 2);
    QCOMPARE(d.TargetFolder(), test_);
  }

  void okNeedsANameAndATarget() {
    ScriptedInteraction ui;
    TAccountCopyDlg d;
    d.SetTargetFolder(work_);
    d.show();
    d.accept();
    QVERIFY(d.isVisible());
    QCOMPARE(ui.messages, QStringList{"2|Error|You have to enter a name for this connection!"});
    // Mended: without a target the caller would copy into nothing.
    d.SetAccountName("Srv");
    // The name is filled in by now, so the second message can come from nothing but the cleared
    // selection.
    d.StorageCbx->setCurrentIndex(-1);
    d.accept();
    QVERIFY(d.isVisible());
    QCOMPARE(ui.messages.size(), 2);
    d.SetTargetFolder(work_);
    d.accept();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(d.AccountName(), QString("Srv"));
  }
};

QTEST_MAIN(AccountCopyDlgTest)
#include "AccountCopyDlgTest.moc"
