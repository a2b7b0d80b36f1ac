/*
 * Tests the servers that the other tests lean on, using libldap and Qt's PostgreSQL driver
 * directly. The directory check runs once for each transport, through connection, optional TLS
 * upgrade, admin bind and search, and must end with exactly one entry. The database check opens a
 * connection and has the server work out a sum.
 */
#include <ldap.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <gtest/gtest.h>

#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

// With both flags off the connection stays in clear text. startTls begins on the plain ldap
// address and is upgraded there, so it isn't combined with ldaps.
struct Transport {
  const char* name;
  bool ldaps;
  bool startTls;
};

void PrintTo(const Transport& t, std::ostream* os) { *os << t.name; }

// Binds as the admin and reads the base entry; returns the number of entries found.
int bindAndSearch(const Transport& t, const TestServers& s) {
  const QByteArray uri = (t.ldaps ? s.ldapsUri() : s.ldapUri()).toUtf8();
  LDAP* ld = nullptr;
  // Each step that can fail has its own negative result: -1 set-up, -2 StartTLS, -3 bind, -4
  // search. A failed comparison with 1 thus shows how far the connection got.
  if (ldap_initialize(&ld, uri.constData()) != LDAP_SUCCESS) return -1;
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  const QByteArray ca = s.caFile().toUtf8();
  ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, ca.constData());
  int demand = LDAP_OPT_X_TLS_DEMAND;
  ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  int zero = 0;
  // Has to follow the CA file and the certificate demand: it builds a new TLS context from the
  // options set so far, and 0 makes it a client one.
  ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &zero);
  if (t.startTls && ldap_start_tls_s(ld, nullptr, nullptr) != LDAP_SUCCESS) {
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    return -2;
  }
  QByteArray pw = s.adminPassword().toUtf8();
  // Points into pw without copying, so pw must stay alive and unchanged until the bind returns.
  berval cred{static_cast<ber_len_t>(pw.size()), pw.data()};
  const QByteArray dn = s.adminDn().toUtf8();
  if (ldap_sasl_bind_s(ld, dn.constData(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr) !=
      LDAP_SUCCESS) {
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    return -3;
  }
  LDAPMessage* res = nullptr;
  const QByteArray base = s.baseDn().toUtf8();
  const int rc = ldap_search_ext_s(ld, base.constData(), LDAP_SCOPE_BASE, "(objectClass=*)",
                                   nullptr, 0, nullptr, nullptr, nullptr, 0, &res);
  const int n = rc == LDAP_SUCCESS ? ldap_count_entries(ld, res) : -4;
  // Freed whatever the search returned, since a failed search may leave a result too.
  ldap_msgfree(res);
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  return n;
}

}  // namespace

class FixtureSmoke : public ::testing::TestWithParam<Transport> {};

TEST_P(FixtureSmoke, SlapdBindsAndSearches) {
  const TestServers& s = TestServers::instance();
  ASSERT_TRUE(s.isValid()) << "servers.env missing in " << TestServers::stateDir().toStdString();
  EXPECT_EQ(bindAndSearch(GetParam(), s), 1);
}

INSTANTIATE_TEST_SUITE_P(Transports, FixtureSmoke,
                         ::testing::Values(Transport{"ldap", false, false},
                                           Transport{"ldaps", true, false},
                                           Transport{"starttls", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FixtureSmokePostgres, AnswersAQuery) {
  const TestServers& s = TestServers::instance();
  ASSERT_TRUE(s.isValid());
  const QString name = QUuid::createUuid().toString();
  {
    // The inner block ends the lives of db and q before removeDatabase, which needs the connection
    // to be out of use.
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", name);
    db.setHostName(s.pgHost());
    db.setPort(s.pgPort());
    db.setUserName(s.pgUser());
    db.setPassword(s.pgPassword());
    db.setDatabaseName(s.pgDatabase());
    ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("SELECT 40 + 2"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 42);
  }
  QSqlDatabase::removeDatabase(name);
}
