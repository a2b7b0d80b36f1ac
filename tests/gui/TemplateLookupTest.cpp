// The template kinds that ask the directory (combolookuplist and the entry
// picker button) against the fixture's slapd, and the shipped templates built
// for slapd entries.
#include <QDir>
#include <QTreeView>
#include <QtTest>
#include <memory>

#include "browser/ui/PickupDlg.h"
#include "browser/ui/TemplateKinds.h"
#include "platform/Exception.h"
#include "tests/gui/LdapSubtree.h"
#include "tests/gui/ModalDriver.h"
#include "tests/gui/TemplateTestKit.h"

using vxtest::TemplateBuild;

namespace {

// Each record closes with a blank line, so that records can be joined into one LDIF text. mail is
// left out when none is given: bob has no mail, which is why the search for (mail=*) further down
// does not find him.
QString userLdif(const QString& base, const QString& uid, const QString& cn, int id,
                 const QString& mail = QString()) {
  QString s = "dn: uid=" + uid + "," + base +
              "\nobjectClass: inetOrgPerson\nobjectClass: posixAccount\nuid: " + uid +
              "\ncn: " + cn + "\nsn: " + cn + "\nuidNumber: " + QString::number(id) +
              "\ngidNumber: 100\nhomeDirectory: /home/" + uid + "\n";
  if (!mail.isEmpty()) s += "mail: " + mail + "\n";
  return s + "\n";
}

QString groupLdif(const QString& base, const QString& cn, int gid) {
  return "dn: cn=" + cn + "," + base + "\nobjectClass: posixGroup\ncn: " + cn +
         "\ngidNumber: " + QString::number(gid) + "\n\n";
}

// With data set, reads what each item stores instead of what it shows. For the gidNumber list
// below that is 3001 where the text is admins.
QStringList itemTexts(QComboBox* c, bool data = false) {
  QStringList out;
  for (int i = 0; i < c->count(); ++i) out << (data ? c->itemData(i).toString() : c->itemText(i));
  return out;
}

// Gives the message of what f threw, or a null string when f came through. A test that expects a
// message therefore fails as well when nothing was thrown. Exceptions not derived from
// std::exception pass through.
QString failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return messageOf(e);
  }
  return QString();
}

// Selects every row of the picker that is open and closes it with OK.
void pickAll(QStringList* columns = nullptr) {
  // Call this before the step that opens the picker: the opening call returns only after the
  // picker is closed, so the handler has to be waiting. The column captions are appended to the
  // caller's list, which must live until then and be cleared before it is used again.
  vxtest::whenModal([columns](QWidget* w) {
    auto* d = qobject_cast<TPickupDlg*>(w);
    QVERIFY(d);
    if (columns)
      for (int c = 0; c < d->ColumnCount(); ++c)
        *columns << d->ListView->model()->headerData(c, Qt::Horizontal).toString();
    d->ListView->selectAll();
    d->OKBtn->click();
  });
}

}  // namespace

// The slots share one subtree and one connection, both made in initTestCase. They change entries
// only in memory, so the accounts and groups added at the start stay the same for each slot,
// whatever the order.
class TemplateLookupTest : public QObject {
  Q_OBJECT

  std::unique_ptr<vxtest::LdapSubtree> tree_;
  // Declared after tree_, so it is also destroyed before the subtree it is connected to;
  // cleanupTestCase keeps the same order.
  std::unique_ptr<TConnection> conn_;

  // Only names a DN below the subtree and reads nothing, so the entry need not exist on the
  // server: uid=new is never added. Use readEntry for one that does.
  std::unique_ptr<TLdapEntry> newEntry(const QString& rdn) {
    return std::make_unique<TLdapEntry>(conn_.get(), rdn + "," + tree_->base);
  }
  std::unique_ptr<TLdapEntry> readEntry(const QString& rdn) {
    auto e = newEntry(rdn);
    e->Read();
    return e;
  }

 private slots:
  void initTestCase() {
    // With no user language set, the plain captions count. The picker case with a second caption
    // for "ru" relies on this to get "Name".
    UserLanguage.clear();
    tree_ = std::make_unique<vxtest::LdapSubtree>("tmpl");
    const QString& base = tree_->base;
    QString ldif = userLdif(base, "ann", "Ann Archer", 2001, "ann@example.com");
    ldif += userLdif(base, "bob", "Bob Baker", 2002);
    // Neither a posixAccount nor the holder of a uid, but with two mail values: one picked row
    // that has to give two lines.
    ldif += "dn: cn=Team," + base +
            "\nobjectClass: inetOrgPerson\ncn: Team\nsn: Team\n"
            "mail: team@example.com\nmail: all@example.com\n\n";
    // staff goes in before admins and has the higher number, so the sorted list admins, staff
    // cannot come merely from the order of adding.
    ldif += groupLdif(base, "staff", 3002);
    ldif += groupLdif(base, "admins", 3001);
    QString out;
    QVERIFY2(tree_->add(ldif, &out), qPrintable(out));
    conn_ = tree_->connect();
  }

