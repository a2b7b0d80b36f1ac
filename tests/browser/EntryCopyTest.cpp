/*
 * Runs copy, move and delete of directory entries against a live test server and checks the
 * returned counters and lists against what the server then holds. The fixture builds a source
 * subtree and an empty target for each test and connects two sessions to the same server, because
 * a move within one session is a rename while a move between two copies first and deletes
 * afterwards. Hooks collect errors and progress, and a scripted interaction answers the questions
 * an operation asks.
 */
#include <gtest/gtest.h>
#include <ldap.h>

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "browser/EntryCopy.h"
#include "directory/Config.h"
#include "directory/DBConnection.h"
#include "directory/ScriptedInteraction.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

// Relative DN (normalised) -> attribute (lower case) -> sorted value bytes.
using Contents = QMap<QString, QMap<QString, QList<QByteArray>>>;

// The base is cut off each DN, so subtrees under different parents can be compared directly. The
// keys keep their trailing comma: cn=p1,ou=a, is an entry two levels down, and the empty key is
// the base itself.
Contents contentsBelow(TLDAPSession* s, const QString& base) {
  TLdapEntryList list;
  s->Search("(objectClass=*)", base, LDAP_SCOPE_SUBTREE, {}, false, &list);
  Contents out;
  const QString suffix = NormalizedDn(base);
  for (TLdapEntry* e : list) {
    QString dn = NormalizedDn(e->dn());
    dn.chop(suffix.size());
    auto& attrs = out[dn];
    for (const TLdapAttribute* a : *e->Attributes()) {
      QList<QByteArray> values;
      for (int i = 0; i < a->ValueCount(); ++i) values << a->Values(i)->Data();
      // LDAP gives the values of an attribute no order, so they are sorted before any comparison.
      std::sort(values.begin(), values.end());
      attrs[a->Name().toLower()] = values;
    }
  }
  return out;
}

bool exists(TLDAPSession* s, const QString& dn) {
  TLdapEntryList list;
  try {
    // The attribute name 1.1 asks the server for no attributes at all; only the presence of the
    // entry matters.
    s->Search("(objectClass=*)", dn, LDAP_SCOPE_BASE, {"1.1"}, true, &list);
  } catch (const ErrLDAP& e) {
    // Only this code means that the entry is absent. Other errors are passed on, or a broken
    // connection would count as a successful delete.
    if (e.ErrorCode() == LDAP_NO_SUCH_OBJECT) return false;
    throw;
  }
  return list.Count() == 1;
}

