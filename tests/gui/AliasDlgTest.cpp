// The alias editor against the fixture's slapd: new aliases from an entry
// (through the editors) and from the tree's "New" in a folder, an existing
// alias renamed through the directory identity (the tree does not show
// aliases), and a session that dereferences aliases. The main window's entry
// picker is played by a stand-in that answers with given DNs.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "accounts/ui/AliasDlg.h"
#include "directory/ObjectKinds.h"
#include "directory/ui/MainWindowView.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/EditorTree.h"
#include "tests/gui/ModalDriver.h"

using vxtest::TestServers;

namespace {

// The main window's entry picker: answers with the queued DNs, in turn.
class PickingWindow : public IMainWindowView {
 public:
  QTreeWidgetItem* LocateEntry(const QString&, bool) override { return nullptr; }
  // The caption is recorded before the answer is chosen, so `captions` also counts a pick made
  // with nothing queued. Such a pick returns an empty string.
  QString PickEntry(const QString& caption, const TLDAPSession*) override {
    captions << caption;
    return answers.isEmpty() ? QString() : answers.takeFirst();
  }
  QStringList answers;
  QStringList captions;
};

}  // namespace

// One subtree, one account and one connection serve all the tests. Each test writes aliases under
// names no other uses (`Target One`, `a, b`, `Sales, North`, `old` turned `renamed`, `deref`), so
// none builds on another's result. Keep new aliases distinct too.
class AliasDlgTest : public QObject {
  Q_OBJECT

  std::unique_ptr<vxtest::EditorTestEnv> env_;
  // Registered by address with SetMainFrm, so it must live until cleanupTestCase sets the main
  // form back to null.
  PickingWindow window_;
  // DN of an organizational unit with a name made for this run; every fixture entry lies below it.
  QString base_;
  TAccount* account_ = nullptr;
  std::unique_ptr<TConnection> connection_;

  // Joins without escaping: the caller passes DN text already escaped, as in `cn=Sales\, North`.
  // It may hold several levels, as in `cn=old,ou=Folder1`.
  QString dn(const QString& rdn) const { return rdn + "," + base_; }

