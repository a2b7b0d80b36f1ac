/*
 * Answers questions about the domain with directory searches and keeps each result in a member.
 * The two naming contexts come from the entry with the empty DN. The NetBIOS name and DNS names
 * come from a search below the Partitions container, which needs both contexts first, so one call
 * may cause three requests.
 */
#include "directory/ADHelper.h"

#include "directory/Connection.h"
#include "directory/FilterEscape.h"

namespace {

QString rootDseValue(TConnection* connection, const QString& attribute) {
  return connection->Lookup(QString(), QStringLiteral("(objectclass=*)"), attribute,
                            LDAP_SCOPE_BASE);
}

}  // namespace

QString TADHelper::DefaultNamingContext() {
  if (FDefaultNamingContext.isEmpty())
    FDefaultNamingContext = rootDseValue(FConnection, QStringLiteral("defaultNamingContext"));
  return FDefaultNamingContext;
}

QString TADHelper::ConfigurationNamingContext() {
  if (FConfigurationNamingContext.isEmpty())
    FConfigurationNamingContext =
        rootDseValue(FConnection, QStringLiteral("configurationNamingContext"));
  return FConfigurationNamingContext;
}

QString TADHelper::partitionsBase() {
  return QStringLiteral("CN=Partitions,") + ConfigurationNamingContext();
}

QString TADHelper::crossRefFilter(const QString& attribute) {
  // The two-argument arg() fills both places in one pass, so a "%2" inside the naming context
  // stays text. The presence test leaves out cross-references without the wanted attribute.
  return QStringLiteral("(&(objectcategory=Crossref)(ncName=%1)(%2=*))")
      .arg(EscapeFilterValue(DefaultNamingContext()), attribute);
}

QString TADHelper::NTDomain() {
  if (FNTDomain.isEmpty())
    FNTDomain = FConnection->Lookup(partitionsBase(), crossRefFilter(QStringLiteral("netBIOSName")),
                                    QStringLiteral("netBIOSName"), LDAP_SCOPE_SUBTREE);
  return FNTDomain;
}

const QStringList& TADHelper::DNSRoot() {
  // The flag decides, not the list, since an empty list can be the final answer.
  if (FDNSRootRead) return FDNSRoot;
  // Marked read first: a failed search is not repeated.
  FDNSRootRead = true;
  TLdapEntryList list;
  FConnection->Search(crossRefFilter(QStringLiteral("dnsRoot")), partitionsBase(),
                      LDAP_SCOPE_SUBTREE, {QStringLiteral("dnsRoot")}, false, &list);
  for (TLdapEntry* e : list) {
    TLdapAttribute* a = e->Attributes()->AttributeOf(QStringLiteral("dnsRoot"));
    if (!a) continue;
    for (int i = 0; i < a->ValueCount(); ++i) FDNSRoot << a->Values(i)->AsString();
  }
  return FDNSRoot;
}