// A unit of its own per test: src holds ou=a (a person with a photo, ou=b
// with a person below), and the persons leaf and other; dst is empty.
class EntryCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    const TestServers& srv = TestServers::instance();
    ASSERT_TRUE(srv.isValid());
    // The random number, padded to eight hex digits, keeps tests and runs that share the server
    // out of each other's entries.
    unit_ = QString("ou=cm-%1,%2")
                .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'))
                .arg(srv.baseDn());
    src_ = "ou=src," + unit_;
    dst_ = "ou=dst," + unit_;
    a_ = "ou=a," + src_;
    // The explicit length keeps the zero byte inside the data. Random bytes then fill it up to
    // 2000, so a copy that treats the value as text would show.
    QByteArray photo("\xff\xd8\xff\xe0\0\x10", 6);
    while (photo.size() < 2000) photo.append(char(QRandomGenerator::global()->bounded(256)));
    QString ldif;
    auto unitRecord = [&](const QString& dn) {
      ldif += "dn: " + dn + "\nobjectClass: organizationalUnit\nou: " + RdnValue(dn) + "\n\n";
    };
    // The surname is S plus the name, so cn=leaf carries sn Sleaf, which the tests look for in the
    // copies.
    auto person = [&](const QString& dn, const QString& extra = {}) {
      ldif += "dn: " + dn + "\nobjectClass: inetOrgPerson\ncn: " + RdnValue(dn) + "\nsn: S" +
              RdnValue(dn) + "\n" + extra + "\n";
    };
    // Parents are written ahead of their children, because a server refuses an entry whose
    // superior does not exist.
    unitRecord(unit_);
    unitRecord(src_);
    unitRecord(dst_);
    unitRecord(a_);
    // A double colon marks a base64 value in LDIF. The second description needs it, as its leading
    // blank and line end would not survive as plain text.
    person("cn=p1," + a_, "jpegPhoto:: " + QString::fromLatin1(photo.toBase64()) +
                              "\ndescription: one\ndescription:: " +
                              QString::fromLatin1(QByteArray(" blank\r\n").toBase64()) + "\n");
    unitRecord("ou=b," + a_);
    person("cn=p2,ou=b," + a_);
    person("cn=leaf," + src_);
    person("cn=other," + src_);
    QString out;
    ASSERT_TRUE(vxtest::ldapModify(srv, ldif, &out)) << out.toStdString();
    for (TLDAPSession* s : {&s1_, &s2_}) {
      s->SetServer(srv.ldapHost());
      s->SetPort(srv.ldapPort());
      s->SetUser(srv.adminDn());
      s->SetPassword(srv.adminPassword());
      // A page of two is smaller than the subtree of four, so reading it takes more than one page.
      s->PageSize = 2;
      s->Connect();
    }
  }

  // Every error answered by `answer`, its text recorded.
  TEntryOpHooks hooks(TBatchAnswer answer = TBatchAnswer::Skip) {
    TEntryOpHooks h;
    h.AskError = [this, answer](const QString& m) {
      errors_ << m;
      return answer;
    };
    // Returning true lets the operation go on; false ends it. The hooks hold a pointer to the
    // fixture and must not outlive it.
    h.Progress = [this](int done, int total) {
      progress_ << qMakePair(done, total);
      return true;
    };
    return h;
  }

  QString unit_, src_, dst_, a_;
  TLDAPSession s1_, s2_;
  // Nothing clears these two lists, so after several operations in one test they hold the reports
  // of all that used hooks().
  QStringList errors_;
  QList<QPair<int, int>> progress_;
};

TEST_F(EntryCopy, LeafWithNewRdnAndTwoSelectedKeepTheirOwn) {
  // The new RDN follows the target parent, and an empty one keeps the old name. The flag after it
  // chooses between copy (false) and move (true).
  auto r = CopyEntries(&s1_, {"cn=leaf," + src_}, &s2_, dst_, "cn=Leaf Two", false, hooks());
  EXPECT_EQ(r.Written, 1);
  EXPECT_EQ(r.Done, QStringList{"cn=leaf," + src_});
  // The keys are normalised to lower case while the values keep their bytes, hence "cn=leaf two,"
  // as key and "Leaf Two" as value.
  Contents c = contentsBelow(&s1_, dst_);
  ASSERT_TRUE(c.contains("cn=leaf two,"));
  // The naming attribute lost the old value and gained the new one.
  EXPECT_EQ(c["cn=leaf two,"]["cn"], QList<QByteArray>{"Leaf Two"});
  EXPECT_EQ(c["cn=leaf two,"]["sn"], QList<QByteArray>{"Sleaf"});
  EXPECT_TRUE(exists(&s1_, "cn=leaf," + src_));  // a copy leaves the source

  // With two selected, the dialog's name does not apply: each keeps its own.
  r = CopyEntries(&s1_, {"cn=leaf," + src_, "cn=other," + src_}, &s2_, a_, "cn=Same", false,
                  hooks());
  EXPECT_EQ(r.Written, 2);
  EXPECT_TRUE(exists(&s1_, "cn=leaf," + a_));
  EXPECT_TRUE(exists(&s1_, "cn=other," + a_));
  EXPECT_FALSE(exists(&s1_, "cn=Same," + a_));
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
}

