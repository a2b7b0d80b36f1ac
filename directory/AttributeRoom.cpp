/*
 * Judges, from what the directory server publishes about itself, whether an attribute can take a
 * text and whether the bound account may write it. Both entry points first ask the root DSE for a
 * schema partition: its presence selects the Active Directory way, its absence the subschema way
 * or, for the write question, no verdict. The two schema readers parse different formats but
 * reduce them to the same few facts and leave the wording to one shared function. An empty string
 * therefore means either "no objection" or "cannot tell".
 */
#include "directory/AttributeRoom.h"

#include <QRegularExpression>

#include "directory/FilterEscape.h"
#include "directory/LDAPClasses.h"
#include "directory/Schema.h"

namespace {

// The first failing test gives the message, so the order matters: with Known false the remaining
// arguments are placeholders that are not judged. Upper 0 means no bound; with Upper 16, a Length
// of 16 passes and 17 is refused.
QString problem(const QString& Attribute, bool Known, bool Text, bool Single, int Upper,
                int Length, const QString& Syntax) {
  if (!Known) return QStringLiteral("атрибута %1 нет в схеме каталога").arg(Attribute);
  if (!Text)
    return QStringLiteral("атрибут %1 хранит не текст (синтаксис %2)").arg(Attribute, Syntax);
  if (!Single) return QStringLiteral("атрибут %1 многозначный").arg(Attribute);
  if (Upper > 0 && Upper < Length)
    return QStringLiteral("атрибут %1 принимает не более %2 знаков, а id сотрудника — %3")
        .arg(Attribute)
        .arg(Upper)
        .arg(Length);
  return QString();
}

// A domain controller keeps each attribute as an attributeSchema entry of its
// schema partition: the subschema entry does not carry rangeUpper.
QString adProblem(TLDAPSession& s, const QString& schemaDn, const QString& attr, int length) {
  TLdapEntryList list;
  // The name is escaped because a character such as "*" or "(" would otherwise change the meaning
  // of the filter. One level is enough, as attribute definitions lie directly below the schema
  // container.
  s.Search(QStringLiteral("(&(objectClass=attributeSchema)(lDAPDisplayName=%1))")
               .arg(EscapeFilterValue(attr)),
           schemaDn, LDAP_SCOPE_ONELEVEL,
           {QStringLiteral("attributeSyntax"), QStringLiteral("isSingleValued"),
            QStringLiteral("rangeUpper")},
           false, &list);
  if (list.Count() == 0) return problem(attr, false, false, false, 0, length, {});
  TLdapEntry* e = list[0];
  // A missing attribute and one without values both read as an empty string. So an absent
  // rangeUpper becomes 0 below, which is no bound, and an absent isSingleValued counts as
  // multi-valued.
  auto value = [e](const char* name) {
    TLdapAttribute* a = e->Attributes()->AttributeOf(QString::fromLatin1(name));
    return a && a->ValueCount() > 0 ? a->Values(0)->AsString().trimmed() : QString();
  };
  const QString syntax = value("attributeSyntax");
  // Case-sensitive, teletex, IA5 or printable, and Unicode strings.
  static const QStringList strings{QStringLiteral("2.5.5.3"), QStringLiteral("2.5.5.4"),
                                   QStringLiteral("2.5.5.5"), QStringLiteral("2.5.5.12")};
  return problem(attr, true, strings.contains(syntax),
                 value("isSingleValued").compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0,
                 value("rangeUpper").toInt(), length, syntax);
}

// Other servers: the attribute type of the subschema entry.
QString ldapProblem(TLDAPSession& s, const QString& attr, int length) {
  // An empty DN with base scope addresses the root DSE, which names the subschema entry. Up to the
  // loop, whatever cannot be read ends in an empty result: without a schema there is nothing to
  // object to.
  const QString subschema = s.Lookup(QString(), QStringLiteral("(objectClass=*)"),
                                     QStringLiteral("subschemaSubentry"), LDAP_SCOPE_BASE);
  if (subschema.isEmpty()) return QString();
  TLdapEntryList list;
  s.Search(QStringLiteral("(objectClass=subschema)"), subschema, LDAP_SCOPE_BASE,
           {QStringLiteral("attributeTypes")}, false, &list);
  if (list.Count() == 0) return QString();
  TLdapAttribute* types = list[0]->Attributes()->AttributeOf(QStringLiteral("attributeTypes"));
  if (!types) return QString();
  for (int i = 0; i < types->ValueCount(); ++i) {
    const TSchemaDescription d(types->Values(i)->AsString());
    // One attribute type may carry several names, and a match on any of them, ignoring case,
    // selects it.
    if (!d.KeywordList(QStringLiteral("NAME")).contains(attr, Qt::CaseInsensitive)) continue;
    // An attribute type that takes its syntax from a superior is not judged.
    const QString syntax = d.KeywordValue(QStringLiteral("SYNTAX"));
    if (syntax.isEmpty()) return QString();
    // Splits the OID from an optional length: a syntax ending in "{64}" gives 64 as the second
    // capture. Without braces that capture is empty and toInt() makes it 0, no bound. Text that
    // does not fit the pattern is compared whole.
    static const QRegularExpression bound(QStringLiteral("^([0-9.]+)(?:\\{(\\d+)\\})?$"));
    const QRegularExpressionMatch m = bound.match(syntax);
    const QString oid = m.hasMatch() ? m.captured(1) : syntax;
    // Directory, IA5 and printable strings.
    static const QStringList strings{QStringLiteral("1.3.6.1.4.1.1466.115.121.1.15"),
                                     QStringLiteral("1.3.6.1.4.1.1466.115.121.1.26"),
                                     QStringLiteral("1.3.6.1.4.1.1466.115.121.1.44")};
    return problem(attr, true, strings.contains(oid),
                   d.HasKeyword(QStringLiteral("SINGLE-VALUE")), m.captured(2).toInt(), length,
                   oid);
  }
  // Reached when the schema was read but no definition bears the name, unlike the early returns
  // above, where the schema itself was not available.
  return problem(attr, false, false, false, 0, length, {});
}

// A domain controller's root DSE names its schema partition; other servers'
// do not.
QString adSchemaDn(TLDAPSession& s) {
  return s.Lookup(QString(), QStringLiteral("(objectClass=*)"),
                  QStringLiteral("schemaNamingContext"), LDAP_SCOPE_BASE);
}

}  // namespace

