#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "accounts/Posix.h"
#include "accounts/PropertyObject.h"

class TConnection;
class TLDAPSession;

// Samba domains (sambaDomain entries), RID allocation and the Samba views:
// sambaSamAccount for users and machines, sambaGroupMapping for groups. Unlike
// the other views these read the directory (domain list, primary-group SID)
// and, with the counter method, write the domain entry at once.

// One Samba domain of a directory.
class TDomainRec {
 public:
  explicit TDomainRec(TConnection* Session) : fSession(Session) {}

  TConnection* Session() const { return fSession; }

  QString DomainDn;
  // sambaAlgorithmicRidBase; 1000 when missing or not a number.
  int AlgorithmicRIDBase = 1000;
  QString DomainName;
  // The domain SID, used unchanged.
  QString SID;

  // The RID of a user's uid by the account key Samba\RidMethod: 0 computes
  // base + 2 x uid, any other value takes the domain's counter.
  int GetRidFromUid(int Uid);
  // The same for a group's gid: base + 2 x gid + 1, so that a user and a
  // group of the same number never share a SID.
  int GetRidFromGid(int Gid);
  // Hands out the next RID of the domain entry's counters and stores it in
  // sambaNextRid at once. The counter is taken atomically: one modify deletes
  // the value that was read and adds the new one, so that a client that came
  // first makes the server refuse it and the allocation reads again. Raises
  // EConvertError "Error converting sambaNextRid:..." for a counter that is no
  // number (nothing is written then), ErrLDAP for directory errors.
  int GetNextUnixIdPoolRid();

 private:
  int ridMethod() const;
  TConnection* fSession;
};

// The sambaDomain entries below the session's base, in the order the search
// returned them; the list owns its records.
class TDomainList {
 public:
  // Searches the directory; the session must be a connection.
  explicit TDomainList(TLDAPSession* Session);
  TDomainList(const TDomainList&) = delete;
  TDomainList& operator=(const TDomainList&) = delete;

  int Count() const { return int(fItems.size()); }
  // Raises for an index out of range.
  TDomainRec* Items(int Index) const;
  TDomainRec* operator[](int Index) const { return Items(Index); }

 private:
  TLDAPSession* fSession;
  std::vector<std::unique_ptr<TDomainRec>> fItems;
};

// The account-flag letters of sambaAcctFlags.
enum TSambaAcctFlag : char16_t {
  afUserAccount = u'U',
  afComputerAccount = u'W',
  afDomainTrust = u'I',
  afServerTrust = u'S',
  afDisabled = u'D',
  afRequestHomeDir = u'H',
  afNoPasswordExpiration = u'X',
  afAutolocked = u'L',
};

// The Samba time that means never (2038-01-19 03:14:07 UTC, the largest
// 32-bit time); a kickoff time at or beyond it never comes.
constexpr qint64 SambaTimeNever = 2147483647;

class TSamba3Account : public TPropertyObject {
 public:
  explicit TSamba3Account(TLdapEntry* Entry);

  QString Sid() const { return GetString(0); }
  // The text of sambaSID before its last "-"; empty when it has none.
  QString DomainSID() const;
  // The text of sambaSID after its last "-"; the whole text when it has none.
  QString Rid() const;
  QString GroupSID() const { return GetString(1); }
  void SetGroupSID(const QString& v) { SetValue(1, v); }
  bool PwdMustChange() const { return GetTimeFlag(2); }
  // True sets sambaPwdLastSet to 0; false brings back the value it had before
  // the first change (or deletes it when that was 0).
  void SetPwdMustChange(bool Value);
  bool PwdCanChange() const { return GetTimeFlag(3); }
  void SetPwdCanChange(bool v) { SetTimeFlag(3, v); }
  // True when sambaPwdCanChange holds a time other than 0; without one the
  // password can be changed at any time. EConvertError for a text that is no
  // number.
  [[nodiscard]] bool PwdCanNotChange() const;
  TDateTime PwdLastSet() const { return GetUnixTime(4); }
  TDateTime KickoffTime() const { return GetUnixTime(5); }
  void SetKickoffTime(TDateTime v) { SetUnixTime(5, v); }
  int LogonTime() const { return GetInteger(6); }
  int LogoffTime() const { return GetInteger(7); }
  QString AcctFlags() const { return GetString(8); }
  QString NTPassword() const { return GetString(9); }
  QString LMPassword() const { return GetString(10); }
  QString HomeDrive() const { return GetString(11); }
  void SetHomeDrive(const QString& v) { SetValue(11, v); }
  QString HomePath() const { return GetString(12); }
  void SetHomePath(const QString& v) { SetValue(12, v); }
  QString LogonScript() const { return GetString(13); }
  void SetLogonScript(const QString& v) { SetValue(13, v); }
  QString ProfilePath() const { return GetString(14); }
  void SetProfilePath(const QString& v) { SetValue(14, v); }
  QString UserWorkstations() const { return GetString(15); }
  void SetUserWorkstations(const QString& v) { SetValue(15, v); }
  // sambaDomainName, or the name of the listed domain whose SID is the
  // account's domain SID (searched in the directory); empty when none.
  QString DomainName();
  QString GroupType() const { return GetString(22); }
  void SetGroupType(const QString& v) { SetValue(22, v); }

