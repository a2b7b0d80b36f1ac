/*
 * Reads an object's binary security descriptor, takes it apart, edits its access list and writes
 * it back, mainly to set or clear a user's ban on changing the own password. An edit runs from the
 * session's raw value through TSecurityDescriptor::Parse to a TAcl, is made on that list, and
 * returns through Write to the session. Parsing checks each read against the value's bounds and
 * raises on a malformed one, so nothing is written from a half-read descriptor. Entry kinds that
 * are not understood are carried through as raw bytes. With a live LDAP handle, reading and
 * writing both send the same control, which limits them to the DACL; without one they go through a
 * TLdapEntry.
 */
#include "accounts/ADSecurity.h"

#include <QUuid>
#include <algorithm>
#include <memory>

#include "directory/AdGuid.h"
#include "directory/LDAPClasses.h"

const char* const ChangePasswordRightGuid = "{AB721A53-1E2F-11D0-9819-00AA0040529B}";

namespace {

const QString kDescriptorAttribute = QStringLiteral("nTSecurityDescriptor");
// Revision, a reserved byte, two control bytes and four 4-byte offsets make 20. The ACL header
// below is revision, a reserved byte, size, count and two more reserved bytes.
constexpr int kHeaderSize = 20;
constexpr int kAclHeaderSize = 8;

[[noreturn]] void invalid() {
  throw Exception(QStringLiteral("Invalid security descriptor"));
}

// Bounds-checked little-endian reads over one value.
class TReader {
 public:
  // Only a reference is kept, so the byte array must outlive the reader.
  explicit TReader(const QByteArray& bytes) : b_(bytes) {}
  int size() const { return int(b_.size()); }
  quint8 u8(int at) const {
    need(at, 1);
    return quint8(b_[at]);
  }
  // Wider reads are built from u8, so each byte passes the bounds check and the result does not
  // depend on the host's byte order.
  quint16 u16(int at) const { return quint16(u8(at) | u8(at + 1) << 8); }
  quint32 u32(int at) const { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; }
  QByteArray bytes(int at, int count) const {
    need(at, count);
    return b_.mid(at, count);
  }
  // A SID at `at` that must end by `end`.
  QByteArray sid(int at, int end) const {
    // The count byte at offset 1 may only be trusted for the length once the 8 fixed bytes are
    // known to fit. A count of 1 gives 12 bytes, a count of 5 gives 28.
    if (at + 8 > end) invalid();
    const int length = 8 + 4 * u8(at + 1);
    if (at + length > end) invalid();
    return bytes(at, length);
  }

