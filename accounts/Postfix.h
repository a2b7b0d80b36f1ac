/*
 * Presents the mail attributes of a directory entry as typed properties, one view for users and
 * one for groups. Calls pass a position in the name table to TPropertyObject, which changes the
 * entry's pending values. Both views share position 1, the mail addresses, so two views on the
 * same entry see each other's changes.
 */
#pragma once

#include "accounts/PropertyObject.h"

// Views of the mail classes mailUser and mailGroup (module Postfix).

class TMailUser : public TPropertyObject {
 public:
  explicit TMailUser(TLdapEntry* Entry);

  QString Maildrop() const { return GetString(0); }
  void SetMaildrop(const QString& v) { SetValue(0, v); }
  // Counts addresses pending deletion too, so it can exceed the number of items in AsCommaText.
  int AddressCount() const { return GetCount(1); }
  QString AsCommaText() const { return GetCommaText(1); }
  // Merges rather than replaces: with a stored, setting "b,c" leaves a, b and c. Remove unwanted
  // addresses separately.
  void SetAsCommaText(const QString& v) { SetCommaText(1, v); }
  void AddAddress(const QString& Address) { AddValue(1, Address); }
  void RemoveAddress(const QString& Address) { DeleteValue(1, Address); }

  // The class, then mail and maildrop.
  void Remove() override;
};

class TMailGroup : public TPropertyObject {
 public:
  explicit TMailGroup(TLdapEntry* Entry);

  QString Cn() const { return GetString(2); }
  void SetCn(const QString& v) { SetValue(2, v); }
  QString MailRoutingAddress() const { return GetString(3); }
  void SetMailRoutingAddress(const QString& v) { SetValue(3, v); }
  QString Description() const { return GetString(5); }
  void SetDescription(const QString& v) { SetValue(5, v); }
  int AddressCount() const { return GetCount(1); }
  QString AddressesAsCommaText() const { return GetCommaText(1); }
  void SetAddressesAsCommaText(const QString& v) { SetCommaText(1, v); }
  int MemberCount() const { return GetCount(4); }
  QString MembersAsCommaText() const { return GetCommaText(4); }
  void SetMembersAsCommaText(const QString& v) { SetCommaText(4, v); }

  // The class, then mail and member.
  void Remove() override;
  virtual void AddMail(const QString& Address);
  virtual void RemoveMail(const QString& Address);
  virtual void AddMember(const QString& Dn);
  virtual void RemoveMember(const QString& Dn);
};
