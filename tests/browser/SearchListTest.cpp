// A search's hits on the slapd fixture: what is fetched and shown, sorting,
// stopping, and the export of all or some rows read back by independent
// readers (the LDIF reader, QXmlStreamReader, an RFC 4180 reader of its own).
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <map>
#include <memory>
#include <ostream>

#include "browser/Search.h"
#include "directory/Config.h"
#include "directory/DBConnection.h"
#include "directory/LDAPClasses.h"
#include "directory/Ldif.h"
#include "directory/TextFile.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

// Rows of a CSV file by RFC 4180: fields split at commas, quoted fields with
// doubled quotes and line breaks inside, every record ended by CR LF.
QList<QStringList> readCsv(const QString& text, bool* wellFormed) {
  QList<QStringList> rows;
  QStringList row;
  QString field;
  // quoted stays set from a field's opening quote until the field ends, inQuotes only between the
  // two quotes. So in "a"b the b is met with quoted still set and makes the text malformed instead
  // of passing as part of the field.
  bool quoted = false, inQuotes = false;
  *wellFormed = true;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (inQuotes) {
      if (c != u'"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == u'"') {
        // Inside quotes a pair stands for one quote, so "p""q" reads as p"q; the extra step keeps
        // the second of the pair from being taken as the closing quote.
        field += u'"';
        ++i;
      } else {
        inQuotes = false;
      }
      continue;
    }
    if (c == u'"') {
      // A quote may only open a field. In a"b it comes after text, so the text is marked
      // malformed, but reading goes on and the caller still gets the rows to print.
      if (!field.isEmpty() || quoted) *wellFormed = false;
      inQuotes = quoted = true;
    } else if (c == u',') {
      row << field;
      field.clear();
      quoted = false;
    } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      // Only CR LF outside quotes ends a record. A CR or LF alone falls through to the last branch
      // and becomes part of the field, so an export with bare line feeds yields too few rows.
      row << field;
      rows << row;
      row.clear();
      field.clear();
      quoted = false;
      ++i;
    } else {
      if (quoted) *wellFormed = false;
      field += c;
    }
  }
  // After the last CR LF all three must be clear; text left in a field or row means that the final
  // record was not ended. An empty text gives no rows and counts as well formed.
  if (inQuotes || !field.isEmpty() || !row.isEmpty()) *wellFormed = false;
  return rows;
}

// One run of the export test: format, encoding, and whether the row list or a null pointer for all
// rows is passed.
struct ExportCase {
  const char* name;
  TSearchExportKind kind;
  TFileEncode encoding;
  bool selected;  // rows 0, 2 and 3 only
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ExportCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ExportCase& c, std::ostream* os) {
  *os << c.name;
}

// The entries are created once for a suite and shared by its tests, while the session and the
// folder are members and so new for each test; a setting changed on the session does not reach the
// next test.
class SearchList : public ::testing::Test {
 protected:
  // Runs once before the first test of a suite. SearchExport inherits it but is a suite of its
  // own, so it runs again there and puts a new unit into unit_.
  static void SetUpTestSuite() {
    const TestServers& srv = TestServers::instance();
    ASSERT_TRUE(srv.isValid());
    // Eight random hexadecimal digits, padded with zeros (255 gives 000000ff), keep this run's
    // entries apart from those another run left under the same base.
    unit_ = QString("ou=search-%1,%2")
                .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'))
                .arg(srv.baseDn());
    // The unit comes first in the LDIF because a server adds an entry only below a parent that
    // exists.
    QString ldif = "dn: " + unit_ + "\nobjectClass: organizationalUnit\nou: " + RdnValue(unit_) +
                   "\n\n";
    // An empty mail or description means that the attribute is left out. The surnames sort
    // differently from the common names, so a sort by the wrong key shows, and the comma, the
    // quotes and the line break are what a CSV writer must quote.
    const char* people[][4] = {
        // cn, sn, mail, description (base64 when it has a line break)
        {"Anna Berg", "Berg", "anna@example.com", "Sales, North"},
        {"Say \"Hi\"", "Hi", "", "bGluZSBvbmUKbGluZSB0d28="},  // "line one\nline two"
        {"Carl", "Carl", "", ""},
        {"Bert", "Zed", "b@x.org", ""},
        {"Dora", "Adams", "", ""},
    };
    for (const auto& p : people) {
      // The name is escaped in the DN only; the cn line holds the raw value, so Say "Hi" is stored
      // with plain quotes.
      ldif += "dn: cn=" + EscapeDnString(p[0]) + "," + unit_ +
              "\nobjectClass: inetOrgPerson\ncn: " + p[0] + "\nsn: " + p[1] + "\n";
      if (*p[2]) ldif += QString("mail: ") + p[2] + "\n";
      // The closing '=' alone decides between base64 and plain text. A new base64 value without
      // padding, or a plain one ending in '=', would be written with the wrong marker.
      if (*p[3]) ldif += QString(QString(p[3]).endsWith('=') ? "description:: " : "description: ") +
                         p[3] + "\n";
      ldif += "\n";
    }
    QString out;
    ASSERT_TRUE(vxtest::ldapModify(srv, ldif, &out)) << out.toStdString();
  }