 private:
  void need(int at, int count) const {
    if (at < 0 || count < 0 || at + count > int(b_.size())) invalid();
  }
  const QByteArray& b_;
};

void put16(QByteArray& out, quint16 v) {
  out.append(char(v & 0xff));
  out.append(char(v >> 8));
}

void put32(QByteArray& out, quint32 v) {
  put16(out, quint16(v & 0xffff));
  put16(out, quint16(v >> 16));
}

// Overwrites four bytes in place, so they must already exist in the buffer; Write uses it to fill
// in offsets once they are known.
void set32(QByteArray& out, int at, quint32 v) {
  for (int i = 0; i < 4; ++i) out[at + i] = char((v >> (8 * i)) & 0xff);
}

// Decides which kinds are split into fields, and parseAce and writeAce must agree on it. Callback
// kinds are left out although IsObjectAce knows them: their mask, flags and SID stay unset and
// their whole body is kept in Tail.
bool isPlainOrObject(quint8 type) {
  return type == AceTypeAccessAllowed || type == AceTypeAccessDenied ||
         type == AceTypeAccessAllowedObject || type == AceTypeAccessDeniedObject;
}

TAce parseAce(const TReader& r, int at, int end) {
  if (at + 4 > end) invalid();
  TAce ace;
  ace.Type = r.u8(at);
  ace.Flags = r.u8(at + 1);
  const int size = r.u16(at + 2);
  // The stated size covers the 4-byte header, and parseAcl steps forward by it, so a smaller one
  // would make entries overlap or repeat.
  if (size < 4 || at + size > end) invalid();
  const int aceEnd = at + size;
  int p = at + 4;
  if (isPlainOrObject(ace.Type)) {
    if (p + 4 > aceEnd) invalid();
    ace.Mask = r.u32(p);
    p += 4;
    if (ace.IsObjectAce()) {
      if (p + 4 > aceEnd) invalid();
      ace.ObjectFlags = r.u32(p);
      p += 4;
      if (ace.ObjectFlags & AceObjectTypePresent) {
        if (p + 16 > aceEnd) invalid();
        ace.ObjectType = r.bytes(p, 16);
        p += 16;
      }
      if (ace.ObjectFlags & AceInheritedObjectTypePresent) {
        if (p + 16 > aceEnd) invalid();
        ace.InheritedObjectType = r.bytes(p, 16);
        p += 16;
      }
    }
    ace.Sid = r.sid(p, aceEnd);
    p += int(ace.Sid.size());
  }
  // Whatever the fields did not use is kept, so an unchanged entry is written back with the same
  // length and content.
  ace.Tail = r.bytes(p, aceEnd - p);
  return ace;
}

TAcl parseAcl(const TReader& r, int at) {
  TAcl acl;
  acl.Revision = r.u8(at);
  const int size = r.u16(at + 2);
  const int count = r.u16(at + 4);
  // The limit for the entries is the ACL's own size, not the end of the value, so an entry cannot
  // reach into the part that follows.
  if (size < kAclHeaderSize || at + size > r.size()) invalid();
  const int end = at + size;
  int p = at + kAclHeaderSize;
  for (int i = 0; i < count; ++i) {
    acl.Aces.push_back(parseAce(r, p, end));
    // Steps by the size the entry states, which parseAce has just checked. Unused space after the
    // last entry is not recorded, and writeAcl computes a new size without it.
    p += r.u16(p + 2);
  }
  return acl;
}

void writeAce(QByteArray& out, const TAce& ace) {
  // The body is built first because its length goes into the header before it. An object ACE with
  // one GUID and a 12-byte SID takes 4 + 4 + 4 + 16 + 12 = 40 bytes.
  QByteArray body;
  if (isPlainOrObject(ace.Type)) {
    put32(body, ace.Mask);
    if (ace.IsObjectAce()) {
      put32(body, ace.ObjectFlags);
      if (ace.ObjectFlags & AceObjectTypePresent) body += ace.ObjectType;
      if (ace.ObjectFlags & AceInheritedObjectTypePresent) body += ace.InheritedObjectType;
    }
    body += ace.Sid;
  }
  body += ace.Tail;
  out.append(char(ace.Type));
  out.append(char(ace.Flags));
  put16(out, quint16(4 + body.size()));
  out += body;
}

QByteArray writeAcl(const TAcl& acl) {
  QByteArray aces;
  for (const TAce& ace : acl.Aces) writeAce(aces, ace);
  QByteArray out;
  out.append(char(acl.Revision));
  out.append(char(0));
  put16(out, quint16(kAclHeaderSize + aces.size()));
  put16(out, quint16(acl.Aces.size()));
  put16(out, 0);
  return out + aces;
}

// An object ACE without an object type is not matched, because it applies to all extended rights
// and not to this one alone.
bool onTheRight(const TAce& ace, const QByteArray& trustee, const QByteArray& objectType) {
  return ace.IsObjectAce() && (ace.ObjectFlags & AceObjectTypePresent) &&
         ace.ObjectType == objectType && ace.Sid == trustee;
}

TAce rightAce(const QByteArray& trustee, bool deny) {
  TAce ace;
  ace.Type = deny ? AceTypeAccessDeniedObject : AceTypeAccessAllowedObject;
  // No flags means an explicit entry that applies to the object itself and is not passed on to
  // children.
  ace.Flags = 0;
  ace.Mask = AdsRightDsControlAccess;
  ace.ObjectFlags = AceObjectTypePresent;
  ace.ObjectType = GuidBytes(QString::fromLatin1(ChangePasswordRightGuid));
  ace.Sid = trustee;
  return ace;
}

// --- The descriptor over the connection -------------------------------------

// The SD-flags control: DACL_SECURITY_INFORMATION only, not critical (a server
// that does not know it sends the whole descriptor or none).
struct TSdFlagsControl {
  // The control and its list hold pointers into this same object. A copy would still point at the
  // original, so it is used as a local that lives until the LDAP call returns.
  TSdFlagsControl() {
    control.ldctl_oid = const_cast<char*>("1.2.840.113556.1.4.801");
    control.ldctl_value.bv_len = sizeof value;
    control.ldctl_value.bv_val = value;
    control.ldctl_iscritical = 0;
  }
  LDAPControl* list[2] = {&control, nullptr};

