// Negotiate binds against the Samba domain controller, which is its own KDC.
// In its namespace 127.0.0.1 resolves back to "localhost", not to the DC's
// name, as on many machines.

#include "ad/AdDcTest.h"

using vxtest::TestServers;

namespace {

// The server is named as the account gives it: a reverse lookup of its
// address would ask the KDC for ldap/localhost, which it does not know.
TEST(DcNegotiate, BindsToTheServerAsTheAccountNamesIt) {
  VX_NEED_ADDC();
  const TestServers& dc = TestServers::addc();
  const vxtest::DcRealm realm;
  ASSERT_TRUE(realm.isValid());
  TLDAPSession l;
  l.SetServer(dc.ldapHost());
  l.SetPort(dc.ldapPort());
  l.SetAuthMethod(1);
  l.SetUser(dc.value("ADDC_SYNC_USER") + "@" + dc.value("ADDC_REALM"));
  l.SetPassword(dc.value("ADDC_SYNC_PW"));
  try {
    l.Connect();
  } catch (const Exception& e) {
    FAIL() << e.Message.toStdString();
  }
  EXPECT_EQ(l.Lookup(dc.value("ADDC_SYNC_DN"), "(objectClass=user)", "sAMAccountName",
                     LDAP_SCOPE_BASE),
            dc.value("ADDC_SYNC_USER"));
}

}  // namespace