// The name the dialog proposes is the entry's own: the copy holds exactly the
// source's values. A new name replaces only the values its pairs name.
TEST_F(EntryCopy, NamingValuesKeptUnlessTheNameChanges) {
  QString out;
  // The stored values differ in case from the names: sn is N under sn=n, and cn is John under
  // cn=JOHN. A copy that rewrote the naming values from the RDN would therefore be noticed.
  ASSERT_TRUE(vxtest::ldapModify(TestServers::instance(),
                                 "dn: cn=m+sn=n," + src_ + "\nobjectClass: person\ncn: m\nsn: N\n"
                                 "description: d\n\n"
                                 "dn: cn=JOHN," + src_ + "\nobjectClass: person\ncn: John\ncn: Johnny\n"
                                 "sn: S\n",
                                 &out))
      << out.toStdString();
  // Renaming cn=JOHN to cn=Jo takes out John, adds Jo and keeps Johnny. In cn=x+sn=n only the cn
  // pair differs, so sn keeps its stored N.
  const struct {
    const char* name;
    QString source;
    QString targetRdn;
    QString copied;  // relative DN below dst
    QList<QByteArray> cn, sn;
  } cases[] = {
      {"proposed multi-valued name", "cn=m+sn=n," + src_, "cn=m+sn=n", "cn=m+sn=n,", {"m"}, {"N"}},
      {"same name in another case", "cn=JOHN," + src_, "cn=JOHN", "cn=john,", {"John", "Johnny"},
       {"S"}},
      {"same pairs in another order", "cn=m+sn=n," + src_, "SN=n+CN=M", "cn=m+sn=n,", {"m"}, {"N"}},
      {"one pair of two renamed", "cn=m+sn=n," + src_, "cn=x+sn=n", "cn=x+sn=n,", {"x"}, {"N"}},
      {"renamed", "cn=JOHN," + src_, "cn=Jo", "cn=jo,", {"Jo", "Johnny"}, {"S"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a target unit of its own, since several of them produce the same RDN and
    // would collide in a shared one.
    const QString dst = "ou=" + QString(c.name).replace(' ', '-') + "," + dst_;
    ASSERT_TRUE(vxtest::ldapModify(TestServers::instance(),
                                   "dn: " + dst + "\nobjectClass: organizationalUnit\nou: " +
                                       RdnValue(dst) + "\n",
                                   &out))
        << out.toStdString();
    auto r = CopyEntries(&s1_, {c.source}, &s2_, dst, c.targetRdn, false, hooks());
    EXPECT_EQ(r.Written, 1);
    Contents to = contentsBelow(&s1_, dst);
    ASSERT_TRUE(to.contains(c.copied)) << to.keys().join(" | ").toStdString();
    EXPECT_EQ(to[c.copied]["cn"], c.cn);
    EXPECT_EQ(to[c.copied]["sn"], c.sn);
  }
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
}

TEST_F(EntryCopy, SubtreeCopiedByteForByteAlsoWithTheChildSelected) {
  // The child selected beside its parent is copied with it, once.
  auto r = CopyEntries(&s1_, {"cn=p2,ou=b," + a_, a_}, &s2_, dst_, "", false, hooks());
  // The four are ou=a, cn=p1, ou=b and cn=p2. Done still lists both selected entries, although
  // cn=p2 was written only as part of ou=a.
  EXPECT_EQ(r.Written, 4);
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
  EXPECT_EQ(r.Done, QStringList({"cn=p2,ou=b," + a_, a_}));
  const Contents from = contentsBelow(&s1_, src_);
  const Contents to = contentsBelow(&s1_, dst_);
  for (const QString& rel : {"ou=a,", "cn=p1,ou=a,", "ou=b,ou=a,", "cn=p2,ou=b,ou=a,"})
    EXPECT_EQ(to.value(rel), from.value(rel)) << rel.toStdString();
  EXPECT_EQ(to.size(), 5);  // dst itself and the four
  EXPECT_EQ(to["cn=p1,ou=a,"]["jpegphoto"].front().size(), 2000);
  // Progress counts the entries written, not the two that were selected.
  EXPECT_EQ(progress_.last(), qMakePair(4, 4));
}

TEST_F(EntryCopy, TargetInsideTheSourceIsRefusedBeforeAnyWrite) {
  const Contents before = contentsBelow(&s1_, unit_);
  for (bool move : {false, true}) {
    // Tries the source itself and a unit below it as target. The leaf stands first in the
    // selection and could be copied, so the unchanged contents show that the whole selection is
    // checked before the first write.
    for (const QString& target : {a_, "ou=b," + a_}) {
      try {
        (void)CopyEntries(&s1_, {"cn=leaf," + src_, a_}, &s1_, target, "", move, hooks());
        ADD_FAILURE() << "not refused: " << target.toStdString();
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message, a_ + " cannot be copied or moved into itself!");
      }
    }
  }
  EXPECT_EQ(contentsBelow(&s1_, unit_), before);
  // Into a sibling on another connection to the same server is no refusal.
  EXPECT_EQ(CopyEntries(&s1_, {"cn=leaf," + src_}, &s2_, a_, "", false, hooks()).Written, 1);
}

TEST_F(EntryCopy, ExistingTargetIsReportedNotOverwrittenAndCancelStops) {
  QString out;
  // The surname Kept differs from the source's Sleaf, so an overwritten entry could be told from
  // one left alone.
  ASSERT_TRUE(vxtest::ldapModify(TestServers::instance(),
                                 "dn: cn=leaf," + dst_ + "\nobjectClass: person\ncn: leaf\nsn: Kept\n",
                                 &out));
  const QStringList both{"cn=leaf," + src_, "cn=other," + src_};
  // Cancel at the box stops: other is not copied. The box through the interaction.
  {
    ScriptedInteraction si;
    si.replies = {{vx::ModalResult::Cancel}};
    // AskError stays unset here, so the question goes to the scripted interaction instead of a
    // hook.
    TEntryOpHooks h;
    auto r = CopyEntries(&s1_, both, &s2_, dst_, "", false, h);
    EXPECT_TRUE(r.Cancelled);
    EXPECT_EQ(r.Failed, 1);
    ASSERT_EQ(si.questions.size(), 1);
    // The captions come before the bar, the text after it. Skip takes the place of Yes, and Skip
    // all that of Yes to all.
    EXPECT_TRUE(si.questions[0].startsWith("&Skip///&Cancel//////Skip &all|"));
    EXPECT_TRUE(si.questions[0].contains("cn=leaf," + dst_ + ": ")) << si.questions[0].toStdString();
    EXPECT_TRUE(si.questions[0].endsWith("\nSkip this record?"));
    EXPECT_EQ(si.buttons[0], vx::btYes | vx::btCancel | vx::btYesToAll);
    EXPECT_FALSE(exists(&s1_, "cn=other," + dst_));
  }
  // Skip: reported, the rest copied, the existing entry kept.
  auto r = CopyEntries(&s1_, both, &s2_, dst_, "", false, hooks());
  // One error, not two: the cancelled run above used hooks of its own and recorded nothing here.
  EXPECT_EQ(errors_.size(), 1);
  EXPECT_EQ(r.Failed, 1);
  EXPECT_EQ(r.Written, 1);
  EXPECT_EQ(r.Done, QStringList{"cn=other," + src_});
  EXPECT_TRUE(exists(&s1_, "cn=other," + dst_));
  EXPECT_EQ(contentsBelow(&s1_, "cn=leaf," + dst_)[""]["sn"], QList<QByteArray>{"Kept"});
}

TEST_F(EntryCopy, MoveOnOneConnectionRenamesOnceAndTheListFollows) {
  // With the same session on both sides the server renames ou=a and its subtree goes along, so
  // four entries take a single step.
  auto r = CopyEntries(&s1_, {a_}, &s1_, dst_, "ou=a2", true, hooks());
  EXPECT_EQ(r.Written, 1);  // one rename
  EXPECT_EQ(progress_, (QList<QPair<int, int>>{{1, 1}}));
  EXPECT_FALSE(exists(&s1_, a_));
  EXPECT_TRUE(exists(&s1_, "cn=p2,ou=b,ou=a2," + dst_));
  // The old value a is gone from ou, so the rename also removes the former naming value.
  EXPECT_EQ(contentsBelow(&s1_, "ou=a2," + dst_)[""]["ou"], QList<QByteArray>{"a2"});
  EXPECT_EQ(r.Moved.value(a_), "ou=a2," + dst_);

  // The rows are the moved entry, one deep below it and one outside. The first two must get their
  // new DNs, the third must stay as it is.
  TLdapEntryList rows;
  for (const QString& dn : {a_, "cn=p2,ou=b," + a_, "cn=leaf," + src_})
    rows.Add(std::make_unique<TLdapEntry>(&s1_, dn));
  FollowEntryOp(&rows, r);
  EXPECT_EQ(rows[0]->dn(), "ou=a2," + dst_);
  EXPECT_EQ(rows[1]->dn(), "cn=p2,ou=b,ou=a2," + dst_);
  EXPECT_EQ(rows[2]->dn(), "cn=leaf," + src_);
}

TEST_F(EntryCopy, MoveToAnotherConnectionKeepsTheSourceWholeWhenAChildFails) {
  const Contents before = contentsBelow(&s1_, a_);
  TEntryOpHooks h = hooks();
  // Once the top is written, its child appears in the target from elsewhere.
  h.Progress = [&](int done, int) {
    if (done == 1) {
      QString out;
      EXPECT_TRUE(vxtest::ldapModify(TestServers::instance(),
                                     "dn: ou=b,ou=a," + dst_ + "\nobjectClass: organizationalUnit\nou: b\n",
                                     &out));
    }
    return true;
  };
  auto r = CopyEntries(&s1_, {a_, "cn=leaf," + src_}, &s2_, dst_, "", true, h);
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_TRUE(errors_[0].startsWith("ou=b,ou=a," + dst_ + ": ")) << errors_[0].toStdString();
  EXPECT_EQ(r.Failed, 1);
  EXPECT_EQ(r.Skipped, 1);  // cn=p2 below the failed one
  // Source entries are deleted only once their whole subtree has been copied, so one failed child
  // keeps all of ou=a in place. The leaf is a subtree of its own and is not held back.
  EXPECT_EQ(contentsBelow(&s1_, a_), before);
  EXPECT_FALSE(exists(&s1_, "cn=p2,ou=b,ou=a," + dst_));
  // The other subtree moved whole.
  EXPECT_FALSE(exists(&s1_, "cn=leaf," + src_));
  EXPECT_TRUE(exists(&s1_, "cn=leaf," + dst_));
  EXPECT_EQ(r.Done, QStringList{"cn=leaf," + src_});
  EXPECT_EQ(r.Moved.size(), 1);
  // Deleted holds normalised DNs, so a lookup has to normalise its argument as well.
  EXPECT_TRUE(r.Deleted.contains(NormalizedDn("cn=leaf," + src_)));
}

TEST_F(EntryCopy, DeleteAsksOnceThenDeletesDeepestFirst) {
  ScriptedInteraction si;
  // Answering No reports the operation as cancelled and leaves the subtree untouched.
  si.replies = {{vx::ModalResult::No}};
  auto r = DeleteEntries(&s1_, {a_}, hooks());
  ASSERT_EQ(si.questions.size(), 1);
  EXPECT_EQ(si.questions[0],
            "|Delete \"" + a_ + "\"?\n3 entries below them are deleted too.");
  EXPECT_EQ(si.buttons[0], vx::btYes | vx::btNo);
  EXPECT_TRUE(r.Cancelled);
  EXPECT_TRUE(exists(&s1_, "cn=p2,ou=b," + a_));

  si.replies = {{vx::ModalResult::Yes}};
  // cn=p1 is selected and also lies below ou=a, but it counts once, as selected. That leaves ou=b
  // and cn=p2 as the two entries below, and five deletions with the leaf.
  r = DeleteEntries(&s1_, {a_, "cn=leaf," + src_, "cn=p1," + a_}, hooks());
  EXPECT_EQ(si.questions[1], "|Delete 3 objects?\n2 entries below them are deleted too.");
  EXPECT_EQ(r.Deleted.size(), 5);
  EXPECT_EQ(r.Failed, 0);
  EXPECT_FALSE(exists(&s1_, a_));
  EXPECT_TRUE(exists(&s1_, "cn=other," + src_));
  EXPECT_EQ(r.Done.size(), 3);
  EXPECT_EQ(progress_.last(), qMakePair(5, 5));

  // The row of cn=p2 has to go although it was never selected, because it was deleted with ou=a.
  // Only the row of the surviving entry remains.
  TLdapEntryList rows;
  for (const QString& dn : {"cn=p2,ou=b," + a_, "cn=other," + src_, "cn=leaf," + src_})
    rows.Add(std::make_unique<TLdapEntry>(&s1_, dn));
  FollowEntryOp(&rows, r);
  ASSERT_EQ(rows.Count(), 1);
  EXPECT_EQ(rows[0]->dn(), "cn=other," + src_);

  // One leaf: no line about entries below.
  si.replies = {{vx::ModalResult::Yes}};
  r = DeleteEntries(&s1_, {"cn=other," + src_}, hooks());
  EXPECT_EQ(si.questions[2], "|Delete \"cn=other," + src_ + "\"?");
}

TEST_F(EntryCopy, DeleteNeverTriesAParentWhoseChildStayed) {
  ScriptedInteraction si;
  si.replies = {{vx::ModalResult::Yes}};
  TEntryOpHooks h = hooks();
  // An entry appears below ou=b after the subtree was gathered.
  h.Progress = [&](int done, int) {
    if (done == 1) {
      QString out;
      EXPECT_TRUE(vxtest::ldapModify(TestServers::instance(),
                                     "dn: cn=late,ou=b," + a_ + "\nobjectClass: person\ncn: late\nsn: L\n",
                                     &out));
    }
    return true;
  };
  auto r = DeleteEntries(&s1_, {a_}, h);
  ASSERT_EQ(errors_.size(), 1);  // ou=b is not allowed on a non-leaf
  EXPECT_EQ(r.Failed, 1);
  EXPECT_EQ(r.Skipped, 1);  // ou=a, not tried
  // cn=p1 is a sibling of the failed ou=b and is still deleted. ou=a stays because it still has a
  // child, so the selected entry does not count as done.
  EXPECT_TRUE(exists(&s1_, a_));
  EXPECT_FALSE(exists(&s1_, "cn=p1," + a_));
  EXPECT_TRUE(r.Done.isEmpty());
}

// A unit of six read by a session whose account allows three entries: the
// whole unit moves, and the delete question counts what is deleted.
TEST_F(EntryCopy, TheAccountSizeLimitCutsNoSubtree) {
  const QString six = "ou=six," + src_;
  QString ldif = "dn: " + six + "\nobjectClass: organizationalUnit\nou: six\n\n";
  for (int i = 0; i < 5; ++i)
    ldif += QString("dn: cn=s%1,%2\nobjectClass: person\ncn: s%1\nsn: S\n\n").arg(i).arg(six);
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(TestServers::instance(), ldif, &out)) << out.toStdString();
  // Three is fewer than the six entries of the unit, so a read that kept to this limit would miss
  // half of them.
  s1_.SetSizeLimit(3);
  ScriptedInteraction si;
  auto r = CopyEntries(&s1_, {six}, &s2_, dst_, "", true, hooks());
  EXPECT_EQ(r.Written, 6);
  EXPECT_EQ(r.Deleted.size(), 6);
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
  EXPECT_FALSE(exists(&s2_, six));
  const QString moved = "ou=six," + dst_;
  // The check reads through s2_, whose limit was not lowered.
  EXPECT_EQ(contentsBelow(&s2_, moved).size(), 6);
  // The session must come out with the limit it went in with, whatever the operation did to read
  // past it.
  EXPECT_EQ(s1_.SizeLimit(), 3);
  EXPECT_TRUE(si.messages.isEmpty()) << si.messages.join('\n').toStdString();

  si.replies = {{vx::ModalResult::Yes}};
  r = DeleteEntries(&s1_, {moved}, hooks());
  ASSERT_EQ(si.questions.size(), 1);
  // Five is the full number below the unit; a count cut off by the limit would be smaller.
  EXPECT_EQ(si.questions[0], "|Delete \"" + moved + "\"?\n5 entries below them are deleted too.");
  EXPECT_EQ(r.Deleted.size(), 6);
  EXPECT_FALSE(exists(&s2_, moved));
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
}