  void SetUp() override {
    const TestServers& srv = TestServers::instance();
    session_.SetServer(srv.ldapHost());
    session_.SetPort(srv.ldapPort());
    session_.SetUser(srv.adminDn());
    session_.SetPassword(srv.adminPassword());
    // With two entries a page the five people need three pages, so each full search here also
    // covers the joining of pages. ProgressAndStop counts on this number.
    session_.PageSize = 2;
    session_.Connect();
  }

  // Finds the five people but not the unit, which has another object class. A server promises no
  // order, so the hits are sorted by DN, and the tests can rely on row 0 Anna, 1 Bert, 2 Carl, 3
  // Dora and 4 Say "Hi".
  std::unique_ptr<TSearchList> search(const QString& attributes,
                                      const TSearchProgress* progress = nullptr) {
    auto list = std::make_unique<TSearchList>(&session_, unit_, "(objectClass=inetOrgPerson)",
                                              attributes, 2, 0, progress);
    list->Sort(-1, true);
    return list;
  }

  // Cuts each caption at its first comma, which leaves the RDN as long as no name in the table
  // contains a comma.
  static QStringList captions(const TSearchList& l) {
    QStringList c;
    for (int i = 0; i < l.Count(); ++i) c << l.RowCaption(i).section(u',', 0, 0);
    return c;
  }

  // Static because SetUpTestSuite fills it before any fixture object exists.
  static QString unit_;
  TLDAPSession session_;
  QTemporaryDir dir_;
};

QString SearchList::unit_;

TEST_F(SearchList, AttributesAndColumns) {
  // sn and SN count as one name, the blank before cn is dropped and the names come back sorted.
  // The "*" is kept as an attribute to fetch but makes no column, so four attributes give three
  // columns.
  auto l = search("sn,mail,*,SN, cn");
  EXPECT_EQ(l->Attributes(), QStringList({"*", "cn", "mail", "sn"}));
  EXPECT_EQ(l->Columns(), QStringList({"cn", "mail", "sn"}));
  ASSERT_EQ(l->Count(), 5);
  // "*" fetched every user attribute; objectclass comes always.
  TLdapEntry* anna = l->Entries()->Items(0);
  EXPECT_TRUE(anna->Attributes()->AttributeOf("description"));
  EXPECT_TRUE(anna->Attributes()->AttributeOf("objectClass"));
  EXPECT_EQ(l->RowCaption(0), "cn=Anna Berg," + unit_);
  // Cells follow the sorted columns cn, mail, sn and not the order of the request, which began
  // with sn.
  EXPECT_EQ(l->RowCells(0), QStringList({"Anna Berg", "anna@example.com", "Berg"}));
  EXPECT_EQ(l->RowCell(2, 1), "");  // Carl has no mail
  // Without "*", only what was named (and objectclass) arrives.
  auto named = search("mail");
  EXPECT_FALSE(named->Entries()->Items(0)->Attributes()->AttributeOf("sn"));
}