  void cleanupTestCase() {
    conn_.reset();
    tree_.reset();
  }

  void comboLookupList() {
    auto entry = newEntry("uid=new");
    // Three lists in one build: cn shown with gidNumber stored, no attributes named at all, and
    // one attribute named twice in different case. Only the first asks for sorting and has a
    // default value.
    TemplateBuild b(
        "<attribute><name>gidNumber</name><control type=\"combolookuplist\">"
        "<filter>(objectClass=posixGroup)</filter><displayattribute>cn</displayattribute>"
        "<valueattribute>gidNumber</valueattribute><scope>sub</scope><sorted/></control>"
        "<value>3002</value></attribute>"
        "<attribute><name>manager</name><control type=\"combolookuplist\">"
        "<filter>(objectClass=posixGroup)</filter><scope>one</scope></control></attribute>"
        "<attribute><name>cn</name><control type=\"combolookuplist\">"
        "<filter>(objectClass=posixGroup)</filter><displayattribute>cn</displayattribute>"
        "<valueattribute>CN</valueattribute></control></attribute>",
        entry.get());
    auto* gid = b.as<TTemplateCtrlComboLookupList>("gidNumber");
    QCOMPARE(itemTexts(gid->Combo()), QStringList({"admins", "staff"}));
    QCOMPARE(itemTexts(gid->Combo(), true), QStringList({"3001", "3002"}));
    QCOMPARE(gid->SearchBase(), tree_->base);
    // The default finds its item.
    QCOMPARE(gid->Combo()->currentText(), QString("staff"));
    // The default 3002 is matched against the stored data, not the text: it selects the item
    // "staff", and the attribute still holds the number.
    QCOMPARE(b.value("gidNumber"), QString("3002"));

    // Without attributes: the DNs, shown and stored.
    auto* dns = b.as<TTemplateCtrlComboLookupList>("manager");
    QStringList texts = itemTexts(dns->Combo());
    // This list has no sorted element, and a directory search promises no order, so the texts are
    // sorted before they are compared.
    texts.sort();
    QCOMPARE(texts, QStringList({"cn=admins," + tree_->base, "cn=staff," + tree_->base}));
    // Setting the index from code does not emit activated, which Qt keeps for a choice by the
    // user. The signal is emitted by hand so that the control stores the choice.
    dns->Combo()->setCurrentIndex(0);
    emit dns->Combo()->activated(0);
    QCOMPARE(b.value("manager"), dns->Combo()->itemText(0));
    // The same attribute for both, in another case: the shown text is stored.
    auto* cn = b.as<TTemplateCtrlComboLookupList>("cn");
    QCOMPARE(itemTexts(cn->Combo(), true), itemTexts(cn->Combo()));

    // A failed search stops the build with the session's error.
    QVERIFY(failureOf([&] {
              // The search runs while the template is being built, so the whole construction
              // stands inside the function handed to failureOf.
              TemplateBuild bad(
                  "<attribute><name>x</name><control type=\"combolookuplist\">"
                  "<base>ou=Missing," +
                      tree_->base + "</base></control></attribute>",
                  entry.get());
            }).size() > 0);
    // An entry without a session gets no items.
    auto local = vxtest::localEntry();
    TemplateBuild offline(
        "<attribute><name>x</name><control type=\"combolookuplist\"/></attribute>", local.get());
    QCOMPARE(offline.as<TTemplateCtrlComboLookupList>("x")->Combo()->count(), 0);
  }

