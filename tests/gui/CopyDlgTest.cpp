// The target picker of copy and move over a registry storage with accounts
// and folders, the caller's connection on the fixture's slapd and an open
// offline directory of a stand-in main window.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "browser/ui/CopyDlg.h"
#include "browser/ui/DwControls.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/DBConnection.h"
#include "directory/ScriptedInteraction.h"
#include "directory/ui/MainWindowView.h"
#include "tests/gui/ModalDriver.h"
#include "tests/support/TestServers.h"

using vxtest::TestServers;

namespace {

// Takes the place of the main window that the dialog asks for open directories. The list holds
// plain pointers that initTestCase fills; the test class's unique_ptrs own the connections, so the
// list must not be used once those are reset.
class StandInMain : public IMainWindowView {
 public:
  QTreeWidgetItem* LocateEntry(const QString&, bool) override { return nullptr; }
  QList<TConnection*> Connections() const override { return connections; }
  QList<TConnection*> connections;
};

// Keeps the order in which the tree holds the children, so a comparison with the result checks
// sorting as well as content.
QStringList childTexts(const QTreeWidgetItem* node) {
  QStringList out;
  for (int i = 0; i < node->childCount(); ++i) out << node->child(i)->text(0);
  return out;
}

// Host and credentials are the same for each account, so port and base alone decide how it
// behaves: port 1 makes a connect fail although the rest is right.
void setLdap(TAccount* a, const QString& base, int port) {
  const TestServers& srv = TestServers::instance();
  a->SetServer(srv.ldapHost());
  a->SetPort(port);
  a->SetBase(base);
  a->SetUser(srv.adminDn());
  a->SetPassword(srv.adminPassword());
}

}  // namespace

class CopyDlgTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  StandInMain main_;
  std::unique_ptr<ScriptedInteraction> si_;
  QString base_;
  TAccount* fixture_ = nullptr;
  TAccount* broken_ = nullptr;
  TAccount* deep_ = nullptr;
  std::unique_ptr<TConnection> caller_;
  // Declared before offline_, which is built on its raw pointer, so that the account also outlives
  // the connection when members are destroyed in reverse order.
  std::unique_ptr<TDBAccount> offAccount_;
  std::unique_ptr<TDBConnection> offline_;

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    // Set before CreateGlobalConfig so that data and configuration looked up through these
    // variables land in the temporary folder, not in the user's own.
    qputenv("XDG_DATA_HOME", home_.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath("config").toUtf8());
    // Eight hex digits padded with zeros, so 0x1a2b gives "cpdlg-00001a2b". The random part keeps
    // the entries of separate runs on one server apart.
    const QString unit =
        QString("cpdlg-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    base_ = "ou=" + unit + "," + srv.baseDn();
    QString ldif = "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n";
    // A parent has to exist before its child is added, so ou=Alpha precedes ou=two. ou=beta goes
    // in ahead of ou=Alpha on purpose: the order expected later then comes from sorting, not from
    // insertion.
    for (const QString& dn : {"ou=beta," + base_, "ou=Alpha," + base_, "ou=two,ou=Alpha," + base_})
      ldif += "dn: " + dn + "\nobjectClass: organizationalUnit\nou: " + RdnValue(dn) + "\n\n";
    ldif += "dn: cn=person," + base_ + "\nobjectClass: person\ncn: person\nsn: P\n\n";
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));

    CreateGlobalConfig();
    TAccountFolder* root = GlobalConfig->Storages()[0]->RootFolder();
    // The order of these additions fixes the rows that the tests address by number: 0 off.ldif, 1
    // the storage, 2 Fixture, 3 Lab, 4 Broken, 5 Deep, 6 "Deep one". Adding an account or folder
    // here shifts them.
    fixture_ = root->Items()->AddAccount("Fixture", true);
    setLdap(fixture_, base_, srv.ldapPort());
    TAccountFolder* lab = root->Items()->AddFolder("Lab", true);
    broken_ = lab->Items()->AddAccount("Broken", true);
    setLdap(broken_, base_, 1);
    TAccountFolder* deep = lab->Items()->AddFolder("Deep", true);
    deep_ = deep->Items()->AddAccount("Deep one", true);
    setLdap(deep_, "ou=Alpha," + base_, srv.ldapPort());

    caller_ = std::make_unique<TConnection>(fixture_);
    ApplyAccountSettings(caller_.get(), fixture_);
    caller_->Connect();

    const QString file = home_.filePath("off.ldif");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("dn: ou=off,dc=x\nobjectClass: organizationalUnit\nou: off\n\n"
            "dn: ou=in,ou=off,dc=x\nobjectClass: organizationalUnit\nou: in\n\n");
    // Closing flushes the buffered text, so the file is complete for the offline connection that
    // is given only its name.
    f.close();
    offAccount_ = std::make_unique<TDBAccount>("off.ldif");
    offAccount_->SetFileName(file);
    offAccount_->SetBase("ou=off,dc=x");
    offline_ = std::make_unique<TDBConnection>(offAccount_.get());
    offline_->Base = "ou=off,dc=x";
    // The caller comes first here, yet the dialog lists the offline directory at row 0 and shows
    // the caller under its account at row 2.
    main_.connections = {caller_.get(), offline_.get()};
    SetMainFrm(&main_);
    // Records the messages the dialog raises, which connectFailureAndAccountsOfTheirOwn reads
    // back.
    si_ = std::make_unique<ScriptedInteraction>();
  }

  void cleanupTestCase() {
    si_.reset();
    SetMainFrm(nullptr);
    offline_.reset();
    caller_.reset();
    FreeGlobalConfig();
  }

  void captionsNameAndRdn_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("move");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("nameShown");
    QTest::newRow("one copied") << 1 << false << "Copy \"cn=a,ou=x\" to..." << true;
    QTest::newRow("one moved") << 1 << true << "Move \"cn=a,ou=x\" to..." << true;
    QTest::newRow("three copied") << 3 << false << "Copy 3 objects to..." << false;
    QTest::newRow("three moved") << 3 << true << "Move 3 objects to..." << false;
  }
  void captionsNameAndRdn() {
    QFETCH(int, count);
    QFETCH(bool, move);
    QFETCH(QString, caption);
    QFETCH(bool, nameShown);
    TCopyDlg d(nullptr, "cn=a,ou=x", count, move, caller_.get());
    // A child widget counts as visible only when its window is shown, so without this the name box
    // would report hidden in each row.
    d.show();
    QCOMPARE(d.windowTitle(), caption);
    QCOMPARE(d.edName->isVisible(), nameShown);
    QCOMPARE(d.Label2->isVisible(), nameShown);
    // The first entry's name and RDN also when the box is hidden.
    QCOMPARE(d.edName->text(), QString("a"));
    QCOMPARE(d.TargetRdn(), QString("cn=a"));
  }

  // Offline directories first, then the storage with its accounts and
  // folders depth first; the caller's account holds the caller's connection.
  void itemsAndTheCallersAccount() {
    TCopyDlg d(nullptr, "cn=a,ou=x", 1, false, caller_.get());
    QStringList items;
    for (int i = 0; i < d.cbConnections->ItemCount(); ++i) items << d.cbConnections->ItemText(i);
    QCOMPARE(items, QStringList({"off.ldif", GlobalConfig->Storages()[0]->Name(), "Fixture", "Lab",
                                 "Broken", "Deep", "Deep one"}));
    QCOMPARE(d.MainConnectionIdx(), 2);
    QCOMPARE(d.cbConnections->ItemIndex(), 2);
    QCOMPARE(d.TargetConnection(), caller_.get());
    // The row carries the caller's own connection object, compared by address, so the dialog works
    // on it and opens no second one.
    QCOMPARE(d.cbConnections->ItemObject(2), static_cast<void*>(caller_.get()));
    // Storages and folders cannot be chosen.
    for (int i = 0; i < 7; ++i)
      QCOMPARE(d.cbConnections->CanChoose(i), i != 1 && i != 3 && i != 5);
    // The caller's directory, children sorted, containers with a placeholder.
    QCOMPARE(d.TreeView->topLevelItemCount(), 1);
    QTreeWidgetItem* root = d.TreeView->topLevelItem(0);
    QCOMPARE(root->text(0), base_ + " [" + TestServers::instance().ldapHost() + "]");
    QVERIFY(root->isExpanded());
    // Units (image 13) first, then by text ignoring case.
    QCOMPARE(childTexts(root), QStringList({"ou=Alpha", "ou=beta", "cn=person"}));
    QTreeWidgetItem* alpha = nullptr;
    for (int i = 0; i < root->childCount(); ++i)
      if (root->child(i)->text(0) == "ou=Alpha") alpha = root->child(i);
    QVERIFY(alpha);
    QCOMPARE(alpha->childCount(), 1);
    // The value -1 marks the placeholder that makes an unread container expandable. Expanding
    // ou=Alpha replaces it with the real child, which is why only ou=two is left below.
    QCOMPARE(alpha->child(0)->data(0, Qt::UserRole).value<qintptr>(), qintptr(-1));
    alpha->setExpanded(true);
    QCOMPARE(childTexts(alpha), QStringList{"ou=two"});
  }

  // The offline connection belongs to no account of the storage, so the dialog puts it in a row of
  // its own at the top, under a fixed caption.
  void currentConnectionForOneWithoutAccount() {
    TCopyDlg d(nullptr, "ou=in,ou=off,dc=x", 1, true, offline_.get());
    QCOMPARE(d.cbConnections->ItemText(0), QString("Current connection"));
    QCOMPARE(d.MainConnectionIdx(), 0);
    QCOMPARE(d.TargetConnection(), offline_.get());
    QCOMPARE(d.TreeView->topLevelItem(0)->text(0), QString("ou=off,dc=x [%1]").arg(offline_->Server()));
    QCOMPARE(childTexts(d.TreeView->topLevelItem(0)), QStringList{"ou=in"});
  }

  void okNeedsANameAndANode() {
    TCopyDlg d(nullptr, "cn=a,ou=x", 1, false, caller_.get());
    d.show();
    // The name is already filled with "a" from the DN, so only the missing tree selection keeps
    // the button disabled here.
    QVERIFY(!d.OKBtn->isEnabled());
    d.TreeView->setCurrentItem(d.TreeView->topLevelItem(0));
    QVERIFY(d.OKBtn->isEnabled());
    QCOMPARE(d.TargetDn(), base_);
    d.edName->clear();
    QVERIFY(!d.OKBtn->isEnabled());
    // The box receives b\,c, with the comma already escaped. It must reach the RDN unchanged
    // behind the "cn=" taken from the source entry.
    d.edName->setText("b\\,c");
    QVERIFY(d.OKBtn->isEnabled());
    QCOMPARE(d.TargetRdn(), QString("cn=b\\,c"));
  }

  // A connect failure leaves the tree empty; an account of its own is opened
  // once and handed over with OK.
  void connectFailureAndAccountsOfTheirOwn() {
    TCopyDlg d(nullptr, "cn=a,ou=x", 1, false, caller_.get());
    // The recorder is shared by all tests of the class, so the check counts from the present size
    // instead of zero.
    const int before = si_->messages.size();
    // Row 4 is "Broken", whose port 1 refuses the connect.
    d.cbConnections->SetItemIndex(4);
    QCOMPARE(si_->messages.size(), before + 1);
    QVERIFY(si_->messages.last().startsWith(QString::number(int(vx::MessageKind::Error)) + "|"));
    QCOMPARE(d.TreeView->topLevelItemCount(), 0);
    QVERIFY(!d.OKBtn->isEnabled());
    QCOMPARE(d.TargetConnection(), nullptr);

    d.cbConnections->SetItemIndex(6);
    TConnection* own = d.TargetConnection();
    QVERIFY(own && own != caller_.get() && own->Connected());
    // Cuts the root's text at the first blank, which drops the server name in brackets and leaves
    // the DN.
    QCOMPARE(d.TreeView->topLevelItem(0)->text(0).section(' ', 0, 0), "ou=Alpha," + base_);
    d.cbConnections->SetItemIndex(2);
    d.cbConnections->SetItemIndex(6);
    QCOMPARE(d.TargetConnection(), own);  // reused, not opened again
    // Ownership passes to the test here. The caller's connection is refused below because caller_
    // owns it already, and a second owner would delete it twice.
    std::unique_ptr<TConnection> taken = d.TakeTargetConnection();
    QCOMPARE(taken.get(), own);
    d.cbConnections->SetItemIndex(2);
    QVERIFY(!d.TakeTargetConnection());  // never the caller's
  }

  void executeFillsTheTarget() {
    // Registered before ExecuteCopyDialog, which returns only after the dialog has closed; the
    // handler has to be waiting by then.
    vxtest::whenModalOf<TCopyDlg>([](TCopyDlg* d) {
      QTreeWidgetItem* root = d->TreeView->topLevelItem(0);
      for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->text(0) == "ou=beta") d->TreeView->setCurrentItem(root->child(i));
      d->edName->setText("z");
      QTest::mouseClick(d->OKBtn, Qt::LeftButton);
    });
    TTargetData target;
    QVERIFY(ExecuteCopyDialog(nullptr, "cn=a,ou=x", 1, target, caller_.get(), false));
    QCOMPARE(target.Connection, caller_.get());
    QCOMPARE(target.Dn, "ou=beta," + base_);
    QCOMPARE(target.Rdn, QString("cn=z"));
    // Empty because the chosen connection is the caller's; the target only borrows it.
    QVERIFY(!target.OwnedConnection);

    vxtest::whenModalOf<TCopyDlg>([](TCopyDlg* d) { QTest::mouseClick(d->CancelBtn, Qt::LeftButton); });
    QVERIFY(!ExecuteCopyDialog(nullptr, "cn=a,ou=x", 1, target, caller_.get(), false));
  }
};

QTEST_MAIN(CopyDlgTest)
#include "CopyDlgTest.moc"
