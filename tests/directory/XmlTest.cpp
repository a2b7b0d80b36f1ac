/*
 * Runs the XML tree through in-memory text streams and temporary files and compares what comes
 * back. A tree is flattened into one line of text, so a table row can state a whole expected tree
 * beside its input, or the error detail when the input must fail. The table is run with Markups
 * off, on or both, because that setting decides how references are read and must be set before
 * loading. The remaining tests cover error positions, the written layout, escaping, depth and
 * size, paths, files and saved fuzzer inputs.
 */
#include <gtest/gtest.h>

#include <QString>
#include <ostream>

// Readable strings in failure messages.
static void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "directory/Xml.h"
#include "fuzz/XmlRoundTrip.h"
#include "platform/CodePage.h"

namespace {

// name[attr|attr]{content}(child,child)
QString dump(const TXmlNode* n) {
  // Recursive, so it suits small trees; the deep ones below are compared with sameXmlTree. Text on
  // both sides of a child is already joined in Content, so "<a>x<b/>y</a>" gives "a{xy}(b)" and
  // the child's place in the text does not show. A root without name, text or children gives "".
  QString s = n->Name();
  if (!n->Attributes().isEmpty()) s += "[" + n->Attributes().join("|") + "]";
  if (!n->Content().isEmpty()) s += "{" + n->Content() + "}";
  if (n->Count()) {
    QStringList children;
    for (int i = 0; i < n->Count(); ++i) children << dump(n->GetNodes(i));
    s += "(" + children.join(",") + ")";
  }
  return s;
}

// Loading replaces what the tree held, also after a load that failed; the tests below reuse one
// tree on the strength of that.
void parse(TXmlTree& tree, const QString& text, bool markups) {
  TTextStream s;
  s.SetEncoding(feUTF8);
  s.WriteString(text);
  tree.SetMarkups(markups);
  tree.LoadFromStream(s);
}

// The result is decoded text, not bytes, so the encoding shows only in the XML declaration.
QString write(TXmlTree& tree, TFileEncode encoding = feUTF8, bool unixLines = false) {
  TTextStream s;
  s.SetEncoding(encoding);
  s.SetUnixWrite(unixLines);
  tree.SaveToStream(s);
  return s.GetText();
}

// Either runs a row in both modes and expects the same outcome from each.
enum Mode { Off, On, Either };

// A non-null error selects the failure branch and the tree field is then not looked at, so a row
// fills one of the two and leaves the other nullptr.
struct ReadCase {
  const char* name;
  const char* input;
  Mode markups;
  const char* tree;   // dump of the root, when it reads
  const char* error;  // the detail, when it fails
};

// Must stay in the namespace of ReadCase, where the test library finds it by argument lookup;
// without it a failing row is printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class XmlReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(XmlReadTest, Reads) {
  const ReadCase& c = GetParam();
  for (bool markups : {false, true}) {
    if ((c.markups == Off && markups) || (c.markups == On && !markups)) continue;
    TXmlTree tree;
    const QString input = QString::fromUtf8(c.input);
    if (c.error) {
      try {
        parse(tree, input, markups);
        // ADD_FAILURE does not return, so the other Markups mode is still tried.
        ADD_FAILURE() << "no error, tree " << qPrintable(dump(tree.Root()));
      } catch (const EXmlException& e) {
        // The exception carries a fixed headline in Message() and the detail in Message2(), which
        // message() repeats. It also hands back the whole input, so a caller can show the text
        // that failed.
        EXPECT_EQ(e.Message2().toStdString(), c.error);
        EXPECT_EQ(e.message(), e.Message2());
        EXPECT_EQ(e.Message(), "Not a well formed XML file.");
        EXPECT_EQ(e.XmlText(), input);
      }
    } else {
      parse(tree, input, markups);
      EXPECT_EQ(dump(tree.Root()).toStdString(), c.tree) << "markups " << markups;
    }
  }
}

