// The tree menu's "New" and "Properties..." against the fixture's slapd: they
// open the editor registered for the action, or the "not available" message,
// and read the node's children again once the editor is closed.
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

#include "accounts/ui/ADPassDlg.h"
#include "directory/ObjectKinds.h"
#include "sync/ui/ConnectionNode.h"
#include "sync/ui/LdapTreeView.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/ModalDriver.h"
#include "tests/gui/TreeItems.h"
#include "tests/support/AdDirectory.h"

using vxtest::TestServers;

using vxtest::childByText;

namespace {

QAction* actionByText(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions())
    if (a->text() == text) return a;
  return nullptr;
}

// A POSIX user that the tree shows (it shows users and units only).
QString userLdif(const QString& dn, const QString& cn, int uid) {
  return "dn: " + dn +
         "\nobjectClass: user\nobjectClass: posixAccount\nobjectCategory: person\ncn: " + cn +
         "\nsn: " + cn + "\nuid: " + cn.toLower() + "\nuidNumber: " + QString::number(uid) +
         "\ngidNumber: 100\nhomeDirectory: /home/" + cn.toLower() + "\n\n";
}

}  // namespace

class TreeEditorsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<vxtest::EditorTestEnv> env_;
  QString base_;
  TAccount* account_ = nullptr;

  struct Window {
    QWidget panel;
    QTreeWidget* tree = new QTreeWidget(&panel);
    QTreeWidget* values = new QTreeWidget;
    std::unique_ptr<TLdapTreeView> view;
    Window() {
      auto* l = new QVBoxLayout(&panel);
      l->addWidget(tree);
      view = std::make_unique<TLdapTreeView>(tree, values);
    }
    ~Window() {
      view.reset();
      delete values;
    }
    QMenu* newMenu() const { return view->PopupMenu1->findChild<QMenu*>("NewMenu"); }
    QAction* properties() const { return view->PopupMenu1->findChild<QAction*>("PropertiesItem"); }
    QAction* password() const { return view->PopupMenu1->findChild<QAction*>("PasswordItem"); }
    // Focuses the node and prepares the menu as opening it does.
    void focus(QTreeWidgetItem* node) {
      tree->setCurrentItem(node);
      view->UpdatePopup();
    }
  };

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    env_ = std::make_unique<vxtest::EditorTestEnv>();
    const QString unit = vxtest::EditorTestEnv::uniqueName("editors");
    // A base of no kind the editors know.
    base_ = "dc=" + unit + "," + srv.baseDn();
    QString ldif = "dn: " + base_ + "\nobjectClass: organization\nobjectClass: dcObject\ndc: " +
                   unit + "\no: " + unit + "\n\n";
    ldif += "dn: ou=Staff," + base_ +
            "\nobjectClass: organizationalUnit\nobjectClass: adObject\n"
            "objectCategory: organizationalUnit\nou: Staff\n\n";
    ldif += userLdif("cn=Pat," + base_, "Pat", 1000);
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));

    account_ = env_->addAccount(base_, dtPosix);
  }

  void cleanupTestCase() { env_.reset(); }

  void cleanup() {
    env_->editors.RegisterEditor(aidUser, {});
    env_->messages.clear();
  }

  void newOpensTheEditorBelowTheFocusedNode() {
    Window w;
    w.view->ServerConnect(account_);
    QTreeWidgetItem* staff = childByText(w.view->Root(), "ou=Staff");
    QVERIFY(staff);
    TEditorRequest seen;
    env_->editors.RegisterEditor(aidUser, [&](const TEditorRequest& r) {
      seen = r;
      QString out;
      QVERIFY2(vxtest::ldapModify(TestServers::instance(), userLdif("cn=Neo," + r.Dn, "Neo", 1001),
                                  &out),
               qPrintable(out));
    });
    w.focus(staff);
    QVERIFY(w.newMenu()->menuAction()->isEnabled());
    QAction* user = actionByText(w.newMenu(), "&User...");
    QVERIFY(user);
    user->trigger();
    QCOMPARE(seen.Mode, EM_ADD);
    QCOMPARE(seen.Dn, "ou=Staff," + base_);
    QCOMPARE(seen.Connection, w.view->CurrentConnection());
    QCOMPARE(seen.Session, static_cast<TLDAPSession*>(w.view->CurrentConnection()));
    // The unit was read again: the new user is there, the unit focused.
    staff = childByText(w.view->Root(), "ou=Staff");
    QVERIFY(staff && childByText(staff, "cn=Neo"));
    QCOMPARE(w.tree->currentItem(), staff);

    // An action without an editor says so, and the tree stays usable.
    env_->editors.RegisterEditor(aidHost, {});
    w.focus(staff);
    actionByText(w.newMenu(), "&Host...")->trigger();
    QCOMPARE(env_->messages,
             QStringList{"host editor: The host editor is not available in this version."});
  }

  void propertiesOpensTheEditorOfTheNodesKind() {
    Window w;
    w.view->ServerConnect(account_);
    // The base entry has no editor.
    w.focus(w.view->Root());
    QVERIFY(!w.properties()->isEnabled());

    TEditorRequest seen;
    int calls = 0;
    env_->editors.RegisterEditor(aidUser, [&](const TEditorRequest& r) {
      seen = r;
      ++calls;
      QVERIFY(vxtest::ldapModify(TestServers::instance(),
                                 "dn: " + r.Dn + "\nchangetype: modify\nreplace: sn\nsn: Edited\n",
                                 nullptr, false));
    });
    QTreeWidgetItem* pat = childByText(w.view->Root(), "cn=Pat");
    QVERIFY(pat);
    w.focus(pat);
    QVERIFY(w.properties()->isEnabled());
    w.properties()->trigger();
    QCOMPARE(calls, 1);
    QCOMPARE(seen.Mode, EM_MODIFY);
    QCOMPARE(seen.Dn, "cn=Pat," + base_);
    // The parent was read again and the edited node is focused, its values fresh.
    pat = childByText(w.view->Root(), "cn=Pat");
    QVERIFY(pat);
    QCOMPARE(w.tree->currentItem(), pat);
    bool edited = false;
    for (int i = 0; i < w.values->topLevelItemCount(); ++i)
      edited |= w.values->topLevelItem(i)->text(0) == "sn" &&
                w.values->topLevelItem(i)->text(1) == "Edited";
    QVERIFY(edited);

    // A unit without its editor.
    env_->editors.RegisterEditor(aidOrganizationalUnit, {});
    w.focus(childByText(w.view->Root(), "ou=Staff"));
    QVERIFY(w.properties()->isEnabled());
    w.properties()->trigger();
    QCOMPARE(env_->messages,
             QStringList{"organizational unit editor: The organizational unit editor is "
                         "not available in this version."});
  }

  // On an Active Directory account the menu's editors are the directory's,
  // and a user's password is set in its own dialog.
  void activeDirectoryUserOffersThePasswordDialog() {
    const TestServers& ad = TestServers::ad();
    QVERIFY2(ad.isValid(), "ad.env missing");
    const QString unit = vxtest::EditorTestEnv::uniqueName("adtree");
    const QString base = "OU=" + unit + "," + ad.baseDn();
    QString out;
    QVERIFY2(vxtest::ldapModify(ad,
                                vxtest::adUnitLdif(base, unit) +
                                    vxtest::adAccountLdif("CN=Kim," + base, "Kim", {}, "sn: Kim\n"),
                                &out),
             qPrintable(out));
    Window w;
    w.view->ServerConnect(env_->addAccount(base, dtActiveDirectory, ad));
    QVERIFY(w.view->Root());
    w.focus(w.view->Root());
    QVERIFY(!w.password()->isEnabled());
    QTreeWidgetItem* kim = childByText(w.view->Root(), "cn=Kim");  // slapd names the type in lower case
    QVERIFY(kim);
    w.focus(kim);
    QVERIFY(w.password()->isEnabled());
    QString shown;
    vxtest::whenModal([&shown](QWidget* dlg) {
      shown = dlg->metaObject()->className();
      if (auto* d = qobject_cast<TADPassDlg*>(dlg)) d->CancelBtn->click();
    });
    w.password()->trigger();
    QCOMPARE(shown, "TADPassDlg");
    QVERIFY(env_->messages.isEmpty());
  }

  void menuWithoutNodeOffersNothing() {
    Window w;
    w.view->UpdatePopup();
    QVERIFY(!w.newMenu()->menuAction()->isEnabled());
    QVERIFY(!w.properties()->isEnabled());
    QVERIFY(!w.password()->isEnabled());
    w.view->PropertiesClick();  // nothing to do, nothing thrown
    QVERIFY(env_->messages.isEmpty());
  }
};

QTEST_MAIN(TreeEditorsTest)
#include "TreeEditorsTest.moc"
