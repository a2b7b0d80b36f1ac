#pragma once

#include <QString>

class TLDAPSession;

// Whether the server's schema lets an attribute hold a text of `Length`
// characters as its only value: a string syntax, a single value, and an upper
// bound (Active Directory's rangeUpper, or the {n} of an LDAP syntax) of at
// least `Length`. Gives the reason in the log's words when it cannot, empty
// when it can or the schema does not say. Reading the schema may throw ErrLDAP.
QString AttributeTextProblem(TLDAPSession& Session, const QString& Attribute, int Length);

// Whether the bound account may write the attribute into the entry. Active
// Directory says so per entry (allowedAttributesEffective): the reason in the
// log's words when it may not. Other servers do not say: empty, and the first
// refused write tells. Reading may throw ErrLDAP.
QString AttributeWriteProblem(TLDAPSession& Session, const QString& EntryDn,
                              const QString& Attribute);