  // Attribute names are looked up in lower case in what readBack returns. A missing entry or
  // attribute gives an empty string, which fails the comparisons below.
  static QString aliasOf(const QString& alias) {
    return vxtest::readBack(alias).value("aliasedobjectname").value(0);
  }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    env_ = std::make_unique<vxtest::EditorTestEnv>();
    SetMainFrm(&window_);
    const QString unit = vxtest::EditorTestEnv::uniqueName("aliases");
    base_ = "ou=" + unit + "," + srv.baseDn();
    auto folder = [this](const QString& ou) {
      return "dn: ou=" + ou + "," + base_ +
             "\nobjectClass: organizationalUnit\nobjectClass: adObject\n"
             "objectCategory: organizationalUnit\nou: " +
             ou + "\n\n";
    };
    // `rdn` may include the folder, so the bare `cn` value is passed separately. The alias class
    // itself does not allow `cn`; extensibleObject is what lets the entry carry it.
    auto alias = [this](const QString& rdn, const QString& cn, const QString& target) {
      return "dn: " + rdn + "," + base_ +
             "\nobjectClass: top\nobjectClass: alias\nobjectClass: extensibleObject\ncn: " + cn +
             "\naliasedObjectName: " + target + "\n\n";
    };
    // Parents come before children: the unit, then its folders, then the aliases inside Folder1.
    // The comma in `Sales, North` is escaped in the DN but stands plain in the `cn` value.
    const QString ldif =
        "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n" +
        folder("Folder1") + folder("Folder2") + folder("Other") + "dn: " + dn("cn=Target One") +
        "\nobjectClass: device\ncn: Target One\ndescription: the target\n\n" +
        "dn: " + dn("cn=Sales\\, North") + "\nobjectClass: device\ncn: Sales, North\n\n" +
        alias("cn=old,ou=Folder1", "old", dn("cn=Target One")) +
        alias("cn=deref,ou=Folder1", "deref", dn("cn=Target One"));
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));
    account_ = env_->addAccount(base_, dtPosix);
    connection_ = vxtest::EditorTestEnv::connect(account_);
  }

  void cleanupTestCase() {
    // The connection was made from an account that came from `env_`, so it goes first.
    connection_.reset();
    SetMainFrm(nullptr);
    env_.reset();
  }

  // Runs before each test, so the caption counts checked below cover that test alone.
  void init() {
    env_->messages.clear();
    window_.answers.clear();
    window_.captions.clear();
  }

  void newFromAnEntryTakesItsRdnIntoThePickedFolder() {
    QString wrong;
    // The handler is set up before the call that opens the dialog. It returns a QString, where
    // QVERIFY cannot be used because it returns without a value; faults are gathered as text in
    // `wrong` and checked once the editor is done.
    vxtest::whenDialog<TAliasDlg>(wrong, [this](TAliasDlg* d) {
      QString w = vxtest::expect(d->edObjectDN->text() == dn("cn=Target One"), "entry DN");
      w += vxtest::expect(
          d->cbAliasNameAttr->currentText() == "cn" && d->edAliasNameValue->text() == "Target One",
          "proposed name");
      w += vxtest::expect(d->edAliasDN->text().isEmpty(), "alias DN without a folder");
      window_.answers << dn("ou=Folder1");
      d->btnAliasDir->click();
      w += vxtest::expect(d->edAliasDN->text() == "cn=Target One," + dn("ou=Folder1"),
                          "alias DN " + d->edAliasDN->text());
      // Emptying the folder must take the alias DN back to empty. The folder then has to be picked
      // a second time before OK, hence two captions below.
      d->edAliasDir->clear();
      w += vxtest::expect(d->edAliasDN->text().isEmpty(), "alias DN after clearing the folder");
      window_.answers << dn("ou=Folder1");
      d->btnAliasDir->click();
      return w + vxtest::pressOk(d, d->OKBtn);
    });
    // With `true` the DN given is the entry to point at; verbatimEntryDnIsTakenAsTyped passes
    // `false` and gives the folder instead.
    AccountEditors().AliasDlg(nullptr, dn("cn=Target One"), connection_.get(), EM_ADD, true);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(window_.captions, QStringList(2, "Select alias directory"));
    const QString diff = vxtest::differences(vxtest::readBack("cn=Target One," + dn("ou=Folder1")),
                                             {{"objectClass", {"top", "alias", "extensibleObject"}},
                                              {"cn", {"Target One"}},
                                              {"aliasedObjectName", {dn("cn=Target One")}}});
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
  }

  void typedValueStaysWhenAnotherEntryIsPicked() {
    vxtest::EditorTree tree(account_);
    QString wrong;
    vxtest::whenDialog<TAliasDlg>(wrong, [this](TAliasDlg* d) {
      QString w = vxtest::expect(d->edAliasDir->text() == dn("ou=Folder2"), "folder");
      vxtest::typeInto(d, "edAliasNameValue", "a, b");
      window_.answers << dn("ou=Other");
      d->btnObjDN->click();
      // `ou=Other` is named by `ou`, so the attribute follows the pick, while the typed value is
      // not replaced by `Other`.
      w += vxtest::expect(
          d->cbAliasNameAttr->currentText() == "ou" && d->edAliasNameValue->text() == "a, b",
          "name after the first pick");
      window_.answers << dn("cn=Sales\\, North");
      d->btnObjDN->click();
      w += vxtest::expect(d->edObjectDN->text() == "cn=Sales, North," + base_, "readable entry DN");
      w +=
          vxtest::expect(d->cbAliasNameAttr->currentText() == "cn", "attribute of the second pick");
      // Readable in the edit; escaped where it is written.
      w += vxtest::expect(d->edAliasDN->text() == "cn=a, b," + dn("ou=Folder2"),
                          d->edAliasDN->text());
      return w + vxtest::pressOk(d, d->OKBtn);
    });
    QVERIFY(tree.newEntry(dn("ou=Folder2"), "Alias..."));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(window_.captions, QStringList(2, "Select entry"));
    // Both sides are normalized, so the check is on the entry named and not on how its DN is
    // spelled.
    QCOMPARE(NormalizedDn(aliasOf("cn=a\\, b," + dn("ou=Folder2"))),
             NormalizedDn(dn("cn=Sales\\, North")));
  }

  void verbatimEntryDnIsTakenAsTyped() {
    QString wrong;
    vxtest::whenDialog<TAliasDlg>(wrong, [this](TAliasDlg* d) {
      vxtest::typeInto(d, "edObjectDN", "@cn=Sales\\2C North," + base_);
      QString w = vxtest::expect(d->edObjectDN->text() == "@cn=Sales\\2C North," + base_,
                                 "verbatim text changed: " + d->edObjectDN->text());
      // The proposed name keeps both the leading `@` and the `\2C` of the typed DN.
      w += vxtest::expect(d->edAliasNameValue->text() == "@Sales\\2C North",
                          "value " + d->edAliasNameValue->text());
      return w + vxtest::pressOk(d, d->OKBtn);
    });
    AccountEditors().AliasDlg(nullptr, dn("ou=Folder2"), connection_.get(), EM_ADD, false);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // `\2C` is the hex escape of a comma, so the alias is found under `cn=Sales\, North`. The `@`
    // is part of neither the name nor the target.
    QCOMPARE(NormalizedDn(aliasOf("cn=Sales\\, North," + dn("ou=Folder2"))),
             NormalizedDn(dn("cn=Sales\\, North")));
  }

  void renamedAliasIsTheSameEntryAndPointingElsewhereKeepsIt() {
    const QString old = dn("cn=old,ou=Folder1");
    const QString renamed = dn("cn=renamed,ou=Folder1");
    // entryUUID is an operational attribute, returned only when asked for by name. The server
    // assigns it when an entry is added, so an unchanged value shows a rename and not a delete
    // followed by an add.
    const QString uuid = vxtest::readBack(old, "entryUUID").value("entryuuid").value(0);
    QVERIFY(!uuid.isEmpty());
    QString wrong;
    vxtest::whenDialog<TAliasDlg>(wrong, [](TAliasDlg* d) {
      QString w = vxtest::expect(d->windowTitle() == "Properties of old", d->windowTitle());
      w += vxtest::expect(d->Label1->text() == "Parent directory:", "label");
      vxtest::typeInto(d, "edAliasNameValue", "renamed", true);
      return w + vxtest::pressOk(d, d->OKBtn);
    });
    QVERIFY(connection_->DI()->EditProperty(nullptr, aidAlias, old));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY(vxtest::readBack(old).isEmpty());
    const auto entry = vxtest::readBack(renamed, "entryUUID");
    QCOMPARE(entry.value("entryuuid"), QStringList{uuid});
    // Exactly one value: the rename must also drop `old` from `cn`.
    QCOMPARE(entry.value("cn"), QStringList{"renamed"});

    // Pointed at another entry, it stays where it is.
    vxtest::whenDialog<TAliasDlg>(wrong, [this](TAliasDlg* d) {
      window_.answers << dn("cn=Sales\\, North");
      d->btnObjDN->click();
      // For an existing alias, picking `Sales, North` changes the target only; the name is not
      // proposed anew.
      const QString w = vxtest::expect(d->edAliasDN->text() == "cn=renamed," + dn("ou=Folder1"),
                                       "alias DN " + d->edAliasDN->text());
      return w + vxtest::pressOk(d, d->OKBtn);
    });
    QVERIFY(connection_->DI()->EditProperty(nullptr, aidAlias, renamed));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(NormalizedDn(aliasOf(renamed)), NormalizedDn(dn("cn=Sales\\, North")));
    QCOMPARE(vxtest::readBack(renamed, "entryUUID").value("entryuuid"), QStringList{uuid});
  }

  void dereferencingSessionStillEditsTheAlias() {
    const QString alias = dn("cn=deref,ou=Folder1");
    connection_->SetDereferenceAliases(3);
    QString wrong;
    vxtest::whenDialog<TAliasDlg>(wrong, [this](TAliasDlg* d) {
      // Had the read followed the alias, it would have reached Target One, which has no
      // aliasedObjectName to show here.
      const QString w = vxtest::expect(d->edObjectDN->text() == dn("cn=Target One"),
                                       "entry DN " + d->edObjectDN->text());
      window_.answers << dn("ou=Other");
      d->btnObjDN->click();
      return w + vxtest::pressOk(d, d->OKBtn);
    });
    // The result and the setting are stored and the setting reset before anything is verified. A
    // failing QVERIFY leaves the function at once and would leave the shared connection
    // dereferencing.
    const bool shown = connection_->DI()->EditProperty(nullptr, aidAlias, alias);
    const int deref = connection_->DereferenceAliases();
    connection_->SetDereferenceAliases(0);
    QVERIFY(shown);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // The editor must leave the session's own setting as it found it.
    QCOMPARE(deref, 3);
    // Target One has a description and the alias has none, so the empty list shows that nothing of
    // the target was copied into the alias.
    const QString diff = vxtest::differences(vxtest::readBack(alias),
                                             {{"objectClass", {"top", "alias", "extensibleObject"}},
                                              {"cn", {"deref"}},
                                              {"description", {}}});
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    QCOMPARE(NormalizedDn(aliasOf(alias)), NormalizedDn(dn("ou=Other")));
    // The target is still a plain device, so the change did not land on it.
    QCOMPARE(vxtest::readBack(dn("cn=Target One")).value("objectclass"), QStringList{"device"});
  }
};

QTEST_MAIN(AliasDlgTest)
#include "AliasDlgTest.moc"