 private:
  char value[5] = {0x30, 0x03, 0x02, 0x01, 0x04};
  LDAPControl control{};
};

struct TMsgFree {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};

// Returns empty bytes when the object or the attribute is not delivered, and leaves it to the
// callers whether that is an error. LDAP failures raise.
QByteArray readDescriptorValue(TLDAPSession* session, const QString& dn) {
  LDAP* ld = session->pld();
  if (!ld) {
    // An offline directory holds the value as it was loaded.
    TLdapEntry entry(session, dn);
    entry.Read({kDescriptorAttribute});
    TLdapAttribute* a = entry.Attributes()->AttributeOf(kDescriptorAttribute);
    TLdapAttributeData* v = a ? a->Values(0) : nullptr;
    return v && v->IsPresent() ? v->Data() : QByteArray();
  }
  TSdFlagsControl sdFlags;
  // These arrays own the text that the C call sees through raw pointers, so they must stay alive
  // until it returns.
  const QByteArray base = session->toServerText(dn);
  const QByteArray name = kDescriptorAttribute.toUtf8();
  char* attrs[2] = {const_cast<char*>(name.constData()), nullptr};
  LDAPMessage* raw = nullptr;
  const int rc = ldap_search_ext_s(ld, base.constData(), LDAP_SCOPE_BASE, "(objectClass=*)", attrs,
                                   0, sdFlags.list, nullptr, nullptr, 1, &raw);
  // Takes ownership before the result code is checked: libldap can hand back a message along with
  // an error, and CheckLdapError may raise.
  std::unique_ptr<LDAPMessage, TMsgFree> res(raw);
  session->CheckLdapError(rc);
  LDAPMessage* e = res ? ldap_first_entry(ld, res.get()) : nullptr;
  if (!e) return QByteArray();
  QByteArray value;
  if (berval** vals = ldap_get_values_len(ld, e, name.constData())) {
    // Copied by length, since a descriptor contains zero bytes, and before the values are freed.
    if (vals[0]) value = QByteArray(vals[0]->bv_val, qsizetype(vals[0]->bv_len));
    ldap_value_free_len(vals);
  }
  return value;
}

void writeDescriptorValue(TLDAPSession* session, const QString& dn, const QByteArray& value) {
  LDAP* ld = session->pld();
  if (!ld) {
    TLdapEntry entry(session, dn);
    entry.Read({kDescriptorAttribute});
    TLdapAttribute* a = entry.GetNamedAttribute(kDescriptorAttribute);
    TLdapAttributeData* v = a->Values(0);
    if (!v) v = a->AddValue();
    v->SetData(value);
    entry.Write();
    return;
  }
  TSdFlagsControl sdFlags;
  const QByteArray target = session->toServerText(dn);
  QByteArray name = kDescriptorAttribute.toUtf8();
  // Points at the caller's bytes without copying them; the const_cast is there only because the C
  // structure has no const form.
  berval bv{ber_len_t(value.size()), const_cast<char*>(value.constData())};
  berval* values[2] = {&bv, nullptr};
  LDAPMod mod{};
  // The length-counted form is required here, as a plain string value would end at the first zero
  // byte.
  mod.mod_op = LDAP_MOD_REPLACE | LDAP_MOD_BVALUES;
  mod.mod_type = name.data();
  mod.mod_bvalues = values;
  LDAPMod* mods[2] = {&mod, nullptr};
  // The control must go with the write as well. Without it the server would take the value as a
  // whole descriptor, including the owner, group and SACL that it lacks.
  session->CheckLdapError(
      ldap_modify_ext_s(ld, target.constData(), mods, sdFlags.list, nullptr));
}

}  // namespace

bool TAce::IsObjectAce() const {
  return Type == AceTypeAccessAllowedObject || Type == AceTypeAccessDeniedObject ||
         Type == AceTypeAccessAllowedCallbackObject || Type == AceTypeAccessDeniedCallbackObject;
}

bool TAce::IsAllow() const {
  return Type == AceTypeAccessAllowed || Type == AceTypeAccessAllowedObject ||
         Type == AceTypeAccessAllowedCallback || Type == AceTypeAccessAllowedCallbackObject;
}

bool TAce::IsDeny() const {
  return Type == AceTypeAccessDenied || Type == AceTypeAccessDeniedObject ||
         Type == AceTypeAccessDeniedCallback || Type == AceTypeAccessDeniedCallbackObject;
}