TEST_F(SearchList, SortByDnAndByAttribute) {
  auto l = search("sn");
  EXPECT_EQ(captions(*l), QStringList({"cn=Anna Berg", "cn=Bert", "cn=Carl", "cn=Dora",
                                       "cn=Say \"Hi\""}));
  // Column 0 is sn, the only one asked for; the surnames run Adams, Berg, Carl, Hi, Zed, which
  // puts Dora first and Bert last.
  l->Sort(0, true);
  EXPECT_EQ(captions(*l), QStringList({"cn=Dora", "cn=Anna Berg", "cn=Carl", "cn=Say \"Hi\"",
                                       "cn=Bert"}));
  l->Sort(0, false);
  EXPECT_EQ(captions(*l).front(), "cn=Bert");
}

TEST_F(SearchList, ProgressAndStop) {
  QStringList texts;
  int pages = 0;
  // The first function receives the progress texts, the second is asked whether to stop and says
  // yes on its second call. Both hold references to locals, so these must outlive the search.
  TSearchProgress progress{[&](const QString& t) { texts << t; }, [&] { return ++pages == 2; }};
  auto l = search("cn", &progress);
  // Two entries a page: stopped after the second page.
  EXPECT_EQ(l->Count(), 4);
  EXPECT_EQ(texts.first(), "Reading: 2 objects retrieved. Press ESC to abort...");
  EXPECT_EQ(texts.last(), "4 object(s) retrieved.");
  // A search that was stopped must also leave the session's alias setting as it was.
  EXPECT_EQ(session_.DereferenceAliases(), 0);
}

TEST_F(SearchList, DereferencingIsForTheSearchOnly) {
  session_.SetDereferenceAliases(1);
  TSearchList l(&session_, unit_, "(cn=Carl)", "cn", 2, 3, nullptr);
  EXPECT_EQ(l.Count(), 1);
  EXPECT_EQ(session_.DereferenceAliases(), 1);
  // The base does not exist, so the constructor throws and no list object is left to put the
  // setting back later; it must still be 1 afterwards, as after the successful search above.
  EXPECT_THROW(TSearchList(&session_, "ou=missing," + unit_, "(cn=*)", "", 2, 3, nullptr), ErrLDAP);
  EXPECT_EQ(session_.DereferenceAliases(), 1);
}

class SearchExport : public SearchList, public ::testing::WithParamInterface<ExportCase> {};

