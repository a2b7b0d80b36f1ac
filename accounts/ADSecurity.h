#pragma once

// Security descriptors of directory objects in their binary self-relative form
// (the value of nTSecurityDescriptor), and the right of a user to change the
// own password that is kept in one.
//
// The right is two object ACEs on the extended right "change password"
// ({AB721A53-1E2F-11D0-9819-00AA0040529B}), one for Everyone (S-1-1-0) and one
// for SELF (S-1-5-10). Trustees are compared as SID bytes, so nothing is looked
// up by account name.

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

class TLdapEntry;
class TLDAPSession;

enum : quint8 {
  AceTypeAccessAllowed = 0x00,
  AceTypeAccessDenied = 0x01,
  AceTypeAccessAllowedObject = 0x05,
  AceTypeAccessDeniedObject = 0x06,
  AceTypeAccessAllowedCallback = 0x09,
  AceTypeAccessDeniedCallback = 0x0A,
  AceTypeAccessAllowedCallbackObject = 0x0B,
  AceTypeAccessDeniedCallbackObject = 0x0C,
};

enum : quint8 { AceFlagInheritOnly = 0x08, AceFlagInherited = 0x10 };
// Object ACE flags: which of the two GUIDs follow the mask.
enum : quint32 { AceObjectTypePresent = 0x1, AceInheritedObjectTypePresent = 0x2 };
// Security descriptor control bits.
enum : quint16 { SeDaclPresent = 0x0004, SeSaclPresent = 0x0010, SeSelfRelative = 0x8000 };
constexpr quint32 AdsRightDsControlAccess = 0x100;
constexpr quint8 AclRevision = 2;
constexpr quint8 AclRevisionDs = 4;

// One access-control entry. The allowed and denied kinds, plain and object,
// are taken apart; any other kind keeps its body as it came.
struct TAce {
  quint8 Type = 0;
  quint8 Flags = 0;
  quint32 Mask = 0;
  // Object ACEs: which GUIDs are present, and the GUIDs (16 bytes each).
  quint32 ObjectFlags = 0;
  QByteArray ObjectType;
  QByteArray InheritedObjectType;
  QByteArray Sid;
  // Bytes inside the ACE's size after what was read (the body of an unknown
  // kind, or padding).
  QByteArray Tail;

  bool IsObjectAce() const;
  bool IsAllow() const;
  bool IsDeny() const;
  bool IsInherited() const { return Flags & AceFlagInherited; }
  bool operator==(const TAce&) const = default;
};

struct TAcl {
  quint8 Revision = AclRevisionDs;
  std::vector<TAce> Aces;
  bool operator==(const TAcl&) const = default;
};

// A self-relative security descriptor. Written back, the parts keep the order
// they had in the value read; a new descriptor lays them out as SACL, DACL,
// owner, group.
class TSecurityDescriptor {
 public:
  TSecurityDescriptor() = default;
  // Raises Exception "Invalid security descriptor" for bytes that are not one.
  static TSecurityDescriptor Parse(const QByteArray& Bytes);
  [[nodiscard]] QByteArray Write() const;

  quint8 Revision = 1;
  quint8 Sbz1 = 0;
  quint16 Control = SeSelfRelative;
  QByteArray Owner;
  QByteArray Group;
  std::optional<TAcl> Sacl;
  std::optional<TAcl> Dacl;

 private:
  // Part order by offset in the parsed value: 0 owner, 1 group, 2 SACL, 3 DACL.
  std::vector<int> fOrder{2, 3, 0, 1};
};

// The binary GUID of a braced text, its first three groups little-endian;
// empty for a text that is no GUID.
[[nodiscard]] QByteArray GuidBytes(const QString& Guid);
// The binary SID of "S-1-..." text; empty for a malformed text.
[[nodiscard]] QByteArray SidBytes(const QString& Sid);

extern const char* const ChangePasswordRightGuid;
// The trustees of the right: Everyone and SELF.
[[nodiscard]] const QByteArray& EveryoneSid();
[[nodiscard]] const QByteArray& SelfSid();

// Whether the DACL denies the trustee the right: an explicit deny object ACE
// on it, wherever it stands (inherit-only ACEs do not apply to the object).
[[nodiscard]] bool DeniesRight(const TAcl& Dacl, const QByteArray& Trustee,
                               const QByteArray& ObjectType);
// "User cannot change password": both Everyone and SELF are denied.
[[nodiscard]] bool CannotChangePassword(const TAcl& Dacl);
// Puts the two ACEs of the option into the DACL. Every explicit object ACE of
// Everyone and SELF on the right is taken out; with Cannot the two deny ACEs
// go before the first explicit allow ACE (where a deny takes effect), else two
// allow ACEs go after the last explicit deny ACE. Inherited ACEs stay.
void SetCannotChangePassword(TAcl& Dacl, bool Cannot);

// The descriptor of the object, read with the SD-flags control asking for the
// DACL only; raises ErrLDAP, and Exception when the object holds none that is
// readable.
[[nodiscard]] TSecurityDescriptor ReadSecurityDescriptor(TLDAPSession* Session,
                                                         const QString& Dn);
// Replaces the object's descriptor with the SD-flags control (DACL only).
void WriteSecurityDescriptor(TLDAPSession* Session, const QString& Dn,
                             const TSecurityDescriptor& Descriptor);

// The user entry's option "User cannot change password", read from and
// written to its nTSecurityDescriptor over the entry's session. Only the DACL
// is read and written; the entry itself is not changed.
[[nodiscard]] bool GetCannotChangePassword(TLdapEntry* Entry);
void SetCannotChangePassword(TLdapEntry* Entry, bool Cannot);
