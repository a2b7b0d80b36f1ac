/*
 * Drives the account manager window and its copy, export and import dialogs against real storages
 * in a temporary folder, then checks both what the window shows and what the storages or files
 * hold. Modal dialogs block the call that opens them, so a test first arms an answer (chooseFile,
 * answerDrop or whenModalOf) and only then triggers the action. Plain questions and error messages
 * go to the scripted interaction instead, which takes its answers from a list filled beforehand
 * and records what it was asked. Expected contents are written as flat path lines made by listing,
 * and tree nodes are found by the path of their captions.
 */
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>
#include <functional>
#include <memory>

#include "directory/AccountCertificates.h"
#include "directory/Config.h"
#include "directory/ScriptedInteraction.h"
#include "directory/ui/InputDlg.h"
#include "directory/ui/Misc.h"
#include "directory/ui/Validator.h"
#include "sync/ui/AccountCopyDlg.h"
#include "sync/ui/AccountExport.h"
#include "sync/ui/ConnList.h"
#include "sync/ui/ConnPropDlg.h"
#include "tests/gui/ModalDriver.h"

namespace {

using Reply = ScriptedInteraction::Reply;
using vx::ModalResult;

// Every folder and account of a storage in storage order (folders first),
// an account with "|user/password".
QStringList listing(TConfigStorage* s) {
  // A folder's whole subtree comes before the next folder, and a folder's own accounts come after
  // all its sub-folders. For the storage "Private" built in init this gives Work, Work\Test, T1,
  // W1, Srv, Adm. The root folder itself gets no line.
  QStringList out;
  // The walk calls itself, which a plain auto lambda cannot do by its own name, hence
  // std::function captured by reference.
  std::function<void(TAccountFolder*)> walk = [&](TAccountFolder* f) {
    for (TAccountFolder* sub : f->Items()->Folders()) {
      out << sub->Path();
      walk(sub);
    }
    for (TAccount* a : f->Items()->Accounts())
      out << a->Path() + "|" + a->User() + "/" + a->Password();
  };
  // Export results are compared with this list as a whole, so the order of the lines matters as
  // much as their text.
  walk(s->RootFolder());
  return out;
}

// The item of a path of texts ("Private\Work\Test").
QTreeWidgetItem* nodeAt(QTreeWidget* tree, const QString& path) {
  // Builds the path of each item from its parents' captions and returns the first match. The
  // comparison is exact, case included. Without a match the result is null, which tests also use
  // to show that a node is gone.
  for (QTreeWidgetItemIterator it(tree); *it; ++it) {
    QStringList parts;
    for (QTreeWidgetItem* i = *it; i; i = i->parent()) parts.prepend(i->text(0));
    if (parts.join('\\') == path) return *it;
  }
  return nullptr;
}

// A null folder gives a null account, so a lookup through folder() can be passed on without a
// check of its own.
TAccount* accountIn(TAccountFolder* folder, const QString& name) {
  return folder ? folder->Items()->AccountByName(name) : nullptr;
}

// Chooses `path` in the next file dialog; `overwrite` answers its question.
void chooseFile(const QString& path, bool overwrite = false) {
  // Only arms the answer, so it has to be called before the action that opens the dialog. The path
  // and the flag are captured by value because the handler runs after this function has returned.
  vxtest::whenModalOf<QFileDialog>([path, overwrite](QFileDialog* d) {
    // Typed as a user types it, into the name box once it has the focus:
    // until then the dialog puts the file still selected in its list (the
    // last one picked, its folder read in the background) into the box over
    // what was typed or chosen, a save dialog as well as an open one.
    QLineEdit* name = d->findChild<QLineEdit*>("fileNameEdit");
    (void)QTest::qWaitForWindowActive(d);
    // The results of both waits are dropped on purpose: if the focus does not arrive in time, the
    // path is typed anyway and the test's own checks decide.
    name->setFocus();
    (void)QTest::qWaitFor([name] { return name->hasFocus(); });
    name->setText(path);
    // Needed when the chosen file already exists and the dialog is a save dialog, which then asks
    // before it accepts. The answer must be armed before accept is queued below.
    if (overwrite)
      vxtest::whenModalOf<QMessageBox>([](QMessageBox* box) {
        // Queued, so that this handler has returned before the click closes the box.
        QMetaObject::invokeMethod(box->button(QMessageBox::Yes), "click", Qt::QueuedConnection);
      });
    // Accepting may open the overwrite question, which runs its own event loop. Queued, the call
    // starts after this handler has ended instead of blocking inside it.
    QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
  });
}

// Answers the next drag-and-drop question; `asked` receives its text.
void answerDrop(QString* asked, bool ok) {
  // The handler writes through the pointer later, so the string must live until the drop is over.
  // It stays empty if no question appears, and a comparison with the expected text then fails.
  vxtest::whenModalOf<TMessageDlg>([asked, ok](TMessageDlg* box) {
    *asked = box->text();
    // The text is read first, since the click ends the dialog.
    box->dlgButton(ok ? mbOK : mbCancel)->click();
  });
}

// One line per row with the first four columns joined by bars: name, server, base and user. The
// first row is the "New connection" entry and reads "New connection|||"; real accounts start at
// row 1.
QStringList rowsOf(const TConnListFrm& frm) {
  QStringList rows;
  for (int r = 0; r < frm.AccountsModel->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < 4; ++c) cells << frm.AccountsModel->index(r, c).data().toString();
    rows << cells.join('|');
  }
  return rows;
}

}  // namespace

