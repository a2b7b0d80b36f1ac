// Reads of the Samba domain controller through the directory library.
#include "ad/AdDcTest.h"

#include <QProcess>

using vxtest::TestServers;

namespace {

TEST(DcDirectory, PagesTheUnitOfMoreThanAThousandUsers) {
  VX_NEED_ADDC();
  const TestServers& dc = TestServers::addc();
  TLDAPSession l;
  vxtest::openDcSession(l);
  TLdapEntryList list;
  l.Search("(objectClass=user)", dc.value("ADDC_BIG_UNIT"), LDAP_SCOPE_ONELEVEL, {"cn"}, false,
           &list);
  EXPECT_EQ(list.Count(), dc.intValue("ADDC_BIG_UNIT_USERS"));
  EXPECT_TRUE(l.IncompleteSearch().isEmpty()) << l.IncompleteSearch().toStdString();
}

// The large group read whole however its first range is asked for: the DC
// answers "member;range=0-99" with that range only, and the session asks for
// the rest until the last. What it holds is what ldapsearch reads.
TEST(DcDirectory, ReadsEveryMemberOfTheLargeGroupPastTheRangeAskedFor) {
  VX_NEED_ADDC();
  const TestServers& dc = TestServers::addc();
  const QString group = dc.value("ADDC_BIG_GROUP");
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LDAPTLS_CACERT", dc.caFile());
  p.setProcessEnvironment(env);
  p.start("ldapsearch", {"-x", "-LLL", "-o", "ldif-wrap=no", "-H", dc.ldapUri(), "-D",
                         dc.adminDn(), "-w", dc.adminPassword(), "-b", group, "-s", "base",
                         "member"});
  ASSERT_TRUE(p.waitForFinished(120000));
  const int held = int(QString::fromUtf8(p.readAllStandardOutput()).count("\nmember:"));
  ASSERT_EQ(held, dc.intValue("ADDC_BIG_GROUP_MEMBERS"));
  ASSERT_GT(held, 1500);
  for (const QString asked : {"member;range=0-99", "member;range=0-1499"}) {
    SCOPED_TRACE(asked.toStdString());
    TLDAPSession l;
    vxtest::openDcSession(l);
    TLdapEntry e(&l, group);
    e.Read({asked});
    TLdapAttribute* member = e.Attributes()->AttributeOf("member");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->ValueCount(), held);
  }
}

}  // namespace