// Some rows need tracing. In "OnlyLowerCaseScriptIsRaw" the "<" before " b" opens a tag with an
// empty name that runs to the last ">", hence the error about "" not being closed. In
// "AttributeWithoutValueDropped" the blank between b and c vanishes, giving the name "bc", and d
// is dropped because its quote never closes.
const ReadCase kReadCases[] = {
    {"TextAroundChild", "<a>x<b/>y</a>", Either, "a{xy}(b)", nullptr},
    {"CommentJoinsText", "<a> x <!-- c --> y </a>", Either, "a{x  y}", nullptr},
    {"ThreeDashesDoNotCloseComment", "<a><!-- c --->still<b/>--> x</a>", Either, "a{x}", nullptr},
    {"ScriptIsRawText", "<script>if (a < b) x();</script>", Either, "script{if (a < b) x();}",
     nullptr},
    {"ScriptKeepsReferences", "<script>a &amp;&amp; b</script>", Either, "script{a &amp;&amp; b}",
     nullptr},
    {"OnlyLowerCaseScriptIsRaw", "<Script>if (a < b) x();</Script>", Either, nullptr,
     "Unexpected end of the document: \"\" is not closed"},
    {"RawTextEndsOnlyAtClosingTag", "<r><script>a<b/></script/>b</r>", Either,
     "r{b}(script{a<b/>})", nullptr},
    {"NamedReference", "<a>a &amp; b</a>", On, "a{a & b}", nullptr},
    {"DecimalAndHexReferences", "<a>&#65;&#x41;&#$41;&#0x41;</a>", On, "a{AAAA}", nullptr},
    {"ReferenceAboveBmp", "<a>&#x1F600;</a>", On, "a{\xF0\x9F\x98\x80}", nullptr},
    {"ReferenceInName", "<a&#98;c/>", On, "abc", nullptr},
    {"UnknownReference", "<a>&bogus;</a>", On, nullptr, "Unknown reference: bogus"},
    {"UnclosedReference", "<a>a & b</a>", On, nullptr, "Invalid (unclosed) reference:  b"},
    {"NotANumber", "<a>&#1z;</a>", On, nullptr, "'1z' is not a valid integer value"},
    {"ZeroReference", "<a>&#0;</a>", On, nullptr, "Invalid character reference: #0"},
    {"LoneSurrogateReference", "<a>&#xD800;</a>", On, nullptr,
     "Invalid character reference: #xD800"},
    {"ReferenceBeyondUnicode", "<a>&#x110000;</a>", On, nullptr,
     "Invalid character reference: #x110000"},
    // Without Markups only the five predefined references are read; every
    // other "&" stays as it was written by earlier versions.
    {"ReferencesLiteralWithoutMarkups", "<a>&#65; &bogus; a & b &amp;</a>", Off,
     "a{&#65; &bogus; a & b &}", nullptr},
    {"Attributes", "<a a = 'x y' b=\"\" c=\"1\"/>", Either, "a[a=x y|b=|c=1]", nullptr},
    {"AttributeValuesDecoded", "<a v=\"&lt;&amp;&quot;&apos;&gt;\"/>", Either, "a[v=<&\"'>]",
     nullptr},
    {"AttributeWithoutValueDropped", "<a b c=\"1\" d=\"2/>", Either, "a[bc=1]", nullptr},
    {"QuotedNameWithBlank", "<\"My Server\">x</\"My Server\">", Either, "My Server{x}", nullptr},
    {"DeclarationSkipped", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<a/>", Either, "a",
     nullptr},
    {"SecondTopLevelDropped", "<a/><b><c/></b>", Either, "a", nullptr},
    {"TextOutsideRootDropped", "before<a>in</a>after", Either, "a{in}", nullptr},
    {"NoTag", "just text", Either, nullptr, "No opening tag!"},
    {"IncompleteTag", "<a", Either, nullptr, "No opening tag!"},
    {"UnexpectedClosingTag", "</a>", Either, nullptr, "Unexpected closing tag \"a\""},
    {"MismatchedClosingTag", "<a><b></a></b>", Either, nullptr,
     "The \"b\" is expected, but the \"a\" is received"},
    {"ClosingTagComparedExactly", "<a></A>", Either, nullptr,
     "The \"a\" is expected, but the \"A\" is received"},
    {"UnclosedElement", "<a><b>text</b>", Either, nullptr,
     "Unexpected end of the document: \"a\" is not closed"},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, XmlReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmlTreeTest, ErrorPositions) {
  struct Case {
    const char* input;
    int line;
    int position;
    const char* tag;
  } cases[] = {
      {"<a>\n<b>\n</c>", 2, 2, "c"},        // LF-only lines count
      {"<a>\r\n<b>\r\n</c>", 2, 2, "c"},    // CR LF is one line end
      {"<a>\r<b>\r\r\n  </c>", 3, 4, "c"},  // CR alone too
      {"<a>x</bb>", 0, 6, "bb"},
  };
  for (const Case& c : cases) {
    TXmlTree tree;
    try {
      parse(tree, c.input, false);
      ADD_FAILURE() << c.input;
    } catch (const EXmlException& e) {
      EXPECT_EQ(e.Line(), c.line) << c.input;
      EXPECT_EQ(e.Position(), c.position) << c.input;
      EXPECT_EQ(e.Tag(), c.tag) << c.input;
    }
    // What was built before the failure stays.
    EXPECT_EQ(tree.Root()->Name(), "a");
  }
  TXmlTree tree;
  // With no tag at all nothing is built, so the root stays nameless and empty.
  EXPECT_THROW(parse(tree, "nothing", false), EXmlException);
  EXPECT_EQ(dump(tree.Root()), "");
}

