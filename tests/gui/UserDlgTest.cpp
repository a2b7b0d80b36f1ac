// The POSIX user editor against the fixture's slapd, opened as the tree's
// "New" and "Properties..." open it and driven as an operator would: names
// that fill the account, the Samba, Shadow and Mail features, the Membership
// page, renaming, the photo and the advanced Samba dialog. Runs in a zone
// three hours east of UTC, so that a local time stored as UTC would show.
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>

#include "accounts/Posix.h"
#include "accounts/Samba.h"
#include "accounts/User.h"
#include "accounts/ui/SambaAdvancedDlg.h"
#include "accounts/ui/UserDlg.h"
#include "browser/Search.h"
#include "browser/ui/PickupDlg.h"
#include "directory/LDAPClasses.h"
#include "directory/ObjectKinds.h"
#include "directory/ui/InputDlg.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/EditorTree.h"
#include "tests/gui/ModalDriver.h"
#include "tests/gui/SearchWindow.h"
#include "tests/gui/TreeItems.h"

using vxtest::EditorTestEnv;
using vxtest::TestServers;

namespace {

// SIDs of the two Samba domains in the test directory, DOM and OTHER. The SIDs of the groups and
// users are built by adding a number to one of them, so the prefix alone tells the domain: the
// group "users" is kDomSid plus "-11201" and belongs to DOM.
constexpr const char* kDomSid = "S-1-5-21-10-20-30";
constexpr const char* kOtherSid = "S-1-5-21-40-50-60";

// Answers questions from a queue (the caller's default when it runs out) and
// records every text shown.
class Answers : public vx::UnattendedInteraction {
 public:
  // Answers for the coming questions, taken from the front. A test fills it just before the click
  // that asks. Left empty, the question gets the caller's default, so a test that depends on the
  // answer must put one in.
  std::deque<vx::ModalResult> queue;
  // Questions and plain messages share this list in the order they came, so its size counts both.
  // Several tests compare the size again after a further step to show that nothing more was asked.
  QStringList shown;
  vx::ModalResult question(vx::MessageKind, const QString&, const QString& text, unsigned,
                           vx::ModalResult defaultResult) override {
    // Recorded before the queue is looked at, so a question answered by the default is in the list
    // as well.
    shown << text;
    if (queue.empty()) return defaultResult;
    const vx::ModalResult a = queue.front();
    queue.pop_front();
    return a;
  }
  void message(vx::MessageKind, const QString&, const QString& text) override { shown << text; }
};

// Types the text over the box's text, one key per character (any script).
void type(QLineEdit* edit, const QString& text) {
  // With everything selected the first key replaces the old text. An empty text sends no key at
  // all, so the box then keeps what it held; the row with an empty first name relies on the box
  // being empty already.
  edit->selectAll();
  for (const QChar ch : text) {
    // The character travels in the text of the event and the key code stays unknown, so Cyrillic
    // letters need no keyboard layout. Key events also make QLineEdit emit textEdited, which
    // setText does not, so the dialog sees the input as typed by hand.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(edit, &release);
  }
}

// The focus leaves the box as it does on Tab.
void leave(QWidget* box) {
  // Only the event is sent; the real focus stays where it was. sendEvent returns after the box has
  // handled it, so whatever the dialog fills in on leaving the box can be checked on the next
  // line.
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(box, &out);
}

// Asks the tab widget whether the tab is shown. The isVisible() of the page itself would not do,
// as it is also false for a page whose tab is there but not in front.
bool tabShown(TUserDlg* d, QWidget* page) {
  return d->PageControl->isTabVisible(d->PageControl->indexOf(page));
}

QStringList rowsOf(QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// The first column of each row, in the order the list shows them. Tests that do not care about the
// order sort the result before they compare it.
QStringList groupRows(TUserDlg* d) {
  QStringList out;
  for (int i = 0; i < d->GroupList->topLevelItemCount(); ++i)
    out << d->GroupList->topLevelItem(i)->text(0);
  return out;
}

// The values an entry will have once written.
QStringList pending(TLdapEntry* entry, const QString& name) {
  // An attribute the entry does not have gives an empty list, since the loop condition tests the
  // pointer first. Values that are not present or have no bytes are skipped, so an attribute that
  // was removed looks the same as one that was not set.
  QStringList out;
  TLdapAttribute* a = entry->Attributes()->AttributeOf(name);
  for (int i = 0; a && i < a->ValueCount(); ++i)
    if (a->Values(i)->IsPresent() && a->Values(i)->DataSize() > 0) out << a->Values(i)->AsString();
  return out;
}

// One complete LDIF record, closed by a blank line so that records can be strung together. extra
// goes in after the object classes and must consist of whole lines, each with its newline. The
// name serves as cn, sn and uid alike, and the primary group is 5300, the number of the group
// "plain" below base_.
QString userLdif(const QString& dn, const QString& uid, int number, const QString& extra = {}) {
  return "dn: " + dn + "\nobjectClass: inetOrgPerson\nobjectClass: posixAccount\n" + extra +
         "cn: " + uid + "\nsn: " + uid + "\nuid: " + uid +
         "\nuidNumber: " + QString::number(number) + "\ngidNumber: 5300\nhomeDirectory: /home/" +
         uid + "\n\n";
}

// Lines for the extra parameter of userLdif, without a blank line, which would end the record too
// early. The SID is kDomSid plus "-5001" whatever uidNumber the user gets. The lines in more
// follow directly and need their own newlines.
QString sambaLdif(const QString& flags, const QString& more = {}) {
  return QString("objectClass: sambaSamAccount\nsambaSID: %1-5001\nsambaAcctFlags: %2\n")
             .arg(kDomSid, flags) +
         more;
}

}  // namespace

// The tests share one subtree, built once by initTestCase, and leave their users and groups in it.
// Qt Test runs them in the order of declaration, and that order matters: membershipAddAndRemove
// expects exactly the groups of initTestCase in the picker, so the tests that add groups or delete
// "gone" have to come after it. New tests need names of their own.
class UserDlgTest : public QObject {
  Q_OBJECT

  std::unique_ptr<EditorTestEnv> env_;
  // Installed as the interaction of the whole program by initTestCase and taken out again by
  // cleanupTestCase, so it has to live at least that long; as a member it does.
  Answers answers_;
  // The unit of this run, with a unique name so that what earlier runs left on the server does not
  // get in the way. people_ and groups_ are the DNs of two units below it. All three are set once
  // in initTestCase.
  QString base_;
  QString people_;
  QString groups_;
  // Counts up through the whole run and is not reset between tests. addUser turns it into
  // uidNumbers from 4001 on, and cantChangeShowsWhatTheAccountHolds also takes it for unique
  // names.
  int users_ = 0;

  // Adds an account for base_ and writes the given keys into it. A value that holds an int goes
  // through WriteInteger and everything else is written as a string: {"Posix\\Group", 5100}
  // becomes a number, {"Samba\\DomainName", "DOM"} a text. Numbers must therefore be passed as
  // plain int.
  TAccount* account(std::initializer_list<std::pair<const char*, QVariant>> keys = {}) {
    TAccount* a = env_->addAccount(base_, dtPosix);
    for (const auto& [key, value] : keys) {
      if (value.typeId() == QMetaType::Int)
        a->WriteInteger(key, value.toInt());
      else
        a->WriteString(key, value.toString());
    }
    return a;
  }

  // A user of its own below People; the DN.
  QString addUser(const QString& uid, const QString& extra = {}) {
    // A failed add gives only a warning here, because the check macros of Qt Test return without a
    // value and this helper has to return the DN. The test then fails where it first needs the
    // user, with the server's output above it.
    const QString dn = "uid=" + uid + "," + people_;
    QString out;
    if (!vxtest::ldapModify(TestServers::instance(), userLdif(dn, uid, 4000 + ++users_, extra),
                            &out))
      qWarning("%s", qPrintable(out));
    return dn;
  }

  QString group(const QString& cn) const { return "cn=" + cn + "," + groups_; }

  // A unit of its own whose subtree no search reads whole: a referral below
  // it names a server that is not followed. It holds the user uid and the
  // POSIX group "<uid>-g" that holds him. The referral goes with the object.
  struct PartialUnit {
    // gid is the number of the group and also sets the uidNumber of the user, 1090 lower: 5990
    // gives 4900. The DNs are put together first because the LDIF is made from them. The referral
    // comes last in it, after the unit that holds it.
    PartialUnit(const QString& uid, int gid) {
      const TestServers& srv = TestServers::instance();
      const QString unit = EditorTestEnv::uniqueName("partial");
      base = "ou=" + unit + "," + srv.baseDn();
      user = "uid=" + uid + "," + base;
      group = "cn=" + uid + "-g," + base;
      far = "ou=far," + base;
      QString out;
      if (!vxtest::ldapModify(
              srv,
              "dn: " + base + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n" +
                  userLdif(user, uid, gid - 1090) + "dn: " + group +
                  "\nobjectClass: posixGroup\ncn: " + uid + "-g\ngidNumber: " +
                  QString::number(gid) + "\nmemberUid: " + uid + "\n\n" + "dn: " + far +
                  "\nobjectClass: referral\nobjectClass: extensibleObject\n"
                  "ou: far\nref: ldap://127.0.0.1:1/ou=far,dc=example,dc=com\n",
              &out))
        qWarning("%s", qPrintable(out));
    }
    // Option -M makes the server treat the referral object as an ordinary entry. Without it the
    // server would answer the delete with the referral itself and the object would stay. Only the
    // referral is removed; the unit, the user and the group remain.
    ~PartialUnit() {
      const TestServers& srv = TestServers::instance();
      QProcess::execute("ldapdelete", {"-x", "-M", "-H", srv.ldapUri(), "-D", srv.adminDn(), "-w",
                                       srv.adminPassword(), far});
    }
    // A copy would run the destructor a second time for the same referral.
    PartialUnit(const PartialUnit&) = delete;
    PartialUnit& operator=(const PartialUnit&) = delete;
    QString base, user, group, far;
  };

  // Groups of their own below Groups: the cn and the LDIF lines after it.
  void addGroups(std::initializer_list<std::pair<QString, QString>> groups) {
    // Each lines text has to end with a newline: the single newline added after it is the blank
    // line that separates the records. Without it two groups would run into one record.
    QString ldif;
    for (const auto& [cn, lines] : groups)
      ldif += "dn: " + group(cn) + "\ncn: " + cn + "\n" + lines + "\n";
    QString out;
    if (!vxtest::ldapModify(TestServers::instance(), ldif, &out)) qWarning("%s", qPrintable(out));
  }

  // Picks the row by its exact text, makes it current and clicks Remove, which works on the
  // current row. The change waits in the dialog until OK. A failed check returns from this helper
  // only, and the steps of the caller go on.
  void removeGroupRow(TUserDlg* d, const QString& cn) {
    const QList<QTreeWidgetItem*> rows = d->GroupList->findItems(cn, Qt::MatchExactly);
    QCOMPARE(rows.size(), 1);
    d->GroupList->setCurrentItem(rows[0]);
    d->RemoveGroupBtn->click();
  }

