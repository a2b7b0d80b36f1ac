// Security descriptors built by hand: parsed and written back byte for byte,
// malformed ones refused, and the ACEs of "User cannot change password" put
// where a deny takes effect; then the option through nTSecurityDescriptor of a
// user of the fixture's "ad" slapd.
#include <gtest/gtest.h>

#include <QUuid>
#include <initializer_list>

#include "accounts/ADSecurity.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "support/AdDirectory.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

// The parts are joined before the spaces are removed, so a constant can be grouped by field and
// several constants can form one structure.
QByteArray hex(std::initializer_list<const char*> parts) {
  QByteArray text;
  for (const char* p : parts) text += p;
  return QByteArray::fromHex(text.replace(' ', ""));
}

// SIDs and the right, as a domain controller stores them.
const char* const kEveryone = "01 01 000000000001 00000000";
// The sub-authorities are little-endian: 0a is 10, so this is S-1-5-10, and the next one is
// S-1-5-11.
const char* const kSelf = "01 01 000000000005 0a000000";
const char* const kAuthUsers = "01 01 000000000005 0b000000";
// Two sub-authorities, 0x20 and 0x220, which makes S-1-5-32-544. Its 16 bytes go into the sizes
// and offsets below.
const char* const kAdmins = "01 02 000000000005 20000000 20020000";
const char* const kDomainUsers = "01 05 000000000005 15000000 01000000 02000000 03000000 01020000";
// The first three groups of a GUID are stored with the low byte first, so 53 1a 72 ab is the group
// ab721a53. The parse test compares these bytes with GuidBytes.
const char* const kRight = "531a72ab 2f1e d011 9819 00aa0040529b";

// allow Authenticated Users read (20 bytes); deny Everyone the right (40);
// inherited allow Administrators, container-inherit (24).
const QByteArray kAllowRead = hex({"00 00 1400 94000200", kAuthUsers});
// The size 28 00 is 40: 4 bytes of header, 4 of mask, 4 of object flags, 16 of GUID and 12 of SID.
// A change to any part has to change this size too.
const QByteArray kDenyEveryone = hex({"06 00 2800 00010000 01000000", kRight, kEveryone});
// The flags 12 are 0x10 for inherited plus 0x02 for container-inherit. The size is 24: 8 bytes up
// to the SID and 16 for the SID.
const QByteArray kInheritedAdmins = hex({"00 12 1800 bd010f00", kAdmins});
// A mandatory label (an ACE kind without a structure of its own here).
const QByteArray kLabel = hex({"11 00 1400 01000000 01 01 000000000010 00100000"});

// Builds an ACL from finished ACEs behind its 8-byte header. The size in bytes 2 and 3 includes
// the header: ACEs of 20, 40 and 24 bytes give 92, written as 5c 00. The count goes into one byte,
// so the list must stay below 256.
QByteArray acl(quint8 revision, std::initializer_list<QByteArray> aces) {
  QByteArray body;
  for (const QByteArray& a : aces) body += a;
  QByteArray out(8, '\0');
  out[0] = char(revision);
  out[2] = char((8 + body.size()) & 0xff);
  out[3] = char((8 + body.size()) >> 8);
  out[4] = char(aces.size());
  return out + body;
}

// The header with the four offsets (owner, group, SACL, DACL).
QByteArray header(const char* control, std::initializer_list<int> offsets) {
  // Revision, a zero byte and the control word take 4 bytes, and the four offsets 16 more. That is
  // why the first part starts at 20 in each descriptor below. The control text is given as stored,
  // low byte first.
  QByteArray head = hex({"01 00", control});
  for (int o : offsets)
    for (int i = 0; i < 4; ++i) head.append(char((o >> (8 * i)) & 0xff));
  return head;
}

