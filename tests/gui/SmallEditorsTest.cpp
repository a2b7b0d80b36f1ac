// The host, locality, transport table and organizational unit editors against
// the fixture's slapd: each case opens its editor from the tree's "New" (or
// "Properties...", or through the directory identity for kinds the tree does
// not show), types as a user does, and reads the entry back with a
// connection of its own.
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <functional>
#include <memory>

#include "directory/ObjectKinds.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/EditorTree.h"
#include "tests/gui/ModalDriver.h"

using vxtest::expect;
using vxtest::TestServers;
using Attrs = QMap<QString, QStringList>;

namespace {

// What a case does in its dialog; returns what it found wrong on the way.
using Play = std::function<QString(QDialog*)>;

// How a case gets to its dialog. New goes through the tree's action under the base unit, and
// Properties goes through the tree on the seeded entry. Identity calls EditProperty() directly
// with the action and the DN. The last two address the entry by seedRdn, so they need a seed.
enum class Open { New, Properties, Identity };

// One row of the table, filled by position, so the order of the members must match the rows below.
// A row may stop early: messages is then empty and staysOpen false, which stands for a dialog that
// closes without complaint.
struct Case {
  const char* name;
  // For New it selects the caption looked up in the tree, for Identity it is passed on as the kind
  // of editor. Properties does not read it.
  int action;
  Open open;
  // LDIF of the edited entry (the DN relative to the test's base, without
  // "dn: "); empty for a new entry.
  QString seedRdn;
  // Attribute lines only, each ending in a newline; the test puts the dn line in front and the
  // closing empty line behind.
  QString seed;
  // Has to end by pressing OK, because the test looks at whether the dialog is still visible right
  // afterwards.
  Play play;
  // The entry to read back (relative to the base) and what it must hold.
  QString rdn;
  // Compared only for an entry that should have been written; a case that stays open or has no rdn
  // returns before the comparison.
  Attrs expected;
  // Compared as a whole and in order, so an empty list also demands that no message appeared.
  QStringList messages;
  // The dialog must still be open after OK (it is then cancelled).
  bool staysOpen = false;
};

// Finds by object name. The callers use the result unchecked, so the name has to exist in the
// dialog.
QPushButton* button(QDialog* d, const char* name) {
  return d->findChild<QPushButton*>(name);
}

// The newline after the ou line and the one at the end together give the empty line that closes an
// LDIF record.
QString unitLdif(const QString& dn, const QString& ou, const QString& extra = {}) {
  return "dn: " + dn +
         "\nobjectClass: organizationalUnit\nobjectClass: adObject\n"
         "objectCategory: organizationalUnit\nou: " +
         ou + "\n" + extra + "\n";
}

// Built at the first call and kept, so an index stored by the data function means the same row in
// the test itself.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"host srv1 with its address",
       aidHost,
       Open::New,
       {},
       {},
       [](QDialog* d) {
         vxtest::typeInto(d, "cn", "srv1");
         vxtest::typeInto(d, "ipHostNumber", "10.0.0.1");
         button(d, "OKBtn")->click();
         return QString();
       },
       "cn=srv1",
       {{"objectClass", {"top", "device", "ipHost"}},
        {"cn", {"srv1"}},
        {"ipHostNumber", {"10.0.0.1"}},
        {"description", {}}}},
      {"host name with a comma, further name and description",
       aidHost,
       Open::New,
       {},
       {},
       [](QDialog* d) {
         // The comma is escaped in the DN only: the entry is found as cn=web\,1 while its cn value
         // stays web,1.
         vxtest::typeInto(d, "cn", "web,1");
         vxtest::typeInto(d, "ipHostNumber", "10.0.0.2");
         vxtest::typeInto(d, "description", "front");
         vxtest::answerInput(button(d, "AddHostBtn"), "www");
         button(d, "OKBtn")->click();
         return QString();
       },
       "cn=web\\,1",
       {{"cn", {"web,1", "www"}}, {"description", {"front"}}}},
      {"host without address stays open",
       aidHost,
       Open::New,
       {},
       {},
       [](QDialog* d) {
         // Only the name is given. The refusal shows as one message, a dialog that stays open and
         // no entry cn=noaddr on the server.
         vxtest::typeInto(d, "cn", "noaddr");
         button(d, "OKBtn")->click();
         return QString();
       },
       "cn=noaddr",
       {{"cn", {}}},
       {"Error: IP Address must have a value!"},
       true},
      {"host lists the names other than its RDN, edits and removes them",
       aidHost,
       Open::Identity,
       "cn=srv2",
       // SRV2 is the RDN's value to the directory, which compares cn ignoring case.
       "objectClass: device\nobjectClass: ipHost\ncn: SRV2\ncn: mail\nipHostNumber: 10.0.0.3\n",
       [](QDialog* d) {
         auto* list = d->findChild<QListWidget*>("cnList");
         // The seed holds the names SRV2 and mail. The first matches the RDN cn=srv2, so mail is
         // the single row left to show.
         QString wrong = expect(list->count() == 1 && list->item(0)->text() == "mail",
                                "further names not just mail");
         wrong += expect(!button(d, "EditHostBtn")->isEnabled(), "Edit enabled at first");
         list->setCurrentRow(0);
         wrong += expect(button(d, "EditHostBtn")->isEnabled(), "Edit disabled when selected");
         vxtest::answerInput(button(d, "EditHostBtn"), "smtp");
         vxtest::answerInput(button(d, "AddHostBtn"), "www");
         list->setCurrentRow(0);
         button(d, "DelHostBtn")->click();
         wrong += expect(list->count() == 1 && list->currentItem()->text() == "www",
                         "selection after remove");
         vxtest::typeInto(d, "ipHostNumber", "10.0.0.4", true);
         button(d, "OKBtn")->click();
         return wrong;
       },
       "cn=srv2",
       {{"cn", {"SRV2", "www"}}, {"ipHostNumber", {"10.0.0.4"}}}},
      {"locality with a street of two lines",
       aidLocality,
       Open::New,
       {},
       {},
       [](QDialog* d) {
         vxtest::typeInto(d, "l", "Town");
         // The line break is stored as a dollar sign, so the value reads back as 1 Main St$Floor
         // 2.
         vxtest::typeInto(d, "street", "1 Main St\nFloor 2");
         vxtest::typeInto(d, "st", "North");
         button(d, "OKBtn")->click();
         return QString();
       },
       "l=Town",
       {{"objectClass", {"top", "locality"}},
        {"l", {"Town"}},
        {"street", {"1 Main St$Floor 2"}},
        {"st", {"North"}},
        {"description", {}}}},
      {"locality without a name stays open",
       aidLocality,
       Open::New,
       {},
       {},
       [](QDialog* d) {
         // Without a name there is no DN to look for, so this case leaves rdn empty and ends after
         // the check of the message.
         vxtest::typeInto(d, "street", "Somewhere");
         button(d, "OKBtn")->click();
         return QString();
       },
       {},
       {},
       {"Error: &Name: must have a value!"},
       true},
      {"locality shows its street on several lines and clears its state",
       aidLocality,
       Open::Identity,
       "l=Village",
       "objectClass: locality\nl: Village\nstreet: Lane 3$Backyard\nst: West\n",
       [](QDialog* d) {
         // The way back of the same conversion: Lane 3$Backyard is shown on two lines, and saving
         // it untouched must give the same value again.
         const QString memo = d->findChild<QPlainTextEdit*>("street")->toPlainText();
         QString wrong = expect(memo == "Lane 3\nBackyard", "street shown as " + memo);
         // The name forms the RDN l=Village, so it cannot be edited on an existing entry.
         wrong += expect(!d->findChild<QLineEdit*>("l")->isEnabled(), "name enabled");
         wrong += expect(d->windowTitle() == "Properties of Village", d->windowTitle());
         // Cleared with a key stroke because QLineEdit reports that as the user's edit, which it
         // does not do for setText(). The emptied field must take st off the entry.
         d->findChild<QLineEdit*>("st")->selectAll();
         QTest::keyClick(d->findChild<QLineEdit*>("st"), Qt::Key_Delete);
         button(d, "OKBtn")->click();
         return wrong;
       },
       "l=Village",
       {{"street", {"Lane 3$Backyard"}}, {"st", {}}}},
      {"transport waits for its transport field; comma in the server name",
       aidTransportTable,
       Open::New,
       {},
       {},
       [](QDialog* d) {
         vxtest::typeInto(d, "cn", "mx,1");
         // The name alone must not enable OK; typing the transport does.
         QString wrong = expect(!button(d, "OKBtn")->isEnabled(), "OK enabled by the name");
         vxtest::typeInto(d, "transport", "smtp:[mx1.example]", true);
         wrong += expect(button(d, "OKBtn")->isEnabled(), "OK disabled after typing");
         button(d, "OKBtn")->click();
         return wrong;
       },
       "cn=mx\\,1",
       {{"objectClass", {"top", "transportTable"}},
        {"cn", {"mx,1"}},
        {"transport", {"smtp:[mx1.example]"}}}},
      {"transport of an entry keeps its server",
       aidTransportTable,
       Open::Identity,
       "cn=relay",
       "objectClass: transportTable\ncn: relay\ntransport: smtp:[old]\n",
       [](QDialog* d) {
         // The title is the same for an existing entry as for a new one, so the disabled server
         // field is what tells them apart here.
         QString wrong = expect(d->windowTitle() == "Create Transport Table", d->windowTitle());
         wrong += expect(!d->findChild<QLineEdit*>("cn")->isEnabled(), "server enabled");
         vxtest::typeInto(d, "transport", "relay:[new]", true);
         button(d, "OKBtn")->click();
         return wrong;
       },
       "cn=relay",
       {{"cn", {"relay"}}, {"transport", {"relay:[new]"}}}},
      {"new unit with its postal data",
       aidOrganizationalUnit,
       Open::New,
       {},
       {},
       [](QDialog* d) {
         // Again escaped in the DN but not in the value: ou=Sales\, North holds Sales, North.
         vxtest::typeInto(d, "ou", "Sales, North");
         vxtest::typeInto(d, "postalAddress", "Box 1\nHarbour");
         vxtest::typeInto(d, "postalCode", "12345");
         button(d, "OKBtn")->click();
         return QString();
       },
       "ou=Sales\\, North",
       {{"objectClass", {"top", "organizationalUnit"}},
        {"ou", {"Sales, North"}},
        {"postalAddress", {"Box 1$Harbour"}},
        {"postalCode", {"12345"}},
        {"l", {}}}},
      {"unit where only the city changed",
       aidOrganizationalUnit,
       Open::Properties,
       "ou=Branch",
       "objectClass: organizationalUnit\nobjectClass: adObject\nobjectCategory: "
       "organizationalUnit\n"
       "ou: Branch\ndescription: Old desc\nl: Old city\nst: ST\npostalCode: 999\n"
       "postalAddress: Line 1$Line 2\n",
       [](QDialog* d) {
         QString wrong = expect(d->windowTitle() == "Properties of Branch", d->windowTitle());
         wrong += expect(d->findChild<QLineEdit*>("description")->text() == "Old desc",
                         "description not shown");
         // Shown empty, but not touched: the stored value stays.
         d->findChild<QLineEdit*>("st")->setText(QString());
         // Typed, unlike the state above, so the city counts as changed. The other attributes must
         // come back as seeded.
         vxtest::typeInto(d, "l", "New city", true);
         button(d, "OKBtn")->click();
         return wrong;
       },
       "ou=Branch",
       {{"l", {"New city"}},
        {"description", {"Old desc"}},
        {"st", {"ST"}},
        {"postalCode", {"999"}},
        {"postalAddress", {"Line 1$Line 2"}}}},
  };
  return table;
}

}  // namespace