TEST(XmlTreeTest, WriterLayout) {
  // The name written for feAnsi follows this code page, here windows-1251. The setting outlives
  // the test, so it is put back to 0 below; the checks in between are EXPECTs, which do not return
  // early.
  vx::setAnsiCodePage(1251);
  TXmlTree tree;
  TXmlNode* root = tree.Root();
  root->SetName("root");
  root->SetComment("made by a test");
  root->Add("empty");
  root->Add("text", "value");
  // Attributes are passed as name=value strings and come out quoted.
  const QStringList attrList{"a=1", "b=x y"};
  TXmlNode* attrs = root->Add("attrs", QString(), &attrList);
  attrs->Add("child", "c");
  root->Add("My Server", "s");
  root->Add("script", "if (a < b && c) x();");
  // %1 takes the encoding's name, the only part that differs between the encodings. Each level
  // indents by three blanks, a name with a blank is quoted in both tags, and script text is
  // written unescaped because it is read raw.
  const QString expected =
      "<?xml version=\"1.0\" encoding=\"%1\"?>\r\n"
      "<!--made by a test-->\r\n"
      "<root>\r\n"
      "   <empty/>\r\n"
      "   <text>value</text>\r\n"
      "   <attrs a=\"1\" b=\"x y\">\r\n"
      "      <child>c</child>\r\n"
      "   </attrs>\r\n"
      "   <\"My Server\">s</\"My Server\">\r\n"
      "   <script>if (a < b && c) x();</script>\r\n"
      "</root>\r\n";
  EXPECT_EQ(write(tree, feUTF8), expected.arg("UTF-8"));
  EXPECT_EQ(write(tree, feUnicode_LE), expected.arg("UTF-16"));
  EXPECT_EQ(write(tree, feUnicode_BE), expected.arg("UTF-16BE"));
  EXPECT_EQ(write(tree, feAnsi), expected.arg("windows-1251"));
  // Unix line ends change the line breaks and nothing else.
  QString unix = expected.arg("UTF-8");
  unix.replace("\r\n", "\n");
  EXPECT_EQ(write(tree, feUTF8, true), unix);
  vx::setAnsiCodePage(0);

  // Read back, the layout is trimmed away again.
  TXmlTree again;
  parse(again, write(tree), false);
  EXPECT_TRUE(vxfuzz::sameXmlTree(tree.Root(), again.Root())) << qPrintable(dump(again.Root()));
}

