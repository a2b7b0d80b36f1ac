/*
 * Tests the filter parser by round trip and the evaluator by running what was accepted.
 * checkFilterInput parses arbitrary text, prints the tree with printFilter, parses that text again
 * and compares both trees with sameFilter, using dumpFilter to show them when they differ. The
 * first tree is then evaluated against entries that treeFromLdif builds from the LDIF text here.
 * The three tree walkers choose their branch by the dynamic type of the node, so a new node type
 * needs a branch in each. Broken invariants come back as text, with an empty string for success.
 */
#pragma once

// Test-side views of parsed LDAP filters, shared by the filter tests and the
// fuzz target: a compact dump, a printer back to RFC 4515 text, a tree
// comparison, an entry tree read from simple LDIF, and the invariants of the
// parser and the evaluator on arbitrary input.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <typeinfo>

#include "directory/Ast.h"

namespace vxfuzz {

inline QString ruleName(TExtensibleType r) {
  switch (r) {
    case etDefault:
      return QStringLiteral("default");
    case etAnd:
      return QStringLiteral("and");
    case etOr:
      return QStringLiteral("or");
    case etTransitive:
      return QStringLiteral("transitive");
    case etDnWithData:
      return QStringLiteral("dnwithdata");
  }
  // Reached only by a value that no case names; without a default label, a compiler can still warn
  // about an enumerator that was added but not handled.
  return QStringLiteral("?");
}

// "&(eq(cn,x),pr(sn))", "sub(cn,a,,c)", "ext(uac,dn,and,2,2)".
inline QString dumpFilter(const TASTNode* n) {
  if (auto* f = dynamic_cast<const TAstNodeFactor*>(n)) {
    QStringList parts;
    for (const auto& c : f->Factors()) parts << dumpFilter(c.get());
    return QString(f->Operator()) + u'(' + parts.join(u',') + u')';
  }
  if (auto* e = dynamic_cast<const TASTNodeItemEquality*>(n)) {
    // Indexed by FilterType(), so the order must follow that enum, and ops in printFilter must
    // keep the same order: value 1 gives "ge" here and ">=" there.
    static const char* kinds[] = {"eq", "ge", "le", "ap"};
    return QString::fromLatin1(kinds[e->FilterType()]) + u'(' + e->Attribute() + u',' +
           e->AssertionValue() + u')';
  }
  if (auto* p = dynamic_cast<const TASTNodeItemPresence*>(n))
    return QStringLiteral("pr(") + p->Attribute() + u')';
  if (auto* s = dynamic_cast<const TASTNodeItemSubstring*>(n))
    return QStringLiteral("sub(") + s->Attribute() + u',' + s->Pieces().join(u',') + u')';
  // One arg() call with all five texts replaces the markers in a single pass, so a "%1" inside an
  // attribute or a value is not substituted again.
  if (auto* x = dynamic_cast<const TAstNodeItemExtensibleMatch*>(n))
    return QStringLiteral("ext(%1,%2,%3,%4,%5)")
        .arg(x->Attribute(), x->Dn() ? QStringLiteral("dn") : QString(), ruleName(x->Rule()),
             QString::number(x->Data()), x->AssertionValue());
  return QStringLiteral("?");
}

inline bool sameFilter(const TASTNode* a, const TASTNode* b) {
  // Equal dynamic types are what make the static_casts of b below valid, so this test has to come
  // first. Neither pointer may be null.
  if (typeid(*a) != typeid(*b)) return false;
  if (auto* f = dynamic_cast<const TAstNodeFactor*>(a)) {
    auto* g = static_cast<const TAstNodeFactor*>(b);
    if (f->Factors().size() != g->Factors().size()) return false;
    // Factors are compared by position: the same factors in another order count as a different
    // tree.
    for (size_t i = 0; i < f->Factors().size(); ++i)
      if (!sameFilter(f->Factors()[i].get(), g->Factors()[i].get())) return false;
    return true;
  }
  auto* i = static_cast<const TASTNodeItem*>(a);
  auto* j = static_cast<const TASTNodeItem*>(b);
  // The comparison is exact, including case, so a printer or parser that changed "CN" to "cn"
  // would be noticed.
  if (i->Attribute() != j->Attribute() || i->AssertionValue() != j->AssertionValue()) return false;
  if (auto* e = dynamic_cast<const TASTNodeItemEquality*>(a))
    return e->FilterType() == static_cast<const TASTNodeItemEquality*>(b)->FilterType();
  if (auto* s = dynamic_cast<const TASTNodeItemSubstring*>(a))
    return s->Pieces() == static_cast<const TASTNodeItemSubstring*>(b)->Pieces();
  if (auto* x = dynamic_cast<const TAstNodeItemExtensibleMatch*>(a)) {
    auto* y = static_cast<const TAstNodeItemExtensibleMatch*>(b);
    return x->Dn() == y->Dn() && x->Rule() == y->Rule() && x->Data() == y->Data();
  }
  // Nodes such as presence tests have nothing to compare beyond the attribute and value checked
  // above.
  return true;
}

// RFC 4515 escapes: the filter's own characters everywhere, control characters,
// blanks at the ends and, in a description, a first
// character that would read as an operator or a last one that would read as
// part of the comparison.
inline QString escapeFilterText(const QString& s, bool description = false) {
  QString r;
  for (qsizetype i = 0; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    const bool edge = i == 0 || i == s.size() - 1;
    // These characters matter only where they touch the surrounding syntax. The attribute "cn>" is
    // printed as "cn\3e", because "cn>" followed by "=" would read as a ">=" comparison.
    const bool op = description && ((i == s.size() - 1 && (c == u':' || c == u'<' || c == u'>' ||
                                                            c == u'~')) ||
                                    (i == 0 && (c == u'!' || c == u'&' || c == u'|')));
    // An escape is a backslash and two hex digits, padded with zero: a line feed becomes "\0a".
    // Blanks inside the text stay, so " a b" becomes "\20a b".
    if (c == u'*' || c == u'(' || c == u')' || c == u'\\' || c < 0x20 || (edge && c == u' ') || op)
      r += QStringLiteral("\\%1").arg(int(c), 2, 16, QLatin1Char('0'));
    else
      r += QChar(c);
  }
  return r;
}

inline QString printFilter(const TASTNode* n) {
  if (auto* f = dynamic_cast<const TAstNodeFactor*>(n)) {
    // The operator stands before its factors, each of which brings its own parentheses:
    // "&(eq(cn,x),pr(sn))" in the dump form is printed as "(&(cn=x)(sn=*))".
    QString r = QStringLiteral("(") + f->Operator();
    for (const auto& c : f->Factors()) r += printFilter(c.get());
    return r + u')';
  }
  auto* i = static_cast<const TASTNodeItem*>(n);
  if (auto* e = dynamic_cast<const TASTNodeItemEquality*>(n)) {
    static const char* ops[] = {"=", ">=", "<=", "~="};
    return u'(' + escapeFilterText(i->Attribute(), true) + QLatin1String(ops[e->FilterType()]) +
           escapeFilterText(i->AssertionValue()) + u')';
  }
  if (dynamic_cast<const TASTNodeItemPresence*>(n))
    return u'(' + escapeFilterText(i->Attribute(), true) + QStringLiteral("=*)");
  if (auto* s = dynamic_cast<const TASTNodeItemSubstring*>(n)) {
    QStringList pieces;
    // Pieces are escaped before they are joined, so the only bare stars are the separators: the
    // pieces "a*b" and "" give "a\2ab*".
    for (const QString& p : s->Pieces()) pieces << escapeFilterText(p);
    return u'(' + escapeFilterText(i->Attribute(), true) + u'=' + pieces.join(u'*') + u')';
  }
  auto* x = static_cast<const TAstNodeItemExtensibleMatch*>(n);
  QString r = u'(' + escapeFilterText(x->Attribute(), true);
  if (x->Dn()) r += QStringLiteral(":dn");
  // The default rule is expressed by leaving the rule out. Data() is not printed either, yet
  // sameFilter compares it, so parsing the printed text has to produce it again.
  if (x->Rule() != etDefault) r += u':' + ExtensibleRuleOid(x->Rule());
  return r + QStringLiteral(":=") + escapeFilterText(x->AssertionValue()) + u')';
}

// Records of "name: value" and "name:: base64" lines, "#" comments, placed as
// the offline directory places them: under a root with an empty DN, each below
// its nearest ancestor read before it. Values are marked unchanged.
inline std::unique_ptr<TEntryNode> treeFromLdif(const QByteArray& ldif,
                                                TLDAPSession* session = nullptr) {
  auto root = std::make_unique<TEntryNode>(session, QString());
  // Keys are case-folded DNs. The pointers are not owned: the nodes belong to the tree under root.
  QHash<QString, TEntryNode*> byDn;
  // Null means that the next line that is neither blank nor a comment starts a record. A comment
  // line leaves it alone, so it does not end a record.
  TEntryNode* current = nullptr;
  for (const QByteArray& raw : ldif.split('\n')) {
    const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
    if (line.startsWith('#')) continue;
    if (line.isEmpty()) {
      current = nullptr;
      continue;
    }
    const qsizetype colon = line.indexOf(':');
    const QByteArray name = line.left(colon);
    QByteArray value = line.mid(colon + 1);
    // The first colon is already cut off, so a second one at the start of the value marks base64.
    if (value.startsWith(':'))
      value = QByteArray::fromBase64(value.mid(1).trimmed());
    else
      value = value.trimmed();
    // The first line of a record supplies the DN, whatever its name is.
    if (!current) {
      const QString dn = QString::fromUtf8(value);
      TEntryNode* parent = root.get();
      // Walks upwards until a known DN is found, and otherwise keeps root. An ancestor that is
      // read later does not take over entries already placed.
      for (QString up = ParentDn(dn); !up.isEmpty(); up = ParentDn(up)) {
        if (TEntryNode* p = byDn.value(up.toCaseFolded())) {
          parent = p;
          break;
        }
      }
      auto node = std::make_unique<TEntryNode>(session, dn);
      // The pointer is taken before the move, which leaves node empty.
      current = node.get();
      parent->Children()->Add(std::move(node));
      // A DN repeated in another case, such as "cn=dup,dc=fuzz" and "CN=DUP,dc=fuzz", gives two
      // nodes, but the later one replaces the earlier in the map and receives any children that
      // follow.
      byDn.insert(dn.toCaseFolded(), current);
      continue;
    }
    TLdapAttributeData* v = current->GetNamedAttribute(QString::fromUtf8(name))->AddValue(value);
    v->SetModOp(ModOpUnchanged);
  }
  return root;
}

// Twenty entries of many kinds for the fuzz target's evaluations.
inline const char kFuzzTreeLdif[] = R"(dn: dc=fuzz
objectClass: domain
dc: fuzz

dn: ou=A,dc=fuzz
objectClass: organizationalUnit
ou: A

dn: cn=Anna,ou=A,dc=fuzz
objectClass: user
cn: Anna
sn: Berg
uidNumber: 999
userAccountControl: 512

dn: cn=Äpfel,ou=A,dc=fuzz
cn: Äpfel
cn: apple
description: a*b(c)

dn: cn=bin,ou=A,dc=fuzz
cn: bin
jpegPhoto:: /9j/4AAQ
objectSid:: AQUAAAAAAAUVAAAA

dn: ou=B+cn=multi,dc=fuzz
ou: B
cn: multi

dn: cn=u1,ou=B+cn=multi,dc=fuzz
cn: u1
uidNumber: 1000
userAccountControl: 514

dn: cn=u2,ou=B+cn=multi,dc=fuzz
cn: u2
userAccountControl: 0x10

dn: cn=u3,ou=B+cn=multi,dc=fuzz
cn: u3
userAccountControl: -2147483646

dn: cn=a\,b,dc=fuzz
cn: a,b
member: cn=Anna,ou=A,dc=fuzz
member: cn=u1,ou=B+cn=multi,dc=fuzz

dn: cn=g,dc=fuzz
groupType: -2147483646
member: cn=a\,b,dc=fuzz

dn: ou=C,dc=fuzz
ou: C

dn: cn=deep,ou=C,dc=fuzz
cn: deep

dn: cn=deeper,cn=deep,ou=C,dc=fuzz
cn: deeper
sn: ß

dn: cn=deepest,cn=deeper,cn=deep,ou=C,dc=fuzz
cn: deepest
mail: x@y

dn: cn=dup,dc=fuzz
sn: first

dn: CN=DUP,dc=fuzz
sn: second

dn: cn=empty,dc=fuzz
description:

dn: cn=num,dc=fuzz
uidNumber: 00012
telephoneNumber: +1 555

dn: cn=last,dc=fuzz
cn: last
)";

