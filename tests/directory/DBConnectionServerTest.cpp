/*
 * Checks the offline LDIF directory against a live LDAP server and against libldap's own reader.
 * Entries travel from the server into an LDIF file, are loaded and edited through a connection,
 * saved, and go back to the server under another parent; or one file is both loaded offline and
 * fed to ldapadd. contentsBelow turns a loaded tree into a map that compares equal whatever the
 * order of entries and values. The first two tests need the test server, while the last works on
 * files in a temporary folder.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>
#include <memory>

#include "directory/Config.h"
#include "directory/DBConnection.h"
#include "directory/Ldif.h"
#include "directory/ScriptedInteraction.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

// Relative DN (normalised) -> attribute (lower case) -> sorted value bytes.
using Contents = QMap<QString, QMap<QString, QList<QByteArray>>>;

// Walks the tree with its own stack and keys the nodes by their DN without the base, so trees
// below different bases can be compared. With base dc=x, the node cn=a,dc=x is stored under its
// cn=a part.
Contents contentsBelow(const TEntryNode* root, const QString& base) {
  Contents out;
  std::vector<const TEntryNode*> pending{root};
  // The comma is part of the suffix, so a node whose DN is the base itself fails the check below.
  const QString suffix = u',' + NormalizedDn(base);
  while (!pending.empty()) {
    const TEntryNode* n = pending.back();
    pending.pop_back();
    for (const TLdapEntry* c : *n->Children()) pending.push_back(static_cast<const TEntryNode*>(c));
    if (n == root) continue;
    QString dn = NormalizedDn(n->dn());
    EXPECT_TRUE(dn.endsWith(suffix)) << dn.toStdString();
    dn.chop(suffix.size());
    auto& attrs = out[dn];
    for (const TLdapAttribute* a : *n->Attributes()) {
      QList<QByteArray> values;
      for (int i = 0; i < a->ValueCount(); ++i)
        if (a->Values(i)->IsPresent()) values << a->Values(i)->Data();
      // A server promises no order of values, so they are compared sorted. An attribute with no
      // present value keeps an empty list and so differs from a missing one.
      std::sort(values.begin(), values.end());
      attrs[a->Name().toLower()] = values;
    }
  }
  return out;
}

// Taken from the server, edited offline, saved, added again elsewhere and
// taken back: the same entries with the same value bytes.
TEST(DBConnectionServer, SubtreeTakenEditedSavedAndAddedBack) {
  const TestServers& srv = TestServers::instance();
  ASSERT_TRUE(srv.isValid());
  QTemporaryDir dir;
  // Ten hex digits of a fresh UUID keep this run's entries apart from those of other runs on the
  // same server.
  const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
  const QString unit = "ou=off-" + tag + "," + srv.baseDn();
  const QString target = "ou=moved-" + tag + "," + srv.baseDn();
  // The length is given because the bytes are not text; the fixed seed makes the same 3000 bytes
  // in each run.
  QByteArray photo("\xff\xd8\xff\xe0", 4);
  QRandomGenerator rnd(27);
  while (photo.size() < 3000) photo.append(char(rnd.bounded(256)));
  QString seed = "dn: " + unit + "\nobjectClass: organizationalUnit\nou: off-" + tag + "\n\n";
  seed += "dn: " + target + "\nobjectClass: organizationalUnit\nou: moved-" + tag + "\n\n";
  seed += QString::fromUtf8("dn: ou=Отдел,") + unit +
          QString::fromUtf8("\nobjectClass: organizationalUnit\nou: Отдел\n\n");
  // The first description needs base64: a reader drops blanks after the colon, so a plain line
  // would lose the leading one.
  seed += QString::fromUtf8("dn: cn=Jérôme Ünal,ou=Отдел,") + unit +
          QString::fromUtf8("\nobjectClass: inetOrgPerson\ncn: Jérôme Ünal\nsn: Ünal\n") +
          "jpegPhoto:: " + QString::fromLatin1(photo.toBase64()) +
          "\ndescription::" + QString::fromLatin1(QByteArray(" leading blank").toBase64()) +
          "\ndescription: second\n\n";
  // The escaped comma belongs to the value, so this entry is a direct child of the unit.
  seed += "dn: cn=Smith\\, John," + unit + "\nobjectClass: person\ncn: Smith, John\nsn: Smith\n\n";
  seed += "dn: cn=Gone," + unit + "\nobjectClass: person\ncn: Gone\nsn: Gone\n\n";
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(srv, seed, &out)) << out.toStdString();

  TDBAccount account("taken.ldif");
  account.SetFileName(dir.filePath("taken.ldif"));
  // The search fills the account's file, so it has to come before the connection that loads it.
  ASSERT_TRUE(vxtest::ldapSearch(srv, unit, account.FileName(), &out)) << out.toStdString();
  ScriptedInteraction si;
  TDBConnection conn(&account);
  {
    TLdapEntryList hits;
    conn.Search("(sn=Ünal)", "", LDAP_SCOPE_SUBTREE, {}, false, &hits);
    ASSERT_EQ(hits.Count(), 1);
    TLdapEntry* person = hits[0];
    person->GetNamedAttribute("sn")->SetAsString("Unal");
    person->GetNamedAttribute("description")->DeleteValue("second");
    person->GetNamedAttribute("description")->AddValue(QString::fromUtf8("trailing é "));
    person->Write();
  }
  // Spelled cn=Gone in the seed: the deletion has to find the node in another case.
  conn.DeleteEntry("cn=gone," + unit);
  TLdapEntry added(&conn, "cn=Added,ou=Отдел," + unit);
  added.GetNamedAttribute("objectClass")->AddValue("person");
  added.GetNamedAttribute("cn")->AddValue("Added");
  added.GetNamedAttribute("sn")->AddValue("Added");
  // The length of 13 keeps the bytes after the NUL, where a plain C string would end at 9.
  added.GetNamedAttribute("userPassword")->AddValue(QByteArray("bytes\r\nin\0 it", 13));
  added.Write();
  // Answers the save question that Disconnect asks because of the edits; the file is rewritten
  // there.
  si.replies = {{vx::ModalResult::Yes}};
  conn.Disconnect();
  ASSERT_EQ(si.questions.size(), 1);
  const Contents edited = contentsBelow(conn.Root(), srv.baseDn());
  // The unit, the department, Jérôme, Smith and Added; Gone is deleted and the target unit lies
  // outside the search.
  ASSERT_EQ(edited.size(), 5);

  // The saved file below the empty unit.
  TDBAccount savedAccount("saved.ldif");
  // Loads the file that Disconnect has just written, so what goes back to the server comes from
  // the saved bytes and not from the tree in memory.
  savedAccount.SetFileName(account.FileName());
  TDBConnection saved(&savedAccount);
  const QString moved = dir.filePath("moved.ldif");
  {
    TLDIFFile ldif(moved, fmWrite);
    std::vector<const TEntryNode*> pending{saved.Root()};
    while (!pending.empty()) {
      const TEntryNode* n = pending.front();
      // A node's children join the queue when it is taken out, so parents are written before them.
      // The server refuses an entry whose parent does not exist yet.
      pending.erase(pending.begin());
      for (const TLdapEntry* c : *n->Children()) pending.push_back(static_cast<const TEntryNode*>(c));
      if (n == saved.Root()) continue;
      ASSERT_TRUE(n->dn().endsWith(srv.baseDn(), Qt::CaseInsensitive)) << n->dn().toStdString();
      // Cuts off the base but leaves the comma before it: ou=off-T,BASE becomes
      // ou=off-T,ou=moved-T,BASE. The check above makes cutting by length valid.
      TLdapEntry copy(nullptr, n->dn().left(n->dn().size() - srv.baseDn().size()) + target);
      n->Clone(&copy);
      ldif.WriteRecord(&copy);
    }
    ldif.Close();
  }
  QFile f(moved);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  ASSERT_TRUE(vxtest::ldapModify(srv, QString::fromUtf8(f.readAll()), &out)) << out.toStdString();

  TDBAccount backAccount("back.ldif");
  backAccount.SetFileName(dir.filePath("back.ldif"));
  ASSERT_TRUE(vxtest::ldapSearch(srv, "ou=off-" + tag + "," + target, backAccount.FileName(), &out))
      << out.toStdString();
  TDBConnection back(&backAccount);
  // Both maps leave out their own base, so the unit has the same key on either side although it
  // now lies below the target.
  EXPECT_EQ(contentsBelow(back.Root(), target), edited);
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the server said to each record of a file, ldapadd going on after a
// refusal (-c).
QString ldapAdd(const TestServers& srv, const QString& file, int* exitCode) {
  QProcess p;
  // The refusals go to standard error; merged, they are in the text that the caller counts them
  // in.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("ldapadd", {"-x", "-c", "-f", file, "-H", srv.ldapUri(), "-D", srv.adminDn(), "-w",
                      srv.adminPassword()});
  p.waitForFinished(120000);
  *exitCode = p.exitCode();
  return QString::fromUtf8(p.readAll());
}

// A file whose records repeat DNs (in other spellings too): the server, adding
// on after each refusal, keeps what the offline directory keeps, and refuses
// the records that the directory's warning names.
TEST(DBConnectionServer, RepeatedDnsKeptAsTheServerKeepsThem) {
  const TestServers& srv = TestServers::instance();
  ASSERT_TRUE(srv.isValid());
  QTemporaryDir dir;
  const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
  const QString unit = "ou=rep-" + tag + "," + srv.baseDn();
  // Six records with three distinct DNs. The third differs from the second in case, and the fifth
  // writes a as the hex escape \61 with a blank after it.
  const QString ldif = "dn: " + unit + "\nobjectClass: organizationalUnit\nou: rep-" + tag +
                       "\n\n"
                       "dn: cn=a," +
                       unit +
                       "\nobjectClass: person\ncn: a\nsn: first\n\n"
                       "dn: CN=A," +
                       unit.toUpper() +
                       "\nobjectClass: person\ncn: a\nsn: second\n\n"
                       "dn: cn=b," +
                       unit +
                       "\nobjectClass: person\ncn: b\nsn: b\n\n"
                       "dn: cn=\\61 ," +
                       unit +
                       "\nobjectClass: person\ncn: a\nsn: third\n\n"
                       "dn: " +
                       unit + "\nobjectClass: organizationalUnit\nou: rep-" + tag +
                       "\n"
                       "description: again\n";
  TDBAccount account("repeated.ldif");
  account.SetFileName(dir.filePath("repeated.ldif"));
  {
    QFile f(account.FileName());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ldif.toUtf8());
  }
  ScriptedInteraction si;
  TDBConnection conn(&account);
  // The warning is shown while the constructor loads the file, so the scripted person has to exist
  // before the connection.
  ASSERT_EQ(si.messages.size(), 1);
  EXPECT_TRUE(si.messages[0].startsWith("1|Open LDIF|3 record(s) of the LDIF file"))
      << si.messages[0].toStdString();
  EXPECT_TRUE(si.messages[0].endsWith(QString("\n    Line 10: CN=A,") + unit.toUpper() +
                                      "\n    Line 20: cn=\\61 ," + unit + "\n    Line 25: " + unit))
      << si.messages[0].toStdString();

  int exitCode = 0;
  const QString said = ldapAdd(srv, account.FileName(), &exitCode);
  // 68 is LDAP's result code for an entry that already exists.
  EXPECT_EQ(exitCode, 68) << said.toStdString();
  EXPECT_EQ(said.count("Already exists (68)"), 3) << said.toStdString();
  TDBAccount backAccount("back.ldif");
  backAccount.SetFileName(dir.filePath("back.ldif"));
  QString out;
  ASSERT_TRUE(vxtest::ldapSearch(srv, unit, backAccount.FileName(), &out)) << out.toStdString();
  TDBConnection back(&backAccount);
  EXPECT_EQ(contentsBelow(conn.Root(), srv.baseDn()), contentsBelow(back.Root(), srv.baseDn()));
}

// The empty-DN record (a root DSE) and empty values, saved: libldap's reader
// finds in the saved file the records it finds in the file read.
TEST(DBConnectionServer, EmptyDnAndEmptyValuesSavedAsLibldapReadsThem) {
  QTemporaryDir dir;
  TDBAccount account("rootdse.ldif");
  account.SetFileName(dir.filePath("rootdse.ldif"));
  {
    QFile f(account.FileName());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The empty DN, the empty description and the empty userPassword are the points where a writer
    // could drop a line that libldap still reads.
    f.write(
        "version: 1\n\ndn:\nobjectClass: top\nnamingContexts: dc=x\nsupportedLDAPVersion: 3\n\n"
        "dn: dc=x\nobjectClass: dcObject\ndc: x\ndescription:\n\n"
        "dn: cn=a,dc=x\ncn: a\nuserPassword:\n");
  }
  ScriptedInteraction si;
  TDBConnection conn(&account);
  const QString saved = dir.filePath("saved.ldif");
  conn.SaveToFile(saved);
  const QString read = vxtest::libldapRecords(account.FileName());
  // Without this check the comparison below would also pass if the empty-DN record were missing
  // from both outputs.
  ASSERT_TRUE(read.contains("adding new entry \"\"")) << read.toStdString();
  EXPECT_EQ(vxtest::libldapRecords(saved).toStdString(), read.toStdString())
      << readAll(saved).toStdString();
  EXPECT_TRUE(si.messages.isEmpty());
}

}  // namespace
