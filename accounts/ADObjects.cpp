/*
 * Converts Active Directory attribute values between their stored form and one that can be shown
 * or typed, and prepares changes to them on an entry in memory. The getters share one helper that
 * takes the first value of an attribute as raw bytes, and the SID functions share one parser, so
 * missing or malformed input is handled alike. Setters change only the entry's pending state, and
 * writing it is the caller's job. Finding the primary group is a two-step path: the object's SID
 * and primaryGroupID become a filter, which the entry's session then resolves to a DN. The
 * snapshot class records attributes before such edits and puts them back when the edit is given
 * up.
 */
#include "accounts/ADObjects.h"

#include <QDateTime>
#include <QStringList>
#include <algorithm>
#include <vector>

#include "directory/ADHelper.h"
#include "directory/Connection.h"
#include "directory/FilterEscape.h"
#include "directory/LDAPClasses.h"
#include "directory/Misc.h"
#include "platform/StrToInt.h"
#include "platform/SysErrors.h"

const char* const UnprotectedPasswordMessage =
    "You are trying to change a password over a connection that is neither SSL/TLS-encrypted "
    "nor SASL-encrypted!";

namespace {

struct TFlagText {
  quint32 Bit;
  const char* Text;
};

// Table order is the order of the output lines, so a new flag belongs at its place by bit value.
// Bits without a row are skipped silently.
constexpr TFlagText kAccountFlags[] = {
    {0x1, "The logon script will be run."},
    {0x2, "Account is disabled"},
    {0x8, "The home folder is required."},
    {0x10, "Account ist locked out."},
    {0x20, "No password is required."},
    {0x40, "The user cannot change the password."},
    {0x80, "The user can send an encrypted password."},
    {0x100, "This is a local user account."},
    {0x200, "Normal user account."},
    {0x800, "Interdomain trust account."},
    {0x1000, "Workstation trust account."},
    {0x2000, "Server trust account."},
    {0x10000, "Password never expires."},
    {0x20000, "MNS logon account."},
    {0x40000, "Smart card login required."},
    {0x80000, "Trusted for delegation"},
    {0x100000, "Account can not be delegated."},
    {0x200000, "Use only DES encryption."},
    {0x400000, "Kerberos preauthentication not required."},
    {0x800000, "Password has expired."},
    {0x1000000, "Enabled for delegation"},
    {0x4000000, "Read-only domain controller."},
};

// Ticks of 100 ns per millisecond, and the largest signed 64-bit number that
// marks an account that never expires.
constexpr quint64 kTicksPerMSec = 10000;
const QString kNeverExpires = QStringLiteral("9223372036854775807");

// Kept in UTC so that the millisecond differences taken from it are never shifted by a local
// offset or daylight saving.
const QDateTime& fileTimeEpoch() {
  static const QDateTime epoch(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
  return epoch;
}

struct TSid {
  quint8 Revision = 0;
  quint64 Authority = 0;
  std::vector<quint32> SubAuthorities;
};

// False for a value too short for the sub-authority count it states.
bool parseSid(const QByteArray& bytes, TSid& sid) {
  if (bytes.size() < 8) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
  const int count = b[1];
  // The fixed part is 8 bytes and each sub-authority takes 4, so a count of 5 needs 28 bytes.
  // Bytes beyond that are accepted and ignored.
  if (bytes.size() < 8 + 4 * count) return false;
  sid.Revision = b[0];
  sid.Authority = 0;
  // The authority is stored high byte first, unlike the sub-authorities below: 00 00 00 00 00 05
  // gives 5.
  for (int i = 2; i < 8; ++i) sid.Authority = (sid.Authority << 8) | b[i];
  sid.SubAuthorities.clear();
  for (int i = 0; i < count; ++i) {
    const unsigned char* p = b + 8 + 4 * i;
    // Each byte is widened to quint32 before its shift, so a top byte of 0x80 or more does not run
    // into the sign bit of an int.
    sid.SubAuthorities.push_back(quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 |
                                 quint32(p[3]) << 24);
  }
  return true;
}

QString sidText(const QByteArray& bytes, bool domainOnly) {
  TSid sid;
  if (!parseSid(bytes, sid)) return QString();
  QString s = QStringLiteral("S-%1-").arg(sid.Revision);
  if (sid.Authority < (quint64(1) << 32))
    s += QString::number(sid.Authority);
  else
    s += QStringLiteral("0x") + QString::number(sid.Authority, 16).rightJustified(12, u'0').toUpper();
  size_t count = sid.SubAuthorities.size();
  // The guard keeps the unsigned count from wrapping when there are no sub-authorities. With
  // domainOnly, S-1-5-21-1-2-3-1104 becomes S-1-5-21-1-2-3.
  if (domainOnly && count > 0) --count;
  for (size_t i = 0; i < count; ++i) s += u'-' + QString::number(sid.SubAuthorities[i]);
  return s;
}

// A missing attribute, one without values and a first value that is not present all come back as
// empty bytes, so callers cannot tell these cases apart.
QByteArray firstValue(TLdapEntry* entry, const QString& name) {
  TLdapAttribute* a = entry->Attributes()->AttributeOf(name);
  TLdapAttributeData* v = a ? a->Values(0) : nullptr;
  return v && v->IsPresent() ? v->Data() : QByteArray();
}

}  // namespace

QString UserAccountControlText(const QString& Value) {
  int flags = 0;
  if (!vx::tryStrToInt(Value, flags)) return QString();
  QStringList lines;
  // The signed number is tested as 32 raw bits. "514" is 0x202 and gives two lines, for 0x2 and
  // 0x200.
  for (const TFlagText& f : kAccountFlags)
    if (quint32(flags) & f.Bit) lines << QString::fromLatin1(f.Text);
  return lines.join(u'\n');
}

QString SidToString(const QByteArray& Sid) {
  return sidText(Sid, false);
}

QString DomainSidToString(const QByteArray& Sid) {
  return sidText(Sid, true);
}

QString GetObjectDomainSid(TLdapEntry* Entry) {
  return DomainSidToString(firstValue(Entry, QStringLiteral("objectSid")));
}

int GetObjectRid(TLdapEntry* Entry) {
  TSid sid;
  // A SID may parse correctly with a count of 0, so the list is checked as well before its last
  // element is taken.
  if (!parseSid(firstValue(Entry, QStringLiteral("objectSid")), sid) ||
      sid.SubAuthorities.empty())
    throw EConvertError(QStringLiteral("%1 has no security identifier.").arg(Entry->dn()));
  return int(sid.SubAuthorities.back());
}

quint64 DateTimeToFileTime(TDateTime Value) {
  QDate date;
  QTime time;
  // Rejecting years before 1601 keeps the difference below from going negative, which the cast to
  // unsigned would turn into a huge tick count.
  if (!vx::decodeDateTime(Value, date, time) || date.year() < 1601)
    throw EConvertError(QStringLiteral("Invalid date-time for a file time"));
  const qint64 ms = fileTimeEpoch().msecsTo(QDateTime(date, time, Qt::UTC));
  // One day after the epoch is 86,400,000 ms, which gives 864,000,000,000 ticks.
  return quint64(ms) * kTicksPerMSec;
}

TDateTime FileTimeToDateTime(quint64 FileTime) {
  if (FileTime >> 63) throw EConvertError(QStringLiteral("Invalid file time"));
  // The division drops what is finer than a millisecond: 15,000 ticks become 1 ms. A value read
  // and stored again can therefore differ in its last four digits.
  const QDateTime t = fileTimeEpoch().addMSecs(qint64(FileTime / kTicksPerMSec));
  return vx::encodeDateTime(t.date().year(), t.date().month(), t.date().day(), t.time().hour(),
                            t.time().minute(), t.time().second(), t.time().msec());
}

bool AccountNeverExpires(const QString& Text) {
  const QString text = Text.trimmed();
  return text.isEmpty() || text == QLatin1String("0") || text == kNeverExpires;
}

TDateTime GetAccountExpires(TLdapEntry* Entry) {
  const QString text =
      QString::fromUtf8(firstValue(Entry, QStringLiteral("accountExpires"))).trimmed();
  // This test has to come before the conversion, because the largest 64-bit value would lie far
  // beyond the year 9999 as a date.
  if (AccountNeverExpires(text)) return 0;
  qint64 ticks = 0;
  if (!vx::tryStrToInt64(text, ticks))
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
  // A negative stored number passes the integer parse, but has its top bit set after the cast, so
  // FileTimeToDateTime raises for it.
  return UTCToLocal(FileTimeToDateTime(quint64(ticks)));
}

void SetAccountExpires(TLdapEntry* Entry, TDateTime Value) {
  TLdapAttribute* a = Entry->GetNamedAttribute(QStringLiteral("accountExpires"));
  if (Value == 0) {
    a->SetAsString(QStringLiteral("0"));
    return;
  }
  a->SetAsString(QString::number(DateTimeToFileTime(LocalToUTC(Value))));
}

void SetAdPassword(TLdapEntry* Entry, const QString& Password) {
  const QString quoted = u'"' + Password + u'"';
  QByteArray bytes;
  bytes.reserve(quoted.size() * 2);
  // Splitting each code unit by hand gives low byte first on any host. The password aB is sent as
  // 22 00 61 00 42 00 22 00, quotes included.
  for (const QChar c : quoted) {
    bytes.append(char(c.unicode() & 0xff));
    bytes.append(char(c.unicode() >> 8));
  }
  TLdapAttribute* a = Entry->GetNamedAttribute(QStringLiteral("unicodePwd"));
  TLdapAttributeData* v = a->Values(0);
  if (!v) v = a->AddValue();
  v->SetData(bytes);
  // Active Directory treats a replace of unicodePwd as a reset, which does not need the old
  // password; a user's own change is a delete and an add instead.
  v->SetModOp(ModOpReplace);
}

bool IsProtectedConnection(const TLDAPSession* Session) {
  // A null session counts as unprotected, so CheckPasswordTransport raises for it too.
  return Session && (Session->SSL() || Session->TLS() || Session->AuthMethod() == 3);
}

void CheckPasswordTransport(const TLDAPSession* Session) {
  if (!IsProtectedConnection(Session))
    throw Exception(QString::fromLatin1(UnprotectedPasswordMessage));
}

const char* const NotActiveDirectoryMessage = "The directory is not Active Directory!";

bool HasActiveDirectoryConfiguration(TConnection* Connection) {
  TADHelper* helper = Connection ? Connection->Helper() : nullptr;
  return helper && !helper->ConfigurationNamingContext().isEmpty();
}

QByteArray GetJpegPhoto(TLdapEntry* Entry) {
  return firstValue(Entry, QStringLiteral("jpegPhoto"));
}

void SetJpegPhoto(TLdapEntry* Entry, const QByteArray& Jpeg) {
  SetJpegPhoto(Entry->GetNamedAttribute(QStringLiteral("jpegPhoto")), Jpeg);
}

void SetJpegPhoto(TLdapAttribute* a, const QByteArray& Jpeg) {
  if (Jpeg.isEmpty()) {
    a->Delete();
    return;
  }
  // Only the first value is overwritten; further photos on the attribute stay as they are.
  TLdapAttributeData* v = a->Values(0);
  if (!v) v = a->AddValue();
  v->SetData(Jpeg);
}

QString PrimaryGroupFilter(TLdapEntry* Entry) {
  const QString domain = GetObjectDomainSid(Entry);
  if (domain.isEmpty()) return QString();
  const QString rid =
      QString::fromUtf8(firstValue(Entry, QStringLiteral("primaryGroupID"))).trimmed();
  // Both values go into one arg call, so a percent sign in the first is not taken for a
  // placeholder. Domain S-1-5-21-1-2-3 with primaryGroupID 513 searches for S-1-5-21-1-2-3-513.
  return QStringLiteral("(&(objectclass=group)(ObjectSID=%1-%2))")
      .arg(EscapeFilterValue(domain), EscapeFilterValue(rid));
}

QString GetPrimaryGroupDn(TLdapEntry* Entry) {
  const QString filter = PrimaryGroupFilter(Entry);
  if (filter.isEmpty() || !Entry->Session()) return QString();
  return Entry->Session()->GetDn(filter);
}

bool SameDn(const QString& a, const QString& b) {
  return NormalizedDn(a) == NormalizedDn(b);
}

quint32 ParseGroupType(const QString& Text) {
  bool ok = false;
  const qint64 v = Text.trimmed().toLongLong(&ok, 10);
  // Parsing in 64 bits lets both spellings through: "-2147483646" and "2147483650" each end up as
  // 0x80000002.
  if (!ok || v < qint64(INT32_MIN) || v > qint64(UINT32_MAX))
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(Text));
  return quint32(v);
}

