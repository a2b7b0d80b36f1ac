// How one template file is read: texts by language, switches, object classes,
// default values, icons and the paths a template names.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <cstring>
#include <functional>
#include <ostream>

#include "browser/TemplateControl.h"
#include "browser/Templates.h"
#include "browser/TemplateFiles.h"
#include "directory/LDAPClasses.h"
#include "directory/Xml.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"

namespace {

using vxtest::TemplateDir;

// One table row, run as a test of its own. The row's check is handed a template already read from
// the body, so a new rule needs a new row and no new test code.
struct ReadCase {
  const char* name;
  // Goes into the global UserLanguage before the template is constructed, because the choice
  // between texts of different languages falls while the file is read.
  const char* userLanguage;
  // The elements below the template's root, without the root itself.
  QString body;
  std::function<void(const TTemplate&)> check;
};

// Found by gtest through argument-dependent lookup. Without it a failing row would be printed as
// the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

// The attribute made from the template's root `attribute` element number i.
std::unique_ptr<TTemplateAttribute> attributeOf(const TTemplate& t, int i) {
  // Counts attribute elements only: the name test comes first in the condition, so other elements
  // never advance it. With name, attribute, attribute and i = 1, the first attribute compares 0
  // and the second compares 1, which returns the node at k = 2.
  int seen = 0;
  TXmlNode* root = t.XmlTree()->Root();
  for (int k = 0; k < root->Count(); ++k)
    if (root->GetNodes(k)->Name() == "attribute" && seen++ == i)
      return std::make_unique<TTemplateAttribute>(root->GetNodes(k));
  // An index past the last attribute ends the test with an exception; a null result would be
  // dereferenced by the callers, which use the pointer unchecked.
  throw Exception("no such attribute");
}

// Shared by the object class rows and the matching test. The order of the values matters: index 0
// is inetOrgPerson and index 1 is person.
const QString kPersonClasses =
    "<attribute><name>objectclass</name><value>inetOrgPerson</value><value>person</value>"
    "</attribute>";

class TemplateReading : public ::testing::TestWithParam<ReadCase> {
 protected:
  // UserLanguage is global to the process, so a row's language would otherwise carry over into
  // tests that run later.
  void TearDown() override { UserLanguage.clear(); }
};

// The language is set first, then the file is written and read. The folder is declared before the
// template and so outlives it, and the check runs while both exist.
TEST_P(TemplateReading, Reads) {
  const ReadCase& c = GetParam();
  UserLanguage = c.userLanguage;
  TemplateDir dir;
  const TTemplate t(dir.templ("t.dwt", c.body));
  c.check(t);
}

// In the language rows each accepted element replaces the text before it. With "de", "plain" is
// taken, then "DE" matches ignoring case and gives "deutsch", and the "ru" element is passed over.
// A neutral element is accepted too, so it wins when it comes last. With no user language set,
// elements of both languages are accepted and the last one stays.
INSTANTIATE_TEST_SUITE_P(
    Table, TemplateReading,
    ::testing::Values(
        ReadCase{"LanguageSpecificAfterNeutralWins", "de",
                 "<description>plain</description><description lang=\"DE\">deutsch</description>"
                 "<description lang=\"ru\">russisch</description>",
                 [](const TTemplate& t) { EXPECT_EQ(t.Description(), "deutsch"); }},
        ReadCase{"NeutralAfterSpecificWins", "de",
                 "<description lang=\"de\">deutsch</description><description>plain</description>",
                 [](const TTemplate& t) { EXPECT_EQ(t.Description(), "plain"); }},
        ReadCase{"EmptyLanguageTakesTheLast", "",
                 "<description lang=\"de\">deutsch</description>"
                 "<description lang=\"ru\">russisch</description>",
                 [](const TTemplate& t) { EXPECT_EQ(t.Description(), "russisch"); }},
        ReadCase{"LastNameAndRdnCount", "en",
                 "<name>First</name><rdn>uid</rdn><name>Second</name><rdn>cn</rdn>",
                 [](const TTemplate& t) {
                   // A repeated name or rdn replaces the earlier one, even with other elements in
                   // between.
                   EXPECT_EQ(t.Name(), "Second");
                   EXPECT_EQ(t.Rdn(), "cn");
                 }},
        ReadCase{"OnlyExactFalseTurnsSwitchesOff", "en",
                 "<autoarrange>False</autoarrange><autosize>false</autosize>",
                 [](const TTemplate& t) {
                   // The comparison is case-sensitive: "False" leaves the switch on, and only the
                   // lower-case spelling turns it off.
                   EXPECT_TRUE(t.AutoArrangeControls());
                   EXPECT_FALSE(t.AutoSizeControls());
                 }},
        ReadCase{"RepeatedExtendsKept", "en",
                 "<extends>user</extends><extends>group</extends><extends>user</extends>",
                 [](const TTemplate& t) {
                   // Both the order and the duplicate survive, so code that walks this list has to
                   // cope with meeting a name twice.
                   EXPECT_EQ(t.Extends(), (QStringList{"user", "group", "user"}));
                 }},
        ReadCase{"ObjectclassesPastTheCountAreEmpty", "en", kPersonClasses,
                 [](const TTemplate& t) {
                   EXPECT_EQ(t.ObjectclassCount(), 2);
                   EXPECT_EQ(t.Objectclasses(0), "inetOrgPerson");
                   EXPECT_EQ(t.Objectclasses(1), "person");
                   // An index outside the list, past the end or negative, gives an empty string
                   // and does not throw, so callers may probe without checking the count.
                   EXPECT_EQ(t.Objectclasses(2), "");
                   EXPECT_EQ(t.Objectclasses(-1), "");
                 }},
        ReadCase{"ObjectclassNameIsExactAndTheLastCounts", "en",
                 "<attribute><name>objectClass</name><value>ignored</value></attribute>"
                 "<attribute><value>unnamed</value></attribute>" +
                     kPersonClasses +
                     "<attribute><name>objectclass</name><value>device</value></attribute>",
                 [](const TTemplate& t) {
                   // Three things are traced here: the attribute spelled objectClass is not taken
                   // for the class list, the one without a name adds nothing, and the second
                   // objectclass attribute replaces the two person classes, so the count falls
                   // from 2 to 1.
                   EXPECT_EQ(t.ObjectclassCount(), 1);
                   EXPECT_EQ(t.Objectclasses(0), "device");
                 }},
        ReadCase{"RequiredUnlessFalse", "en",
                 "<attribute><name>a</name><required>no</required></attribute>"
                 "<attribute><name>b</name><required/></attribute>"
                 "<attribute><name>c</name><required>false</required></attribute>"
                 "<attribute><name>d</name></attribute>",
                 [](const TTemplate& t) {
                   // Once the element is present, any text but "false" means required, so "no" and
                   // an empty element both count as yes. Leaving the element out, as d does, means
                   // not required.
                   EXPECT_TRUE(attributeOf(t, 0)->Required());
                   EXPECT_TRUE(attributeOf(t, 1)->Required());
                   EXPECT_FALSE(attributeOf(t, 2)->Required());
                   EXPECT_FALSE(attributeOf(t, 3)->Required());
                 }},
        ReadCase{"AttributeTextsValuesAndControlElements", "ru",
                 "<attribute type=\"text\"><name>cn</name><description>Name</description>"
                 "<description lang=\"ru\">Имя</description>"
                 "<control type=\"edit\"/><control type=\"Nonsense\"/>"
                 "<value>%givenName% %sn%</value><value>fixed</value></attribute>",
                 [](const TTemplate& t) {
                   const auto a = attributeOf(t, 0);
                   EXPECT_EQ(a->Name(), "cn");
                   // The same language rule as for the template's own description: the neutral
                   // text is read first and the Russian one replaces it.
                   EXPECT_EQ(a->Description(), QString::fromUtf8("Имя"));
                   // This is the type on the attribute element itself, not that of a control
                   // element inside it.
                   EXPECT_EQ(a->ControlType(), "text");
                   ASSERT_EQ(a->ValuesCount(), 2);
                   EXPECT_EQ(a->Values(0)->AsString(), "%givenName% %sn%");
                   // A value points back to the attribute that holds it; the comparison is by
                   // address, not by content.
                   EXPECT_EQ(a->Values(1)->Attribute(), a.get());
                   // Loading makes no control, but keeps what describes them.
                   EXPECT_EQ(a->Controls().Count(), 0);
                   // The size is asserted because the next line indexes the list. The element with
                   // an unknown type is kept as well, since kinds are not judged at this stage.
                   ASSERT_EQ(a->ControlElements().size(), 2);
                   EXPECT_EQ(a->ControlElements()[1]->AttributeValue("type"), "Nonsense");
                 }},
        ReadCase{"Base64OnlyWithExactEncode", "en",
                 "<attribute><name>a</name><value encode=\"BASE64\">aGk=</value>"
                 "<value encode=\"base64\">aGk=</value>"
                 // blanks and line breaks inside base64 are skipped; UTF-8 is read as such
                 "<value encode=\"base64\">0J/RgNC4\n  0LLQtd GC</value></attribute>",
                 [](const TTemplate& t) {
                   const auto a = attributeOf(t, 0);
                   // The encode value is compared exactly, so the upper-case spelling leaves the
                   // text as plain characters, not decoded.
                   EXPECT_FALSE(a->Values(0)->Base64());
                   EXPECT_EQ(a->Values(0)->AsString(), "aGk=");
                   EXPECT_EQ(a->Values(1)->AsString(), "hi");
                   EXPECT_EQ(a->Values(2)->AsString(), QString::fromUtf8("Привет"));
                   // For a base64 value the bytes are the decoded ones: six Cyrillic letters at
                   // two bytes each in UTF-8, 12 bytes in all.
                   EXPECT_EQ(a->Values(2)->Bytes(), QString::fromUtf8("Привет").toUtf8());
                 }}),
    [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// Shows the order of attempts when decoded bytes become text: UTF-8 first, then the ANSI code page
// if the bytes are not valid UTF-8.
TEST(TemplateValue, Base64ThatIsNotUtf8IsReadInTheAnsiCodePage) {
  // The code page is process-wide state, so it is kept here and put back at the end for the tests
  // that follow.
  const int saved = vx::ansiCodePage();
  ASSERT_TRUE(vx::setAnsiCodePage(1252));
  TTemplateAttributeValue v;
  v.SetBase64(true);
  v.SetValue("Y2Fm6Q==");  // "caf" and 0xE9
  // A lone 0xE9 at the end is an incomplete UTF-8 sequence, so the fallback applies, and code page
  // 1252 maps that byte to the accented letter.
  EXPECT_EQ(v.AsString(), QString::fromUtf8("café"));
  // The bytes, as an image control reads them, are the decoded ones.
  QBuffer out;
  // A QBuffer has to be open for writing before anything can be stored in it.
  out.open(QIODevice::WriteOnly);
  v.SaveToStream(&out);
  EXPECT_EQ(out.data(), QByteArray("caf\xE9"));
  // A plain value goes out in the ANSI code page, one byte per character.
  v.SetBase64(false);
  // In UTF-8 this letter takes two bytes; the single byte expected below shows that the code page
  // was used.
  v.SetValue(QString::fromUtf8("é"));
  EXPECT_EQ(v.Bytes(), QByteArray("\xE9"));
  vx::setAnsiCodePage(saved);
}

// The rule runs one way: each class the template names must be among the entry's classes, while
// further classes of the entry, such as "top", do no harm.
TEST(TemplateMatches, EveryClassOfTheTemplateIgnoringCase) {
  TemplateDir dir;
  const TTemplate person(dir.templ("p.dwt", kPersonClasses));
  // A template that names no object class matches no entry here, not even one without classes. An
  // empty list does not count as fulfilled.
  const TTemplate none(dir.templ("n.dwt", "<name>No classes</name>"));
  struct Case {
    QStringList entryClasses;
    bool person;
  };
  // The second row has one of the two required classes and must fail; the first has both, in
  // another order and another case.
  for (const Case& c : {Case{{"top", "PERSON", "inetorgperson"}, true},
                        Case{{"inetOrgPerson"}, false},
                        Case{{}, false}}) {
    // A new entry for each row, so that classes added for one row do not pile up in the next.
    TLdapEntry e(nullptr, "cn=x");
    for (const QString& v : c.entryClasses) e.ObjectClass()->AddValue(v);
    EXPECT_EQ(person.Matches(e.ObjectClass()), c.person) << c.entryClasses.join(',').toStdString();
    EXPECT_FALSE(none.Matches(e.ObjectClass()));
  }
  // A null attribute is allowed and means no match.
  EXPECT_FALSE(person.Matches(nullptr));
  // A value deleted since the read is no longer there.
  TLdapEntry e(nullptr, "cn=x");
  e.ObjectClass()->AddValue(QString("person"));
  e.ObjectClass()->AddValue(QString("inetOrgPerson"));
  EXPECT_TRUE(person.Matches(e.ObjectClass()));
  // Index 0 is "person", the value added first. With it deleted only inetOrgPerson is left, one
  // class short of what the template asks for.
  e.ObjectClass()->Values(0)->Delete();
  EXPECT_FALSE(person.Matches(e.ObjectClass()));
  // Classes beyond ASCII compare as text, ignoring case.
  const TTemplate local(dir.templ(
      "l.dwt", QString::fromUtf8("<attribute><name>objectclass</name><value>Сотрудник</value>"
                                 "</attribute>")));
  TLdapEntry r(nullptr, "cn=y");
  r.ObjectClass()->AddValue(QString::fromUtf8("сотрудник"));
  // The two words differ only in the case of their first Cyrillic letter, so a comparison that
  // folds ASCII letters alone would fail here.
  EXPECT_TRUE(local.Matches(r.ObjectClass()));
}

TEST(TemplateFile, MalformedXmlRaisesTheParseError) {
  TemplateDir dir;
  // The closing tag that does not fit its opening tag is on the third line of the text. The
  // expected line is 2, as counting from zero gives.
  const QString f = dir.write("bad.dwt", "<template>\n<name>x</name>\n</templ>\n");
  try {
    TTemplate t(f);
    // Reached only if the constructor accepts the file; FAIL also returns from the test at this
    // point.
    FAIL() << "no exception";
  } catch (const EXmlException& e) {
    EXPECT_EQ(e.Message(), "Not a well formed XML file.");
    EXPECT_EQ(e.Line(), 2);
  }
  // A file that cannot be found also makes the constructor throw, so no template object exists
  // without a file that was read.
  EXPECT_THROW(TTemplate(dir.path("missing.dwt")), Exception);
}

// --- Icons and paths ---------------------------------------------------------

struct IconCase {
  const char* name;
  QString icon;  // the icon element; "@" stands for the base64 of the picture
  bool hasIcon;
  // -1 means that no colour is set. A colour that was read carries 0x02000000 on top of its value.
  qint64 transparentColor;
  const char* error;  // start of IconError
};

void PrintTo(const IconCase& c, std::ostream* os) {
  *os << c.name;
}

class TemplateIcon : public ::testing::TestWithParam<IconCase> {};

// Each row writes the same two picture files, then reads a template whose icon element varies.
// Icon problems are expected in IconError and not as an exception, so the construction must
// succeed in every row.
TEST_P(TemplateIcon, Reads) {
  const IconCase& c = GetParam();
  TemplateDir dir;
  const QByteArray bmp = vxtest::tinyBmp();
  dir.write("pics/beside.bmp", bmp);
  // The file exists but holds plain text, which separates a bad picture from a missing one.
  dir.write("pics/junk.bmp", "not a picture at all, just text");
  QString icon = c.icon;
  // The base64 text is made from the same bytes that the result is compared with, so embedded and
  // file icons share one expected value.
  icon.replace("@", QString::fromLatin1(Base64EncodeBuffer(bmp)));
  // Started from another folder: a relative file is found beside the template.
  const QString saved = QDir::currentPath();
  // The current folder is process-wide; it is changed only around the construction, so that a path
  // resolved against it would miss the picture.
  QDir::setCurrent(QDir::tempPath());
  const TTemplate t(dir.templ("pics/t.dwt", "<name>T</name>" + icon));
  QDir::setCurrent(saved);
  EXPECT_EQ(t.HasIcon(), c.hasIcon);
  // A failed icon leaves no partial bytes behind: the data is either the whole picture or empty.
  EXPECT_EQ(t.Icon(), c.hasIcon ? bmp : QByteArray());
  EXPECT_EQ(t.TransparentColor(), c.transparentColor);
  // Only the start of the message is compared, so a row need not give the file name or other
  // detail that may follow.
  EXPECT_EQ(t.IconError().left(qsizetype(strlen(c.error))), c.error) << t.IconError().toStdString();
  // Reading alone assigns no image index, even when the icon was read successfully.
  EXPECT_EQ(t.ImageIndex(), -1);
  EXPECT_EQ(t.Name(), "T");  // the rest of the file is read whatever the icon
}

// Colours may be written with $ or 0x: $FF0000 becomes 0x02FF0000 and 0x10 becomes 0x02000010. An
// embedded bitmap takes precedence over a file, so the missing none.bmp raises no error even
// though it is named first. A colour without a picture is dropped, and a colour that cannot be
// read rejects the picture too.
INSTANTIATE_TEST_SUITE_P(
    Table, TemplateIcon,
    ::testing::Values(
        IconCase{"NoIconElement", "", false, -1, ""},
        IconCase{"IconWithoutPicture", "<icon><transparentcolor>5</transparentcolor></icon>",
                 false, -1, ""},
        IconCase{"BitmapWithColour",
                 "<icon><bitmap>@</bitmap><transparentcolor>$FF0000</transparentcolor></icon>",
                 true, 0x02FF0000, ""},
        IconCase{"BitmapBeforeFile", "<icon><file>none.bmp</file><bitmap>@</bitmap></icon>", true,
                 -1, ""},
        IconCase{"RelativeFileBesideTheTemplate",
                 "<icon><file>beside.bmp</file><transparentcolor>0x10</transparentcolor></icon>",
                 true, 0x02000010, ""},
        IconCase{"MissingFile", "<icon><file>none.bmp</file></icon>", false, -1,
                 "Cannot open file"},
        IconCase{"NotABitmap", "<icon><file>junk.bmp</file></icon>", false, -1,
                 "Bitmap image is not valid"},
        IconCase{"BadTransparentColour",
                 "<icon><bitmap>@</bitmap><transparentcolor>red</transparentcolor></icon>", false,
                 -1, "Invalid value red for <icon/transparentcolor>!"}),
    [](const ::testing::TestParamInfo<IconCase>& i) { return std::string(i.param.name); });

TEST(TemplateFile, ScriptTextFromSrcBesideTheTemplateOrContent) {
  TemplateDir dir;
  dir.write("sub/code.js", "var a = 1;\nvar b = 2;\n");
  const TTemplate t(dir.templ("sub/t.dwt",
                              "<script src=\"code.js\" type=\"text/vbscript\"/>"
                              "<script type=\"text/javascript\">var c = a &amp;&amp; b &lt; 3;</script>"));
  const QString saved = QDir::currentPath();
  // Moves away from the template's folder before the script is asked for, since ScriptText opens
  // the src file only when it is called.
  QDir::setCurrent(QDir::tempPath());
  const TXmlNode* root = t.XmlTree()->Root();
  // The file was written with bare line feeds; the text comes back with a carriage return before
  // each one.
  EXPECT_EQ(t.ScriptText(root->GetNodes(0)), "var a = 1;\r\nvar b = 2;\r\n");
  // Templates are read without markup decoding: the text stands as written.
  EXPECT_EQ(t.ScriptText(root->GetNodes(1)), "var c = a &amp;&amp; b &lt; 3;");
  // Restored before the path checks, which must give the same result whatever the current folder
  // is.
  QDir::setCurrent(saved);
  // A relative path is the template's folder's, never the current folder's.
  EXPECT_EQ(t.ResolvePath("elsewhere.js"), dir.path("sub/elsewhere.js"));
  // An absolute path comes back unchanged.
  EXPECT_EQ(t.ResolvePath("/abs/x.js"), "/abs/x.js");
}

TEST(TemplateFile, ScriptEventNameAndCode) {
  TemplateDir dir;
  const TTemplate t(dir.templ("t.dwt",
                              "<control type=\"button\"><event type=\"onClick\">host.alert('hi')"
                              "</event></control>"));
  // The first GetNodes(0) is the control and the second is its event. The name comes from the type
  // attribute and the code from the element's text.
  const TTemplateScriptEvent ev(nullptr, t.XmlTree()->Root()->GetNodes(0)->GetNodes(0));
  EXPECT_EQ(ev.Name(), "onClick");
  EXPECT_EQ(ev.Code(), "host.alert('hi')");
}

TEST(TemplateRules, IntegersAndLanguageCode) {
  EXPECT_EQ(StrToIntChecked("42", "rows"), 42);
  // The $ and 0x prefixes both mean hexadecimal, and the digits may be lower case: $ff is 15 * 16
  // + 15 = 255.
  EXPECT_EQ(StrToIntChecked("$ff", "rows"), 255);
  EXPECT_EQ(StrToIntChecked("0x10", "rows"), 16);
  EXPECT_EQ(StrToIntChecked("-3", "rows"), -3);
  try {
    // A number followed by other characters is rejected as a whole; it is not cut down to 12. The
    // second argument serves only to name the setting in the message.
    StrToIntChecked("12a", "rows");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid value 12a for <rows>!");
  }
  // An ISO 639 code: two or three lower-case letters.
  const QString code = UserLanguageCode();
  EXPECT_TRUE(code.size() == 2 || code.size() == 3) << code.toStdString();
  EXPECT_EQ(code, code.toLower());
}

}  // namespace

namespace {

// Makes a control for the kind "edit" only, and a default control for an
// attribute whose type is "text"; counts what it made.
class EditOnlyFactory : public ITemplateControlFactory {
 public:
  // A null result means that this factory does not know the kind. The match is exact, so "Edit" is
  // declined.
  TTemplateControl* CreateTemplateControl(TXmlNode* Element, TTemplateAttribute*) override {
    if (Element->AttributeValue("type") != "edit") return nullptr;
    ++made;
    return new TTemplateNoCtrl(nullptr);
  }
  // Receives the attribute element and not a control element, which is why its type is compared
  // with "text".
  TTemplateControl* CreateDefaultControl(TXmlNode* Element, TTemplateAttribute*) override {
    if (Element->AttributeValue("type") != "text") return nullptr;
    ++defaults;
    return new TTemplateNoCtrl(nullptr);
  }
  // Only controls really made are counted; declined requests leave both counters alone.
  int made = 0;
  int defaults = 0;
};

TEST(TemplateAttribute, ControlsComeFromTheFactoryNumberedByPosition) {
  TemplateDir dir;
  const TTemplate t(dir.templ(
      "t.dwt",
      "<attribute type=\"text\"><name>a</name><control type=\"edit\"/><control type=\"Edit\"/>"
      "<control type=\"edit\"/></attribute>"
      "<attribute type=\"text\"><name>b</name><control type=\"label\"/></attribute>"
      "<attribute><name>c</name></attribute>"));
  // Declared before the attributes that are given its address, so it outlives them.
  EditOnlyFactory f;
  TXmlNode* root = t.XmlTree()->Root();
  const TTemplateAttribute a(root->GetNodes(0), &f);
  // Three control elements give two controls, because the middle one is declined. The index counts
  // the controls made and not the elements, so the third element gets index 1 and there is no gap.
  ASSERT_EQ(a.Controls().Count(), 2);
  EXPECT_EQ(a.Controls()[0]->ControlIndex(), 0);
  EXPECT_EQ(a.Controls()[1]->ControlIndex(), 1);
  // No control named a kind: the default control of the type, value 0.
  const TTemplateAttribute b(root->GetNodes(1), &f);
  ASSERT_EQ(b.Controls().Count(), 1);
  EXPECT_EQ(b.Controls()[0]->ControlIndex(), 0);
  // Without a type the factory declines the default as well, and the attribute ends up with no
  // control at all.
  const TTemplateAttribute c(root->GetNodes(2), &f);
  EXPECT_EQ(c.Controls().Count(), 0);
  EXPECT_EQ(f.made, 2);
  // The first attribute has the type "text" too and would have raised this to 2 if a default had
  // been requested for it. A default is made only when no control element yielded a control.
  EXPECT_EQ(f.defaults, 1);
}

}  // namespace

namespace {

// A hidden computed attribute takes the expansion as it stands: a percent
// sign that an attribute's value brings in opens no parameter.
TEST(HiddenComputedDefault, SubstitutedTextIsNotScannedAgain) {
  TemplateDir dir;
  const TTemplate t(dir.templ("t.dwt",
                              "<attribute><name>description</name><value>%sn%!</value>"
                              "<value>%sn% \\%</value></attribute>"));
  // Must stay alive as long as the control, which is given the bare pointer.
  const std::unique_ptr<TTemplateAttribute> a = attributeOf(t, 0);
  TLdapEntry entry(nullptr, "cn=x,dc=example");
  TTemplateNoCtrl c(a.get());
  c.SetUseDefaults(true);
  // The description has no values yet, so the computed defaults have nothing to compete with.
  c.SetLdapAttribute(entry.GetNamedAttribute("description"));
  TLdapAttribute* sn = entry.GetNamedAttribute("sn");
  // The value is in place before the event is sent, since the handler computes from the entry as
  // it then stands.
  sn->AddValue(QString("50%"));
  // Called directly, in place of the notification that an edit would send. A parameter left open
  // by the substituted percent sign would surface here as an exception.
  EXPECT_NO_THROW(c.EventProc(sn, etChange));
  TLdapAttribute* description = entry.GetNamedAttribute("description");
  ASSERT_EQ(description->ValueCount(), 2);
  // "%sn%!" becomes "50%!". Scanning the result again would take the percent sign before the
  // exclamation mark for the start of a parameter.
  EXPECT_EQ(description->Values(0)->AsString(), "50%!");
  // The template itself holds a backslash and a percent sign, which yield a literal percent sign.
  // Both template values are computed, each into its own value of the attribute.
  EXPECT_EQ(description->Values(1)->AsString(), "50% %");
}

}  // namespace