// DACL only, as read with the SD-flags control.
QByteArray daclOnly() {
  // An offset of 0 says that the part is absent, so just the DACL is present here.
  return header("048c", {0, 0, 0, 20}) + acl(4, {kAllowRead, kDenyEveryone, kInheritedAdmins});
}

// Owner, group, SACL and DACL, packed in that order.
QByteArray allParts() {
  const QByteArray sacl = acl(2, {kLabel});
  // Each offset is the previous one plus the size of the part before it: owner 20, group 36 after
  // a 16-byte SID, SACL 64 after a 28-byte SID, DACL 92 after 8 + 20 bytes.
  const int owner = 20, group = owner + 16, saclAt = group + 28, daclAt = saclAt + int(sacl.size());
  return header("148c", {owner, group, saclAt, daclAt}) + hex({kAdmins, kDomainUsers}) + sacl +
         acl(4, {kAllowRead, kDenyEveryone});
}

// The DACL first, then owner and group.
QByteArray daclFirst() {
  const QByteArray dacl = acl(4, {kDenyEveryone});
  // The DACL is 8 + 40 bytes long, so the owner starts at 68 and the group at 84. With this order,
  // a writer that always put the owner first would fail the byte comparison.
  const int owner = 20 + int(dacl.size());
  return header("0484", {owner, owner + 16, 0, 20}) + dacl + hex({kAdmins, kAdmins});
}

TEST(SecurityDescriptor, ParsesAndWritesBackByteForByte) {
  for (const QByteArray& bytes : {daclOnly(), allParts(), daclFirst()}) {
    const TSecurityDescriptor sd = TSecurityDescriptor::Parse(bytes);
    // Compared as hex text so that a failure shows readable bytes.
    EXPECT_EQ(sd.Write().toHex(' '), bytes.toHex(' '));
  }
  const TSecurityDescriptor sd = TSecurityDescriptor::Parse(allParts());
  // The stored bytes 14 8c, read low byte first.
  EXPECT_EQ(sd.Control, 0x8c14);
  EXPECT_EQ(sd.Owner, hex({kAdmins}));
  EXPECT_EQ(sd.Group, hex({kDomainUsers}));
  ASSERT_TRUE(sd.Sacl && sd.Dacl);
  ASSERT_EQ(sd.Sacl->Aces.size(), 1u);
  EXPECT_EQ(sd.Sacl->Aces[0].Type, 0x11);
  // The ACE has 20 bytes and its header takes 4, so the remaining 16 are carried along
  // uninterpreted. This is how an unknown kind survives a write.
  EXPECT_EQ(sd.Sacl->Aces[0].Tail.size(), 16);  // mask and SID kept as they came
  ASSERT_EQ(sd.Dacl->Aces.size(), 2u);
  const TAce& deny = sd.Dacl->Aces[1];
  EXPECT_EQ(deny.Type, AceTypeAccessDeniedObject);
  EXPECT_EQ(deny.Mask, AdsRightDsControlAccess);
  EXPECT_EQ(deny.ObjectFlags, AceObjectTypePresent);
  EXPECT_EQ(deny.ObjectType, GuidBytes(ChangePasswordRightGuid));
  EXPECT_EQ(deny.Sid, EveryoneSid());
  // Nothing is left over for a kind that is understood: mask, GUID and SID have used up its 40
  // bytes.
  EXPECT_TRUE(deny.Tail.isEmpty());
  EXPECT_FALSE(TSecurityDescriptor::Parse(daclOnly()).Sacl);
}