// A subtree that still cannot be read whole (a referral below it) is left
// as it is, and so is the target: refused before any write or question.
TEST_F(EntryCopy, AnIncompleteSubtreeChangesNothing) {
  const TestServers& srv = TestServers::instance();
  const QString far = "ou=far,ou=b," + a_;
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(srv,
                                 "dn: " + far + "\nobjectClass: referral\nobjectClass: extensibleObject\n"
                                 "ou: far\nref: ldap://127.0.0.1:1/ou=far,dc=example,dc=com\n",
                                 &out))
      << out.toStdString();
  // The destructor removes the referral however the test ends, also after a failed assertion. The
  // -M option makes the server treat the referral as an ordinary entry, so that it can be deleted.
  struct Removal {
    QStringList args;
    ~Removal() { QProcess::execute("ldapdelete", args); }
  } removal{{"-x", "-M", "-H", srv.ldapUri(), "-D", srv.adminDn(), "-w", srv.adminPassword(), far}};
  // With chasing off, the search reports the referral instead of following it, and the subtree
  // counts as incomplete.
  s1_.SetChaseReferrals(false);
  const Contents before = contentsBelow(&s1_, src_);
  ScriptedInteraction si;
  const QString refused = "Not every entry below " + a_ + " can be read: referral not followed: ";
  // The readable leaf comes first in the selection, so the refusal must also come before that
  // entry is copied or moved.
  for (bool move : {false, true}) {
    try {
      (void)CopyEntries(&s1_, {"cn=leaf," + src_, a_}, &s2_, dst_, "", move, hooks());
      ADD_FAILURE() << "not refused, move " << move;
    } catch (const Exception& e) {
      EXPECT_TRUE(e.Message.startsWith(refused)) << e.Message.toStdString();
    }
  }
  try {
    (void)DeleteEntries(&s1_, {a_}, hooks());
    ADD_FAILURE() << "delete not refused";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message.startsWith(refused)) << e.Message.toStdString();
  }
  EXPECT_TRUE(si.questions.isEmpty());
  EXPECT_EQ(contentsBelow(&s1_, src_), before);
  EXPECT_EQ(contentsBelow(&s1_, dst_).size(), 1);  // dst alone
}