QString AttributeTextProblem(TLDAPSession& Session, const QString& Attribute, int Length) {
  const QString schemaDn = adSchemaDn(Session);
  return schemaDn.isEmpty() ? ldapProblem(Session, Attribute, Length)
                            : adProblem(Session, schemaDn, Attribute, Length);
}

QString AttributeWriteProblem(TLDAPSession& Session, const QString& EntryDn,
                              const QString& Attribute) {
  if (adSchemaDn(Session).isEmpty()) return QString();
  // A constructed attribute: given only when asked for by name. An account
  // that may write nothing there gets no value at all.
  TLdapEntryList list;
  Session.Search(QStringLiteral("(objectClass=*)"), EntryDn, LDAP_SCOPE_BASE,
                 {QStringLiteral("allowedAttributesEffective")}, false, &list);
  // A missing entry, a missing attribute and a list without the name all fall through to the
  // refusal; only a match, ignoring case, returns empty.
  if (list.Count() > 0) {
    const TLdapAttribute* a =
        list[0]->Attributes()->AttributeOf(QStringLiteral("allowedAttributesEffective"));
    for (int i = 0; a && i < a->ValueCount(); ++i)
      if (a->Values(i)->AsString().compare(Attribute, Qt::CaseInsensitive) == 0) return QString();
  }
  return QStringLiteral("учетной записи %1 не разрешена запись атрибута %2 в %3")
      .arg(Session.User(), Attribute, EntryDn);
}