// Over the registry storage "Private" (Work\Test two deep) and the account
// file b.dwc, both open in the global configuration; in.dwc is a file to
// import. A new world for every test and row.
class ConnListTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> home_;
  // Takes the place of the user for questions and error messages: replies holds the answers to
  // give, questions and messages what was shown.
  std::unique_ptr<ScriptedInteraction> ui_;
  // Points into the global configuration and is valid only between init and cleanup.
  TConfigStorage* private_ = nullptr;
  // Created in init and handed to the global configuration with AddStorage; the tests never delete
  // it themselves.
  TXmlConfigStorage* file_ = nullptr;

  // Needs home_, which exists only while a test runs. Data functions run before init, so they must
  // not call this directly.
  QString path(const QString& name) const { return home_->filePath(name); }
  // Well-formed XML that is no account file.
  QString writeJunk() const {
    // The file is closed when junk goes out of scope, so the text is on disk before the caller
    // uses the returned name.
    QFile junk(path("junk.dwc"));
    if (junk.open(QIODevice::WriteOnly)) junk.write("<?xml version=\"1.0\"?><Other/>");
    return junk.fileName();
  }
  TAccountFolder* folder(TConfigStorage* s, const QString& p) const {
    // The cast gives null for a path that leads to something other than a folder, so tests can use
    // the result directly as "this folder exists".
    return dynamic_cast<TAccountFolder*>(s->ByPath(p));
  }
  // "Private:Accounts\{Work}" and the like, for every item of every storage.
  QStringList allPaths() const {
    // Cuts each line at the first bar, dropping user and password: "Accounts\Srv|/" of the storage
    // Private becomes "Private:Accounts\Srv". Drops are judged by place alone.
    QStringList out;
    for (TConfigStorage* s : GlobalConfig->Storages())
      for (const QString& line : listing(s)) out << s->Name() + ":" + line.section('|', 0, 0);
    return out;
  }

  // Sets only these four values; port and SSL keep the defaults of a new account.
  static TAccount* account(TAccountFolder* f, const QString& name, const QString& server,
                           const QString& base, const QString& user, const QString& password) {
    TAccount* a = f->Items()->AddAccount(name, true);
    a->SetServer(server);
    a->SetBase(base);
    a->SetUser(user);
    a->SetPassword(password);
    return a;
  }

  // The tree node is chosen first because the account names are looked up in the folder the window
  // then shows. Each name must exist there. Without names the list selection is left to the
  // window.
  void select(TConnListFrm& frm, const QString& treePath, const QStringList& accounts = {}) {
    QTreeWidgetItem* node = nodeAt(frm.TreeView, treePath);
    // A failed check returns from this helper only; the calling test goes on, already marked as
    // failed.
    QVERIFY2(node, qPrintable(treePath));
    frm.TreeView->setCurrentItem(node);
    QList<TAccount*> list;
    for (const QString& name : accounts) list << accountIn(frm.CurrentFolder(), name);
    if (!list.isEmpty()) frm.SelectAccounts(list);
  }

 private slots:
  // The order matters: the folder, then the environment variables that point into it, then the
  // scripted interaction, and only then the global configuration, which must not touch the user's
  // own data.
  void init() {
    home_ = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", path("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
    ui_ = std::make_unique<ScriptedInteraction>();
    {
      // The file to import: Grp\G1 and Srv, with clear passwords.
      TXmlConfigStorage in(path("in.dwc"));
      // The import cases expect gpw and ipw to arrive, so this storage is told to keep passwords.
      // b.dwc below is left at the default, under which the properties dialog offers no password.
      in.SetPasswordCanSave(true);
      TAccountFolder* grp = in.RootFolder()->Items()->AddFolder("Grp", true);
      account(grp, "G1", "g.example", "dc=g", "cn=g1", "gpw");
      account(in.RootFolder(), "Srv", "i.example", "dc=i", "cn=in", "ipw");
      // Saved and closed at the end of the block, so later tests meet in.dwc as a plain file that
      // no storage has open.
      in.Save();
    }
    CreateGlobalConfig();
    // A fresh configuration starts with its registry storage in first place; b.dwc is added behind
    // it at the end.
    private_ = GlobalConfig->Storages()[0];
    TAccountFolder* root = private_->RootFolder();
    TAccountFolder* work = root->Items()->AddFolder("Work", true);
    TAccountFolder* test = work->Items()->AddFolder("Test", true);
    account(test, "T1", "t.example", "", "", "");
    account(work, "W1", "w.example", "dc=w", "cn=w1", "wpw");
    account(root, "Srv", "ldap.example", "dc=example,dc=org", "", "");
    account(root, "Adm", "10.0.0.1", "dc=x", "cn=admin", "pw1");
    file_ = new TXmlConfigStorage(path("b.dwc"));
    // Work, Srv and Adm exist in both storages on purpose: they make the name clashes that the
    // copy, drop and export tests need. Far exists only here, for transfers without a clash.
    TAccountFolder* fileRoot = file_->RootFolder();
    account(fileRoot->Items()->AddFolder("Far", true), "F1", "f.example", "", "cn=f1", "");
    account(fileRoot->Items()->AddFolder("Work", true), "W2", "w2.example", "", "cn=w2", "");
    account(fileRoot, "Srv", "s2.example", "", "cn=s2", "");
    account(fileRoot, "Adm", "a2.example", "", "cn=a2", "");
    // Written to disk as well, because tests open the same file by another path and check that it
    // survives closing.
    file_->Save();
    GlobalConfig->AddStorage(file_);
  }

  void cleanup() {
    // The configuration goes first, while the interaction and the folder it was built over still
    // exist. After this private_ and file_ must not be used until init sets them again.
    FreeGlobalConfig();
    ui_.reset();
    home_.reset();
  }

  // Creation from the stored keys, the list, and the keys written on close.
  void opensAsStoredAndWritesOnClose() {
    // The keys are written before the window is created, since it reads them while it is being
    // built. The path names a storage that is not open, and the sizes are larger than any screen.
    GlobalConfig->WriteString("ConList\\SelPath", "Closed.dwc\\Work");
    GlobalConfig->WriteInteger("ConList\\Width", 100000);
    GlobalConfig->WriteInteger("ConList\\Height", 100000);
    GlobalConfig->WriteInteger("ConList\\TreeWidth", 150);
    {
      // Lives in its own block so that it is closed and destroyed before the keys are read back.
      TConnListFrm frm;
      frm.show();
      const QSize avail = QGuiApplication::primaryScreen()->availableGeometry().size();
      QVERIFY(frm.width() <= avail.width());
      QVERIFY(frm.height() <= avail.height());
      // The tree width is taken as stored, while the window size above is cut down to the space
      // the screen has.
      QCOMPARE(frm.Splitter->sizes().value(0), 150);
      // A storage that is no longer open: the first node.
      QCOMPARE(frm.TreeView->currentItem()->text(0), QString("Private"));
      QCOMPARE(frm.Storage(), private_);
      QCOMPARE(frm.Label1->text(), QString());
      // Srv has no user, which the fourth column shows as "anonymous". The stored accounts keep
      // the order in which init added them, Srv before Adm.
      QCOMPARE(rowsOf(frm),
               (QStringList{"New connection|||", "Srv|ldap.example|dc=example,dc=org|anonymous",
                            "Adm|10.0.0.1|dc=x|cn=admin"}));
      QCOMPARE(frm.AccountsModel->index(0, 0).data(vx::ImageIndexRole).toInt(), 0);
      QCOMPARE(frm.AccountsModel->index(1, 0).data(vx::ImageIndexRole).toInt(), 1);
      // OK needs an account.
      QVERIFY(!frm.OkBtn->isEnabled());
      // Row 0 can be selected like an account but stands for none: Account() is null and OK stays
      // off.
      frm.AccountsSelection->setCurrentIndex(
          frm.AccountsModel->index(0, 0),
          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      QVERIFY(!frm.OkBtn->isEnabled());
      QCOMPARE(frm.Account(), nullptr);
      select(frm, "Private", {"Adm"});
      QVERIFY(frm.OkBtn->isEnabled());
      QCOMPARE(frm.Account()->Name(), QString("Adm"));
      // The file storage shows its file; its list keeps no selection.
      select(frm, "b.dwc");
      QCOMPARE(frm.Label1->text(), QDir::toNativeSeparators(path("b.dwc")));
      QCOMPARE(rowsOf(frm).value(1), QString("Srv|s2.example||cn=s2"));
      select(frm, "Private\\Work\\Test");
      // Small enough to fit the screen, so the same 400 and 300 must come back from the keys.
      frm.resize(400, 300);
      frm.reject();
    }
    QCOMPARE(GlobalConfig->ReadString("ConList\\SelPath", ""), QString("Private\\Work\\Test"));
    QCOMPARE(GlobalConfig->ReadInteger("ConList\\Width", 0), 400);
    QCOMPARE(GlobalConfig->ReadInteger("ConList\\Height", 0), 300);
    // The stored path, letters in any case, selects its deepest part.
    GlobalConfig->WriteString("ConList\\SelPath", "PRIVATE\\work\\Gone");
    TConnListFrm frm;
    QCOMPARE(SelectedPath(frm.TreeView), QString("Private\\Work"));
    QCOMPARE(rowsOf(frm), (QStringList{"New connection|||", "W1|w.example|dc=w|cn=w1"}));
  }

  // The menu entries stand in the order of the style numbers 0 to 3, so items[style] is the entry
  // for a style. Style 1 is the default, and merely opening the window already stores it.
  void viewStyles() {
    TConnListFrm frm;
    frm.show();
    QCOMPARE(frm.ViewStyle(), 1);
    QCOMPARE(GlobalConfig->ReadInteger("ConList\\ViewStyle", -1), 1);
    const QList<QAction*> items = frm.ViewStyleMenu->actions();
    QCOMPARE(items.size(), 4);
    struct Expect {
      int style;
      QWidget* view;
      int storageImage, folderImage, indent;
    };
    // Styles 0 and 3 use one set of tree images with the narrow indent, 1 and 2 the other with the
    // wide one. Only style 3 swaps the list for the table. Style 2 comes last because the checks
    // after the loop rely on it being in force.
    const Expect expects[] = {{0, frm.AccountsList, 2, 5, 22},
                              {3, frm.AccountsTable, 2, 5, 22},
                              {1, frm.AccountsList, 0, 3, 35},
                              {2, frm.AccountsList, 0, 3, 35}};
    for (const Expect& e : expects) {
      items[e.style]->trigger();
      QCOMPARE(GlobalConfig->ReadInteger("ConList\\ViewStyle", -1), e.style);
      QCOMPARE(frm.AccountsView(), e.view);
      // An account file has the image right after that of the registry storage, for example 3
      // beside 2 in style 0 and 1 beside 0 in style 1.
      QCOMPARE(nodeAt(frm.TreeView, "b.dwc")->data(0, vx::ImageIndexRole).toInt(),
               e.storageImage + 1);
      QCOMPARE(nodeAt(frm.TreeView, "Private")->data(0, vx::ImageIndexRole).toInt(),
               e.storageImage);
      QCOMPARE(nodeAt(frm.TreeView, "Private\\Work")->data(0, vx::ImageIndexRole).toInt(),
               e.folderImage);
      QCOMPARE(frm.TreeView->indentation(), e.indent);
    }
    QCOMPARE(frm.AccountsList->viewMode(), QListView::ListMode);
    // The menu shows the style in force.
    QMetaObject::invokeMethod(frm.ViewStyleMenu, "aboutToShow");
    QVERIFY(items[2]->isChecked() && !items[1]->isChecked());
    // The rebuilds kept the selection.
    QCOMPARE(SelectedPath(frm.TreeView), QString("Private"));
  }

  // Each caption gets the room it needs in the icon and list styles, also one
  // longer, or of more words, than the first row's ("New connection").
  void captionsAreNotCutOff_data() {
    QTest::addColumn<int>("style");
    QTest::newRow("small icons") << 0;
    QTest::newRow("large icons") << 1;
    QTest::newRow("list") << 2;
  }
  void captionsAreNotCutOff() {
    QFETCH(int, style);
    TAccountFolder* root = private_->RootFolder();
    // One caption is a single long word and the other has several words, so both widening and
    // wrapping are put to the test. They are added before the window exists, so no refresh is
    // needed.
    account(root, "Headquarters-directory-server", "hq.example", "", "", "");
    account(root, "Branch office north", "north.example", "", "", "");
    TConnListFrm frm;
    frm.resize(700, 500);
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    frm.ViewStyleMenu->actions()[style]->trigger();
    select(frm, "Private");
    QListView* list = frm.AccountsList;
    // Lets the change of style and folder take effect before the items are measured.
    QCoreApplication::processEvents();
    int rows = 0;
    for (int i = 0; i < frm.AccountsModel->rowCount(); ++i) {
      const QModelIndex index = frm.AccountsModel->index(i, 0);
      // What the item's delegate asks for with the list's own options.
      const QSize needs = list->sizeHintForIndex(index);
      const QRect got = list->visualRect(index);
      // Compares the room given with the room asked for, item by item. The message names the
      // caption and both sizes, since the numbers depend on the fonts of the machine.
      QVERIFY2(got.width() >= needs.width() && got.height() >= needs.height(),
               qPrintable(QString("%1: %2x%3 of %4x%5")
                              .arg(index.data().toString())
                              .arg(got.width())
                              .arg(got.height())
                              .arg(needs.width())
                              .arg(needs.height())));
      ++rows;
    }
    // New connection, Srv, Adm and the two accounts added above. The count keeps the loop from
    // passing on an empty list.
    QCOMPARE(rows, 5);
    frm.reject();
  }

  void newAccountAndProperties() {
    TConnListFrm frm;
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    // A double click on "New connection" opens the dialog for a new account.
    bool passwordEnabled = false;
    // The handler runs while the double click below is still being processed, so capturing local
    // variables by reference is fine here and their values are set when the click returns.
    vxtest::whenModalOf<TConnPropDlg>([&](TConnPropDlg* d) {
      passwordEnabled = d->PasswordEnable();
      d->NameEd->setText("New1");
      d->ServerEd->setText("n.example");
      // The port is not typed anywhere. The 636 checked below comes from ticking SSL, as this is
      // the standard port for LDAP over SSL.
      d->cbSSL->click();
      d->cbAnonymous->click();
      d->UserEd->setText("cn=n");
      d->PasswordEd->setText("npw");
      d->accept();
    });
    QListView* list = frm.AccountsList;
    // Until the list has laid out its items the rectangle is empty, and its centre would be no
    // place to click.
    QTRY_VERIFY(!list->visualRect(frm.AccountsModel->index(0, 0)).isEmpty());
    const QPoint at = list->visualRect(frm.AccountsModel->index(0, 0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(passwordEnabled);
    // The account must land in the folder shown in the tree, here the root of Private, and then
    // appear as the last row.
    TAccount* added = accountIn(private_->RootFolder(), "New1");
    QVERIFY(added);
    QCOMPARE(added->Server(), QString("n.example"));
    QVERIFY(added->SSL());
    QCOMPARE(added->Port(), 636);
    QCOMPARE(added->User() + "/" + added->Password(), QString("cn=n/npw"));
    QCOMPARE(rowsOf(frm).last(), QString("New1|n.example||cn=n"));

    // OK on "New connection" opens the dialog too and keeps the window.
    frm.AccountsSelection->setCurrentIndex(
        frm.AccountsModel->index(0, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    bool asked = false;
    vxtest::whenModalOf<TConnPropDlg>([&](TConnPropDlg* d) {
      asked = true;
      d->reject();
    });
    // Accepting with row 0 selected is turned into the dialog for a new account. Even though that
    // dialog is cancelled, the manager stays open, as there is no account to return.
    frm.done(QDialog::Accepted);
    QVERIFY(asked);
    QVERIFY(frm.isVisible());

    // Properties rename the account and keep what was not changed.
    select(frm, "Private", {"Adm"});
    QString shownName, shownUser;
    vxtest::whenModalOf<TConnPropDlg>([&](TConnPropDlg* d) {
      shownName = d->Name();
      shownUser = d->User();
      d->NameEd->setText("Admin");
      d->ServerEd->setText("10.0.0.2");
      d->accept();
    });
    frm.ActPropertiesAccount->trigger();
    QCOMPARE(shownName + "|" + shownUser, QString("Adm|cn=admin"));
    TAccount* renamed = accountIn(private_->RootFolder(), "Admin");
    QVERIFY(renamed);
    QVERIFY(!accountIn(private_->RootFolder(), "Adm"));
    // The password pw1 was never touched in the dialog and has to survive the change of name and
    // server.
    QCOMPARE(renamed->Server() + "|" + renamed->Password(), QString("10.0.0.2|pw1"));
    // The selection follows the account through its rename.
    QCOMPARE(frm.Account(), renamed);

    // An account file keeps no passwords: the dialog says so.
    select(frm, "b.dwc");
    vxtest::whenModalOf<TConnPropDlg>([&](TConnPropDlg* d) {
      // passwordEnabled is still true from the first dialog, so the check below fails also when
      // this dialog never opens.
      passwordEnabled = d->PasswordEnable();
      d->reject();
    });
    frm.ActNewAccount->trigger();
    QVERIFY(!passwordEnabled);
  }

  // The properties show the certificates accepted for the account's server
  // and port, kept in the user's store; a removal there leaves the others.
  // An accounts file's own list is not among them.
  void propertiesShowTheCertificatesAcceptedForTheServer() {
    TAccount* srv = accountIn(private_->RootFolder(), "Srv");
    // Certificates are kept by server and port. Two belong to ldap.example, the server of Srv; the
    // third has the same port but another server and must neither be shown nor removed.
    AddAcceptedCertificate("ldap.example", srv->Port(), "first");
    AddAcceptedCertificate("ldap.example", srv->Port(), "second");
    AddAcceptedCertificate("other.example", srv->Port(), "elsewhere");
    // Puts a list into the account file itself. The dialog for this account must come up empty,
    // because only the user's own store counts and that holds nothing for s2.example.
    accountIn(file_->RootFolder(), "Srv")
        ->WriteString("Connection\\AcceptedCertificates", QByteArray("planted").toBase64());
    TConnListFrm frm;
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    QList<QByteArray> shown;
    // Records the list shown and hands it back without its first entry: first and second become
    // second alone. On an empty list mid(1) is empty too, so the same handler serves the account
    // of b.dwc.
    const auto removeFirst = [&](TConnPropDlg* d) {
      shown = d->AcceptedCertificates();
      d->SetAcceptedCertificates(shown.mid(1));
      d->accept();
    };
    select(frm, "Private", {"Srv"});
    vxtest::whenModalOf<TConnPropDlg>(removeFirst);
    frm.ActPropertiesAccount->trigger();
    QCOMPARE(shown, (QList<QByteArray>{"first", "second"}));
    QCOMPARE(AcceptedCertificates("ldap.example", srv->Port()), QList<QByteArray>{"second"});
    QCOMPARE(AcceptedCertificates("other.example", srv->Port()), QList<QByteArray>{"elsewhere"});
    select(frm, "b.dwc", {"Srv"});
    vxtest::whenModalOf<TConnPropDlg>(removeFirst);
    frm.ActPropertiesAccount->trigger();
    // shown still held two entries from the first dialog, so an empty list also proves that the
    // second dialog was opened.
    QCOMPARE(shown, QList<QByteArray>{});
  }

  // Double click and Enter on an account close the window with OK.
  void choosingAnAccount() {
    TConnListFrm frm;
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    select(frm, "Private", {"Srv"});
    QTest::keyClick(frm.AccountsList, Qt::Key_Return);
    QCOMPARE(frm.result(), int(QDialog::Accepted));
    QVERIFY(!frm.isVisible());
    // The chosen account can still be read after the window has been hidden.
    QCOMPARE(frm.Account()->Name(), QString("Srv"));
  }

  void deleteAccounts() {
    TConnListFrm frm;
    select(frm, "Private", {"Srv"});
    // The reply has to be in place before the action, as the question is answered during the
    // trigger. Yes removes Srv, the No further down keeps W1.
    ui_->replies = {Reply{ModalResult::Yes}};
    frm.ActDeleteAccount->trigger();
    select(frm, "Private\\Work", {"W1"});
    ui_->replies = {Reply{ModalResult::No}};
    frm.ActDeleteAccount->trigger();
    // The recorded questions add up over both deletions, so one comparison covers the two of them
    // and their order.
    QCOMPARE(ui_->questions, (QStringList{"|Delete account \"Srv\"?", "|Delete account \"W1\"?"}));
    QVERIFY(!accountIn(private_->RootFolder(), "Srv"));
    QVERIFY(accountIn(folder(private_, "Accounts\\{Work}"), "W1"));
    // Several at once.
    select(frm, "Private");
    account(private_->RootFolder(), "Srv3", "", "", "", "");
    // The account was added directly to the storage, behind the window's back; the list learns of
    // it only through this refresh, and selecting it comes after.
    frm.RefreshAccountList();
    select(frm, "Private", {"Adm", "Srv3"});
    ui_->questions.clear();
    ui_->replies = {Reply{ModalResult::Yes}};
    frm.ActDeleteAccount->trigger();
    // A single account is named in its question, several share one general question and one
    // answer.
    QCOMPARE(ui_->questions, QStringList{"|Delete selected?"});
    QVERIFY(private_->RootFolder()->Items()->Accounts().isEmpty());
    QCOMPARE(rowsOf(frm), QStringList{"New connection|||"});
  }

  void multipleSelectionNeverKeepsNewConnection() {
    TConnListFrm frm;
    QItemSelectionModel* sel = frm.AccountsSelection;
    const auto rows = [&] {
      QStringList names;
      for (int r = 0; r < frm.AccountsModel->rowCount(); ++r)
        if (sel->isRowSelected(r)) names << frm.AccountsModel->index(r, 0).data().toString();
      return names;
    };
    // Adds a row without clearing the others, as a Ctrl click does, so the window's own rule about
    // row 0 is what decides the result.
    const auto add = [&](int row) {
      sel->select(frm.AccountsModel->index(row, 0),
                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    sel->setCurrentIndex(frm.AccountsModel->index(0, 0),
                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Row 0 was selected alone; once Adm in row 2 joins, row 0 drops out.
    add(2);
    QCOMPARE(rows(), QStringList{"Adm"});
    add(1);
    // The other direction: with two accounts selected, adding row 0 has no effect.
    add(0);
    QCOMPARE(rows(), (QStringList{"Srv", "Adm"}));
    // The current item first, then the others in list order.
    sel->setCurrentIndex(frm.AccountsModel->index(2, 0), QItemSelectionModel::NoUpdate);
    QStringList names;
    for (TAccount* a : frm.GetSelectedItems()) names << a->Name();
    QCOMPARE(names, (QStringList{"Adm", "Srv"}));
  }

  // A rename the configuration refuses is reported and the old caption stays.
  void renameInPlace() {
    TConnListFrm frm;
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    // Runs one rename from action to closed editor. While the editor is open, OK and Delete must
    // be off, so that Enter and Del serve the text and not the window. The states are polled
    // because they may change only after events are handled.
    const auto rename = [&](QAction* action, const QString& text) {
      QTRY_VERIFY(action->isEnabled());
      action->trigger();
      auto* editor = qobject_cast<QLineEdit*>(frm.Editor());
      QVERIFY(editor);
      QTRY_VERIFY(!frm.ActDeleteAccount->isEnabled() && !frm.OkBtn->isEnabled());
      editor->setText(text);
      QTest::keyClick(editor, Qt::Key_Return);
      // The next step starts only when the editor is gone; this holds for a refused name too, as
      // the editor does not stay open for another try.
      QTRY_VERIFY(!frm.Editor());
    };
    select(frm, "Private", {"Adm"});
    // Clashes with Srv although the case differs, so names are compared without regard to case.
    rename(frm.ActRenameAccount, "srv");
    QCOMPARE(ui_->messages, QStringList{"2|Error|An item named \"srv\" already exists!"});
    QCOMPARE(frm.AccountsModel->index(2, 0).data().toString(), QString("Adm"));
    rename(frm.ActRenameAccount, "Adm2");
    QCOMPARE(frm.AccountsModel->index(2, 0).data().toString(), QString("Adm2"));
    QVERIFY(accountIn(private_->RootFolder(), "Adm2"));
    QTRY_VERIFY(frm.ActDeleteAccount->isEnabled());

    select(frm, "Private\\Work");
    QVERIFY(frm.ActRenameFolder->isEnabled());
    // The question mark makes the name invalid. This is the second message in all, and the node
    // keeps its old caption.
    rename(frm.ActRenameFolder, "W?rk");
    QCOMPARE(ui_->messages.size(), 2);
    QCOMPARE(nodeAt(frm.TreeView, "Private\\Work")->text(0), QString("Work"));
    rename(frm.ActRenameFolder, "Job");
    QVERIFY(nodeAt(frm.TreeView, "Private\\Job"));
    // The sub-folder is found below the new name, so the rename took the contents along.
    QVERIFY(folder(private_, "Accounts\\{Job}\\{Test}"));
    // Storages cannot be renamed.
    select(frm, "Private");
    QVERIFY(!frm.ActRenameFolder->isEnabled());
    QVERIFY(!(frm.TreeView->currentItem()->flags() & Qt::ItemIsEditable));
  }

  void foldersAndStorages() {
    TConnListFrm frm;
    frm.show();
    select(frm, "Private\\Work");
    // Types a name into the input box of the New folder action. The folder is created in the node
    // selected in the tree.
    const auto newFolder = [&](const QString& name) {
      vxtest::whenModalOf<TInputDlg>([name](TInputDlg* d) {
        d->Edit->setText(name);
        d->OKBtn->click();
      });
      frm.ActNewFolder->trigger();
    };
    newFolder("  Sub ");
    // The blanks around the typed name are cut off.
    QVERIFY(folder(private_, "Accounts\\{Work}\\{Sub}"));
    QTreeWidgetItem* sub = nodeAt(frm.TreeView, "Private\\Work\\Sub");
    QVERIFY(sub && sub->parent()->isExpanded());
    QCOMPARE(sub->data(0, vx::ImageIndexRole).toInt(), 3);
    // Clashes with Test, which differs only in case. That it clashes at all also shows that Work
    // is still the current folder and the new Sub was not selected.
    newFolder("test");
    QCOMPARE(ui_->messages, QStringList{"2|Error|Folder with name \"test\" already exists."});
    // Test and Sub; the refused folder was not added.
    QCOMPARE(folder(private_, "Accounts\\{Work}")->Items()->Folders().size(), 2);

    // Delete folder: its own question for an empty and a full folder.
    frm.TreeView->setCurrentItem(sub);
    QVERIFY(frm.pbDeleteFolder->isVisible() && !frm.pbDeleteStorage->isVisible());
    // Two answers, taken in order: Yes for the empty Sub, No for Work, which still holds Test and
    // W1.
    ui_->replies = {Reply{ModalResult::Yes}, Reply{ModalResult::No}};
    frm.ActDeleteFolder->trigger();
    select(frm, "Private\\Work");
    frm.ActDeleteFolder->trigger();
    QCOMPARE(ui_->questions, (QStringList{"|Delete folder \"Sub\"?",
                                          "|The folder \"Work\" is not empty. Delete anyway?"}));
    QVERIFY(!nodeAt(frm.TreeView, "Private\\Work\\Sub"));
    QVERIFY(folder(private_, "Accounts\\{Work}\\{Test}"));

    // Only an account file can be closed; its file stays.
    select(frm, "Private");
    QVERIFY(!frm.ActDeleteStorage->isEnabled() && !frm.ActDeleteFolder->isEnabled());
    select(frm, "b.dwc");
    // The two buttons take turns: the one for closing a storage shows on a storage node, the one
    // for deleting a folder on a folder node.
    QVERIFY(frm.ActDeleteStorage->isEnabled() && frm.pbDeleteStorage->isVisible());
    frm.ActDeleteStorage->trigger();
    QCOMPARE(GlobalConfig->Storages().size(), 1);
    QVERIFY(!nodeAt(frm.TreeView, "b.dwc"));
    QVERIFY(QFile::exists(path("b.dwc")));
  }

  // A storage is opened once whatever the spelling of its path; an account
  // file that cannot be read opens nothing.
  void newAndOpenStorage() {
    // A link inside the folder that points to the folder itself, so link/b.dwc and b.dwc are two
    // spellings of one file.
    QVERIFY(QFile::link(home_->path(), path("link")));
    TConnListFrm frm;
    frm.show();
    // The file exists, so the save dialog asks about overwriting and gets Yes. Still nothing may
    // be overwritten: the storage already open is selected instead of a new one being created.
    chooseFile(path("link/b.dwc"), true);
    frm.ActNewStorage->trigger();
    QCOMPARE(GlobalConfig->Storages().size(), 2);
    QCOMPARE(SelectedPath(frm.TreeView), QString("b.dwc"));
    QCOMPARE(listing(file_).size(), 6);  // not emptied

    chooseFile(path("c.dwc"));
    frm.ActNewStorage->trigger();
    QCOMPARE(GlobalConfig->Storages().size(), 3);
    QVERIFY(nodeAt(frm.TreeView, "c.dwc"));
    // Creating a storage adds its node but leaves the selection where it was.
    QCOMPARE(SelectedPath(frm.TreeView), QString("b.dwc"));

    chooseFile(writeJunk());
    frm.ActOpenStorage->trigger();
    // The junk file adds no storage and causes one error message.
    QCOMPARE(GlobalConfig->Storages().size(), 3);
    QCOMPARE(ui_->messages.size(), 1);
    QVERIFY2(ui_->messages[0].contains("is not an Dirwright accounts file"),
             qPrintable(ui_->messages[0]));

    chooseFile(path("in.dwc"));
    frm.ActOpenStorage->trigger();
    QCOMPARE(GlobalConfig->Storages().size(), 4);
    QVERIFY(nodeAt(frm.TreeView, "in.dwc\\Grp"));
  }

  void copyAccounts() {
    TConnListFrm frm;
    select(frm, "Private", {"Srv"});
    QString title;
    // The title and target are read before they are changed, to check what the dialog offers at
    // first: the name of the account and the current folder, whose name as a root is "Accounts".
    vxtest::whenModalOf<TAccountCopyDlg>([&](TAccountCopyDlg* d) {
      title = d->windowTitle() + "|" + d->AccountName() + "|" + d->TargetFolder()->Name();
      d->SetAccountName("Adm");
      d->SetTargetFolder(file_->RootFolder());
      d->accept();
    });
    // A name edited in the box: its clash is asked without "Repeat for all".
    ui_->replies = {Reply{ModalResult::No}};
    frm.ActCopyAccount->trigger();
    QCOMPARE(title, QString("Copy Private.Srv to...|Srv|Accounts"));
    QCOMPARE(ui_->questions.size(), 1);
    QVERIFY(!ui_->questions[0].endsWith("|Repeat for all"));
    QCOMPARE(accountIn(file_->RootFolder(), "Adm [2]")->Server(), QString("ldap.example"));
    QVERIFY(!frm.AccountsSelection->hasSelection());

    account(private_->RootFolder(), "Third", "", "", "", "");
    frm.RefreshAccountList();
    select(frm, "Private", {"Srv", "Adm", "Third"});
    bool nameEnabled = true;
    // With several accounts the name box only shows a summary, first and last name, and is
    // disabled, since one name cannot serve them all.
    vxtest::whenModalOf<TAccountCopyDlg>([&](TAccountCopyDlg* d) {
      title = d->windowTitle() + "|" + d->AccountName();
      nameEnabled = d->NameEd->isEnabled();
      d->accept();  // into the current folder
    });
    ui_->questions.clear();
    // The second value ticks "Repeat for all". Copied into their own folder, all three accounts
    // clash with themselves, yet this one answer is enough for them.
    ui_->replies = {Reply{ModalResult::No, true}};
    frm.ActCopyAccount->trigger();
    QCOMPARE(title, QString("Copy selection to...|Srv,..., Third"));
    QVERIFY(!nameEnabled);
    // One question for all three.
    QCOMPARE(ui_->questions.size(), 1);
    QVERIFY(ui_->questions[0].endsWith("|Repeat for all"));
    QCOMPARE(rowsOf(frm).size(), 7);  // New connection, three, three copies
    QVERIFY(accountIn(private_->RootFolder(), "Third [2]"));
  }

  void drops_data() {
    QTest::addColumn<QString>("from");          // the selected tree node
    QTest::addColumn<QStringList>("accounts");  // dragged from the list; none: the node
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<QString>("question");  // empty: the drop is refused
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QList<int>>("replies");  // clash answers, as ModalResult, then ticked
    QTest::addColumn<int>("clashQuestions");
    QTest::addColumn<QStringList>("has");
    QTest::addColumn<QStringList>("lacks");
    const QList<int> none;
    // This row and the four after it are refused. They have an empty question, and the test ends
    // for them once CanDrop has said no.
    QTest::newRow("folder on its parent")
        << "Private\\Work" << QStringList{} << "Private" << false << "" << false << none << 0
        << QStringList{} << QStringList{};
    QTest::newRow("folder on itself")
        << "Private\\Work" << QStringList{} << "Private\\Work" << false << "" << false << none << 0
        << QStringList{} << QStringList{};
    QTest::newRow("folder on its sub-folder")
        << "Private\\Work" << QStringList{} << "Private\\Work\\Test" << false << "" << false << none
        << 0 << QStringList{} << QStringList{};
    QTest::newRow("storage on its own folder")
        << "Private" << QStringList{} << "Private\\Work" << false << "" << false << none << 0
        << QStringList{} << QStringList{};
    QTest::newRow("accounts on their own folder")
        << "Private" << QStringList{"Srv"} << "Private" << false << "" << false << none << 0
        << QStringList{} << QStringList{};
    // Nothing in Far is called Test, so there is no clash to ask about. The account below the
    // folder moves with it, and the folder is gone from its old place.
    QTest::newRow("folder moved") << "Private\\Work\\Test" << QStringList{} << "b.dwc\\Far" << false
                                  << "Move Test to Far?" << true << none << 0
                                  << QStringList{"b.dwc:Accounts\\{Far}\\{Test}\\T1"}
                                  << QStringList{"Private:Accounts\\{Work}\\{Test}"};
    // b.dwc has a Work too. Yes merges the two: W1 and Test join W2, and no "Work [2]" appears.
    // Nothing inside clashes, so it stays at one question. Ctrl makes it a copy, so W1 also stays
    // in Private.
    QTest::newRow("folder copied with Ctrl, merged")
        << "Private\\Work" << QStringList{} << "b.dwc" << true << "Copy Work to b.dwc?" << true
        << QList<int>{int(ModalResult::Yes), 0} << 1
        << QStringList{"b.dwc:Accounts\\{Work}\\W1", "b.dwc:Accounts\\{Work}\\W2",
                       "b.dwc:Accounts\\{Work}\\{Test}\\T1", "Private:Accounts\\{Work}\\W1"}
        << QStringList{"b.dwc:Accounts\\{Work [2]}"};
    // Copied even without Ctrl, as a storage cannot be moved. Its root arrives as a folder with
    // the root's name, Accounts.
    QTest::newRow("a storage is copied as the folder Accounts")
        << "b.dwc" << QStringList{} << "Private\\Work" << false << "Copy b.dwc to Work?" << true
        << none << 0
        << QStringList{"Private:Accounts\\{Work}\\{Accounts}\\{Far}\\F1",
                       "Private:Accounts\\{Work}\\{Accounts}\\Srv", "b.dwc:Accounts\\{Far}\\F1",
                       "b.dwc:Accounts\\Srv"}
        << QStringList{};
    QTest::newRow("cancel ends the drop")
        << "Private\\Work" << QStringList{} << "b.dwc\\Far" << false << "Move Work to Far?" << false
        << none << 0 << QStringList{"Private:Accounts\\{Work}\\W1"}
        << QStringList{"b.dwc:Accounts\\{Far}\\{Work}"};
    QTest::newRow("account moved")
        << "Private" << QStringList{"Srv"} << "Private\\Work" << false << "Move Srv to Work?"
        << true << none << 0 << QStringList{"Private:Accounts\\{Work}\\Srv"}
        << QStringList{"Private:Accounts\\Srv"};
    // No keeps both accounts, so the copy becomes "Srv [2]" beside the Srv already there.
    QTest::newRow("one account asks without Repeat for all")
        << "Private" << QStringList{"Srv"} << "b.dwc" << true << "Copy Srv to b.dwc?" << true
        << QList<int>{int(ModalResult::No), 0} << 1
        << QStringList{"b.dwc:Accounts\\Srv [2]", "Private:Accounts\\Srv"} << QStringList{};
    // Yes replaces the account in the target. As this is a move the source disappears, and no
    // numbered copy may be left.
    QTest::newRow("a move onto a clash, overwritten")
        << "b.dwc" << QStringList{"Srv"} << "Private" << false << "Move Srv to Private?" << true
        << QList<int>{int(ModalResult::Yes), 0} << 1 << QStringList{"Private:Accounts\\Srv"}
        << QStringList{"b.dwc:Accounts\\Srv", "Private:Accounts\\Srv [2]"};
    // Both names exist in b.dwc. The 1 after the answer ticks "Repeat for all", so the No given
    // for the first clash renames the second account as well.
    QTest::newRow("several accounts, one question for all clashes")
        << "Private" << QStringList{"Srv", "Adm"} << "b.dwc" << true << "Copy 2 objects to b.dwc?"
        << true << QList<int>{int(ModalResult::No), 1} << 1
        << QStringList{"b.dwc:Accounts\\Srv [2]", "b.dwc:Accounts\\Adm [2]",
                       "Private:Accounts\\Adm"}
        << QStringList{};
  }
  void drops() {
    QFETCH(QString, from);
    QFETCH(QStringList, accounts);
    QFETCH(QString, target);
    QFETCH(bool, ctrl);
    QFETCH(QString, question);
    QFETCH(bool, confirm);
    QFETCH(QList<int>, replies);
    QFETCH(int, clashQuestions);
    QFETCH(QStringList, has);
    QFETCH(QStringList, lacks);
    TConnListFrm frm;
    frm.show();
    select(frm, from, accounts);
    // The drop code tells a folder drag from an account drag by the widget it started in, so the
    // row's account list decides which one is passed.
    QObject* source = accounts.isEmpty() ? static_cast<QObject*>(frm.TreeView)
                                         : static_cast<QObject*>(frm.AccountsView());
    QTreeWidgetItem* onto = nodeAt(frm.TreeView, target);
    QVERIFY(onto);
    QCOMPARE(frm.CanDrop(source, onto), !question.isEmpty());
    if (question.isEmpty()) return;
    // The answers come as a flat list in pairs: {No, 1} is one reply with the tick set. An odd
    // value at the end would be ignored.
    for (qsizetype i = 0; i + 1 < replies.size(); i += 2)
      ui_->replies.push_back(Reply{ModalResult(replies[i]), replies[i + 1] != 0});
    const QStringList before = allPaths();
    // Ctrl is held only around the drop and released before the checks, because a failed check
    // returns at once and would leave the key down for the next row.
    if (ctrl) QTest::keyPress(frm.TreeView, Qt::Key_Control, Qt::ControlModifier);
    QString asked;
    answerDrop(&asked, confirm);
    frm.DropOnTree(source, onto);
    if (ctrl) QTest::keyRelease(frm.TreeView, Qt::Key_Control);
    QCOMPARE(asked, question);
    QCOMPARE(ui_->questions.size(), clashQuestions);
    const QStringList after = allPaths();
    // After Cancel nothing may have changed anywhere, which is checked over all storages and not
    // only the two involved.
    if (!confirm) QCOMPARE(after, before);
    for (const QString& p : has) QVERIFY2(after.contains(p), qPrintable(p));
    for (const QString& p : lacks) QVERIFY2(!after.contains(p), qPrintable(p));
  }

  // Export and import: what the file or the storage holds afterwards. Every
  // export file is read back as an account storage.
 private:
  // One transfer and what must be true after it. result picks the kind of check: a new file is
  // compared line by line in order, an open storage only for lines present or absent, and an empty
  // result means that no file may have appeared.
  struct TransferCase {
    QString name;
    std::function<void(TConnListFrm&)> run;
    QString result;  // "file": out.dwc, exactly; else the storage holding `has`
    QStringList has;
    QStringList lacks;
    QString message;  // the start of the one error message shown; {home}: the folder
    bool secret = false;
    int rebuilt = -1;  // whether the manager's tree was rebuilt (-1: either)
  };
  // Called once for the row names and again for each row. The first call comes before init, when
  // there is no folder yet, so building the list must not use path(); only the functions stored in
  // run may do so.
  QList<TransferCase> transferCases() {
    const auto exportAccounts = [this](const char* folderPath, QStringList names,
                                       const QString& file, bool overwrite) {
      // Captures by value, as the function is called after transferCases has returned and its
      // local variables are gone.
      return [=, this](TConnListFrm& frm) {
        select(frm, folderPath, names);
        chooseFile(path(file), overwrite);
        frm.pbAVExport->trigger();
      };
    };
    const auto exportNode = [this](const char* node) {
      return [=, this](TConnListFrm& frm) {
        select(frm, node);
        chooseFile(path("out.dwc"));
        frm.pbTVExport->trigger();
      };
    };
    const auto prepareExport = [this](bool passwords, const char* leaveOut) {
      return [=, this](TConnListFrm& frm) {
        // Here the selection dialog comes first and the file dialog follows from its OK button, so
        // the file answer is armed inside this handler, just before the click.
        vxtest::whenModalOf<TPrepareDialog>([=, this](TPrepareDialog* d) {
          if (leaveOut) d->Toggle(nodeAt(d->SourceTree, leaveOut));
          if (passwords) d->cbPasswords->click();
          chooseFile(path("out.dwc"));
          d->OkBtn->click();
        });
        frm.ActExport->trigger();
      };
    };
    // Imports in.dwc into `target`, the nodes of `toggle` toggled first.
    const auto import = [this](const char* target, QStringList toggle) {
      return [=, this](TConnListFrm& frm) {
        select(frm, target);
        // The import asks in the opposite order, first for the file and then for the nodes, so
        // both answers are armed before the trigger.
        chooseFile(path("in.dwc"));
        vxtest::whenModalOf<TPrepareDialog>([=](TPrepareDialog* d) {
          for (const QString& node : toggle) d->Toggle(nodeAt(d->SourceTree, node));
          d->OkBtn->click();
        });
        frm.ActImport->trigger();
      };
    };
    // The contents of Private as an export without passwords must give them: same order, users
    // kept, nothing after the slash. Adm reads "cn=admin/" although its password is pw1.
    const QStringList privateUsers = {"Accounts\\{Work}",
                                      "Accounts\\{Work}\\{Test}",
                                      "Accounts\\{Work}\\{Test}\\T1|/",
                                      "Accounts\\{Work}\\W1|cn=w1/",
                                      "Accounts\\Srv|/",
                                      "Accounts\\Adm|cn=admin/"};
    // The same lines one level deeper, for a storage exported as a folder: "Accounts\Srv|/"
    // becomes "Accounts\{Accounts}\Srv|/". The folder itself is put in front, as listing names a
    // folder before its contents.
    QStringList asFolder;
    for (const QString& line : privateUsers)
      asFolder << QString(line).replace("Accounts\\", "Accounts\\{Accounts}\\");
    asFolder.prepend("Accounts\\{Accounts}");
    // The full export shows the merging rule: both Work folders become one with W1 and W2, while
    // Srv and Adm of b.dwc become "Srv [2]" and "Adm [2]" behind those of Private. It is the one
    // case that writes real passwords and so the one marked secret.
    return {
        {"list menu: the selected accounts in the root, no passwords",
         exportAccounts("Private\\Work", {"W1"}, "out.dwc", false),
         "file",
         {"Accounts\\W1|cn=w1/"}},
        {"tree menu: a storage as the folder Accounts", exportNode("Private"), "file", asFolder},
        {"tree menu: a folder",
         exportNode("Private\\Work\\Test"),
         "file",
         {"Accounts\\{Test}", "Accounts\\{Test}\\T1|/"}},
        {"everything with passwords: folders merged, clashing accounts renamed",
         prepareExport(true, nullptr),
         "file",
         {"Accounts\\{Work}", "Accounts\\{Work}\\{Test}", "Accounts\\{Work}\\{Test}\\T1|/",
          "Accounts\\{Work}\\W1|cn=w1/wpw", "Accounts\\{Work}\\W2|cn=w2/", "Accounts\\{Far}",
          "Accounts\\{Far}\\F1|cn=f1/", "Accounts\\Srv|/", "Accounts\\Adm|cn=admin/pw1",
          "Accounts\\Srv [2]|cn=s2/", "Accounts\\Adm [2]|cn=a2/"},
         {},
         {},
         true},
        {"a storage left out, no passwords", prepareExport(false, "b.dwc"), "file", privateUsers},
        {"onto the file of an open storage: refused",
         exportAccounts("Private", {"Srv"}, "b.dwc", true),
         "b.dwc",
         {"Accounts\\{Far}\\F1|cn=f1/", "Accounts\\Srv|cn=s2/"},
         {},
         "The file \"{home}/b.dwc\" is open as an account storage. Export to another file."},
        {"a write that fails is reported",
         [this, exportAccounts](TConnListFrm& frm) {
           // out.dwc becomes a link into a folder that does not exist, so the file cannot be
           // created whatever rights the test runs with.
           QVERIFY(QFile::link(path("gone/x.dwc"), path("out.dwc")));
           exportAccounts("Private", {"Srv"}, "out.dwc", false)(frm);
         },
         "",
         {},
         {},
         "Cannot create file"},
        {"import by default: a folder named after the file",
         import("Private", {}),
         "Private",
         {"Accounts\\{in.dwc}", "Accounts\\{in.dwc}\\{Grp}",
          "Accounts\\{in.dwc}\\{Grp}\\G1|cn=g1/gpw", "Accounts\\{in.dwc}\\Srv|cn=in/ipw",
          "Accounts\\Srv|/"},
         {},
         {},
         false,
         1},
        {"import: an account below an unchecked folder lands in the target",
         import("Private\\Work", {"in.dwc", "in.dwc\\Grp\\G1"}),
         "Private",
         {"Accounts\\{Work}\\G1|cn=g1/gpw"},
         {"Accounts\\{Work}\\{in.dwc}", "Accounts\\{Work}\\{Grp}",
          "Accounts\\{Work}\\Srv|cn=in/ipw"},
         {},
         false,
         1},
        {"import: Cancel in a clash stops at once, the tree stays",
         [this, import](TConnListFrm& frm) {
           // Unchecking in.dwc clears everything below it, then G1 and Srv are checked again, so
           // both go straight into the target. G1 comes first and is imported; Srv clashes, and
           // Cancel ends the import there. What was imported before stays.
           ui_->replies = {Reply{ModalResult::Cancel}};
           import("Private", {"in.dwc", "in.dwc\\Grp\\G1", "in.dwc\\Srv"})(frm);
           QCOMPARE(ui_->questions.size(), 1);
         },
         "Private",
         {"Accounts\\G1|cn=g1/gpw", "Accounts\\Srv|/"},
         {"Accounts\\Srv [2]|cn=in/ipw"},
         {},
         false,
         0},
        {"import of a file that holds no accounts",
         [this](TConnListFrm& frm) {
           // The import stops with the message before any selection dialog, so no answer for one
           // is armed.
           chooseFile(writeJunk());
           frm.ActImport->trigger();
         },
         "Private",
         {"Accounts\\Srv|/"},
         {"Accounts\\{junk.dwc}"},
         "The file \"{home}/junk.dwc\" is not an Dirwright accounts file"},
    };
  }

 private slots:
  void transfers_data() {
    QTest::addColumn<int>("row");
    const QList<TransferCase> cases = transferCases();
    // The row carries only an index, since the case itself holds functions and is built anew in
    // the test.
    for (int i = 0; i < cases.size(); ++i) QTest::newRow(qPrintable(cases[i].name)) << i;
  }
  void transfers() {
    QFETCH(int, row);
    const TransferCase c = transferCases()[row];
    TConnListFrm frm;
    frm.show();
    // Puts a mark on the first node. A rebuild creates new items without it, so the mark shows
    // afterwards whether the tree was rebuilt.
    frm.TreeView->topLevelItem(0)->setData(0, Qt::UserRole + 50, true);
    // Gives an empty array for a file that cannot be opened.
    const auto bytes = [this](const char* name) {
      QFile f(path(name));
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray source = bytes("in.dwc");
    c.run(frm);
    // A failed check inside run leaves only that function, so the failure has to be looked up here
    // before going on.
    if (QTest::currentTestFailed()) return;
    QCOMPARE(bytes("in.dwc"), source);  // an import never writes its source
    if (c.message.isEmpty()) {
      QCOMPARE(ui_->messages, QStringList{});
    } else {
      QCOMPARE(ui_->messages.size(), 1);
      const QString message = QString(c.message).replace("{home}", home_->path());
      // Only the start is compared, as a system error text may follow. {home} stands for the
      // temporary folder, whose name is new in every run.
      QVERIFY2(ui_->messages[0].startsWith("2|Error|" + message), qPrintable(ui_->messages[0]));
    }
    if (c.rebuilt >= 0)
      QCOMPARE(!frm.TreeView->topLevelItem(0)->data(0, Qt::UserRole + 50).toBool(), c.rebuilt == 1);
    if (c.result == "file") {
      const QString file = path("out.dwc");
      // Reads the export back through the storage class, so the file must be a valid account file
      // and not merely contain the right text.
      TXmlConfigStorage back(file);
      QCOMPARE(listing(&back), c.has);
      const QFile::Permissions others =
          QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
      // A file with passwords must be closed to the group and to others, for reading as well as
      // writing.
      if (c.secret) QCOMPARE(QFile::permissions(file) & others, QFile::Permissions());
    } else if (!c.result.isEmpty()) {
      const QStringList lines = listing(GlobalConfig->StorageByName(c.result));
      for (const QString& line : c.has) QVERIFY2(lines.contains(line), qPrintable(line));
      for (const QString& line : c.lacks) QVERIFY2(!lines.contains(line), qPrintable(line));
    } else {
      // The target of the link, which the failed export must not have created.
      QVERIFY(!QFileInfo::exists(path("gone/x.dwc")));
    }
  }

  // Checking in the selection dialog, by hand: unchecking a child leaves its
  // folders; the export checks the folders of a checked item again.
  void checkPropagationAndPasswordWarning() {
    TConnListFrm frm;
    // Lists the checked nodes in tree order, a parent before its children, as paths of captions.
    const auto checked = [](QTreeWidget* tree) {
      QStringList on;
      for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QStringList parts;
        for (QTreeWidgetItem* i = *it; i; i = i->parent()) parts.prepend(i->text(0));
        if (TPrepareDialog::IsChecked(*it)) on << parts.join('\\');
      }
      return on;
    };
    // The dialog is built directly, without a handler: true makes it the export form, false
    // further down the import form. The export form has no target tree.
    TPrepareDialog exp(&frm, true);
    exp.Fill(GlobalConfig->Storages(), QString());
    QTreeWidget* tree = exp.SourceTree;
    QCOMPARE(exp.windowTitle(), QString("Export accounts"));
    QCOMPARE(exp.TargetTree, nullptr);
    // Two storages with six items each, all checked from the start.
    QCOMPARE(checked(tree).size(), 14);
    QCOMPARE(nodeAt(tree, "Private\\Work\\W1")->data(0, vx::ImageIndexRole).toInt(), 1);
    // Unchecking a folder clears all below it: Test, T1 and W1 go with Work.
    exp.Toggle(nodeAt(tree, "Private\\Work"));
    QCOMPARE(checked(tree).filter("Private"),
             (QStringList{"Private", "Private\\Srv", "Private\\Adm"}));
    // Checking a deep item checks the folders above it, Test and Work, but not its neighbours: W1
    // stays off.
    exp.Toggle(nodeAt(tree, "Private\\Work\\Test\\T1"));
    QCOMPARE(checked(tree).filter("Private"),
             (QStringList{"Private", "Private\\Work", "Private\\Work\\Test",
                          "Private\\Work\\Test\\T1", "Private\\Srv", "Private\\Adm"}));
    // A box the view toggles: the folder's items follow, its storage stays.
    nodeAt(tree, "b.dwc\\Far")->setCheckState(0, Qt::Unchecked);
    QCOMPARE(checked(tree).filter("b.dwc"),
             (QStringList{"b.dwc", "b.dwc\\Work", "b.dwc\\Work\\W2", "b.dwc\\Srv", "b.dwc\\Adm"}));
    QList<TConfig*> items = exp.CheckedItems();
    // Six nodes of Private and five of b.dwc are still checked. A storage node stands for its root
    // folder, which therefore comes first.
    QCOMPARE(items.size(), 11);
    QCOMPARE(items.first(), static_cast<TConfig*>(private_->RootFolder()));

    exp.show();
    QVERIFY(QTest::qWaitForWindowExposed(&exp));
    exp.cbPasswords->click();
    // Ticking the password box shows a warning balloon, and unticking it hides the balloon again.
    QVERIFY(exp.FBalloonHint && exp.FBalloonHint->HintShowing());
    QVERIFY(exp.IncludePasswords());
    exp.cbPasswords->click();
    QVERIFY(!exp.FBalloonHint->HintShowing());

    // The import checks no folders of its own.
    TXmlConfigStorage in(path("in.dwc"));
    TPrepareDialog imp(&frm, false);
    imp.Fill({&in}, "b.dwc\\Far");
    QCOMPARE(imp.windowTitle(), QString("Import accounts"));
    QCOMPARE(imp.TargetFolder(), folder(file_, "Accounts\\{Far}"));
    // The target tree is there to pick one folder, so its nodes have no check box at all.
    QVERIFY(!imp.TargetTree->topLevelItem(0)->data(0, Qt::CheckStateRole).isValid());
    QCOMPARE(checked(imp.SourceTree),
             (QStringList{"in.dwc", "in.dwc\\Grp", "in.dwc\\Grp\\G1", "in.dwc\\Srv"}));
    imp.Toggle(nodeAt(imp.SourceTree, "in.dwc"));
    // Unlike in the export, Grp and in.dwc stay unchecked. That is how a user imports an account
    // without its folders.
    imp.Toggle(nodeAt(imp.SourceTree, "in.dwc\\Grp\\G1"));
    QCOMPARE(checked(imp.SourceTree), QStringList{"in.dwc\\Grp\\G1"});
  }
};

// Runs the test slots in the order of their declaration, with init and cleanup around each data
// row. The moc file is included below because the Q_OBJECT class is declared in this source file
// and not in a header.
QTEST_MAIN(ConnListTest)
#include "ConnListTest.moc"