  // Opens the editor through the editors of the program and plays the steps
  // in it; the editor is left by Cancel when they did not close it. True when
  // the editor showed.
  bool edit(TConnection* c, const QString& dn, TEditMode mode,
            const std::function<void(TUserDlg*)>& steps) {
    // The steps are registered before UserDlg is called, since that call does not return until the
    // modal dialog is closed and the steps run inside it. The flag stays false when no such dialog
    // opens, so a QVERIFY around edit() notices an editor that did not come up.
    bool shown = false;
    vxtest::whenModalOf<TUserDlg>([&](TUserDlg* d) {
      shown = true;
      steps(d);
      // A QVERIFY or QCOMPARE that fails inside the steps leaves only their lambda and control
      // arrives here. Closing a dialog that is still open lets the modal call return, so one
      // failed check does not hang the run.
      if (d->isVisible()) d->reject();
    });
    env_->editors.UserDlg(nullptr, dn, c, mode);
    return shown;
  }

  // Reads the entry anew from the server, so the result does not depend on what an editor still
  // holds in memory. A failed read comes back as a single text that starts with "read failed:".
  // Tests for an entry that must not exist compare its first 12 characters, which are exactly that
  // prefix.
  static QStringList stored(TConnection* c, const QString& dn, const QString& name) {
    TLdapEntry e(c, dn);
    try {
      e.Read();
    } catch (const Exception& x) {
      return {"read failed: " + x.Message};
    }
    return pending(&e, name);
  }

  // A lookup of the entry alone (scope 0) that names the attribute. Operational attributes such as
  // entryUUID and entryCSN are returned only when they are asked for by name, so an ordinary read
  // of the entry would not bring them.
  static QString operational(TConnection* c, const QString& dn, const QString& name) {
    return c->Lookup(dn, "(objectclass=*)", name, 0);
  }

