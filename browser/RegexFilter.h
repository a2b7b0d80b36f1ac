#pragma once

// The search window's result filter: statements "attribute = regex" or
// "attribute != regex" that every hit must satisfy, something an LDAP filter
// cannot say. A statement ends at a line break or is written in parentheses;
// "\(" and "\)" stand for a parenthesis inside one. "=" holds when some value
// of the attribute matches (anywhere in the value), "!=" when none does.
//
//   TSimpleParser p;
//   p.SetStatement("cn=^A\n(mail != example)", {});
//   ApplyRegexFilter(p, hits.Entries());

#include <QRegularExpression>
#include <QString>
#include <memory>
#include <vector>

class TLdapEntry;
class TLdapEntryList;

class TRegStatement {
 public:
  [[nodiscard]] const QRegularExpression& Regex() const { return fRegex; }
  [[nodiscard]] const QString& Argument() const { return fArgument; }
  [[nodiscard]] bool Negate() const { return fNegate; }
  // Whether the entry satisfies the statement.
  [[nodiscard]] bool Holds(TLdapEntry* Entry) const;

 private:
  friend class TSimpleParser;
  QRegularExpression fRegex;
  QString fArgument;
  bool fNegate = false;
};

// The options the window's check boxes give every expression.
struct TRegexOptions {
  bool Greedy = true;
  bool CaseSensitive = true;
  bool Multiline = false;
  [[nodiscard]] QRegularExpression::PatternOptions PatternOptions() const;
};

class TSimpleParser {
 public:
  [[nodiscard]] const QString& Statement() const { return fStatement; }
  // Frees the old statements and parses the text; each expression is
  // compiled with the options. Throws Exception with "Error in regex filter:
  // <statement>\n<reason>", "Invalid operator "c"!" or the regular
  // expression's own error; the statements before the faulty one stay.
  void SetStatement(const QString& Text, const TRegexOptions& Options);

  [[nodiscard]] int Count() const { return int(fItems.size()); }
  [[nodiscard]] TRegStatement* GetItem(int Index) const { return fItems[size_t(Index)].get(); }

  // True when the entry satisfies every statement.
  [[nodiscard]] bool Passes(TLdapEntry* Entry) const;

 private:
  // Reads the next statement from Pos into Text; false at the end.
  bool nextStatement(qsizetype& Pos, QString& Text) const;
  void parseStatement(const QString& Text, const TRegexOptions& Options);

  QString fStatement;
  std::vector<std::unique_ptr<TRegStatement>> fItems;
};

// Frees and removes every entry of the list that does not pass, in one pass;
// the order of the others is kept. Returns the number left.
int ApplyRegexFilter(const TSimpleParser& Parser, TLdapEntryList* Entries);

// The status texts of the filter: the search's text with its last "." made
// ",", then the count of matches.
[[nodiscard]] QString RegexStatusPrefix(const QString& StatusText);
[[nodiscard]] QString RegexMatchText(const QString& Prefix, int Count);
