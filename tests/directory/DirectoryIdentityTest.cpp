/*
 * Checks how directory entries are sorted into object kinds under two schemes, POSIX and Active
 * Directory, and which kinds count as containers. A table row supplies object classes, a DN and
 * the kind expected from each scheme. The parameterized test sends the row through the free
 * functions first, then through the identity classes with a TLdapEntry holding the same values, so
 * both routes must agree. Container rules are tested separately, by walking the kind numbers and
 * comparing both identity classes with fixed sets.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "directory/DirectoryIdentity.h"
#include "directory/LDAPClasses.h"
#include "directory/ObjectKinds.h"

namespace {

// One table row: the input and the kind each scheme must return for it. A row carries both
// expectations because the same entry is judged by both schemes, and okUnclassified marks a class
// list that a scheme does not recognize, such as the empty one.
struct ClassifyCase {
  const char* name;
  QStringList objectClasses;
  // Reaches the POSIX free function only; the AD free function decides from the object classes
  // alone.
  const char* dn;
  int posix;
  int ad;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClassifyCase. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const ClassifyCase& c, std::ostream* os) {
  *os << c.name;
}

class Classification : public ::testing::TestWithParam<ClassifyCase> {};

// Runs four checks per row, two for each scheme. They are EXPECT rather than ASSERT, so one run
// shows whether a mismatch lies in the free function, in the entry route or in both.
TEST_P(Classification, GivesKind) {
  const ClassifyCase& c = GetParam();
  EXPECT_EQ(ClassifyPosixObjectClasses(c.objectClasses, c.dn), c.posix);
  EXPECT_EQ(ClassifyADObjectClasses(c.objectClasses), c.ad);
  // the same through an entry that holds the values
  TLdapEntry entry(nullptr, c.dn);
  // Values are added in row order, so the rows that differ only in class order test that order on
  // the entry route too.
  for (const QString& v : c.objectClasses) entry.ObjectClass()->AddValue(v);
  TPosixDirectoryIdentity posix(nullptr);
  TADDirectoryIdentity ad(nullptr);
  EXPECT_EQ(posix.ClassifyLdapEntry(&entry), c.posix);
  EXPECT_EQ(ad.ClassifyLdapEntry(&entry), c.ad);
}

// Contains no "$", so rows where the DN should not matter stay clear of the Samba computer rule.
// Rows that test that rule spell out their own DN.
const char* kDn = "cn=x,ou=y,dc=example,dc=com";

// Several rows pin precedence. A sambaSamAccount is a computer when "$" stands before a comma in
// the DN: "uid=ws01$,ou=Computers,dc=x" gives okSambaComputer, while "uid=ws01$" and
// "uid=ann,ou=People,dc=x" give okSambaAccount. The Reversed rows show that class order does not
// change this. Likewise organizationalUnit beats posixAccount, and groupOfUniqueNames beats
// posixGroup, from either position. For AD, computer beats user and group beats user.
// "OrganizationalUnit" with a capital O must still match.
INSTANTIATE_TEST_SUITE_P(
    Table, Classification,
    ::testing::Values(
        ClassifyCase{"NoObjectClass", {}, kDn, okUnclassified, okUnclassified},
        ClassifyCase{"Unknown", {"top", "person"}, kDn, okUnclassified, okUnclassified},
        ClassifyCase{"AdComputer",
                     {"top", "person", "organizationalPerson", "user", "computer"},
                     kDn,
                     okUnclassified,
                     okAdComputer},
        ClassifyCase{"AdUser",
                     {"top", "person", "organizationalPerson", "user"},
                     kDn,
                     okUnclassified,
                     okAdUser},
        ClassifyCase{"AdGroupOverUser", {"group", "user"}, kDn, okUnclassified, okAdGroup},
        ClassifyCase{"SambaComputer",
                     {"top", "posixAccount", "sambaSamAccount"},
                     "uid=ws01$,ou=Computers,dc=x",
                     okSambaComputer,
                     okUnclassified},
        ClassifyCase{"SambaComputerReversed",
                     {"sambaSamAccount", "posixAccount"},
                     "uid=ws01$,ou=Computers,dc=x",
                     okSambaComputer,
                     okUnclassified},
        ClassifyCase{"SambaAccount",
                     {"top", "posixAccount", "sambaSamAccount"},
                     "uid=ann,ou=People,dc=x",
                     okSambaAccount,
                     okUnclassified},
        ClassifyCase{"SambaAccountReversed",
                     {"sambaSamAccount", "posixAccount"},
                     "uid=ann,ou=People,dc=x",
                     okSambaAccount,
                     okUnclassified},
        ClassifyCase{"SambaDnWithoutComma",
                     {"sambaSamAccount"},
                     "uid=ws01$",
                     okSambaAccount,
                     okUnclassified},
        ClassifyCase{"PosixAccount",
                     {"top", "inetOrgPerson", "posixAccount"},
                     kDn,
                     okPosixAccount,
                     okUnclassified},
        ClassifyCase{"GroupMapping",
                     {"posixGroup", "sambaGroupMapping"},
                     kDn,
                     okSambaGroupMapping,
                     okUnclassified},
        ClassifyCase{"GroupMappingReversed",
                     {"sambaGroupMapping", "posixGroup"},
                     kDn,
                     okSambaGroupMapping,
                     okUnclassified},
        ClassifyCase{"UniqueNamesWithPosixGroup",
                     {"groupOfUniqueNames", "posixGroup"},
                     kDn,
                     okGroupOfUniqueNames,
                     okUnclassified},
        ClassifyCase{"PosixGroupWithUniqueNames",
                     {"posixGroup", "groupOfUniqueNames"},
                     kDn,
                     okGroupOfUniqueNames,
                     okUnclassified},
        ClassifyCase{"PosixGroup", {"top", "posixGroup"}, kDn, okPosixGroup, okUnclassified},
        ClassifyCase{
            "UpperCaseOu", {"OrganizationalUnit"}, kDn, okOrganizationalUnit, okOrganizationalUnit},
        ClassifyCase{"OuFirstDecides",
                     {"organizationalUnit", "posixAccount"},
                     kDn,
                     okOrganizationalUnit,
                     okOrganizationalUnit},
        ClassifyCase{"AccountFirst",
                     {"posixAccount", "organizationalUnit"},
                     kDn,
                     okOrganizationalUnit,
                     okOrganizationalUnit},
        ClassifyCase{"MailGroup", {"mailGroup"}, kDn, okMailGroup, okUnclassified},
        ClassifyCase{"Transport", {"transportTable"}, kDn, okTransportTable, okUnclassified},
        ClassifyCase{"Host", {"ipHost", "device"}, kDn, okHost, okUnclassified},
        ClassifyCase{"Locality", {"locality"}, kDn, okLocality, okLocality},
        ClassifyCase{"Alias", {"alias", "extensibleObject"}, kDn, okAlias, okUnclassified},
        ClassifyCase{"SudoRole", {"sudoRole"}, kDn, okSudoRole, okUnclassified},
        ClassifyCase{"SambaDomain", {"sambaDomain"}, kDn, okSambaDomain, okUnclassified},
        ClassifyCase{"SambaIdPool", {"sambaUnixIdPool"}, kDn, okSambaIdPool, okUnclassified},
        ClassifyCase{"AdContainer", {"top", "container"}, kDn, okUnclassified, okAdContainer},
        ClassifyCase{"Configuration", {"configuration"}, kDn, okUnclassified, okConfigContainer},
        ClassifyCase{"ClassSchema", {"classSchema"}, kDn, okUnclassified, okClassSchema},
        ClassifyCase{
            "AttributeSchema", {"attributeSchema"}, kDn, okUnclassified, okAttributeSchema},
        ClassifyCase{"Dmd", {"dMD"}, kDn, okUnclassified, okSchemaContainer},
        ClassifyCase{"Subschema", {"subSchema"}, kDn, okUnclassified, okSchemaContainer}),
    [](const ::testing::TestParamInfo<ClassifyCase>& info) {
      // The name becomes the suffix of the test name, so it must be unique within the table and
      // use only letters, digits and underscores.
      return std::string(info.param.name);
    });

TEST(DirectoryIdentity, ContainerKinds) {
  TPosixDirectoryIdentity posix(nullptr);
  TADDirectoryIdentity ad(nullptr);
  // Starts at -1 and includes ObjectKindCount itself, so numbers on both sides of the range 0 to
  // ObjectKindCount - 1 are asked about as well.
  for (int kind = -1; kind <= ObjectKindCount; ++kind) {
    // Literal numbers, not the ok constants, so renumbering the kinds makes this test fail until
    // the sets are revised.
    const bool posixContainer = kind == 0 || kind == 1 || kind == 9 || kind == 11;
    // The AD containers are the POSIX ones plus three more; kind 19, for example, must be true for
    // AD and false for POSIX.
    const bool adContainer = posixContainer || kind == 19 || kind == 23 || kind == 24;
    EXPECT_EQ(posix.IsContainer(kind), posixContainer) << kind;
    EXPECT_EQ(ad.IsContainer(kind), adContainer) << kind;
  }
}

}  // namespace
