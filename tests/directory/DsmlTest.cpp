/*
 * Checks the DSML document that TDsmlTree produces from a list of LDAP entries. Table cases fill a
 * list, write it as UTF-8 and compare the text with a golden document, then confirm that it parses
 * as XML, that the node callback saw each entry once, and that writing changed neither the entries
 * nor a second result. A separate test writes under two ANSI code pages and reads the values back.
 * The last one pins the exception raised by loading.
 */
#include <gtest/gtest.h>

#include <QString>
#include <ostream>

// Shows strings as quoted text in failure messages. It sits outside the anonymous namespace
// because GoogleTest looks for PrintTo in the namespace of QString, which is the global one.
static void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

#include <QXmlStreamReader>
#include <functional>

#include "directory/Dsml.h"
#include "directory/LDAPClasses.h"
#include "platform/CodePage.h"

namespace {

// One golden case. The entries come from a function rather than a stored list, so the test builds
// fresh ones in a list of its own.
struct DsmlCase {
  const char* name;
  std::function<void(TLdapEntryList&)> fill;
  bool comments;
  const char* document;
};

void PrintTo(const DsmlCase& c, std::ostream* os) {
  *os << c.name;
}

// The list takes ownership through the unique_ptr; the returned pointer is borrowed and must not
// be used after the list is gone.
TLdapEntry* entry(TLdapEntryList& list, const QString& dn) {
  return list.Add(std::make_unique<TLdapEntry>(nullptr, dn));
}

// Works on a fresh entry because GetNamedAttribute supplies the attribute when it is not there
// yet. Values are raw bytes, which lets a case hold data that is not text.
void values(TLdapEntry* e, const QString& name, const QList<QByteArray>& bytes) {
  TLdapAttribute* a = e->GetNamedAttribute(name);
  for (const QByteArray& b : bytes) a->AddValue(b);
}

// The explicit length of 10 is needed because the fifth byte is zero; without it the array would
// end after four bytes.
const QByteArray kJpeg("\xff\xd8\xff\xe0\x00\x10JFIF", 10);

const DsmlCase kCases[] = {
    {"empty list", [](TLdapEntryList&) {}, false,
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<dsml:dsml xmlns:dsml=\"http://www.dsml.org/DSML\">\n"
     "   <dsml:directory-entries/>\n"
     "</dsml:dsml>\n"},
    {"text and binary values, escaped DN and value, comment",
     [](TLdapEntryList& l) {
       TLdapEntry* e = entry(l, "cn=A&B <c>,dc=x");
       values(e, "objectClass", {"top", "person"});
       values(e, "cn", {"A&B <c>"});
       values(e, "jpegPhoto", {kJpeg, kJpeg + "2"});
       // The attribute is missing from the expected document: without values, no attr element is
       // written.
       e->GetNamedAttribute("mail");  // no values
       values(e, "description", {"Жук"});
     },
     true,
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<dsml:dsml xmlns:dsml=\"http://www.dsml.org/DSML\">\n"
     "   <dsml:directory-entries>\n"
     "      <!--dn: cn=A&B <c>,dc=x-->\n"
     "      <dsml:entry dn=\"cn=A&amp;B &lt;c&gt;,dc=x\">\n"
     "         <dsml:objectclass>\n"
     "            <dsml:oc-value>top</dsml:oc-value>\n"
     "            <dsml:oc-value>person</dsml:oc-value>\n"
     "         </dsml:objectclass>\n"
     "         <dsml:attr name=\"cn\">\n"
     "            <dsml:value>A&amp;B &lt;c&gt;</dsml:value>\n"
     "         </dsml:attr>\n"
     "         <dsml:attr name=\"jpegPhoto\">\n"
     "            <dsml:value encoding=\"base64\">/9j/4AAQSkZJRg==</dsml:value>\n"
     "            <dsml:value encoding=\"base64\">/9j/4AAQSkZJRjI=</dsml:value>\n"
     "         </dsml:attr>\n"
     "         <dsml:attr name=\"description\">\n"
     "            <dsml:value>Жук</dsml:value>\n"
     "         </dsml:attr>\n"
     "      </dsml:entry>\n"
     "   </dsml:directory-entries>\n"
     "</dsml:dsml>\n"},
    {"no object class, text XML cannot carry, DN with a line break",
     [](TLdapEntryList& l) {
       // A line break in the DN is expected as \0A. The comment also needs "--" broken up as "-
       // -", since XML forbids a double hyphen there, while the dn attribute keeps it.
       TLdapEntry* e = entry(l, "cn=a\nb--,dc=x");
       // Base64 is expected for the values that would not survive as XML text: a control
       // character, a carriage return, which parsers normalize to a line feed, and U+FFFE. Tab and
       // line feed alone stay plain.
       values(e, "description", {"bell\x07", "cr\r\nlf", "tab\tlf\n", "\xef\xbf\xbe"});
     },
     true,
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<dsml:dsml xmlns:dsml=\"http://www.dsml.org/DSML\">\n"
     "   <dsml:directory-entries>\n"
     "      <!--dn: cn=a\\0Ab- -,dc=x-->\n"
     "      <dsml:entry dn=\"cn=a\\0Ab--,dc=x\">\n"
     "         <dsml:objectclass/>\n"
     "         <dsml:attr name=\"description\">\n"
     "            <dsml:value encoding=\"base64\">YmVsbAc=</dsml:value>\n"
     "            <dsml:value encoding=\"base64\">Y3INCmxm</dsml:value>\n"
     "            <dsml:value>tab\tlf\n</dsml:value>\n"
     "            <dsml:value encoding=\"base64\">77++</dsml:value>\n"
     "         </dsml:attr>\n"
     "      </dsml:entry>\n"
     "   </dsml:directory-entries>\n"
     "</dsml:dsml>\n"},
};

class DsmlWrite : public ::testing::TestWithParam<DsmlCase> {};

// Returns the document with LF line ends, matching the golden texts. When entries is given it is
// incremented, not reset, so the caller starts it at zero.
QString write(TDsmlTree& tree, TFileEncode encoding, int* entries = nullptr) {
  TTextStream s;
  s.SetEncoding(encoding);
  s.SetUnixWrite(true);
  tree.SaveToStream(s, [entries](TXmlNode* n) {
    if (entries && n->Name() == "dsml:entry") ++*entries;
  });
  return s.GetText();
}

// Returns an empty string for well-formed XML. The loop also ends on bad input, because atEnd()
// turns true once the reader has an error.
QString xmlError(const QString& document) {
  QXmlStreamReader r(document);
  while (!r.atEnd()) r.readNext();
  return r.hasError() ? r.errorString() : QString();
}

TEST_P(DsmlWrite, GoldenDocument) {
  const DsmlCase& c = GetParam();
  TLdapEntryList list;
  c.fill(list);
  QList<int> counts;
  // Taken before the tree exists, so an attribute added to an entry while building or writing
  // shows up as a changed count.
  for (TLdapEntry* e : list) counts << e->Attributes()->Count();
  TDsmlTree tree(&list);
  tree.SetGenerateComments(c.comments);
  int entries = 0;
  const QString doc = write(tree, feUTF8, &entries);
  EXPECT_EQ(doc, QString::fromUtf8(c.document));
  EXPECT_EQ(xmlError(doc), QString());
  EXPECT_EQ(entries, list.Count());
  // The writer leaves the entries as they were.
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list[i]->Attributes()->Count(), counts[i]);
  // Written again: the same document, not a second tree.
  EXPECT_EQ(write(tree, feUTF8), doc);
}

