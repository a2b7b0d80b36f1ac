#pragma once

// The filter evaluations over tests/directory/data/filter-tree.ldif: run over
// the entry tree (FilterEvalTest) and, where slapd can run them, on the slapd
// fixture for the same DN set (FilterServerTest).
#include <QFile>
#include <QString>
#include <QStringList>
#include <ostream>

namespace vxtest {

inline const QString kFilterTop = QStringLiteral("ou=filter-eval,dc=example,dc=com");

// DNs relative to the fixture's top entry: "@" is the top entry itself, "^"
// the tree's root (empty DN, no attributes).
inline QString filterDn(const QString& rel) {
  if (rel == u'@' || rel.isEmpty()) return kFilterTop;
  if (rel == u'^') return QString();
  return rel + u',' + kFilterTop;
}

inline QByteArray filterTreeLdif() {
  QFile f(QStringLiteral(VX_SOURCE_DIR "/tests/directory/data/filter-tree.ldif"));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct EvalCase {
  const char* name;
  const char* filter;
  const char* base;  // relative as above; "" is the top entry
  unsigned scope;
  // Relative DNs in order, separated by ";", or "!" and the message.
  const char* expected;
  bool server;  // slapd can run it
};
inline void PrintTo(const EvalCase& c, std::ostream* os) {
  *os << c.name;
}

inline const EvalCase kEvalCases[] = {
    {"presenceOneLevel", "(objectClass=*)", "", 1,
     "ou=Sales;ou=Staff;cn=Admins;cn=Sales Team", true},
    {"presenceLeavesOutEntriesWithout", "(cn=*)", "ou=Sales", 1,
     "cn=Anna Berg,ou=Sales;cn=Äpfel,ou=Sales", true},
    {"subtreeParentsFirst", "(objectClass=organizationalUnit)", "", 2,
     "@;ou=Sales;ou=Staff;ou=Nested,ou=Staff", true},
    {"subtreeOfUnit", "(objectClass=*)", "ou=Staff", 2,
     "ou=Staff;cn=u1000,ou=Staff;cn=u2,ou=Staff;cn=Zeta,ou=Staff;ou=Nested,ou=Staff;"
     "cn=apple,ou=Nested,ou=Staff;cn=ABC,ou=Nested,ou=Staff;cn=abcd,ou=Nested,ou=Staff;"
     "cn=a-long-c,ou=Nested,ou=Staff",
     true},
    {"otherScopeIsSubtree", "(cn=u2)", "", 7, "cn=u2,ou=Staff", false},
    {"baseScope", "(sn=Berg)", "cn=Anna Berg,ou=Sales", 0, "cn=Anna Berg,ou=Sales", true},
    {"notInTreeOrder", "(!(cn=*))", "", 2,
     "@;ou=Sales;uid=nocn,ou=Sales;ou=Staff;ou=Nested,ou=Staff", true},
    {"notOneLevel", "(!(cn=anna berg))", "ou=Sales", 1,
     "cn=Äpfel,ou=Sales;uid=nocn,ou=Sales", true},
    {"notBase", "(!(cn=x))", "ou=Sales", 0, "ou=Sales", true},
    {"notBaseExcluded", "(!(ou=sales))", "ou=Sales", 0, "", true},
    {"orInTreeOrderOnce", "(|(cn=u2)(sn=Berg)(cn=Anna Berg))", "", 2,
     "cn=Anna Berg,ou=Sales;cn=u2,ou=Staff", true},
    {"andOfThree", "(&(objectClass=user)(!(userAccountControl=514))(uidNumber=*))", "", 2,
     "cn=Anna Berg,ou=Sales", true},
    {"andKeepsFirstOperandOrder", "(&(|(cn=u2)(cn=Zeta)(cn=u1000))(objectClass=inetOrgPerson))",
     "ou=Staff", 1, "cn=u1000,ou=Staff;cn=u2,ou=Staff;cn=Zeta,ou=Staff", true},
    {"orderingAsText", "(cn>=m)", "ou=Staff", 2,
     "cn=u1000,ou=Staff;cn=u2,ou=Staff;cn=Zeta,ou=Staff", false},
    {"orderingIgnoresCase", "(cn<=abc)", "ou=Nested,ou=Staff", 1,
     "cn=ABC,ou=Nested,ou=Staff;cn=a-long-c,ou=Nested,ou=Staff", false},
    {"integersAsNumbers", "(uidNumber>=1000)", "", 2, "cn=u1000,ou=Staff", true},
    {"integersAtOrBelow", "(uidNumber<=999)", "", 2, "cn=Anna Berg,ou=Sales", true},
    {"substringAroundMiddle", "(cn=a*c)", "ou=Nested,ou=Staff", 1,
     "cn=ABC,ou=Nested,ou=Staff;cn=a-long-c,ou=Nested,ou=Staff", true},
    {"substringAny", "(cn=*b*)", "", 2,
     "cn=Anna Berg,ou=Sales;cn=ABC,ou=Nested,ou=Staff;cn=abcd,ou=Nested,ou=Staff", true},
    {"substringHexEscape", "(cn=a\\2dlong*)", "", 2, "cn=a-long-c,ou=Nested,ou=Staff", true},
    {"equalityBlankEscapes", "(description=no\\20common\\20nam\\65)", "", 2, "uid=nocn,ou=Sales",
     true},
    {"escapedStarIsNoWildcard", "(cn=a\\*c)", "", 2, "", true},
    // What slapd refuses as a bad search filter is refused here too.
    {"substringDoubleStar", "(cn=a**c)", "ou=Nested,ou=Staff", 1,
     "!Empty substring in cn=a**c!", true},
    {"substringDoubleStarInside", "(cn=*a**b*)", "", 2, "!Empty substring in cn=*a**b*!", true},
    {"escapeAtEnd", "(cn=a\\)", "", 2, "!Invalid escape in cn=a\\!", true},
    {"escapeNotHex", "(cn=a\\zz)", "", 2, "!Invalid escape in cn=a\\zz!", true},
    {"escapeOneHexDigit", "(cn=a\\2)", "", 2, "!Invalid escape in cn=a\\2!", true},
    {"escapeInSubstringPiece", "(cn=a*\\q*)", "", 2, "!Invalid escape in cn=a*\\q*!", true},
    {"escapeInOrdering", "(uidNumber>=1\\x)", "", 2, "!Invalid escape in uidNumber>=1\\x!", true},
    {"substringFinal", "(sn=*ERS)", "", 2,
     "cn=ABC,ou=Nested,ou=Staff;cn=abcd,ou=Nested,ou=Staff;cn=a-long-c,ou=Nested,ou=Staff", true},
    {"substringFoldsUnicode", "(cn=ä*)", "", 2, "cn=Äpfel,ou=Sales", true},
    {"equalityFoldsUnicode", "(cn=äPFEL)", "", 2, "cn=Äpfel,ou=Sales", true},
    {"approximateIsEquality", "(cn~=ANNA BERG)", "", 2, "cn=Anna Berg,ou=Sales", true},
    {"memberEquality", "(member=CN=U2,OU=Staff,ou=filter-eval,dc=example,dc=com)", "", 2,
     "cn=Admins", true},
    {"bitAnd", "(userAccountControl:1.2.840.113556.1.4.803:=2)", "", 2,
     "cn=u1000,ou=Staff;cn=u2,ou=Staff", true},
    {"bitOr", "(userAccountControl:1.2.840.113556.1.4.804:=3)", "", 2,
     "cn=u1000,ou=Staff;cn=u2,ou=Staff", true},
    {"bitOrNone", "(userAccountControl:1.2.840.113556.1.4.804:=1)", "", 2, "", true},
    {"bitHighBit", "(groupType:1.2.840.113556.1.4.803:=2147483648)", "", 2, "cn=Admins", true},
    {"bitHighBitNegative", "(groupType:1.2.840.113556.1.4.803:=-2147483648)", "", 2, "cn=Admins",
     true},
    {"dnRdn", "(ou:dn:=Sales)", "", 2,
     "ou=Sales;cn=Anna Berg,ou=Sales;cn=Äpfel,ou=Sales;uid=nocn,ou=Sales", true},
    {"dnRdnAnyAttribute", "(:dn:=sales)", "", 2,
     "ou=Sales;cn=Anna Berg,ou=Sales;cn=Äpfel,ou=Sales;uid=nocn,ou=Sales", false},
    {"dnRdnWholeValue", "(cn:dn:=Sales Team)", "", 2, "cn=Sales Team", true},
    {"transitiveWithoutValues", "(member:1.2.840.113556.1.4.1941:=cn=x)", "ou=Sales", 2, "",
     true},
    {"transitiveFails", "(member:1.2.840.113556.1.4.1941:=cn=x)", "", 2,
     "!Internal error: TASTNodeItemExtensibleMatch.CompareValue: Ivalid rule!", false},
    {"bitOnText", "(:1.2.840.113556.1.4.803:=1)", "", 2,
     "!Argument must be a decimal number: top!", false},
    {"bitOnDn", "(ou:dn:1.2.840.113556.1.4.803:=1)", "", 2,
     "!Binary match on dn is not allowed!", false},
    {"transitiveOnDn", "(ou:dn:1.2.840.113556.1.4.1941:=x)", "", 2,
     "!Internal error: TASTNodeItemExtensibleMatch.CompareDnIvalid rule!", false},
    {"andWithoutOperand", "(&)", "", 2, "!Operator \"&\" has no operand!", false},
    {"orWithoutOperand", "(|)", "", 0, "!Operator \"|\" has no operand!", false},
    {"notWithoutOperand", "(!)", "cn=u2,ou=Staff", 1, "!Operator \"!\" has no operand!", false},
    {"emptyNameFindsNothing", "(>=x)", "", 2, "", false},
    {"rootIsNoHit", "(!(objectClass=*))", "^", 2, "", false},
    {"rootChildren", "(objectClass=*)", "^", 1, "@", false},
};

}  // namespace vxtest
