/*
 * Manages Samba accounts, machines and groups on LDAP entries, including their SIDs and password
 * hashes. TDomainList reads the domains, and a TDomainRec handed to SetDomainData supplies the SID
 * prefix and the RID from which an account SID is built. The account view and its inner POSIX view
 * work on the same entry, so uid, gid and SID changes collect there until the entry is written.
 * RID allocation by counter is the exception: it writes the domain entry immediately. For a new
 * account, call New before SetDomainData, because only then does the latter fill in the domain
 * name and missing SIDs.
 */
#include "accounts/Samba.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QThread>
#include <algorithm>

#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "platform/CodePage.h"
#include "platform/Hashing.h"
#include "platform/StrToInt.h"
#include "platform/SysErrors.h"

namespace {

// The header addresses these names by bare number and the enum below by constant, so a changed
// order must be carried into both. TSamba3Account::Remove also relies on it.
constexpr const char* SambaNames[] = {
    "sambaSID",          "sambaPrimaryGroupSID", "sambaPwdMustChange",   "sambaPwdCanChange",
    "sambaPwdLastSet",   "sambaKickoffTime",     "sambaLogOnTime",       "sambaLogoffTime",
    "sambaAcctFlags",    "sambaNTPassword",      "sambaLMPassword",      "sambaHomeDrive",
    "sambaHomePath",     "sambaLogonScript",     "sambaProfilePath",     "sambaUserWorkstations",
    "sambaDomainName",   "sambaPasswordHistory", "sambaMungedDial",      "sambaBadPasswordCount",
    "sambaBadPasswordTime", "sambaLogonHours",   "sambaGroupType",       "displayName"};

enum : int {
  kSid = 0,
  kPrimaryGroupSid = 1,
  kPwdMustChange = 2,
  kPwdCanChange = 3,
  kPwdLastSet = 4,
  kAcctFlags = 8,
  kNTPassword = 9,
  kLMPassword = 10,
  kDomainName = 16,
  kGroupType = 22,
  kDisplayName = 23,
};

constexpr int kNobodyGid = 65534;
// Rounds of reading and taking the RID counter before another client that
// keeps taking it first is reported; between rounds a short random pause
// lets two clients that collided fall out of step.
constexpr int kRidTries = 40;

// A null session fails the cast too and raises the same exception.
TConnection* connectionOf(TLDAPSession* session) {
  auto* c = dynamic_cast<TConnection*>(session);
  if (!c) throw Exception(QStringLiteral("Invalid class typecast"));
  return c;
}

// S-1-5-21-7-8-9-3002 gives S-1-5-21-7-8-9 here and 3002 in sidAfterLastHyphen.
QString sidBeforeLastHyphen(const QString& sid) {
  const qsizetype i = sid.lastIndexOf(u'-');
  return i < 0 ? QString() : sid.left(i);
}

QString sidAfterLastHyphen(const QString& sid) {
  const qsizetype i = sid.lastIndexOf(u'-');
  return i < 0 ? sid : sid.mid(i + 1);
}

// The server's answers when another client changed the counter between our
// read and our modify: the value we delete is gone, or sambaNextRid got a
// value while we add one.
bool lostRidRace(unsigned code) {
  return code == LDAP_NO_SUCH_ATTRIBUTE || code == LDAP_CONSTRAINT_VIOLATION ||
         code == LDAP_TYPE_OR_VALUE_EXISTS;
}

// Other letters, such as ä, stay as they are, and the result does not depend on the locale.
QString upperAsciiLetters(QString text) {
  for (QChar& c : text)
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
  return text;
}

// 56 key bits, most significant first, spread over 8 bytes of 7 bits each
// in the high bits; the parity bits stay 0.
QByteArray desKeyFrom7(const char* half) {
  QByteArray key(8, '\0');
  for (int bit = 0; bit < 56; ++bit) {
    // Bit 7 of the input, the lowest of its first byte, becomes the top bit of the second key
    // byte: an input of FF followed by zeros gives FE 80 and six zero bytes.
    const bool set = (uchar(half[bit / 8]) >> (7 - bit % 8)) & 1;
    if (set) key[bit / 7] = char(uchar(key[bit / 7]) | (0x80 >> (bit % 7)));
  }
  return key;
}

}  // namespace

// ---------------------------------------------------------------------------
// Domains and RIDs

int TDomainRec::ridMethod() const {
  TAccount* account = fSession ? fSession->Account() : nullptr;
  return account ? account->ReadInteger(QStringLiteral("Samba\\RidMethod"), 0) : 0;
}

