// The template pages of the account editors against the fixture's slapd:
// templates that extend the editor's kind, ticked and unticked in the
// editor's list, the clean-up of what only the template brought, the
// features the template's classes switch off, and the autoload of matching
// templates. The editors open through the program's editors, as the tree's
// "New" and "Properties..." open them.
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>
#include <functional>
#include <memory>

#include "accounts/ui/GroupDlg.h"
#include "accounts/ui/TemplatePages.h"
#include "accounts/ui/UserDlg.h"
#include "browser/Templates.h"
#include "browser/ui/TemplatePanel.h"
#include "directory/Config.h"
#include "directory/LDAPClasses.h"
#include "tests/browser/TemplateFiles.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/ModalDriver.h"

using vxtest::EditorTestEnv;
using vxtest::TestServers;

namespace {

QString classes(std::initializer_list<const char*> names) {
  QString out = "<attribute><name>objectclass</name>";
  for (const char* n : names) out += QString("<value>%1</value>").arg(n);
  return out + "</attribute>";
}

// An edit of the attribute with a default value.
QString edit(const char* name, const char* value) {
  return QString("<attribute type=\"text\"><name>%1</name><value>%2</value></attribute>")
      .arg(name, value);
}

QStringList present(TLdapEntry* entry, const QString& name) {
  QStringList out;
  if (TLdapAttribute* a = entry->Attributes()->AttributeOf(name))
    for (int i = 0; i < a->ValueCount(); ++i)
      if (a->Values(i)->IsPresent() && a->Values(i)->DataSize() > 0)
        out << a->Values(i)->AsString().toLower();
  return out;
}

QListWidgetItem* row(QListWidget* list, const QString& name) {
  const auto found = list->findItems(name, Qt::MatchExactly);
  return found.isEmpty() ? nullptr : found.first();
}

// A click on the row's name, away from its check box.
void clickName(QListWidget* list, const QString& name) {
  QListWidgetItem* item = row(list, name);
  QVERIFY(item);
  const QRect r = list->visualItemRect(item);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(r.right() - 4, r.center().y()));
}

QStringList tabTexts(QTabWidget* pages) {
  QStringList out;
  for (int i = 0; i < pages->count(); ++i) out << pages->tabText(i);
  return out;
}

}  // namespace

class TemplatePagesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<EditorTestEnv> env_;
  std::unique_ptr<vxtest::TemplateDir> templates_;
  QString base_;
  int users_ = 0;
  std::unique_ptr<TConnection> posix_;

  void loadTemplates(const QString& dir) {
    delete TheTemplateParser;
    TheTemplateParser = new TTemplateParser;
    TheTemplateParser->SetPaths(dir);
  }

  QString addUser(const QString& extra = {}) {
    const QString uid = QString("tp%1").arg(++users_);
    const QString dn = "uid=" + uid + "," + base_;
    const QString ldif = "dn: " + dn +
                         "\nobjectClass: inetOrgPerson\nobjectClass: posixAccount\n" + extra +
                         "cn: " + uid + "\nsn: " + uid + "\nuid: " + uid + "\nmail: " + uid +
                         "@example.org\nuidNumber: " + QString::number(7000 + users_) +
                         "\ngidNumber: 5300\nhomeDirectory: /home/" + uid + "\n\n";
    QString out;
    if (!vxtest::ldapModify(TestServers::instance(), ldif, &out)) qWarning("%s", qPrintable(out));
    return dn;
  }

  // Opens the user editor of an existing user and plays the steps; Cancel
  // when they did not close it.
  void editUser(const QString& dn, const std::function<void(TUserDlg*)>& steps) {
    bool shown = false;
    vxtest::whenModalOf<TUserDlg>([&](TUserDlg* d) {
      shown = true;
      steps(d);
      if (d->isVisible()) d->reject();
    });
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

  QStringList stored(const QString& dn, const QString& name) {
    TLdapEntry e(posix_.get(), dn);
    e.Read();
    return present(&e, name);
  }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    env_ = std::make_unique<EditorTestEnv>();
    CreateGlobalConfig();
    const QString unit = EditorTestEnv::uniqueName("templates");
    base_ = "ou=" + unit + "," + srv.baseDn();
    QString out;
    QVERIFY2(vxtest::ldapModify(
                 srv, "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n",
                 &out),
             qPrintable(out));
    posix_ = EditorTestEnv::connect(env_->addAccount(base_, dtPosix));

    templates_ = std::make_unique<vxtest::TemplateDir>();
    // Each brings an auxiliary class, an attribute of its own and one of the
    // editor's own names.
    templates_->named("office.dwt", "Office",
                      "<extends>user</extends>" + classes({"adObject"}) +
                          edit("info", "from office") + edit("telephoneNumber", "+7 111"));
    templates_->named("shadowed.dwt", "Shadowed",
                      "<extends>user</extends>" +
                          classes({"top", "shadowAccount", "adObject"}) +
                          edit("info", "shadowed") + edit("shadowMax", "90") +
                          edit("mail", "kept@example.org"));
    templates_->named("group.dwt", "Unit group",
                      "<description>Unit of the group</description><extends>group</extends>" +
                          classes({"adObject"}) + edit("info", "g") + edit("description", "d"));
    templates_->named("mapping.dwt", "Mapping",
                      "<extends>group</extends>" + classes({"sambaGroupMapping"}) +
                          edit("displayName", "Mapped"));
    templates_->named("unique.dwt", "Unique",
                      "<extends>group</extends>" + classes({"groupOfUniqueNames", "adObject"}) +
                          edit("info", "u"));
    loadTemplates(templates_->path());
  }

  void cleanupTestCase() {
    delete TheTemplateParser;
    TheTemplateParser = nullptr;
    posix_.reset();
    FreeGlobalConfig();
    env_.reset();
  }

  void init() {
    GlobalConfig->WriteBool("TemplateExtensions", true);
    GlobalConfig->WriteBool("TemplateAutoload", true);
  }

  // --- User editor --------------------------------------------------------------

  void userTicksAndUnticks_data() {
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
      QCOMPARE(d->PageControl->count(), 7);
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
      QHash<QString, QStringList> ticked;
      for (const QString& k : kept) ticked[k] = present(entry, k);

      QPointer<QWidget> gone(page);
      clickName(d->CheckListBox, name);
      QCOMPARE(row(d->CheckListBox, name)->checkState(), Qt::Unchecked);
      QVERIFY(gone.isNull());
      QCOMPARE(d->PageControl->count(), 7);
      QCOMPARE(d->TemplatePages()->PageCount(), 0);
      for (const QString& k : kept) {
        QVERIFY2(!ticked[k].isEmpty(), qPrintable(k));
        QCOMPARE(present(entry, k), ticked[k]);
      }
      for (const QString& n : deleted) QVERIFY2(present(entry, n).isEmpty(), qPrintable(n));
      QStringList left = present(entry, "objectclass");
      left.sort();
      QCOMPARE(left, classesLeft);
      QVERIFY(!d->cbShadow->isChecked());
      QVERIFY(!d->PageControl->isTabVisible(1));
      QCOMPARE(present(entry, "sn").size(), 1);
      QCOMPARE(present(entry, "cn").size(), 1);

      // Ticked again: a fresh page brings the class back; what unticking
      // deleted stays deleted.
      row(d->CheckListBox, name)->setCheckState(Qt::Checked);
      QCOMPARE(d->PageControl->count(), 8);
      QVERIFY(d->TemplatePages()->PanelOf(d->PageControl->widget(7)));
      QVERIFY(present(entry, "objectclass").contains("adobject"));
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(env_->messages.join('|')));
    });
    QVERIFY(stored(dn, "objectclass").contains("adobject"));
    QCOMPARE(stored(dn, "info"), QStringList{});
    for (const QString& n : deleted) QVERIFY2(stored(dn, n).isEmpty(), qPrintable(n));
  }

  // Leaving a template page runs the setups only of the features ticked.
  void leavingATemplatePageAddsNoShadow() {
    const QString dn = addUser();
    editUser(dn, [&](TUserDlg* d) {
      row(d->CheckListBox, "Office")->setCheckState(Qt::Checked);
      d->PageControl->setCurrentIndex(7);
      d->PageControl->setCurrentIndex(TUserDlg::AccountPage);
      QVERIFY(!present(d->Entry(), "objectclass").contains("shadowaccount"));
      d->OKBtn->click();
    });
    QVERIFY(!stored(dn, "objectclass").contains("shadowaccount"));
    QCOMPARE(stored(dn, "info"), QStringList{"from office"});
  }

  void userAutoload_data() {
    QTest::addColumn<bool>("extensions");
    QTest::addColumn<bool>("autoload");
    QTest::addColumn<bool>("templates");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("pages");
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
    GlobalConfig->WriteBool("TemplateExtensions", extensions);
    GlobalConfig->WriteBool("TemplateAutoload", autoload);
    vxtest::TemplateDir groupOnly;
    groupOnly.named("group.dwt", "Unit group", "<extends>group</extends>" + classes({"adObject"}));
    if (!templates) loadTemplates(groupOnly.path());
    const QString dn = addUser("objectClass: adObject\ninfo: there\n");
    editUser(dn, [&](TUserDlg* d) {
      QCOMPARE(d->CheckListBox->count(), rows);
      QCOMPARE(d->CheckListBox->isEnabled(), rows > 0);
      QCOMPARE(tabTexts(d->PageControl).mid(7), pages);
      if (!pages.isEmpty())
        QCOMPARE(row(d->CheckListBox, pages.first())->checkState(), Qt::Checked);
    });
    if (!templates) loadTemplates(templates_->path());
  }

  // --- Group editor -------------------------------------------------------------

  void groupChecksAndUnchecks_data() {
    QTest::addColumn<QString>("classes");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("autoloaded");
    QTest::addColumn<QStringList>("deleted");
    QTest::addColumn<QStringList>("classesLeft");
    QTest::addColumn<bool>("mapped");  // the mapping box after unchecking
    const QString posix = "objectClass: posixGroup\ngidNumber: 8100\nmemberUid: ann\n";
    QTest::newRow("own names kept")
        << posix << "Unit group" << false << QStringList{"info"} << QStringList{"posixgroup"}
        << false;
    QTest::newRow("the mapping's class unchecks the mapping")
        << posix + "objectClass: sambaGroupMapping\nsambaSID: S-1-5-21-1-2-3-1201\n"
                   "sambaGroupType: 2\ndisplayName: Mapped\n"
        << "Mapping" << true << QStringList{"sambaSID", "sambaGroupType", "displayName"}
        << QStringList{"posixgroup"} << false;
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
      QCOMPARE(tabTexts(d->PageControl).mid(2),
               (QStringList{"Unit group", "Mapping", "Unique"}));
      QWidget* sheet = d->PageControl->widget(2 + tabTexts(d->PageControl).mid(2).indexOf(page));
      TTemplatePanel* panel = d->TemplatePages()->PanelOf(sheet);
      QVERIFY(panel);
      auto* box = sheet->findChild<QCheckBox*>();
      QVERIFY(box);
      if (page == "Unit group") QCOMPARE(box->text(), QString("Unit of the group"));
      QCOMPARE(box->isChecked(), autoloaded);
      QCOMPARE(panel->LdapEntry() != nullptr, autoloaded);
      TLdapEntry* entry = d->Entry();
      if (!autoloaded) box->click();
      QVERIFY(box->isChecked());
      QCOMPARE(panel->LdapEntry(), entry);
      QVERIFY(panel->Controls().Count() > 0);
      QHash<QString, QStringList> own;
      for (const char* n : {"cn", "description", "memberUid", "uniqueMember"})
        own[n] = present(entry, n);

      box->click();
      QVERIFY(!box->isChecked());
      QCOMPARE(panel->LdapEntry(), nullptr);
      QCOMPARE(panel->Controls().Count(), 0);
      for (const QString& n : deleted) QVERIFY2(present(entry, n).isEmpty(), qPrintable(n));
      for (auto it = own.cbegin(); it != own.cend(); ++it) QCOMPARE(present(entry, it.key()), *it);
      QStringList left = present(entry, "objectclass");
      left.sort();
      QCOMPARE(left, classesLeft);
      QCOMPARE(d->cbSambaGroup->isChecked(), mapped);
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(env_->messages.join('|')));
    });
    QStringList left = stored(dn, "objectclass");
    left.sort();
    QCOMPARE(left, classesLeft);
    for (const QString& n : deleted) QVERIFY2(stored(dn, n).isEmpty(), qPrintable(n));
    QCOMPARE(stored(dn, "description"), QStringList{"own"});
  }
};

QTEST_MAIN(TemplatePagesTest)
#include "TemplatePagesTest.moc"
