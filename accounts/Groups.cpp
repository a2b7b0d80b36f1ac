/*
 * Implements two group views that differ only in their object class and in the attribute holding
 * the members. The base class works on uniqueMember, and the derived class overrides the four
 * member methods to use member instead.
 */
#include "accounts/Groups.h"

namespace {

// The order is fixed: the accessors in the header address these attributes by position.
constexpr const char* CoreNames[] = {"cn", "uniqueMember", "member", "description",
                                     "businessCategory", "o", "ou", "owner", "seeAlso"};

constexpr int kUniqueMember = 1;
constexpr int kMember = 2;

}  // namespace

TGroupOfUniqueNames::TGroupOfUniqueNames(TLdapEntry* Entry)
    : TGroupOfUniqueNames(Entry, QStringLiteral("groupOfUniqueNames")) {}

// Lets the derived class pass its own object class while sharing the same name table.
TGroupOfUniqueNames::TGroupOfUniqueNames(TLdapEntry* Entry, const QString& ObjectClass)
    : TPropertyObject(Entry, CoreNames, ObjectClass) {}

void TGroupOfUniqueNames::New() {
  // The base call comes first so that the group class is added ahead of "top". TGroupOfNames
  // inherits this unchanged.
  TPropertyObject::New();
  AddObjectClass({QStringLiteral("top")});
}

QString TGroupOfUniqueNames::GetMember(int Index) const {
  return GetMultiString(Index, kUniqueMember);
}

int TGroupOfUniqueNames::GetMembersCount() const {
  return GetCount(kUniqueMember);
}

void TGroupOfUniqueNames::AddMember(const QString& Dn) {
  AddValue(kUniqueMember, Dn);
}

void TGroupOfUniqueNames::RemoveMember(const QString& Dn) {
  DeleteValue(kUniqueMember, Dn);
}

TGroupOfNames::TGroupOfNames(TLdapEntry* Entry)
    : TGroupOfUniqueNames(Entry, QStringLiteral("groupOfNames")) {}

QString TGroupOfNames::GetMember(int Index) const {
  // The value's index goes first, the attribute's position second; both are int, so a swap would
  // compile.
  return GetMultiString(Index, kMember);
}

int TGroupOfNames::GetMembersCount() const {
  return GetCount(kMember);
}

void TGroupOfNames::AddMember(const QString& Dn) {
  AddValue(kMember, Dn);
}

void TGroupOfNames::RemoveMember(const QString& Dn) {
  DeleteValue(kMember, Dn);
}