TSecurityDescriptor TSecurityDescriptor::Parse(const QByteArray& Bytes) {
  const TReader r(Bytes);
  if (r.size() < kHeaderSize) invalid();
  TSecurityDescriptor sd;
  sd.Revision = r.u8(0);
  sd.Sbz1 = r.u8(1);
  sd.Control = r.u16(2);
  // In the self-relative form the parts are found by offsets within the value; the other form
  // holds memory pointers, which mean nothing here.
  if (sd.Revision != 1 || !(sd.Control & SeSelfRelative)) invalid();
  const quint32 offsets[4] = {r.u32(4), r.u32(8), r.u32(12), r.u32(16)};
  // An offset of 0 means that the part is absent. Any other must point behind the header and
  // inside the value, which also makes the casts to int below lossless.
  for (quint32 o : offsets)
    if (o != 0 && (o < quint32(kHeaderSize) || o >= quint32(r.size()))) invalid();
  if (offsets[0]) sd.Owner = r.sid(int(offsets[0]), r.size());
  if (offsets[1]) sd.Group = r.sid(int(offsets[1]), r.size());
  if (offsets[2]) sd.Sacl = parseAcl(r, int(offsets[2]));
  if (offsets[3]) sd.Dacl = parseAcl(r, int(offsets[3]));
  std::vector<int> order{0, 1, 2, 3};
  // With owner at 72, group at 100, no SACL and the DACL at 20, the order becomes 2, 3, 0, 1.
  // Absent parts sort first and are skipped by Write.
  std::stable_sort(order.begin(), order.end(),
                   [&offsets](int a, int b) { return offsets[a] < offsets[b]; });
  sd.fOrder = order;
  return sd;
}

QByteArray TSecurityDescriptor::Write() const {
  QByteArray out;
  out.append(char(Revision));
  out.append(char(Sbz1));
  // Control goes out as it stands, so code that adds or removes an ACL must adjust the matching
  // present bit itself.
  put16(out, Control);
  // Room for the four offsets, which stay 0 for parts that are not written.
  out.append(QByteArray(16, '\0'));
  for (int part : fOrder) {
    QByteArray bytes;
    switch (part) {
      case 0:
        bytes = Owner;
        break;
      case 1:
        bytes = Group;
        break;
      case 2:
        if (Sacl) bytes = writeAcl(*Sacl);
        break;
      default:
        if (Dacl) bytes = writeAcl(*Dacl);
        break;
    }
    // An ACL without entries still has its 8-byte header, so it is written and stays distinct from
    // a missing one. That matters for a DACL: an empty one grants nothing, a missing one grants
    // everything.
    if (bytes.isEmpty()) continue;
    // The offset slots follow the part numbers, not the order of writing: the DACL, part 3, has
    // its slot at byte 16.
    set32(out, 4 + 4 * part, quint32(out.size()));
    out += bytes;
  }
  return out;
}

QByteArray GuidBytes(const QString& Guid) {
  const QUuid u = QUuid::fromString(Guid);
  // The all-zero GUID is treated like malformed text and also gives empty bytes.
  if (u.isNull()) return QByteArray();
  return vx::adGuidBytes(u);
}

QByteArray SidBytes(const QString& Sid) {
  const QStringList parts = Sid.split(u'-');
  // At least "S", revision and authority are needed, and a SID holds at most 15 sub-authorities.
  if (parts.size() < 3 || parts[0].compare(QLatin1String("S"), Qt::CaseInsensitive) != 0 ||
      parts.size() - 3 > 15)
    return QByteArray();
  bool ok = false;
  const uint revision = parts[1].toUInt(&ok);
  if (!ok || revision > 255) return QByteArray();
  const quint64 authority = parts[2].startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                ? parts[2].mid(2).toULongLong(&ok, 16)
                                : parts[2].toULongLong(&ok, 10);
  if (!ok || authority >> 48) return QByteArray();
  QByteArray out;
  out.append(char(revision));
  out.append(char(parts.size() - 3));
  // The authority goes out high byte first, the sub-authorities low byte first. S-1-5-10 becomes
  // 01 01 00 00 00 00 00 05 0A 00 00 00.
  for (int shift = 40; shift >= 0; shift -= 8) out.append(char((authority >> shift) & 0xff));
  for (int i = 3; i < parts.size(); ++i) {
    const uint sub = parts[i].toUInt(&ok, 10);
    if (!ok) return QByteArray();
    put32(out, sub);
  }
  return out;
}

const QByteArray& EveryoneSid() {
  static const QByteArray sid = SidBytes(QStringLiteral("S-1-1-0"));
  return sid;
}

const QByteArray& SelfSid() {
  static const QByteArray sid = SidBytes(QStringLiteral("S-1-5-10"));
  return sid;
}

