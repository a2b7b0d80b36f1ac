#include <gtest/gtest.h>

#include "FilterCases.h"
#include "directory/Ast.h"
#include "fuzz/FilterCheck.h"

using vxtest::EvalCase;
using vxtest::filterDn;

namespace {

const TEntryNode* findNode(const TEntryNode* n, const QString& dn) {
  if (n->dn().compare(dn, Qt::CaseInsensitive) == 0) return n;
  for (int i = 0; i < n->Children()->Count(); ++i)
    if (auto* hit = findNode(static_cast<const TEntryNode*>(n->Children()->Items(i)), dn))
      return hit;
  return nullptr;
}

QString relative(const QString& dn) {
  if (dn == vxtest::kFilterTop) return QStringLiteral("@");
  return dn.endsWith(u',' + vxtest::kFilterTop) ? dn.chopped(vxtest::kFilterTop.size() + 1) : dn;
}

// The relative DNs found, in order, or "!" and the message.
QString evaluate(const TEntryNode* tree, const QString& filter, const QString& base,
                 unsigned scope) {
  const TEntryNode* start = base == u'^' ? tree : findNode(tree, filterDn(base));
  if (!start) return QStringLiteral("no base node ") + base;
  TLdapEntryList result;
  try {
    ParseFilter(filter)->ExecuteFilter(nullptr, start, scope, &result);
  } catch (const Exception& e) {
    return u'!' + e.Message;
  }
  QStringList dns;
  for (TLdapEntry* e : result) dns << relative(e->dn());
  return dns.join(u';');
}

class FilterEval : public ::testing::TestWithParam<EvalCase> {
 protected:
  static void SetUpTestSuite() { tree_ = vxfuzz::treeFromLdif(vxtest::filterTreeLdif()).release(); }
  static void TearDownTestSuite() {
    delete tree_;
    tree_ = nullptr;
  }
  static TEntryNode* tree_;
};
TEntryNode* FilterEval::tree_ = nullptr;

TEST_P(FilterEval, HitsInTreeOrder) {
  const EvalCase& c = GetParam();
  ASSERT_EQ(tree_->Children()->Count(), 1) << "fixture not loaded";
  EXPECT_EQ(evaluate(tree_, QString::fromUtf8(c.filter), QString::fromUtf8(c.base), c.scope)
                .toStdString(),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FilterEval, ::testing::ValuesIn(vxtest::kEvalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the caller's list held stays there, first and untouched: no operator
// removes it or counts it as found. A failed evaluation appends nothing.
TEST(FilterEvalResult, CallerEntriesStay) {
  const auto tree = vxfuzz::treeFromLdif(vxtest::filterTreeLdif());
  const auto* top = static_cast<const TEntryNode*>(tree->Children()->Items(0));
  TLdapEntryList result;
  result.Add(std::make_unique<TLdapEntry>(nullptr, QStringLiteral("cn=earlier,dc=x")));
  result.Add(std::make_unique<TLdapEntry>(nullptr, filterDn("cn=u2,ou=Staff")));

  ParseFilter("(&(cn=u2)(sn=Two))")->ExecuteFilter(nullptr, top, 2, &result);
  ParseFilter("(|(cn=u2)(cn=Zeta))")->ExecuteFilter(nullptr, top, 2, &result);
  EXPECT_THROW(ParseFilter("(|(cn=Zeta)(member:1.2.840.113556.1.4.1941:=x))")
                   ->ExecuteFilter(nullptr, top, 2, &result),
               Exception);
  QStringList dns;
  for (TLdapEntry* e : result) dns << relative(e->dn());
  EXPECT_EQ(dns.join(u';'), "cn=earlier,dc=x;cn=u2,ou=Staff;cn=u2,ou=Staff;cn=u2,ou=Staff;"
                            "cn=Zeta,ou=Staff");
}

// A hit is a plain entry of the caller's session with every attribute and
// value of its node, and none of the node's children.
TEST(FilterEvalResult, HitsAreFullCopies) {
  TLDAPSession session;
  const auto tree = vxfuzz::treeFromLdif(vxtest::filterTreeLdif());
  const auto* top = static_cast<const TEntryNode*>(tree->Children()->Items(0));
  TLdapEntryList result;
  ParseFilter("(|(cn=Admins)(ou=Staff))")->ExecuteFilter(&session, top, 1, &result);
  ASSERT_EQ(result.Count(), 2);
  for (TLdapEntry* e : result) {
    EXPECT_EQ(e->Session(), &session);
    EXPECT_EQ(dynamic_cast<TEntryNode*>(e), nullptr);
    EXPECT_NE(findNode(top, e->dn()), e);
  }
  TLdapEntry* admins = result[1];
  EXPECT_EQ(admins->dn(), filterDn("cn=Admins"));
  EXPECT_EQ(admins->Attributes()->Count(), 4);
  EXPECT_EQ(admins->GetNamedAttribute("member")->ValueCount(), 2);
  EXPECT_EQ(admins->GetNamedAttribute("groupType")->AsString(), "-2147483646");
}

// Two nodes of one DN (an offline directory may hold them): the operators
// combine their operands by DN, so that DN is found once by "|", kept by "&"
// when any of its nodes satisfies each operand, and left out by "!".
TEST(FilterEvalResult, OperatorsCombineByDn) {
  const auto tree = vxfuzz::treeFromLdif(
      "dn: cn=a,dc=x\nsn: first\n\ndn: CN=A,dc=x\nsn: second\n\ndn: cn=b,dc=x\nsn: second\n");
  const auto run = [&](const char* filter) { return evaluate(tree.get(), filter, "^", 1); };
  EXPECT_EQ(run("(|(sn=first)(sn=second))"), "cn=a,dc=x;cn=b,dc=x");
  EXPECT_EQ(run("(&(sn=first)(sn=second))"), "cn=a,dc=x");
  EXPECT_EQ(run("(!(sn=second))"), "");
  EXPECT_EQ(run("(sn=second)"), "CN=A,dc=x;cn=b,dc=x");
}

// Presence wants a byte; a value without one is no value.
TEST(FilterEvalItems, PresenceNeedsAByte) {
  const auto tree = vxfuzz::treeFromLdif("dn: cn=a,dc=x\ndescription:\n\ndn: cn=b,dc=x\ndescription: y\n");
  EXPECT_EQ(evaluate(tree.get(), "(description=*)", "^", 1), "cn=b,dc=x");
}

TEST(FilterEvalItems, SubstringPieces) {
  const struct {
    QStringList pieces;
    const char* text;
    bool match;
  } cases[] = {
      {{"a", "c"}, "ABC", true},
      {{"a", "c"}, "a-long-c", true},
      {{"a", "c"}, "abcd", false},
      {{"a", "c"}, "ac", true},
      {{"ab", "bc"}, "abc", false},  // initial and final may not overlap
      {{"", "b", ""}, "abc", true},
      {{"", "b", "b", ""}, "abc", false},
      {{"a", "", "c"}, "abc", true},
      {{"", ""}, "", true},
      {{"*", ""}, "*x", true},  // an escaped star is a character
      {{"*", ""}, "x", false},
      {{"ä", ""}, "Äpfel", true},
      {{"", "Σ"}, "όσος", true},  // folded, not lowered: final sigma too
  };
  for (const auto& c : cases)
    EXPECT_EQ(TASTNodeItemSubstring::Matches(c.pieces, QString::fromUtf8(c.text)), c.match)
        << qPrintable(c.pieces.join('*')) << " " << c.text;
}

TEST(FilterEvalItems, OrderingOfIntegers) {
  const struct {
    const char* filter;
    const char* value;
    bool match;
  } cases[] = {
      {"(n>=1000)", "999", false},   {"(n>=1000)", "1000", true},
      {"(n>=1000)", "01000", true},  {"(n<=-5)", "-10", true},
      {"(n<=-5)", "3", false},       {"(n>=0)", "-0", true},
      {"(n<=0)", "-0", true},        {"(n>=99999999999999999999)", "100000000000000000000", true},
      {"(n>=10)", "9a", true},  // not a number: text order, "9" after "1"
  };
  for (const auto& c : cases) {
    const auto f = ParseFilter(c.filter);
    EXPECT_EQ(static_cast<const TASTNodeItemEquality*>(f.get())->CompareValue(QString::fromUtf8(c.value)), c.match)
        << c.filter << " " << c.value;
  }
}

}  // namespace