TEST(SecurityDescriptor, RefusesWhatIsNoDescriptor) {
  // Each bad value differs from this good one in a single place, so each checks one rule. The
  // indexes add up the layout: 20 bytes of descriptor header, 8 of ACL header, then the first ACE.
  const QByteArray good = daclOnly();
  QByteArray aceTooLong = good;
  aceTooLong[20 + 8 + 2] = char(0xf0);  // first ACE runs past the ACL
  QByteArray sidTooLong = good;
  sidTooLong[20 + 8 + 8 + 1] = char(9);  // the SID claims nine sub-authorities
  QByteArray daclPastEnd = good;
  // Byte 16 is the low byte of the DACL offset. 0xf0 is 240, while the whole descriptor has 112
  // bytes.
  daclPastEnd[16] = char(0xf0);
  QByteArray notSelfRelative = good;
  // Byte 3 is the high byte of the control word. Going from 8c to 0c clears 0x8000, the
  // self-relative bit.
  notSelfRelative[3] = char(0x0c);
  QByteArray moreAcesThanBytes = good;
  // The ACL now claims four ACEs but has the bytes of three.
  moreAcesThanBytes[20 + 4] = char(4);
  for (const QByteArray& bad : {good.left(19), good.left(good.size() - 1), aceTooLong, sidTooLong,
                                daclPastEnd, notSelfRelative, moreAcesThanBytes}) {
    try {
      (void)TSecurityDescriptor::Parse(bad);
      // Reached when Parse accepted the bytes; the hex dump tells which of the values it was.
      ADD_FAILURE() << "accepted " << bad.toHex(' ').toStdString();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "Invalid security descriptor");
    }
  }
}

// --- The right in a DACL -----------------------------------------------------------

TAce ace(quint8 type, const QByteArray& sid, bool inherited = false, bool onRight = false) {
  // Makes an ACE for the tests. With onRight set it applies to the change-password right alone,
  // which takes the object flag and the GUID as well as the mask. The caller must then pass one of
  // the object types, since the type is not adjusted here.
  TAce a;
  a.Type = type;
  a.Flags = inherited ? AceFlagInherited : 0;
  a.Mask = onRight ? AdsRightDsControlAccess : 0x20094;
  a.Sid = sid;
  if (onRight) {
    a.ObjectFlags = AceObjectTypePresent;
    a.ObjectType = GuidBytes(ChangePasswordRightGuid);
  }
  return a;
}

// A trustee that is neither Everyone nor Self, so its ACEs must survive the changes. The bytes are
// built at the first call and shared after that.
const QByteArray& other() {
  static const QByteArray sid = SidBytes("S-1-5-11");
  return sid;
}

// One letter per ACE: A allow, D deny, lower case when inherited; then E, S
// or o for the trustee and "*" on the right.
QString describe(const TAcl& acl) {
  // Makes an order of ACEs readable in a failure: an explicit allow for another trustee followed
  // by an inherited deny of the right for Everyone reads "Ao dE*". Whatever is not an allow is
  // shown as a deny, so this suits just lists of those two kinds.
  QStringList out;
  for (const TAce& a : acl.Aces) {
    QString s = a.IsAllow() ? "A" : "D";
    if (a.IsInherited()) s = s.toLower();
    s += a.Sid == EveryoneSid() ? "E" : a.Sid == SelfSid() ? "S" : "o";
    if (a.ObjectType == GuidBytes(ChangePasswordRightGuid)) s += "*";
    out << s;
  }
  return out.join(' ');
}

TAce allowOther() {
  return ace(AceTypeAccessAllowed, other());
}
TAce denyOther() {
  return ace(AceTypeAccessDenied, other());
}
TAce inherited(quint8 type) {
  return ace(type, other(), true);
}
TAce onRight(quint8 type, const QByteArray& sid, bool inh = false) {
  return ace(type, sid, inh, true);
}

// A DACL before the change, the option to set and the expected order in the notation of
// describe().
struct OrderCase {
  const char* name;
  std::vector<TAce> before;
  bool cannot;
  const char* after;
};
void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.name;
}

class CannotChangeOrder : public ::testing::TestWithParam<OrderCase> {};

