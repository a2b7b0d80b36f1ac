// The template pages of the account editors against the fixture's slapd:
// templates that extend the editor's kind, ticked and unticked in the
// editor's list, the clean-up of what only the template brought, the
// features the template's classes switch off, and the autoload of matching
// templates. The editors open through the program's editors, as the tree's
// "New" and "Properties..." open them; the Active Directory user editor from
// the tree of an account of the fixture's "ad" slapd.
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

#include "accounts/ui/ADUserDlg.h"
#include "accounts/ui/AdAdvancedDlg.h"
#include "accounts/ui/GroupDlg.h"
#include "accounts/ui/TemplatePages.h"
#include "accounts/ui/UserDlg.h"
#include "browser/Templates.h"
#include "browser/ui/TemplateCtrl.h"
#include "browser/ui/TemplatePanel.h"
#include "directory/Config.h"
#include "directory/LDAPClasses.h"
#include "tests/browser/TemplateFiles.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/EditorTree.h"
#include "tests/gui/ModalDriver.h"
#include "tests/support/AdDirectory.h"
#include "tests/support/ScopedEnv.h"

using vxtest::EditorTestEnv;
using vxtest::TestServers;

namespace {

// Gives the class names as default values of objectclass, with neither a type nor a control, so
// the template brings the classes without an edit box for them.
QString classes(std::initializer_list<const char*> names) {
  QString out = "<attribute><name>objectclass</name>";
  for (const char* n : names) out += QString("<value>%1</value>").arg(n);
  return out + "</attribute>";
}

// An edit of the attribute with a default value.
QString edit(const char* name, const char* value) {
  // arg with two arguments fills both places in one pass, so a value that itself contains "%1"
  // would be left as it is.
  return QString("<attribute type=\"text\"><name>%1</name><value>%2</value></attribute>")
      .arg(name, value);
}

// Values marked as gone and values without data are left out, and a missing attribute gives an
// empty list. The text is lower-cased, so expected values must be written in lower case:
// inetorgperson, pc0.
QStringList present(TLdapEntry* entry, const QString& name) {
  QStringList out;
  if (TLdapAttribute* a = entry->Attributes()->AttributeOf(name))
    for (int i = 0; i < a->ValueCount(); ++i)
      if (a->Values(i)->IsPresent() && a->Values(i)->DataSize() > 0)
        out << a->Values(i)->AsString().toLower();
  return out;
}

// After unticking: the kept names hold the values they had while ticked,
// the deleted ones none, and objectclass (sorted) only the classes left.
void expectCleanedUp(TLdapEntry* entry, const QHash<QString, QStringList>& kept,
                     const QStringList& deleted, const QStringList& classesLeft) {
  for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
    // A kept name has to have held something while ticked; otherwise two empty lists would compare
    // equal and prove nothing.
    QVERIFY2(!it->isEmpty(), qPrintable(it.key()));
    QCOMPARE(present(entry, it.key()), *it);
  }
  for (const QString& n : deleted) QVERIFY2(present(entry, n).isEmpty(), qPrintable(n));
  QStringList left = present(entry, "objectclass");
  // The server and the editor may hold the classes in different orders. Callers must pass
  // classesLeft sorted and in lower case.
  left.sort();
  QCOMPARE(left, classesLeft);
}

// Null when no row has exactly this text. Callers other than clickName use the result directly, so
// they must pass a name that is listed.
QListWidgetItem* row(QListWidget* list, const QString& name) {
  const auto found = list->findItems(name, Qt::MatchExactly);
  return found.isEmpty() ? nullptr : found.first();
}

// A click on the row's name, away from its check box.
void clickName(QListWidget* list, const QString& name) {
  QListWidgetItem* item = row(list, name);
  QVERIFY(item);
  // The rectangle is in the coordinates of the viewport, so the click goes there and not to the
  // list itself. In a row reaching from x 0 to 199 it lands at 195, far from the check box on the
  // left.
  const QRect r = list->visualItemRect(item);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(r.right() - 4, r.center().y()));
}

// Hidden tabs are counted too, so positions in the result are valid indexes for widget() even when
// a fixed page is not shown.
QStringList tabTexts(QTabWidget* pages) {
  QStringList out;
  for (int i = 0; i < pages->count(); ++i) out << pages->tabText(i);
  return out;
}

QStringList rowTexts(QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// The edit box of the panel's control bound to the attribute.
QLineEdit* editOf(TTemplatePanel* panel, const QString& attribute) {
  // Controls without an attribute are passed over, and names are compared without regard to case.
  // The pointer is good only until the page builds its controls again; look the box up anew after
  // that.
  for (TTemplateControl* c : panel->Controls())
    if (c->LdapAttribute() && c->LdapAttribute()->Name().compare(attribute, Qt::CaseInsensitive) == 0)
      if (auto* e = qobject_cast<QLineEdit*>(WidgetOf(c))) return e;
  return nullptr;
}

// The panel of the template page captioned name.
TTemplatePanel* pageOf(TADUserDlg* d, const QString& name) {
  // Template pages come after the fixed ones, so the last match is the template's page even if a
  // fixed page had the same caption. Null when there is no such page.
  const int i = tabTexts(d->PageControl).lastIndexOf(name);
  return i < 0 ? nullptr : d->TemplatePages()->PanelOf(d->PageControl->widget(i));
}

// The Active Directory user editor's fixed pages; template pages follow.
constexpr int kAdUserPages = 7;

}  // namespace

