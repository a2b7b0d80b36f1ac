/*
 * Declares typed access to group entries on top of TPropertyObject, which does the reading and
 * writing. Each plain property is a pair of inline calls with a fixed attribute position, while
 * the member methods are virtual so that one caller can handle both group classes.
 */
#pragma once

#include "accounts/PropertyObject.h"

// Views of the core group classes groupOfUniqueNames and groupOfNames
// (module Core).

class TGroupOfUniqueNames : public TPropertyObject {
 public:
  explicit TGroupOfUniqueNames(TLdapEntry* Entry);

  // The number is the position in CoreNames in Groups.cpp; 1 and 2 are missing from these
  // accessors because they are the two member attributes.
  QString Cn() const { return GetString(0); }
  void SetCn(const QString& v) { SetValue(0, v); }
  QString Description() const { return GetString(3); }
  void SetDescription(const QString& v) { SetValue(3, v); }
  QString BusinessCategory() const { return GetString(4); }
  void SetBusinessCategory(const QString& v) { SetValue(4, v); }
  QString OrganizationName() const { return GetString(5); }
  void SetOrganizationName(const QString& v) { SetValue(5, v); }
  QString OuName() const { return GetString(6); }
  void SetOuName(const QString& v) { SetValue(6, v); }
  QString Owner() const { return GetString(7); }
  void SetOwner(const QString& v) { SetValue(7, v); }
  QString SeeAlso() const { return GetString(8); }
  void SetSeeAlso(const QString& v) { SetValue(8, v); }
  // Goes through the virtual method, so on a TGroupOfNames it counts member, not uniqueMember.
  int MembersCount() const { return GetMembersCount(); }

  // The class, then "top".
  void New() override;
  // On uniqueMember.
  virtual QString GetMember(int Index) const;
  virtual int GetMembersCount() const;
  virtual void AddMember(const QString& Dn);
  virtual void RemoveMember(const QString& Dn);

 protected:
  // Protected because the object class must match the attribute that the member methods use; only
  // a derived class that overrides them should choose another.
  TGroupOfUniqueNames(TLdapEntry* Entry, const QString& ObjectClass);
};

// The same on member.
class TGroupOfNames : public TGroupOfUniqueNames {
 public:
  explicit TGroupOfNames(TLdapEntry* Entry);

  QString GetMember(int Index) const override;
  int GetMembersCount() const override;
  void AddMember(const QString& Dn) override;
  void RemoveMember(const QString& Dn) override;
};
