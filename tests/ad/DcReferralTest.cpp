// The domain root of a domain controller, walked one level with the shipped
// defaults ("Chase referrals" on): every such search returns a reference to
// the configuration partition (ldaps://<domain>/CN=Configuration,...).
#include <QElapsedTimer>

#include "ad/AdDcTest.h"
#include "directory/ScriptedInteraction.h"

using vxtest::TestServers;

namespace {

struct RootCase {
  const char* name;
  bool negotiate;   // Negotiate on 389, else a simple bind over LDAPS
  bool trustCa;        // the session trusts the CA of the DC's certificate
  bool acceptConnect;  // the answer to a certificate question while connecting
  bool acceptCert;     // the answer to one after it
  bool chase;
};

void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

class DcDomainRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(DcDomainRoot, IsWalkedWholeAtOnce) {
  VX_NEED_ADDC();
  const RootCase& c = GetParam();
  const TestServers& dc = TestServers::addc();
  const vxtest::DcRealm realm;
  ASSERT_TRUE(realm.isValid());
  ScriptedInteraction ui;
  ui.acceptCert = c.acceptConnect;
  TLDAPSession l;
  l.SetServer(dc.ldapHost());
  l.SetChaseReferrals(c.chase);
  if (c.negotiate) {
    l.SetPort(dc.ldapPort());
    l.SetAuthMethod(1);
    l.SetUser(dc.value("ADDC_SYNC_USER") + "@" + dc.value("ADDC_REALM"));
    l.SetPassword(dc.value("ADDC_SYNC_PW"));
  } else {
    l.SetPort(dc.ldapsPort());
    l.SetSSL(true);
    l.SetUser(dc.adminDn());
    l.SetPassword(dc.adminPassword());
  }
  if (c.trustCa) l.CaFile = dc.caFile();
  try {
    l.Connect();
  } catch (const Exception& e) {
    FAIL() << e.Message.toStdString();
  }
  const int asked = ui.certQuestions;
  ui.acceptCert = c.acceptCert;
  TLdapEntryList list;
  QElapsedTimer clock;
  clock.start();
  try {
    l.Search("(objectClass=*)", dc.baseDn(), LDAP_SCOPE_ONELEVEL, {"objectclass"}, false, &list);
  } catch (const Exception& e) {
    FAIL() << "after " << clock.elapsed() << " ms: " << e.Message.toStdString();
  }
  // The configuration partition holds no users or units: not waited for, not
  // asked about, and no gap in the list.
  // Well below the 60 s a page may take: a reference waited for would show.
  EXPECT_LT(clock.elapsed(), 30000);
  EXPECT_EQ(ui.certQuestions, asked) << ui.certHost.toStdString();
  EXPECT_TRUE(l.IncompleteSearch().isEmpty()) << l.IncompleteSearch().toStdString();
  EXPECT_GE(list.IndexOf(dc.value("ADDC_COMPANY_UNIT")), 0);
  EXPECT_GE(list.IndexOf("CN=Users," + dc.baseDn()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Defaults, DcDomainRoot,
    ::testing::Values(RootCase{"ldapsTrusted", false, true, false, false, true},
                      // The DC's own certificate taken for the DC, not for the domain's name.
                      RootCase{"ldapsCertAcceptedOnce", false, false, true, false, true},
                      RootCase{"negotiateCertRefused", true, false, false, false, true},
                      RootCase{"negotiateCertAccepted", true, false, true, true, true},
                      RootCase{"notChased", true, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
