// The regular-expression result filter: texts to statements or the exact
// error, and which entries of a small list pass.
#include <gtest/gtest.h>

#include <ostream>

#include "browser/RegexFilter.h"
#include "directory/LDAPClasses.h"
#include "platform/Exception.h"

namespace {

struct ParseCase {
  const char* name;
  const char16_t* text;
  // "argument|=|pattern" per statement, ";" between; or "!" and the message.
  const char16_t* expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

// Flattens the parsed statements so that a whole parse compares as one string: "cn=a" followed by
// "sn!=b" gives "cn|=|a;sn|!=|b". Without statements the result is empty, as the row with blank
// text expects.
QString describe(const TSimpleParser& p) {
  QStringList parts;
  for (int i = 0; i < p.Count(); ++i) {
    const TRegStatement* s = p.GetItem(i);
    parts << s->Argument() + u'|' + (s->Negate() ? "!=" : "=") + u'|' + s->Regex().pattern();
  }
  return parts.join(u';');
}

// Holds no state; it only gives TEST_P a suite whose parameter is a ParseCase.
class RegexParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RegexParse, StatementsOrError) {
  TSimpleParser p;
  QString got;
  // Statements and errors end in the same string, so a row needs one expectation. If the parser
  // throws where statements were expected, the failure output shows its message behind the "!".
  try {
    p.SetStatement(QString::fromUtf16(GetParam().text), {});
    got = describe(p);
  } catch (const Exception& e) {
    got = u'!' + e.Message;
  }
  EXPECT_EQ(got, QString::fromUtf16(GetParam().expected));
}

// Some rows are best read in pairs. "cn=  " parses to an empty pattern while "cn=" is an error.
// Blanks after the operator are dropped, but those before a closing parenthesis belong to the
// pattern, so "( cn=a )" gives "a ". A line break ends a statement even inside parentheses, so a
// closing one on the next line comes too late.
INSTANTIATE_TEST_SUITE_P(
    Table, RegexParse,
    ::testing::Values(
        ParseCase{"Plain", u"cn=^A", u"cn|=|^A"},
        ParseCase{"BlanksAroundNegation", u"mail != x", u"mail|!=|x"},
        ParseCase{"TwoLines", u"cn=a\r\n\r\n  sn!=b", u"cn|=|a;sn|!=|b"},
        ParseCase{"TwoParenthesised", u"(cn=a)(sn = b c)", u"cn|=|a;sn|=|b c"},
        ParseCase{"TrailingBlanksAfterParenthesis", u"( cn=a )   \n  ", u"cn|=|a "},
        ParseCase{"EscapedParenthesesStay", u"cn=x\\(y\\)\\d", u"cn|=|x(y)\\d"},
        // An escaped "(" right after the operator belongs to the expression.
        ParseCase{"EscapedParenthesisStartsExpression", u"cn=\\(a|b\\)x", u"cn|=|(a|b)x"},
        ParseCase{"EmptyExpressionAfterBlanks", u"cn=  ", u"cn|=|"},
        ParseCase{"EmptyText", u" \r\n ", u""},
        ParseCase{"BlankInsideName", u"c n=x", u"!Invalid operator \"n\"!"},
        ParseCase{"BlankBetweenBangAndEquals", u"cn! =x",
                  u"!Error in regex filter: cn! =x\nExpected \"=\" but recieved \" \""},
        ParseCase{"MissingClosing", u"(cn=x",
                  u"!Error in regex filter: (cn=x\nMissing closing parenthesis!"},
        ParseCase{"MissingClosingAtLineEnd", u"(cn=x\n)",
                  u"!Error in regex filter: (cn=x\nMissing closing parenthesis!"},
        ParseCase{"MissingOpening", u"cn=x)",
                  u"!Error in regex filter: cn=x)\nMissing opening parenthesis!"},
        ParseCase{"OperatorFirst", u"=x", u"!Error in regex filter: =x\nEmpty argument!"},
        ParseCase{"NegationFirst", u"  != x", u"!Error in regex filter: != x\nEmpty argument!"},
        ParseCase{"NameAlone", u"cn", u"!Error in regex filter: cn\nMissing operator!"},
        ParseCase{"NameAndBlanks", u"(cn  )", u"!Error in regex filter: cn  \nMissing operator!"},
        ParseCase{"NothingAfterOperator", u"cn=", u"!Error in regex filter: cn=\nMissing operator!"},
        ParseCase{"BadExpression", u"cn=a[", u"!missing terminating ] for character class"}));

// A plain TEST may share the suite's name, because the table's tests are registered under
// "Table/RegexParse".
TEST(RegexParse, StatementsBeforeAnErrorStay) {
  TSimpleParser p;
  // The faulty third line throws after two good ones. Parsing is not all or nothing: a caller that
  // catches the error still finds the first two statements in the parser.
  EXPECT_THROW(p.SetStatement("cn=a\nsn=b\nc n=x", {}), Exception);
  EXPECT_EQ(describe(p), "cn|=|a;sn|=|b");
  // A new text replaces what the failed one left behind; otherwise cn and sn would come before
  // mail.
  p.SetStatement("mail=x", {});
  EXPECT_EQ(describe(p), "mail|=|x");
}

class RegexEval : public ::testing::Test {
 protected:
  void SetUp() override {
    add("cn=Anna", {{"cn", "Anna"}, {"mail", "anna@example.com"}});
    add("cn=bert", {{"cn", "bert"}, {"mail", "bert@x.org"}, {"mail", "b@example.com"}});
    add("cn=Axel", {{"cn", "axel"}, {"cn", "Axel"}});
    add("cn=Carl", {{"cn", "Carl"}});
  }
  // The list takes the entry over and e is only borrowed to fill it. A name given twice, such as
  // the mail of bert, adds a second value to the same attribute.
  void add(const QString& dn, std::initializer_list<std::pair<const char*, const char*>> values) {
    TLdapEntry* e = list_.Add(std::make_unique<TLdapEntry>(nullptr, dn));
    for (const auto& [name, value] : values) e->AttributesByName(name)->AddValue(QString(value));
  }
  // Runs a filter from text to result and returns the names still in the list. The filter removes
  // entries from list_ itself, so a second call in the same test would start from the reduced
  // list.
  QStringList kept(const QString& text, const TRegexOptions& options = {}) {
    TSimpleParser p;
    p.SetStatement(text, options);
    ApplyRegexFilter(p, &list_);
    QStringList dns;
    for (TLdapEntry* e : list_) dns << e->dn();
    return dns;
  }
  TLdapEntryList list_;
};

TEST_F(RegexEval, AnyValueMatches) {
  // Axel's second value begins with A.
  EXPECT_EQ(kept("cn=^A"), QStringList({"cn=Anna", "cn=Axel"}));
}

TEST_F(RegexEval, CaseOption) {
  TRegexOptions insensitive;
  insensitive.CaseSensitive = false;
  EXPECT_EQ(kept("cn=^b", insensitive), QStringList({"cn=bert"}));
}

TEST_F(RegexEval, NegationKeepsEntriesWithoutTheAttribute) {
  // One of Bert's two mails ends in org: "!=" needs every value to miss.
  EXPECT_EQ(kept("mail!=org"), QStringList({"cn=Anna", "cn=Axel", "cn=Carl"}));
}

TEST_F(RegexEval, EveryStatementMustHold) {
  // Alone, cn=a keeps Anna, Axel and Carl, which all have a value with a small a, and mail=example
  // keeps Anna and bert. Anna is the one entry in both.
  EXPECT_EQ(kept("(cn=a)(mail=example)"), QStringList({"cn=Anna"}));
}

TEST_F(RegexEval, GreedyOption) {
  // Whether a value matches does not change; the match itself does.
  TRegexOptions lazy;
  lazy.Greedy = false;
  TSimpleParser p;
  p.SetStatement("cn=n.*", lazy);
  // Lazy, ".*" takes as little as it can and the match stops at the first n. Greedy, as below, it
  // runs on to the end of "Anna" and gives "nna".
  EXPECT_EQ(p.GetItem(0)->Regex().match("Anna").captured(), "n");
  p.SetStatement("cn=n.*", {});
  EXPECT_EQ(p.GetItem(0)->Regex().match("Anna").captured(), "nna");
}

TEST(RegexStatus, TextsAfterTheSearch) {
  // The closing full stop becomes a comma, so that the count of matches can continue the same
  // sentence.
  const QString prefix = RegexStatusPrefix("12 object(s) retrieved.");
  EXPECT_EQ(prefix, "12 object(s) retrieved,");
  EXPECT_EQ(RegexMatchText(prefix, 0), "12 object(s) retrieved, 0 object(s) match regular expression.");
}

TEST(EntryListDeleteIf, OnePassKeepsOrderAndStopsCleanly) {
  TLdapEntryList list;
  for (int i = 0; i < 6; ++i) list.Add(std::make_unique<TLdapEntry>(nullptr, QString("cn=%1").arg(i)));
  // The last digit of the name is the entry's index, so 1, 3 and 5 go and 0, 2 and 4 stay in their
  // order.
  list.DeleteIf([](TLdapEntry* e) { return e->dn().back().digitValue() % 2 == 1; });
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[2]->dn(), "cn=4");
  // A throwing predicate leaves every entry it did not drop in the list.
  int calls = 0;
  // The first call drops cn=0. The second, for cn=2, throws before it answers, so cn=2 and the not
  // yet visited cn=4 must both survive, without a gap where cn=0 was.
  EXPECT_THROW(list.DeleteIf([&](TLdapEntry*) {
                 if (++calls == 2) throw Exception("stop");
                 return true;
               }),
               Exception);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0]->dn(), "cn=2");
}

}  // namespace
