// The directory side of the synchronisation window against the fixture's
// slapd: tabs, the tree read one level at a time, the first-level check boxes
// and the value list.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>
#include <functional>
#include <memory>

#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/ui/Export.h"
#include "platform/Interaction.h"
#include "sync/BdDriverTypes.h"
#include "sync/ui/ConnectionNode.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/ValueList.h"
#include "tests/gui/ModalDriver.h"
#include "tests/gui/TreeItems.h"
#include "tests/support/TestServers.h"

using vxtest::TestServers;

using vxtest::childByText;

namespace {

// Builds one LDIF record. The empty line at its end closes the record, so results can be joined
// with + into one text for ldapModify. The ou argument has to repeat the value in the DN's first
// part: "ou=Sales,..." goes with "Sales".
QString unitLdif(const QString& dn, const QString& ou) {
  return "dn: " + dn +
         "\nobjectClass: top\nobjectClass: organizationalUnit\nobjectClass: adObject\n"
         "objectCategory: organizationalUnit\nou: " +
         ou + "\n\n";
}

// A user record, closed by an empty line like a unit's. The sn is given apart from the cn so that
// a test can look for a value that the DN does not contain, such as "Builder" for cn=Bob.
QString userLdif(const QString& dn, const QString& cn, const QString& sn) {
  return "dn: " + dn +
         "\nobjectClass: top\nobjectClass: person\nobjectClass: organizationalPerson\n"
         "objectClass: inetOrgPerson\nobjectClass: user\nobjectCategory: person\ncn: " +
         cn + "\nsn: " + sn + "\n\n";
}

// Texts of the direct children only. They are sorted because a directory promises no order for
// search results; the expected lists in the tests are therefore written in alphabetical order.
QStringList childTexts(QTreeWidgetItem* item) {
  QStringList texts;
  for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
  texts.sort(Qt::CaseInsensitive);
  return texts;
}

}  // namespace

