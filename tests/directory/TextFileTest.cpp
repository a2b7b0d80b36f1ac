/*
 * Checks how TTextStream and TTextFile turn text into bytes and back: byte-order marks, line ends,
 * code pages, re-encoding and file modes. In-memory tests call LoadFromBytes and then ReadHeader,
 * which settles encoding and position before text is read. File tests let a TTextFile go out of
 * scope, which saves it, and then look at the bytes on disk. The ANSI code page is state shared
 * outside these objects, so tests with non-ASCII ANSI text hold an AnsiCodePage while they run.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "ScriptedInteraction.h"
#include "directory/TextFile.h"
#include "platform/CodePage.h"

namespace {

// Takes ints so that values above 0x7F can be listed without a cast; each one becomes a single
// byte.
QByteArray bytes(std::initializer_list<int> b) {
  QByteArray out;
  for (int v : b) out.append(char(v));
  return out;
}

// Sets the ANSI code page for one test and restores the default after it.
struct AnsiCodePage {
  // Guards must not be nested: the end of an inner one sets the default page, not the page of the
  // outer one.
  explicit AnsiCodePage(int cp) { EXPECT_TRUE(vx::setAnsiCodePage(cp)); }
  ~AnsiCodePage() { vx::setAnsiCodePage(0); }
};

// EXPECT is used because ASSERT cannot return from a function with a result.
QByteArray readFile(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(path);
  return f.readAll();
}

// A failed ASSERT leaves only this helper, and the calling test goes on. The data is flushed to
// disk when f is destroyed on return.
void writeFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

// With bom false the test cuts the mark off the finished file; the writer itself is not told to
// omit it.
struct EncodingCase {
  TFileEncode encoding;
  bool bom;
  bool unixLines;
};

// The array is indexed by the enum value, so its order must match TFileEncode, and a new encoding
// needs a name here.
void PrintTo(const EncodingCase& c, std::ostream* os) {
  static const char* names[] = {"ansi", "utf8", "utf16be", "utf16le"};
  *os << names[c.encoding] << (c.bom ? "_bom" : "_nobom") << (c.unixLines ? "_lf" : "_crlf");
}

class TextEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

// Every encoding, with and without byte-order mark, LF and CR LF line ends:
// a file with a mark reads back in its encoding; one without is ANSI.
TEST_P(TextEncodingTest, WritesAndReadsBack) {
  // Code page 1251 has both the Cyrillic letters and the ± sign, so the ANSI cases lose no
  // character.
  AnsiCodePage cp(1251);
  const EncodingCase c = GetParam();
  const QStringList lines = {QStringLiteral("Первая строка"), QString(),
                             QStringLiteral("last line ±")};
  QTemporaryDir dir;
  const QString path = dir.filePath("t.txt");
  {
    // The inner block makes the destructor save the file before readFile looks at it.
    TTextFile f(path, fmCreate);
    f.SetEncoding(c.encoding);
    f.SetUnixWrite(c.unixLines);
    for (const QString& l : lines) f.WriteLn(l);
  }
  QByteArray data = readFile(path);
  const QByteArray bom = TTextStream::Bom(c.encoding);
  ASSERT_TRUE(data.startsWith(bom));
  if (!c.bom) {
    data.remove(0, bom.size());
    writeFile(path, data);
  }
  // The line end is encoded like the text: in big-endian UTF-16, CR LF is the four bytes 00 0D 00
  // 0A.
  const QByteArray lineEnd = TTextStream::Encode(c.unixLines ? "\n" : "\r\n", c.encoding);
  EXPECT_TRUE(data.endsWith(lineEnd));

  TTextFile in(path, fmOpenRead);
  // UTF-8 or UTF-16 text whose mark was removed is reported as ANSI with a character size of 1.
  const TFileEncode expected = c.bom ? c.encoding : feAnsi;
  EXPECT_EQ(in.Encoding(), expected);
  EXPECT_EQ(in.CharSize(), expected == feUnicode_BE || expected == feUnicode_LE ? 2 : 1);
  if (expected == c.encoding) {
    QStringList read;
    while (!in.Eof()) read << in.ReadLn();
    EXPECT_EQ(read, lines);
    // The loop above has left the position at the end, yet GetText returns the whole text from its
    // start. Each line was written with WriteLn, so a line end follows the last one too.
    EXPECT_EQ(in.GetText(),
              lines.join(c.unixLines ? "\n" : "\r\n") + (c.unixLines ? "\n" : "\r\n"));
  } else {
    // Without a mark the bytes are taken as ANSI text, whatever they are.
    EXPECT_EQ(in.GetText(), vx::ansiToUnicode(data));
  }
}

// ANSI appears only with bom false because it has no mark.
INSTANTIATE_TEST_SUITE_P(
    All, TextEncodingTest,
    ::testing::Values(
        EncodingCase{feAnsi, false, false}, EncodingCase{feAnsi, false, true},
        EncodingCase{feUTF8, true, false}, EncodingCase{feUTF8, true, true},
        EncodingCase{feUTF8, false, false}, EncodingCase{feUTF8, false, true},
        EncodingCase{feUnicode_BE, true, false}, EncodingCase{feUnicode_BE, true, true},
        EncodingCase{feUnicode_BE, false, false}, EncodingCase{feUnicode_BE, false, true},
        EncodingCase{feUnicode_LE, true, false}, EncodingCase{feUnicode_LE, true, true},
        EncodingCase{feUnicode_LE, false, false}, EncodingCase{feUnicode_LE, false, true}));

TEST(TextStreamTest, RecognisesByteOrderMarks) {
  struct Case {
    QByteArray data;
    TFileEncode encoding;
    // Where ReadHeader must leave the position: just behind the mark, or at 0 when there is none.
    qint64 position;
    QString text;
  } cases[] = {
      {bytes({0xEF, 0xBB, 0xBF, 'a'}), feUTF8, 3, "a"},
      {bytes({0xFE, 0xFF, 0, 'a'}), feUnicode_BE, 2, "a"},
      {bytes({0xFF, 0xFE, 'a', 0}), feUnicode_LE, 2, "a"},
      // EF BB without BF is ANSI text starting with those two bytes (1252: "ï»").
      {bytes({0xEF, 0xBB, 'a'}), feAnsi, 0, QStringLiteral("ï»a")},
      {bytes({'a'}), feAnsi, 0, "a"},
      {QByteArray(), feAnsi, 0, ""},
  };
  AnsiCodePage cp(1252);
  for (const Case& c : cases) {
    TTextStream s;
    s.LoadFromBytes(c.data);
    s.ReadHeader();
    EXPECT_EQ(s.Encoding(), c.encoding) << c.data.toHex().constData();
    EXPECT_EQ(s.Position(), c.position) << c.data.toHex().constData();
    EXPECT_EQ(s.GetText(), c.text) << c.data.toHex().constData();
  }
}

// A line end closes a line but does not open another: "a\n" is one line and "a\n\n" is two, the
// second empty. Text after the last line end still counts as a line.
TEST(TextStreamTest, ReadsLines) {
  struct Case {
    QByteArray data;
    QStringList lines;
  } cases[] = {
      {"a\n", {"a"}},         {"a\n\n", {"a", ""}},
      {"a\r\nb", {"a", "b"}}, {"a\rb\n", {"ab"}},  // a lone CR is dropped, it does not end the line
      {"x", {"x"}},
  };
  for (const Case& c : cases) {
    TTextStream s;
    s.LoadFromBytes(c.data);
    s.ReadHeader();
    QStringList lines;
    while (!s.Eof()) lines << s.ReadLn();
    EXPECT_EQ(lines, c.lines) << c.data.constData();
  }
}

TEST(TextStreamTest, EmptyStreamsEndAtOnce) {
  // A stream holding only a mark counts as empty, since ReadHeader has moved past the mark.
  for (const QByteArray& data : {QByteArray(), bytes({0xEF, 0xBB, 0xBF}), bytes({0xFF, 0xFE})}) {
    TTextStream s;
    s.LoadFromBytes(data);
    s.ReadHeader();
    EXPECT_TRUE(s.Eof());
    // Caught by hand rather than with EXPECT_THROW so that the message text can be compared.
    try {
      s.ReadLn();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "End of file reached!");
    }
    EXPECT_EQ(s.GetText(), "");
  }
}

TEST(TextStreamTest, OddUtf16LengthIsAReadError) {
  TTextStream s;
  // Behind the mark stand three bytes: one whole unit for "a" and half of another.
  s.LoadFromBytes(bytes({0xFF, 0xFE, 'a', 0, 'b'}));
  s.ReadHeader();
  EXPECT_THROW(s.GetText(), Exception);
  // Goes back to the first unit behind the two-byte mark, so that ReadLn meets the same half unit
  // by itself.
  s.SetPosition(2);
  EXPECT_THROW(s.ReadLn(), Exception);
}

TEST(TextStreamTest, WritesUnitsInItsEncoding) {
  TTextStream s;
  // Choosing an encoding on an empty stream puts its mark in front, which is why the expected
  // bytes begin with FE FF.
  s.SetEncoding(feUnicode_BE);
  s.WriteLn(QStringLiteral("é"));
  EXPECT_EQ(s.Bytes(), bytes({0xFE, 0xFF, 0x00, 0xE9, 0x00, 0x0D, 0x00, 0x0A}));
  TTextStream u;
  u.SetEncoding(feUnicode_BE);
  u.SetUnixWrite(true);
  u.WriteLn(QStringLiteral("é"));
  EXPECT_EQ(u.Bytes(), bytes({0xFE, 0xFF, 0x00, 0xE9, 0x00, 0x0A}));
  TTextStream le;
  le.SetEncoding(feUnicode_LE);
  // U+1F600 needs the surrogate pair D83D DE00; with the low byte first that is 3D D8 00 DE.
  le.WriteString(QStringLiteral("\U0001F600"));
  EXPECT_EQ(le.Bytes(), bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}));
}

TEST(TextStreamTest, ReEncodingKeepsTheText) {
  // Mixes ü and ß with Cyrillic, so a detour through code page 1251 or 1252 would lose letters.
  const QString text = QStringLiteral("Grüße, мир\r\n");
  TTextStream s;
  s.SetEncoding(feUTF8);
  s.WriteString(text);
  s.SetEncoding(feUnicode_LE);
  EXPECT_EQ(s.CharSize(), 2);
  EXPECT_TRUE(s.Bytes().startsWith(bytes({0xFF, 0xFE})));
  // The text is kept wherever the position stands, the start included.
  s.SetPosition(0);
  s.SetEncoding(feUTF8);
  EXPECT_EQ(s.CharSize(), 1);
  // The old mark is replaced, not kept as text in front of the new one.
  EXPECT_EQ(s.Bytes(), QByteArray("\xEF\xBB\xBF") + text.toUtf8());
  EXPECT_EQ(s.GetText(), text);

  // Raw UTF-8 bytes behind the mark, then converted into the chosen encoding.
  QTemporaryDir dir;
  {
    TTextFile f(dir.filePath("raw.txt"), fmCreate);
    // A created file starts out as UTF-8 with its three-byte mark already in place.
    EXPECT_EQ(f.Position(), 3);
    // Write takes the bytes unconverted, so they must already be in the current encoding, here
    // UTF-8. SetEncoding then converts them.
    f.Write(text.toUtf8());
    f.SetEncoding(feUnicode_BE);
  }
  TTextFile in(dir.filePath("raw.txt"), fmOpenRead);
  EXPECT_EQ(in.Encoding(), feUnicode_BE);
  EXPECT_EQ(in.GetText(), text);
}

TEST(TextStreamTest, FreshCreatedFileTakesTheChosenMarkOnly) {
  QTemporaryDir dir;
  const QString le = dir.filePath("le.txt"), ansi = dir.filePath("ansi.txt");
  {
    // Both files start with the UTF-8 mark. Choosing UTF-16 must leave FF FE alone, and choosing
    // ANSI must leave no bytes at all.
    TTextFile f(le, fmCreate);
    f.SetEncoding(feUnicode_LE);
    TTextFile g(ansi, fmCreate);
    g.SetEncoding(feAnsi);
  }
  EXPECT_EQ(readFile(le), bytes({0xFF, 0xFE}));
  EXPECT_EQ(readFile(ansi), QByteArray());
}

TEST(TextStreamTest, AnsiCodePages) {
  {
    AnsiCodePage cp(1251);
    const QString text = QStringLiteral("Съешь же ещё этих мягких булок");
    TTextStream s;
    // A new TTextStream, unlike a created file, writes ANSI by default. Code page 1251 uses one
    // byte per character, so both sizes agree.
    s.WriteString(text);
    EXPECT_EQ(s.Bytes().size(), text.size());
    EXPECT_EQ(s.GetText(), text);
    EXPECT_EQ(CodePageCharsetName(), "windows-1251");
    // 0x98 is undefined in 1251; a character it lacks becomes "?".
    EXPECT_EQ(vx::ansiToUnicode(bytes({'a', 0x98, 'b'})), QStringLiteral("a\uFFFDb"));
    // The euro sign is 0x88 in 1251. The emoji is two UTF-16 units but gives a single "?", so the
    // two marks stand for ü and the emoji.
    EXPECT_EQ(vx::unicodeToAnsi(QStringLiteral("a€ü\U0001F600b")), QByteArray("a\x88??b"));
  }
  {
    AnsiCodePage cp(1252);
    EXPECT_EQ(CodePageCharsetName(), "Windows-1252");
    EXPECT_EQ(vx::ansiToUnicode(bytes({0x80, 0xE9})), QStringLiteral("€é"));
  }
  EXPECT_FALSE(vx::setAnsiCodePage(4242));
  EXPECT_EQ(CodePageCharsetName(932), "shift_jis");
  EXPECT_EQ(CodePageCharsetName(50222), "iso-2022-jp");
  EXPECT_EQ(CodePageCharsetName(4242), "");
  vx::CodePageConverter sjis(932);
  ASSERT_TRUE(sjis.isValid());
  EXPECT_EQ(sjis.toUnicode(sjis.fromUnicode(QStringLiteral("日本語"))), QStringLiteral("日本語"));
  // A sequence cut off at the end does not lose the text before it.
  EXPECT_EQ(sjis.toUnicode(QByteArray("ab\x93")), QStringLiteral("ab\uFFFD"));
}

TEST(TextStreamTest, FileWrittenIn1251ReadsWithIconv) {
  AnsiCodePage cp(1251);
  QTemporaryDir dir;
  const QString path = dir.filePath("cp1251.txt");
  const QString text = QStringLiteral("Привет, мир! №1");
  {
    TTextFile f(path, fmCreate);
    f.SetEncoding(feAnsi);
    f.WriteLn(text);
  }
  QProcess iconv;
  // An outside converter checks the bytes independently of the program's own tables. The test
  // needs iconv on the path; if it cannot be started, waitForFinished returns false.
  iconv.start("iconv", {"-f", "CP1251", "-t", "UTF-8", path});
  ASSERT_TRUE(iconv.waitForFinished(10000));
  EXPECT_EQ(iconv.exitCode(), 0) << iconv.readAllStandardError().constData();
  EXPECT_EQ(QString::fromUtf8(iconv.readAllStandardOutput()), text + "\r\n");
}

TEST(TextFileTest, ModesDecideWhatIsWritten) {
  QTemporaryDir dir;
  const QString path = dir.filePath("f.txt");
  writeFile(path, "old\r\n");
  {
    TTextFile f(path, fmOpenRead);
    // Moves behind the existing text first, so the write would append if it ever reached the disk.
    f.SetPosition(f.Size());
    f.WriteLn("changed");
  }
  EXPECT_EQ(readFile(path), "old\r\n");  // read mode never writes back
  {
    TTextFile f(path, fmOpenReadWrite);
    // Reading the only line leaves the position at the end of the file, so the WriteLn below
    // appends instead of overwriting.
    EXPECT_EQ(f.ReadLn(), "old");
    f.WriteLn("new");
  }
  EXPECT_EQ(readFile(path), "old\r\nnew\r\n");
  {
    TTextFile f(path, 1);  // any other mode: a new ANSI file
    EXPECT_EQ(f.Encoding(), feAnsi);
    f.WriteString("x");
  }
  EXPECT_EQ(readFile(path), "x");
  EXPECT_THROW(TTextFile(dir.filePath("missing.txt"), fmOpenRead), Exception);
}

TEST(TextFileTest, FailedSaveIsReported) {
  // Declared outside the inner block so that it is still installed when the destructor of f
  // reports its failure.
  ScriptedInteraction ui;
  QTemporaryDir dir;
  const QString path = dir.filePath("no/such/folder/f.txt");
  {
    TTextFile f(path, fmCreate);
    f.WriteLn("x");
    // An explicit Save throws and shows nothing, leaving the report to the caller. The destructor
    // shows a message instead.
    EXPECT_THROW(f.Save(), Exception);
    EXPECT_TRUE(ui.messages.isEmpty());
  }
  // Not saved: the destructor tries again and shows why it failed.
  ASSERT_EQ(ui.messages.size(), 1);
  EXPECT_TRUE(ui.messages[0].contains(path)) << qPrintable(ui.messages[0]);
}

}  // namespace