TEST_F(EntryCopy, AProgressHookEndsItBeforeTheNextEntry) {
  TEntryOpHooks h = hooks();
  // The hook returns true at 1 and false at 2, so the second entry is the last one written.
  h.Progress = [](int done, int) { return done < 2; };
  auto r = CopyEntries(&s1_, {a_}, &s2_, dst_, "", false, h);
  EXPECT_TRUE(r.Aborted);
  EXPECT_EQ(r.Written, 2);
  // ou=a was copied only in part and so is not reported as done. The target then holds itself and
  // two copies, three entries in all.
  EXPECT_TRUE(r.Done.isEmpty());
  EXPECT_EQ(contentsBelow(&s1_, dst_).size(), 3);
}

TEST_F(EntryCopy, IntoAnOfflineDirectory) {
  QTemporaryDir dir;
  const QString file = dir.filePath("off.ldif");
  {
    // The inner scope closes the file, so its contents are on disk before the connection reads
    // them.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("dn: " + unit_ + "\nobjectClass: organizationalUnit\nou: x\n\n").toUtf8());
  }
  ScriptedInteraction si;  // the save question on disconnect answers No
  TDBAccount account("off.ldif");
  account.SetFileName(file);
  // Declared after si and account, the connection is destroyed before them, so both still exist
  // when it disconnects and asks about saving.
  TDBConnection off(&account);
  auto r = CopyEntries(&s1_, {a_}, &off, unit_, "ou=Copied", false, hooks());
  EXPECT_EQ(r.Written, 4);
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
  Contents from = contentsBelow(&s1_, a_);
  Contents to = contentsBelow(&off, "ou=Copied," + unit_);
  // The relative keys match although the top entry has a new name, because that name is part of
  // the base that is cut off.
  EXPECT_EQ(to.keys(), from.keys());
  EXPECT_EQ(to["cn=p1,"], from["cn=p1,"]);
  EXPECT_EQ(to[""]["ou"], QList<QByteArray>{"Copied"});
  // A move out of it renames nothing: the offline directory cannot rename.
  r = CopyEntries(&off, {"ou=Copied," + unit_}, &off, unit_, "ou=Again", true, hooks());
  EXPECT_EQ(r.Failed, 1);
  EXPECT_TRUE(r.Moved.isEmpty());
}

}  // namespace