// Tests the tree view against a real directory. initTestCase writes a small subtree under a random
// unit and stores one account based on it; the tests share both and only read the directory. Each
// test that needs a tree builds its own Window and connects it, so tabs, ticks and read levels do
// not carry over, while errors_ and storage_ do. The last three tests, on tips, need no connection
// and work on entries made in memory.
class DirectoryTreeTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  // Declared after home_, so it is destroyed first, while the directory holding its file still
  // exists.
  std::unique_ptr<TXmlConfigStorage> storage_;
  // Owned here; vx::setInteraction gets only the raw pointer, which is why cleanupTestCase takes
  // it back before this object goes.
  std::unique_ptr<vx::UnattendedInteraction> interaction_;
  // Texts the program reported to the user. No init() empties the list between tests, so a test
  // that provokes an error has to clear it before and after.
  QStringList errors_;
  // DN of this run's own unit. Everything the shared account shows lies below it, whatever else
  // the directory holds.
  QString base_;
  // Made by storage_'s root folder in initTestCase and not deleted here.
  TAccount* account_ = nullptr;

  // The window's widgets: tree and value list in a panel, five status panels.
  struct Window {
    // First member, so destroyed last: the tree and the labels are its children and live until
    // then.
    QWidget panel;
    QTreeWidget* tree = new QTreeWidget(&panel);
    // Has no parent, unlike the tree, so the destructor must delete it.
    QTreeWidget* values = new QTreeWidget;
    QLabel* status[5];
    std::unique_ptr<TLdapTreeView> view;
    // The labels must exist before the view is made, because the view is given the whole array.
    Window() {
      auto* l = new QVBoxLayout(&panel);
      l->addWidget(tree);
      for (auto& s : status) s = new QLabel(&panel);
      view = std::make_unique<TLdapTreeView>(tree, values, status);
    }
    // The view works on these widgets and must go first. Without the reset, values would be
    // deleted while the view still existed, since members are destroyed only after this body has
    // run.
    ~Window() {
      view.reset();
      delete values;
    }
  };

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    // Points the user's data and configuration directories into the temporary directory, so that a
    // run neither reads nor changes the real ones.
    qputenv("XDG_DATA_HOME", home_.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath("config").toUtf8());
    interaction_ =
        std::make_unique<vx::UnattendedInteraction>([this](const QString& s) { errors_ << s; });
    vx::setInteraction(interaction_.get());

    // A random number as eight hex digits, padded with zeros: 48879 gives "tree-0000beef". The
    // entries are not removed at the end, so the name is what keeps one run from colliding with
    // another on the same directory.
    const QString unit =
        QString("tree-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    base_ = "ou=" + unit + "," + srv.baseDn();
    QString ldif = "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n";
    // Order matters from here on: an entry can be added only below an existing parent. The base
    // unit comes first, ou=Sales before Bob and ou=East, and ou=East before Eve.
    ldif += unitLdif("ou=Sales," + base_, "Sales");
    ldif += unitLdif("ou=Staff," + base_, "Staff");
    ldif += userLdif("cn=Carol," + base_, "Carol", "Chief");
    ldif += userLdif("cn=Bob,ou=Sales," + base_, "Bob", "Builder");
    ldif += unitLdif("ou=East,ou=Sales," + base_, "East");
    ldif += userLdif("cn=Eve,ou=East,ou=Sales," + base_, "Eve", "East");
    // Neither a user nor a unit: never in the tree.
    ldif += "dn: cn=Printer," + base_ + "\nobjectClass: device\ncn: Printer\n\n";
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));

    storage_ = std::make_unique<TXmlConfigStorage>(home_.filePath("accounts.dwc"));
    storage_->SetPasswordCanSave(true);
    // The tests connect with this account as often as they like; two tabs may share it.
    account_ = storage_->RootFolder()->Items()->AddAccount("Fixture", true);
    account_->SetServer(srv.ldapHost());
    account_->SetPort(srv.ldapPort());
    account_->SetBase(base_);
    account_->SetUser(srv.adminDn());
    account_->SetPassword(srv.adminPassword());
    account_->SetDirectoryType(dtActiveDirectory);
  }

  // Runs after the last test and ends the use of the raw pointer before interaction_ is destroyed
  // with the test object.
  void cleanupTestCase() { vx::setInteraction(nullptr); }

  void connectFillsTreeOneLevelWithTicks() {
    Window w;
    TConf conf;
    conf.EnRootGroups = {"OU=Staff"};  // stored as the directory wrote it
    // Given before connecting, because the first level gets its ticks from these settings as it is
    // filled.
    w.view->SetConf(&conf);
    w.view->ServerConnect(account_);

    QCOMPARE(w.view->Tabs()->count(), 1);
    QCOMPARE(w.view->Tabs()->tabText(0), QString("Fixture"));
    QCOMPARE(w.view->ConnectionCount(), 1);
    QTreeWidgetItem* root = w.view->Root();
    QVERIFY(root);
    QCOMPARE(root->text(0), QString("%1 [%2]").arg(base_, TestServers::instance().ldapHost()));
    QVERIFY(root->isExpanded());
    // Four entries lie directly below the base, but cn=Printer is left out, which leaves three.
    QCOMPARE(childTexts(root), QStringList({"cn=Carol", "ou=Sales", "ou=Staff"}));

    // First level: check boxes by the stored units, ignoring case.
    QTreeWidgetItem* sales = childByText(root, "ou=Sales");
    QTreeWidgetItem* staff = childByText(root, "ou=Staff");
    QTreeWidgetItem* carol = childByText(root, "cn=Carol");
    QCOMPARE(sales->checkState(0), Qt::Unchecked);
    QCOMPARE(staff->checkState(0), Qt::Checked);
    QCOMPARE(carol->checkState(0), Qt::Unchecked);

    // Units are read when opened: a placeholder until then; users are leaves.
    QVERIFY(TLdapTreeItem::Unread(sales));
    QCOMPARE(carol->childCount(), 0);
    // The level is read inside this call, so the children can be checked on the next lines without
    // waiting.
    sales->setExpanded(true);
    QVERIFY(!TLdapTreeItem::Unread(sales));
    QCOMPARE(childTexts(sales), QStringList({"cn=Bob", "ou=East"}));
    QTreeWidgetItem* east = childByText(sales, "ou=East");
    QVERIFY(TLdapTreeItem::Unread(east));
    // An invalid value means no check box at all, which differs from a box that is not ticked.
    QVERIFY(!east->data(0, Qt::CheckStateRole).isValid());  // below the first level

    // Ticks go to the settings at once, every text at most once.
    sales->setCheckState(0, Qt::Checked);
    // The settings hold "OU=Staff" while the item reads "ou=Staff". Removal has to ignore case as
    // well, or the old text would stay in the list beside "ou=Sales".
    staff->setCheckState(0, Qt::Unchecked);
    QCOMPARE(conf.EnRootGroups, QStringList({"ou=Sales"}));
    // ou=Sales is already ticked here. Three texts, not four, show that ticking it again adds no
    // second copy.
    w.view->SetAllTicks(true);
    QCOMPARE(conf.EnRootGroups.size(), 3);
    QCOMPARE(w.view->TickedUnits().size(), 3);
    w.view->SetAllTicks(false);
    QVERIFY(conf.EnRootGroups.isEmpty());
    QVERIFY(errors_.isEmpty());
  }

  // A ticked unit the directory no longer has (renamed, or deleted) stays on
  // the first level, ticked and marked as missing, so that the user sees why
  // a run names it and can tick its new name instead.
  void aTickedUnitTheDirectoryLacksShowsAsMissing() {
    Window w;
    TConf conf;
    conf.EnRootGroups = {"ou=Staff", "OU=Branch Novosibirsk"};
    w.view->SetConf(&conf);
    w.view->ServerConnect(account_);
    QTreeWidgetItem* root = w.view->Root();
    QVERIFY(root);
    // The three entries found in the directory, and after them one item for the stored unit that
    // matched none of them.
    QCOMPARE(root->childCount(), 4);
    QTreeWidgetItem* missing = root->child(3);
    QVERIFY2(missing->text(0).startsWith("OU=Branch Novosibirsk"), qPrintable(missing->text(0)));
    QVERIFY2(missing->text(0).contains("не найдено в каталоге"), qPrintable(missing->text(0)));
    QCOMPARE(missing->checkState(0), Qt::Checked);
    QCOMPARE(missing->childCount(), 0);
    QVERIFY(!missing->toolTip(0).isEmpty());
    // The list gives the text as stored, without the note that the item's label adds.
    QCOMPARE(w.view->TickedUnits(), QStringList({"ou=Staff", "OU=Branch Novosibirsk"}));

    // Focused, it shows no values and no error.
    w.tree->setCurrentItem(missing);
    QCOMPARE(w.values->topLevelItemCount(), 0);
    // Unticked, it leaves the settings; the new name is ticked as any unit.
    missing->setCheckState(0, Qt::Unchecked);
    childByText(root, "ou=Sales")->setCheckState(0, Qt::Checked);
    // The missing unit's text is gone and the newly ticked one is added at the end; ou=Staff keeps
    // its place.
    QCOMPARE(conf.EnRootGroups, QStringList({"ou=Staff", "ou=Sales"}));
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
  }

  void valueListShowsSelectedEntry() {
    Window w;
    TConf conf;
    w.view->SetConf(&conf);
    w.view->ServerConnect(account_);
    // Bob lies below a unit not opened yet, so LocateEntry reads the levels on the way. With true
    // as second argument it also makes the item it finds the current one, and that fills the value
    // list.
    QTreeWidgetItem* bob = w.view->LocateEntry("cn=Bob,ou=Sales," + base_, true);
    QVERIFY(bob);
    QCOMPARE(bob->text(0), QString("cn=Bob"));
    QCOMPARE(w.tree->currentItem(), bob);

    QTreeWidget* values = w.values;
    QVERIFY(values->topLevelItemCount() > 0);
    // Rows by attribute name in lower case. An attribute with several values, such as objectclass,
    // has one row for each, hence a list.
    QHash<QString, QStringList> rows;
    for (int i = 0; i < values->topLevelItemCount(); ++i) {
      QTreeWidgetItem* r = values->topLevelItem(i);
      rows[r->text(0).toLower()] << r->text(1);
      if (r->text(0).compare("objectclass", Qt::CaseInsensitive) == 0) {
        QVERIFY(r->font(0).bold());
      }
      QCOMPARE(r->text(2), QString("Text"));
    }
    // The entry was read whole, not only the objectclass the tree asked for.
    QCOMPARE(rows.value("sn"), QStringList({"Builder"}));
    QCOMPARE(rows.value("objectcategory"), QStringList({"person"}));
    QVERIFY(rows.value("objectclass").contains("user"));
    QVERIFY(w.status[3]->text().contains("cn=Bob,ou=Sales"));
    QCOMPARE(w.status[0]->text(), "Server: " + TestServers::instance().ldapHost());

    // A DN two unread levels down is found; one outside gives the deepest match.
    w.view->RefreshTree();
    QTreeWidgetItem* eve = w.view->LocateEntry("cn=Eve,ou=East,ou=Sales," + base_, true);
    QVERIFY(eve);
    QCOMPARE(eve->text(0), QString("cn=Eve"));
    QTreeWidgetItem* deep = w.view->LocateEntry("cn=Nobody,ou=East,ou=Sales," + base_, true);
    QCOMPARE(deep->text(0), QString("ou=East"));
    // With false only an exact match counts: the same DN that gave ou=East above now gives null.
    QVERIFY(!w.view->LocateEntry("cn=Nobody,ou=East,ou=Sales," + base_, false));
  }

  // The two columns are opposites: where only containers may be opened, a user has no expand
  // button, and otherwise it has one.
  void expandButtonsFollowTheContainerOption_data() {
    QTest::addColumn<bool>("enforce");
    QTest::addColumn<bool>("userExpandable");
    QTest::newRow("containers only") << true << false;
    QTest::newRow("every entry") << false << true;
  }
  void expandButtonsFollowTheContainerOption() {
    QFETCH(bool, enforce);
    QFETCH(bool, userExpandable);
    Window w;
    // Set before connecting, since it decides which items get a placeholder while the level is
    // filled.
    w.view->fEnforceContainer = enforce;
    w.view->ServerConnect(account_);
    QTreeWidgetItem* carol = childByText(w.view->Root(), "cn=Carol");
    QVERIFY(carol);
    QCOMPARE(TLdapTreeItem::Unread(carol), userExpandable);
    // ou=Staff is empty, yet it has a placeholder under both settings: what lies below a unit is
    // not known until it is opened.
    QVERIFY(TLdapTreeItem::Unread(childByText(w.view->Root(), "ou=Staff")));
    // Opening a leaf finds nothing below it and leaves no placeholder.
    carol->setExpanded(true);
    QCOMPARE(carol->childCount(), 0);
  }

  // The expected text ends in a comma so that the test can append base_; an empty text stands for
  // no choice.
  void pickEntry_data() {
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ok") << true << "cn=Bob,ou=Sales,";
    QTest::newRow("cancel") << false << "";
  }
  // Both rows choose Bob in the dialog and differ only in the button pressed. Cancel must
  // therefore drop a choice already made, not merely return nothing because nothing was chosen.
  void pickEntry() {
    QFETCH(bool, accept);
    QFETCH(QString, expected);
    Window w;
    QCOMPARE(w.view->PickEntry("Pick"), QString());  // no connection: nothing to pick
    w.view->ServerConnect(account_);
    // Has to be set up before PickEntry is called, because that call returns only once the dialog
    // has closed.
    vxtest::whenModal([accept](QWidget* dlg) {
      auto* tree = dlg->findChild<QTreeWidget*>("PickTree");
      QTreeWidgetItem* sales = childByText(tree->topLevelItem(0), "ou=Sales");
      sales->setExpanded(true);  // read on demand, like the main tree
      tree->setCurrentItem(childByText(sales, "cn=Bob"));
      dlg->findChild<QPushButton*>(accept ? "OkBtn" : "CancelBtn")->click();
    });
    const QString dn = w.view->PickEntry("Pick");
    QCOMPARE(dn, expected.isEmpty() ? QString() : expected + base_);
  }

  // The tree menu's "Export..." exports the focused node with its subtree.
  void exportItemExportsTheFocusedSubtree() {
    Window w;
    w.view->ServerConnect(account_);
    w.view->Tree()->setCurrentItem(childByText(w.view->Root(), "ou=Sales"));
    QAction* item = w.view->PopupMenu1->findChild<QAction*>("ExportItem");
    QVERIFY(item);
    // The menu is never opened here, so its signal is sent by hand before the item's state is
    // checked.
    emit w.view->PopupMenu1->aboutToShow();
    QVERIFY(item->isEnabled());
    const QString file = home_.filePath("sales.ldif");
    QString result;
    vxtest::whenModal([&](QWidget* dlg) {
      auto* exp = qobject_cast<TExportDlg*>(dlg);
      if (!exp) return;
      exp->edFileName->setText(file);
      exp->OKBtn->click();
      // Can be read straight after the click because the export is finished by the time click()
      // returns. The text is kept now, since the dialog is gone when the checks run.
      result = exp->ResultLabel->text();
      exp->CancelBtn->click();
    });
    item->trigger();
    // ou=Sales, Bob, ou=East and Eve.
    QCOMPARE(result, QString("Success: 4 Object(s) succesfully exported!"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The pattern needs a line break before "dn: ", and the first record starts the file without
    // one. Four records thus give three matches.
    QCOMPARE(f.readAll().count("\ndn: "), 3);
  }

  void tabsOpenAndClose() {
    Window w;
    TConf conf;
    w.view->SetConf(&conf);
    w.view->ServerConnect(account_);
    // The same account a second time opens a tab of its own instead of returning to the first.
    w.view->ServerConnect(account_);
    QCOMPARE(w.view->Tabs()->count(), 2);
    QCOMPARE(w.view->Tabs()->currentIndex(), 1);
    QCOMPARE(w.view->CurrentConnection(), w.view->GetConnection(1));
    // Closing the first of two makes the remaining one current.
    w.view->Tabs()->setCurrentIndex(0);
    QCOMPARE(w.view->CurrentConnection(), w.view->GetConnection(0));
    // Closes the current tab only; the first call leaves one connection, the second leaves none.
    w.view->ServerDisconnect();
    QCOMPARE(w.view->ConnectionCount(), 1);
    QCOMPARE(w.view->CurrentConnection(), w.view->GetConnection(0));
    QVERIFY(w.view->Root());
    w.view->ServerDisconnect();
    QCOMPARE(w.view->ConnectionCount(), 0);
    QCOMPARE(w.tree->topLevelItemCount(), 0);
    QCOMPARE(w.values->topLevelItemCount(), 0);
    QVERIFY(w.status[0]->text().isEmpty());
    // With no connection left even index 0 is out of range, and that throws instead of giving
    // null.
    QVERIFY_THROWS_EXCEPTION(Exception, w.view->GetConnection(0));
  }

  void cachedTreesComeBackAsTheyWere() {
    Window w;
    // With this on, a tab's items are kept when another tab is chosen, not read again on return.
    w.view->fCacheTreeViews = true;
    w.view->ServerConnect(account_);
    QTreeWidgetItem* sales = childByText(w.view->Root(), "ou=Sales");
    sales->setExpanded(true);
    QCOMPARE(sales->childCount(), 2);
    w.view->ServerConnect(account_);  // leaves the first tab, keeping its tree
    // The new tab has its own items: its ou=Sales is unread although the first tab's was opened.
    QVERIFY(TLdapTreeItem::Unread(childByText(w.view->Root(), "ou=Sales")));
    w.view->Tabs()->setCurrentIndex(0);
    // Compares pointers, so it proves that the very same items came back and not equal ones read
    // anew. The sales pointer from before the switch is still good for that reason.
    QCOMPARE(w.view->Root(), sales->parent());
    QCOMPARE(childTexts(sales), QStringList({"cn=Bob", "ou=East"}));
    w.view->ServerDisconnect();  // the kept tree of the other tab goes with its node
    QCOMPARE(w.view->ConnectionCount(), 1);
  }

  void failedConnectAddsNoTab() {
    Window w;
    // Differs from the shared account in its password, so the server is reached and the bind is
    // what fails.
    TAccount* bad = storage_->RootFolder()->Items()->AddAccount("Bad", true);
    bad->SetServer(TestServers::instance().ldapHost());
    bad->SetPort(TestServers::instance().ldapPort());
    bad->SetBase(base_);
    bad->SetUser(TestServers::instance().adminDn());
    bad->SetPassword("wrong");
    QVERIFY_THROWS_EXCEPTION(Exception, w.view->ServerConnect(bad));
    QCOMPARE(w.view->ConnectionCount(), 0);
    QCOMPARE(w.view->Tabs()->count(), 0);
  }

  // A unit whose children cannot be read when it is expanded, its directory
  // no longer answering, stays unread and closed, and the user is told why;
  // once the directory answers again, expanding it again reads it.
  void unitThatCannotBeReadStaysUnread() {
    // A server of its own, because pausing the shared one would stall whatever else uses it.
    const QString name =
        QString("treegone-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    const TestServers own = TestServers::startSlapd(name);
    QVERIFY2(own.isValid(), "no slapd of its own");
    // Stopped also when a check fails.
    const std::unique_ptr<void, std::function<void(void*)>> stop(
        this, [name](void*) { TestServers::stopSlapd(name); });
    const QString far = "ou=Far," + own.baseDn();
    QString out;
    QVERIFY2(vxtest::ldapModify(own, unitLdif(far, "Far") + userLdif("cn=Fay," + far, "Fay", "Far"),
                                &out),
             qPrintable(out));
    TAccount* account = storage_->RootFolder()->Items()->AddAccount(name, true);
    account->SetServer(own.ldapHost());
    account->SetPort(own.ldapPort());
    account->SetBase(own.baseDn());
    account->SetUser(own.adminDn());
    account->SetPassword(own.adminPassword());
    account->SetDirectoryType(dtActiveDirectory);
    // Given up 5 s after the limit.
    account->SetTimeLimit(1);
    {
      // The inner block ends the window, and with it the connection, before the account is deleted
      // below.
      Window w;
      w.view->ServerConnect(account);
      QTreeWidgetItem* unit = childByText(w.view->Root(), "ou=Far");
      QVERIFY(unit && TLdapTreeItem::Unread(unit));
      QVERIFY(TestServers::pauseSlapd(name, true));
      errors_.clear();
      // Does not return until the search is given up, so with the limit of 1 this step takes about
      // 6 seconds.
      w.tree->expandItem(unit);
      // Resumed ahead of the checks, because a failed check leaves the function at once and the
      // server would still be paused.
      QVERIFY(TestServers::pauseSlapd(name, false));
      QCOMPARE(errors_.size(), 1);
      QVERIFY2(errors_[0].contains("did not answer the search"), qPrintable(errors_[0]));
      QVERIFY(TLdapTreeItem::Unread(unit));
      // Needed for the retry too: expandItem does nothing on an item that is already open, so a
      // unit left open could not be read by expanding it again.
      QVERIFY(!unit->isExpanded());
      errors_.clear();
      w.tree->expandItem(unit);
      QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join(" | ")));
      QCOMPARE(childTexts(unit), QStringList{"cn=Fay"});
      QVERIFY(unit->isExpanded());
    }
    storage_->RootFolder()->Items()->DeleteItem(account);
  }

  void guidTipOnlyForSixteenBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("tip");
    // The first three fields are stored with the low byte first, the rest in order: 33 22 11 00
    // becomes 00112233, 55 44 becomes 4455, 77 66 becomes 6677, and 88 99 onward stays as it is.
    QTest::newRow("16 bytes") << QByteArray::fromHex("33221100554477668899aabbccddeeff")
                              << "{00112233-4455-6677-8899-AABBCCDDEEFF}";
    QTest::newRow("15 bytes") << QByteArray::fromHex("33221100554477668899aabbccddee") << "";
    QTest::newRow("17 bytes") << QByteArray::fromHex("33221100554477668899aabbccddeeff00") << "";
    QTest::newRow("empty") << QByteArray() << "";
  }
  void guidTipOnlyForSixteenBytes() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, tip);
    // An entry with no connection is enough here: the tip is made from the attribute's name and
    // bytes alone.
    TLdapEntry entry(nullptr, "cn=x");
    TLdapAttributeData* v = entry.Attributes()->Add("objectGUID")->AddValue(bytes);
    QCOMPARE(TValueList::InfoTip("objectGUID", v, true), tip);
  }

  void adTipsExplainSidsAndFlags_data() {
    QTest::addColumn<QString>("attr");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("ad");
    QTest::addColumn<QString>("tip");
    // Read as revision 1, a count of 5, the authority 5 in six bytes with the high byte first,
    // then five 32-bit numbers with the low byte first: 15 00 00 00 is 21, then 1, 2 and 3, and 50
    // 04 00 00 is 0x450, or 1104.
    const QByteArray sid = QByteArray::fromHex("010500000000000515000000010000000200000003000000"
                                               "50040000");
    QTest::newRow("objectSid") << "objectSid" << sid << true << "S-1-5-21-1-2-3-1104";
    QTest::newRow("objectSid, not AD") << "objectSid" << sid << false << "";
    // 514 is 512 + 2: bit 2 marks a disabled account and bit 512 a normal one, giving one line
    // each, the lower bit first.
    QTest::newRow("userAccountControl") << "userAccountControl" << QByteArray("514") << true
                                        << "Account is disabled\nNormal user account.";
    QTest::newRow("userAccountControl, not AD")
        << "userAccountControl" << QByteArray("514") << false << "";
    // The two marks of an account that never expires are no dates.
    QTest::newRow("accountExpires never") << "accountExpires" << QByteArray("9223372036854775807")
                                          << true << "Never";
    QTest::newRow("accountExpires 0") << "accountExpires" << QByteArray("0") << true << "Never";
  }
  void adTipsExplainSidsAndFlags() {
    QFETCH(QString, attr);
    QFETCH(QByteArray, value);
    QFETCH(bool, ad);
    QFETCH(QString, tip);
    TLdapEntry entry(nullptr, "cn=x");
    TLdapAttributeData* v = entry.Attributes()->Add(attr)->AddValue(value);
    QCOMPARE(TValueList::InfoTip(attr, v, ad), tip);
  }

  void timeTips_data() {
    QTest::addColumn<QString>("attr");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("ad");
    QTest::addColumn<QDateTime>("expected");  // invalid: no tip
    // The moment that the first three rows write in three notations; as Unix time it is
    // 1705314600.
    const QDateTime t(QDate(2024, 1, 15), QTime(10, 30), Qt::UTC);
    QTest::newRow("generalized") << "whenCreated"
                                 << "20240115103000.0Z" << false << t;
    QTest::newRow("unix seconds") << "modifyTimestamp" << QString::number(t.toSecsSinceEpoch())
                                  << false << t;
    // FILETIME counts steps of 100 ns from 1601. Adding the 11644473600 seconds between 1601 and
    // 1970 and multiplying by ten million gives 133497882000000000.
    QTest::newRow("filetime on AD")
        << "lastLogon" << QString::number((t.toSecsSinceEpoch() + 11644473600LL) * 10000000LL)
        << true << t;
    // Whole days since 1 January 1970: 19723 days reach 1 January 2024, and 14 more give 15
    // January.
    QTest::newRow("shadowexpire days") << "shadowExpire" << QString::number(19737) << false
                                       << QDateTime(QDate(2024, 1, 15), QTime(0, 0), Qt::UTC);
    QTest::newRow("not a time") << "lastName"
                                << "Smith" << false << QDateTime();
  }
  void timeTips() {
    QFETCH(QString, attr);
    QFETCH(QString, value);
    QFETCH(bool, ad);
    QFETCH(QDateTime, expected);
    TLdapEntry entry(nullptr, "cn=x");
    TLdapAttributeData* v = entry.Attributes()->Add(attr)->AddValue(value);
    const QString tip = TValueList::InfoTip(attr, v, ad);
    if (!expected.isValid()) {
      QVERIFY(tip.isEmpty());
      return;
    }
    // A moment is shown in local time, but a count of days names a date. Converting it would show
    // 14 January in a time zone west of Greenwich.
    const QDateTime shown = attr == "shadowExpire" ? expected : expected.toLocalTime();
    // Formatted with the default locale on this side too, so the check holds whatever language the
    // machine uses.
    QCOMPARE(tip, QLocale().toString(shown, QLocale::ShortFormat));
  }
};

// Runs the private slots in the order they are declared, with initTestCase first and
// cleanupTestCase last. The class is defined in a .cpp file, so its moc output has to be included
// below.
QTEST_MAIN(DirectoryTreeTest)
#include "DirectoryTreeTest.moc"
#include "sync/Conf.h"
