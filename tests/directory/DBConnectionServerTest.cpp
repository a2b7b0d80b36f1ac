#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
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

Contents contentsBelow(const TEntryNode* root, const QString& base) {
  Contents out;
  std::vector<const TEntryNode*> pending{root};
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
  const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
  const QString unit = "ou=off-" + tag + "," + srv.baseDn();
  const QString target = "ou=moved-" + tag + "," + srv.baseDn();
  QByteArray photo("\xff\xd8\xff\xe0", 4);
  QRandomGenerator rnd(27);
  while (photo.size() < 3000) photo.append(char(rnd.bounded(256)));
  QString seed = "dn: " + unit + "\nobjectClass: organizationalUnit\nou: off-" + tag + "\n\n";
  seed += "dn: " + target + "\nobjectClass: organizationalUnit\nou: moved-" + tag + "\n\n";
  seed += QString::fromUtf8("dn: ou=Отдел,") + unit +
          QString::fromUtf8("\nobjectClass: organizationalUnit\nou: Отдел\n\n");
  seed += QString::fromUtf8("dn: cn=Jérôme Ünal,ou=Отдел,") + unit +
          QString::fromUtf8("\nobjectClass: inetOrgPerson\ncn: Jérôme Ünal\nsn: Ünal\n") +
          "jpegPhoto:: " + QString::fromLatin1(photo.toBase64()) +
          "\ndescription::" + QString::fromLatin1(QByteArray(" leading blank").toBase64()) +
          "\ndescription: second\n\n";
  seed += "dn: cn=Smith\\, John," + unit + "\nobjectClass: person\ncn: Smith, John\nsn: Smith\n\n";
  seed += "dn: cn=Gone," + unit + "\nobjectClass: person\ncn: Gone\nsn: Gone\n\n";
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(srv, seed, &out)) << out.toStdString();

  TDBAccount account("taken.ldif");
  account.SetFileName(dir.filePath("taken.ldif"));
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
  conn.DeleteEntry("cn=gone," + unit);
  TLdapEntry added(&conn, "cn=Added,ou=Отдел," + unit);
  added.GetNamedAttribute("objectClass")->AddValue("person");
  added.GetNamedAttribute("cn")->AddValue("Added");
  added.GetNamedAttribute("sn")->AddValue("Added");
  added.GetNamedAttribute("userPassword")->AddValue(QByteArray("bytes\r\nin\0 it", 13));
  added.Write();
  si.replies = {{vx::ModalResult::Yes}};
  conn.Disconnect();
  ASSERT_EQ(si.questions.size(), 1);
  const Contents edited = contentsBelow(conn.Root(), srv.baseDn());
  ASSERT_EQ(edited.size(), 5);

  // The saved file below the empty unit.
  TDBAccount savedAccount("saved.ldif");
  savedAccount.SetFileName(account.FileName());
  TDBConnection saved(&savedAccount);
  const QString moved = dir.filePath("moved.ldif");
  {
    TLDIFFile ldif(moved, fmWrite);
    std::vector<const TEntryNode*> pending{saved.Root()};
    while (!pending.empty()) {
      const TEntryNode* n = pending.front();
      pending.erase(pending.begin());
      for (const TLdapEntry* c : *n->Children()) pending.push_back(static_cast<const TEntryNode*>(c));
      if (n == saved.Root()) continue;
      ASSERT_TRUE(n->dn().endsWith(srv.baseDn(), Qt::CaseInsensitive)) << n->dn().toStdString();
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
  EXPECT_EQ(contentsBelow(back.Root(), target), edited);
}

}  // namespace
