/*
 * Fills a TLDAPSchema with two base-scope searches, the second at the DN found by the first.
 * LoadFromAttribute turns the values of one attribute into a string list and hands it to
 * LoadFromStrings, which makes the items. Load can run again at any time, since it empties the
 * collections first.
 */
#include <exception>

#include "directory/LDAPClasses.h"
#include "directory/Schema.h"

// Reading the schema from the server: the root DSE names the subschema
// subentry, whose five description attributes fill the collections.

TLDAPSchema::TLDAPSchema(TLDAPSession* session) : TLDAPSchema() {
  // Must precede Load, which returns at once without a session.
  FSession = session;
  Load();
}

void TLdapSchemaItems::LoadFromAttribute(const TLdapAttribute* attribute) {
  // An attribute absent from the entry leaves its collection empty after Load's Clear.
  if (!attribute) return;
  QStringList texts;
  texts.reserve(attribute->ValueCount());
  for (int i = 0; i < attribute->ValueCount(); ++i) texts << attribute->Values(i)->AsString();
  LoadFromStrings(texts);
}

void TLDAPSchema::Load() {
  // Reset first, so that every early return or exception below reports a failed load.
  FLoaded = false;
  Clear();
  if (!FSession || FSession->Version() < LDAP_VERSION3) return;
  TLdapEntryList list;
  try {
    // The empty base DN addresses the root DSE; subschemaSubentry is operational, so it is
    // requested by name.
    FSession->Search(QStringLiteral("(objectclass=*)"), QString(), LDAP_SCOPE_BASE,
                     {QStringLiteral("subschemaSubentry")}, false, &list);
    if (list.Count() == 0) return;
    const TLdapAttribute* sub =
        list.Items(0)->Attributes()->AttributeOf(QStringLiteral("subschemaSubentry"));
    FDn = sub && sub->ValueCount() > 0 ? sub->Values(0)->AsString() : QString();
    // a server without a subschema subentry has no schema to show
    if (FDn.isEmpty()) return;
    // Items(0) below must be the subentry, not the root DSE entry.
    list.Clear();
    FSession->Search(QStringLiteral("(objectClass=*)"), FDn, LDAP_SCOPE_BASE,
                     {QStringLiteral("ldapSyntaxes"), QStringLiteral("attributeTypes"),
                      QStringLiteral("objectclasses"), QStringLiteral("matchingRules"),
                      QStringLiteral("matchingRuleUse")},
                     false, &list);
    if (list.Count() > 0) {
      const TLdapAttributeList* attrs = list.Items(0)->Attributes();
      FSyntaxes->LoadFromAttribute(attrs->AttributeOf(QStringLiteral("ldapSyntaxes")));
      FAttributes->LoadFromAttribute(attrs->AttributeOf(QStringLiteral("attributeTypes")));
      FObjectClasses->LoadFromAttribute(attrs->AttributeOf(QStringLiteral("objectclasses")));
      FMatchingRules->LoadFromAttribute(attrs->AttributeOf(QStringLiteral("matchingRules")));
      FMatchingRuleUses->LoadFromAttribute(attrs->AttributeOf(QStringLiteral("matchingRuleUse")));
    }
    // Also reached when the second search finds no entry: loaded, with empty collections.
    FLoaded = true;
  } catch (const std::exception&) {
    // callers test Loaded; what was parsed so far stays
  }
}
