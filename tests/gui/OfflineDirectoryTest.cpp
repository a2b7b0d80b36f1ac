// Offline directories as a user opens them: the load dialog over the demo
// file, Esc during a long load, and "Открыть LDIF..." in the main window with
// the tree, the values and the save question when the tab closes.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "directory/Config.h"
#include "browser/ui/EditEntryFrm.h"
#include "directory/DBConnection.h"
#include "directory/ui/QtInteraction.h"
#include "sync/ui/DBLoad.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "tests/directory/ScriptedInteraction.h"
#include "tests/gui/LargeLdif.h"
#include "tests/gui/ModalDriver.h"
#include "tests/gui/MainWindowEnv.h"
#include "tests/gui/TreeItems.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

using vxtest::TestServers;

using vxtest::childByText;

namespace {

// The demo file lies in the source tree, so a test that saves changes works on a copy.
QString demoFile() {
  return TestServers::sourceDir() + "/scripts/demo/directory.ldif";
}

// Lists the direct children only, in tree order, so a comparison also checks the order.
QStringList childTexts(QTreeWidgetItem* item) {
  QStringList texts;
  for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
  return texts;
}

// What a callback of the running load sees of its dialog, each time events
// are let through.
struct DialogWatch {
  QTimer timer;
  QString message;
  // The value -1 means that no visible dialog was ever sampled.
  int maximum = -1;
  int value = -1;
  bool appModal = false;
  std::function<void(TDBLoadDlg*)> onShow;
  explicit DialogWatch(QWidget* owner) {
    // A zero interval makes the timer fire whenever the load lets events through, which gives
    // samples in the middle of the blocking call.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [this, owner] {
      // The dialog is searched among the children of owner, so the watch needs the same window
      // that the load takes as its parent.
      auto* dlg = owner->findChild<TDBLoadDlg*>();
      // Without a visible dialog the fields keep their last values, so after the load they hold
      // the final sample.
      if (!dlg || !dlg->isVisible()) return;
      message = dlg->Message->text();
      maximum = dlg->ProgressBar->maximum();
      value = dlg->ProgressBar->value();
      appModal = dlg->windowModality() == Qt::ApplicationModal;
      // Runs on every sample, not just the first, so a callback that should act once needs its own
      // flag.
      if (onShow) onShow(dlg);
    });
    timer.start();
  }
};

}  // namespace

class OfflineDirectoryTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  vxtest::VexmoraTestDb db_;
  TMainFrm* main_ = nullptr;

  TLdapTreeView* tree() const { return main_->DirectoryTree(); }

 private slots:
  void initTestCase() {
    QString error;
    // Home directory, database and configuration must be ready before the main window is
    // constructed.
    QVERIFY2(vxtest::prepareMainWindow(home_, db_, "vxoffline", &error), qPrintable(error));
    main_ = new TMainFrm({"VxLdapIntegration"});
    main_->show();
    // One connection is open from the start, so the tests below compare tab counts with a number
    // taken beforehand.
    QCOMPARE(tree()->ConnectionCount(), 1);
  }

  void cleanupTestCase() {
    // The window goes first, so that it does not outlive the global configuration.
    delete main_;
    FreeGlobalConfig();
  }

  void dialogCountsObjectsAndFollowsThePosition() {
    TDBAccount account("directory.ldif");
    account.SetFileName(demoFile());
    // Must exist before the load starts, since LoadDBConnection returns only when the dialog is
    // finished.
    DialogWatch watch(main_);
    std::unique_ptr<TDBConnection> conn(LoadDBConnection(main_, &account));
    QVERIFY(conn);
    QCOMPARE(watch.message, QString("Parsing file %1: 45 objects loaded").arg(demoFile()));
    const int size = int(QFileInfo(demoFile()).size());
    QCOMPARE(watch.maximum, size);
    // Progress is measured in bytes of the file, not in objects: the maximum is the file size and
    // the last sample has reached it.
    QCOMPARE(watch.value, size);
    QVERIFY(watch.appModal);
    QVERIFY(!main_->findChild<TDBLoadDlg*>());
    QCOMPARE(conn->Root()->Children()->Count(), 4);
  }

  void escDuringALongLoadOpensNoTab() {
    QTemporaryDir dir;
    const QString path = dir.filePath("large.ldif");
    QVERIFY(vxtest::writeLargeLdif(path));
    TDBAccount account("large.ldif");
    account.SetFileName(path);
    ScriptedInteraction si;
    DialogWatch watch(main_);
    int seen = 0;
    bool sent = false;
    watch.onShow = [&](TDBLoadDlg* dlg) {
      seen = dlg->fNumObjects;
      // Waiting for ten objects puts the key press in the middle of the parsing, and the flag
      // keeps it to a single press.
      if (!sent && dlg->fNumObjects >= 10) {
        sent = true;
        QTest::keyClick(dlg, Qt::Key_Escape);
      }
    };
    const int tabs = tree()->ConnectionCount();
    tree()->ServerConnect(&account);
    QVERIFY(sent);
    // The last sampled count shows how far the load got, so a low number means that it stopped
    // soon after Escape.
    QVERIFY2(seen < 20000, qPrintable(QString::number(seen)));
    QCOMPARE(tree()->ConnectionCount(), tabs);
    // The connection list and the tab bar are counted separately, as a cancelled load must leave
    // neither with an extra item.
    QCOMPARE(tree()->Tabs()->count(), tabs);
    QVERIFY(si.questions.isEmpty());
  }

  void openLdifShowsUnitsUsersAndValuesAndAsksOnClose() {
    QTemporaryDir dir;
    const QString path = dir.filePath("directory.ldif");
    QVERIFY(QFile::copy(demoFile(), path));
    // The bytes are kept from before the load, to prove later that saving really changed the file.
    const QByteArray original = [&] {
      QFile f(path);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ScriptedInteraction si;
    vxtest::whenModal([&](QWidget* modal) {
      auto* dlg = qobject_cast<QFileDialog*>(modal);
      if (!dlg) return;
      // Typed, as a user does: selectFile() leaves the name alone once the
      // edit has the focus, which it gets at a moment of its own.
      auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
      QVERIFY(name);
      name->setText(path);
      // QFileDialog declares accept() as protected, so it is called by name through the
      // meta-object.
      QMetaObject::invokeMethod(dlg, "accept");
    });
    const int tabs = tree()->ConnectionCount();
    main_->OpenLdifBtn->click();
    QCOMPARE(tree()->ConnectionCount(), tabs + 1);
    // The new tab is appended, so its index equals the old count: with one tab before, it is at
    // index 1.
    QCOMPARE(tree()->Tabs()->currentIndex(), tabs);
    QCOMPARE(tree()->Tabs()->tabText(tabs), QString("directory.ldif"));
    QVERIFY(dynamic_cast<TDBConnection*>(tree()->CurrentConnection()));

    QTreeWidgetItem* root = tree()->Root();
    QVERIFY(root);
    QCOMPARE(root->text(0), QString(" [%1]").arg(path));
    QCOMPARE(childTexts(root),
             QStringList({"ou=Sales", "ou=Engineering", "ou=Support", "ou=Contractors"}));
    QTreeWidgetItem* sales = childByText(root, "ou=Sales");
    sales->setExpanded(true);
    QTreeWidgetItem* ivan = childByText(sales, "cn=Ivan Petrov 1");
    QVERIFY2(ivan, qPrintable(childTexts(sales).join(", ")));
    QVERIFY(childByText(sales, "ou=East"));
    main_->LDAPTree->setCurrentItem(ivan);
    QStringList rows;
    for (int i = 0; i < main_->ValueListView->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = main_->ValueListView->topLevelItem(i);
      // Text values are listed as name=value, others as name=type, so a picture appears as
      // "thumbnailPhoto=Image" and its bytes stay out of the comparison.
      rows << row->text(0) + "=" + (row->text(2) == "Text" ? row->text(1) : row->text(2));
    }
    QVERIFY2(rows.contains("sn=Petrov"), qPrintable(rows.join(", ")));
    QVERIFY(rows.contains("mail=ivan.petrov1@example.com"));
    // Names as the file spells them, here and in the entry editor.
    for (const QString row : {"givenName=Ivan", "objectClass=inetOrgPerson", "thumbnailPhoto=Image"})
      QVERIFY2(rows.contains(row), qPrintable(row + " not in " + rows.join(", ")));
    QCOMPARE(main_->StatusPanels[0]->text(), "Server: " + path);
    {
      auto* editor = new TEditEntryFrm(nullptr, "cn=Ivan Petrov 1,ou=Sales,dc=example,dc=com",
                                       tree()->CurrentConnection(), EM_MODIFY);
      QStringList names;
      // The last grid row is left out: with five rows the loop reads rows 0 to 3.
      for (int r = 0; r + 1 < editor->attrStringGrid->rowCount(); ++r)
        names << editor->attrStringGrid->item(r, 0)->text();
      // The editor has no parent and deletes itself some time after close(). The guarded pointer
      // turns null at that moment, and QTRY_VERIFY keeps events running until then.
      QPointer<TEditEntryFrm> closing(editor);
      editor->close();
      QTRY_VERIFY(!closing);
      for (const QString name : {"givenName", "sAMAccountName", "thumbnailPhoto"})
        QVERIFY2(names.contains(name), qPrintable(name + " not in " + names.join(", ")));
    }

    // An edit, then the tab is closed: Cancel keeps it, Yes saves and closes.
    TLdapEntry entry(tree()->CurrentConnection(), "cn=Ivan Petrov 1,ou=Sales,dc=example,dc=com");
    entry.Read();
    entry.GetNamedAttribute("title")->SetAsString("Architect");
    // The write reaches the loaded directory and not yet the file, which is why closing the tab
    // asks about saving.
    entry.Write();
    si.replies = {{vx::ModalResult::Cancel}};
    main_->DisconnectBtn->click();
    QCOMPARE(si.questions, QStringList{"|File " + path + " was modifed. Save changes?"});
    QCOMPARE(tree()->ConnectionCount(), tabs + 1);
    QVERIFY(tree()->Root());
    si.replies = {{vx::ModalResult::Yes}};
    main_->DisconnectBtn->click();
    // The list of questions keeps growing, so two entries mean that the second close asked once
    // more.
    QCOMPARE(si.questions.size(), 2);
    QCOMPARE(tree()->ConnectionCount(), tabs);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray saved = f.readAll();
    QVERIFY(saved != original);
    QVERIFY(saved.contains("title: Architect\r\n"));
    // Checks CRLF line ends, the spelling of the names and that the two attributes still follow
    // each other directly.
    QVERIFY(saved.contains("\r\ngivenName: Ivan\r\nsAMAccountName: ipetrov1\r\n"));
  }

  // An LDIF whose values name files of this computer: the question lists
  // every one in a list that scrolls, the window staying on the screen, and
  // Yes reads them.
  void anLdifNamingFilesListsEveryOneInAScrollingList() {
    QTemporaryDir dir;
    QByteArray ldif = "dn: dc=x\ndc: x\n\n";
    for (int i = 1; i <= 40; ++i) {
      const QString photo = dir.filePath(QString("%1.txt").arg(i));
      QFile f(photo);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("value " + QByteArray::number(i));
      // In LDIF ":<" means that the value is the content of the file behind the URL. The path is
      // filled in last, so a percent sign in it is not taken for a placeholder. For i = 40 the
      // entry is cn=p40,dc=x and its description comes from 40.txt.
      ldif += QString("dn: cn=p%1,dc=x\ncn: p%1\ndescription:< file://%2\n\n").arg(i).arg(photo).toUtf8();
    }
    const QString path = dir.filePath("files.ldif");
    {
      // The inner block closes the file, so its content is fully on disk before the program opens
      // it.
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(ldif);
    }
    vx::QtInteraction dialogs;
    // Real dialogs are needed here, as the layout of the question is under test. The pointer
    // refers to a local object and is cleared again after the click.
    vx::setInteraction(&dialogs);
    int rows = -1, scrollRange = -1;
    QRect frame;
    vxtest::whenModal([&](QWidget* modal) {
      auto* dlg = qobject_cast<QFileDialog*>(modal);
      if (!dlg) return;
      dlg->findChild<QLineEdit*>("fileNameEdit")->setText(path);
      // Queued before the file dialog is accepted, because the question appears while the click on
      // the open button is still blocking.
      vxtest::whenModal([&](QWidget* question) {
        auto* list = question->findChild<QListWidget*>("items");
        if (list) {
          rows = list->count();
          scrollRange = list->verticalScrollBar()->maximum();
          frame = question->frameGeometry();
        }
        // The ampersand that marks the shortcut key is removed, so "&Yes" matches too.
        for (QAbstractButton* b : question->findChildren<QAbstractButton*>())
          if (b->text().remove('&') == "Yes") b->click();
      });
      QMetaObject::invokeMethod(dlg, "accept");
    });
    const int tabs = tree()->ConnectionCount();
    main_->OpenLdifBtn->click();
    vx::setInteraction(nullptr);
    QCOMPARE(rows, 40);
    // A range above zero means that the rows do not all fit and the list scrolls instead of
    // stretching the window.
    QVERIFY(scrollRange > 0);
    // The frame includes the title bar, and the available geometry leaves out areas such as a task
    // bar.
    QVERIFY2(main_->screen()->availableGeometry().contains(frame),
             qPrintable(QString("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width())
                            .arg(frame.height())));
    QCOMPARE(tree()->ConnectionCount(), tabs + 1);
    tree()->Tabs()->setCurrentIndex(tabs);
    TLdapEntry e(tree()->CurrentConnection(), "cn=p40,dc=x");
    e.Read();
    // The last entry holds the text written to 40.txt, which shows that the files were read up to
    // the end of the list.
    QCOMPARE(e.Attributes()->AttributeOf("description")->Values(0)->AsString(), QString("value 40"));
    ScriptedInteraction si;
    main_->DisconnectBtn->click();
    QCOMPARE(tree()->ConnectionCount(), tabs);
  }
};

QTEST_MAIN(OfflineDirectoryTest)
#include "OfflineDirectoryTest.moc"