// Exports the list, works out which DNs the file must hold, then checks the byte-order mark and
// reads the content back by a reader suited to the format. The rows must come back in list order,
// not merely as a set.
TEST_P(SearchExport, ReadsBack) {
  const ExportCase& c = GetParam();
  auto l = search("cn,description,mail");
  // Row 1 is left out in the middle, so an export that took the first three rows instead of the
  // listed ones would fail.
  const std::vector<int> rows{0, 2, 3};
  const QString file = dir_.filePath("export");
  ExportSearchList(*l, c.selected ? &rows : nullptr, c.kind, c.encoding, file);
  std::vector<int> expected = rows;
  if (!c.selected) expected = {0, 1, 2, 3, 4};
  QStringList dns;
  for (int r : expected) dns << l->Entries()->Items(r)->dn();

  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  const QByteArray bom = TTextStream::Bom(c.encoding);
  // The Unicode encodings carry their mark (LDIF's UTF-8 none: the tools would
  // read it as text).
  const bool ldif = c.kind == ekLdifWindows || c.kind == ekLdifUnix;
  if (!ldif || c.encoding != feUTF8) {
    EXPECT_TRUE(bytes.startsWith(bom));
  }
  TTextStream stream;
  stream.LoadFromBytes(bytes);
  // The header is read before the text is taken so that the mark is not part of it. Left in, it
  // would stand before the first quote, and readCsv would call the text malformed.
  stream.ReadHeader();
  const QString text = stream.GetText();

  switch (c.kind) {
    case ekLdifWindows:
    case ekLdifUnix: {
      // Both directions are tested: the Windows kind must have CR LF and the Unix kind must have
      // none.
      EXPECT_EQ(text.contains("\r\n"), c.kind == ekLdifWindows);
      TLDIFFile reader(file, fmRead);
      QStringList read;
      std::map<QString, QString> descriptions;
      while (!reader.Eof()) {
        // An entry without a connection or a DN serves as a plain holder that ReadRecord fills; a
        // new one for each record keeps values of the last record out.
        TLdapEntry e(nullptr, QString());
        reader.ReadRecord(&e);
        // A record that gives no DN is not an entry and would otherwise add an empty name to the
        // list.
        if (e.dn().isEmpty()) continue;
        read << e.dn();
        if (TLdapAttribute* d = e.Attributes()->AttributeOf("description"))
          descriptions[e.dn()] = d->AsString();
      }
      EXPECT_EQ(read, dns);
      EXPECT_EQ(descriptions[dns[0]], "Sales, North");
      // Row 4 is in the file only when all rows were exported; with three selected rows dns[4]
      // would be out of range.
      if (!c.selected) {
        EXPECT_EQ(descriptions[dns[4]], "line one\nline two");
      }
      break;
    }
    case ekCsv: {
      bool wellFormed = false;
      const QList<QStringList> csv = readCsv(text, &wellFormed);
      EXPECT_TRUE(wellFormed) << text.toStdString();
      // Stops here on a wrong count, since the loop indexes csv by the expected rows.
      ASSERT_EQ(csv.size(), qsizetype(expected.size()));
      for (size_t i = 0; i < expected.size(); ++i) {
        // The first field of a record is the DN caption; the cells begin at field 1. With the
        // columns cn, description and mail, the description is therefore field 2.
        EXPECT_EQ(csv[qsizetype(i)].front(), l->RowCaption(expected[i]));
        EXPECT_EQ(csv[qsizetype(i)].mid(1), l->RowCells(expected[i]));
      }
      if (!c.selected) {
        EXPECT_EQ(csv[4][0], "cn=Say \"Hi\"," + unit_);
        EXPECT_EQ(csv[4][2], "line one\nline two");
      }
      EXPECT_EQ(csv[0][2], "Sales, North");
      break;
    }
    case ekDsml: {
      QXmlStreamReader xml(text);
      QStringList read;
      // On broken XML the reader also reports the end, so the loop stops in either case and only
      // hasError afterwards tells a fault from a complete document.
      while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"entry")
          read << xml.attributes().value("dn").toString();
      }
      EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
      EXPECT_EQ(read, dns);
      break;
    }
  }
}

// Each kind is run with all rows and with selected ones. LdifUnixAll is UTF-16, which makes it the
// one LDIF case whose byte-order mark is tested.
INSTANTIATE_TEST_SUITE_P(
    Formats, SearchExport,
    ::testing::Values(ExportCase{"LdifWindowsAll", ekLdifWindows, feUTF8, false},
                      ExportCase{"LdifWindowsSelected", ekLdifWindows, feUTF8, true},
                      ExportCase{"LdifUnixAll", ekLdifUnix, feUnicode_LE, false},
                      ExportCase{"LdifUnixSelected", ekLdifUnix, feUTF8, true},
                      ExportCase{"CsvAllUtf16", ekCsv, feUnicode_LE, false},
                      ExportCase{"CsvSelectedBigEndian", ekCsv, feUnicode_BE, true},
                      ExportCase{"CsvAllUtf8", ekCsv, feUTF8, false},
                      ExportCase{"DsmlAll", ekDsml, feUTF8, false},
                      ExportCase{"DsmlSelectedUtf16", ekDsml, feUnicode_LE, true}));

// A file that cannot be opened gives empty bytes, so the failure shows in the comparison that uses
// them.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The values of an ldapsearch -LLL text by "attribute", decoded.
std::map<QString, QList<QByteArray>> ldifValues(const QByteArray& ldif) {
  std::map<QString, QList<QByteArray>> values;
  for (const QByteArray& line : ldif.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    // Skips blank lines, lines without a name and continuation lines. Folded values are not
    // joined, so the input must come from ldapsearch with wrapping turned off.
    if (colon <= 0 || line.startsWith(' ')) continue;
    const QString name = QString::fromLatin1(line.left(colon)).toLower();
    // In "sn: x" the value starts two characters after the colon; in "l:: bGlu" a second colon
    // follows at once and the base64 starts three after the first.
    values[name] << (line.mid(colon + 1).startsWith(':')
                         ? QByteArray::fromBase64(line.mid(colon + 3))
                         : line.mid(colon + 2));
  }
  return values;
}