// With base 1000, uid 1001 gives 3002 and gid 1001 gives 3003. Under the counter method the number
// is ignored, and each call uses up a new RID even when the account is never written.
int TDomainRec::GetRidFromUid(int Uid) {
  return ridMethod() == 0 ? AlgorithmicRIDBase + 2 * Uid : GetNextUnixIdPoolRid();
}

int TDomainRec::GetRidFromGid(int Gid) {
  return ridMethod() == 0 ? AlgorithmicRIDBase + 2 * Gid + 1 : GetNextUnixIdPoolRid();
}

int TDomainRec::GetNextUnixIdPoolRid() {
  static const QStringList counters = {QStringLiteral("sambaNextRid"),
                                       QStringLiteral("sambaNextUserRid"),
                                       QStringLiteral("sambaNextGroupRid")};
  for (int attempt = 1;; ++attempt) {
    // A fresh entry each round drops the pending changes of the lost one and reads the counter
    // again.
    TLdapEntry domain(fSession, DomainDn);
    domain.Read(counters);
    // 999 makes 1000 the first RID of a domain without counters.
    int values[3] = {999, -1, -1};
    for (TLdapAttribute* a : *domain.Attributes()) {
      const QString text = a->AsString();
      if (text.isEmpty()) continue;
      for (int i = 0; i < 3; ++i) {
        if (!SameAttributeName(a->Name(), counters[i])) continue;
        try {
          values[i] = vx::strToInt(text);
        } catch (const EConvertError& e) {
          throw EConvertError(QStringLiteral("Error converting sambaNextRid:\n\r") + e.Message);
        }
      }
    }
    // The highest of the three counters wins, so a RID already counted in another one is not
    // handed out: 1005, 1010 and none give 1011. Only sambaNextRid is updated, and it then holds
    // the RID just given out.
    const int rid = std::max({values[0], values[1], values[2]}) + 1;
    TLdapAttribute* next = domain.GetNamedAttribute(counters[0]);
    if (TLdapAttributeData* old = next->Values(0)) old->Delete();
    next->AddValue(QString::number(rid));
    try {
      domain.Write();
      return rid;
    } catch (const ErrLDAP& e) {
      // Other errors, and the fortieth lost round, go to the caller. After a lost round the pause
      // is 1 to 4 ms at first and up to 128 ms from the sixth on.
      if (attempt >= kRidTries || !lostRidRace(e.ErrorCode())) throw;
    }
    // The pause grows, so two clients that keep colliding drift apart even on a busy server.
    QThread::msleep(1 + QRandomGenerator::global()->bounded(2 << std::min(attempt, 6)));
  }
}

TDomainList::TDomainList(TLDAPSession* Session) : fSession(Session) {
  TLdapEntryList list;
  Session->Search(QStringLiteral("(objectclass=sambadomain)"), Session->Base, LDAP_SCOPE_SUBTREE,
                  {QStringLiteral("sambaDomainName"), QStringLiteral("sambaAlgorithmicRIDBase"),
                   QStringLiteral("sambaSID")},
                  false, &list);
  for (TLdapEntry* e : list) {
    // The record keeps the session pointer for later RID requests, so the connection must outlive
    // the list.
    auto rec = std::make_unique<TDomainRec>(connectionOf(e->Session()));
    rec->DomainDn = e->dn();
    rec->DomainName = e->GetNamedAttribute(QStringLiteral("sambaDomainName"))->AsString();
    rec->AlgorithmicRIDBase = vx::strToIntDef(
        e->GetNamedAttribute(QStringLiteral("sambaAlgorithmicRIDBase"))->AsString(), 1000);
    rec->SID = e->GetNamedAttribute(QStringLiteral("sambaSID"))->AsString();
    fItems.push_back(std::move(rec));
  }
}

TDomainRec* TDomainList::Items(int Index) const {
  if (Index < 0 || Index >= Count())
    throw Exception(QStringLiteral("List index out of bounds (%1)").arg(Index));
  return fItems[size_t(Index)].get();
}

// ---------------------------------------------------------------------------
// Accounts

TSamba3Account::TSamba3Account(TLdapEntry* Entry)
    : TPropertyObject(Entry, SambaNames, QStringLiteral("sambaSamAccount")),
      fPosixAccount(std::make_unique<TPosixAccount>(Entry)) {}

