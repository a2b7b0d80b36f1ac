/*
 * Implements the POSIX account, group and shadow views, mainly what happens when a class is added
 * to an entry or removed from it. Account and group share one name table, while the shadow view
 * has its own.
 */
#include "accounts/Posix.h"

#include <QDateTime>

namespace {

constexpr const char* PosixNames[] = {"uidNumber",     "gidNumber",  "uid",   "Cn",
                                      "userPassword",  "homeDirectory", "loginShell", "gecos",
                                      "description",   "memberUid"};

constexpr const char* ShadowNames[] = {"userPassword",   "description",    "shadowFlag",
                                       "shadowMin",      "shadowMax",      "shadowWarning",
                                       "shadowInactive", "shadowLastChange", "shadowExpire"};

// As a number of days this is about 273 years, in effect no limit.
constexpr int kNoAgeing = 99999;

}  // namespace

int ShadowToday() {
  // Integer division drops the part of the day: second 86399 is still day 0, second 86400 is day
  // 1.
  return int(QDateTime::currentSecsSinceEpoch() / 86400);
}

TPosixAccount::TPosixAccount(TLdapEntry* Entry)
    : TPropertyObject(Entry, PosixNames, QStringLiteral("posixAccount")) {}

void TPosixAccount::New() {
  TPropertyObject::New();
  AddObjectClass({QStringLiteral("top")});
}

TPosixGroup::TPosixGroup(TLdapEntry* Entry)
    : TPropertyObject(Entry, PosixNames, QStringLiteral("posixGroup")) {}

void TPosixGroup::New() {
  TPropertyObject::New();
  AddObjectClass({QStringLiteral("top")});
}

void TPosixGroup::AddMember(const QString& Name) {
  AddValue(9, Name);
}

void TPosixGroup::RemoveMember(const QString& Name) {
  DeleteValue(9, Name);
}

TShadowAccount::TShadowAccount(TLdapEntry* Entry)
    : TPropertyObject(Entry, ShadowNames, QStringLiteral("shadowAccount")) {}

void TShadowAccount::New() {
  // The base call adds the class; the setters after it write the starting values over any ageing
  // values the entry already had.
  TPropertyObject::New();
  SetShadowFlag(0);
  SetShadowMin(0);
  SetShadowMax(kNoAgeing);
  SetShadowWarning(0);
  SetShadowInactive(kNoAgeing);
  // A fixed day in the past would make any shadowMax below 99999 expire the
  // password at once.
  SetShadowLastChange(ShadowToday());
  SetShadowExpire(kNoAgeing);
}

void TShadowAccount::Remove() {
  TPropertyObject::Remove();
  // Positions 2 to 8 in ShadowNames are the seven ageing attributes. The loop starts at 2 to spare
  // userPassword and description, which other classes of the entry may also use.
  for (int i = 2; i <= 8; ++i) SetValue(i, QString());
}
