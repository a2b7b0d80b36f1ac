/*
 * Declares typed views over one directory entry for its POSIX and shadow data. The accessors hold
 * no data themselves: each passes a fixed attribute position to TPropertyObject. Several views can
 * describe the same entry, and some attributes, such as userPassword, can be reached through more
 * than one of them.
 */
#pragma once

#include "accounts/PropertyObject.h"

// Views of the POSIX account classes: posixAccount and posixGroup (module
// Posix) and shadowAccount (module Shadow).

class TPosixAccount : public TPropertyObject {
 public:
  explicit TPosixAccount(TLdapEntry* Entry);

  // The numbers here and in TPosixGroup are positions in PosixNames in Posix.cpp. Moving a name
  // there would silently redirect these accessors to another attribute.
  int uidNumber() const { return GetInteger(0); }
  void SetUidNumber(int v) { SetInteger(0, v); }
  int gidNumber() const { return GetInteger(1); }
  void SetGidNumber(int v) { SetInteger(1, v); }
  // False while gidNumber holds no value.
  bool HasGidNumber() const { return !IsNull(1); }
  QString uid() const { return GetString(2); }
  void SetUid(const QString& v) { SetValue(2, v); }
  QString Cn() const { return GetString(3); }
  void SetCn(const QString& v) { SetValue(3, v); }
  QString UserPassword() const { return GetString(4); }
  void SetUserPassword(const QString& v) { SetValue(4, v); }
  QString HomeDirectory() const { return GetString(5); }
  void SetHomeDirectory(const QString& v) { SetValue(5, v); }
  QString LoginShell() const { return GetString(6); }
  void SetLoginShell(const QString& v) { SetValue(6, v); }
  QString Gecos() const { return GetString(7); }
  void SetGecos(const QString& v) { SetValue(7, v); }
  QString Description() const { return GetString(8); }
  void SetDescription(const QString& v) { SetValue(8, v); }

  // The class, then "top".
  void New() override;
};

// Uses the same name table as TPosixAccount but only positions 1, 3, 8 and 9, hence the gaps in
// the numbers.
class TPosixGroup : public TPropertyObject {
 public:
  explicit TPosixGroup(TLdapEntry* Entry);

  int GidNumber() const { return GetInteger(1); }
  void SetGidNumber(int v) { SetInteger(1, v); }
  QString Cn() const { return GetString(3); }
  void SetCn(const QString& v) { SetValue(3, v); }
  QString Description() const { return GetString(8); }
  void SetDescription(const QString& v) { SetValue(8, v); }
  int MembersCount() const { return GetCount(9); }
  // n selects the value and 9 the attribute memberUid; n is expected to lie between 0 and
  // MembersCount() - 1.
  QString Member(int n) const { return GetMultiString(n, 9); }

  void New() override;
  // On memberUid.
  virtual void AddMember(const QString& Name);
  virtual void RemoveMember(const QString& Name);
};

// Positions here refer to ShadowNames, not PosixNames: userPassword is 0 in this class but 4 in
// TPosixAccount, so accessors can't be copied between the two without renumbering.
class TShadowAccount : public TPropertyObject {
 public:
  explicit TShadowAccount(TLdapEntry* Entry);

  QString UserPassword() const { return GetString(0); }
  void SetUserPassword(const QString& v) { SetValue(0, v); }
  QString Description() const { return GetString(1); }
  void SetDescription(const QString& v) { SetValue(1, v); }
  int ShadowFlag() const { return GetInteger(2); }
  void SetShadowFlag(int v) { SetInteger(2, v); }
  // Minimum, maximum, warning and inactive are lengths in days, unlike the last change and the
  // expiry below.
  int ShadowMin() const { return GetInteger(3); }
  void SetShadowMin(int v) { SetInteger(3, v); }
  int ShadowMax() const { return GetInteger(4); }
  void SetShadowMax(int v) { SetInteger(4, v); }
  int ShadowWarning() const { return GetInteger(5); }
  void SetShadowWarning(int v) { SetInteger(5, v); }
  int ShadowInactive() const { return GetInteger(6); }
  void SetShadowInactive(int v) { SetInteger(6, v); }
  // A day number counted from 1970-01-01, the same scale as ShadowToday(); the password's age is
  // the difference between the two.
  int ShadowLastChange() const { return GetInteger(7); }
  void SetShadowLastChange(int v) { SetInteger(7, v); }
  // Also an absolute day number, not a length: to let an account expire in 30 days, store
  // ShadowToday() + 30.
  int ShadowExpire() const { return GetInteger(8); }
  void SetShadowExpire(int v) { SetInteger(8, v); }

  // The class (no "top") and the ageing defaults, shadowLastChange today.
  void New() override;
  // The class and the ageing attributes; userPassword and description stay.
  void Remove() override;
};

// Today as a shadow day number: whole days since 1970-01-01, UTC.
int ShadowToday();
