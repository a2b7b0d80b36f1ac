/*
 * Sends LDIF on a round trip through a running directory server: entries are written or spelled
 * out as LDIF, loaded with ldapadd, fetched with ldapsearch and parsed by TLDIFFile, then compared
 * with what went in. The fixture holds the shared server, a temporary folder for the files and the
 * entries to write, and run() starts the command-line tools with the server's bind options. Each
 * test works below an organizational unit with a random name, because no test here deletes its
 * entries.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>
#include <memory>

#include "directory/LDAPClasses.h"
#include "directory/Ldif.h"
#include "fuzz/LdifRoundTrip.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

// Written by us, added by ldapadd, read back by ldapsearch and parsed by us:
// DNs and values come back byte for byte.
class LdifServer : public ::testing::TestWithParam<bool> {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the tests may use srv_ and dir_
  // without checking them again.
  void SetUp() override {
    srv_ = &TestServers::instance();
    ASSERT_TRUE(srv_->isValid());
    ASSERT_TRUE(dir_.isValid());
  }

  // The subtree: UTF-8 names, a photo, values the plain form cannot carry, an
  // 8 KB value, a DN with "é" and an escaped ",".
  void fill(const QString& unit) {
    // The entries live on the heap, so the returned pointer stays valid when the vector grows.
    // Call it for parents before children: ldapadd adds in file order, and the server refuses an
    // entry whose parent does not exist yet.
    auto add = [this](const QString& dn) {
      entries_.push_back(std::make_unique<TLdapEntry>(nullptr, dn));
      return entries_.back().get();
    };
    // Asks for the attribute once per value, so it relies on GetNamedAttribute returning the same
    // attribute when the name is repeated.
    auto set = [](TLdapEntry* e, const QString& name, const QList<QByteArray>& values) {
      for (const QByteArray& v : values) e->GetNamedAttribute(name)->AddValue(v);
    };
    TLdapEntry* top = add(unit);
    set(top, "objectClass", {"organizationalUnit"});
    set(top, "ou", {RdnValue(unit).toUtf8()});
    const QString dept = QString::fromUtf8("ou=Отдел,") + unit;
    TLdapEntry* d = add(dept);
    set(d, "objectClass", {"organizationalUnit"});
    set(d, "ou", {"Отдел"});
    TLdapEntry* p = add(QString::fromUtf8("cn=Jérôme Ünal,") + dept);
    QByteArray photo("\xff\xd8\xff\xe0", 4);
    // The fixed seed gives the same photo on each run, so a failure can be repeated.
    QRandomGenerator rnd(20);
    while (photo.size() < 4096) photo.append(char(rnd.bounded(256)));
    // The length is given because the literal holds a NUL. The photo ends at 4096 + 4 = 4100
    // bytes, and its tail of CR, LF, NUL and blank would show any trimming.
    photo.append(QByteArray("\r\n\0 ", 4));
    // The piece has 38 characters, so 216 of them give 8208 bytes.
    QByteArray big;
    while (big.size() < 8192) big.append("0123456789 abcdefghijklmnopqrstuvwxyz ");
    // The piece ends in a blank, which would force base64. The closing "x" keeps the value in
    // plain form, so it crosses the server as many folded lines.
    big.append('x');
    set(p, "objectClass", {"inetOrgPerson"});
    set(p, "cn", {"Jérôme Ünal"});
    set(p, "sn", {"Ünal"});
    set(p, "jpegPhoto", {photo});
    set(p, "description",
        {":colon", "<less", " leading blank", "trailing blank ", "cr\rinside", "line\r\nbreak",
         "lf\nonly", big});
    // The server gives an escaped "," back in its hex form.
    TLdapEntry* s = add("cn=Smith\\2C John," + unit);
    set(s, "objectClass", {"person"});
    set(s, "cn", {"Smith, John"});
    set(s, "sn", {"Smith"});
  }

  // Runs a client tool with a simple bind and waits up to 60 seconds. Without outFile the result
  // is both output channels merged; with it, standard output goes to the file and the result is
  // the error text. A nonzero exit code fails the test but does not stop it.
  QString run(const QString& program, const QStringList& args, const QString& outFile = {}) {
    QProcess p;
    // With an output file the channels stay apart, or the tool's messages would end up inside the
    // LDIF that is parsed later.
    p.setProcessChannelMode(outFile.isEmpty() ? QProcess::MergedChannels
                                              : QProcess::SeparateChannels);
    if (!outFile.isEmpty()) p.setStandardOutputFile(outFile);
    p.start(program, QStringList{"-x", "-H", srv_->ldapUri(), "-D", srv_->adminDn(), "-w",
                                 srv_->adminPassword()} +
                         args);
    p.waitForFinished(60000);
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (!outFile.isEmpty()) out += QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << out.toStdString();
    return out;
  }

  // Not owned: points to the shared instance, which outlives the fixture.
  const TestServers* srv_ = nullptr;
  QTemporaryDir dir_;
  // In the order of writing, parents first.
  std::vector<std::unique_ptr<TLdapEntry>> entries_;
};

TEST_P(LdifServer, WrittenAddedSearchedAndReadBackByteEqual) {
  const bool unixLines = GetParam();
  // Ten hex digits of a random UUID keep runs apart, and the suffix does the same for the two
  // line-end variants.
  const QString unit = QStringLiteral("ou=ldif-%1-%2,%3")
                           .arg(QUuid::createUuid().toString(QUuid::Id128).left(10))
                           .arg(unixLines ? "lf" : "crlf")
                           .arg(srv_->baseDn());
  fill(unit);

  const QString written = dir_.filePath("export.ldif");
  {
    TLDIFFile ldif(written, fmWrite);
    ldif.SetUnixWrite(unixLines);
    ldif.SetGenerateComments(true);
    for (const auto& e : entries_) ldif.WriteRecord(e.get());
    // The file gets its content here; a writer that goes out of scope without Close writes
    // nothing.
    ldif.Close();
  }
  QFile f(written);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  // ldapadd would take a byte order mark as part of the first line.
  EXPECT_FALSE(bytes.startsWith("\xef\xbb\xbf"));
  // This holds for the LF variant although some values contain CR LF: those are written as base64,
  // so a raw CR LF can come only from line ends.
  EXPECT_EQ(bytes.contains("\r\n"), !unixLines);

  run("ldapadd", {"-f", written});
  const QString searched = dir_.filePath("search.ldif");
  // With -LLL the tool leaves out comments and the version line, so the output is plain records.
  // The default scope covers the base entry and the whole subtree.
  run("ldapsearch", {"-LLL", "-b", unit, "(objectClass=*)"}, searched);

  // Declared before the entries that point to it, so it is destroyed after them.
  vxfuzz::StubSession session;
  TLDIFFile ldif(searched, fmRead);
  std::vector<std::unique_ptr<TLdapEntry>> read;
  while (!ldif.Eof()) {
    auto e = std::make_unique<TLdapEntry>(&session, QString());
    ldif.ReadRecord(e.get());
    // A record without a DN is no entry, and counting it would upset the size check below.
    if (!e->dn().isEmpty()) read.push_back(std::move(e));
  }
  ASSERT_EQ(read.size(), entries_.size());
  for (const auto& want : entries_) {
    // The server may return the entries in another order, so they are looked up by DN. The bytes
    // have to match, hence the hex escape in the DN of "Smith, John".
    auto it = std::find_if(read.begin(), read.end(),
                           [&](const auto& e) { return e->utf8dn() == want->utf8dn(); });
    ASSERT_NE(it, read.end()) << want->dn().toStdString();
    for (const TLdapAttribute* a : *want->Attributes()) {
      const TLdapAttribute* got = (*it)->Attributes()->AttributeOf(a->Name());
      ASSERT_TRUE(got) << a->Name().toStdString();
      // Fatal, because the loop below indexes both value lists with the same i. Comparing by index
      // also requires the server to keep the order of the values.
      ASSERT_EQ(got->ValueCount(), a->ValueCount()) << a->Name().toStdString();
      for (int i = 0; i < a->ValueCount(); ++i)
        EXPECT_EQ(got->Values(i)->Data(), a->Values(i)->Data())
            << want->dn().toStdString() << " " << a->Name().toStdString() << " " << i;
    }
  }
}

// Comments folded over several lines, before a record and inside one, as the
// server's own LDIF reader (ldapadd) takes them: what it added and what we
// read of the same file are the same entries.
class LdifComments : public LdifServer {};

// Belongs to a class of its own because one googletest suite cannot mix TEST_F with TEST_P. The
// test has no parameter, so GetParam() must not be called here.
TEST_F(LdifComments, FoldedCommentsReadAsTheServerReadsThem) {
  const QString unit = QStringLiteral("ou=ldif-comments-%1,%2")
                           .arg(QUuid::createUuid().toString(QUuid::Id128).left(10), srv_->baseDn());
  const QString person = "cn=Folded," + unit;
  // A reader that dropped just the "#" line would glue the continuation to the line before it,
  // giving sn the value "beforefolded onto a second line". The folded description shows that
  // ordinary folding still works next to it: "fol" and "ded value" give "folded value".
  const QString text = "# the unit, in a comment that is\n  folded\n"
                       "dn: " + unit + "\nobjectClass: organizationalUnit\nou: " + RdnValue(unit) +
                       "\n\n# the person\n folded\ndn: " + person +
                       "\nobjectClass: person\ncn: Folded\nsn: before\n"
                       "# a comment that is\n folded onto a second line\n"
                       "description: fol\n ded value\n# the last\n line\n";
  const QString file = dir_.filePath("comments.ldif");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
  }
  run("ldapadd", {"-f", file});
  const QString searched = dir_.filePath("search.ldif");
  run("ldapsearch", {"-LLL", "-b", unit, "(objectClass=*)"}, searched);

  auto readAll = [](const QString& path, std::vector<std::unique_ptr<TLdapEntry>>& out,
                    vxfuzz::StubSession& session) {
    TLDIFFile ldif(path, fmRead);
    while (!ldif.Eof()) {
      auto e = std::make_unique<TLdapEntry>(&session, QString());
      ldif.ReadRecord(e.get());
      if (!e->dn().isEmpty()) out.push_back(std::move(e));
    }
  };
  vxfuzz::StubSession session;
  std::vector<std::unique_ptr<TLdapEntry>> ours, server;
  // An exception here means that our reader refuses a file ldapadd has accepted, so its message
  // becomes the failure text.
  try {
    readAll(file, ours, session);
  } catch (const Exception& e) {
    FAIL() << e.Message.toStdString();
  }
  readAll(searched, server, session);
  ASSERT_EQ(ours.size(), 2u);
  ASSERT_EQ(server.size(), 2u);
  for (const auto& want : server) {
    auto it = std::find_if(ours.begin(), ours.end(), [&](const auto& e) {
      // Normalized on both sides, so a different spelling of the same DN by the server does not
      // count.
      return NormalizedDn(e->dn()) == NormalizedDn(want->dn());
    });
    ASSERT_NE(it, ours.end()) << want->dn().toStdString();
    // Together with the lookup by name below, equal counts rule out an extra attribute made from
    // comment text.
    EXPECT_EQ((*it)->Attributes()->Count(), want->Attributes()->Count()) << want->dn().toStdString();
    for (const TLdapAttribute* a : *want->Attributes()) {
      const TLdapAttribute* got = (*it)->Attributes()->AttributeOf(a->Name());
      ASSERT_TRUE(got) << a->Name().toStdString();
      QStringList gotValues, wantValues;
      for (int i = 0; i < got->ValueCount(); ++i) gotValues << got->Values(i)->AsString();
      for (int i = 0; i < a->ValueCount(); ++i) wantValues << a->Values(i)->AsString();
      // Joining the values checks their number, order and text in one comparison.
      EXPECT_EQ(gotValues.join('|').toStdString(), wantValues.join('|').toStdString())
          << want->dn().toStdString() << " " << a->Name().toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LineEnds, LdifServer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LF" : "CRLF"; });

}  // namespace