// The slots share one unit in each directory, but each adds its own entries there, named from a
// common counter, so none depends on what another left behind. Most of the work happens inside
// modal editors: the edit helpers below install the steps first and then open the editor.
class TemplatePagesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<EditorTestEnv> env_;
  // The full set, on disk for the whole run. While otherOnly_ is set, the program's parser is
  // loaded from that directory instead.
  std::unique_ptr<vxtest::TemplateDir> templates_;
  std::unique_ptr<vxtest::TemplateDir> otherOnly_;
  QString base_;
  // Counts users, groups and Active Directory accounts together. It makes their names unique
  // within the units and is also added to 7000 for the uidNumber.
  int users_ = 0;
  std::unique_ptr<TConnection> posix_;
  // Both accounts come from env_->addAccount and are not deleted here.
  TAccount* ad_ = nullptr;
  TAccount* adLdaps_ = nullptr;  // a new user's password goes over it
  QString adBase_;
  // Used by storedAd to look at the server. The editor is opened from an account, not over this
  // connection.
  std::unique_ptr<TConnection> adReader_;

  // The templates of dir, loaded as the program loads them at start-up; those
  // a package installed on this machine are not among them.
  void loadTemplates(const QString& dir) {
    GlobalConfig->WriteString("TemplateDir", dir);
    // An empty directory stands in for the places where installed templates would be looked for.
    // It is declared before the two variables that name it, so it outlives them, and
    // CreateTemplateParser has to run while all three are in scope.
    const QTemporaryDir noData;
    const vxtest::ScopedEnv dataHome("XDG_DATA_HOME", noData.path().toUtf8());
    const vxtest::ScopedEnv dataDirs("XDG_DATA_DIRS", noData.path().toUtf8());
    CreateTemplateParser();
  }

  // A row's settings; with otherKind, only a template of that kind is
  // installed (till the next row).
  void useSettings(bool extensions, bool autoload, const char* otherKind) {
    // Sets the two switches in the global config, which must be done before an editor is opened.
    // init() calls this with both on and no other kind, so a row's choice does not reach the next
    // row.
    GlobalConfig->WriteBool("TemplateExtensions", extensions);
    GlobalConfig->WriteBool("TemplateAutoload", autoload);
    if (!otherKind) {
      // Loading again is needed only after a row that had replaced the set. It comes before the
      // reset, so the parser has left the temporary directory by the time that goes away.
      if (otherOnly_) loadTemplates(templates_->path());
      otherOnly_.reset();
      return;
    }
    // A template of another kind is installed instead of none at all, so the editor has to sort it
    // out by its kind.
    otherOnly_ = std::make_unique<vxtest::TemplateDir>();
    otherOnly_->named("other.dwt", "Other kind",
                      QString("<extends>%1</extends>").arg(otherKind) + classes({"adObject"}));
    loadTemplates(otherOnly_->path());
  }

  // extra goes in between the object classes and the other attributes, so it may hold further
  // classes as well as values. The third entry made, if a user, is uid=tp3 with uidNumber 7003.
  QString addUser(const QString& extra = {}) {
    const QString uid = QString("tp%1").arg(++users_);
    const QString dn = "uid=" + uid + "," + base_;
    const QString ldif = "dn: " + dn +
                         "\nobjectClass: inetOrgPerson\nobjectClass: posixAccount\n" + extra +
                         "cn: " + uid + "\nsn: " + uid + "\nuid: " + uid + "\nmail: " + uid +
                         "@example.org\nuidNumber: " + QString::number(7000 + users_) +
                         "\ngidNumber: 5300\nhomeDirectory: /home/" + uid + "\n\n";
    QString out;
    // QVERIFY returns without a value and cannot be used in a function that returns the DN, so a
    // refused entry is reported as a warning.
    if (!vxtest::ldapModify(TestServers::instance(), ldif, &out)) qWarning("%s", qPrintable(out));
    return dn;
  }

  // Opens the user editor of an existing user and plays the steps; Cancel
  // when they did not close it.
  void editUser(const QString& dn, const std::function<void(TUserDlg*)>& steps) {
    // Set by the steps' wrapper and checked at the end: if no editor came up, the steps and all
    // their checks would be skipped without a word.
    bool shown = false;
    vxtest::whenModalOf<TUserDlg>([&](TUserDlg* d) {
      shown = true;
      steps(d);
      // This also covers a failed check: QVERIFY and QCOMPARE return from the steps only, and the
      // editor still open would hold up the run.
      if (d->isVisible()) d->reject();
    });
    // Blocks until the editor is closed, so the handler above has to be installed first.
    env_->editors.UserDlg(nullptr, dn, posix_.get(), EM_MODIFY);
    QVERIFY(shown);
  }

  // Opens the group editor of an existing group, as editUser does.
  void editGroup(const QString& dn, const std::function<void(TGroupDlg*)>& steps) {
    bool shown = false;
    vxtest::whenModalOf<TGroupDlg>([&](TGroupDlg* d) {
      shown = true;
      steps(d);
      if (d->isVisible()) d->reject();
    });
    env_->editors.GroupDlg(nullptr, dn, posix_.get(), EM_MODIFY, false, 0);
    QVERIFY(shown);
  }

  // Takes the classes first and any values after them, as LDIF lines. Each group gets the
  // description "own", against which the default "d" of the "Unit group" template is later
  // checked.
  QString addGroup(const QString& classesAndValues) {
    const QString cn = QString("tg%1").arg(++users_);
    const QString dn = "cn=" + cn + "," + base_;
    QString out;
    if (!vxtest::ldapModify(TestServers::instance(),
                            "dn: " + dn + "\n" + classesAndValues + "cn: " + cn +
                                "\ndescription: own\n\n",
                            &out))
      qWarning("%s", qPrintable(out));
    return dn;
  }

  // Reads the entry afresh, so the answer is what the server holds and not what the editor has in
  // memory. Values come back in lower case, as from present().
  QStringList stored(const QString& dn, const QString& name, TConnection* from = nullptr) {
    TLdapEntry e(from ? from : posix_.get(), dn);
    e.Read();
    return present(&e, name);
  }
  QStringList storedAd(const QString& dn, const QString& name) {
    return stored(dn, name, adReader_.get());
  }

  // more is passed on as further LDIF lines, for a class such as adObject or values the account
  // should have before the editor opens.
  QString addAdUser(const QString& more) {
    const QString cn = QString("tpu%1").arg(++users_);
    const QString dn = "CN=" + cn + "," + adBase_;
    QString out;
    if (!vxtest::ldapModify(TestServers::ad(), vxtest::adAccountLdif(dn, cn, {}, more), &out))
      qWarning("%s", qPrintable(out));
    return dn;
  }

  // Opens the Active Directory user editor from the tree: "Properties..." of
  // dn, or with dn empty "New" > "User..." below adBase_; plays the steps and
  // cancels when they did not close it.
  void editAdUser(const QString& dn, const std::function<void(TADUserDlg*)>& steps,
                  TAccount* account = nullptr) {
    // The tree must stay alive while the editor opened from it is running, so it is kept until the
    // function ends.
    vxtest::EditorTree tree(account ? account : ad_);
    bool shown = false;
    vxtest::whenModalOf<TADUserDlg>([&](TADUserDlg* d) {
      shown = true;
      steps(d);
      if (d->isVisible()) d->reject();
    });
    QVERIFY(dn.isEmpty() ? tree.newEntry(adBase_, "&User...") : tree.properties(dn));
    QVERIFY(shown);
  }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    // Made before the global config and released after it in cleanupTestCase.
    env_ = std::make_unique<EditorTestEnv>();
    CreateGlobalConfig();
    const QString unit = EditorTestEnv::uniqueName("templates");
    // All POSIX entries of this test go into a unit of its own, so they do not meet entries of
    // other tests on the same server.
    base_ = "ou=" + unit + "," + srv.baseDn();
    QString out;
    QVERIFY2(vxtest::ldapModify(
                 srv, "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n",
                 &out),
             qPrintable(out));
    posix_ = EditorTestEnv::connect(env_->addAccount(base_, dtPosix));

    const TestServers& ad = TestServers::ad();
    QVERIFY2(ad.isValid(), "ad.env missing");
    const QString adUnit = EditorTestEnv::uniqueName("adtemplates");
    adBase_ = "OU=" + adUnit + "," + ad.baseDn();
    QVERIFY2(vxtest::ldapModify(ad, vxtest::adUnitLdif(adBase_, adUnit), &out), qPrintable(out));
    ad_ = env_->addAccount(adBase_, dtActiveDirectory, ad);
    adLdaps_ = env_->addAccount(adBase_, dtActiveDirectory, ad);
    // The same directory and base as ad_, but reached on the LDAPS port. The CA file set below has
    // to be known before a connection is opened over this account.
    adLdaps_->SetPort(ad.ldapsPort());
    adLdaps_->SetSSL(true);
    SetCertificateCaFile(ad.caFile());
    adReader_ = EditorTestEnv::connect(ad_);

    templates_ = std::make_unique<vxtest::TemplateDir>();
    // Each brings an auxiliary class, an attribute of its own and one of the
    // editor's own names.
    templates_->named("office.dwt", "Office",
                      "<extends>user</extends>" + classes({"adObject"}) +
                          edit("info", "from office") + edit("telephoneNumber", "+7 111"));
    // top is listed although the users added here do not have it. Unticking takes out
    // shadowAccount and adObject but leaves top behind, as the expected classes show.
    templates_->named("shadowed.dwt", "Shadowed",
                      "<extends>user</extends>" +
                          classes({"top", "shadowAccount", "adObject"}) +
                          edit("info", "shadowed") + edit("shadowMax", "90") +
                          edit("mail", "kept@example.org"));
    // Filed under "group" twice, as the shipped POSIX group template is: one page.
    templates_->named("group.dwt", "Unit group",
                      "<description>Unit of the group</description><extends>group</extends>"
                      "<extends>Group</extends>" +
                          classes({"adObject"}) + edit("info", "g") + edit("description", "d"));
    // Its only class is the one behind the editor's own mapping box, so unchecking this page has
    // to clear that box too.
    templates_->named("mapping.dwt", "Mapping",
                      "<extends>group</extends>" + classes({"sambaGroupMapping"}) +
                          edit("displayName", "Mapped"));
    // Names the class a group may itself be built on, next to an auxiliary one. Unchecking may
    // take away adObject only.
    templates_->named("unique.dwt", "Unique",
                      "<extends>group</extends>" + classes({"groupOfUniqueNames", "adObject"}) +
                          edit("info", "u"));
    // Read in the order of their files, listed by name.
    templates_->named("aduser-ws.dwt", "Workstations",
                      "<extends>aduser</extends>" + classes({"top", "user", "adObject"}) +
                          edit("extensionAttribute1", "ext") + edit("telephoneNumber", "+7 222") +
                          edit("userWorkstations", "PC0"));
    // aduser-x.dwt comes after aduser-ws.dwt, yet "Extras" is listed above "Workstations", so the
    // two orders can be told apart. department has no default value; adUserUncheckAfterApply needs
    // such a field.
    templates_->named("aduser-x.dwt", "Extras",
                      "<extends>aduser</extends>" + classes({"person", "user", "adObject"}) +
                          edit("info", "extras") + edit("mail", "x@example.org") +
                          edit("extensionAttribute2", "two") +
                          "<attribute type=\"text\"><name>department</name></attribute>");
    // Comes after the files are written, because the parser reads the directory as it stands at
    // this moment.
    loadTemplates(templates_->path());
  }

  // The connections are closed before the environment is released, and the parser is freed while
  // the config it was loaded from still exists.
  void cleanupTestCase() {
    FreeTemplateParser();
    adReader_.reset();
    posix_.reset();
    FreeGlobalConfig();
    env_.reset();
  }

  // Qt Test runs this before each data row as well as each slot. Clearing the messages lets a row
  // print or count only its own, and the settings go back to the full set of templates.
  void init() {
    env_->messages.clear();
    useSettings(true, true, nullptr);
  }

  // --- User editor --------------------------------------------------------------

  void userTicksAndUnticks_data() {
    // kept holds attributes the editor uses on its own pages, which stay even if the template
    // filled them: telephoneNumber keeps the default of "Office". deleted may go beyond the
    // template's names: shadowMin is the user's own value and goes with the shadowAccount class.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QStringList>("deleted");  // names
    QTest::addColumn<QStringList>("classesLeft");
    QTest::newRow("Office") << "Office" << QString() << QStringList{"telephoneNumber", "mail"}
                            << QStringList{"info"}
                            << QStringList{"inetorgperson", "posixaccount"};
    // The template's shadowAccount switches the Shadow feature off as well.
    QTest::newRow("Shadowed") << "Shadowed" << "objectClass: shadowAccount\nshadowMin: 3\n"
                              << QStringList{"mail", "cn"}
                              << QStringList{"info", "shadowMax", "shadowMin"}
                              << QStringList{"inetorgperson", "posixaccount", "top"};
  }

  void userTicksAndUnticks() {
    QFETCH(QString, name);
    QFETCH(QString, extra);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, deleted);
    QFETCH(QStringList, classesLeft);
    const QString dn = addUser(extra);
    editUser(dn, [&](TUserDlg* d) {
      QVERIFY(d->CheckListBox->isEnabled());
      QCOMPARE(d->CheckListBox->count(), 2);  // not the group's
      // The count includes hidden tabs, so the fixed pages take the indexes 0 to 6 and the first
      // template page is at 7.
      QCOMPARE(d->PageControl->count(), 7);
      // In these rows extra is either empty or the shadow class with a value, so it also tells
      // whether the Shadow box starts out ticked.
      QCOMPARE(d->cbShadow->isChecked(), !extra.isEmpty());
      TLdapEntry* entry = d->Entry();

      // A click on the name ticks once.
      clickName(d->CheckListBox, name);
      QCOMPARE(row(d->CheckListBox, name)->checkState(), Qt::Checked);
      QCOMPARE(tabTexts(d->PageControl).mid(7), QStringList{name});
      QWidget* page = d->PageControl->widget(7);
      QVERIFY(d->TemplatePages()->PanelOf(page));
      QVERIFY(present(entry, "objectclass").contains("adobject"));
      QVERIFY(!present(entry, "info").isEmpty());
      // The values are noted while the template is ticked and compared after it is unticked, so a
      // default the template filled in counts as kept.
      QHash<QString, QStringList> ticked;
      for (const QString& k : kept) ticked[k] = present(entry, k);

      // The guarded pointer turns null when the page is destroyed. That shows the page is deleted
      // and not merely taken out of the tabs; page itself must not be used afterwards.
      QPointer<QWidget> gone(page);
      clickName(d->CheckListBox, name);
      QCOMPARE(row(d->CheckListBox, name)->checkState(), Qt::Unchecked);
      QVERIFY(gone.isNull());
      QCOMPARE(d->PageControl->count(), 7);
      QCOMPARE(d->TemplatePages()->PageCount(), 0);
      expectCleanedUp(entry, ticked, deleted, classesLeft);
      // Holds for both rows: "Office" never had the feature on, and "Shadowed" must have switched
      // it off together with its page at index 1.
      QVERIFY(!d->cbShadow->isChecked());
      QVERIFY(!d->PageControl->isTabVisible(1));
      // The names the editor requires must be there exactly once, neither removed by the clean-up
      // nor doubled by the template.
      QCOMPARE(present(entry, "sn").size(), 1);
      QCOMPARE(present(entry, "cn").size(), 1);

      // Ticked again: a fresh page brings the class back; what unticking
      // deleted stays deleted.
      row(d->CheckListBox, name)->setCheckState(Qt::Checked);
      QCOMPARE(d->PageControl->count(), 8);
      QVERIFY(d->TemplatePages()->PanelOf(d->PageControl->widget(7)));
      QVERIFY(present(entry, "objectclass").contains("adobject"));
      d->OKBtn->click();
      // OK leaves the editor open when something is refused, so a visible editor means failure and
      // the collected messages say why.
      QVERIFY2(!d->isVisible(), qPrintable(env_->messages.join('|')));
    });
    QVERIFY(stored(dn, "objectclass").contains("adobject"));
    // The second ticking does not fill in the default again: the class reaches the server but info
    // does not.
    QCOMPARE(stored(dn, "info"), QStringList{});
    for (const QString& n : deleted) QVERIFY2(stored(dn, n).isEmpty(), qPrintable(n));
  }

  // Leaving a template page runs the setups only of the features ticked.
  void leavingATemplatePageAddsNoShadow() {
    const QString dn = addUser();
    editUser(dn, [&](TUserDlg* d) {
      row(d->CheckListBox, "Office")->setCheckState(Qt::Checked);
      // Going to the template page and back is what the test is about, since leaving the page
      // makes the editor set up its features again. The user has no shadow class, and none may be
      // added on the way.
      d->PageControl->setCurrentIndex(7);
      d->PageControl->setCurrentIndex(TUserDlg::AccountPage);
      QVERIFY(!present(d->Entry(), "objectclass").contains("shadowaccount"));
      d->OKBtn->click();
    });
    QVERIFY(!stored(dn, "objectclass").contains("shadowaccount"));
    // The value comes from the template's default alone; nothing was typed on the page.
    QCOMPARE(stored(dn, "info"), QStringList{"from office"});
  }

  void userAutoload_data() {
    QTest::addColumn<bool>("extensions");
    QTest::addColumn<bool>("autoload");
    QTest::addColumn<bool>("templates");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("pages");
    // The user has adObject but not shadowAccount, so both templates are listed and only "Office"
    // is opened. rows counts the templates listed, pages names those opened.
    QTest::newRow("matching template shown") << true << true << true << 2 << QStringList{"Office"};
    QTest::newRow("autoload off") << true << false << true << 2 << QStringList{};
    QTest::newRow("extensions off") << false << true << true << 0 << QStringList{};
    QTest::newRow("no user template") << true << true << false << 0 << QStringList{};
  }

  void userAutoload() {
    QFETCH(bool, extensions);
    QFETCH(bool, autoload);
    QFETCH(bool, templates);
    QFETCH(int, rows);
    QFETCH(QStringList, pages);
    // Without user templates, one that extends "group" is installed, and it must not appear in the
    // user editor.
    useSettings(extensions, autoload, templates ? nullptr : "group");
    const QString dn = addUser("objectClass: adObject\ninfo: there\n");
    editUser(dn, [&](TUserDlg* d) {
      QCOMPARE(d->CheckListBox->count(), rows);
      QCOMPARE(d->CheckListBox->isEnabled(), rows > 0);
      QCOMPARE(tabTexts(d->PageControl).mid(7), pages);
      // The guard is needed because first() requires a list that is not empty.
      if (!pages.isEmpty())
        QCOMPARE(row(d->CheckListBox, pages.first())->checkState(), Qt::Checked);
    });
  }

  // --- Group editor -------------------------------------------------------------

  void groupChecksAndUnchecks_data() {
    QTest::addColumn<QString>("classes");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("autoloaded");
    QTest::addColumn<QStringList>("deleted");
    QTest::addColumn<QStringList>("classesLeft");
    QTest::addColumn<bool>("mapped");  // the mapping box after unchecking
    // The common start of two rows. The third row builds its group on groupOfUniqueNames instead,
    // without a gidNumber.
    const QString posix = "objectClass: posixGroup\ngidNumber: 8100\nmemberUid: ann\n";
    QTest::newRow("own names kept")
        << posix << "Unit group" << false << QStringList{"info"} << QStringList{"posixgroup"}
        << false;
    // The group already has the template's class, so its page opens checked. The template names
    // only displayName, but sambaSID and sambaGroupType belong to the mapping and have to go with
    // the class.
    QTest::newRow("the mapping's class unchecks the mapping")
        << posix + "objectClass: sambaGroupMapping\nsambaSID: S-1-5-21-1-2-3-1201\n"
                   "sambaGroupType: 2\ndisplayName: Mapped\n"
        << "Mapping" << true << QStringList{"sambaSID", "sambaGroupType", "displayName"}
        << QStringList{"posixgroup"} << false;
    // The template lists groupOfUniqueNames too, yet the group was built on it, so only adObject
    // may be removed.
    QTest::newRow("the group's own class kept")
        << "objectClass: groupOfUniqueNames\nuniqueMember: cn=ann\n" << "Unique" << false
        << QStringList{"info"} << QStringList{"groupofuniquenames"} << false;
  }

  void groupChecksAndUnchecks() {
    QFETCH(QString, classes);
    QFETCH(QString, page);
    QFETCH(bool, autoloaded);
    QFETCH(QStringList, deleted);
    QFETCH(QStringList, classesLeft);
    QFETCH(bool, mapped);
    const QString dn = addGroup(classes);
    editGroup(dn, [&](TGroupDlg* d) {
      // Unlike the user editor, the group editor has a page for each template from the start,
      // after its two fixed pages, with a check box on the page. They stand in the order in which
      // the template files are read.
      QCOMPARE(tabTexts(d->PageControl).mid(2),
               (QStringList{"Unit group", "Mapping", "Unique"}));
      // The position among the template pages is moved on by the two fixed ones: "Mapping" is at 1
      // there, so its sheet is widget 3.
      QWidget* sheet = d->PageControl->widget(2 + tabTexts(d->PageControl).mid(2).indexOf(page));
      TTemplatePanel* panel = d->TemplatePages()->PanelOf(sheet);
      QVERIFY(panel);
      auto* box = sheet->findChild<QCheckBox*>();
      QVERIFY(box);
      if (page == "Unit group") QCOMPARE(box->text(), QString("Unit of the group"));
      QCOMPARE(box->isChecked(), autoloaded);
      // A page that is not checked is not bound to any entry; checking it hands it the editor's
      // entry and builds its controls.
      QCOMPARE(panel->LdapEntry() != nullptr, autoloaded);
      TLdapEntry* entry = d->Entry();
      // The page of the mapping row is already checked by the autoload, and a click would uncheck
      // it.
      if (!autoloaded) box->click();
      QVERIFY(box->isChecked());
      QCOMPARE(panel->LdapEntry(), entry);
      QVERIFY(panel->Controls().Count() > 0);
      QHash<QString, QStringList> own;
      // Names a group uses itself. Some are absent, depending on the row, and must then stay
      // absent, so empty lists are fine here.
      for (const char* n : {"cn", "description", "memberUid", "uniqueMember"})
        own[n] = present(entry, n);

      box->click();
      QVERIFY(!box->isChecked());
      // The sheet and its panel stay in place, unlike a page in the user editor. The panel only
      // lets go of the entry and drops its controls.
      QCOMPARE(panel->LdapEntry(), nullptr);
      QCOMPARE(panel->Controls().Count(), 0);
      for (const QString& n : deleted) QVERIFY2(present(entry, n).isEmpty(), qPrintable(n));
      for (auto it = own.cbegin(); it != own.cend(); ++it) QCOMPARE(present(entry, it.key()), *it);
      QStringList left = present(entry, "objectclass");
      left.sort();
      QCOMPARE(left, classesLeft);
      // The editor's own mapping box must agree with the classes left, or writing the entry could
      // bring the mapping back.
      QCOMPARE(d->cbSambaGroup->isChecked(), mapped);
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(env_->messages.join('|')));
    });
    QStringList left = stored(dn, "objectclass");
    left.sort();
    QCOMPARE(left, classesLeft);
    for (const QString& n : deleted) QVERIFY2(stored(dn, n).isEmpty(), qPrintable(n));
    // The template's default "d" neither replaced nor joined the value the group already had.
    QCOMPARE(stored(dn, "description"), QStringList{"own"});
  }

  // --- Active Directory user editor ---------------------------------------------

  void adUserChecksAndUnchecks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("viaDialog");  // userWorkstations set through "Additional..."
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QStringList>("deleted");
    // userWorkstations goes even though it was changed through the editor's own dialog, while
    // telephoneNumber stays with the value of the account.
    QTest::newRow("Workstations") << "Workstations" << true
                                  << QStringList{"telephoneNumber", "cn"}
                                  << QStringList{"userWorkstations", "extensionAttribute1"};
    // Own names the template gave values to keep them.
    QTest::newRow("Extras") << "Extras" << false << QStringList{"info", "mail"}
                            << QStringList{"extensionAttribute2"};
  }

  void adUserChecksAndUnchecks() {
    QFETCH(QString, name);
    QFETCH(bool, viaDialog);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, deleted);
    const QString dn = addAdUser("telephoneNumber: +7 000\n");
    editAdUser(dn, [&](TADUserDlg* d) {
      QVERIFY(d->PageControl->isTabVisible(d->PageControl->indexOf(d->TemplateSheet)));
      QCOMPARE(rowTexts(d->CheckListBox), (QStringList{"Extras", "Workstations"}));
      QCOMPARE(d->CheckListBox->currentRow(), 0);
      QCOMPARE(d->PageControl->count(), kAdUserPages);
      TLdapEntry* entry = d->Entry();
      // The click needs a list that is laid out and visible, so its page is brought to the front
      // first.
      d->PageControl->setCurrentWidget(d->TemplateSheet);

      clickName(d->CheckListBox, name);
      QCOMPARE(row(d->CheckListBox, name)->checkState(), Qt::Checked);
      QCOMPARE(tabTexts(d->PageControl).mid(kAdUserPages), QStringList{name});
      QPointer<QWidget> page(d->PageControl->widget(kAdUserPages));
      QVERIFY(d->TemplatePages()->PanelOf(page));
      QVERIFY(present(entry, "objectclass").contains("adobject"));
      // The second dialog opens on top of the running editor, so its handler is installed from
      // within the steps, just before the button is clicked.
      if (viaDialog) {
        // As picked (the picker has its own tests).
        vxtest::whenModalOf<TAdAdvancedDlg>([](TAdAdvancedDlg* a) {
          a->wsList->addItem("PC7");
          a->OKBtn->click();
        });
        d->BtnAdditional->click();
        // The template's PC0 and the added PC7 end up in one value, separated by a comma;
        // present() has lower-cased it.
        QCOMPARE(present(entry, "userWorkstations"), QStringList{"pc0,pc7"});
      }
      // These have to hold something before unchecking, or finding them empty afterwards would
      // show nothing.
      for (const QString& n : deleted) QVERIFY2(!present(entry, n).isEmpty(), qPrintable(n));
      QHash<QString, QStringList> checked;
      for (const QString& k : kept) checked[k] = present(entry, k);

      clickName(d->CheckListBox, name);
      QCOMPARE(row(d->CheckListBox, name)->checkState(), Qt::Unchecked);
      QVERIFY(page.isNull());
      QCOMPARE(d->PageControl->count(), kAdUserPages);
      QCOMPARE(d->TemplatePages()->PageCount(), 0);
      // The templates also name top, person and user, but the account has these itself, so only
      // adObject is taken out.
      expectCleanedUp(entry, checked, deleted, {"organizationalperson", "person", "top", "user"});

      // Checked again: a fresh page brings the class back.
      row(d->CheckListBox, name)->setCheckState(Qt::Checked);
      QCOMPARE(d->PageControl->count(), kAdUserPages + 1);
      QVERIFY(pageOf(d, name));
      QVERIFY(present(entry, "objectclass").contains("adobject"));
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(env_->messages.join('|')));
    });
    QVERIFY(storedAd(dn, "objectclass").contains("adobject"));
    for (const QString& k : kept) QVERIFY2(!storedAd(dn, k).isEmpty(), qPrintable(k));
    for (const QString& n : deleted) QVERIFY2(storedAd(dn, n).isEmpty(), qPrintable(n));
  }

  // Showing a template page shows what the fixed pages changed; leaving it,
  // the fixed pages show what the template changed.
  void adUserTemplatePageShownAndLeft() {
    const QString dn = addAdUser("telephoneNumber: +7 000\n");
    editAdUser(dn, [&](TADUserDlg* d) {
      d->PageControl->setCurrentWidget(d->TemplateSheet);
      row(d->CheckListBox, "Workstations")->setCheckState(Qt::Checked);
      TTemplatePanel* panel = pageOf(d, "Workstations");
      QVERIFY(panel);
      QLineEdit* phone = editOf(panel, "telephoneNumber");
      QVERIFY(phone);
      // Two edit boxes for one attribute: phone on the template page and this one on a fixed page.
      // They are brought into step by the change of page, which is why each check below follows
      // one.
      auto* fixed = d->OfficeSheet->findChild<QLineEdit*>("telephoneNumber");
      d->PageControl->setCurrentWidget(d->OfficeSheet);
      vxtest::typeInto(d->OfficeSheet, "telephoneNumber", "+7 333", true);
      // Traced through: "+7 333" typed on the fixed page shows up in the template's box on
      // arrival, and "+7 444" set there shows up in the fixed box on leaving.
      d->PageControl->setCurrentIndex(kAdUserPages);
      QCOMPARE(phone->text(), QString("+7 333"));
      phone->setText("+7 444");
      d->PageControl->setCurrentWidget(d->OfficeSheet);
      QCOMPARE(fixed->text(), QString("+7 444"));
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(env_->messages.join('|')));
    });
    // The last value set on the template page is the one written, although OK is pressed from a
    // fixed page.
    QCOMPARE(storedAd(dn, "telephoneNumber"), QStringList{"+7 444"});
  }

  // Leaving a template page reloads the fixed pages but keeps a "User cannot
  // change password" not written yet: OK still writes it (the slapd keeps no
  // descriptor and refuses it, so the editor stays open and says so).
  void adUserLeavingKeepsAnUnwrittenRight() {
    // adObject makes the templates match, so the first template page is open without ticking
    // anything and the steps can go straight to its index.
    const QString dn = addAdUser("objectClass: adObject\n");
    editAdUser(dn, [&](TADUserDlg* d) {
      d->PageControl->setCurrentWidget(d->OptionsSheet);
      QListWidgetItem* cannot = d->clbxAccountOptions->item(1);
      QCOMPARE(cannot->checkState(), Qt::Unchecked);
      cannot->setCheckState(Qt::Checked);
      // Passing through the template page makes the editor reload its fixed pages, where a tick
      // not yet in the entry could be lost.
      d->PageControl->setCurrentIndex(kAdUserPages);
      d->PageControl->setCurrentWidget(d->AccountSheet);
      QCOMPARE(cannot->checkState(), Qt::Checked);
      d->OKBtn->click();
      // The refused write is the proof that the tick was still acted on. The wrapper in editAdUser
      // then cancels the editor.
      QVERIFY(d->isVisible());
      QCOMPARE(env_->messages.size(), 1);
    });
  }

  // Apply writes the entry, which drops the values deleted: the template
  // pages are built anew over it, so no control holds a value gone.
  void adUserApplyRebuildsTheTemplatePages_data() {
    QTest::addColumn<bool>("created");
    QTest::newRow("existing user: the value deleted") << false;
    QTest::newRow("new user: the entry read again") << true;
  }

  void adUserApplyRebuildsTheTemplatePages() {
    QFETCH(bool, created);
    const QString cn = QString("tpa%1").arg(++users_);
    // The existing account carries the template's class and a value of its own, so the page opens
    // by itself and the default "ext" must not replace "old". A new account has no entry to match,
    // so its template is ticked in the steps.
    const QString dn = created ? "CN=" + cn + "," + adBase_
                               : addAdUser("objectClass: adObject\nextensionAttribute1: old\n");
    const auto steps = [&](TADUserDlg* d) {
      if (created) {
        d->PageControl->setCurrentWidget(d->TemplateSheet);
        row(d->CheckListBox, "Workstations")->setCheckState(Qt::Checked);
        for (const char* field : {"cn", "userPrincipalName"}) vxtest::typeInto(d, field, cn);
        d->edPassword1->setText("pw");
        d->edPassword2->setText("pw");
      }
      TTemplatePanel* panel = pageOf(d, "Workstations");
      QVERIFY(panel);
      QLineEdit* ext = editOf(panel, "extensionAttribute1");
      QCOMPARE(ext->text(), QString(created ? "ext" : "old"));
      if (!created) ext->setText(QString());
      // The button is enabled from the event loop and not at once, so the check is repeated while
      // events are handled.
      QTRY_VERIFY(d->ApplyBtn->isEnabled());
      d->ApplyBtn->click();
      QCOMPARE(env_->messages.join('|'), QString());
      const QStringList applied = created ? QStringList{"ext"} : QStringList{};
      // Apply has to write while the editor stays open: the emptied value is gone from the server,
      // or the new user's default has arrived there.
      QCOMPARE(storedAd(dn, "extensionAttribute1"), applied);
      d->PageControl->setCurrentWidget(panel->parentWidget());
      // The panel is the same after Apply but its controls are new, so the earlier pointer to the
      // edit box must not be used again.
      ext = editOf(panel, "extensionAttribute1");
      QVERIFY(ext);
      // value(0) gives a null string for an empty list, where first() would not be allowed.
      QCOMPARE(ext->text(), applied.value(0));
      // Shows that the rebuilt box is bound to the entry: what is set in it has to be written by
      // OK.
      ext->setText("new");
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(env_->messages.join('|')));
    };
    // A new user is given a password and so needs the LDAPS account; with no account passed,
    // editAdUser takes ad_.
    editAdUser(created ? QString() : dn, steps, created ? adLdaps_ : nullptr);
    QCOMPARE(storedAd(dn, "extensionAttribute1"), QStringList{"new"});
  }

  // A field of a template page left empty, or typed into and emptied, is
  // not on the server after Apply: unchecking the page sends nothing for it.
  void adUserUncheckAfterApply_data() {
    // What is put into the department field before it is emptied again. In the first row the field
    // is not touched at all.
    QTest::addColumn<QString>("typed");
    QTest::newRow("left empty") << QString();
    QTest::newRow("typed and emptied") << "Sales";
  }

  void adUserUncheckAfterApply() {
    QFETCH(QString, typed);
    const QString dn = addAdUser("");
    editAdUser(dn, [&](TADUserDlg* d) {
      d->PageControl->setCurrentWidget(d->TemplateSheet);
      row(d->CheckListBox, "Extras")->setCheckState(Qt::Checked);
      QLineEdit* department = editOf(pageOf(d, "Extras"), "department");
      QVERIFY(department);
      if (!typed.isEmpty()) {
        // Leaves the field as empty as before, but its attribute has been changed twice on the
        // way, which is a different state in memory.
        department->setText(typed);
        department->setText(QString());
      }
      QTRY_VERIFY(d->ApplyBtn->isEnabled());
      d->ApplyBtn->click();
      QCOMPARE(env_->messages.join('|'), QString());
      QVERIFY(storedAd(dn, "objectclass").contains("adobject"));
      // The page is unchecked only after the write, so its deletions go out with OK. A deletion of
      // department, which the server does not hold, would be refused and keep the editor open.
      row(d->CheckListBox, "Extras")->setCheckState(Qt::Unchecked);
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(env_->messages.join('|')));
    });
    QVERIFY(!storedAd(dn, "objectclass").contains("adobject"));
    // The template's default was written by Apply, so this value does have to be deleted on the
    // server.
    QCOMPARE(storedAd(dn, "extensionAttribute2"), QStringList{});
  }

  void adUserAutoload_data() {
    QTest::addColumn<bool>("extensions");
    QTest::addColumn<bool>("autoload");
    QTest::addColumn<bool>("templates");
    QTest::addColumn<bool>("listed");  // the Templates page shown
    QTest::addColumn<QStringList>("pages");
    // The account has every class either template names, so both open, "Extras" first, although
    // the file of "Workstations" is read before it.
    QTest::newRow("matching templates shown in list order")
        << true << true << true << true << QStringList{"Extras", "Workstations"};
    QTest::newRow("autoload off") << true << false << true << true << QStringList{};
    QTest::newRow("extensions off") << false << true << true << false << QStringList{};
    QTest::newRow("no aduser template") << true << true << false << false << QStringList{};
  }

  void adUserAutoload() {
    QFETCH(bool, extensions);
    QFETCH(bool, autoload);
    QFETCH(bool, templates);
    QFETCH(bool, listed);
    QFETCH(QStringList, pages);
    // "user" and "aduser" are different kinds: a template for the POSIX user editor must not make
    // the Templates page appear here.
    useSettings(extensions, autoload, templates ? nullptr : "user");
    const QString dn = addAdUser("objectClass: adObject\n");
    editAdUser(dn, [&](TADUserDlg* d) {
      QCOMPARE(d->PageControl->isTabVisible(d->PageControl->indexOf(d->TemplateSheet)), listed);
      QCOMPARE(tabTexts(d->PageControl).mid(kAdUserPages), pages);
      for (const QString& p : pages) QCOMPARE(row(d->CheckListBox, p)->checkState(), Qt::Checked);
      // Each page opened by the autoload makes its row the current one, so the last one opened
      // stays selected.
      if (!pages.isEmpty()) QCOMPARE(d->CheckListBox->currentItem()->text(), pages.last());
    });
  }
};

QTEST_MAIN(TemplatePagesTest)
#include "TemplatePagesTest.moc"