 private slots:
  void initTestCase() {
    // The zone is set before the first local time is worked out, and tzset makes the C library
    // take it over. The check below stops the run early if the zone did not take effect, because
    // the expected kickoff times further down all assume three hours.
    qputenv("TZ", "Europe/Moscow");
    tzset();
    QCOMPARE(QDateTime::currentDateTime().offsetFromUtc(), 3 * 3600);
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    env_ = std::make_unique<EditorTestEnv>();
    // From here on the questions and messages of the dialogs go to answers_, so no message box
    // waits for an operator.
    vx::setInteraction(&answers_);
    const QString unit = EditorTestEnv::uniqueName("users");
    base_ = "ou=" + unit + "," + srv.baseDn();
    people_ = "ou=People," + base_;
    groups_ = "ou=Groups," + base_;
    const QString unitClasses =
        "objectClass: organizationalUnit\nobjectClass: adObject\nobjectCategory: "
        "organizationalUnit\n";
    QString ldif = "dn: " + base_ + "\n" + unitClasses + "ou: " + unit + "\n\n";
    for (const char* ou : {"People", "Groups", "Machines", "More"})
      ldif += QString("dn: ou=%1,").arg(ou) + base_ + "\n" + unitClasses + "ou: " + ou + "\n\n";
    // The base of 1000 enters the SIDs the editor makes for new users: sambaUserGetsItsIdsAtSave
    // expects 1000 plus twice the uidNumber at the end of the SID.
    auto domain = [&](const QString& name, const QString& sid) {
      ldif += "dn: sambaDomainName=" + name + "," + base_ +
              "\nobjectClass: sambaDomain\nsambaDomainName: " + name + "\nsambaSID: " + sid +
              "\nsambaAlgorithmicRidBase: 1000\n\n";
    };
    domain("DOM", kDomSid);
    domain("OTHER", kOtherSid);
    auto posixGroup = [&](const QString& cn, int gid, const QString& more) {
      ldif += "dn: " + group(cn) + "\nobjectClass: posixGroup\ncn: " + cn +
              "\ngidNumber: " + QString::number(gid) + "\n" + more + "\n";
    };
    // "users" is a Samba group of DOM, "others" one of OTHER and "plain" has no Samba mapping,
    // which gives the primary group tests one of each kind. The last part of a group SID is 1000
    // plus twice the gidNumber plus 1: 5100 gives 11201 and 5200 gives 11401.
    posixGroup("users", 5100,
               QString("objectClass: sambaGroupMapping\nsambaGroupType: 2\nsambaSID: %1-11201\n")
                   .arg(kDomSid));
    posixGroup("others", 5200,
               QString("objectClass: sambaGroupMapping\nsambaGroupType: 2\nsambaSID: %1-11401\n")
                   .arg(kOtherSid));
    posixGroup("plain", 5300, "description: no Samba\n");
    // "memb" is listed here before the user exists, which works because memberUid holds a bare
    // name. "untouched" does not list him, so that a write to it can be noticed later. "someone"
    // is in both and has no entry of his own.
    posixGroup("team", 5400, "memberUid: memb\nmemberUid: someone\n");
    posixGroup("untouched", 5500, "memberUid: someone\n");
    posixGroup("gone", 5600, "");
    // This class requires at least one uniqueMember, so cn=nobody is there to remain when the user
    // is taken out.
    ldif += "dn: " + group("gun-memb") + "\nobjectClass: groupOfUniqueNames\ncn: gun-memb\n" +
            "uniqueMember: cn=nobody\nuniqueMember: uid=memb," + people_ + "\n\n";
    ldif += "dn: " + group("list") + "\nobjectClass: mailGroup\ncn: list\nmember: cn=nobody\n\n";
    // The first two machines differ only in the case of their names and lie in different units, so
    // the advanced Samba dialog has the same workstation offered to it twice. The "$" at the end
    // of the name is what that dialog has to cut off.
    auto machine = [&](const QString& uid, const QString& ou, int number) {
      ldif += "dn: uid=" + uid + ",ou=" + ou + "," + base_ +
              "\nobjectClass: account\nobjectClass: posixAccount\nuid: " + uid + "\ncn: " + uid +
              "\nuidNumber: " + QString::number(number) +
              "\ngidNumber: 5300\nhomeDirectory: /dev/null\n\n";
    };
    machine("WS01$", "Machines", 6001);
    machine("ws01$", "More", 6002);
    machine("WS02$", "Machines", 6003);
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));
  }

  void cleanupTestCase() {
    // The program lets go of answers_ while the object still exists; it is destroyed later
    // together with the test object.
    vx::setInteraction(nullptr);
    env_.reset();
  }

  // Qt Test calls this before each test function and again before each of its data rows. Each row
  // thus starts with no waiting answers and with a count of zero texts.
  void init() {
    answers_.queue.clear();
    answers_.shown.clear();
  }

  // --- Names ------------------------------------------------------------------------

  void namesFillTheAccount_data() {
    // first and second are typed, uid and display are expected. In the last row only the user name
    // is transcoded, the three letters becoming "ae", "ue" and "oe", while the display name keeps
    // the Cyrillic letters as typed.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("display");
    QTest::newRow("firstAndSecond") << "Anna"
                                    << "Berg"
                                    << "anna.berg"
                                    << "Anna Berg";
    // With no first name the dot of the pattern disappears from the user name, and the expected
    // display name is the same lower-case "lind", not the "Lind" that was typed.
    QTest::newRow("secondOnly") << ""
                                << "Lind"
                                << "lind"
                                << "lind";
    // д, ь and ц by the default table.
    QTest::newRow("transcoded") << "Ada" << QString::fromUtf16(u"\u0414\u044c\u0446")
                                << "ada.aeueoe" << QString::fromUtf16(u"Ada \u0414\u044c\u0446");
  }

  // A new user from two names; OK first asks for the primary group, since
  // the account presets none.
  void namesFillTheAccount() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, uid);
    QFETCH(QString, display);
    // In these patterns %f is the first name, %l the second and %u the user name made from them.
    // Anna and Berg give "anna.berg", and from that comes the home directory "/home/anna.berg", so
    // the user name has to be settled before the home directory can be.
    TAccount* a = account({{"Posix\\UserName", "%f.%l"},
                           {"Inet\\DisplayName", "%f %l"},
                           {"Posix\\HomeDir", "/home/%u"},
                           {"Posix\\LoginShell", "/bin/zsh"}});
    auto c = EditorTestEnv::connect(a);
    QVERIFY(edit(c.get(), people_, EM_ADD, [&](TUserDlg* d) {
      QCOMPARE(d->windowTitle(), QString("Create User"));
      QVERIFY(!d->AddGroupBtn->isEnabled());
      type(d->givenName, first);
      type(d->sn, second);
      leave(d->sn);
      QCOMPARE(d->uid->text(), uid);
      QCOMPARE(d->displayName->text(), display);
      QCOMPARE(d->homeDirectory->text(), "/home/" + uid);
      QCOMPARE(d->loginShell->text(), QString("/bin/zsh"));
      QVERIFY(d->AddGroupBtn->isEnabled());

      // This OK has to fail: the message is recorded, the dialog turns to the Membership page and
      // stays open. The second OK below goes through once a group has been chosen, which shows
      // that the refusal left the dialog usable.
      d->OKBtn->click();
      QVERIFY(d->isVisible());
      QCOMPARE(answers_.shown, QStringList{"Primary group must have a value!"});
      QCOMPARE(d->PageControl->currentWidget(), d->GroupSheet);
      // Registered before the click because the picker is modal and the click returns only after
      // it has closed. The box shows the DN of the chosen group, while the entry gets its number:
      // "plain" is stored as 5300 at the end.
      vxtest::whenPicker({group("plain")});
      d->PrimaryGroupBtn->click();
      QCOMPARE(d->edGidNumber->text(), group("plain"));
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(answers_.shown.join('\n')));
    }));
    const QString dn = "uid=" + uid + "," + people_;
    QCOMPARE(stored(c.get(), dn, "displayName"), QStringList{display});
    // Nothing typed the cn; it is stored with the same text as the display name.
    QCOMPARE(stored(c.get(), dn, "cn"), QStringList{display});
    QCOMPARE(stored(c.get(), dn, "homeDirectory"), QStringList{"/home/" + uid});
    QCOMPARE(stored(c.get(), dn, "loginShell"), QStringList{"/bin/zsh"});
    QCOMPARE(stored(c.get(), dn, "gidNumber"), QStringList{"5300"});
    // The account sets no range for the numbers here, so only the presence of exactly one is
    // checked.
    QCOMPARE(stored(c.get(), dn, "uidNumber").size(), 1);
  }

  // --- Samba ------------------------------------------------------------------------

  void sambaUserGetsItsIdsAtSave_data() {
    // Written to the key Posix\IdType. With 2 the editor takes the next number in sequence, with 0
    // it makes none. The test uses the number in the user's name too, so that the two rows do not
    // share an entry.
    QTest::addColumn<int>("idType");
    QTest::newRow("sequentialIds") << 2;
    QTest::newRow("noIdCreation") << 0;
  }

  void sambaUserGetsItsIdsAtSave() {
    QFETCH(int, idType);
    TAccount* a = account({{"Posix\\IdType", idType},
                           {"Posix\\FirstUID", 7000},
                           {"Posix\\LastUID", 7999},
                           {"Posix\\Group", 5100},
                           {"Samba\\DomainName", "DOM"},
                           {"Samba\\HomeShare", "\\\\%n\\%u"},
                           {"Samba\\ProfilePath", "\\\\fs\\profiles\\%u"},
                           {"Samba\\Script", "%u.cmd"},
                           {"Samba\\HomeDrive", "H:"}});
    auto c = EditorTestEnv::connect(a);
    const QString name = QString("smb%1").arg(idType);
    QVERIFY(edit(c.get(), people_, EM_ADD, [&](TUserDlg* d) {
      type(d->sn, "Samba");
      type(d->uid, name);
      type(d->homeDirectory, "/home/" + name);
      leave(d->uid);
      d->cbSamba->click();
      QVERIFY(tabShown(d, d->SambaSheet));
      QCOMPARE(d->cbDomain->currentText(), QString("DOM"));
      // A new Samba account may still choose its domain. For one that already is a Samba account
      // the same box is disabled, as untickingSambaRemovesItsAttributes checks.
      QVERIFY(d->cbDomain->isEnabled());
      // No server name for %n: no home share.
      QCOMPARE(d->sambaHomePath->text(), QString());
      QCOMPARE(d->sambaProfilePath->text(), "\\\\fs\\profiles\\" + name);
      QCOMPARE(d->sambaLogonScript->text(), name + ".cmd");
      QCOMPARE(d->sambaHomeDrive->currentText(), QString("H:"));
      d->OKBtn->click();
      if (idType == 0) {
        // Without an id the server refuses the account, and nothing was made up.
        QVERIFY(d->isVisible());
        // The one text is the failed write. The dialog is still open, and edit() closes it by
        // Cancel afterwards.
        QCOMPARE(answers_.shown.size(), 1);
        QVERIFY(pending(d->Entry(), "uidNumber").isEmpty());
        QVERIFY(pending(d->Entry(), "sambaSID").isEmpty());
      } else {
        QVERIFY2(!d->isVisible(), qPrintable(answers_.shown.join('\n')));
      }
    }));
    // Nothing was written without an id, so there is no entry to read back.
    if (idType == 0) return;
    const QString dn = "uid=" + name + "," + people_;
    const QStringList uidNumber = stored(c.get(), dn, "uidNumber");
    QCOMPARE(uidNumber.size(), 1);
    const int number = uidNumber[0].toInt();
    QVERIFY(number >= 7000 && number <= 7999);
    // The SID is the one of the domain followed by 1000 plus twice the uidNumber. The first number
    // of the range, 7000, gives 15000. The expectation is worked out from the number that was
    // actually stored, as it need not be the first one.
    QCOMPARE(stored(c.get(), dn, "sambaSID"),
             QStringList{QString("%1-%2").arg(kDomSid).arg(1000 + 2 * number)});
    // Taken from the Samba mapping of the group with gidNumber 5100, which the account presets as
    // the primary group.
    QCOMPARE(stored(c.get(), dn, "sambaPrimaryGroupSID"), QStringList{QString(kDomSid) + "-11201"});
    QCOMPARE(stored(c.get(), dn, "sambaDomainName"), QStringList{"DOM"});
    QCOMPARE(stored(c.get(), dn, "sambaAcctFlags"), QStringList{"[U]"});
    // 2147483647 is the largest signed 32-bit value and means that the time is not reached. The
    // Samba tests expect the same number wherever an account is not to expire or a password may
    // not be changed.
    QCOMPARE(stored(c.get(), dn, "sambaKickoffTime"), QStringList{"2147483647"});
    QCOMPARE(stored(c.get(), dn, "sambaHomePath"), QStringList{});
    QCOMPARE(stored(c.get(), dn, "sambaHomeDrive"), QStringList{"H:"});
  }

  void sambaFlagsAndAdvancedDialog() {
    auto c = EditorTestEnv::connect(account());
    // The account starts with L, the automatic lock, beside U for an ordinary user. The time of
    // the last password change has a value of its own, so that the test can tell whether it was
    // put back or replaced by another time.
    const QString dn = addUser("flags", sambaLdif("[UL]",
                                                  "sambaPwdCanChange: 0\nsambaPwdMustChange: "
                                                  "2147483647\nsambaPwdLastSet: 1700000000\n"));
    QVERIFY(edit(c.get(), dn, EM_MODIFY, [&](TUserDlg* d) {
      QCOMPARE(d->windowTitle(), QString("Properties of flags"));
      QVERIFY(d->cbSamba->isChecked());
      // The box is ticked although the flags hold no D: an automatic lock is shown as disabled as
      // well.
      QVERIFY(d->cbAccntDisabled->isChecked());
      QVERIFY(!d->cbPwdCantChange->isChecked());
      QVERIFY(!d->cbPwdMustChange->isChecked());
      TLdapEntry* e = d->Entry();

      // Autolocked: the question answered No keeps the box and the flags.
      answers_.queue = {vx::ModalResult::No};
      d->cbAccntDisabled->click();
      QCOMPARE(answers_.shown.size(), 1);
      QVERIFY(answers_.shown[0].startsWith("This account has been locked down by SAMBA server!"));
      QVERIFY(d->cbAccntDisabled->isChecked());
      QCOMPARE(pending(e, "sambaAcctFlags"), QStringList{"[UL]"});

      // The two password boxes untick each other.
      d->cbPwdMustChange->click();
      // Requiring a change sets both the time it is due and the time of the last change to 0. When
      // the other box is ticked next, the due time goes to the maximum and the last change returns
      // to 1700000000, the value the account came with, not the present time.
      QCOMPARE(pending(e, "sambaPwdMustChange"), QStringList{"0"});
      QCOMPARE(pending(e, "sambaPwdLastSet"), QStringList{"0"});
      d->cbPwdCantChange->click();
      QVERIFY(!d->cbPwdMustChange->isChecked());
      QCOMPARE(pending(e, "sambaPwdCanChange"), QStringList{"2147483647"});
      QCOMPARE(pending(e, "sambaPwdMustChange"), QStringList{"2147483647"});
      QCOMPARE(pending(e, "sambaPwdLastSet"), QStringList{"1700000000"});
      d->cbPwdMustChange->click();
      QVERIFY(!d->cbPwdCantChange->isChecked());
      QCOMPARE(pending(e, "sambaPwdCanChange"), QStringList{"0"});

      // The advanced dialog over the same view: "Never" without a kickoff time.
      vxtest::whenModalOf<TSambaAdvancedDlg>([](TSambaAdvancedDlg* a) {
        QVERIFY(a->rbNever->isChecked());
        // This tick is the source of the X in the flags checked at the end.
        a->cbNoExpire->click();
        a->OKBtn->click();
      });
      d->BtnAdvanced->click();
      // The advanced dialog has only just closed and its value is already pending in the entry of
      // the editor that is still open. The editor's own OK then writes it along with the rest.
      QCOMPARE(pending(e, "sambaKickoffTime"), QStringList{"2147483647"});

      answers_.queue = {vx::ModalResult::Yes};
      d->cbAccntDisabled->click();
      QVERIFY(!d->cbAccntDisabled->isChecked());
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(answers_.shown.join('\n')));
    }));
    // L is gone through the answer Yes, X came from the advanced dialog and U stayed. The password
    // has to be changed because that box was the last of the two to be ticked.
    QCOMPARE(stored(c.get(), dn, "sambaAcctFlags"), QStringList{"[XU]"});
    QCOMPARE(stored(c.get(), dn, "sambaPwdMustChange"), QStringList{"0"});
    QCOMPARE(stored(c.get(), dn, "sambaKickoffTime"), QStringList{"2147483647"});
  }

  // "User can not change the password" shows what the account holds; a new
  // Samba account starts without it, and only a tick writes it.
  void cantChangeShowsWhatTheAccountHolds_data() {
    QTest::addColumn<QString>("held");  // "-": a new user; "": none
    QTest::addColumn<bool>("tick");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QStringList>("stored");
    // shown is the state of the box before any click, stored the value after OK. A box left alone
    // changes nothing: a new user gets no attribute, and an account that held "0" still holds "0".
    // Only the ticked row turns nothing into the maximum.
    QTest::newRow("newUser") << "-" << false << false << QStringList{};
    QTest::newRow("newUserTicked") << "-" << true << false << QStringList{"2147483647"};
    QTest::newRow("existingWithout") << "" << false << false << QStringList{};
    QTest::newRow("existingCan") << "0" << false << false << QStringList{"0"};
    QTest::newRow("existingCannot") << "2147483647" << false << true << QStringList{"2147483647"};
  }

  void cantChangeShowsWhatTheAccountHolds() {
    QFETCH(QString, held);
    QFETCH(bool, tick);
    QFETCH(bool, shown);
    QFETCH(QStringList, stored);
    auto c =
        EditorTestEnv::connect(account({{"Posix\\Group", 5100}, {"Samba\\DomainName", "DOM"}}));
    // The entries of earlier rows stay in the directory, so each row needs a new name. The counter
    // gives one because it is not reset between rows.
    const QString name = QString("cant%1").arg(++users_);
    const bool isNew = held == "-";
    const QString dn =
        isNew
            ? "uid=" + name + "," + people_
            : addUser(name, sambaLdif("[U]", held.isEmpty() ? QString()
                                                            : "sambaPwdCanChange: " + held + "\n"));
    // A new user is opened with the DN of the unit he goes into, an existing one with his own DN.
    // The samba box is clicked for the new user only; for the other it is ticked by what the entry
    // holds.
    QVERIFY(edit(c.get(), isNew ? people_ : dn, isNew ? EM_ADD : EM_MODIFY, [&](TUserDlg* d) {
      if (isNew) {
        type(d->sn, "Cant");
        type(d->uid, name);
        type(d->homeDirectory, "/home/" + name);
        leave(d->uid);
        d->cbSamba->click();
      }
      QVERIFY(d->cbSamba->isChecked());
      QCOMPARE(d->cbPwdCantChange->isChecked(), shown);
      if (tick) d->cbPwdCantChange->click();
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(answers_.shown.join('\n')));
    }));
    // The local variable of the same name hides the helper, hence this->.
    QCOMPARE(this->stored(c.get(), dn, "sambaPwdCanChange"), stored);
  }

  void untickingSambaRemovesItsAttributes() {
    auto c = EditorTestEnv::connect(account());
    // displayName is no Samba attribute and has to survive. The others are a mix of attributes, so
    // that the removal cannot pass by clearing only the flags and the SID.
    const QString dn = addUser(
        "nosamba", "displayName: Kept\n" +
                       sambaLdif("[U]", QString("sambaPrimaryGroupSID: %1-11201\nsambaDomainName: "
                                                "DOM\nsambaHomePath: \\\\srv\\nosamba\n")
                                            .arg(kDomSid)));
    QVERIFY(edit(c.get(), dn, EM_MODIFY, [&](TUserDlg* d) {
      QVERIFY(tabShown(d, d->SambaSheet));
      QCOMPARE(d->cbDomain->currentText(), QString("DOM"));
      QVERIFY(!d->cbDomain->isEnabled());
      d->cbSamba->click();
      QVERIFY(!tabShown(d, d->SambaSheet));
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(answers_.shown.join('\n')));
    }));
    TLdapEntry e(c.get(), dn);
    e.Read();
    // The name of the object class is compared without regard to case, as LDAP does. The loop then
    // goes through all attributes of the entry by prefix, so a Samba attribute that the LDIF above
    // did not contain would be found too.
    QVERIFY(!pending(&e, "objectClass").contains("sambaSamAccount", Qt::CaseInsensitive));
    for (TLdapAttribute* attr : *e.Attributes())
      QVERIFY2(!attr->Name().startsWith("samba", Qt::CaseInsensitive), qPrintable(attr->Name()));
    QCOMPARE(pending(&e, "displayName"), QStringList{"Kept"});
  }

  // --- Shadow --------------------------------------------------------------------------

  void shadowExpiryAlsoStopsSamba() {
    auto c = EditorTestEnv::connect(account());
    const QString dn = addUser("shad", sambaLdif("[U]"));
    const QDate day(2031, 5, 17);
    QVERIFY(edit(c.get(), dn, EM_MODIFY, [&](TUserDlg* d) {
      QVERIFY(!tabShown(d, d->ShadowSheet));
      d->cbShadow->click();
      QVERIFY(tabShown(d, d->ShadowSheet));
      d->PageControl->setCurrentWidget(d->ShadowSheet);
      QCOMPARE(d->ShadowMin->text(), QString("0"));
      QCOMPARE(d->ShadowMax->text(), QString("99999"));
      QCOMPARE(d->ShadowInactive->text(), QString("99999"));
      // The last change starts as today, counted in days, while the other boxes start with fixed
      // numbers. The date picker already shows today although it stays disabled until an expiry
      // date is asked for.
      QCOMPARE(d->ShadowLastChange->text(), QString::number(ShadowToday()));
      QVERIFY(d->rbExpireNever->isChecked());
      QCOMPARE(d->DateTimePicker->date(), QDate::currentDate());
      QVERIFY(!d->DateTimePicker->isEnabled());
      // A date, then the feature off and on again: back to the defaults, and
      // the page shows them.
      d->rbExpireOn->click();
      d->DateTimePicker->setDate(day.addDays(-3));
      d->cbShadow->click();
      d->cbShadow->click();
      // Clicking the feature off and on dropped the date that had been set, and 99999 is shown as
      // "Never". Had the old date survived, the page and the entry could disagree at OK.
      QCOMPARE(pending(d->Entry(), "shadowExpire"), QStringList{"99999"});
      QVERIFY(d->rbExpireNever->isChecked());
      QVERIFY(!d->DateTimePicker->isEnabled());
      d->rbExpireOn->click();
      QVERIFY(d->DateTimePicker->isEnabled());
      d->DateTimePicker->setDate(day);
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(answers_.shown.join('\n')));
    }));
    // shadowExpire counts whole days from 1 January 1970, so 17 May 2031 is 22416. The Samba
    // kickoff checked next is a moment in seconds: midnight of that day three hours east of UTC is
    // 21:00 UTC on the 16th. Midnight UTC in its place would let the account run three hours into
    // the day.
    QCOMPARE(stored(c.get(), dn, "shadowExpire"),
             QStringList{QString::number(QDate(1970, 1, 1).daysTo(day))});
    // The start of that day in Moscow.
    QCOMPARE(stored(c.get(), dn, "sambaKickoffTime"),
             QStringList{QString::number(
                 QDateTime(QDate(2031, 5, 16), QTime(21, 0), Qt::UTC).toSecsSinceEpoch())});
    // Shown again as it was chosen.
    QVERIFY(edit(c.get(), dn, EM_MODIFY, [&](TUserDlg* d) {
      QVERIFY(d->rbExpireOn->isChecked());
      QCOMPARE(d->DateTimePicker->date(), day);
    }));
  }

  // --- Mail ------------------------------------------------------------------------------

  void mailAccountFromTheKeys() {
    TAccount* a = account({{"Posix\\UserName", "%f.%l"},
                           {"Posix\\HomeDir", "/home/%u"},
                           {"Posix\\Group", 5300},
                           {"Postfix\\Maildrop", "%u@mail.example.com"},
                           {"Postfix\\MailAddress", "%f.%l@example.com"}});
    auto c = EditorTestEnv::connect(a);
    QVERIFY(edit(c.get(), people_, EM_ADD, [&](TUserDlg* d) {
      type(d->givenName, "Mia");
      type(d->sn, "Post");
      leave(d->sn);
      d->cbMail->click();
      QVERIFY(tabShown(d, d->MailSheet));
      // The two patterns treat case differently: %u is the user name, already lower-case, whereas
      // %f and %l in the address keep the names as they were typed. Hence "mia.post" here and
      // "Mia.Post" in the list below.
      QCOMPARE(d->maildrop->text(), QString("mia.post@mail.example.com"));
      QCOMPARE(rowsOf(d->mail), QStringList{"Mia.Post@example.com"});
      QCOMPARE(pending(d->Entry(), "mail"), QStringList{"Mia.Post@example.com"});

      // Removed, OK is refused; added again through the address box.
      d->PageControl->setCurrentWidget(d->MailSheet);
      d->mail->setCurrentRow(0);
      d->DelMailBtn->click();
      QVERIFY(!d->DelMailBtn->isEnabled());
      d->OKBtn->click();
      QCOMPARE(answers_.shown, QStringList{"At least one E-Mail address must be defined!"});
      QCOMPARE(d->PageControl->currentWidget(), d->MailSheet);
      // Read inside the modal step before the text is replaced. It shows that the box offers the
      // address from the account's pattern again, even though that address has just been removed
      // from the list.
      QString preset;
      vxtest::whenModalOf<TInputDlg>([&](TInputDlg* in) {
        preset = in->Edit->text();
        in->Edit->setText("info@example.com");
        in->OKBtn->click();
      });
      d->AddMailBtn->click();
      QCOMPARE(preset, QString("Mia.Post@example.com"));
      // The list moves to the Business page with its buttons.
      d->PageControl->setCurrentWidget(d->OfficeSheet);
      QVERIFY(d->OfficeSheet->isAncestorOf(d->mail));
      d->PageControl->setCurrentWidget(d->MailSheet);
      QVERIFY(d->MailSheet->isAncestorOf(d->AddMailBtn));
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(answers_.shown.join('\n')));
    }));
    const QString dn = "uid=mia.post," + people_;
    QVERIFY(stored(c.get(), dn, "objectClass").contains("mailUser"));
    QCOMPARE(stored(c.get(), dn, "maildrop"), QStringList{"mia.post@mail.example.com"});
    QCOMPARE(stored(c.get(), dn, "mail"), QStringList{"info@example.com"});
  }

  // --- Membership ------------------------------------------------------------------------

  void membershipAddAndRemove() {
    TAccount* a = account();
    auto c = EditorTestEnv::connect(a);
    const QString dn = addUser("memb");
    // The server gives an entry a new entryCSN with every write. An equal value at the end
    // therefore proves that the group was not written at all; comparing its members could not tell
    // that from a member added and removed again.
    const QString untouchedCsn = operational(c.get(), group("untouched"), "entryCSN");
    QVERIFY(edit(c.get(), dn, EM_MODIFY, [&](TUserDlg* d) {
      d->PageControl->setCurrentWidget(d->GroupSheet);
      QCOMPARE(d->edGidNumber->text(), group("plain"));
      // "plain" is not among the rows although it is his primary group: the list holds the groups
      // that name him as a member, while the primary group comes from his gidNumber and has its
      // own box.
      QCOMPARE(groupRows(d), (QStringList{"gun-memb", "team"}));
      QStringList seen;
      vxtest::whenPicker({group("list"), group("plain"), group("untouched")}, &seen);
      d->AddGroupBtn->click();
      seen.sort();
      // The picker offers the groups he is not yet listed in, so "team" and "gun-memb" are
      // missing. "plain" is offered, as being his primary group does not count as a membership
      // here.
      QCOMPARE(seen, (QStringList{group("gone"), group("list"), group("others"), group("plain"),
                                  group("untouched"), group("users")}));
      QStringList rows = groupRows(d);
      // The rows that were there keep their place and the new ones follow. The order among the new
      // ones is left open, hence the sort before the full comparison.
      QCOMPARE(rows.mid(0, 2), (QStringList{"gun-memb", "team"}));
      rows.sort();
      QCOMPARE(rows, (QStringList{"gun-memb", "list", "plain", "team", "untouched"}));
      // Remove the one just added, and the two the user was in.
      for (const QString& name : {"untouched", "team", "gun-memb"}) {
        // "untouched" was added a moment ago and not yet written, so removing it only has to
        // cancel that. The other two are real memberships, and OK has to delete a value for each.
        const QList<QTreeWidgetItem*> rows = d->GroupList->findItems(name, Qt::MatchExactly);
        QCOMPARE(rows.size(), 1);
        d->GroupList->setCurrentItem(rows[0]);
        d->RemoveGroupBtn->click();
      }
      rows = groupRows(d);
      rows.sort();
      QCOMPARE(rows, (QStringList{"list", "plain"}));
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(answers_.shown.join('\n')));
    }));
    // What is written depends on the kind of group: a POSIX group gets the bare name "memb", a
    // mail group the full DN of the user. Members that were there before, such as "someone" and
    // cn=nobody, have to remain.
    QCOMPARE(stored(c.get(), group("plain"), "memberUid"), QStringList{"memb"});
    QCOMPARE(stored(c.get(), group("list"), "member"), (QStringList{"cn=nobody", dn}));
    QCOMPARE(stored(c.get(), group("team"), "memberUid"), QStringList{"someone"});
    QCOMPARE(stored(c.get(), group("gun-memb"), "uniqueMember"), QStringList{"cn=nobody"});
    QCOMPARE(operational(c.get(), group("untouched"), "entryCSN"), untouchedCsn);
    // -1 would come back if the key had not been written. 0 is the index of the kind shown when
    // the dialog was closed.
    QCOMPARE(a->ReadInteger("General\\LastMemberOf", -1), 0);

    // The group kind is kept, also when the editor is left by Cancel.
    QVERIFY(edit(c.get(), dn, EM_MODIFY, [&](TUserDlg* d) {
      d->PageControl->setCurrentWidget(d->GroupSheet);
      d->cbxGroups->setCurrentIndex(gkMailGroups);
      QCOMPARE(groupRows(d), QStringList{"list"});
      d->CancelBtn->click();
    }));
    QCOMPARE(a->ReadInteger("General\\LastMemberOf", -1), int(gkMailGroups));
    QVERIFY(edit(c.get(), dn, EM_MODIFY,
                 [&](TUserDlg* d) { QCOMPARE(d->cbxGroups->currentIndex(), int(gkMailGroups)); }));
  }

  // Without a user name the page shows the primary group only; once the
  // name is there, showing the page again lists the groups.
  void membershipWaitsForTheUserName() {
    auto c = EditorTestEnv::connect(account({{"Posix\\Group", 5300}}));
    QVERIFY(edit(c.get(), people_, EM_ADD, [&](TUserDlg* d) {
      d->PageControl->setCurrentWidget(d->GroupSheet);
      QCOMPARE(d->edGidNumber->text(), group("plain"));
      QCOMPARE(groupRows(d), QStringList{});
      QVERIFY(!d->AddGroupBtn->isEnabled());
      d->PageControl->setCurrentWidget(d->AccountSheet);
      // No user entry has this name; it only occurs as a memberUid in "team" and "untouched". The
      // focus does not leave the box by leave() here, so turning to the page has to be enough to
      // take the name over.
      type(d->uid, "someone");
      d->PageControl->setCurrentWidget(d->GroupSheet);
      QStringList rows = groupRows(d);
      rows.sort();
      QCOMPARE(rows, (QStringList{"team", "untouched"}));
      QVERIFY(d->AddGroupBtn->isEnabled());
      QVERIFY(d->RemoveGroupBtn->isEnabled());
    }));
  }

  void primaryGroupOfAnotherDomainAsksFirst() {
    auto c = EditorTestEnv::connect(account({{"Samba\\DomainName", "DOM"}}));
    const QString dn = addUser("prim", sambaLdif("[U]", QString("sambaPrimaryGroupSID: %1-11201\n"
                                                                "sambaDomainName: DOM\n")
                                                            .arg(kDomSid)));
    QVERIFY(edit(c.get(), dn, EM_MODIFY, [&](TUserDlg* d) {
      d->PageControl->setCurrentWidget(d->GroupSheet);
      TLdapEntry* e = d->Entry();
      // "others" is mapped to OTHER while the user belongs to DOM, so a question comes up.
      // Answered No, the choice is dropped as a whole: the number, the group SID and the box all
      // keep their old values.
      answers_.queue = {vx::ModalResult::No};
      vxtest::whenPicker({group("others")});
      d->PrimaryGroupBtn->click();
      QCOMPARE(answers_.shown.size(), 1);
      QVERIFY(answers_.shown[0].startsWith("Selected primary group is not a Samba group"));
      QCOMPARE(pending(e, "gidNumber"), QStringList{"5300"});
      QCOMPARE(pending(e, "sambaPrimaryGroupSID"), QStringList{QString(kDomSid) + "-11201"});
      QCOMPARE(d->edGidNumber->text(), group("plain"));

      // A group of the user's own domain is taken without a question.
      vxtest::whenPicker({group("users")});
      d->PrimaryGroupBtn->click();
      // The list is not cleared in between, so a size that is still 1 means that no second
      // question was asked.
      QCOMPARE(answers_.shown.size(), 1);
      QCOMPARE(pending(e, "gidNumber"), QStringList{"5100"});
      QCOMPARE(d->edGidNumber->text(), group("users"));
    }));
    // A new Samba account has no SID yet: its domain is the one chosen.
    answers_.shown.clear();
    QVERIFY(edit(c.get(), people_, EM_ADD, [&](TUserDlg* d) {
      type(d->uid, "newprim");
      leave(d->uid);
      d->cbSamba->click();
      vxtest::whenPicker({group("users")});
      d->PrimaryGroupBtn->click();
      QCOMPARE(answers_.shown, QStringList{});
      QCOMPARE(pending(d->Entry(), "sambaPrimaryGroupSID"),
               QStringList{QString(kDomSid) + "-11201"});
    }));
  }

  // After a failure a second OK goes on from the failed step: no second uid
  // number, no group changed twice.
  void secondOkGoesOnFromTheFailedStep() {
    TAccount* a = account({{"Posix\\IdType", 2},
                           {"Posix\\FirstUID", 7100},
                           {"Posix\\LastUID", 7199},
                           {"Posix\\Group", 5300}});
    auto c = EditorTestEnv::connect(a);
    const QString dn = "uid=again," + people_;
    QString uidNumber;
    QVERIFY(edit(c.get(), people_, EM_ADD, [&](TUserDlg* d) {
      type(d->sn, "Again");
      type(d->uid, "again");
      type(d->homeDirectory, "/home/again");
      d->PageControl->setCurrentWidget(d->GroupSheet);
      vxtest::whenPicker({group("team"), group("gone")});
      d->AddGroupBtn->click();
      // "gone" could be picked because it still existed. Deleting it now, past the open dialog,
      // makes its membership fail at OK, at a point where the user himself has already been
      // written.
      QVERIFY(vxtest::ldapModify(TestServers::instance(),
                                 "dn: " + group("gone") + "\nchangetype: delete\n", nullptr,
                                 false));
      d->OKBtn->click();
      QVERIFY(d->isVisible());
      // The number is in the directory although OK failed as a whole. It is kept for the
      // comparison at the end: had the second OK started from the beginning, it would have asked
      // for another number.
      uidNumber = stored(c.get(), dn, "uidNumber").value(0);
      QVERIFY(!uidNumber.isEmpty());
      const QList<QTreeWidgetItem*> rows = d->GroupList->findItems("gone", Qt::MatchExactly);
      QCOMPARE(rows.size(), 1);
      d->GroupList->setCurrentItem(rows[0]);
      d->RemoveGroupBtn->click();
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(answers_.shown.join('\n')));
    }));
    QCOMPARE(stored(c.get(), dn, "uidNumber"), QStringList{uidNumber});
    // Counted instead of compared, as "team" has other members. One occurrence shows that the
    // second OK neither lost this membership nor added it twice.
    QCOMPARE(stored(c.get(), group("team"), "memberUid").count("again"), 1);
  }

  // --- Rename and photo ---------------------------------------------------------------

  void renameKeepsTheEntry() {
    auto c = EditorTestEnv::connect(account());
    const QString dn = addUser("before");
    // The server assigns entryUUID when an entry is added and keeps it through a rename. Finding
    // the same value under the new DN rules out that the user was deleted and added again.
    const QString uuid = operational(c.get(), dn, "entryUUID");
    QVERIFY(!uuid.isEmpty());
    QVERIFY(edit(c.get(), dn, EM_MODIFY, [&](TUserDlg* d) {
      type(d->uid, "after");
      leave(d->uid);
      d->PageControl->setCurrentWidget(d->OfficeSheet);
      // A changed title and address go through the same OK as the rename, so the test also shows
      // that they arrive at the entry under its new DN.
      type(d->title, "Renamed");
      d->postalAddress->setPlainText("Street 1\nTown");
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(answers_.shown.join('\n')));
    }));
    const QString renamed = "uid=after," + people_;
    QCOMPARE(operational(c.get(), renamed, "entryUUID"), uuid);
    QCOMPARE(stored(c.get(), renamed, "uid"), QStringList{"after"});
    QCOMPARE(stored(c.get(), renamed, "title"), QStringList{"Renamed"});
    // Lines of a postal address are stored between "$".
    QCOMPARE(stored(c.get(), renamed, "postalAddress"), QStringList{"Street 1$Town"});
    TLdapEntryList old;
    // Scope 2 searches the whole subtree. The filter looks at the value of uid, so no hit means
    // that the old name is gone as a value too and not just from the DN.
    c->Search("(uid=before)", people_, 2, {"uid"}, false, &old);
    QCOMPARE(old.Count(), 0);
  }

  // Renamed through Properties of the search window: the row takes the new
  // DN and shows the values the server now holds.
  void renamedFromTheSearchWindow() {
    auto c = EditorTestEnv::connect(account());
    const QString dn = addUser("listed");
    // The pointer becomes null once the window is deleted. After close() that happens only when
    // the event loop gets to it, which is why the last check waits for it and does not test it at
    // once.
    QPointer<TSearchFrm> search = new TSearchFrm(nullptr, people_, c.get());
    search->show();
    search->cbAttributes->setEditText("uid");
    TSearchListView* view = vxtest::findOneByName(search, "listed");
    QVERIFY(view);
    QVERIFY(search->ActProperties->isEnabled());
    bool confirmed = false;
    // edit() cannot be used here, since it opens the editor itself and this one comes from the
    // window's Properties action. The result of OK is noted before reject, which would hide the
    // dialog in either case.
    vxtest::whenModalOf<TUserDlg>([&](TUserDlg* d) {
      type(d->uid, "relisted");
      leave(d->uid);
      d->OKBtn->click();
      confirmed = !d->isVisible();
      if (d->isVisible()) d->reject();
    });
    search->ActProperties->trigger();
    QVERIFY2(confirmed, qPrintable(answers_.shown.join('\n')));
    const QString renamed = "uid=relisted," + people_;
    QCOMPARE(stored(c.get(), renamed, "uid"), QStringList{"relisted"});
    QCOMPARE(view->RowCount(), 1);
    QCOMPARE(view->model()->index(0, 0).data().toString(), renamed);
    QCOMPARE(view->model()->index(0, 1).data().toString(), QString("relisted"));
    // The selection still belongs to the one entry of the list, so a further action on the row
    // works on the renamed user.
    QCOMPARE(view->SelectedEntry(), view->SearchList()->Entries()->Items(0));
    search->close();
    QTRY_VERIFY(!search);
  }

  // Groups taken away on the Membership page lose the user also when he is
  // renamed at the same time, since they hold his old name and DN; a group
  // added gets the new name. A group that no longer holds him by OK is named.
  void removalsWithARenameTakeEffect() {
    auto c = EditorTestEnv::connect(account());
    const QString dn = addUser("rm1");
    // One group for each case: two that are to lose him, by name and by DN, one that someone else
    // changes before OK, and an empty one to be added. The members "other" and cn=nobody show that
    // a removal takes out his value only.
    addGroups({{"rm-posix",
                "objectClass: posixGroup\ngidNumber: 5711\nmemberUid: other\n"
                "memberUid: rm1\n"},
               {"rm-names", "objectClass: groupOfNames\nmember: cn=nobody\nmember: " + dn + "\n"},
               {"rm-left", "objectClass: posixGroup\ngidNumber: 5712\nmemberUid: rm1\n"},
               {"rm-added", "objectClass: posixGroup\ngidNumber: 5713\n"}});
    QVERIFY(edit(c.get(), dn, EM_MODIFY, [&](TUserDlg* d) {
      d->PageControl->setCurrentWidget(d->GroupSheet);
      QCOMPARE(groupRows(d), (QStringList{"rm-left", "rm-names", "rm-posix"}));
      for (const QString& cn : {"rm-posix", "rm-names", "rm-left"}) removeGroupRow(d, cn);
      vxtest::whenPicker({group("rm-added")});
      d->AddGroupBtn->click();
      d->PageControl->setCurrentWidget(d->AccountSheet);
      type(d->uid, "rm2");
      leave(d->uid);
      // Someone else takes him out of one group first.
      QVERIFY(vxtest::ldapModify(
          TestServers::instance(),
          "dn: " + group("rm-left") + "\nchangetype: modify\ndelete: memberUid\nmemberUid: rm1\n",
          nullptr, false));
      d->OKBtn->click();
      QCOMPARE(answers_.shown.size(), 1);
      // The message has to name the group where there was nothing left to remove, and must not
      // name one where the removal worked.
      QVERIFY2(answers_.shown[0].contains(group("rm-left")), qPrintable(answers_.shown[0]));
      QVERIFY(!answers_.shown[0].contains(group("rm-posix")));
      // Reported once: the next OK has nothing left to do.
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(answers_.shown.join('\n')));
    }));
    const QString renamed = "uid=rm2," + people_;
    QCOMPARE(stored(c.get(), renamed, "uid"), QStringList{"rm2"});
    QCOMPARE(stored(c.get(), group("rm-posix"), "memberUid"), QStringList{"other"});
    QCOMPARE(stored(c.get(), group("rm-names"), "member"), QStringList{"cn=nobody"});
    QCOMPARE(stored(c.get(), group("rm-left"), "memberUid"), QStringList{});
    QCOMPARE(stored(c.get(), group("rm-added"), "memberUid"), QStringList{"rm2"});
  }

  // A rename carries every membership, the Membership page seen or not: each
  // group that held the old name or DN holds the new one in its place (once,
  // when it held that already). A group that cannot take the new name (a
  // memberUid is ASCII only) is named in the one message, and the others are
  // written all the same.
  void renameCarriesTheMemberships_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    // False where the new name has a letter outside ASCII. The groups that hold a DN are expected
    // to follow the rename in both rows; this column only decides what becomes of the memberUid
    // groups.
    QTest::addColumn<bool>("posixTakes");
    QTest::newRow("asciiName") << "ren1"
                               << "ren2" << true;
    QTest::newRow("nameNoPosixGroupTakes") << "ren5" << QString::fromUtf16(u"r\u00e9n5") << false;
  }

  void renameCarriesTheMemberships() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, posixTakes);
    auto c = EditorTestEnv::connect(account());
    const QString dn = addUser(from);
    const QString renamed = "uid=" + to + "," + people_;
    // The names start with the old user name, which keeps the groups of the two rows apart in the
    // shared unit.
    auto cn = [&](const char* kind) { return from + "-" + kind; };
    // The last group already holds "ren2". In the first row that is the new name, so replacing the
    // old one must leave a single value and no duplicate. In the second row it is simply another
    // member, which stays beside the old name.
    addGroups({{cn("posix"),
                "objectClass: posixGroup\ngidNumber: 5721\nmemberUid: other\n"
                "memberUid: " +
                    from + "\n"},
               {cn("names"), "objectClass: groupOfNames\nmember: cn=nobody\nmember: " + dn + "\n"},
               {cn("unique"), "objectClass: groupOfUniqueNames\nuniqueMember: " + dn + "\n"},
               {cn("mail"), "objectClass: mailGroup\nmember: " + dn + "\n"},
               {cn("taken"), "objectClass: posixGroup\ngidNumber: 5722\nmemberUid: " + from +
                                 "\nmemberUid: ren2\n"}});
    const QStringList dnGroups{cn("names"), cn("unique"), cn("mail")};
    const QStringList posixGroups{cn("posix"), cn("taken")};
    QVERIFY(edit(c.get(), dn, EM_MODIFY, [&](TUserDlg* d) {
      type(d->uid, to);
      leave(d->uid);
      d->OKBtn->click();
      if (posixTakes) {
        QVERIFY2(!d->isVisible(), qPrintable(answers_.shown.join('\n')));
        // Leaves the steps only. edit() then returns and the stored values are checked for both
        // rows below.
        return;
      }
      QCOMPARE(answers_.shown.size(), 1);
      const QString message = answers_.shown[0];
      for (const QString& g : posixGroups)
        QVERIFY2(message.contains(group(g)), qPrintable(message));
      for (const QString& g : dnGroups) QVERIFY2(!message.contains(group(g)), qPrintable(message));
      // The page shows the groups that still hold the old name.
      d->PageControl->setCurrentWidget(d->GroupSheet);
      QCOMPARE(groupRows(d), (QStringList{cn("posix"), cn("taken")}));
    }));
    QCOMPARE(stored(c.get(), renamed, "uid"), QStringList{to});
    QCOMPARE(stored(c.get(), group(cn("names")), "member"), (QStringList{"cn=nobody", renamed}));
    // He is the only member, and the standard schema requires one for this class. The old DN
    // therefore has to be exchanged for the new one in a single change; taking it out first would
    // leave a group the server does not accept.
    QCOMPARE(stored(c.get(), group(cn("unique")), "uniqueMember"), QStringList{renamed});
    QCOMPARE(stored(c.get(), group(cn("mail")), "member"), QStringList{renamed});
    if (posixTakes) {
      QCOMPARE(stored(c.get(), group(cn("posix")), "memberUid"), (QStringList{"other", to}));
      QCOMPARE(stored(c.get(), group(cn("taken")), "memberUid"), QStringList{"ren2"});
    } else {
      QCOMPARE(stored(c.get(), group(cn("posix")), "memberUid"), (QStringList{"other", from}));
      QCOMPARE(stored(c.get(), group(cn("taken")), "memberUid"), (QStringList{from, "ren2"}));
    }
  }

  // Before OK the page lists the groups that hold the stored name, whatever
  // the uid box says by then.
  void membershipOfARenamedUserBeforeOk() {
    auto c = EditorTestEnv::connect(account());
    const QString dn = addUser("ren3");
    addGroups({{"ren3-posix", "objectClass: posixGroup\ngidNumber: 5731\nmemberUid: ren3\n"},
               {"ren3-names", "objectClass: groupOfNames\nmember: " + dn + "\n"}});
    QVERIFY(edit(c.get(), dn, EM_MODIFY, [&](TUserDlg* d) {
      // The new name is so far only in the dialog, while the groups on the server still hold
      // "ren3". A search by the text of the box would find neither group, and the page would look
      // as if he had lost his memberships.
      type(d->uid, "ren4");
      leave(d->uid);
      d->PageControl->setCurrentWidget(d->GroupSheet);
      QCOMPARE(groupRows(d), (QStringList{"ren3-names", "ren3-posix"}));
    }));
  }

  // A user in more groups than the account's size limit lets one search
  // give: the rename carries every one of them, and nothing is shown.
  void renameUnderASizeLimitCarriesEveryGroup() {
    // Connected as the tree connects, with the account's settings.
    vxtest::EditorTree tree(account({{"Connection\\SizeLimit", 10}}));
    TConnection* c = tree.connection();
    // Makes sure that the setting reached the connection. Without a limit in force the test would
    // pass and prove nothing.
    QCOMPARE(c->SizeLimit(), 10);
    const QString dn = addUser("lim1");
    QString ldif;
    QStringList posix, names;
    // Fifty groups against a limit of ten. Each fifth one holds the DN and the rest hold the name,
    // so there are 10 of the first kind and 40 of the second, and the POSIX groups alone are four
    // times what one search may return.
    for (int i = 0; i < 50; ++i) {
      const QString cn = QString("lim1-%1").arg(i, 2, 10, QChar('0'));
      const bool byName = i % 5 == 0;
      (byName ? names : posix) << cn;
      ldif += "dn: " + group(cn) + "\ncn: " + cn +
              (byName ? "\nobjectClass: groupOfNames\nmember: " + dn + "\n"
                      : QString("\nobjectClass: posixGroup\ngidNumber: %1\nmemberUid: lim1\n")
                            .arg(5800 + i)) +
              "\n";
    }
    QString out;
    QVERIFY2(vxtest::ldapModify(TestServers::instance(), ldif, &out), qPrintable(out));
    QVERIFY(edit(c, dn, EM_MODIFY, [&](TUserDlg* d) {
      type(d->uid, "lim2");
      leave(d->uid);
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(answers_.shown.join('\n')));
    }));
    const QString renamed = "uid=lim2," + people_;
    QCOMPARE(stored(c, renamed, "uid"), QStringList{"lim2"});
    // The groups left behind are collected and reported together, so a failure tells how many
    // there are and which, not just the first.
    QStringList wrong;
    for (const QString& cn : posix)
      if (stored(c, group(cn), "memberUid") != QStringList{"lim2"}) wrong << cn;
    for (const QString& cn : names)
      if (stored(c, group(cn), "member") != QStringList{renamed}) wrong << cn;
    QVERIFY2(wrong.isEmpty(), qPrintable(QString("%1 groups still hold the old name: %2")
                                             .arg(wrong.size())
                                             .arg(wrong.join(", "))));
    QCOMPARE(answers_.shown, QStringList());
  }

  // Where the groups still cannot all be read (a referral below the base
  // that is not followed), OK writes nothing, neither the user nor a group,
  // and says why; the dialog stays open.
  void renameWithGroupsThatCannotAllBeReadWritesNothing() {
    const PartialUnit unit("part1", 5990);
    const QString dn = unit.user;
    // The base of this account is the unit with the referral, so a search for his groups runs into
    // it. The accounts for base_ do not see it.
    vxtest::EditorTree tree(env_->addAccount(unit.base, dtPosix));
    TConnection* c = tree.connection();
    QVERIFY(edit(c, dn, EM_MODIFY, [&](TUserDlg* d) {
      type(d->uid, "part2");
      leave(d->uid);
      d->OKBtn->click();
      QVERIFY(d->isVisible());
    }));
    QCOMPARE(answers_.shown.size(), 1);
    QVERIFY2(answers_.shown[0].startsWith("Not every group that holds " + dn +
                                          " can be read: referral not followed: "),
             qPrintable(answers_.shown[0]));
    QCOMPARE(stored(c, dn, "uid"), QStringList{"part1"});
    // No entry exists under the new DN. Together with the old uid checked above, this shows that
    // the rename did not happen at all; reading only the old entry could not exclude a second one.
    QCOMPARE(stored(c, "uid=part2," + unit.base, "uid").value(0).left(12), QString("read failed:"));
    QCOMPARE(stored(c, unit.group, "memberUid"), QStringList{"part1"});
  }

  // Under the server's own size limit (slapd's 500 for all but its admin),
  // which no paging lifts, a rename whose groups cannot all be read says so
  // once, with the reason, and writes nothing.
  void renameUnderTheServersSizeLimitSaysSoOnce() {
    const QString reader = "cn=Size Reader," + people_;
    const QString dn = addUser("slim1");
    QString ldif = "dn: " + reader + "\nobjectClass: person\ncn: Size Reader\nsn: Reader\n" +
                   "userPassword: reader-pw\n\n";
    // One more than the 500 entries the server returns, the smallest number that goes over the
    // limit. The gidNumbers run from 7000 to 7500.
    for (int i = 0; i < 501; ++i)
      ldif += QString(
                  "dn: %1\nobjectClass: posixGroup\ncn: slim1-%2\ngidNumber: %3\n"
                  "memberUid: slim1\n\n")
                  .arg(group(QString("slim1-%1").arg(i, 3, 10, QChar('0'))))
                  .arg(i, 3, 10, QChar('0'))
                  .arg(7000 + i);
    QString out;
    QVERIFY2(vxtest::ldapModify(TestServers::instance(), ldif, &out), qPrintable(out));
    TAccount* a = account();
    // The test logs in as an ordinary user, because the limit does not hold for the server's
    // admin, whom the limit would not stop from reading all 501 groups.
    a->SetUser(reader);
    a->SetPassword("reader-pw");
    vxtest::EditorTree tree(a);
    TConnection* c = tree.connection();
    QVERIFY(edit(c, dn, EM_MODIFY, [&](TUserDlg* d) {
      type(d->uid, "slim2");
      leave(d->uid);
      d->OKBtn->click();
      QVERIFY(d->isVisible());
    }));
    QVERIFY2(answers_.shown.size() == 1, qPrintable(answers_.shown.join(" | ")));
    QVERIFY2(answers_.shown[0].startsWith("Not every group that holds " + dn +
                                          " can be read: Size limit exceeded"),
             qPrintable(answers_.shown[0]));
    QCOMPARE(stored(c, dn, "uid"), QStringList{"slim1"});
    // One group is looked at for all of them. The user keeps his old name too, so the groups and
    // the entry still agree.
    QCOMPARE(stored(c, group("slim1-000"), "memberUid"), QStringList{"slim1"});
  }

  // A user in more groups than the account's size limit lets one search
  // give: the Membership page lists every one of them, with nothing shown,
  // and a removal there takes out only the groups removed.
  void membershipUnderASizeLimitListsEveryGroup() {
    vxtest::EditorTree tree(account({{"Connection\\SizeLimit", 10}}));
    TConnection* c = tree.connection();
    QCOMPARE(c->SizeLimit(), 10);
    const QString dn = addUser("lim3");
    QString ldif;
    QStringList all;
    for (int i = 0; i < 50; ++i) {
      // Padded to two digits, "lim3-07", so that sorting the rows as text gives the order in which
      // the names are added to the list.
      const QString cn = QString("lim3-%1").arg(i, 2, 10, QChar('0'));
      all << cn;
      // These groups hold cn=nobody as well, because the class requires a member and the user is
      // to be removed from one of them.
      ldif += "dn: " + group(cn) + "\ncn: " + cn +
              (i % 5 == 0 ? "\nobjectClass: groupOfNames\nmember: cn=nobody\nmember: " + dn + "\n"
                          : QString("\nobjectClass: posixGroup\ngidNumber: %1\nmemberUid: lim3\n")
                                .arg(5900 + i)) +
              "\n";
    }
    QString out;
    QVERIFY2(vxtest::ldapModify(TestServers::instance(), ldif, &out), qPrintable(out));
    // One of each kind: 0 is divisible by 5, so the first group holds his DN, and 47 is not, so
    // the second holds his name. Removing from both covers the two ways a member is stored.
    const QStringList removed{"lim3-00", "lim3-47"};
    QVERIFY(edit(c, dn, EM_MODIFY, [&](TUserDlg* d) {
      d->PageControl->setCurrentWidget(d->GroupSheet);
      QStringList rows = groupRows(d);
      rows.sort();
      QCOMPARE(rows, all);
      QCOMPARE(answers_.shown, QStringList());
      for (const QString& cn : removed) removeGroupRow(d, cn);
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(answers_.shown.join('\n')));
    }));
    QStringList wrong;
    for (int i = 0; i < all.size(); ++i) {
      const bool byName = i % 5 == 0;
      // Builds what each group should hold: cn=nobody in those that store DNs, and the user unless
      // he was removed. "cn=" sorts before "uid=", so the expected list is already in the order
      // that got has after its sort.
      QStringList want = byName ? QStringList{"cn=nobody"} : QStringList();
      if (!removed.contains(all[i])) want << (byName ? dn : "lim3");
      QStringList got = stored(c, group(all[i]), byName ? "member" : "memberUid");
      got.sort();
      if (got != want) wrong << all[i];
    }
    QVERIFY2(wrong.isEmpty(), qPrintable("groups not as they should be: " + wrong.join(", ")));
    // Reading more than the limit allows in one search must not leave another limit behind on the
    // connection, which goes on being used.
    QCOMPARE(c->SizeLimit(), 10);
  }

  // Where the groups cannot all be read, the page says so and shows what it
  // read, and memberships cannot be changed on it: OK writes the user, no
  // group.
  void membershipThatCannotAllBeReadCannotBeChanged() {
    const PartialUnit unit("part3", 5991);
    vxtest::EditorTree tree(env_->addAccount(unit.base, dtPosix));
    TConnection* c = tree.connection();
    QVERIFY(edit(c, unit.user, EM_MODIFY, [&](TUserDlg* d) {
      d->PageControl->setCurrentWidget(d->GroupSheet);
      // The group that could be read is listed all the same, so the page is incomplete and not
      // empty.
      QCOMPARE(groupRows(d), QStringList{"part3-g"});
      QCOMPARE(answers_.shown.size(), 1);
      QVERIFY2(answers_.shown[0].startsWith(
                   "Not every group that holds part3 can be read: referral not followed: "),
               qPrintable(answers_.shown[0]));
      QVERIFY2(answers_.shown[0].endsWith(" Groups cannot be added or removed here."),
               qPrintable(answers_.shown[0]));
      QVERIFY(!d->AddGroupBtn->isEnabled());
      QVERIFY(!d->RemoveGroupBtn->isEnabled());
      d->PageControl->setCurrentWidget(d->OfficeSheet);
      type(d->title, "Kept");
      // Turning away and back must not enable the buttons again. The count of texts, still 1 after
      // OK, shows that coming back does not repeat the message either.
      d->PageControl->setCurrentWidget(d->GroupSheet);
      QVERIFY(!d->AddGroupBtn->isEnabled());
      QVERIFY(!d->RemoveGroupBtn->isEnabled());
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(answers_.shown.join('\n')));
    }));
    QCOMPARE(answers_.shown.size(), 1);
    QCOMPARE(stored(c, unit.user, "title"), QStringList{"Kept"});
    QCOMPARE(stored(c, unit.group, "memberUid"), QStringList{"part3"});
  }

  void photoMustBeJpeg() {
    auto c = EditorTestEnv::connect(account());
    // The same picture is saved in both formats, so the format is the only thing that can decide
    // between the two files.
    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray jpeg;
    QByteArray png;
    QBuffer jb(&jpeg);
    QVERIFY(jb.open(QIODevice::WriteOnly) && picture.save(&jb, "JPEG"));
    QBuffer pb(&png);
    QVERIFY(pb.open(QIODevice::WriteOnly) && picture.save(&pb, "PNG"));
    QTemporaryDir dir;
    // A PNG picture under a JPEG name is a PNG picture all the same.
    auto file = [&](const QString& name, const QByteArray& bytes) {
      // The file is closed when f goes out of scope, so the bytes are written before the caller
      // uses the returned name.
      QFile f(dir.filePath(name));
      f.open(QIODevice::WriteOnly);
      f.write(bytes);
      return f.fileName();
    };
    const QString pngFile = file("photo.jpg", png);
    const QString jpegFile = file("photo.bin", jpeg);
    auto drop = [](QWidget* target, const QString& fileName) {
      QMimeData data;
      // The web address comes first and the local file second, so the panel has to pass over the
      // one it cannot read from disk and take the other.
      data.setUrls({QUrl("https://example.com/x.jpg"), QUrl::fromLocalFile(fileName)});
      // A drop is preceded by an enter event, and the result is true only when both were accepted.
      // sendEvent finishes before it returns, so the data may live on the stack.
      QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &enter);
      QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &dropped);
      return enter.isAccepted() && dropped.isAccepted();
    };
    // A small red picture is the photo the user starts with. It differs from the dropped one, so
    // an unchanged photo and a replaced one can be told apart by their bytes.
    QImage other(8, 8, QImage::Format_RGB32);
    other.fill(Qt::red);
    QByteArray before;
    QBuffer ob(&before);
    QVERIFY(ob.open(QIODevice::WriteOnly) && other.save(&ob, "JPEG"));
    // The double colon marks a base64 value in LDIF, which binary data needs.
    const QString dn = addUser("pic", "jpegPhoto:: " + before.toBase64() + "\n");
    QVERIFY(edit(c.get(), dn, EM_MODIFY, [&](TUserDlg* d) {
      d->PageControl->setCurrentWidget(d->PrivateSheet);
      // The PNG is accepted as a drop and turned down afterwards: one message appears and the old
      // photo stays in the entry. The JPEG below is taken although its name does not look like a
      // picture, and the count stays at 1.
      QVERIFY(drop(d->JpegPanel, pngFile));
      QCOMPARE(answers_.shown.size(), 1);
      QVERIFY(!pending(d->Entry(), "jpegPhoto").isEmpty());
      TLdapAttribute* photo = d->Entry()->Attributes()->AttributeOf("jpegPhoto");
      QCOMPARE(photo->Values(0)->Data(), before);
      QVERIFY(drop(d->JpegPanel, jpegFile));
      QCOMPARE(answers_.shown.size(), 1);
      QVERIFY(d->DeleteJpegBtn->isEnabled());
      d->OKBtn->click();
      QVERIFY2(!d->isVisible(), qPrintable(answers_.shown.join('\n')));
    }));
    TLdapEntry e(c.get(), dn);
    e.Read();
    // Compared byte for byte: the file is stored as it is, without being decoded and compressed
    // again.
    QCOMPARE(e.GetNamedAttribute("jpegPhoto")->Values(0)->Data(), jpeg);
  }

  // --- Advanced Samba settings ------------------------------------------------------------

  void advancedSambaSettings() {
    auto c = EditorTestEnv::connect(account());
    // This entry is not saved in the test. All results are read from its pending values, so it
    // does not matter that no such user exists on the server.
    TLdapEntry entry(c.get(), "uid=adv," + people_);
    TSamba3Account samba(&entry);
    samba.New();
    samba.SetUserWorkstations("PC1,PC2");
    samba.SetFlag(afServerTrust, true);
    // Each call opens a new dialog over the same account object, so a dialog shows what the one
    // before it left there. The sections below build on each other and cannot be reordered.
    auto run = [&](const std::function<void(TSambaAdvancedDlg*)>& steps) {
      vxtest::whenModalOf<TSambaAdvancedDlg>([&](TSambaAdvancedDlg* d) {
        steps(d);
        if (d->isVisible()) d->reject();
      });
      TSambaAdvancedDlg dlg(nullptr, c.get(), &samba);
      dlg.exec();
    };

    // A local date and time, stored as UTC and shown again as it was picked.
    run([&](TSambaAdvancedDlg* d) {
      QVERIFY(d->rbNever->isChecked());
      QCOMPARE(rowsOf(d->wsList), (QStringList{"PC1", "PC2"}));
      QVERIFY(d->cbServerTrust->isChecked());
      d->rbAt->click();
      QVERIFY(d->DatePicker->isEnabled() && d->TimePicker->isEnabled());
      d->DatePicker->setDate(QDate(2030, 2, 3));
      d->TimePicker->setTime(QTime(4, 5, 6));
      d->OKBtn->click();
    });
    // 04:05:06 at three hours east of UTC is 01:05:06 UTC. The next dialog has to turn it back
    // into the local time.
    QCOMPARE(pending(&entry, "sambaKickoffTime"),
             QStringList{QString::number(
                 QDateTime(QDate(2030, 2, 3), QTime(1, 5, 6), Qt::UTC).toSecsSinceEpoch())});
    run([&](TSambaAdvancedDlg* d) {
      QVERIFY(d->rbAt->isChecked());
      QCOMPARE(d->DatePicker->date(), QDate(2030, 2, 3));
      QCOMPARE(d->TimePicker->time(), QTime(4, 5, 6));
    });

    // Machine accounts become workstations without their "$", each once.
    run([&](TSambaAdvancedDlg* d) {
      QStringList seen;
      const QString ws01 = "uid=WS01$,ou=Machines," + base_;
      const QString ws02 = "uid=WS02$,ou=Machines," + base_;
      const QString lower = "uid=ws01$,ou=More," + base_;
      vxtest::whenPicker({ws01, lower, ws02}, &seen);
      d->AddBtn->click();
      seen.sort();
      // The picker offers all three machines; the duplicate is dropped only when they are added to
      // the list. Capitals sort before small letters, so "ws01$" comes last here.
      QCOMPARE(seen, (QStringList{ws01, ws02, lower}));
      QCOMPARE(rowsOf(d->wsList), (QStringList{"PC1", "PC2", "WS01", "WS02"}));
      // Picking the lower-case machine alone must not add a row either: it is compared with the
      // rows already there without regard to case, not just with the others picked along with it.
      vxtest::whenPicker({lower});
      d->AddBtn->click();
      QCOMPARE(rowsOf(d->wsList), (QStringList{"PC1", "PC2", "WS01", "WS02"}));
      d->OKBtn->click();
    });
    QCOMPARE(pending(&entry, "sambaUserWorkstations"), QStringList{"PC1,PC2,WS01,WS02"});

    // Cancel after changes leaves everything as it was.
    run([&](TSambaAdvancedDlg* d) {
      d->rbNever->click();
      d->cbServerTrust->click();
      d->cbNoExpire->click();
      d->wsList->selectAll();
      d->RemoveBtn->click();
      QCOMPARE(d->wsList->count(), 0);
      QVERIFY(!d->RemoveBtn->isEnabled());
      d->CancelBtn->click();
    });
    QCOMPARE(pending(&entry, "sambaUserWorkstations"), QStringList{"PC1,PC2,WS01,WS02"});
    // S is the server trust set at the start. After Cancel it has to be there still, and an X
    // would mean that the tick at "no expiry" got through.
    QCOMPARE(pending(&entry, "sambaAcctFlags"), QStringList{"[S]"});
    QCOMPARE(pending(&entry, "sambaKickoffTime").size(), 1);
    QVERIFY(pending(&entry, "sambaKickoffTime")[0] != "2147483647");

    // No rows and "Never": the list is deleted, the kickoff is the largest time.
    run([&](TSambaAdvancedDlg* d) {
      d->rbNever->click();
      d->wsList->selectAll();
      d->RemoveBtn->click();
      d->OKBtn->click();
    });
    QCOMPARE(pending(&entry, "sambaUserWorkstations"), QStringList{});
    QCOMPARE(pending(&entry, "sambaKickoffTime"), QStringList{"2147483647"});
  }

  // --- From the tree ------------------------------------------------------------------------

  // --- Ids ------------------------------------------------------------------------

  // An ordinary account (the server's size limit of 500) whose sequential id
  // search would see only 500 of 600 accounts: OK says why once, the editor
  // stays open, and no user is written (the cut search gave 3500, which
  // uid=u500 holds).
  void sequentialIdUnderTheServersSizeLimitWritesNothing() {
    const TestServers& srv = TestServers::instance();
    const QString unit = EditorTestEnv::uniqueName("manyids");
    const QString base = "ou=" + unit + "," + srv.baseDn();
    // The group 5300 is made inside this unit because the account sees nothing outside it, and the
    // account presets that number as the primary group.
    QString ldif = "dn: " + base + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n" +
                   "dn: cn=staff," + base +
                   "\nobjectClass: posixGroup\ncn: staff\ngidNumber: 5300\n\n";
    // The numbers run from 3000 to 3599, so the next free one is 3600. The first 500 of them end
    // at 3499.
    for (int i = 0; i < 600; ++i)
      ldif += userLdif(QString("uid=u%1,%2").arg(i).arg(base), QString("u%1").arg(i), 3000 + i);
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));
    TAccount* a = env_->addAccount(base, dtPosix);
    // This user may write but is bound by the server's limit, unlike the admin. A missing user at
    // the end is therefore due to the limit and not to missing rights.
    a->SetUser(srv.writerDn());
    a->SetPassword(srv.writerPassword());
    a->WriteInteger("Posix\\IdType", 2);
    a->WriteInteger("Posix\\Group", 5300);
    auto c = EditorTestEnv::connect(a);
    QVERIFY(edit(c.get(), base, EM_ADD, [&](TUserDlg* d) {
      type(d->sn, "Many");
      type(d->uid, "many");
      type(d->homeDirectory, "/home/many");
      leave(d->uid);
      d->OKBtn->click();
      QVERIFY(d->isVisible());
    }));
    QCOMPARE(
        answers_.shown,
        QStringList{"No free uidNumber can be chosen: not every posixAccount entry below " + base +
                    " can be read (Size limit exceeded), so the highest uidNumber in use is "
                    "not known."});
    QCOMPARE(stored(c.get(), "uid=many," + base, "uid").value(0).left(12), QString("read failed:"));
  }

  // Two clients that ask for the next sequential id before either writes get
  // the same one: the one that adds its user second is told that the other
  // user holds the id too.
  void sameIdFromTwoClientsIsToldAfterTheAdd() {
    const TestServers& srv = TestServers::instance();
    TAccount* a = account({{"Posix\\IdType", 2},
                           {"Posix\\FirstUID", 8100},
                           {"Posix\\LastUID", 8199},
                           {"Posix\\Group", 5300}});
    a->SetUser(srv.writerDn());
    a->SetPassword(srv.writerPassword());
    auto c = EditorTestEnv::connect(a);
    const QString first = "uid=first," + people_;
    const QString second = "uid=second," + people_;
    // The number the editor chose, caught at the moment it is put into the entry. The other user
    // is then added with exactly this one, whatever it is.
    QString given;
    QVERIFY(edit(c.get(), people_, EM_ADD, [&](TUserDlg* d) {
      type(d->sn, "Second");
      type(d->uid, "second");
      type(d->homeDirectory, "/home/second");
      leave(d->uid);
      // The other client asked before this one and adds its user between
      // this one's question and its add.
      vxtest::whenValueSet(d->Entry(), "uidNumber", [&](const QString& id) {
        given = id;
        QString out;
        if (!vxtest::ldapModify(TestServers::instance(), userLdif(first, "first", id.toInt()),
                                &out))
          qWarning("%s", qPrintable(out));
      });
      d->OKBtn->click();
      // The shared number does not count as a failure: the dialog closes and both users are stored
      // with it. The message afterwards is what tells the operator to change one of them.
      QVERIFY2(!d->isVisible(), qPrintable(answers_.shown.join('\n')));
    }));
    // The first number of the range, as no user in this unit has one between 8100 and 8199 yet.
    QCOMPARE(given, QString("8100"));
    QCOMPARE(stored(c.get(), first, "uidNumber"), QStringList{given});
    QCOMPARE(stored(c.get(), second, "uidNumber"), QStringList{given});
    QCOMPARE(answers_.shown, QStringList{"uidNumber 8100 of " + second + " is held by " + first +
                                         " too: give one of them another uidNumber."});
  }

  void createdAndRenamedFromTheTree() {
    TAccount* a = account({{"Posix\\Group", 5300}});
    QString out;
    QVERIFY2(vxtest::ldapModify(TestServers::instance(),
                                "dn: uid=treeuser," + base_ +
                                    "\nobjectClass: user\nobjectClass: posixAccount\n"
                                    "objectCategory: person\ncn: Tree\nsn: Tree\nuid: treeuser\n"
                                    "uidNumber: 4900\ngidNumber: 5300\nhomeDirectory: /home/t\n\n",
                                &out),
             qPrintable(out));
    vxtest::EditorTree tree(a);
    // One editor session: the steps, then OK; true when OK closed it.
    auto confirmed = [](const std::function<void(TUserDlg*)>& steps) {
      // The step runs only when a dialog opens, after confirmed has returned. A reference to a
      // local variable would be invalid by then, so the flag is shared with the caller and the
      // steps are copied into the lambda.
      auto closed = std::make_shared<bool>(false);
      vxtest::whenModalOf<TUserDlg>([steps, closed](TUserDlg* d) {
        steps(d);
        d->OKBtn->click();
        *closed = !d->isVisible();
        if (d->isVisible()) d->reject();
      });
      return closed;
    };

    // Registered first and used by the call below, which opens the dialog. The flag behind the
    // pointer has its meaning only after that call has returned.
    auto created = confirmed([](TUserDlg* d) {
      type(d->sn, "Fromtree");
      type(d->uid, "fromtree");
      type(d->homeDirectory, "/home/fromtree");
    });
    QVERIFY(tree.newEntry(people_, "&User..."));
    QVERIFY(*created);
    QCOMPARE(stored(tree.connection(), "uid=fromtree," + people_, "sn"), QStringList{"Fromtree"});

    // Properties of a user the tree shows, renamed there.
    auto renamed = confirmed([](TUserDlg* d) {
      // Not an inetOrgPerson by its classes: no Business and Personal pages.
      QVERIFY(!tabShown(d, d->OfficeSheet));
      QCOMPARE(d->uid->text(), QString("treeuser"));
      type(d->uid, "treeuser2");
    });
    QVERIFY(tree.properties("uid=treeuser," + base_));
    QVERIFY(*renamed);
    // The tree has to follow the rename: the node is found under its new DN and no longer under
    // the old one.
    QVERIFY(tree.view->LocateEntry("uid=treeuser2," + base_, false));
    QVERIFY(!tree.view->LocateEntry("uid=treeuser," + base_, false));
    // Only the entry itself counts as found, not the nearest node above it.
    QVERIFY(tree.focus("uid=treeuser2," + base_));
    QVERIFY(!tree.focus("uid=treeuser," + base_));
    QVERIFY(!tree.focus("uid=nobody," + people_));
    // Properties for a DN that the tree no longer has is refused as well; no steps are registered
    // here, so no editor may open.
    QVERIFY(!tree.properties("uid=treeuser," + base_));
  }
};

QTEST_MAIN(UserDlgTest)
#include "UserDlgTest.moc"
