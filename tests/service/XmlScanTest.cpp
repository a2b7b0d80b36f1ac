// The fast reader of replies against QXmlStreamReader: what it takes it
// reads as the stream reader does, and what lies outside its subset it
// leaves to the stream reader.
#include <gtest/gtest.h>

#include "ServiceTestUtil.h"
#include "fuzz/XmlScanCheck.h"
#include "platform/XmlDepth.h"
#include "service/Soap.h"
#include "service/XmlScan.h"

namespace {

using vx::soap::XmlCursor;
using vx::soap::XmlScan;

struct ScanCase {
  const char* name;
  QByteArray xml;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScanCase. Without it a failing parameter would be printed as the raw bytes of the struct.
void PrintTo(const ScanCase& c, std::ostream* os) {
  *os << c.name;
}

// These constants have to stay above the tables. Objects in one source file are initialised in the
// order they are written, and kTaken calls envelope() and key() while it is built, so a constant
// below it would be used before its construction.
const QByteArray kEnvelopeOpen =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>";
const QByteArray kEnvelopeClose = "</s:Body></s:Envelope>";
const QByteArray kKeysNs =
    "http://schemas.datacontract.org/2004/07/Quellmark.Vexmora.DAL.Entities.Entity.ACS.AcsKeys";

QByteArray envelope(const QByteArray& body) {
  return kEnvelopeOpen + body + kEnvelopeClose;
}

// A result of the key-list operation, as the service double answers it.
QByteArray keysReply(const QByteArray& keys) {
  return envelope(
      "<GetAcsKeysForEmployeeWithLostIncludeRemovedEmployeesResponse "
      "xmlns=\"http://quellmark.com/vexmora\">"
      "<GetAcsKeysForEmployeeWithLostIncludeRemovedEmployeesResult>" +
      keys +
      "</GetAcsKeysForEmployeeWithLostIncludeRemovedEmployeesResult>"
      "</GetAcsKeysForEmployeeWithLostIncludeRemovedEmployeesResponse>");
}

// Each key declares the prefix a anew, so its members have to be written with it, and a list of
// two keys opens and closes that scope twice side by side.
QByteArray key(const QByteArray& members) {
  return "<a:AcsKeyInfo xmlns:a=\"" + kKeysNs + "\">" + members + "</a:AcsKeyInfo>";
}

// Depth counts elements: nested(2) is two start tags followed by two end tags, with the innermost
// element empty. The tables use it on both sides of the limit, kMaxXmlDepth taken and one more
// declined.
QByteArray nested(int depth) {
  return QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
}

// Documents it takes: the service's reply shapes and what they may carry.
const ScanCase kTaken[] = {
    {"a key list of one key",
     keysReply(key("<a:EndDate>2031-01-01T00:00:00.000+03:00</a:EndDate>"
                   "<a:KeyNumber>7000123</a:KeyNumber>"
                   "<a:StartDate>2024-03-10T09:15:30.250+03:00</a:StartDate>"))},
    {"a key list of two keys and a nil one",
     keysReply(key("<a:KeyNumber>5</a:KeyNumber><a:IsLost>true</a:IsLost>") +
               key("<a:KeyNumber>6</a:KeyNumber>") +
               "<a:AcsKeyInfo xmlns:a=\"" + kKeysNs +
               "\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" i:nil=\"true\"/>")},
    {"an empty key list", keysReply("")},
    {"the service's own form: namespaces declared on the result, nil members",
     envelope("<GetVariableResponse xmlns=\"http://quellmark.com/vexmora\">"
              "<GetVariableResult xmlns:a=\"http://schemas.datacontract.org/2004/07/x\" "
              "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
              "<a:Name>Version</a:Name><a:Value i:nil=\"true\"/></GetVariableResult>"
              "</GetVariableResponse>")},
    {"a nil result",
     envelope("<ConnectResponse xmlns=\"http://quellmark.com/vexmora\"><ConnectResult "
              "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" i:nil=\"true\"/>"
              "</ConnectResponse>")},
    {"no result", envelope("<ReindexKeysResponse xmlns=\"http://quellmark.com/vexmora\"/>")},
    {"a fault with a language and a declared detail",
     envelope("<s:Fault><faultcode>s:Client</faultcode>"
              "<faultstring xml:lang=\"en-US\">Key not found</faultstring><detail>"
              "<DataNotFoundException xmlns=\"http://schemas.datacontract.org/2004/07/"
              "Quellmark.Vexmora.DAL.Entities.Exceptions\" "
              "xmlns:z=\"http://schemas.microsoft.com/2003/10/Serialization/\" "
              "z:FactoryType=\"z:DataNotFoundException\"><Message>gone</Message>"
              "</DataNotFoundException></detail></s:Fault>")},
    {"a declaration, indented and with line ends",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<s:Envelope xmlns:s=\"http://"
     "schemas.xmlsoap.org/soap/envelope/\">\n  <s:Body>\n    <r>x</r>\n  </s:Body>\n"
     "</s:Envelope>\n"},
    {"declarations in other forms",
     "<?xml version='1.0' encoding='UTF-8' ?><r/>"},
    {"a declaration without an encoding", "<?xml version=\"1.0\"?><r/>"},
    {"a byte order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?><r>x</r>"},
    {"the five entities and character references",
     "<r a=\"&lt;&gt;&amp;&quot;&apos;&#65;&#x42;\">x &lt; y &amp;&amp; &quot;z&quot; "
     "&apos;&#1055;&#x0440;&#x438;&gt;</r>"},
    {"character references to line ends and tabs stay",
     "<r a=\"&#9;&#10;&#13;\">&#13;&#10;&#9;</r>"},
    {"line ends in text normalised", "<r>a\r\nb\rc\nd\r</r>"},
    {"white space in values becomes spaces", "<r a=\"x\ty\nz\r\nw\rv\"/>"},
    {"Cyrillic text and names in values",
     "<r a=\"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\">\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2 "
     "\xD0\x98.</r>"},
    {"supplementary-plane text and references",
     "<r a=\"\xF0\x9F\x94\x91\">\xF0\x9F\x94\x91 &#x1F511; &#128273;</r>"},
    {"comments around and inside the root",
     "<!-- before --><r>a<!-- inside -->b<!---x--><!----></r><!-- after -->\n"},
    {"white space only around the root", " \n\t\r\n<r> </r> \n"},
    {"white space between attributes and in tags",
     "<r\n  a = \"1\"\tb='2'\r\n  ></r >"},
    {"quotes of the other kind inside values", "<r a='\"' b=\"'\"/>"},
    {"'>' and ']' in text and values", "<r a=\">]\">a > b ]] ]&gt; ]]&gt;</r>"},
    {"the default namespace undeclared", "<r xmlns=\"u\"><c xmlns=\"\"/><d/></r>"},
    {"a prefix declared after its use on the same element",
     "<p:r p:a=\"1\" xmlns:p=\"u\"/>"},
    {"a prefix redeclared inside", "<p:r xmlns:p=\"u\"><p:c xmlns:p=\"v\"/><p:d/></p:r>"},
    {"the same local name in two namespaces", "<r xmlns:p=\"u\" a=\"1\" p:a=\"2\"/>"},
    {"a namespace with a reference in it", "<p:r xmlns:p=\"a&amp;b\"/>"},
    {"an attribute named xmlns in a namespace", "<r xmlns:p=\"u\" p:xmlns=\"1\"/>"},
    {"an empty value", "<r a=\"\"/>"},
    {"names with digits, dots, dashes and underscores", "<_r.1-x a-b.c_d=\"1\"/>"},
    {"as deep as the cursor takes", nested(vx::kMaxXmlDepth)},
};

// Documents it leaves to the stream reader, well-formed or not; `wellFormed`
// says whether the stream reader takes them.
struct DeclinedCase {
  const char* name;
  // Rows with a NUL inside give their length, as the constructor from a literal stops at the first
  // one: the NUL row is 3 + 1 + 4 = 8 bytes, the UTF-16 row 2 for its mark and 4 times 2 for its
  // characters, 10.
  QByteArray xml;
  // A false row has to fail in both readers; a true one is valid XML that the fast reader alone
  // turns down, such as CDATA.
  bool wellFormed;
};

void PrintTo(const DeclinedCase& c, std::ostream* os) {
  *os << c.name;
}

// Rows at a limit overshoot it by exactly one, so that a limit that moves up shows. The last row
// has 3 bytes of start tag, kMaxDocument - 6 of text and 4 of end tag, which makes kMaxDocument +
// 1.
const DeclinedCase kDeclined[] = {
    {"an empty document", "", false},
    {"white space only", " \n", false},
    {"not UTF-8", "<r>\xFF</r>", false},
    {"an overlong form", "<r>\xC0\x80</r>", false},
    {"a surrogate in UTF-8", "<r>\xED\xA0\x80</r>", false},
    {"a replacement character", "<r>\xEF\xBF\xBD</r>", true},
    {"U+FFFE", "<r>\xEF\xBF\xBE</r>", false},
    {"a control character", "<r>\x01</r>", false},
    {"a NUL", QByteArray("<r>\0</r>", 8), false},
    {"a control in a value", "<r a=\"\x1F\"/>", false},
    {"a control in a comment", "<r><!--\x02--></r>", false},
    {"UTF-16", QByteArray("\xFF\xFE<\0r\0/\0>\0", 10), true},
    {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF<r/>", false},
    {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>", true},
    {"another version", "<?xml version=\"1.1\"?><r/>", false},
    {"a standalone declaration", "<?xml version=\"1.0\" standalone=\"yes\"?><r/>", true},
    {"a declaration not at the start", " <?xml version=\"1.0\"?><r/>", false},
    {"a declaration in capitals", "<?XML version=\"1.0\"?><r/>", false},
    {"a processing instruction", "<?pi x?><r/>", true},
    {"a processing instruction after the root", "<r/><?pi?>", true},
    {"a DOCTYPE", "<!DOCTYPE r><r/>", true},
    {"a DOCTYPE with an entity",
     "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", true},
    {"CDATA", "<r><![CDATA[x]]></r>", true},
    {"a name outside ASCII", "<\xD0\xB8/>", true},
    {"a name with two colons", "<a:b:c xmlns:a=\"u\"/>", false},
    {"an undeclared element prefix", "<p:r/>", false},
    {"an undeclared attribute prefix", "<r p:a=\"1\"/>", false},
    {"a prefix bound to nothing", "<r xmlns:p=\"\"/>", false},
    {"a prefix declared twice", "<r xmlns:p=\"u\" xmlns:p=\"v\"/>", true},
    {"the xml prefix declared", "<r xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"/>", true},
    {"the xml prefix bound elsewhere", "<r xmlns:xml=\"u\"/>", false},
    {"the xmlns prefix declared", "<r xmlns:xmlns=\"u\"/>", false},
    {"a prefix bound to the xml namespace",
     "<r xmlns:p=\"http://www.w3.org/XML/1998/namespace\"/>", false},
    {"the default namespace bound to xmlns's", "<r xmlns=\"http://www.w3.org/2000/xmlns/\"/>",
     false},
    {"an element with the xml prefix", "<xml:r/>", true},
    {"an element with the xmlns prefix", "<xmlns:r/>", false},
    {"an attribute twice", "<r a=\"1\" a=\"2\"/>", false},
    {"an attribute twice by its expanded name",
     "<r xmlns:p=\"u\" xmlns:q=\"u\" p:a=\"1\" q:a=\"2\"/>", false},
    {"more attributes than replies carry",
     "<r" + [] {
       QByteArray a;
       // The bound is inclusive, so counting from a0 gives one attribute more than kMaxAttributes.
       // The number in each name keeps them distinct; a repeated name would make the document
       // malformed and the row's true wrong.
       for (int i = 0; i <= XmlScan::kMaxAttributes; ++i) a += " a" + QByteArray::number(i) + "=\"\"";
       return a;
     }() + "/>",
     true},
    {"an unknown entity", "<r>&nbsp;</r>", false},
    {"an entity without its ';'", "<r>&amp</r>", false},
    {"a bare '&'", "<r>a & b</r>", false},
    {"a reference to NUL", "<r>&#0;</r>", false},
    {"a reference to a control", "<r a=\"&#x1;\"/>", false},
    {"a reference to a surrogate", "<r>&#xD800;</r>", false},
    {"a reference to U+FFFE", "<r>&#xFFFE;</r>", false},
    {"a reference beyond Unicode", "<r>&#x110000;</r>", false},
    {"a reference too long for any number", "<r>&#99999999999999999999;</r>", false},
    {"a reference with a capital X", "<r>&#X41;</r>", false},
    {"'<' in a value", "<r a=\"<\"/>", false},
    {"a value without quotes", "<r a=1/>", false},
    {"no space between attributes", "<r a=\"1\"b=\"2\"/>", false},
    {"\"]]>\" in text", "<r>]]></r>", false},
    {"\"--\" in a comment", "<r><!-- a -- b --></r>", false},
    {"a comment ending in '-'", "<r><!-- a ---></r>", false},
    {"text after the root", "<r/>x", false},
    {"a second root", "<r/><r/>", false},
    {"an end tag that does not match", "<r><c></r>", false},
    {"an end tag with another prefix for the same namespace",
     "<p:r xmlns:p=\"u\" xmlns:q=\"u\"></q:r>", false},
    {"an element left open", "<r><c/>", false},
    {"a space before '/>'", "<r/ >", false},
    {"deeper than the cursor takes", nested(vx::kMaxXmlDepth + 1), true},
    {"larger than the fast reader holds",
     "<r>" + QByteArray(XmlScan::kMaxDocument - 6, 'x') + "</r>", true},
};

class TakenDocuments : public ::testing::TestWithParam<ScanCase> {};

// Both readers turn the same bytes into one text form, and the two texts have to match. The
// expected side comes from the stream reader, so a new row needs no expected output.
TEST_P(TakenDocuments, ReadAsTheStreamReaderReadsThem) {
  const ScanCase& c = GetParam();
  XmlScan scan;
  // Has to stop the test on failure, because the tokens compared below are read out of this scan.
  ASSERT_TRUE(scan.scan(c.xml));
  QString stream;
  ASSERT_TRUE(vxfuzz::streamTokens(c.xml, stream)) << qPrintable(stream);
  EXPECT_EQ(vxfuzz::scanTokens(scan), stream);
}

// No name generator is given, so the tests are numbered by row from 0, and a row put in the middle
// shifts those after it. The name from PrintTo() tells which row failed.
INSTANTIATE_TEST_SUITE_P(XmlScan, TakenDocuments, ::testing::ValuesIn(kTaken));

class DeclinedDocuments : public ::testing::TestWithParam<DeclinedCase> {};

TEST_P(DeclinedDocuments, LeftToTheStreamReader) {
  const DeclinedCase& c = GetParam();
  XmlScan scan;
  // An expectation and not an assertion, so that the stream reader's verdict below is still
  // checked when this one fails.
  EXPECT_FALSE(scan.scan(c.xml));
  // The row says what the stream reader makes of it.
  QString stream;
  EXPECT_EQ(vxfuzz::streamTokens(c.xml, stream), c.wellFormed) << qPrintable(stream);
}

INSTANTIATE_TEST_SUITE_P(XmlScan, DeclinedDocuments, ::testing::ValuesIn(kDeclined));

// The cursor reads a document the same from the fast reader's tokens as
// from the stream reader's: a processing instruction after the root, which
// the stream reader passes over, leaves the document to it.
TEST(XmlScan, CursorReadsTakenDocumentsAsTheStreamReader) {
  for (const ScanCase& c : kTaken) {
    // The instruction may follow rows that end in a comment or white space too, since XML allows
    // such items after the root element.
    const QByteArray streamOnly = c.xml + "<?stream?>";
    XmlScan scan;
    // Proves that the second reading really goes through the stream reader. Were the fast reader
    // to take the longer document, both sides below would come from it and match without testing
    // anything.
    ASSERT_FALSE(scan.scan(streamOnly)) << c.name;
    EXPECT_EQ(vxfuzz::cursorReading(c.xml), vxfuzz::cursorReading(streamOnly)) << c.name;
  }
}

// Compares with fixed texts instead of a second reader, which pins the readings and error messages
// of declined documents. A change to the layout of cursorReading() needs these strings changed
// too.
TEST(XmlScan, DeclinedDocumentsReadAsBefore) {
  const QString cdata = vxfuzz::cursorReading("<r><c a=\"1\"><![CDATA[x<y]]></c></r>");
  EXPECT_TRUE(cdata.startsWith("<~{}r nil=0 []<~{}c a=1 nil=0 [x<y]>>\n1 {}r")) << qPrintable(cdata);
  EXPECT_TRUE(cdata.contains("\n2 {}c nil=0 a=1 xml:lang= a=1 [x<y]\n")) << qPrintable(cdata);
  // The forbidden sequence stands inside c, so the reading gets as far as that element before it
  // fails: the second check expects c listed with empty text and the error right after it.
  const QString end = vxfuzz::cursorReading("<r><c>x]]></c></r>");
  EXPECT_TRUE(end.startsWith("error: XML error at line 1: Sequence ']]>' not allowed in content."))
      << qPrintable(end);
  EXPECT_TRUE(end.contains(
      "\n2 {}c nil=0 a= xml:lang= []XML error at line 1: Sequence ']]>' not allowed in content."))
      << qPrintable(end);
  const QString deep = vxfuzz::cursorReading("<r>\n" + nested(vx::kMaxXmlDepth) + "</r>");
  EXPECT_TRUE(deep.startsWith("error: XML error at line 2: The elements are nested too deeply"))
      << qPrintable(deep.left(200));
}

// A document the stream reader failed on, in the middle of a default
// namespace, leaves nothing to the next one it reads.
TEST(XmlScan, AFailedDocumentLeavesNoNamespaceBehind) {
  // The end tag of a arrives while b is open, so parsing stops with the default namespace
  // urn:first still in force.
  EXPECT_THROW(vx::soap::parseXml("<a xmlns=\"urn:first\"><b></a>"), Exception);
  // The trailing instruction keeps this document from the fast reader; without it the stream
  // reader, whose leftovers are in question, would not be used.
  const auto e = vx::soap::parseXml("<r><c/></r><?stream?>");
  ASSERT_NE(e, nullptr);
  // isNull() is stricter than isEmpty(): an empty string that is not null would fail here.
  EXPECT_TRUE(e->ns.isNull()) << qPrintable(e->ns);
  ASSERT_EQ(e->children.size(), 1u);
  EXPECT_TRUE(e->children.front()->ns.isNull()) << qPrintable(e->children.front()->ns);
}

// A cursor opened while another reads keeps to its own document.
TEST(XmlScan, CursorsReadSideBySide) {
  // The argument of nextChild() is the depth of the parent: 0 steps to the root and 1 to the
  // root's next child, so repeated calls with 1 walk over the c elements.
  XmlCursor outer("<r><c>1</c><c>2</c></r>");
  ASSERT_TRUE(outer.nextChild(0));
  ASSERT_TRUE(outer.nextChild(1));
  {
    // Opened while outer stands on its first c with the text not yet read, the moment at which
    // shared reading state would be overwritten.
    XmlCursor inner("<q xmlns=\"u\"><d>x</d></q>");
    ASSERT_TRUE(inner.nextChild(0));
    EXPECT_EQ(inner.ns(), u"u");
    ASSERT_TRUE(inner.nextChild(1));
    EXPECT_EQ(inner.text(), "x");
    // Read only after inner has moved through its own document; had the two shared a position,
    // this would not be 1.
    EXPECT_EQ(outer.text(), "1");
    EXPECT_EQ(inner.finish(), QString());
  }
  ASSERT_TRUE(outer.nextChild(1));
  EXPECT_EQ(outer.text(), "2");
  EXPECT_EQ(outer.finish(), QString());
  // And the thread's reader is free again.
  XmlCursor next("<r><c>3</c></r>");
  // Here outer has finished but is still in scope, so next reads beside a cursor that is used up
  // and not yet destroyed.
  ASSERT_TRUE(next.nextChild(0));
  ASSERT_TRUE(next.nextChild(1));
  EXPECT_EQ(next.text(), "3");
}

}  // namespace
