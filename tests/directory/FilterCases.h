/*
 * Holds one table of search filters with the hits or the refusal that each must give, plus the
 * helpers that tie it to its LDIF fixture. Bases and hits are written as short relative DNs. A
 * test turns a base into a full DN with filterDn, runs the filter on the tree built from
 * filterTreeLdif, shortens the DNs it found again and compares the joined text with the row. Rows,
 * fixture and top DN therefore depend on one another and have to be changed together.
 */
#pragma once

// The filter evaluations over tests/directory/data/filter-tree.ldif: run over
// the entry tree (FilterEvalTest) and, where slapd can run them, on the slapd
// fixture for the same DN set (FilterServerTest).
#include <QFile>
#include <QString>
#include <QStringList>
#include <ostream>

namespace vxtest {

// The evaluation test shortens a found DN only when it ends in exactly this text, upper and lower
// case included, although it looks up the base node without regard to case. An entry under a
// differently spelled suffix would show up with its full DN and fail its row. The memberEquality
// row writes this suffix out inside its filter, so a new value here has to be carried over there
// as well as into the LDIF.
inline const QString kFilterTop = QStringLiteral("ou=filter-eval,dc=example,dc=com");

// DNs relative to the fixture's top entry: "@" is the top entry itself, "^"
// the tree's root (empty DN, no attributes).
inline QString filterDn(const QString& rel) {
  // Both marks are compared with the whole string, not with its first character. The empty form
  // lets most rows leave their base blank, while "@" is needed in the lists of hits, where an
  // empty name could not be told from no hit.
  if (rel == u'@' || rel.isEmpty()) return kFilterTop;
  // This has to come before the general case, which would put the top DN behind the mark and yield
  // a name that no entry has.
  if (rel == u'^') return QString();
  // Plain joining, without escaping or trimming: "cn=u2,ou=Staff" becomes
  // "cn=u2,ou=Staff,ou=filter-eval,dc=example,dc=com". The relative part must already be a valid
  // DN and must not end in a comma.
  return rel + u',' + kFilterTop;
}

// Reads the file anew on each call, so a caller can build a tree of its own and change it without
// touching another test's.
inline QByteArray filterTreeLdif() {
  // VX_SOURCE_DIR must be defined as a string literal, because it is joined to the path at compile
  // time.
  QFile f(QStringLiteral(VX_SOURCE_DIR "/tests/directory/data/filter-tree.ldif"));
  // A file that cannot be opened gives empty bytes and no error. The table test notices this by
  // asserting that the root has exactly one child before it evaluates anything.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The rows fill this struct by position, so a field added or moved here means going through every
// row. The text fields are plain UTF-8 literals, which need no QString to be built before the
// table exists; the tests decode them when they run.
struct EvalCase {
  // Becomes part of the test's name, so it must be unique in the table and, as GoogleTest demands,
  // hold nothing but ASCII letters, digits and underscores.
  const char* name;
  // Backslashes are doubled for C++: "(cn=a\\2dlong*)" reaches the parser as (cn=a\2dlong*), where
  // \2d stands for a hyphen, and so finds cn=a-long-c.
  const char* filter;
  // The start node must exist in the tree. If it does not, the evaluation returns a text starting
  // with "no base node", which matches no row.
  const char* base;  // relative as above; "" is the top entry
  // 0 is the base entry alone, 1 its direct children without the base, 2 the base and everything
  // below it. Another number counts as 2: the row with 7 starts at the top entry and still finds
  // cn=u2, which lies two levels down.
  unsigned scope;
  // Relative DNs in order, separated by ";", or "!" and the message.
  const char* expected;
  // False keeps a row to the evaluation over the tree. That is needed where the two sides differ
  // on purpose, as with the tab that slapd compares as it stands, and it is set for both rows that
  // start at the tree's root.
  bool server;  // slapd can run it
};
// GoogleTest finds this overload through the namespace of its argument, so it has to stay in the
// same namespace as EvalCase. Without it a failing row would be printed as the raw bytes of the
// struct.
inline void PrintTo(const EvalCase& c, std::ostream* os) {
  *os << c.name;
}

// Hits are compared as one joined string, so their order counts: tree order, whatever the order of
// the operands. An empty string means the filter ran and found nothing. A refusal starts with the
// "!" that the test adds, while the "!" at its end belongs to the message. For the high bit rows,
// cn=Admins holds groupType -2147483646, which is 0x80000002 in 32 bits; 2147483648 and
// -2147483648 both come down to 0x80000000, so both spellings find it. In rootIsNoHit the root has
// no attributes and would satisfy the negation, yet it is left out.
inline const EvalCase kEvalCases[] = {
    {"presenceOneLevel", "(objectClass=*)", "", 1,
     "ou=Sales;ou=Staff;cn=Admins;cn=Sales Team;ou=Prep", true},
    {"presenceLeavesOutEntriesWithout", "(cn=*)", "ou=Sales", 1,
     "cn=Anna Berg,ou=Sales;cn=Äpfel,ou=Sales", true},
    {"subtreeParentsFirst", "(objectClass=organizationalUnit)", "", 2,
     "@;ou=Sales;ou=Staff;ou=Nested,ou=Staff;ou=Prep", true},
    {"subtreeOfUnit", "(objectClass=*)", "ou=Staff", 2,
     "ou=Staff;cn=u1000,ou=Staff;cn=u2,ou=Staff;cn=Zeta,ou=Staff;ou=Nested,ou=Staff;"
     "cn=apple,ou=Nested,ou=Staff;cn=ABC,ou=Nested,ou=Staff;cn=abcd,ou=Nested,ou=Staff;"
     "cn=a-long-c,ou=Nested,ou=Staff",
     true},
    {"otherScopeIsSubtree", "(cn=u2)", "", 7, "cn=u2,ou=Staff", false},
    {"baseScope", "(sn=Berg)", "cn=Anna Berg,ou=Sales", 0, "cn=Anna Berg,ou=Sales", true},
    {"notInTreeOrder", "(!(cn=*))", "", 2,
     "@;ou=Sales;uid=nocn,ou=Sales;ou=Staff;ou=Nested,ou=Staff;ou=Prep", true},
    {"notOneLevel", "(!(cn=anna berg))", "ou=Sales", 1, "cn=Äpfel,ou=Sales;uid=nocn,ou=Sales",
     true},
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
    {"substringDoubleStar", "(cn=a**c)", "ou=Nested,ou=Staff", 1, "!Empty substring in cn=a**c!",
     true},
    {"substringDoubleStarInside", "(cn=*a**b*)", "", 2, "!Empty substring in cn=*a**b*!", true},
    // "\)" is an escaped parenthesis in the older form: the filter is not closed.
    {"escapeAtEnd", "(cn=a\\)", "", 2, "!Expected ) at (cn=a\\)!", true},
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
    // Without an attribute a rule must be named.
    {"dnRdnAnyAttribute", "(:dn:=sales)", "", 2, "!Invalid or unsupported filter type: :dn:=sales!",
     true},
    {"dnInCapitals", "(ou:DN:=prep)", "", 2, "ou=Prep;cn=Jensen,ou=Prep;cn=Lund,ou=Prep", true},
    {"dnAfterRule", "(ou:1.2.840.113556.1.4.804:dn:=1)", "", 2,
     "!Invalid or unsupported filter type: ou:1.2.840.113556.1.4.804:dn:=1!", true},
    {"dnRdnWholeValue", "(cn:dn:=Sales Team)", "", 2, "cn=Sales Team", true},
    {"transitiveWithoutValues", "(member:1.2.840.113556.1.4.1941:=cn=x)", "ou=Sales", 2, "", true},
    {"transitiveFails", "(member:1.2.840.113556.1.4.1941:=cn=x)", "", 2,
     "!Internal error: TASTNodeItemExtensibleMatch.CompareValue: Ivalid rule!", false},
    {"bitOnText", "(:1.2.840.113556.1.4.803:=1)", "", 2, "!Argument must be a decimal number: top!",
     false},
    {"bitOnDn", "(ou:dn:1.2.840.113556.1.4.803:=1)", "", 2, "!Binary match on dn is not allowed!",
     false},
    {"transitiveOnDn", "(ou:dn:1.2.840.113556.1.4.1941:=x)", "", 2,
     "!Internal error: TASTNodeItemExtensibleMatch.CompareDnIvalid rule!", false},
    // The absolute true and false filters.
    {"absoluteTrue", "(&)", "ou=Prep", 1, "cn=Jensen,ou=Prep;cn=Lund,ou=Prep", true},
    {"absoluteFalse", "(|)", "", 2, "", true},
    {"notFalse", "(!(|))", "ou=Prep", 0, "ou=Prep", true},
    {"andWithFalse", "(&(sn=*)(|))", "ou=Prep", 1, "", true},
    {"orWithTrue", "(|(cn=Lund)(&))", "ou=Prep", 1, "cn=Jensen,ou=Prep;cn=Lund,ou=Prep", true},
    {"notWithoutOperand", "(!)", "cn=u2,ou=Staff", 1, "!Operator \"!\" has no operand!", true},
    {"emptyName", "(>=x)", "", 2, "!Invalid or unsupported filter type: >=x!", true},
    // The grammar as libldap reads it: blanks after "(" and around operands
    // only, no parentheses around a filter of their own.
    {"redundantParentheses", "((cn=Lund))", "ou=Prep", 1,
     "!Expected an attribute or an operator at (cn=Lund))!", true},
    {"blankAfterParenthesis", "( cn=Lund)", "ou=Prep", 1, "cn=Lund,ou=Prep", true},
    {"blanksAroundOperands", "(& (cn=Lund)\n\t(sn=*) )", "ou=Prep", 1, "cn=Lund,ou=Prep", true},
    {"blankBeforeFilter", " (cn=Lund)", "ou=Prep", 1, "!Expected ( at  (cn=Lund)!", true},
    {"blankBeforeOperator", "(cn =Lund)", "ou=Prep", 1,
     "!Invalid or unsupported filter type: cn =Lund!", true},
    {"filtersSideBySide", "(cn=Lund)(sn=x)", "ou=Prep", 1,
     "!Expected end of string but found \"(\" at (sn=x)!", true},
    {"starInApproximate", "(cn~=L*)", "ou=Prep", 1, "!Unescaped \"*\" in cn~=L*!", true},
    {"underscoreInName", "(c_n=x)", "ou=Prep", 1, "!Invalid or unsupported filter type: c_n=x!",
     true},
    // Attribute options: a description stands for the attributes with at
    // least its options.
    {"optionPresence", "(cn;lang-en=*)", "", 2, "cn=Jensen,ou=Prep", true},
    {"optionAnyCaseAndBlanks", "(cn;LANG-EN=jens jensen)", "ou=Prep", 1, "cn=Jensen,ou=Prep", true},
    {"typeStandsForItsOptions", "(cn=lund süd)", "ou=Prep", 1, "cn=Lund,ou=Prep", true},
    {"optionNotOnPlainValue", "(cn;lang-en=Jensen)", "ou=Prep", 1, "", true},
    {"languageRange", "(cn;lang-=*)", "ou=Prep", 1, "cn=Jensen,ou=Prep;cn=Lund,ou=Prep", true},
    {"emptyOption", "(cn;=x)", "ou=Prep", 1, "!Invalid or unsupported filter type: cn;=x!", true},
    // Insignificant blanks (RFC 4518): " Jensen " is found as "Jensen".
    {"blanksAroundValue", "(sn=Jensen)", "ou=Prep", 1, "cn=Jensen,ou=Prep", true},
    {"blanksAroundValueInitial", "(sn=je*)", "ou=Prep", 1, "cn=Jensen,ou=Prep", true},
    {"blanksAroundValueCase", "(sn=jENSEN)", "ou=Prep", 1, "cn=Jensen,ou=Prep", true},
    {"blanksAroundValueApproximate", "(sn~=jensen)", "ou=Prep", 1, "cn=Jensen,ou=Prep", true},
    {"assertionBlanksKept", "(sn= Jensen  )", "ou=Prep", 1, "cn=Jensen,ou=Prep", true},
    {"finalWithBlankAtEnd", "(sn=*sen )", "ou=Prep", 1, "cn=Jensen,ou=Prep", true},
    {"finalWithBlankInFront", "(sn=* sen)", "ou=Prep", 1, "", true},
    {"blankInsideAssertion", "(sn=jen sen)", "ou=Prep", 1, "", true},
    {"innerBlanksOne", "(description=oslo office)", "ou=Prep", 1, "cn=Jensen,ou=Prep", true},
    {"innerBlanksSubstring", "(description=oslo*office)", "ou=Prep", 1, "cn=Jensen,ou=Prep", true},
    {"innerBlanksInPiece", "(description=*o o*)", "ou=Prep", 1, "cn=Jensen,ou=Prep", true},
    {"innerBlanksNotNothing", "(description=oslooffice)", "ou=Prep", 1, "", true},
    {"dnValueBlanks", "(ou:dn:= prep  )", "ou=Prep", 1, "cn=Jensen,ou=Prep;cn=Lund,ou=Prep", true},
    // A tab is a blank to RFC 4518 (slapd compares it as it stands).
    {"tabIsABlank", "(description=lund office)", "ou=Prep", 1, "cn=Lund,ou=Prep", false},
    // The blank at the end of "Oslo " and the one in front of " Office" may
    // be the same one (slapd wants two).
    {"onePieceBlankEachSide", "(description=oslo * office)", "ou=Prep", 1, "cn=Jensen,ou=Prep",
     false},
    {"rootIsNoHit", "(!(objectClass=*))", "^", 2, "", false},
    {"rootChildren", "(objectClass=*)", "^", 1, "@", false},
};

}  // namespace vxtest
