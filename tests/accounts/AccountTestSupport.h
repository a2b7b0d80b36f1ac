#pragma once

#include <QString>
#include <QStringList>
#include <initializer_list>
#include <utility>

#include "directory/LDAPClasses.h"

namespace vxtest {

// Gives the entry values as a read from the directory would: unchanged values
// of attributes in the browse state.
inline void setRead(TLdapEntry& entry,
                    std::initializer_list<std::pair<QString, QStringList>> attributes) {
  const TLdapEntryStates before = entry.State();
  entry.SetState(esReading);
  for (const auto& [name, values] : attributes) {
    TLdapAttribute* a = entry.GetNamedAttribute(name);
    for (const QString& v : values) a->AddValue(v);
    a->SetState(asBrowse);
  }
  entry.SetState((before & ~esNew) | esBrowse);
}

// The texts of the values that will be there after a write.
inline QStringList liveValues(TLdapEntry& entry, const QString& name) {
  QStringList out;
  TLdapAttribute* a = entry.Attributes()->AttributeOf(name);
  if (!a) return out;
  for (int i = 0; i < a->ValueCount(); ++i)
    if (a->Values(i)->IsPresent() && a->Values(i)->DataSize() > 0) out << a->Values(i)->AsString();
  return out;
}

}  // namespace vxtest