QString GroupTypeText(quint32 GroupType) {
  return QString::number(qint32(GroupType));
}

// Keeps the entry pointer without owning it, so the entry must outlive the snapshot. Take it
// before the first edit, since whatever is pending at this moment is what Restore brings back.
TAttributeSnapshot::TAttributeSnapshot(TLdapEntry* Entry, const QStringList& Names)
    : fEntry(Entry), fEntryState(Entry->State()) {
  TLdapAttributeList* list = Entry->Attributes();
  for (const QString& name : Names) {
    TSaved saved;
    saved.Name = name;
    saved.Index = list->IndexOf(name);
    saved.Existed = saved.Index >= 0;
    if (saved.Existed) {
      TLdapAttribute* a = list->Items(saved.Index);
      saved.State = a->State();
      for (int i = 0; i < a->ValueCount(); ++i)
        saved.Values.push_back({a->Values(i)->Data(), a->Values(i)->ModOp()});
    }
    fSaved.push_back(saved);
  }
}

void TAttributeSnapshot::Restore() {
  TLdapAttributeList* list = fEntry->Attributes();
  for (const TSaved& saved : fSaved) {
    const int at = list->IndexOf(saved.Name);
    if (at < 0) continue;
    if (!saved.Existed) {
      // The attribute did not exist when the snapshot was taken, so it was added by the edit that
      // is being undone.
      list->Remove(at);
      continue;
    }
    TLdapAttribute* a = list->Items(at);
    for (int i = 0; i < a->ValueCount(); ++i) {
      TLdapAttributeData* v = a->Values(i);
      // Values added since the snapshot stay in the list but are marked absent, as are those that
      // were saved with no data.
      if (size_t(i) >= saved.Values.size() || saved.Values[size_t(i)].Data.isEmpty()) {
        v->SetModOp(ModOpAbsent);
        continue;
      }
      v->SetData(saved.Values[size_t(i)].Data);
      // The saved operation and then the attribute's state follow the data, so they replace
      // whatever setting the data left pending.
      v->SetModOp(saved.Values[size_t(i)].ModOp);
    }
    a->SetState(saved.State);
  }
  // Back to their places, front first, so each move leaves the earlier ones be.
  std::vector<const TSaved*> placed;
  for (const TSaved& saved : fSaved)
    if (saved.Existed) placed.push_back(&saved);
  std::sort(placed.begin(), placed.end(),
            [](const TSaved* a, const TSaved* b) { return a->Index < b->Index; });
  for (const TSaved* saved : placed) {
    const int at = list->IndexOf(saved->Name);
    // The list may have become shorter since the snapshot; an index past its end is skipped rather
    // than moved to.
    if (at >= 0 && at != saved->Index && saved->Index < list->Count())
      list->Move(at, saved->Index);
  }
  // Comes last so that none of the attribute changes above can alter the restored entry state.
  fEntry->SetState(fEntryState);
}