// Values that are no text (bytes, a photo, a text with control characters,
// a text that would read as the marker) go into the cells as the LDIF export
// writes them, ":: " and base64, and decode to what slapd holds; text stays
// text, and no control character but line breaks reaches the file.
TEST(SearchCsv, ValuesThatAreNoTextAsInLdif) {
  const TestServers& srv = TestServers::instance();
  ASSERT_TRUE(srv.isValid());
  const QString unit = QString("ou=csv-%1,%2")
                           .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'))
                           .arg(srv.baseDn());
  // The length is given because the bytes contain a zero, at which a plain C string would end.
  QByteArray photo("\xff\xd8\xff\xe0\0\x01\r\n", 8);
  const auto b64 = [](const QByteArray& v) { return QString::fromLatin1(v.toBase64()); };
  // The surname has a letter outside ASCII and the l value a line break, and both must stay text.
  // The title is readable too, but begins with the marker ":: " and would be decoded by mistake if
  // it were written plainly.
  const QString ldif =
      "dn: " + unit + "\nobjectClass: organizationalUnit\nou: " + RdnValue(unit) + "\n\n" +
      "dn: cn=bin," + unit + "\nobjectClass: inetOrgPerson\ncn: bin\nsn: S\xc3\xbc\n" +
      "jpegPhoto:: " + b64(photo) + "\nuserPassword:: " + b64(QByteArray("\x00\xff\xfe", 3)) +
      "\ndescription:: " + b64("bell\x07 and text") + "\ntitle:: " + b64(":: not base64") +
      "\nl:: " + b64("line\r\nbreak") + "\n\n";
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(srv, ldif, &out)) << out.toStdString();

  TLDAPSession session;
  session.SetServer(srv.ldapHost());
  session.SetPort(srv.ldapPort());
  session.SetUser(srv.adminDn());
  session.SetPassword(srv.adminPassword());
  session.Connect();
  TSearchList list(&session, unit, "(cn=bin)", "description,jpegPhoto,l,sn,title,userPassword", 2,
                   0, nullptr);
  ASSERT_EQ(list.Count(), 1);
  QTemporaryDir dir;
  const QString file = dir.filePath("export.csv");
  ExportSearchList(list, nullptr, ekCsv, feUTF8, file);
  const QByteArray bytes = readFile(file);
  // The cast matters where char is signed: the UTF-8 bytes of the surname would be negative there
  // and fail the comparison with 0x20.
  for (const char c : bytes) EXPECT_TRUE(uchar(c) >= 0x20 || c == '\r' || c == '\n') << int(c);
  bool wellFormed = false;
  const QList<QStringList> csv = readCsv(QString::fromUtf8(bytes), &wellFormed);
  ASSERT_TRUE(wellFormed) << bytes.toStdString();
  ASSERT_EQ(csv.size(), 1);
  // The DN and the six columns.
  ASSERT_EQ(csv[0].size(), 7);

  QProcess p;
  // Reads the same entry with OpenLDAP's own tool, so the expected values do not come from the
  // code under test.
  p.start("ldapsearch",
          {"-x", "-LLL", "-o", "ldif-wrap=no", "-H", srv.ldapUri(), "-D", srv.adminDn(), "-w",
           srv.adminPassword(), "-b", "cn=bin," + unit, "-s", "base"});
  p.waitForFinished(60000);
  const auto theirs = ldifValues(p.readAllStandardOutput());
  const QStringList columns = list.Columns();
  for (qsizetype i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE(columns[i].toStdString());
    const QString cell = csv[0][i + 1];
    // The keys are lower case, so the column name must be too. An attribute that ldapsearch did
    // not return makes at() throw, which fails the test.
    const QByteArray held = theirs.at(columns[i].toLower()).value(0);
    const bool text = columns[i] == "sn" || columns[i] == "l";
    EXPECT_EQ(cell.startsWith(":: "), !text) << cell.toStdString();
    // The three characters of the marker are cut off before decoding. For l this also shows that
    // CR LF inside a quoted field comes back unchanged.
    EXPECT_EQ(text ? cell.toUtf8() : QByteArray::fromBase64(cell.mid(3).toLatin1()), held);
  }
}

