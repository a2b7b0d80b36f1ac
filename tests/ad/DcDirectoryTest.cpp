// Reads of the Samba domain controller through the directory library.
#include "ad/AdDcTest.h"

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

}  // namespace
