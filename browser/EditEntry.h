#pragma once

// The entry editor's rules without its widgets: the DN of a new entry, the
// value a row edits when it has none, the RDN proposals, the naming value, and
// the attribute types the schema lists for a set of object classes.

#include <QString>
#include <QStringList>
#include <functional>

class TLDAPSchema;
class TLDAPSchemaAttribute;
class TLdapAttribute;
class TLdapAttributeData;
class TLdapEntry;

// "name=value" with the value escaped as a DN value: the text up to and
// including its first "=" stays, the rest goes through EscapeDnString.
QString EncodeRdn(const QString& Rdn);

// The value an empty row edits: the attribute's only value when that is empty
// or deleted, else a new empty value added to the attribute.
TLdapAttributeData* EditableValue(TLdapAttribute* Attribute);

// Whether the schema has an attribute type of that name that some object class
// names in its MUST or MAY list.
bool IsClassAttribute(TLDAPSchema* Schema, const QString& Name);

// The RDN list: "name=value" of the first value of every attribute other than
// objectclass whose first value is non-empty text, sorted ignoring case.
QStringList RdnCandidates(TLdapEntry* Entry);

// Whether the value is one the DN's first RDN names: "cn=m+sn=n" names cn m
// and sn n (names and unescaped values compared ignoring case).
bool IsNamingValue(const QString& Dn, TLdapAttributeData* Value);

// Walks the schema classes named by ClassNames (names that are no class are
// passed over): for each, its MUST and then its MAY attribute types, then the
// same for its superior and so on up the chain (a class naming itself or a
// ring of classes ends it). objectclass is never handed on; Required is true
// for the MUST lists. Own (when set) is called with the first names of each named class's own MUST and then
// MAY attribute types.
void ForEachSchemaAttribute(TLDAPSchema* Schema, const QStringList& ClassNames,
                            const std::function<void(TLDAPSchemaAttribute*, bool Required)>& Visit,
                            const std::function<void(const QString& Name)>& Own);
