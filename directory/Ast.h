#pragma once

#include <QCollator>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "directory/EntryNode.h"

// LDAP string filters (RFC 4515, with the absolute true "(&)" and false "(|)"
// of RFC 4526) parsed into a tree that evaluates itself over an entry tree:
// the search of the offline directory, which has no server. Values compare by
// the case-ignore rules with the string preparation of RFC 4518
// (directory/StringPrep.h), as a server without a schema for the attribute
// would.
//
//   auto filter = ParseFilter("(&(objectClass=user)(cn=a*))");
//   filter->ExecuteFilter(session, baseNode, LDAP_SCOPE_SUBTREE, &result);
//
// Parser and evaluator raise Exception (platform/Exception.h) with their
// messages; nothing else escapes them.

enum TFilterType {
  ftEqual,   // "="
  ftGrEq,    // ">="
  ftLessEq,  // "<="
  ftApprox   // "~=": equality, as a server without an approximate rule does
};

// No rule, then the rules 1.2.840.113556.1.4.803 (all bits), .804 (any bit),
// .1941 (in chain) and .2253 (DN with data).
enum TExtensibleType { etDefault, etAnd, etOr, etTransitive, etDnWithData };

class TFilterScope;

class TASTNode {
 public:
  TASTNode() = default;
  virtual ~TASTNode() = default;
  TASTNode(const TASTNode&) = delete;
  TASTNode& operator=(const TASTNode&) = delete;

  // Appends to Result a copy, made for Session with all attributes and values,
  // of every node within Scope of BaseNode that satisfies the filter, in tree
  // order (parents before children). Scope 0 is the base node, 1 its children,
  // any other value the base node and all its descendants. What Result already
  // holds is neither looked at nor changed. Nodes with an empty DN (the root of
  // the offline tree) are walked but never hits. On an error nothing is
  // appended. A tree may be evaluated by one thread at a time.
  void ExecuteFilter(TLDAPSession* Session, const TEntryNode* BaseNode, unsigned Scope,
                     TLdapEntryList* Result) const;

  // Marks in Hits (one element per node of the scope, in scope order) the nodes
  // that satisfy this filter.
  virtual void Evaluate(const TFilterScope& Scope, std::vector<char>& Hits) const = 0;
};

// "&", "|" and "!": operands in the order written. "&" without one is true
// for every entry, "|" without one for none; "!" has exactly one.
class TAstNodeFactor : public TASTNode {
 public:
  const std::vector<std::unique_ptr<TASTNode>>& Factors() const { return fFactors; }
  void AddFactor(std::unique_ptr<TASTNode> Factor) { fFactors.push_back(std::move(Factor)); }
  // "&", "|" or "!".
  virtual QChar Operator() const = 0;

 protected:
  // Evaluates the operands in order and hands each one's hits to take(k, hits).
  template <typename Take>
  void eachOperand(const TFilterScope& Scope, Take take) const;

  std::vector<std::unique_ptr<TASTNode>> fFactors;
};

class TASTNodeOr : public TAstNodeFactor {
 public:
  QChar Operator() const override { return u'|'; }
  void Evaluate(const TFilterScope& Scope, std::vector<char>& Hits) const override;
};

class TASTNodeAnd : public TAstNodeFactor {
 public:
  QChar Operator() const override { return u'&'; }
  void Evaluate(const TFilterScope& Scope, std::vector<char>& Hits) const override;
};

class TASTNodeNot : public TAstNodeFactor {
 public:
  QChar Operator() const override { return u'!'; }
  void Evaluate(const TFilterScope& Scope, std::vector<char>& Hits) const override;
};

// One comparison of an attribute with an assertion value (unescaped, as
// written).
class TASTNodeItem : public TASTNode {
 public:
  // Attribute: an attribute description, a type and its options
  // ("cn;lang-en"); empty for an extensible match of any attribute.
  TASTNodeItem(QString Attribute, QString AssertionValue);

  const QString& Attribute() const { return fAttribute; }
  const QString& AssertionValue() const { return fAssertionValue; }

  // True when the entry's attribute Name is one the description stands for:
  // the same type ignoring case, with every option of the description among
  // its own (a range "lang-en-" stands for the tags it begins; "binary", a
  // way of transfer, is no option here). So "cn" stands for "cn;lang-en",
  // not the other way round. An empty description stands for every name.
  bool Describes(QStringView Name) const;