bool DeniesRight(const TAcl& Dacl, const QByteArray& Trustee, const QByteArray& ObjectType) {
  return std::any_of(Dacl.Aces.begin(), Dacl.Aces.end(), [&](const TAce& ace) {
    return ace.Type == AceTypeAccessDeniedObject && !ace.IsInherited() &&
           !(ace.Flags & AceFlagInheritOnly) && (ace.Mask & AdsRightDsControlAccess) &&
           onTheRight(ace, Trustee, ObjectType);
  });
}

bool CannotChangePassword(const TAcl& Dacl) {
  const QByteArray right = GuidBytes(QString::fromLatin1(ChangePasswordRightGuid));
  // A deny for only one of the two trustees does not count as the option being set.
  return DeniesRight(Dacl, EveryoneSid(), right) && DeniesRight(Dacl, SelfSid(), right);
}

void SetCannotChangePassword(TAcl& Dacl, bool Cannot) {
  const QByteArray right = GuidBytes(QString::fromLatin1(ChangePasswordRightGuid));
  std::vector<TAce>& aces = Dacl.Aces;
  // Allow and deny entries both go, so repeated calls do not pile up pairs. This has to come
  // before the positions are worked out, as it shifts the indexes.
  aces.erase(std::remove_if(aces.begin(), aces.end(),
                            [&](const TAce& ace) {
                              return !ace.IsInherited() &&
                                     (onTheRight(ace, EveryoneSid(), right) ||
                                      onTheRight(ace, SelfSid(), right));
                            }),
             aces.end());
  // Explicit ACEs come before inherited ones; the new pair stays among them.
  size_t firstInherited = aces.size();
  // If nothing is inherited, the boundary stays at the end of the list.
  for (size_t i = 0; i < aces.size(); ++i)
    if (aces[i].IsInherited()) {
      firstInherited = i;
      break;
    }
  size_t at = 0;
  if (Cannot) {
    // Used when there is no explicit allow entry: the denies then close the explicit part. For
    // allow A, deny B, allow C and an inherited D, denying inserts at 0 and allowing at 2.
    at = firstInherited;
    for (size_t i = 0; i < firstInherited; ++i)
      if (aces[i].IsAllow()) {
        at = i;
        break;
      }
  } else {
    for (size_t i = 0; i < firstInherited; ++i)
      if (aces[i].IsDeny()) at = i + 1;
  }
  aces.insert(aces.begin() + std::ptrdiff_t(at),
              {rightAce(EveryoneSid(), Cannot), rightAce(SelfSid(), Cannot)});
  // Object ACEs need the directory revision of the ACL; a higher one already present is kept.
  Dacl.Revision = std::max(Dacl.Revision, AclRevisionDs);
}

TSecurityDescriptor ReadSecurityDescriptor(TLDAPSession* Session, const QString& Dn) {
  const QByteArray value = readDescriptorValue(Session, Dn);
  // An empty value is an error here, because an edit based on it would replace the real access
  // list.
  if (value.isEmpty())
    throw Exception(QStringLiteral("The security descriptor of %1 could not be read.").arg(Dn));
  return TSecurityDescriptor::Parse(value);
}

void WriteSecurityDescriptor(TLDAPSession* Session, const QString& Dn,
                             const TSecurityDescriptor& Descriptor) {
  writeDescriptorValue(Session, Dn, Descriptor.Write());
}

bool GetCannotChangePassword(TLdapEntry* Entry) {
  const QByteArray value = readDescriptorValue(Entry->Session(), Entry->dn());
  // Unlike the setter, the query treats an unreadable descriptor as "not set" and does not raise;
  // a descriptor without a DACL gives the same answer.
  if (value.isEmpty()) return false;
  const TSecurityDescriptor sd = TSecurityDescriptor::Parse(value);
  return sd.Dacl && CannotChangePassword(*sd.Dacl);
}

void SetCannotChangePassword(TLdapEntry* Entry, bool Cannot) {
  // Reads the current descriptor afresh on each call, so the other entries in the list are carried
  // over into the value written back.
  TSecurityDescriptor sd = ReadSecurityDescriptor(Entry->Session(), Entry->dn());
  // Without a DACL the object grants everything: one made here of the two
  // ACEs alone would lock everyone else out.
  if (!sd.Dacl)
    throw Exception(
        QStringLiteral("The security descriptor of %1 holds no access list.").arg(Entry->dn()));
  SetCannotChangePassword(*sd.Dacl, Cannot);
  WriteSecurityDescriptor(Entry->Session(), Entry->dn(), sd);
}