INSTANTIATE_TEST_SUITE_P(Cases, DsmlWrite, ::testing::ValuesIn(kCases));

// Expects a character the code page lacks to become one decimal reference. With 1252, "Ж" (U+0416)
// becomes &#1046; and "é" stays; with 1251 it is the other way round. The emoji, U+1F600, must
// give the single &#128512; and not one reference per surrogate half.
TEST(DsmlAnsi, CharactersOutsideTheCodePageBecomeReferences) {
  TLdapEntryList list;
  TLdapEntry* e = entry(list, "cn=Жук é,dc=x");
  values(e, "description", {"Жук é 😀"});
  for (const auto& [codePage, charset, text] :
       {std::tuple{1252, "Windows-1252", "&#1046;&#1091;&#1082; é &#128512;"},
        std::tuple{1251, "windows-1251", "Жук &#233; &#128512;"}}) {
    ASSERT_TRUE(vx::setAnsiCodePage(codePage));
    TDsmlTree tree(&list);
    TTextStream s;
    s.SetEncoding(feAnsi);
    tree.SaveToStream(s);
    const QString doc = s.GetText();
    // Unix line ends are not requested here, so the declaration must end in CR LF.
    EXPECT_TRUE(doc.startsWith(QString("<?xml version=\"1.0\" encoding=\"%1\"?>\r\n").arg(charset)))
        << doc.toStdString();
    EXPECT_TRUE(doc.contains(QString("<dsml:value>%1</dsml:value>").arg(QString::fromUtf8(text))))
        << doc.toStdString();
    // What a reader of the declared charset makes of it: the original text.
    QXmlStreamReader r(doc);
    QStringList read;
    while (!r.atEnd())
      if (r.readNext() == QXmlStreamReader::StartElement && r.name() == QLatin1String("value"))
        read << r.readElementText();
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    EXPECT_EQ(read, QStringList{QString::fromUtf8("Жук é 😀")});
  }
  // The code page is set outside the tree and stream, so it would otherwise stay at 1251 for later
  // tests.
  vx::setAnsiCodePage(0);
}

TEST(DsmlRead, IsNotImplemented) {
  TLdapEntryList list;
  TDsmlTree tree(&list);
  TTextStream s;
  try {
    tree.LoadFromStream(s);
    // Reached only if loading returns normally, which keeps a silent success from passing the
    // test.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Not implemented!");
  }
}

}  // namespace
