// The shipped templates, which the demo and the template tests use: each
// loads whole, and together they use every control kind.
#include <gtest/gtest.h>

#include <QDir>
#include <QSet>
#include <functional>

#include "browser/TemplateFiles.h"
#include "browser/Templates.h"
#include "directory/LDAPClasses.h"
#include "directory/Xml.h"

namespace {

QString samples() {
  return QStringLiteral(VX_SOURCE_DIR) + "/resources/templates";
}

class Reports : public ILoaderReports {
 public:
  Reports() { SetLoaderReports(this); }
  ~Reports() override { SetLoaderReports(nullptr); }
  void ParseError(const TParseError& e) override { faults << e.Heading(); }
  void LoadError(const QString& m) override { faults << m; }
  QStringList faults;
};

// Every `type` of a `control` element, and of a listbox's buttons, below node.
void controlKinds(const TXmlNode* node, QSet<QString>& kinds) {
  for (int i = 0; i < node->Count(); ++i) {
    const TXmlNode* c = node->GetNodes(i);
    if (c->Name() == "control") kinds << c->AttributeValue("type");
    controlKinds(c, kinds);
  }
}

TEST(SampleTemplates, LoadWholeAndUseEveryControlKind) {
  Reports reports;
  UserLanguage = "ru";
  TTemplateParser p;
  p.SetPaths(samples());
  UserLanguage.clear();
  EXPECT_TRUE(reports.faults.isEmpty()) << reports.faults.join('\n').toStdString();
  ASSERT_EQ(p.Count(), 3);

  struct Expect {
    const char* name;
    const char* rdn;
    QStringList classes;
    QStringList extends;
    const char* description;  // the Russian one
  };
  const Expect expected[] = {
      {"POSIX group", "cn", {"posixGroup"}, {"group", "Group"}, "Группа Unix (posixGroup)"},
      {"Person", "cn", {"person", "organizationalPerson", "inetOrgPerson"}, {"user"},
       "Сотрудник организации (inetOrgPerson)"},
      {"POSIX account", "uid", {"posixAccount", "shadowAccount"}, {"user"},
       "Учётная запись Unix (posixAccount, shadowAccount)"},
  };
  QSet<QString> kinds;
  for (int i = 0; i < p.Count(); ++i) {
    const TTemplate* t = p.Templates(i);
    const Expect& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(t->Name(), e.name);
    EXPECT_EQ(t->Rdn(), e.rdn);
    QStringList classes;
    for (int k = 0; k < t->ObjectclassCount(); ++k) classes << t->Objectclasses(k);
    EXPECT_EQ(classes, e.classes);
    EXPECT_EQ(t->Extends(), e.extends);
    // Descriptions in two languages (the files are UTF-8 with a byte-order
    // mark): the Russian one for a Russian user.
    EXPECT_EQ(t->Description(), QString::fromUtf8(e.description));
    EXPECT_TRUE(t->HasIcon());
    EXPECT_TRUE(t->IconError().isEmpty());
    controlKinds(t->XmlTree()->Root(), kinds);
  }
  EXPECT_EQ(p.Extensions().GetTemplates("group")->size(), 2);
  EXPECT_EQ(p.Extensions().GetTemplates("user")->size(), 2);

  const QStringList all = {"edit",     "combo",     "combolist",  "combolookuplist",
                           "image",    "grid",      "button",     "passwordbutton",
                           "textarea", "checkbox",  "panel",      "tabbedpanel",
                           "date",     "time",      "datetime",   "pickupdlg",
                           "number",   "integer",   "label",      "list",
                           "listbox",  "loadbutton"};
  for (const QString& k : all) EXPECT_TRUE(kinds.contains(k)) << k.toStdString();
  EXPECT_EQ(kinds.size(), all.size());
}

TEST(SampleTemplates, PersonMatchesTheDemoUsersAndFindsItsScript) {
  TTemplate person(samples() + "/person.dwt");
  TLdapEntry user(nullptr, "cn=Ivan Petrov 1,ou=Sales,dc=example,dc=com");
  for (const char* oc : {"top", "person", "organizationalPerson", "inetOrgPerson", "user"})
    user.ObjectClass()->AddValue(QString::fromLatin1(oc));
  EXPECT_TRUE(person.Matches(user.ObjectClass()));
  const TXmlNode* root = person.XmlTree()->Root();
  QList<const TXmlNode*> scripts;
  for (int i = 0; i < root->Count(); ++i)
    if (root->GetNodes(i)->Name() == "script") scripts << root->GetNodes(i);
  ASSERT_EQ(scripts.size(), 2);
  // Started elsewhere, the src file is still found beside the template.
  const QString saved = QDir::currentPath();
  QDir::setCurrent(QDir::tempPath());
  const QString code = person.ScriptText(scripts[0]);
  QDir::setCurrent(saved);
  EXPECT_TRUE(code.contains("function initialsOf(")) << code.toStdString();
  EXPECT_TRUE(person.ScriptText(scripts[1]).contains("initialsOf("));
  // Inline code holds nothing that well-formed XML would have to escape: the
  // reader keeps such escapes as written.
  const QString inlineCode = person.ScriptText(scripts[1]);
  EXPECT_FALSE(inlineCode.contains('&'));
  EXPECT_FALSE(inlineCode.contains('<'));
}

}  // namespace
