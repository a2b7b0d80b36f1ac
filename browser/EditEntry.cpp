/*
 * Works out which values, names and schema attributes an entry editor offers, from an entry, a DN
 * or the schema. The functions keep no state between calls and hand back pointers into the entry
 * or schema they were given, which must outlive their use. Only EditableValue changes an entry, by
 * adding a value.
 */
#include "browser/EditEntry.h"

#include <QSet>
#include <algorithm>

#include "directory/LDAPClasses.h"
#include "directory/Schema.h"

QString EncodeRdn(const QString& Rdn) {
  const qsizetype eq = Rdn.indexOf(u'=');
  if (eq < 0) return EscapeDnString(Rdn);
  // Splits at the first "=" only: "cn=a=b" keeps "cn=" and escapes "a=b".
  return Rdn.left(eq + 1) + EscapeDnString(Rdn.mid(eq + 1));
}

TLdapAttributeData* EditableValue(TLdapAttribute* Attribute) {
  // With no value or with several, a new one is added, even if one of the several is empty.
  if (Attribute->ValueCount() == 1) {
    TLdapAttributeData* v = Attribute->Values(0);
    if (v->DataSize() == 0 || !v->IsPresent()) return v;
  }
  return Attribute->AddValue();
}

bool IsClassAttribute(TLDAPSchema* Schema, const QString& Name) {
  if (!Schema) return false;
  TLDAPSchemaAttribute* a = Schema->Attributes()->GetByName(Name);
  if (!a) return false;
  const TLDAPSchemaClasses* users = a->WhichUse();
  return users && users->Count() > 0;
}

QStringList RdnCandidates(TLdapEntry* Entry) {
  QStringList list;
  for (TLdapAttribute* a : *Entry->Attributes()) {
    if (SameAttributeName(a->Name(), QStringLiteral("objectclass")) || a->ValueCount() == 0)
      continue;
    TLdapAttributeData* v = a->Values(0);
    if (v->DataType() != dtText) continue;
    const QString text = v->AsString();
    if (!text.isEmpty()) list << a->Name() + u'=' + text;
  }
  // The sort is stable, so proposals differing only in case keep the entry's order.
  std::stable_sort(list.begin(), list.end(), [](const QString& x, const QString& y) {
    return x.compare(y, Qt::CaseInsensitive) < 0;
  });
  return list;
}

bool IsNamingValue(const QString& Dn, TLdapAttributeData* Value) {
  // A value without an attribute has no name to compare with the DN.
  if (!Value || !Value->Attribute()) return false;
  const QString& attribute = Value->Attribute()->Name();
  const QString text = Value->AsString();
  // A multi-valued RDN names one value of each of its attributes.
  for (const auto& [name, value] : RdnPairs(Dn))
    if (SameAttributeName(attribute, name) &&
        text.compare(QString::fromUtf8(value), Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

void ForEachSchemaAttribute(TLDAPSchema* Schema, const QStringList& ClassNames,
                            const std::function<void(TLDAPSchemaAttribute*, bool)>& Visit,
                            const std::function<void(const QString&)>& Own) {
  if (!Schema) return;
  auto visitList = [&](const TLDAPSchemaAttributes* list, bool required) {
    if (!list) return;
    for (int i = 0; i < list->Count(); ++i) {
      TLDAPSchemaAttribute* a = list->GetItems(i);
      if (a->Name().isEmpty() || a->Name().first().toLower() == QLatin1String("objectclass"))
        continue;
      Visit(a, required);
    }
  };
  auto ownNames = [&](const TLDAPSchemaAttributes* list) {
    if (!list) return;
    for (int i = 0; i < list->Count(); ++i)
      if (!list->GetItems(i)->Name().isEmpty()) Own(list->GetItems(i)->Name().first());
  };
  for (const QString& name : ClassNames) {
    TLDAPSchemaClass* c = Schema->ObjectClasses()->GetByName(name);
    if (!c) continue;
    // Guards one superior chain against running in circles. It starts empty for each named class,
    // so a superior shared by two classes is visited twice and Visit must cope with repeated
    // attributes.
    QSet<const TLDAPSchemaClass*> seen;
    for (TLDAPSchemaClass* k = c; k && !seen.contains(k); k = k->Superior()) {
      seen.insert(k);
      visitList(k->Must(), true);
      visitList(k->May(), false);
    }
    // Uses the named class c, not the chain's k, so inherited attributes are not reported as own.
    if (Own) {
      ownNames(c->Must());
      ownNames(c->May());
    }
  }
}