  void pickerButtonParameters() {
    // One row per set of parameters, with what the control must make of it. names may be shorter
    // than columns: a column added for the returned value has no caption.
    struct Case {
      const char* params;
      QStringList columns;
      QStringList names;
      const char* filter;
    };
    // In the third case one column is declared, cn with the caption "Name", and *PATH* is added
    // because it is what the picker returns: two columns, one name. With only mail returned, mail
    // takes the place of the default pair *RDN* and *PATH*.
    const Case cases[] = {
        {"", {"*RDN*", "*PATH*"}, {"Entry", "Path"}, ""},
        {"<returns>mail</returns>", {"mail"}, {}, ""},
        {"<filter type=\"users\"/><column><value>cn</value><caption>Name</caption>"
         "<caption lang=\"ru\">Imya</caption></column><returns>*PATH*</returns>",
         {"cn", "*PATH*"},
         {"Name"},
         "(&(objectclass=posixAccount)(!(uid=*$)))"},
        {"<filter type=\"groups\"/>",
         {"*RDN*", "*PATH*"},
         {"Entry", "Path"},
         "(objectclass=posixGroup)"},
        {"<filter type=\"custom\">(cn=a*)</filter>",
         {"*RDN*", "*PATH*"},
         {"Entry", "Path"},
         "(cn=a*)"},
    };
    for (const Case& c : cases) {
      TemplateBuild b(
          QString("<control type=\"pickupdlg\"><name>p</name>%1</control>").arg(c.params));
      auto* p = b.as<TTemplateCtrlPickupDlg>("p");
      QCOMPARE(p->Columns(), c.columns);
      QCOMPARE(p->ColNames(), c.names);
      QCOMPARE(p->Filter(), QString(c.filter));
      QCOMPARE(p->Button()->text(), QString("&Browse..."));
    }
    QCOMPARE(failureOf([] {
               TemplateBuild b("<control type=\"pickupdlg\"><filter type=\"hosts\"/></control>");
             }),
             QString("pickupdlg: Invalid or unsupported filter type: hosts!"));
    // A filter without a type is refused like an unknown one; nothing stands between the colon and
    // the exclamation mark of the message.
    QCOMPARE(failureOf([] { TemplateBuild b("<control type=\"pickupdlg\"><filter/></control>"); }),
             QString("pickupdlg: Invalid or unsupported filter type: !"));

    // What an entry gives.
    TLdapEntry e(nullptr, "cn=a,ou=b,dc=c");
    // The entry has no connection, so the values are added in memory and Returned has to work from
    // the entry alone.
    e.GetNamedAttribute("mail")->AddValue("x@c");
    e.GetNamedAttribute("mail")->AddValue("y@c");
    // For cn=a,ou=b,dc=c the path leaves out the entry's own part and joins the values of the
    // rest, each followed by a slash: b/c/. An attribute with two values gives both, and one
    // without values gives an empty list.
    for (const auto& [returns, given] :
         {std::pair{"", QStringList{"cn=a,ou=b,dc=c"}},
          std::pair{"*DN*", QStringList{"cn=a,ou=b,dc=c"}}, std::pair{"*RDN*", QStringList{"cn=a"}},
          std::pair{"*PATH*", QStringList{"b/c/"}}, std::pair{"mail", QStringList{"x@c", "y@c"}},
          std::pair{"sn", QStringList{}}}) {
      TemplateBuild b(QString("<control type=\"pickupdlg\"><name>p</name><returns>%1</returns>"
                              "</control>")
                          .arg(returns));
      QCOMPARE(b.as<TTemplateCtrlPickupDlg>("p")->Returned(&e), given);
    }
  }

  // Browsing fills the data control: an edit takes each text, a list gains
  // each as a line.
  void pickerButtonFillsItsDataControl() {
    auto entry = newEntry("uid=new2");
    // datacontrol refers to the name of a control, not of an attribute: "target" is the edit
    // inside seeAlso and "mails" the list inside mail.
    TemplateBuild b(
        "<attribute><name>seeAlso</name><control type=\"edit\"><name>target</name></control>"
        "</attribute>"
        "<attribute><name>mail</name><control type=\"list\"><name>mails</name></control>"
        "</attribute>"
        "<control type=\"pickupdlg\"><name>one</name><caption>Pick</caption>"
        "<datacontrol>target</datacontrol><filter type=\"custom\">(uid=bob)</filter></control>"
        "<control type=\"pickupdlg\"><name>many</name><datacontrol>mails</datacontrol>"
        "<filter type=\"custom\">(mail=*)</filter><returns>mail</returns></control>"
        "<control type=\"pickupdlg\"><name>nowhere</name><datacontrol>missing</datacontrol>"
        "</control>",
        entry.get());
    QStringList headers;
    pickAll(&headers);
    b.as<TTemplateCtrlPickupDlg>("one")->Browse();
    QCOMPARE(headers, QStringList({"Entry", "Path"}));
    // The button names nothing to return, so the edit receives the DN of the picked entry.
    QCOMPARE(b.value("seeAlso"), "uid=bob," + tree_->base);

    headers.clear();
    pickAll(&headers);
    b.as<TTemplateCtrlPickupDlg>("many")->Browse();
    QCOMPARE(headers, QStringList({""}));  // the returned attribute, without caption
    // Two rows give three values, one from ann and two from Team. They are sorted because the
    // order of the rows is up to the search.
    QStringList mails = b.values("mail");
    mails.sort();
    QCOMPARE(mails, QStringList({"all@example.com", "ann@example.com", "team@example.com"}));

    // Without a data control the picker shows and nothing happens.
    pickAll();
    b.as<TTemplateCtrlPickupDlg>("nowhere")->Browse();
    QVERIFY(!b.as<TTemplateCtrlPickupDlg>("nowhere")->DataControl());
    // Without a session there is nothing to browse.
    auto local = vxtest::localEntry();
    TemplateBuild offline("<control type=\"pickupdlg\"><name>p</name></control>", local.get());
    // No handler is waiting here, so Browse has to return without opening a picker; nothing would
    // close one.
    offline.as<TTemplateCtrlPickupDlg>("p")->Browse();
  }