// An offline directory's hits keep their empty values in the LDIF and the
// DSML export, as its own save does: libldap reads from the LDIF export the
// records it reads from the file.
TEST(SearchExportOffline, EmptyValuesKept) {
  QTemporaryDir dir;
  TDBAccount account("offline.ldif");
  account.SetFileName(dir.filePath("offline.ldif"));
  {
    // The block closes the file, and so writes out its buffer, before the connection opens it.
    QFile f(account.FileName());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        "dn: dc=x\nobjectClass: dcObject\ndc: x\ndescription:\n\n"
        "dn: cn=a,dc=x\nobjectClass: person\ncn: a\nsn: a\nuserPassword:\n"
        "description: one\ndescription:\n");
  }
  TDBConnection conn(&account);
  TSearchList list(&conn, "", "(objectClass=*)", "cn", 2, 0, nullptr);
  ASSERT_EQ(list.Count(), 2);
  const QString exported = dir.filePath("export.ldif");
  ExportSearchList(list, nullptr, ekLdifUnix, feUTF8, exported);
  // Both files go through the same libldap reader, so differences in layout do not count, only
  // differences in the records.
  EXPECT_EQ(vxtest::libldapRecords(exported).toStdString(),
            vxtest::libldapRecords(account.FileName()).toStdString())
      << readFile(exported).toStdString();

  const QString dsml = dir.filePath("export.xml");
  ExportSearchList(list, nullptr, ekDsml, feUTF8, dsml);
  QXmlStreamReader xml(readFile(dsml));
  QStringList values;  // "dn|attribute|value"
  QString dn, attribute;
  // dn and attribute keep the last element opened around a value, which gives each value its full
  // path. An empty value element reads as an empty string and leaves a line such as
  // "dc=x|description|", so a dropped value would show as a missing line.
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == u"entry") dn = xml.attributes().value("dn").toString();
    if (xml.name() == u"attr") attribute = xml.attributes().value("name").toString();
    if (xml.name() == u"value") values << dn + u'|' + attribute + u'|' + xml.readElementText();
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(values.join(u'\n').toStdString(),
            "dc=x|dc|x\ndc=x|description|\ncn=a,dc=x|cn|a\ncn=a,dc=x|sn|a\n"
            "cn=a,dc=x|userPassword|\ncn=a,dc=x|description|one\ncn=a,dc=x|description|");
}

TEST(CsvLine, QuotingRules) {
  EXPECT_EQ(CsvLine("cn=a", {}), "\"cn=a\"");
  // A lone empty cell is written as a pair of quotes, while the empty cell before others in the
  // next case leaves nothing between its commas.
  EXPECT_EQ(CsvLine("cn=a", {""}), "\"cn=a\",\"\"");
  EXPECT_EQ(CsvLine("cn=\"q\"", {"", "x y", "p\"q", "tab\there", "plain"}),
            "\"cn=\"\"q\"\"\",,\"x y\",\"p\"\"q\",\"tab\there\",plain");
}

// A directory value that a spreadsheet would run as a formula is written so
// that it shows as text.
TEST(CsvLine, FormulasFromTheDirectoryStayText) {
  struct Case {
    const char* cell;
    const char* written;
  };
  // An apostrophe goes before a cell that starts with =, +, -, @, a tab or a CR; the same signs
  // further in, as in 1-2, change nothing, and an apostrophe already there is not doubled. Quoting
  // comes after it, so the apostrophe stands inside the quotes, and -2+3 needs none.
  for (const Case& c :
       {Case{"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        Case{"+1+cmd|' /C calc'!A0", "\"'+1+cmd|' /C calc'!A0\""}, Case{"-2+3", "'-2+3"},
        Case{"@SUM(A1)", "'@SUM(A1)"}, Case{"\t=1", "\"'\t=1\""}, Case{"\r=1", "\"'\r=1\""},
        Case{"a=1", "a=1"}, Case{"'quoted", "'quoted"}, Case{"1-2", "1-2"}}) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(CsvLine("cn=a", {"x", c.cell}), QString("\"cn=a\",x,") + c.written);
  }
}

}  // namespace
