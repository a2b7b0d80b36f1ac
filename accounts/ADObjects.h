#pragma once

// Active Directory values in forms an operator can read or type: the account
// flags of userAccountControl, security identifiers, FILETIME times and the
// account expiry, the password of unicodePwd, the photo; the primary group of
// an object and the group type. None of these reads the directory except
// GetPrimaryGroupDn.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "platform/DateTime.h"

class TConnection;
class TLDAPSession;
class TLdapAttribute;
class TLdapEntry;

// One line per flag set in a userAccountControl value (lowest bit first),
// separated by line feeds; empty for 0 and for a text that is no 32-bit integer.
[[nodiscard]] QString UserAccountControlText(const QString& Value);

// "S-1-5-21-1-2-3-1104" from the binary SID: the revision, the 48-bit
// identifier authority (decimal, or "0x" and 12 hex digits from 2^32 on) and
// each sub-authority, unsigned. Empty for a value too short for the
// sub-authority count it states.
[[nodiscard]] QString SidToString(const QByteArray& Sid);
// The same without the last sub-authority: the domain part of an account SID.
[[nodiscard]] QString DomainSidToString(const QByteArray& Sid);
// DomainSidToString of the entry's first objectSid value; empty without one.
[[nodiscard]] QString GetObjectDomainSid(TLdapEntry* Entry);
// The last sub-authority of the entry's first objectSid value; raises
// EConvertError when the entry has no readable SID.
[[nodiscard]] int GetObjectRid(TLdapEntry* Entry);

// 100-nanosecond ticks since 1601-01-01, no time zone applied, to the
// millisecond. Both raise EConvertError for a time outside what the other
// side can hold (before 1601, after 9999, or the top bit of the FILETIME set).
[[nodiscard]] quint64 DateTimeToFileTime(TDateTime Value);
[[nodiscard]] TDateTime FileTimeToDateTime(quint64 FileTime);

// Whether an accountExpires text means that the account never expires: "0",
// the largest signed 64-bit number, or none.
[[nodiscard]] bool AccountNeverExpires(const QString& Text);
// The account's expiry as a local time; 0 means never ("0", the largest signed
// 64-bit number, or no value). A stored value that is no number raises
// EConvertError.
[[nodiscard]] TDateTime GetAccountExpires(TLdapEntry* Entry);
// Stores a local time as the FILETIME of accountExpires; 0 stores "0" (never).
void SetAccountExpires(TLdapEntry* Entry, TDateTime Value);

// Sets the first unicodePwd value to the password in double quotes, UTF-16
// little-endian, as a replace; the caller writes the entry (see
// CheckPasswordTransport).
void SetAdPassword(TLdapEntry* Entry, const QString& Password);

// Whether the session protects what it sends: SSL, StartTLS or a SASL bind
// with encryption.
[[nodiscard]] bool IsProtectedConnection(const TLDAPSession* Session);
// Raises Exception with "You are trying to change a password over a
// connection that is neither SSL/TLS-encrypted nor SASL-encrypted!" unless the
// session is protected: a password must not travel in clear.
void CheckPasswordTransport(const TLDAPSession* Session);
extern const char* const UnprotectedPasswordMessage;

// Whether the connection's server is Active Directory whatever its account
// says: an Active Directory connection whose root DSE names a configuration
// naming context, below which the editors read the domain's names. Raises the
// root DSE read's ErrLDAP.
[[nodiscard]] bool HasActiveDirectoryConfiguration(TConnection* Connection);
// What the Active Directory editors say instead of opening elsewhere.
extern const char* const NotActiveDirectoryMessage;

// The JPEG bytes of the first jpegPhoto value; empty without one.
[[nodiscard]] QByteArray GetJpegPhoto(TLdapEntry* Entry);
// Empty bytes delete every jpegPhoto value; other bytes become the first one.
void SetJpegPhoto(TLdapEntry* Entry, const QByteArray& Jpeg);
// The same on the jpegPhoto attribute itself.
void SetJpegPhoto(TLdapAttribute* Attribute, const QByteArray& Jpeg);

// The DN of the object's primary group: the group whose SID is the object's
// domain SID and its primaryGroupID, found below the session's base; empty
// when there is none (a new object has no SID). Raises the search's ErrLDAP.
[[nodiscard]] QString GetPrimaryGroupDn(TLdapEntry* Entry);
// The filter GetPrimaryGroupDn searches with; empty when the object has no SID.
[[nodiscard]] QString PrimaryGroupFilter(TLdapEntry* Entry);

// Whether two DNs name the same entry (compared in their normal form).
[[nodiscard]] bool SameDn(const QString& a, const QString& b);

// groupType: scope 2 global, 4 domain local, 8 universal; the top bit makes a
// security group.
enum : quint32 {
  GroupTypeGlobal = 0x2,
  GroupTypeDomainLocal = 0x4,
  GroupTypeUniversal = 0x8,
  GroupTypeSecurity = 0x80000000u
};
// The 32 bits of a stored groupType, read as the signed decimal a domain
// controller returns or as its unsigned form; EConvertError for anything else.
[[nodiscard]] quint32 ParseGroupType(const QString& Text);
// The signed decimal that Active Directory's integer syntax holds
// (0x80000004 is "-2147483644").
[[nodiscard]] QString GroupTypeText(quint32 GroupType);

// The pending state of some attributes of an entry, to be put back when what
// was prepared for a write is given up (a dialog cancelled after its write
// failed): values, their pending operations, the attributes' places in the
// entry, and the entry's own state.
class TAttributeSnapshot {
 public:
  TAttributeSnapshot(TLdapEntry* Entry, const QStringList& Names);
  void Restore();

 private:
  struct TValue {
    QByteArray Data;
    int ModOp;
  };
  struct TSaved {
    QString Name;
    bool Existed = false;
    int Index = -1;
    unsigned State = 0;
    std::vector<TValue> Values;
  };
  TLdapEntry* fEntry;
  unsigned fEntryState;
  std::vector<TSaved> fSaved;
};