  // True when the node satisfies the comparison. Looks at the node's DN and its
  // ordinary attributes only.
  virtual bool MatchEntry(const TLdapEntry* Node) const = 0;
  void Evaluate(const TFilterScope& Scope, std::vector<char>& Hits) const override;

 protected:
  // True when the text of some value of an attribute for which name is true
  // satisfies test.
  template <typename Name, typename Test>
  static bool anyValueText(const TLdapEntry* Node, Name name, Test test);
  // The same for the attributes the description stands for.
  template <typename Test>
  bool anyValueText(const TLdapEntry* Node, Test test) const;

  QString fAttribute;
  QString fAssertionValue;

 private:
  qsizetype FTypeSize = 0;  // of fAttribute, up to its first ";"
  QStringList FOptions;     // lower case, "binary" left out
};

// "=", ">=", "<=" and "~=" over prepared strings (case-ignore rules).
// Ordering compares two decimal integers as numbers, other values by the
// collation of the user's locale.
class TASTNodeItemEquality : public TASTNodeItem {
 public:
  TASTNodeItemEquality(QString Attribute, QString AssertionValue, TFilterType FilterType);

  TFilterType FilterType() const { return fFilterType; }
  bool CompareValue(QStringView Value) const;
  bool MatchEntry(const TLdapEntry* Node) const override;

 private:
  TFilterType fFilterType;
  QString FPrepared;  // the assertion, prepared
  QCollator FCollator;
  bool FNumeric = false;  // the assertion is a decimal integer
};

// "attr=*": some value of at least one byte.
class TASTNodeItemPresence : public TASTNodeItem {
 public:
  explicit TASTNodeItemPresence(QString Attribute)
      : TASTNodeItem(std::move(Attribute), QStringLiteral("*")) {}
  bool MatchEntry(const TLdapEntry* Node) const override;
};

// "attr=a*b*c": the pieces between the unescaped stars, initial first and final
// last (either may be empty). Pieces and values are prepared as by equality,
// each piece for its place; an empty middle piece counts as one star.
class TASTNodeItemSubstring : public TASTNodeItem {
 public:
  TASTNodeItemSubstring(QString Attribute, QStringList Pieces);

  const QStringList& Pieces() const { return FPieces; }
  static bool Matches(const QStringList& Pieces, QStringView Text);
  bool MatchEntry(const TLdapEntry* Node) const override;

 private:
  // Prepared pieces against a prepared value.
  static bool matchesPrepared(const QStringList& Prepared, QStringView Value);
  static QStringList prepared(const QStringList& Pieces);

  QStringList FPieces;
  QStringList FPrepared;
};

// "attr:dn:rule:=value" and its shorter forms.
class TAstNodeItemExtensibleMatch : public TASTNodeItem {
 public:
  // Rule: the text after the attribute and ":dn", empty for none; raises the
  // rule and number errors.
  TAstNodeItemExtensibleMatch(QString Attribute, bool Dn, const QString& Rule,
                              QString AssertionValue);

  bool Dn() const { return fDn; }
  TExtensibleType Rule() const { return fRule; }
  // The assertion as a number, low 32 bits; the bit rules only.
  quint32 Data() const { return fData; }

  bool CompareValue(QStringView Value) const;
  // True when an RDN of Dn has the attribute (any when empty) and a value equal
  // to the assertion.
  bool CompareDn(const QString& Dn) const;
  bool CompareAttribute(const QString& Name) const;
  bool MatchEntry(const TLdapEntry* Node) const override;

 private:
  bool fDn = false;
  TExtensibleType fRule = etDefault;
  quint32 fData = 0;
  QString FPrepared;  // the assertion, prepared
};

// Parses one filter. Raises Exception with the parser's message when the text
// is not accepted; nothing is left behind then. Nesting deeper than
// MaxFilterDepth is refused.
[[nodiscard]] std::unique_ptr<TASTNode> ParseFilter(const QString& Filter);

inline constexpr int MaxFilterDepth = 256;

// The rule's object identifier ("1.2.840.113556.1.4.803"); empty for etDefault.
QString ExtensibleRuleOid(TExtensibleType Rule);
