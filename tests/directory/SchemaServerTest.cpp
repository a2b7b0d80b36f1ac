/*
 * Loads the schema of a live LDAP test server through TLDAPSchema and checks that its lists are
 * filled and linked to each other. A test prepares a session and hands it to the schema, whose
 * constructor does the reading; Loaded() then tells whether that worked. Address and credentials
 * come from TestServers, so the tests that call connectAdmin need that server running.
 */
#include <gtest/gtest.h>

#include "directory/LDAPClasses.h"
#include "directory/Schema.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

// Connect comes last because it uses the settings made above it. Callers build the TLDAPSchema
// only after this returns, since its constructor already reads from the session.
void connectAdmin(TLDAPSession& s) {
  const TestServers& srv = TestServers::instance();
  s.SetServer(srv.ldapHost());
  s.SetPort(srv.ldapPort());
  s.SetUser(srv.adminDn());
  s.SetPassword(srv.adminPassword());
  s.Base = srv.baseDn();
  s.Connect();
}

// Compares addresses, so a match means that both lists share the very same schema object, not just
// one of equal name.
bool contains(const TLdapSchemaItems* list, const TLdapSchemaItem* item) {
  for (int i = 0; i < list->Count(); ++i)
    if (list->GetItems(i) == item) return true;
  return false;
}

}  // namespace

TEST(SchemaServer, LoadsTheServerSchema) {
  TLDAPSession s;
  connectAdmin(s);
  TLDAPSchema schema(&s);
  ASSERT_TRUE(schema.Loaded());
  EXPECT_EQ(schema.DN(), "cn=Subschema");
  // The counts are lower bounds, because the exact numbers depend on the schema files the server
  // has loaded.
  EXPECT_GT(schema.Attributes()->Count(), 100);
  EXPECT_GT(schema.ObjectClasses()->Count(), 20);
  EXPECT_GT(schema.Syntaxes()->Count(), 10);
  EXPECT_GT(schema.MatchingRules()->Count(), 10);
  EXPECT_GT(schema.MatchingRuleUses()->Count(), 10);

  auto* attrs = schema.Attributes();
  // One attribute is reached by its OID and by both of its names; all three must give the same
  // index.
  const int byOid = attrs->IndexOf("2.5.4.3");
  ASSERT_GE(byOid, 0);
  EXPECT_EQ(attrs->IndexOf("cn"), byOid);
  EXPECT_EQ(attrs->IndexOf("commonName"), byOid);
  TLDAPSchemaAttribute* cn = attrs->GetItems(byOid);
  EXPECT_EQ(attrs->GetByName("CN"), cn);
  ASSERT_NE(cn->Superior(), nullptr);
  EXPECT_EQ(cn->Superior()->Name().value(0), "name");
  // the length bound and syntax come from the superior
  ASSERT_NE(cn->Superior()->Syntax(), nullptr);
  EXPECT_EQ(cn->Superior()->Syntax()->Oid(), "1.3.6.1.4.1.1466.115.121.1.15");

  TLDAPSchemaClass* inetOrgPerson = schema.ObjectClasses()->GetByName("inetOrgPerson");
  ASSERT_NE(inetOrgPerson, nullptr);
  EXPECT_EQ(inetOrgPerson->Kind(), lck_Structural);
  TLDAPSchemaAttribute* mail = attrs->GetByName("mail");
  ASSERT_NE(mail, nullptr);
  // The link is checked from both ends: the class lists the attribute, and the attribute lists the
  // class that uses it.
  EXPECT_TRUE(contains(inetOrgPerson->May(), mail));
  EXPECT_TRUE(contains(mail->WhichUse(), inetOrgPerson));
  ASSERT_NE(inetOrgPerson->Superior(), nullptr);
  EXPECT_EQ(inetOrgPerson->Superior()->Name().value(0), "organizationalPerson");
  TLDAPSchemaClass* person = schema.ObjectClasses()->GetByName("person");
  ASSERT_NE(person, nullptr);
  EXPECT_TRUE(contains(person->Must(), cn));
  EXPECT_TRUE(contains(cn->WhichUse(), person));

  // the attribute types of the test directory's own schema file
  TLDAPSchemaAttribute* guid = attrs->GetByName("objectGUID");
  ASSERT_NE(guid, nullptr);
  EXPECT_TRUE(guid->SingleValue());
  ASSERT_NE(schema.ObjectClasses()->GetByName("user"), nullptr);
}

TEST(SchemaServer, NotLoadedWithoutAUsableSession) {
  {
    TLDAPSchema schema(nullptr);
    EXPECT_FALSE(schema.Loaded());
  }
  {
    TLDAPSession s;  // never connected: the root DSE read fails
    const TestServers& srv = TestServers::instance();
    s.SetServer(srv.ldapHost());
    s.SetPort(srv.ldapPort());
    TLDAPSchema schema(&s);
    EXPECT_FALSE(schema.Loaded());
    // The lists exist even after a failed load, so callers may ask for Count() and get 0.
    EXPECT_EQ(schema.Attributes()->Count(), 0);
  }
  {
    TLDAPSession s;
    s.SetVersion(2);
    TLDAPSchema schema(&s);
    EXPECT_FALSE(schema.Loaded());
    EXPECT_EQ(schema.ObjectClasses()->Count(), 0);
  }
}

TEST(SchemaServer, LoadAgainGivesTheSameSchema) {
  TLDAPSession s;
  connectAdmin(s);
  TLDAPSchema schema(&s);
  ASSERT_TRUE(schema.Loaded());
  const int count = schema.Attributes()->Count();
  // The constructor has loaded once already. A second load that appended to the lists instead of
  // refilling them would raise the count.
  schema.Load();
  EXPECT_TRUE(schema.Loaded());
  EXPECT_EQ(schema.Attributes()->Count(), count);
  EXPECT_NE(schema.Attributes()->GetByName("cn"), nullptr);
}