QString TSamba3Account::DomainSID() const {
  return sidBeforeLastHyphen(Sid());
}

QString TSamba3Account::Rid() const {
  return sidAfterLastHyphen(Sid());
}

bool TSamba3Account::PwdCanNotChange() const {
  // The text is tested first because PwdCanChange is false for an empty attribute as well. Empty
  // and "0" both give false here, 2147483647 gives true.
  return !GetString(kPwdCanChange).isEmpty() && !PwdCanChange();
}

void TSamba3Account::SetPwdMustChange(bool Value) {
  // Saved once per view, before the first change, so that repeated calls do not save the 0 written
  // below. With 1700000000 stored, true writes 0 and false brings 1700000000 back. SetUserPassword
  // also writes sambaPwdLastSet, so a forced change has to be set after the password.
  if (!fSavePwdLastSet) fSavePwdLastSet = GetInteger(kPwdLastSet);
  if (Value)
    SetValue(kPwdLastSet, QStringLiteral("0"));
  else if (*fSavePwdLastSet != 0)
    SetInteger(kPwdLastSet, *fSavePwdLastSet);
  else
    SetValue(kPwdLastSet, QString());
  SetTimeFlag(kPwdMustChange, Value);
}

QString TSamba3Account::DomainName() {
  const QString name = GetString(kDomainName);
  if (!name.isEmpty()) return name;
  // Each call without a stored name searches the directory again, so avoid it in loops. If several
  // domains share the SID, the last one listed is taken.
  TDomainList domains(Entry()->Session());
  const QString domainSid = DomainSID();
  QString found;
  for (int i = 0; i < domains.Count(); ++i)
    if (domains[i]->SID == domainSid) found = domains[i]->DomainName;
  return found;
}

void TSamba3Account::assignSid(int Uid) {
  TLdapAttribute* sid = GetAttr(kSid);
  // A SID that came from the directory stays, whatever the uid or domain.
  if ((sid->State() & asBrowse) && !sid->AsString().isEmpty()) return;
  // Without a domain there is no prefix to build on, so a SID not yet stored in the directory is
  // cleared.
  if (!fDomainData) {
    SetValue(kSid, QString());
    return;
  }
  SetValue(kSid, QStringLiteral("%1-%2").arg(fDomainData->SID).arg(fDomainData->GetRidFromUid(Uid)));
}

void TSamba3Account::SetUidNumber(int Value) {
  fPosixAccount->SetUidNumber(Value);
  assignSid(Value);
}

void TSamba3Account::SetGidNumber(int Value) {
  if (fDomainData) {
    // An entry without a session of its own borrows the domain's for the group search.
    TLDAPSession* session = Entry()->Session() ? Entry()->Session() : fDomainData->Session();
    SetValue(kPrimaryGroupSid,
             session->Lookup(session->Base,
                             QStringLiteral("(&(objectclass=posixGroup)(gidNumber=%1))").arg(Value),
                             QStringLiteral("sambasid"), LDAP_SCOPE_SUBTREE));
  } else {
    SetValue(kPrimaryGroupSid, QString());
  }
  fPosixAccount->SetGidNumber(Value);
}

void TSamba3Account::SetDomainData(TDomainRec* Value) {
  fDomainData = Value;
  // For an existing account only the pointer is kept; its stored name and SIDs stay. The pointer
  // is used again by SetUidNumber and SetGidNumber, so the domain list that owns the record must
  // live as long as they may be called.
  if (!fNew || !Value) return;
  SetValue(kDomainName, Value->DomainName);
  if (!fPosixAccount->IsNull(0)) assignSid(fPosixAccount->uidNumber());
  // A primary group SID already present is kept. Otherwise the unchanged gid is set again just for
  // the group lookup that SetGidNumber does.
  if (GetString(kPrimaryGroupSid).isEmpty() && !fPosixAccount->IsNull(1))
    SetGidNumber(fPosixAccount->gidNumber());
}

bool TSamba3Account::Flag(TSambaAcctFlag Letter) const {
  return GetString(kAcctFlags).contains(QChar(Letter));
}

void TSamba3Account::SetFlag(TSambaAcctFlag Letter, bool Value) {
  QString flags = GetString(kAcctFlags);
  const qsizetype at = flags.indexOf(QChar(Letter));
  if (Value) {
    // Returning early keeps a letter from being entered twice.
    if (at >= 0) return;
    if (flags.isEmpty())
      flags = QChar(Letter);
    else
      flags.insert(1, QChar(Letter));
  } else {
    if (at < 0) return;
    flags.remove(at, 1);
  }
  SetValue(kAcctFlags, flags);
}

