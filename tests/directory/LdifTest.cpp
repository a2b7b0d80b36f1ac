/*
 * Checks the LDIF reader and writer, first on lines in memory through TLdifLines, then on real
 * files through TLDIFFile. Results are mostly compared as text: dump() turns an entry into one
 * string that also shows the pending operation of each value, and errors are compared by their
 * full message. StubSession takes the place of a server, supplying the entry that a modify record
 * changes and recording reads and deletions. Writer cases are also read back through
 * checkRoundTrip, which returns an empty string when nothing is wrong.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <ostream>

// googletest finds this overload by argument-dependent lookup, so it stands in the global
// namespace like QString itself. Without it a failed comparison would print the string as a
// container of single characters.
static void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
static void PrintTo(const QStringList& l, std::ostream* os) {
  *os << "{\n";
  // One string per line, so that two long lists can be compared by eye.
  for (const QString& s : l) *os << "  \"" << s.toStdString() << "\"\n";
  *os << "}";
}

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <sys/stat.h>

#include "directory/LDAPClasses.h"
#include "directory/Ldif.h"
#include "fuzz/LdifRoundTrip.h"
#include "platform/CodePage.h"

using vxfuzz::StubSession;
using vxfuzz::TLdifLines;

namespace {

// "dn | name: v, v | name: v"; values carry their pending operation (+ add,
// - delete, = replace, ~ absent, none unchanged) and show as text when they
// are printable UTF-8, else as <hex>.
QString dumpValue(const TLdapAttributeData* v) {
  // Indexed by ModOp() + 2, so the table covers the operations -2 to 2: -2 gives "~", 0 gives "+"
  // and 2 gives "=". A new operation outside this range needs a wider table.
  static const char* const ops[] = {"~", "", "+", "-", "="};
  const QByteArray& b = v->Data();
  bool printable = IsValidUtf8(b.constData(), b.size());
  // The cast matters where char is signed: without it the bytes of "é" would be negative, count as
  // below 32 and turn the text into hex.
  for (const char c : b)
    if (uchar(c) < 32) printable = false;
  const QString text = printable ? QString::fromUtf8(b) : "<" + QString::fromLatin1(b.toHex()) + ">";
  return QString::fromLatin1(ops[v->ModOp() + 2]) + text;
}

// Attributes and values keep the entry's order, and values pending deletion are listed too, so the
// expected strings also pin down order and leftovers.
QString dump(TLdapEntry* e) {
  QString s = e->dn();
  for (const TLdapAttribute* a : *e->Attributes()) {
    QStringList values;
    for (int i = 0; i < a->ValueCount(); ++i) values << dumpValue(a->Values(i));
    s += " | " + a->Name() + ": " + values.join(", ");
  }
  return s;
}

// Reads the first record of the text into an entry of the session.
QString readFirst(const QString& text, StubSession& session, int* version = nullptr,
                  const QStringList& urlFiles = {}) {
  // The URL files are set before the read, so they are in place when a URL value comes up.
  // Exceptions pass through to the caller, which compares their message.
  TLdifLines ldif(TLdifLines::split(text));
  ldif.SetUrlFiles(urlFiles);
  TLdapEntry e(&session, QString());
  ldif.ReadRecord(&e);
  if (version) *version = ldif.Version();
  return dump(&e);
}

// Exactly one of entry and error is set, and a null error means that the text has to read without
// failing.
struct ReadCase {
  const char* name;
  const char* ldif;
  const char* entry;  // dump of the entry, when it reads
  const char* error;  // the message, when it fails
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class LdifRead : public ::testing::TestWithParam<ReadCase> {};

// Fails in both directions: when a bad text reads without an error, and when a good one throws.
TEST_P(LdifRead, ParsesOrNamesTheLine) {
  const ReadCase& c = GetParam();
  StubSession session;
  try {
    const QString got = readFirst(QString::fromUtf8(c.ldif), session);
    if (c.error)
      ADD_FAILURE() << "no error, read " << got.toStdString();
    else
      EXPECT_EQ(got, QString::fromUtf8(c.entry));
  } catch (const Exception& e) {
    if (c.error)
      EXPECT_EQ(e.Message, QString::fromUtf8(c.error));
    else
      ADD_FAILURE() << "failed: " << e.Message.toStdString();
  }
}

const ReadCase kReadCases[] = {
    {"content", "dn: cn=a,dc=x\nobjectClass: top\ncn: a\n", "cn=a,dc=x | objectClass: +top | cn: +a",
     nullptr},
    {"names as spelled, blanks before the colon dropped", "dn: x\nCN \t: a\n", "x | CN: +a",
     nullptr},
    {"names in another spelling go to the same attribute", "dn: x\ngivenName: a\nGIVENNAME: b\n",
     "x | givenName: +a, +b", nullptr},
    {"folded over three lines", "dn: cn=a,\n dc=x\ndescription: ab\n  c\n d\n",
     "cn=a,dc=x | description: +ab cd", nullptr},
    {"no blank after the colon", "dn: x\ncn:x\n", "x | cn: +x", nullptr},
    {"leading blanks and tabs dropped, trailing kept", "dn: x\ncn: \t a b \n", "x | cn: +a b ",
     nullptr},
    {"nothing or one blank after the colon: empty value", "dn: x\ncn:\nsn: \n", "x | cn: ~ | sn: ~",
     nullptr},
    {"base64 value and base64 dn", "dn:: Y249w6ksZGM9eA==\ncn:: w6k=\njpegPhoto:: /9j/AA==\n",
     "cn=é,dc=x | cn: +é | jpegPhoto: +<ffd8ff00>", nullptr},
    {"base64 without padding", "dn: x\ncn:: w6k\n", "x | cn: +é", nullptr},
    {"empty base64 value", "dn: x\ncn::\n", "x | cn: ~", nullptr},
    {"plain UTF-8 value keeps its bytes", "dn: x\ncn: Жук\n", "x | cn: +Жук", nullptr},
    {"same bytes added once, other case kept", "dn: x\ncn: a\ncn: a\ncn: A\n", "x | cn: +a, +A",
     nullptr},
    {"comment inside a record dropped", "dn: x\n# note\ncn: a\n", "x | cn: +a", nullptr},
    {"folded comment inside a record dropped whole",
     "dn: x\nsn: before\n# a comment that is\n folded onto a second line\n  and a third\ncn: a\n",
     "x | sn: +before | cn: +a", nullptr},
    {"folded comment before the dn dropped whole", "# a comment\n folded\ndn: x\ncn: a\n",
     "x | cn: +a", nullptr},
    {"version line first", "version: 1\ndn: x\ncn: a\n", "x | cn: +a", nullptr},
    {"changetype add", "dn: x\nchangetype: add\ncn: a\n", "x | cn: +a", nullptr},
    {"dn expected", "cn: x\n", nullptr, "Line 1: dn expected but cn found!"},
    {"invalid version", "version: one\ndn: x\n", nullptr, "Invalid version value: one!"},
    {"first line folded", " dn: x\n", nullptr, "Line 1: Empty line may not be folded!"},
    {"missing colon, counted past a comment", "dn: x\n# note\ncn a\n", nullptr,
     "Line 3: Missing \":\"."},
    {"separator outside a modify", "dn: x\n-\n", nullptr, "Line 2: Missing \":\"."},
    {"base64 with a foreign character", "dn: x\ncn:: w6k*\n", nullptr,
     "Line 2: Invalid base64 value!"},
    {"base64 with a lone sixth", "dn: x\ncn:: w6kxA\n", nullptr, "Line 2: Invalid base64 value!"},
    {"base64 padding inside", "dn: x\ncn:: w6=k\n", nullptr, "Line 2: Invalid base64 value!"},
    // Latin-1 "cn=Jérôme,dc=x" and "Jérôme": a DN and a naming value are text.
    {"base64 dn that is no UTF-8", "version: 1\ndn:: Y249Suly9G1lLGRjPXg=\ncn: x\n", nullptr,
     "Line 2: Invalid UTF-8 text!"},
    {"naming value that is no UTF-8", "dn: cn=J\\C3\\A9r\\C3\\B4me,dc=x\ncn:: Suly9G1l\n", nullptr,
     "Line 2: Invalid UTF-8 text!"},
    {"value of a multi-valued RDN that is no UTF-8", "dn: cn=a+SN=b,dc=x\ncn: a\nsn:: 6Q==\n",
     nullptr, "Line 3: Invalid UTF-8 text!"},
    {"other values stay bytes", "dn: cn=a,dc=x\ncn: a\ndescription:: 6Q==\nsn;binary:: 6Q==\n",
     "cn=a,dc=x | cn: +a | description: +<e9> | sn;binary: +<e9>", nullptr},
    {"unknown changetype", "dn: x\nchangetype: moddn\n", nullptr,
     "Line 2: Invalid changetype \"moddn\"!"},
    {"URL without two characters after ://", "dn: x\ncn:< file://a\n", nullptr, "Invalid URL!"},
    {"URL of another scheme", "dn: x\ncn:< http://example.com/a\n", nullptr,
     "URL method not supported!"},
    {"URL of a share", "dn: x\ncn:< file://server/share/a.txt\n", nullptr,
     "Cannot open file \"file://server/share/a.txt\". Files on other hosts cannot be opened."},
    {"empty URL gives an empty value", "dn: x\ncn:<\n", "x | cn: ~", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, LdifRead, ::testing::ValuesIn(kReadCases));

TEST(LdifReader, RecordsAndEndOfFile) {
  // Several empty lines between records, a version-only record, no empty line
  // after the last one; a second error names the line counted from the start.
  TLdifLines ldif(TLdifLines::split(
      "version: 1\n\n\n\ndn: a\ncn: a\n\n\n# between\n\ndn: b\ncn: b\n\ndn: c\nbad\n\ndn: d"));
  StubSession session;
  QStringList seen;
  while (!ldif.Eof()) {
    // Starts with a DN to show that the reader replaces it: the version-only record dumps as an
    // empty string, not as "old".
    TLdapEntry e(&session, "old");
    try {
      ldif.ReadRecord(&e);
      seen << dump(&e);
    } catch (const Exception& x) {
      // The loop goes on after an error, so the reader has to move past the bad record by itself
      // or this would never end.
      seen << x.Message;
    }
  }
  EXPECT_EQ(seen, (QStringList{"", "a | cn: +a", "b | cn: +b", "Line 15: Missing \":\".", "d"}));
  EXPECT_EQ(ldif.Version(), 1);
  // Reading past the end is an error, so callers have to ask Eof() first.
  EXPECT_THROW(ldif.ReadRecord(), Exception);

  // Without an entry the records are skipped.
  TLdifLines skip(TLdifLines::split("dn: a\ncn: a\n\ndn: b\n"));
  skip.ReadRecord();
  EXPECT_EQ(skip.RecordLines().size(), 2);
  // Lines carry their number in the text, counted from 1.
  EXPECT_EQ(skip.RecordLines()[1].Line, 2);
  skip.ReadRecord();
  EXPECT_TRUE(skip.Eof());
}

TEST(LdifReader, LargeAttributesKeepOneValuePerBytes) {
  // Past the few values compared one by one, a set finds the repeats.
  QString text = "dn: cn=g,dc=x\n";
  // i % 40 makes 40 different members and then repeats the first 20 of them.
  for (int i = 0; i < 60; ++i) text += QString("member: cn=m%1\n").arg(i % 40);
  text += "member: CN=M1\n";
  StubSession session;
  TLdifLines ldif(TLdifLines::split(text));
  TLdapEntry e(&session, QString());
  ldif.ReadRecord(&e);
  TLdapAttribute* member = e.Attributes()->AttributeOf("member");
  ASSERT_TRUE(member);
  // 40 different members plus "CN=M1", which equals "cn=m1" except for case and so counts as a
  // value of its own. The two checks below show that the values keep the order of their first
  // appearance.
  ASSERT_EQ(member->ValueCount(), 41);
  EXPECT_EQ(member->Values(39)->AsString(), "cn=m39");
  EXPECT_EQ(member->Values(40)->AsString(), "CN=M1");
}

// --- Change records -----------------------------------------------------------

class LdifChange : public ::testing::Test {
 protected:
  // Supplies the current entry that a modify record is applied to. "Old" and "old" differ only in
  // case, which lets the tests tell an exact match from one that ignores case.
  void SetUp() override {
    session_.onRead = [](TLdapEntry* e) {
      vxfuzz::addRead(e, "objectclass", {"person"});
      vxfuzz::addRead(e, "cn", {"a"});
      vxfuzz::addRead(e, "description", {"Old", "old", "keep"});
      vxfuzz::addRead(e, "mail", {"m"});
      vxfuzz::addRead(e, "telephonenumber", {"1", "2"});
    };
  }
  QString read(const QString& text) { return readFirst(text, session_); }
  StubSession session_;
};

// One group per rule. Adding "m", already present, changes nothing; replacing cn by "b" and "a"
// keeps the old "a" and adds just "b"; deleting "old" takes the byte-equal value and not the
// earlier "Old"; deleting telephonenumber without values removes both numbers.
TEST_F(LdifChange, ModifyGroupsApplyToTheEntryReadOnce) {
  EXPECT_EQ(read("dn: cn=a,dc=x\nchangetype: modify\n"
                 "add: mail\nmail: n\nmail: m\n-\n"
                 "replace: cn\ncn: b\ncn: a\n-\n"
                 "delete: description\ndescription: old\n-\n"
                 "delete: telephonenumber\n-\n"),
            "cn=a,dc=x | objectclass: person | cn: a, +b | description: Old, -old, keep"
            " | mail: m, +n | telephonenumber: -1, -2");
  // The four groups share one read. Another read between them could lose the changes still pending
  // in the entry.
  EXPECT_EQ(session_.reads, 1);
}

// No value equals "OLD" byte for byte, so the first one that matches without regard to case is
// deleted, and "old" stays.
TEST_F(LdifChange, DeleteFallsBackToTheFirstValueEqualIgnoringCase) {
  EXPECT_EQ(read("dn: x\nchangetype: modify\ndelete: description\ndescription: OLD\n"),
            "x | objectclass: person | cn: a | description: -Old, old, keep | mail: m"
            " | telephonenumber: 1, 2");
}

TEST_F(LdifChange, GroupsEndAtTheRecordsEnd) {
  EXPECT_EQ(read("dn: x\nchangetype: modify\ndelete: mail"),
            "x | objectclass: person | cn: a | description: Old, old, keep | mail: -m"
            " | telephonenumber: 1, 2");
  // The old value "m" is deleted because the replace group does not list it. That has to happen at
  // the end of the record too, not just at a "-" line.
  EXPECT_EQ(read("dn: x\nchangetype: modify\nreplace: mail\nmail: z"),
            "x | objectclass: person | cn: a | description: Old, old, keep | mail: -m, +z"
            " | telephonenumber: 1, 2");
}

// The deletion goes through the session during ReadRecord itself, without reading the entry first,
// so merely reading such a record has an effect on the directory.
TEST_F(LdifChange, DeleteRecordDeletesThroughTheSession) {
  TLdifLines ldif(TLdifLines::split("dn: cn=gone,dc=x\nchangetype: delete\n"));
  TLdapEntry e(&session_, QString());
  ldif.ReadRecord(&e);
  EXPECT_EQ(session_.deleted, QStringList{"cn=gone,dc=x"});
  EXPECT_TRUE(e.State() & esDeleted);
  EXPECT_EQ(session_.reads, 0);
}

TEST_F(LdifChange, MalformedGroupsNameTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"dn: x\nchangetype: modify\nreplace: cn\ncn: b\nsn: c\n-\n",
       "Line 5: Expected \"cn\" but found \"sn\"!"},
      {"dn: x\nchangetype: modify\nadd: mail\nmail: a\n-\ndelete: description\ncn: a\n",
       "Line 7: Invalid attribute name, expected \"description\" but found \"cn\"!"},
      {"dn: x\nchangetype: modify\nincrement: uidNumber\nuidNumber: 1\n-\n",
       "Line 3: Invalid operation \"increment\"!"},
      {"dn: cn=a,dc=x\nchangetype: modify\nadd: description\ndescription:: 6Q==\n-\n"
       "replace: cn\ncn: a\ncn:: 6Q==\n",
       "Line 8: Invalid UTF-8 text!"},
  };
  for (const auto& [ldif, message] : cases) {
    try {
      read(ldif);
      // Reached when read() did not throw; the loop then goes on with the next case.
      ADD_FAILURE() << "no error for " << ldif;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, QString(message));
    }
  }
}

// --- Writer -------------------------------------------------------------------

struct WriteCase {
  const char* name;
  // A byte array and not a C string, so that a case can hold a NUL.
  QByteArray value;
  // The lines between the DN line and the empty line that closes the record.
  QStringList lines;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

class LdifWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(LdifWrite, Lines) {
  const WriteCase& c = GetParam();
  TLdapEntry e(nullptr, "dc=x");
  // The writer needs no session, so the entry is built with a null one.
  e.GetNamedAttribute("description")->AddValue(c.value);
  TLdifLines ldif;
  ldif.WriteRecord(&e);
  QStringList expected{"dn: dc=x"};
  expected << c.lines << "";
  EXPECT_EQ(ldif.out, expected);
  // The exact lines are checked above; this also reads them back and compares the entry, at the
  // width of 80 that the cases assume.
  EXPECT_EQ(vxfuzz::checkRoundTrip(&e, 80, true), QString());
}

// Gives a single unfolded line, so it suits short values: "description:: " and the encoded text
// together have to fit into 80 characters.
QStringList b64(const QByteArray& v) {
  return {"description:: " + QString::fromLatin1(v.toBase64())};
}

// "description: " takes 13 characters, so 67 more fill a line of 80 exactly and must not fold.
// With 187 the line has 200 characters: the first takes 67 of the value, the next a blank and 79,
// the last a blank and 41. The base64 cases are values that a reader would trim, mistake for
// another form or break into lines; a byte above 127 goes to base64 even when it is valid UTF-8.
const WriteCase kWriteCases[] = {
    {"plain", "a b", {"description: a b"}},
    {"empty", "", {"description:"}},
    {"exactly Wrap characters", QByteArray(67, 'v'), {"description: " + QString(67, 'v')}},
    {"200 characters folded 80 / 1+79 / 1+41",
     QByteArray(187, 'v'),
     {"description: " + QString(67, 'v'), " " + QString(79, 'v'), " " + QString(41, 'v')}},
    {"leading blank", " a", b64(" a")},
    {"leading colon", ":a", b64(":a")},
    {"leading less-than", "<a", b64("<a")},
    {"leading tab", "\ta", b64("\ta")},
    {"trailing blank", "a ", b64("a ")},
    {"byte above 127", "\xc3\xa9", b64("\xc3\xa9")},
    {"LF", "a\nb", b64("a\nb")},
    {"CR", "a\rb", b64("a\rb")},
    {"NUL", QByteArray("a\0b", 3), b64(QByteArray("a\0b", 3))},
    {"inner colon, less-than and blank stay plain", "a: <b c", {"description: a: <b c"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LdifWrite, ::testing::ValuesIn(kWriteCases));

TEST(LdifWriter, RecordWithCommentDnAndWrap) {
  // The CR LF in the DN would break the comment line in two, so the comment shows it escaped, and
  // the DN itself goes out as base64.
  TLdapEntry e(nullptr, "cn=Jérôme\r\nX,dc=x");
  e.GetNamedAttribute("cn")->AddValue(QByteArray("J\xc3\xa9r\xc3\xb4me"));
  e.GetNamedAttribute("mail");  // no values: not written
  TLdapAttribute* d = e.GetNamedAttribute("description");
  d->AddValue(QByteArray("gone"));
  d->AddValue(QByteArray("kept"));
  d->Values(0)->Delete();  // a value pending deletion is no content
  TLdifLines ldif;
  ldif.SetGenerateComments(true);
  ldif.SetWrap(1);
  // 2 is the smallest width that works: a continuation line needs its blank and at least one
  // character of content.
  EXPECT_EQ(ldif.Wrap(), 2);
  ldif.SetWrap(10);
  ldif.WriteRecord(&e);
  // Rebuilds the folding for a width of 10: ten characters on the first line, then a blank and
  // nine more on each following one.
  auto folded = [](const QString& line) {
    QStringList lines{line.left(10)};
    for (qsizetype i = 10; i < line.size(); i += 9) lines << " " + line.mid(i, 9);
    return lines;
  };
  // The comment line is not folded although it is longer than 10 characters.
  QStringList expected{"# dn: cn\\=Jérôme\\0D\\0AX\\,dc\\=x"};
  // "description: kept" has 17 characters, so the cut falls inside the name: "descriptio" and then
  // a blank with the remaining "n: kept". A reader therefore has to unfold before it looks for the
  // colon.
  expected << folded("dn:: " + QString::fromLatin1(e.utf8dn().toBase64()))
           << folded("cn:: SsOpcsO0bWU=") << "descriptio" << " n: kept" << "";
  EXPECT_EQ(ldif.out, expected);
}

TEST(LdifWriter, FoldsNeverSplitASurrogatePair) {
  TLdapEntry e(nullptr, "x");
  // The emoji stand in the name because a value with such bytes would be written as base64,
  // leaving nothing but ASCII to fold.
  e.GetNamedAttribute(QString::fromUtf8("a😀😀😀"))->AddValue(QByteArray("v"));
  // Each emoji takes two UTF-16 units, while a width of 2 leaves room for one after the blank. The
  // three widths move the cuts to different places in the name.
  for (int wrap : {2, 3, 4}) EXPECT_EQ(vxfuzz::checkRoundTrip(&e, wrap, false), QString());
}

// --- Files --------------------------------------------------------------------

class LdifFile : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return dir_.filePath(name); }
  // The file is closed when f goes out of scope, so its bytes are on disk before the caller opens
  // it.
  QString put(const QString& name, const QByteArray& bytes) const {
    QFile f(path(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path(name);
  }
  static QByteArray bytesOf(const QString& file) {
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }
  // Every record of the file, dumped.
  QStringList readAll(const QString& file, TFileEncode* encoding = nullptr) {
    TLDIFFile ldif(file, fmRead);
    // The encoding is known as soon as the file is open, before the first record is read.
    if (encoding) *encoding = ldif.Encoding();
    QStringList records;
    qint64 last = ldif.NumRead();
    while (!ldif.Eof()) {
      TLdapEntry e(&session_, QString());
      ldif.ReadRecord(&e);
      // Every read has to advance the count, even one that yields no entry; a reader that stood
      // still would loop here for ever.
      EXPECT_GT(ldif.NumRead(), last);
      last = ldif.NumRead();
      if (!e.dn().isEmpty()) records << dump(&e);
    }
    return records;
  }
  // The code page is set outside the fixture and would carry over into later tests. TearDown also
  // runs after a failed assertion.
  void TearDown() override { vx::setAnsiCodePage(0); }

  QTemporaryDir dir_;
  StubSession session_;
};

// Covers no bytes at all, only a UTF-8 mark and only a UTF-16 mark. Eof() has to be true before
// any read, since reading at the end throws.
TEST_F(LdifFile, EmptyFilesAreAtTheirEndAtOnce) {
  for (const QByteArray& bytes : {QByteArray(), QByteArray("\xef\xbb\xbf"), QByteArray("\xff\xfe")}) {
    TLDIFFile ldif(put("empty.ldif", bytes), fmRead);
    EXPECT_TRUE(ldif.Eof());
  }
}

TEST_F(LdifFile, ReadsEachEncodingWithAndWithoutMark) {
  // Has to come before the table below, which encodes one case with this code page, and before the
  // reader decodes it.
  vx::setAnsiCodePage(1251);
  // Without a mark the reader has just the bytes to go by. In code page 1251 "Жук" is C6 F3 EA,
  // which is no valid UTF-8 because F3 cannot follow C6, so the two unmarked cases can be told
  // apart.
  const QString text = "dn: cn=Жук,dc=x\r\ncn: Жук\r\n";
  const QString expected = "cn=Жук,dc=x | cn: +Жук";
  const struct {
    const char* name;
    QByteArray bytes;
    TFileEncode encoding;
  } cases[] = {
      {"UTF-8 without mark", text.toUtf8(), feUTF8},
      {"UTF-8 with mark", "\xef\xbb\xbf" + text.toUtf8(), feUTF8},
      {"legacy code page", vx::unicodeToAnsi(text), feAnsi},
      {"UTF-16 LE", TTextStream::Bom(feUnicode_LE) + TTextStream::Encode(text, feUnicode_LE),
       feUnicode_LE},
      {"UTF-16 BE", TTextStream::Bom(feUnicode_BE) + TTextStream::Encode(text, feUnicode_BE),
       feUnicode_BE},
  };
  for (const auto& c : cases) {
    TFileEncode encoding;
    EXPECT_EQ(readAll(put("in.ldif", c.bytes), &encoding), QStringList{expected}) << c.name;
    EXPECT_EQ(encoding, c.encoding) << c.name;
  }
}

TEST_F(LdifFile, AReadErrorEndsTheReaderLoop) {
  // UTF-16 of odd length: the stream's read error once, then the end.
  const QByteArray bytes = TTextStream::Bom(feUnicode_LE) +
                           TTextStream::Encode("dn: a\r\n\r\ndn: b\r\n", feUnicode_LE) + "x";
  TLDIFFile ldif(put("odd.ldif", bytes), fmRead);
  QStringList seen;
  // The guard ends the test after ten rounds should the error come back for ever instead of once.
  for (int guard = 0; !ldif.Eof() && guard < 10; ++guard) {
    TLdapEntry e(&session_, QString());
    try {
      ldif.ReadRecord(&e);
      seen << e.dn();
    } catch (const Exception& x) {
      seen << x.Message;
    }
  }
  // The half code unit follows "dn: b", so the error takes the place of the second record, while
  // the first one is returned intact.
  EXPECT_EQ(seen, (QStringList{"a", "Stream read error"}));
  EXPECT_TRUE(ldif.Eof());
}

TEST_F(LdifFile, WritesUtf8WithoutMarkAndTheOthersWithTheirs) {
  vx::setAnsiCodePage(1251);
  TLdapEntry e(nullptr, "cn=Жук,dc=x");
  e.GetNamedAttribute("cn")->AddValue(QByteArray("\xd0\x96"));
  for (TFileEncode encoding : {feUTF8, feAnsi, feUnicode_LE, feUnicode_BE}) {
    for (bool unix : {false, true}) {
      const QString file = path(QString("out-%1-%2.ldif").arg(encoding).arg(unix));
      TLDIFFile ldif(file, fmWrite);
      ldif.SetUnixWrite(unix);
      ldif.SetGenerateComments(true);
      ldif.WriteRecord(&e);  // re-encoded by the next line
      // Changing the encoding after a record is allowed: the expected bytes below have both
      // records in the new encoding and a single mark at the start, so nothing may be fixed in its
      // final form before Close.
      ldif.SetEncoding(encoding);
      ldif.WriteRecord(&e);
      ldif.Close();
      const QByteArray bytes = bytesOf(file);
      // UTF-8 goes out without a mark, the other three with whatever Bom() gives for them.
      const QByteArray mark = encoding == feUTF8 ? QByteArray() : TTextStream::Bom(encoding);
      EXPECT_TRUE(bytes.startsWith(mark + TTextStream::Encode("# dn: cn\\=Жук", encoding)))
          << encoding;
      const QString eol = unix ? "\n" : "\r\n";
      // The DN and the value are base64 and so plain ASCII. The comment is the one line with
      // Cyrillic letters, which makes it the line that shows whether the code page was applied.
      const QString record = "# dn: cn\\=Жук\\,dc\\=x" + eol + "dn:: " +
                             QString::fromLatin1(e.utf8dn().toBase64()) + eol + "cn:: 0JY=" + eol +
                             eol;
      EXPECT_EQ(bytes, mark + TTextStream::Encode(record + record, encoding)) << encoding;
      EXPECT_EQ(readAll(file).size(), 2);
    }
  }
}

TEST_F(LdifFile, NothingIsWrittenWithoutCloseAndAFailedCloseKeepsTheOldFile) {
  const QString file = put("old.ldif", "dn: old\n");
  TLdapEntry e(nullptr, "dc=new");
  {
    // Goes out of scope without Close, which must leave the existing file untouched.
    TLDIFFile ldif(file, fmWrite);
    ldif.WriteRecord(&e);
  }
  EXPECT_EQ(bytesOf(file), QByteArray("dn: old\n"));

  // Opening for writing does not fail even though the folder is missing; the error comes from
  // Close, so a caller has to be ready for it there.
  TLDIFFile ldif(path("missing/dir/x.ldif"), fmWrite);
  ldif.WriteRecord(&e);
  try {
    ldif.Close();
    ADD_FAILURE() << "no error";
  } catch (const Exception& x) {
    EXPECT_TRUE(x.Message.contains(path("missing/dir/x.ldif"))) << x.Message.toStdString();
  }
}

TEST_F(LdifFile, FailedOpenNamesTheFileAndTheReason) {
  try {
    TLDIFFile ldif(path("none.ldif"), fmRead);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    // The reason is the system's own error text, put after the quoted path.
    EXPECT_EQ(e.Message, "Cannot open file \"" + path("none.ldif") + "\". No such file or directory");
  }
}

TEST_F(LdifFile, AppendWritesAfterTheLastRecord) {
  TLdapEntry e(nullptr, "dc=b");
  e.GetNamedAttribute("dc")->AddValue(QByteArray("b"));
  // The old files end without a line end, with one, and with an empty line after CR LF. Appending
  // has to supply what is missing: otherwise "dc: a" and "dn: dc=b" would run together on one
  // line, or both records would read as one.
  for (const QByteArray& old : {QByteArray("dn: dc=a\ndc: a"), QByteArray("dn: dc=a\ndc: a\n"),
                                QByteArray("dn: dc=a\r\ndc: a\r\n\r\n")}) {
    const QString file = put("append.ldif", old);
    {
      TLDIFFile ldif(file, fmAppend);
      ldif.WriteRecord(&e);
      ldif.Close();
    }
    EXPECT_EQ(readAll(file), (QStringList{"dc=a | dc: +a", "dc=b | dc: +b"})) << old.constData();
  }
}

struct UrlCase {
  const char* name;
  QString url;  // %1: the folder of the test's files
  // As dump() shows it, without the leading "+"; null when an error is expected.
  const char* value;
  const char* error;  // %1 as in url
};

TEST_F(LdifFile, UrlValuesReadLocalRegularFilesOnly) {
  put("photo ä.jpg", QByteArray("\xff\xd8 bytes\n", 9));
  // Opening a FIFO for reading normally blocks until someone writes to it, so a reader that does
  // not guard against this would hang the test.
  ASSERT_EQ(mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
  const QString folder = dir_.path();
  // "/" is left as it is, while the blank and the "ä" become percent codes, so the reader has to
  // decode the URL to find the file. The folder starts with "/", which makes the third slash after
  // "file:".
  const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(folder + "/photo ä.jpg", "/"));
  const UrlCase cases[] = {
      {"three slashes", "file://" + encoded, "<ffd82062797465730a>", nullptr},
      {"localhost", "FILE://localhost" + encoded, "<ffd82062797465730a>", nullptr},
      {"missing file", "file://" + folder + "/none", nullptr,
       "Cannot open file \"%1/none\". No such file or directory"},
      {"FIFO does not wait for a writer", "file://" + folder + "/fifo", nullptr,
       "Cannot open file \"%1/fifo\". Not a regular file."},
      {"folder", "file://" + folder, nullptr, "Cannot open file \"%1\". Not a regular file."},
  };
  for (const UrlCase& c : cases) {
    StubSession session;
    try {
      // The missing file, the FIFO and the folder are handed over as URL files too, so their
      // errors come from what the paths lead to.
      const QString got =
          readFirst("dn: x\njpegPhoto:< " + c.url + "\n", session, nullptr,
                    {folder + "/photo ä.jpg", folder + "/none", folder + "/fifo", folder});
      EXPECT_EQ(got, QString("x | jpegPhoto: +") + c.value) << c.name;
      // Reached when the value was read, so it fails a case that should have ended in an error.
      EXPECT_FALSE(c.error) << c.name;
    } catch (const Exception& e) {
      ASSERT_TRUE(c.error) << c.name << ": " << e.Message.toStdString();
      EXPECT_EQ(e.Message, QString(c.error).arg(folder)) << c.name;
    }
  }
}

// --- Inputs the fuzz target found ---------------------------------------------

TEST(LdifRegressions, FuzzFindingsKeepTheirInvariants) {
  const QDir dir(QString(VX_SOURCE_DIR) + "/tests/directory/data/ldif-regressions");
  const QStringList files = dir.entryList(QDir::Files);
  // A wrong folder gives an empty list, and the loop would then pass without checking anything.
  EXPECT_FALSE(files.isEmpty());
  QTemporaryDir tmp;
  for (const QString& name : files) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Each file is one input, so a new finding is covered by adding its file to the folder. A
    // failure names the file and the loop goes on; the inputs share one scratch path in the
    // temporary folder.
    EXPECT_EQ(vxfuzz::checkLdifInput(f.readAll(), tmp.filePath("input.ldif")), QString()) << name.toStdString();
  }
}

}  // namespace