  // Every shipped template builds for an entry of the directory; the group's
  // browse button picks members.
  void sampleTemplates() {
    const QString folder = vxtest::TestServers::sourceDir() + "/resources/templates";
    const QStringList files = QDir(folder).entryList({"*.dwt"}, QDir::Files, QDir::Name);
    // The number is fixed on purpose of the check: a template added to or removed from the folder
    // has to be counted here too.
    QCOMPARE(files.size(), 3);
    for (const QString& f : files) {
      auto t = std::make_shared<TTemplate>(folder + "/" + f);
      // The group entry starts without members, so the values compared at the end can only come
      // from the picker. The other templates are bound to an account read from the server.
      auto entry = f.startsWith("group") ? newEntry("cn=newgroup") : readEntry("uid=ann");
      // Declared after the entry, so the controls are destroyed before the entry whose attributes
      // they are bound to.
      auto root = std::make_unique<TTemplateCtrlPanel>(nullptr);
      t->Parse(root.get());
      std::vector<TTemplateControl*> all;
      // Walks the template depth first and collects each control in all. A control inside an
      // attribute element is bound to that attribute of the entry; one standing by itself is given
      // the session directly. It is a std::function because it calls itself for nested controls.
      std::function<void(TTemplateControl*)> bind = [&](TTemplateControl* parent) {
        for (TTemplateElement* e : parent->Elements()) {
          if (auto* a = dynamic_cast<TTemplateAttribute*>(e)) {
            for (TTemplateControl* c : a->Controls()) {
              c->SetUseDefaults(true);
              c->SetLdapAttribute(entry->GetNamedAttribute(a->Name()));
              all.push_back(c);
              bind(c);
            }
          } else if (auto* c = dynamic_cast<TTemplateControl*>(e)) {
            c->SetLdapSession(conn_.get());
            all.push_back(c);
            bind(c);
          }
        }
      };
      // Binding comes before arranging, so the layout is worked out with the controls already
      // holding their values.
      bind(root.get());
      root->ArrangeControls();
      root->AdjustSizes();
      // The person template lies in a tabbed panel, a kind this build skips.
      QVERIFY2(all.size() >= (f.startsWith("person") ? 1u : 6u), qPrintable(f));

      if (!f.startsWith("group")) continue;
      TTemplateCtrlListBox* members = nullptr;
      for (TTemplateControl* c : all)
        if (auto* l = dynamic_cast<TTemplateCtrlListBox*>(c)) members = l;
      QVERIFY(members && members->BrowseButton());
      QVERIFY(members->Vertical() && members->Left());
      QStringList headers;
      pickAll(&headers);
      members->BrowseButton()->Button()->click();
      // The second column is the returned attribute, added without a caption as in
      // pickerButtonParameters.
      QCOMPARE(headers, QStringList({"Name", ""}));
      QStringList picked;
      for (int i = 0; i < members->List()->LineCount(); ++i) picked << members->List()->Lines(i);
      picked.sort();
      QCOMPARE(picked, QStringList({"ann", "bob"}));
      QStringList stored;
      TLdapAttribute* uids = entry->GetNamedAttribute("memberUid");
      // The picked lines must have reached the entry's attribute too, not just the list box.
      // Values not marked present are passed over.
      for (int i = 0; i < uids->ValueCount(); ++i)
        if (uids->Values(i)->IsPresent()) stored << uids->Values(i)->AsString();
      stored.sort();
      QCOMPARE(stored, QStringList({"ann", "bob"}));
    }
  }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it.
QTEST_MAIN(TemplateLookupTest)
#include "TemplateLookupTest.moc"
