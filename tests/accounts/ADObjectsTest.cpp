// The Active Directory value helpers in memory (flags, SIDs, FILETIME and the
// account expiry under a time zone, the password bytes, group types, the
// primary-group filter, the snapshot that takes prepared changes back), and
// TADHelper against the fixture's "ad" slapd and its main one.
#include <gtest/gtest.h>

#include <QUuid>
#include <ctime>
#include <memory>

#include "accounts/ADObjects.h"
#include "accounts/ADSecurity.h"
#include "accounts/AccountTestSupport.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "platform/SysErrors.h"
#include "support/AdDirectory.h"
#include "support/ScopedEnv.h"
#include "support/TestServers.h"

using vxtest::liveValues;
using vxtest::setRead;
using vxtest::TestServers;

namespace {

// One row of a value table, shared by the flag tests and the SID tests. For the SID tests the
// input is hex digits, which the test turns into bytes before the call. The name becomes part of
// the test's name, so it has to be unique within its suite and made of letters and digits.
struct TextCase {
  const char* name;
  const char* in;
  const char* out;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase. Without it a failing row is printed as the raw bytes of three pointers.
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}
// Used by both suites below, which is why the rows share one struct: the generator's parameter
// type must match the suite's.
std::string caseName(const ::testing::TestParamInfo<TextCase>& info) {
  return info.param.name;
}

class AccountControlText : public ::testing::TestWithParam<TextCase> {};

TEST_P(AccountControlText, OneLinePerFlag) {
  EXPECT_EQ(UserAccountControlText(GetParam().in), QString::fromUtf8(GetParam().out));
}

// The value is split into its bits, lowest first, with one line for each bit that has a text. 514
// is 512 + 2, so the "disabled" line comes before the "normal" one; 66048 is 65536 + 512 and 4128
// is 4096 + 32. A bit without a text adds nothing, and text that is no number gives an empty
// result instead of an error. "$202" is the hexadecimal form of 514.
INSTANTIATE_TEST_SUITE_P(
    Values, AccountControlText,
    ::testing::Values(
        TextCase{"disabledUser", "514", "Account is disabled\nNormal user account."},
        TextCase{"zero", "0", ""}, TextCase{"notANumber", "text", ""},
        TextCase{"neverExpires", "66048", "Normal user account.\nPassword never expires."},
        TextCase{"bitsWithoutText", "1024", ""},
        TextCase{"topBit", "-2147483648", ""},
        TextCase{"hexSyntax", "$202", "Account is disabled\nNormal user account."},
        TextCase{"workstation", "4128", "No password is required.\nWorkstation trust account."}),
    caseName);

// SIDs as bytes: revision, count, six authority bytes, sub-authorities LE.
class SidText : public ::testing::TestWithParam<TextCase> {};

// An empty hex string becomes an empty array, so the "empty" row checks a value with no bytes at
// all.
TEST_P(SidText, PrintsAuthorityAndUnsignedSubAuthorities) {
  EXPECT_EQ(SidToString(QByteArray::fromHex(GetParam().in)), QString(GetParam().out));
}

// In "account", 05 is the count, 000000000005 the big-endian authority, 15000000 the little-endian
// 21 and 50040000 is 0x450, or 1104. An authority below 2^32 is printed in decimal, from there on
// as 0x with twelve hex digits. A count that promises more bytes than the value has gives an empty
// string, while bytes after the last counted sub-authority are ignored.
INSTANTIATE_TEST_SUITE_P(
    Values, SidText,
    ::testing::Values(
        TextCase{"account", "010500000000000515000000010000000200000003000000" "50040000",
                 "S-1-5-21-1-2-3-1104"},
        TextCase{"everyone", "010100000000000100000000", "S-1-1-0"},
        TextCase{"unsignedSubAuthority", "0102000000000005" "00000080" "ffffffff",
                 "S-1-5-2147483648-4294967295"},
        TextCase{"authorityBelow2pow32", "01000000ffffffff", "S-1-4294967295"},
        TextCase{"authority2pow32", "0100000100000000", "S-1-0x000100000000"},
        TextCase{"authorityAllBits", "0101ffffffffffff01000000", "S-1-0xFFFFFFFFFFFF-1"},
        TextCase{"noSubAuthorities", "0100000000000005", "S-1-5"},
        TextCase{"truncatedSubAuthority", "010200000000000515000000010000", ""},
        TextCase{"countBeyondValue", "010500000000000515000000", ""},
        TextCase{"shorterThanHeader", "0100000000", ""}, TextCase{"empty", "", ""},
        TextCase{"extraBytesIgnored", "010100000000000100000000ff", "S-1-1-0"}),
    caseName);

// The domain SID is the account's SID without its last number, here 1104.
TEST(SidText, DomainPartDropsTheLastSubAuthority) {
  EXPECT_EQ(DomainSidToString(QByteArray::fromHex("01050000000000051500000001000000"
                                                  "020000000300000050040000")),
            "S-1-5-21-1-2-3");
  EXPECT_EQ(DomainSidToString(QByteArray::fromHex("010100000000000100000000")), "S-1-1");
  // With no sub-authority there is nothing to drop, so the SID comes back whole.
  EXPECT_EQ(DomainSidToString(QByteArray::fromHex("0100000000000005")), "S-1-5");
  // The count says five but no sub-authority follows: a malformed value gives an empty string, as
  // it does in SidToString.
  EXPECT_EQ(DomainSidToString(QByteArray::fromHex("010500000000000515")), "");
}

// SidBytes is checked through SidToString, so both directions have to agree. The list covers
// several sub-authorities, the hexadecimal authority form and the largest 32-bit sub-authority.
TEST(SidText, BytesOfTheTextFormReadBack) {
  for (const char* text : {"S-1-5-21-1004336348-1177238915-682003330-513", "S-1-1-0",
                           "S-1-5-10", "S-1-0x000100000000-7", "S-1-5-4294967295"})
    EXPECT_EQ(SidToString(SidBytes(text)), QString(text));
  // Text that is no SID gives empty bytes and no exception: here the authority is missing, then
  // the prefix is wrong, then a sub-authority is no number.
  EXPECT_TRUE(SidBytes("S-1").isEmpty());
  EXPECT_TRUE(SidBytes("X-1-5").isEmpty());
  EXPECT_TRUE(SidBytes("S-1-5-x").isEmpty());
}

// An entry without objectSid answers the two questions differently: the domain SID is empty, but
// the RID throws, since an int has no spare value to mean "none".
TEST(SidText, ObjectRidAndDomainOfAnEntry) {
  TLdapEntry entry(nullptr, "cn=u,dc=x");
  EXPECT_EQ(GetObjectDomainSid(&entry), "");
  EXPECT_THROW((void)GetObjectRid(&entry), EConvertError);
  entry.GetNamedAttribute("objectSid")->AddValue(SidBytes("S-1-5-21-1-2-3-3000000000"));
  EXPECT_EQ(GetObjectDomainSid(&entry), "S-1-5-21-1-2-3");
  // 3000000000 does not fit a signed int, so the RID comes back with the same 32 bits as
  // -1294967296. Code that prints or compares it has to convert it to unsigned first.
  EXPECT_EQ(GetObjectRid(&entry), int(3000000000u));
}

// --- Times ----------------------------------------------------------------------

TEST(FileTime, KnownInstantsAndLimits) {
  // A FILETIME counts 100 ns ticks from 1601-01-01, a TDateTime counts days from 1899-12-30.
  // 116444736000000000 ticks are 134774 days after 1601, which is day 25569 of the other scale.
  EXPECT_EQ(FileTimeToDateTime(116444736000000000ull), 25569.0);  // 1970-01-01 00:00 UTC
  EXPECT_EQ(DateTimeToFileTime(25569.0), 116444736000000000ull);
  EXPECT_EQ(FileTimeToDateTime(0), vx::encodeDate(1601, 1, 1));
  // Ticks below a millisecond are dropped.
  EXPECT_EQ(DateTimeToFileTime(FileTimeToDateTime(116444736000012345ull)),
            116444736000010000ull);
  // A value with the top bit set is refused. The next one fits 63 bits but lies beyond the last
  // year a date can show, so it is refused as well.
  EXPECT_THROW((void)FileTimeToDateTime(1ull << 63), EConvertError);
  EXPECT_THROW((void)FileTimeToDateTime(3000000000000000000ull), EConvertError);  // year 11107
  // One day before the FILETIME epoch would need a negative tick count, which the unsigned type
  // cannot hold.
  EXPECT_THROW((void)DateTimeToFileTime(vx::encodeDate(1600, 12, 31)), EConvertError);
}

// Both stored forms of "never", 0 and 2^63 - 1, read as 0.0. Writing 0 stores "0", so the large
// form is not kept once the value is set again.
TEST(AccountExpires, NeverIsZeroEitherWay) {
  for (const char* stored : {"0", "9223372036854775807"}) {
    TLdapEntry entry(nullptr, "cn=u,dc=x");
    setRead(entry, {{"accountExpires", {stored}}});
    EXPECT_EQ(GetAccountExpires(&entry), 0.0) << stored;
    SetAccountExpires(&entry, 0);
    EXPECT_EQ(liveValues(entry, "accountExpires"), QStringList{"0"});
  }
  // A missing attribute also reads as "never", but text that is no number raises an error, so a
  // damaged value is not mistaken for an account without expiry.
  TLdapEntry none(nullptr, "cn=u,dc=x");
  EXPECT_EQ(GetAccountExpires(&none), 0.0);
  TLdapEntry bad(nullptr, "cn=u,dc=x");
  setRead(bad, {{"accountExpires", {"soon"}}});
  EXPECT_THROW((void)GetAccountExpires(&bad), EConvertError);
}

// A local time is stored as the FILETIME of its UTC instant, in summer and in
// winter time, and reads back to the millisecond.
TEST(AccountExpires, LocalTimeRoundTripsInSummerAndWinter) {
  // The local times below are Berlin ones: 10:30 is 08:30 UTC in July and 09:30 UTC in January. A
  // conversion with one fixed offset would fail one of the two cases.
  vxtest::ScopedTimeZone zone("Europe/Berlin");
  struct {
    TDateTime local;
    QDateTime utc;
  } cases[] = {
      {vx::encodeDateTime(2024, 7, 15, 10, 30, 0, 123),
       QDateTime(QDate(2024, 7, 15), QTime(8, 30, 0, 123), Qt::UTC)},
      {vx::encodeDateTime(2024, 1, 15, 10, 30, 0, 456),
       QDateTime(QDate(2024, 1, 15), QTime(9, 30, 0, 456), Qt::UTC)},
  };
  const QDateTime epoch(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
  for (const auto& c : cases) {
    TLdapEntry entry(nullptr, "cn=u,dc=x");
    SetAccountExpires(&entry, c.local);
    // The expected ticks come from Qt's own UTC arithmetic and not from the helpers under test.
    // One millisecond is 10000 ticks of 100 ns.
    const quint64 ticks = quint64(epoch.msecsTo(c.utc)) * 10000;
    EXPECT_EQ(liveValues(entry, "accountExpires"), QStringList{QString::number(ticks)});
    EXPECT_EQ(GetAccountExpires(&entry), c.local);
  }
}

// --- Password, photo, transport ------------------------------------------------------

TEST(AdPassword, QuotedUtf16LittleEndianAsAReplace) {
  // The password is put between double quotes and encoded as UTF-16 with the low byte first, so
  // each quote is 22 00. An empty password still gives the two quotes. The euro sign U+20AC
  // becomes ac 20, and the emoji U+1F600 takes the surrogate pair D83D DE00, stored as 3d d8 00
  // de.
  struct {
    QString password;
    QByteArray bytes;
  } cases[] = {
      {"", QByteArray::fromHex("22002200")},
      {"Ab1", QByteArray::fromHex("2200410062003100" "2200")},
      {QString::fromUtf8("ü€😀"), QByteArray::fromHex("2200fc00ac203dd800de2200")},
  };
  for (const auto& c : cases) {
    TLdapEntry entry(nullptr, "cn=u,dc=x");
    // The entry starts with a value so that the test can tell replacing from appending: after the
    // call there must be one value, not two.
    setRead(entry, {{"unicodePwd", {"old"}}});
    SetAdPassword(&entry, c.password);
    TLdapAttribute* a = entry.Attributes()->AttributeOf("unicodePwd");
    ASSERT_EQ(a->ValueCount(), 1);
    EXPECT_EQ(a->Values(0)->Data(), c.bytes);
    EXPECT_EQ(a->Values(0)->ModOp(), ModOpReplace);
  }
  // An entry that has no unicodePwd yet still gets a replace operation, not an add.
  TLdapEntry fresh(nullptr, "cn=u,dc=x");
  SetAdPassword(&fresh, "x");
  EXPECT_EQ(fresh.Attributes()->AttributeOf("unicodePwd")->Values(0)->ModOp(), ModOpReplace);
}

// SSL or TLS is enough by itself. Without either, the authentication method decides: 3 counts as
// protected, 0 and 1 do not.
TEST(AdPassword, OnlyOverAProtectedConnection) {
  struct {
    bool ssl, tls;
    int method;
    bool protectedConnection;
  } cases[] = {{false, false, 0, false}, {true, false, 0, true}, {false, true, 0, true},
               {false, false, 1, false}, {false, false, 3, true}};
  for (const auto& c : cases) {
    // The session is not connected here; the answer comes from its settings alone.
    TLDAPSession s;
    s.SetSSL(c.ssl);
    s.SetTLS(c.tls);
    s.SetAuthMethod(c.method);
    EXPECT_EQ(IsProtectedConnection(&s), c.protectedConnection);
    if (c.protectedConnection) {
      EXPECT_NO_THROW(CheckPasswordTransport(&s));
    } else {
      // Caught by hand instead of with EXPECT_THROW because the message is compared too.
      // ADD_FAILURE reports the case where nothing was thrown.
      try {
        CheckPasswordTransport(&s);
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message, QString(UnprotectedPasswordMessage));
      }
    }
  }
  // No session at all counts as unprotected, so a caller may ask without testing for null.
  EXPECT_FALSE(IsProtectedConnection(nullptr));
}

TEST(AdPhoto, FirstValueOrNothing) {
  TLdapEntry entry(nullptr, "cn=u,dc=x");
  EXPECT_TRUE(GetJpegPhoto(&entry).isEmpty());
  // The length is given because the bytes are binary data. The escape \xd8 ends at the "j", which
  // is no hex digit, so the array has six bytes.
  SetJpegPhoto(&entry, QByteArray("\xff\xd8jpeg", 6));
  EXPECT_EQ(GetJpegPhoto(&entry), QByteArray("\xff\xd8jpeg", 6));
  // Setting an empty picture takes the value away instead of storing a value of zero length.
  SetJpegPhoto(&entry, QByteArray());
  EXPECT_TRUE(liveValues(entry, "jpegPhoto").isEmpty());
}

// --- Groups -----------------------------------------------------------------------

TEST(GroupTypes, SignedAndUnsignedFormsReadAlikeAndTheSignedOneIsWritten) {
  // The directory's number is a signed 32-bit one. -2147483644 and 2147483652 are the same bits,
  // 0x80000004.
  EXPECT_EQ(ParseGroupType("-2147483644"), 0x80000004u);
  EXPECT_EQ(ParseGroupType("2147483652"), 0x80000004u);
  EXPECT_EQ(ParseGroupType("8"), 8u);
  EXPECT_EQ(ParseGroupType(" -2147483643 "), 0x80000005u);
  // 4294967296 and -2147483649 lie one step outside the unsigned and the signed range. Hexadecimal
  // text is refused here, unlike in the account flags, which accept the "$" form.
  for (const char* bad : {"", "x", "4294967296", "-2147483649", "0x8"})
    EXPECT_THROW((void)ParseGroupType(bad), EConvertError) << bad;
  // The security bit is the top bit, so a security group is written as a negative number. Without
  // that bit the number stays positive, as with 8.
  EXPECT_EQ(GroupTypeText(GroupTypeSecurity | GroupTypeDomainLocal), "-2147483644");
  EXPECT_EQ(GroupTypeText(GroupTypeSecurity | GroupTypeGlobal), "-2147483646");
  EXPECT_EQ(GroupTypeText(GroupTypeUniversal), "8");
}

// The group's SID is put together from the user's own SID, with the last number replaced by
// primaryGroupID: S-1-5-21-1-2-3-1104 and 513 give S-1-5-21-1-2-3-513.
TEST(PrimaryGroup, FilterOfDomainSidAndRidWithEscapedValues) {
  TLdapEntry entry(nullptr, "cn=u,dc=x");
  EXPECT_EQ(PrimaryGroupFilter(&entry), "");  // a new object has no SID
  // The entry has no connection, so the DN must come back empty without a search.
  EXPECT_EQ(GetPrimaryGroupDn(&entry), "");
  // The SID is added separately because it is binary, while the table holds text values.
  setRead(entry, {{"objectSid", {}}, {"primaryGroupID", {"513"}}});
  entry.GetNamedAttribute("objectSid")->AddValue(SidBytes("S-1-5-21-1-2-3-1104"));
  EXPECT_EQ(PrimaryGroupFilter(&entry), "(&(objectclass=group)(ObjectSID=S-1-5-21-1-2-3-513))");
  // A value with filter characters must not change the filter's structure. The parentheses and the
  // star become \29, \28 and \2a and stay part of the compared value.
  entry.GetNamedAttribute("primaryGroupID")->SetAsString("513)(cn=*");
  EXPECT_EQ(PrimaryGroupFilter(&entry),
            "(&(objectclass=group)(ObjectSID=S-1-5-21-1-2-3-513\\29\\28cn=\\2a))");
}

TEST(SameDnTest, NormalFormsCompare) {
  // Case and the spaces after the commas do not count in the comparison.
  EXPECT_TRUE(SameDn("CN=Domain Users,CN=Users,DC=example,DC=com",
                     "cn=domain users, cn=users, dc=example, dc=com"));
  EXPECT_FALSE(SameDn("CN=a,DC=x", "CN=b,DC=x"));
}

// What a dialog prepared for a write that failed comes back out of the entry.
TEST(Snapshot, RestoreTakesPreparedChangesBack) {
  TLdapEntry entry(nullptr, "cn=u,dc=x");
  setRead(entry, {{"cn", {"u"}}, {"pwdLastSet", {"133000000000000000"}},
                  {"userAccountControl", {"512"}}, {"description", {"d"}}});
  const TLdapEntryStates before = entry.State();
  // The snapshot has to be taken before the changes. It also names unicodePwd, which the entry
  // does not have yet, so that Restore knows to remove it.
  TAttributeSnapshot snapshot(&entry, {"unicodePwd", "userAccountControl", "pwdLastSet"});
  SetAdPassword(&entry, "secret");
  entry.GetNamedAttribute("userAccountControl")->SetAsString("66048");
  TLdapAttribute* pwdLastSet = entry.GetNamedAttribute("pwdLastSet");
  pwdLastSet->SetAsString("0");
  // Moving the attribute to the end makes Restore put back the order as well as the values.
  pwdLastSet->MoveIndex(entry.Attributes()->Count() - 1);
  // Guards the test itself: if nothing had been modified, the checks after Restore would pass
  // without proving anything.
  ASSERT_TRUE(entry.State() & esModified);

  snapshot.Restore();
  EXPECT_EQ(entry.State(), before);
  // The attribute that was added is gone, not just left behind without values.
  EXPECT_EQ(entry.Attributes()->AttributeOf("unicodePwd"), nullptr);
  QStringList names;
  for (TLdapAttribute* a : *entry.Attributes()) {
    names << a->Name();
    EXPECT_FALSE(a->State() & asModified) << a->Name().toStdString();
    for (int i = 0; i < a->ValueCount(); ++i) EXPECT_EQ(a->Values(i)->ModOp(), ModOpUnchanged);
  }
  EXPECT_EQ(names, QStringList({"cn", "pwdLastSet", "userAccountControl", "description"}));
  EXPECT_EQ(liveValues(entry, "userAccountControl"), QStringList{"512"});
  EXPECT_EQ(liveValues(entry, "pwdLastSet"), QStringList{"133000000000000000"});
}

// --- TADHelper against slapd -----------------------------------------------------------

// Counts the server calls the helper makes.
class CountingConnection : public TConnection {
 public:
  // Both overrides count first and then forward to the base class, so a call that ends in an
  // exception is counted too. The test of the failed dnsRoot search depends on that.
  CountingConnection() : TConnection(nullptr) {}
  QString Lookup(const QString& base, const QString& filter, const QString& attribute,
                 int scope) override {
    ++lookups;
    return TConnection::Lookup(base, filter, attribute, scope);
  }
  void Search(const QString& filter, const QString& base, int scope, const QStringList& attrs,
              bool noValues, TLdapEntryList* result, const TSearchCallback& proc) override {
    ++searches;
    TConnection::Search(filter, base, scope, attrs, noValues, result, proc);
  }
  int lookups = 0;
  int searches = 0;
};

// The settings have to be in place before Connect. The caller owns the connection and must keep it
// alive for as long as a helper made on it is used.
std::unique_ptr<CountingConnection> connectTo(const TestServers& srv) {
  auto c = std::make_unique<CountingConnection>();
  c->SetServer(srv.ldapHost());
  c->SetPort(srv.ldapPort());
  c->SetUser(srv.adminDn());
  c->SetPassword(srv.adminPassword());
  c->Base = srv.baseDn();
  c->Connect();
  return c;
}

TEST(AdHelper, ReadsTheDomainFactsOnceEach) {
  ASSERT_TRUE(TestServers::ad().isValid()) << "ad.env missing";
  auto c = connectTo(TestServers::ad());
  ASSERT_EQ(c->DirectoryType(), dtActiveDirectory);  // detected from the root DSE
  TADHelper* h = c->Helper();
  ASSERT_NE(h, nullptr);
  // The connection hands out the same helper each time; what the helper remembers would otherwise
  // be lost between calls.
  EXPECT_EQ(h, c->Helper());
  EXPECT_EQ(h->Connection(), c.get());
  // Taken after connecting, so that lookups made while the directory type was detected do not
  // count. Three facts then cost three lookups, and asking again costs none.
  const int before = c->lookups;
  EXPECT_EQ(h->DefaultNamingContext(), "DC=example,DC=com");
  EXPECT_EQ(h->ConfigurationNamingContext(), "CN=Configuration,DC=example,DC=com");
  EXPECT_EQ(h->NTDomain(), "EXAMPLE");
  EXPECT_EQ(c->lookups - before, 3);
  // The address is kept, not a copy, so that the next call can be checked for returning the same
  // list.
  const QStringList* roots = &h->DNSRoot();
  EXPECT_EQ(*roots, QStringList{"example.com"});
  // The helper's own list on every call, not a list made for the caller.
  EXPECT_EQ(&h->DNSRoot(), roots);
  EXPECT_EQ(h->NTDomain(), "EXAMPLE");
  EXPECT_EQ(h->DefaultNamingContext(), "DC=example,DC=com");
  EXPECT_EQ(c->lookups - before, 3);
  EXPECT_EQ(c->searches, 1);
}

// A directory without the naming contexts: an empty answer is asked again,
// and a failed dnsRoot search is not repeated.
TEST(AdHelper, EmptyAnswersAreAskedAgainAndAFailedSearchIsNot) {
  auto c = connectTo(TestServers::instance());
  // Built by hand, because Helper() returns null for this directory type. It is declared after the
  // connection and so destroyed before it.
  TADHelper h(c.get());
  EXPECT_EQ(h.DefaultNamingContext(), "");
  EXPECT_EQ(h.DefaultNamingContext(), "");
  // Two calls made two lookups: an empty answer is not remembered as the result.
  EXPECT_EQ(c->lookups, 2);
  // The first call reports the error. The second returns an empty list without asking the server,
  // so a caller that swallowed the first error sees just "no roots".
  EXPECT_THROW((void)h.DNSRoot(), ErrLDAP);  // below "CN=Partitions," alone
  EXPECT_TRUE(h.DNSRoot().isEmpty());
  EXPECT_EQ(c->searches, 1);
}

TEST(AdHelper, NoneOnADirectoryOfAnotherType) {
  auto c = connectTo(TestServers::instance());
  EXPECT_EQ(c->DirectoryType(), dtPosix);
  EXPECT_EQ(c->Helper(), nullptr);
}

}  // namespace