void TSamba3Account::New() {
  TPropertyObject::New();
  SetValue(kAcctFlags, QStringLiteral("[]"));
  // Builds a SID only if a domain was set beforehand; otherwise SetDomainData does so later, which
  // the fNew flag below allows.
  assignSid(fPosixAccount->uidNumber());
  fNew = true;
}

void TSamba3Account::Remove() {
  TPropertyObject::Remove();
  // The loop covers table positions 0 to 22. displayName at 23 is spared by its place in the
  // table, so a name moved past kGroupType would no longer be deleted.
  for (int i = kSid; i <= kGroupType; ++i) SetValue(i, QString());
}

void TSamba3Account::SetUserPassword(const QString& Password) {
  QByteArray utf16le;
  utf16le.reserve(Password.size() * 2);
  for (QChar c : Password) {
    // Low byte first, so A becomes 41 00. Characters outside the basic plane go in as their two
    // surrogates.
    utf16le.append(char(c.unicode() & 0xff));
    utf16le.append(char(c.unicode() >> 8));
  }
  SetValue(kNTPassword, BytesToHex(SambaMd4(utf16le)));
  if (fLMPasswords)
    SetValue(kLMPassword, BytesToHex(LmHash(upperAsciiLetters(Password))));
  else
    SetValue(kLMPassword, QString());
  SetValue(kPwdLastSet, QString::number(QDateTime::currentSecsSinceEpoch()));
}

void TSamba3Computer::SetComputerName(const QString& Name) {
  QString name = upperAsciiLetters(Name);
  // pc1 becomes PC1$, while PC1$ stays as it is.
  if (!name.endsWith(u'$')) name += u'$';
  PosixAccount()->SetUid(name);
  PosixAccount()->SetCn(name);
}

void TSamba3Computer::New() {
  // Must come first: it resets the flags to "[]", into which SetComputerAccount then puts the W.
  TSamba3Account::New();
  AddObjectClass({QStringLiteral("top"), QStringLiteral("account"), QStringLiteral("posixAccount"),
                  QStringLiteral("shadowAccount")});
  PosixAccount()->SetLoginShell(QStringLiteral("/bin/false"));
  PosixAccount()->SetHomeDirectory(QStringLiteral("/dev/null"));
  // Without a domain this leaves the primary group SID empty; a later SetDomainData then looks it
  // up from this gid.
  SetGidNumber(kNobodyGid);
  SetComputerAccount(true);
}

// ---------------------------------------------------------------------------
// Groups

TSamba3Group::TSamba3Group(TLdapEntry* Entry)
    : TPropertyObject(Entry, SambaNames, QStringLiteral("sambaGroupMapping")) {}

QString TSamba3Group::DomainSID() const {
  return sidBeforeLastHyphen(Sid());
}

QString TSamba3Group::Rid() const {
  return sidAfterLastHyphen(Sid());
}

void TSamba3Group::New() {
  TPropertyObject::New();
  SetValue(kGroupType, QStringLiteral("2"));
}

// Unlike the account view, this one deletes displayName too.
void TSamba3Group::Remove() {
  TPropertyObject::Remove();
  SetValue(kGroupType, QString());
  SetValue(kSid, QString());
  SetValue(kDisplayName, QString());
}

// ---------------------------------------------------------------------------
// Hashes

QByteArray SambaMd4(const QByteArray& Data) {
  return vx::digest(vx::DigestKind::Md4, Data);
}

QByteArray LmHash(const QString& UpperPassword) {
  // Characters past the fourteenth byte do not affect the hash. The caller must upper-case the
  // password, as SetUserPassword does, since nothing here changes its case.
  QByteArray bytes = vx::unicodeToAnsi(UpperPassword).left(14);
  bytes.append(14 - bytes.size(), '\0');
  static const QByteArray magic("KGS!@#$%", 8);
  // Each half is encrypted on its own and gives 8 bytes, so the result is 16 bytes, or 32 digits
  // after BytesToHex. For a password of up to 7 bytes the second key is all zeros.
  return vx::desEncryptBlock(desKeyFrom7(bytes.constData()), magic) +
         vx::desEncryptBlock(desKeyFrom7(bytes.constData() + 7), magic);
}

QString BytesToHex(const QByteArray& Bytes) {
  return QString::fromLatin1(Bytes.toHex().toUpper());
}
