/*
 * Binds the mailUser and mailGroup views to one shared table of attribute names, so each property
 * call here turns a table position into a pending change of the entry.
 */
#include "accounts/Postfix.h"

namespace {

// Both headers' getters and setters use these positions as bare numbers; append new names at the
// end, since inserting one shifts them.
constexpr const char* PostfixNames[] = {"maildrop", "mail",   "cn",
                                        "mailroutingaddress", "member", "description"};

}  // namespace

TMailUser::TMailUser(TLdapEntry* Entry)
    : TPropertyObject(Entry, PostfixNames, QStringLiteral("mailUser")) {}

void TMailUser::Remove() {
  TPropertyObject::Remove();
  SetValue(1, QString());
  SetValue(0, QString());
}

TMailGroup::TMailGroup(TLdapEntry* Entry)
    : TPropertyObject(Entry, PostfixNames, QStringLiteral("mailGroup")) {}

// cn, mailRoutingAddress and description stay in the entry.
void TMailGroup::Remove() {
  TPropertyObject::Remove();
  SetValue(1, QString());
  SetValue(4, QString());
}

void TMailGroup::AddMail(const QString& Address) {
  AddValue(1, Address);
}

void TMailGroup::RemoveMail(const QString& Address) {
  DeleteValue(1, Address);
}

void TMailGroup::AddMember(const QString& Dn) {
  AddValue(4, Dn);
}

void TMailGroup::RemoveMember(const QString& Dn) {
  DeleteValue(4, Dn);
}