// Checks the order, and also that CannotChangePassword reads back the option that
// SetCannotChangePassword has just written.
TEST_P(CannotChangeOrder, DeniesBeforeAllowsAndInheritedLeftAlone) {
  const OrderCase& c = GetParam();
  TAcl dacl;
  dacl.Revision = AclRevision;
  dacl.Aces = c.before;
  SetCannotChangePassword(dacl, c.cannot);
  EXPECT_EQ(describe(dacl), QString(c.after));
  EXPECT_EQ(CannotChangePassword(dacl), c.cannot);
  EXPECT_EQ(dacl.Revision, AclRevisionDs);  // object ACEs need the DS revision
  // The written ACL reads back the same.
  TSecurityDescriptor sd;
  // Both bits are needed in a descriptor made from nothing: Parse refuses one that is not
  // self-relative, and the other bit says that there is a DACL.
  sd.Control = SeSelfRelative | SeDaclPresent;
  sd.Dacl = dacl;
  EXPECT_EQ(*TSecurityDescriptor::Parse(sd.Write()).Dacl, dacl);
}

// Explicit ACEs of the right for Everyone and Self are taken out first, then a fresh pair goes in
// after the explicit denies and before the allows: "Do Ao" becomes "Do DE* DS* Ao". Inherited ACEs
// keep their place and order at the end, even an allow before a deny, and an inherited deny for
// Everyone is not removed.
INSTANTIATE_TEST_SUITE_P(
    Dacls, CannotChangeOrder,
    ::testing::Values(
        OrderCase{"allowOnly", {allowOther(), allowOther()}, true, "DE* DS* Ao Ao"},
        OrderCase{"allowOnlyCanChange", {allowOther()}, false, "AE* AS* Ao"},
        OrderCase{"withDenies", {denyOther(), allowOther()}, true, "Do DE* DS* Ao"},
        OrderCase{"withDeniesCanChange", {denyOther(), allowOther()}, false, "Do AE* AS* Ao"},
        OrderCase{"inherited",
                  {allowOther(), inherited(AceTypeAccessAllowed), inherited(AceTypeAccessDenied)},
                  true, "DE* DS* Ao ao do"},
        OrderCase{"onlyInherited", {inherited(AceTypeAccessAllowed)}, true, "DE* DS* ao"},
        OrderCase{"onlyInheritedCanChange", {inherited(AceTypeAccessAllowed)}, false, "AE* AS* ao"},
        OrderCase{"empty", {}, true, "DE* DS*"},
        OrderCase{"bothTrusteesAllowed",
                  {onRight(AceTypeAccessAllowedObject, EveryoneSid()),
                   onRight(AceTypeAccessAllowedObject, SelfSid()), allowOther()},
                  true, "DE* DS* Ao"},
        OrderCase{"bothTrusteesDeniedAfterAnAllow",
                  {allowOther(), onRight(AceTypeAccessDeniedObject, EveryoneSid()),
                   onRight(AceTypeAccessDeniedObject, SelfSid())},
                  true, "DE* DS* Ao"},
        OrderCase{"bothDeniedThenAllowed",
                  {onRight(AceTypeAccessDeniedObject, SelfSid()),
                   onRight(AceTypeAccessDeniedObject, EveryoneSid()), allowOther()},
                  false, "AE* AS* Ao"},
        OrderCase{"inheritedDenyOfTheTrusteeStays",
                  {allowOther(), onRight(AceTypeAccessDeniedObject, EveryoneSid(), true)}, false,
                  "AE* AS* Ao dE*"}),
    [](const auto& info) { return std::string(info.param.name); });