// Runs each row of the table as a test of its own. The rows share one unit on the server and their
// entries are not removed in between, so each row needs an RDN that no other row uses.
class SmallEditorsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<vxtest::EditorTestEnv> env_;
  QString base_;
  // Comes from env_ and is not deleted here; env_ is kept until the last case has run.
  TAccount* account_ = nullptr;

 private slots:
  // The unit is created on the server first, since the account added afterwards has it as its
  // base.
  void initTestCase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    env_ = std::make_unique<vxtest::EditorTestEnv>();
    const QString unit = vxtest::EditorTestEnv::uniqueName("small");
    base_ = "ou=" + unit + "," + srv.baseDn();
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, unitLdif(base_, unit), &out), qPrintable(out));
    account_ = env_->addAccount(base_, dtPosix);
  }

  void cleanupTestCase() { env_.reset(); }

  // Runs before each row, so that a row compares only the messages of its own dialog.
  void init() { env_->messages.clear(); }

  // Passes the index instead of the row itself, which spares Case from being registered as a meta
  // type.
  void editorWritesItsEntry_data() {
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < cases().size(); ++i) QTest::newRow(cases()[i].name) << int(i);
  }
  // Seeds the entry if the row has one, arms the play, opens the editor, and then checks in turn
  // the play's findings, the state after OK, the messages and the stored entry.
  void editorWritesItsEntry() {
    QFETCH(int, index);
    const Case& c = cases()[size_t(index)];
    const QString dn = c.rdn + "," + base_;
    if (!c.seed.isEmpty()) {
      QString out;
      QVERIFY2(vxtest::ldapModify(TestServers::instance(),
                                  "dn: " + c.seedRdn + "," + base_ + "\n" + c.seed + "\n", &out),
               qPrintable(out));
    }
    vxtest::EditorTree tree(account_);
    // Replaced when the play runs, so a dialog that never appears fails the case with this text.
    QString wrong = "the dialog did not open";
    bool open = false;
    // Armed before the editor is opened, because a modal dialog holds up the call that opens it
    // until it is closed.
    vxtest::whenModalOf<QDialog>([&](QDialog* d) {
      wrong = c.play(d);
      open = d->isVisible();
      // A dialog that refused OK would otherwise keep the opening call below from returning.
      if (open) d->reject();
    });
    switch (c.open) {
      case Open::New:
        QVERIFY(tree.newEntry(base_, ActionCaption(c.action)));
        break;
      case Open::Properties:
        QVERIFY(tree.properties(c.seedRdn + "," + base_));
        break;
      case Open::Identity:
        QVERIFY(
            tree.connection()->DI()->EditProperty(&tree.panel, c.action, c.seedRdn + "," + base_));
        break;
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(open, c.staysOpen);
    QCOMPARE(env_->messages, c.messages);
    if (c.rdn.isEmpty()) return;
    const Attrs entry = vxtest::readBack(dn);
    if (c.staysOpen) {
      // A refused entry must not have reached the server, even in part.
      QVERIFY2(entry.isEmpty(), "written although refused");
      return;
    }
    QVERIFY2(!entry.isEmpty(), qPrintable(dn + " not written"));
    const QString diff = vxtest::differences(entry, c.expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
  }

 private:
  // Used for New rows only. The default serves the organizational unit, so a further kind needs a
  // case of its own here.
  static QString ActionCaption(int action) {
    switch (action) {
      case aidHost:
        return "&Host...";
      case aidLocality:
        return "&Locality...";
      case aidTransportTable:
        return "&Transport table...";
      default:
        return "&Organizational unit...";
    }
  }
};

QTEST_MAIN(SmallEditorsTest)
#include "SmallEditorsTest.moc"