  int UidNumber() const { return fPosixAccount->uidNumber(); }
  // Also assigns the account SID from the number.
  void SetUidNumber(int Value);
  int GidNumber() const { return fPosixAccount->gidNumber(); }
  // Also sets sambaPrimaryGroupSID to the SID of the posixGroup of that gid
  // (deleted without a domain, or when there is no such group).
  void SetGidNumber(int Value);
  TDomainRec* DomainData() const { return fDomainData; }
  // The domain the account belongs to (not owned). For an account made
  // Samba-enabled by this view it also sets the domain name, the SID and the
  // primary group SID.
  void SetDomainData(TDomainRec* Value);
  bool LMPasswords() const { return fLMPasswords; }
  void SetLMPasswords(bool v) { fLMPasswords = v; }

  // Whether the letter occurs in sambaAcctFlags (case-sensitive).
  bool Flag(TSambaAcctFlag Letter) const;
  // True puts a missing letter right after the opening bracket; false
  // removes its first occurrence.
  void SetFlag(TSambaAcctFlag Letter, bool Value);
  bool UserAccount() const { return Flag(afUserAccount); }
  void SetUserAccount(bool v) { SetFlag(afUserAccount, v); }
  bool ComputerAccount() const { return Flag(afComputerAccount); }
  void SetComputerAccount(bool v) { SetFlag(afComputerAccount, v); }
  bool DomainTrust() const { return Flag(afDomainTrust); }
  void SetDomainTrust(bool v) { SetFlag(afDomainTrust, v); }
  bool ServerTrust() const { return Flag(afServerTrust); }
  void SetServerTrust(bool v) { SetFlag(afServerTrust, v); }
  bool Disabled() const { return Flag(afDisabled); }
  void SetDisabled(bool v) { SetFlag(afDisabled, v); }
  bool RequestHomeDir() const { return Flag(afRequestHomeDir); }
  void SetRequestHomeDir(bool v) { SetFlag(afRequestHomeDir, v); }
  bool NoPasswordExpiration() const { return Flag(afNoPasswordExpiration); }
  void SetNoPasswordExpiration(bool v) { SetFlag(afNoPasswordExpiration, v); }
  bool Autolocked() const { return Flag(afAutolocked); }
  void SetAutolocked(bool v) { SetFlag(afAutolocked, v); }

  // The class (no "top"), empty flags "[]" and the account SID.
  void New() override;
  // The class and every Samba attribute except displayName.
  void Remove() override;
  // sambaNTPassword, sambaLMPassword (or its deletion without LMPasswords)
  // and sambaPwdLastSet from a typed password; nothing is written.
  virtual void SetUserPassword(const QString& Password);

 protected:
  TPosixAccount* PosixAccount() const { return fPosixAccount.get(); }

 private:
  void assignSid(int Uid);

  TDomainRec* fDomainData = nullptr;
  std::unique_ptr<TPosixAccount> fPosixAccount;
  bool fNew = false;
  std::optional<int> fSavePwdLastSet;
  bool fLMPasswords = false;
};

class TSamba3Computer : public TSamba3Account {
 public:
  using TSamba3Account::TSamba3Account;

  QString ComputerName() const { return PosixAccount()->uid(); }
  // Upper-cased (a-z only), "$" appended unless present, stored as uid and cn.
  void SetComputerName(const QString& Name);
  QString Description() const { return PosixAccount()->Description(); }
  void SetDescription(const QString& v) { PosixAccount()->SetDescription(v); }

  // A machine account: the Samba class, the POSIX classes, no shell and home,
  // gid 65534 and the flags [W].
  void New() override;
};

class TSamba3Group : public TPropertyObject {
 public:
  explicit TSamba3Group(TLdapEntry* Entry);

  int GroupType() const { return GetInteger(22); }
  void SetGroupType(int v) { SetInteger(22, v); }
  QString Sid() const { return GetString(0); }
  void SetSid(const QString& v) { SetValue(0, v); }
  QString DomainSID() const;
  QString Rid() const;
  QString DisplayName() const { return GetString(23); }
  void SetDisplayName(const QString& v) { SetValue(23, v); }

  // The class, then sambaGroupType 2.
  void New() override;
  // The class, then sambaGroupType, sambaSID and displayName.
  void Remove() override;
};

// MD4 (RFC 1320) of the bytes.
QByteArray SambaMd4(const QByteArray& Data);
// The LM hash of an upper-cased password: its ANSI form, cut or padded with
// zero bytes to 14, each 7-byte half a DES key for "KGS!@#$%".
QByteArray LmHash(const QString& UpperPassword);
// Each byte as two upper-case hexadecimal digits.
QString BytesToHex(const QByteArray& Bytes);