// The type numbers are those of the object ACEs, 6 for deny and 5 for allow. Their position does
// not matter for reading: a pair after an allow still counts. An inherited pair does not.
TEST(CannotChangeRead, BothTrusteesMustBeDeniedExplicitly) {
  struct {
    const char* name;
    std::vector<TAce> aces;
    bool cannot;
  } cases[] = {
      {"both", {onRight(6, EveryoneSid()), onRight(6, SelfSid())}, true},
      {"bothAfterAnAllow", {allowOther(), onRight(6, SelfSid()), onRight(6, EveryoneSid())}, true},
      {"everyoneOnly", {onRight(6, EveryoneSid())}, false},
      {"none", {allowOther()}, false},
      {"allowed", {onRight(5, EveryoneSid()), onRight(5, SelfSid())}, false},
      {"inherited", {onRight(6, EveryoneSid(), true), onRight(6, SelfSid(), true)}, false},
  };
  for (const auto& c : cases) {
    TAcl dacl;
    dacl.Aces = c.aces;
    EXPECT_EQ(CannotChangePassword(dacl), c.cannot) << c.name;
  }
  TAcl inheritOnly;
  inheritOnly.Aces = {onRight(6, EveryoneSid()), onRight(6, SelfSid())};
  // An inherit-only ACE does not apply to the object that carries it, so Self is not denied here
  // and the option reads as off.
  inheritOnly.Aces[1].Flags = AceFlagInheritOnly;
  EXPECT_FALSE(CannotChangePassword(inheritOnly));
}

// --- Through the directory -------------------------------------------------------

TEST(CannotChangeDirectory, OptionRoundTripsThroughTheDescriptor) {
  const TestServers& srv = TestServers::ad();
  ASSERT_TRUE(srv.isValid()) << "ad.env missing";
  // A random part in the name keeps repeated runs from colliding with entries left in the
  // directory.
  const QString unit = "sd-" + QUuid::createUuid().toString(QUuid::Id128).left(10);
  const QString base = "OU=" + unit + "," + srv.baseDn();
  const QString dn = "CN=pat," + base;
  const QString bare = "CN=bare," + base;
  QString out;
  // The unit comes first because the two accounts lie below it. One account gets the descriptor,
  // the other none.
  ASSERT_TRUE(vxtest::ldapModify(
      srv,
      vxtest::adUnitLdif(base, unit) +
          vxtest::adAccountLdif(dn, "pat", {}, vxtest::ldifValue("nTSecurityDescriptor", daclOnly())) +
          vxtest::adAccountLdif(bare, "bare"),
      &out))
      << out.toStdString();
  TConnection c(nullptr);
  c.SetServer(srv.ldapHost());
  c.SetPort(srv.ldapPort());
  c.SetUser(srv.adminDn());
  c.SetPassword(srv.adminPassword());
  c.Connect();
  TLdapEntry user(&c, dn);

  // The fixture's DACL has the deny for Everyone but none for Self, which is not enough for the
  // option.
  EXPECT_FALSE(GetCannotChangePassword(&user));  // Everyone alone is denied
  SetCannotChangePassword(&user, true);
  EXPECT_TRUE(GetCannotChangePassword(&user));
  // Read again from the server, so the check is on what was stored and not on something the entry
  // kept.
  TSecurityDescriptor stored = ReadSecurityDescriptor(&c, dn);
  ASSERT_TRUE(stored.Dacl);
  // The old deny for Everyone, which stood behind an allow, has been replaced by the pair in
  // front. Administrators is neither Everyone nor Self, so its inherited ACE shows as "ao".
  EXPECT_EQ(describe(*stored.Dacl), "DE* DS* Ao ao");
  SetCannotChangePassword(&user, false);
  EXPECT_FALSE(GetCannotChangePassword(&user));
  stored = ReadSecurityDescriptor(&c, dn);
  // Switching the option off turns the pair into allows instead of removing it.
  EXPECT_EQ(describe(*stored.Dacl), "AE* AS* Ao ao");
  EXPECT_TRUE(user.Attributes()->Count() == 0);  // the entry object is not touched

  // An object without a descriptor reads as "can change"; writing is refused.
  TLdapEntry other(&c, bare);
  EXPECT_FALSE(GetCannotChangePassword(&other));
  EXPECT_THROW(SetCannotChangePassword(&other, true), Exception);
}

}  // namespace