TEST(XmlTreeTest, SpecialCharactersSurviveWriting) {
  // Values that look like references matter most: "&amp; stays" and "&#65;" must come back letter
  // for letter, so the writer has to escape their ampersand wherever the reader would decode it.
  const QString values[] = {"a<b",        "x > y", "Tom & Jerry", "&amp; stays", "&lt;",
                            "say \"hi\"", "it's",  "</a>",        "&#65;",       "<>&\"'"};
  for (bool markups : {false, true}) {
    for (const QString& v : values) {
      TXmlTree tree;
      tree.SetMarkups(markups);
      tree.Root()->SetName("r");
      tree.Root()->Add("c", v);
      // The same value goes through an attribute as well, where quotes could end it early.
      const QStringList attrList{"v=" + v};
      tree.Root()->Add("e", QString(), &attrList);
      const QString text = write(tree);
      TXmlTree again;
      // ASSERT rather than EXPECT here and on the count: the checks after them index two nodes and
      // need a tree that was read.
      ASSERT_NO_THROW(parse(again, text, markups)) << qPrintable(text);
      ASSERT_EQ(again.Root()->Count(), 2) << qPrintable(text);
      EXPECT_EQ(again.Root()->GetNodes(0)->Content(), v) << markups << qPrintable(text);
      EXPECT_EQ(again.Root()->GetNodes(1)->AttributeValue("v"), v) << markups << qPrintable(text);
    }
  }
  // Markups escapes names too.
  TXmlTree tree;
  tree.SetMarkups(true);
  tree.Root()->SetName("a<b&c");
  EXPECT_TRUE(write(tree).contains("<a&lt;b&amp;c/>"));
}

TEST(XmlTreeTest, FilesWrittenTheOldWayReadAsBefore) {
  TXmlTree tree;
  // With Markups on, "&c;" would be an unknown reference and an error; with it off, the text and
  // both attributes stay as written.
  parse(tree, "<a v=\"x & y\" w=\"&#65;\">Tom & Jerry; a > b &c;<b/></a>", false);
  EXPECT_EQ(dump(tree.Root()), "a[v=x & y|w=&#65;]{Tom & Jerry; a > b &c;}(b)");
}

TEST(XmlTreeTest, DeepAndLongDocuments) {
  // Nesting beyond the limit is refused, not a stack overflow.
  const int deep = 200000;
  QString text;
  for (int i = 0; i < deep; ++i) text += "<a>";
  TXmlTree tree;
  try {
    parse(tree, text, false);
    FAIL();
  } catch (const EXmlException& e) {
    EXPECT_EQ(e.Message2(), "The elements are nested too deeply");
  }
  // Up to the limit it reads, writes and frees.
  QString ok;
  // Exactly MaxDepth levels are still accepted, so the limit is inclusive.
  for (int i = 0; i < TXmlTree::MaxDepth; ++i) ok += "<a>";
  for (int i = 0; i < TXmlTree::MaxDepth; ++i) ok += "</a>";
  parse(tree, ok, false);
  TXmlTree again;
  parse(again, write(tree), false);
  EXPECT_TRUE(vxfuzz::sameXmlTree(tree.Root(), again.Root()));
  // A tree built deeper by code is freed without recursion.
  auto* node = new TXmlNode;
  TXmlNode* n = node;
  for (int i = 0; i < deep; ++i) n = n->Add("x");
  delete node;

  // Many text pieces join in linear time.
  const int pieces = 200000;
  QString many = "<a>";
  // "x <b/>" is six characters; the 10 covers the outer tags.
  many.reserve(pieces * 6 + 10);
  for (int i = 0; i < pieces; ++i) many += "x <b/>";
  many += "</a>";
  QElapsedTimer timer;
  timer.start();
  parse(tree, many, false);
  // A wide bound, meant to tell linear from far slower growth and not to measure speed.
  EXPECT_LT(timer.elapsed(), 20000);
  // Each piece of text between tags is trimmed before it is joined, so "x " adds just "x" and no
  // blanks remain.
  EXPECT_EQ(tree.Root()->Content(), QString(pieces, 'x'));
  EXPECT_EQ(tree.Root()->Count(), pieces);
}