inline bool startsWithAny(const QString& s, std::initializer_list<const char*> prefixes) {
  for (const char* p : prefixes)
    if (s.startsWith(QLatin1String(p))) return true;
  return false;
}

// The text as UTF-8: a refused filter raises Exception with one of the
// parser's messages only; an accepted one prints back to a text that parses to
// the same tree, and evaluating it raises only the evaluator's messages.
// Returns an empty string when that holds, else what broke.
inline QString checkFilterInput(const QByteArray& data) {
  // Invalid UTF-8 becomes replacement characters, so every input yields some text to parse.
  const QString text = QString::fromUtf8(data);
  std::unique_ptr<TASTNode> filter;
  try {
    filter = ParseFilter(text);
  } catch (const Exception& e) {
    // The catch also takes derived classes, so the exact type is checked separately.
    if (typeid(e) != typeid(Exception)) return QStringLiteral("parser raised a derived exception");
    if (!startsWithAny(e.Message,
                       {"Expected ", "Empty argument!", "Missing ", "Unary operator ",
                        "Invalid or unsupported filter type: ", "Unsupported matching rule ",
                        "Assertion value ", "Unescaped ", "Filter is nested deeper than ",
                        "Invalid escape in ", "Empty substring in ", "Operator "}))
      return QStringLiteral("unexpected parser message: ") + e.Message;
    // A properly refused filter is a pass, and there is no tree to print or evaluate.
    return {};
  } catch (...) {
    return QStringLiteral("parser raised something else than its exception");
  }

  const QString printed = printFilter(filter.get());
  try {
    const auto again = ParseFilter(printed);
    if (!sameFilter(filter.get(), again.get()))
      return QStringLiteral("printed %1 reads as %2, not %3")
          .arg(printed, dumpFilter(again.get()), dumpFilter(filter.get()));
  } catch (const Exception& e) {
    return QStringLiteral("printed %1 does not parse: %2").arg(printed, e.Message);
  }

  // Built once, at the first accepted filter, and shared by all later calls, so results stay
  // reproducible only while evaluation leaves the tree unchanged.
  static const std::unique_ptr<TEntryNode> tree = treeFromLdif(QByteArray(kFuzzTreeLdif));
  for (unsigned scope : {0u, 1u, 2u}) {
    TLdapEntryList result;
    try {
      // Runs from the empty-DN root and then from its first child, which the first LDIF record
      // supplies. The matches in result are not examined; only exceptions decide.
      filter->ExecuteFilter(nullptr, tree.get(), scope, &result);
      filter->ExecuteFilter(nullptr, static_cast<TEntryNode*>(tree->Children()->Items(0)), scope,
                            &result);
    } catch (const Exception& e) {
      // An evaluation may fail on a filter that parsed, but only with a plain Exception whose
      // message starts with one of these texts. The remaining scopes are still tried afterwards.
      if (typeid(e) != typeid(Exception) ||
          !startsWithAny(e.Message, {"Argument must be a decimal number: ",
                                     "Binary match on dn is not allowed!", "Internal error: ",
                                     "Operator "}))
        return QStringLiteral("unexpected evaluation message: ") + e.Message;
    } catch (...) {
      return QStringLiteral("evaluation raised something else than its exception");
    }
  }
  return {};
}

}  // namespace vxfuzz