TEST(XmlTreeTest, PathsAndNodes) {
  TXmlTree tree;
  // Exist only looks, while ByPath creates the missing nodes; that is why the same path is absent
  // here and found afterwards.
  EXPECT_FALSE(tree.Exist("\\Accounts\\{Work}"));
  TXmlNode* work = tree.ByPath("\\Accounts\\{Work}");
  EXPECT_EQ(work->Name(), "{Work}");
  EXPECT_EQ(work->Parent()->Name(), "Accounts");
  EXPECT_EQ(work->Parent()->Parent(), tree.Root());
  // Both slashes separate, and leading, doubled and trailing ones are ignored. An empty path means
  // the root.
  EXPECT_TRUE(tree.Exist("/Accounts//{Work}/"));
  EXPECT_TRUE(tree.Exist("accounts\\{work}"));
  EXPECT_TRUE(tree.Exist(""));
  EXPECT_EQ(tree.ByPath(""), tree.Root());
  tree.SetCaseSensitive(true);
  EXPECT_FALSE(tree.Exist("accounts"));
  // Returns the node made earlier instead of adding a second one.
  EXPECT_EQ(tree.ByPath("Accounts/{Work}"), work);

  TXmlNode* r = tree.Root();
  const QStringList lang{"lang=en"};
  r->Add("t", "en", &lang);
  r->Add("t", "any");
  // No node has the language "de", so the one without a language is taken. The flag governs the
  // case of the name alone: "EN" finds "en" even when it is true.
  EXPECT_EQ(r->NodeByName("T", false, "de")->Content(), "any");
  EXPECT_EQ(r->NodeByName("t", true, "EN")->Content(), "en");
  EXPECT_EQ(r->NodeByName("T", true), nullptr);

  TXmlNode* copy = work->Parent()->Clone(r, true);
  EXPECT_EQ(dump(copy), "Accounts({Work})");
  // A node has one parent: moving it takes it out of the copy and appends it to the end of the new
  // parent's list.
  copy->GetNodes(0)->SetParent(r);
  EXPECT_EQ(copy->Count(), 0);
  EXPECT_EQ(r->GetNodes(r->Count() - 1)->Name(), "{Work}");
  // By character code "Accounts" comes before "t", and "{Work}" comes last, so both "Accounts"
  // nodes lead after sorting.
  r->Sort([](TXmlNode* a, TXmlNode* b) { return a->Name().compare(b->Name()); }, true);
  EXPECT_EQ(r->GetNodes(0)->Name(), "Accounts");
  r->Delete(0);
  EXPECT_EQ(r->GetNodes(0)->Name(), "Accounts");  // the clone
}

TEST(XmlTreeTest, Files) {
  QTemporaryDir dir;
  const QString path = dir.filePath("doc.xml");
  TXmlTree tree;
  tree.Root()->SetName("doc");
  tree.Root()->Add("v", QStringLiteral("Grüße"));
  tree.SetEncoding(feUnicode_LE);
  tree.SaveToFile(path);
  // This tree is not told the encoding; it has to learn it from the file.
  TXmlTree again;
  again.LoadFromFile(path);
  EXPECT_EQ(again.Encoding(), feUnicode_LE);
  EXPECT_EQ(dump(again.Root()), QStringLiteral("doc(v{Grüße})"));
  EXPECT_THROW(again.LoadFromFile(dir.filePath("missing.xml")), Exception);
  // A failed write throws and leaves the old file whole.
  QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  tree.Root()->SetContent("changed");
  // Some users, such as root, are not bound by permission bits, so the save would succeed.
  // GTEST_SKIP returns, leaving out the checks below.
  if (QFileInfo(dir.path()).isWritable()) {
    GTEST_SKIP() << "running as a user who can write anywhere";
  }
  EXPECT_THROW(tree.SaveToFile(path), Exception);
  // The folder must be writable again so that QTemporaryDir can remove its content.
  QFile::setPermissions(dir.path(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  again.LoadFromFile(path);
  EXPECT_EQ(dump(again.Root()), QStringLiteral("doc(v{Grüße})"));
}

// Every input the fuzzer found, replayed with its invariants.
TEST(XmlTreeTest, FuzzRegressions) {
  const QDir dir(QStringLiteral(VX_SOURCE_DIR "/tests/directory/data/xml-regressions"));
  const QStringList files = dir.entryList(QDir::Files, QDir::Name);
  // A wrong or empty folder would otherwise pass without replaying anything.
  ASSERT_FALSE(files.isEmpty());
  for (const QString& name : files) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // An empty string means that the invariants held; otherwise the text says what broke.
    EXPECT_EQ(vxfuzz::checkXmlInput(f.readAll()), QString()) << qPrintable(name);
  }
}

}  // namespace
