/*
 * Text is cut into statements, each statement into an attribute name, an operator and a compiled
 * regex, and the resulting list is then asked about directory entries. SetStatement drives the
 * parsing by alternating nextStatement, which finds the bounds and undoes parenthesis escapes,
 * with parseStatement, which splits at the operator. The filter has to be set before
 * ApplyRegexFilter runs, since an empty statement list lets every entry pass.
 */
#include "browser/RegexFilter.h"

#include "directory/LDAPClasses.h"
#include "platform/Exception.h"

namespace {

// A tab is not among these, so it counts as text.
bool isBreakOrBlank(QChar c) {
  return c == u' ' || c == u'\n' || c == u'\r';
}

[[noreturn]] void fail(const QString& statement, const QString& reason) {
  throw Exception(QStringLiteral("Error in regex filter: %1\n%2").arg(statement, reason));
}

}  // namespace

QRegularExpression::PatternOptions TRegexOptions::PatternOptions() const {
  QRegularExpression::PatternOptions o = QRegularExpression::NoPatternOption;
  // Inverted greediness swaps both forms: "a+" turns lazy and "a+?" turns greedy.
  if (!Greedy) o |= QRegularExpression::InvertedGreedinessOption;
  if (!CaseSensitive) o |= QRegularExpression::CaseInsensitiveOption;
  if (Multiline) o |= QRegularExpression::MultilineOption;
  return o;
}

bool TRegStatement::Holds(TLdapEntry* Entry) const {
  bool matched = false;
  if (TLdapAttribute* a = Entry->Attributes()->AttributeOf(fArgument))
    for (int i = 0; i < a->ValueCount() && !matched; ++i) {
      TLdapAttributeData* v = a->Values(i);
      matched = v->IsPresent() && fRegex.match(v->AsString()).hasMatch();
    }
  // Without a matching value, "=" fails and "!=" holds, which also covers an entry that lacks the
  // attribute.
  return matched != fNegate;
}

bool TSimpleParser::Passes(TLdapEntry* Entry) const {
  // Every statement is asked, as the filter is defined.
  bool passes = true;
  // Holds stands left of && so that a failed statement does not short-circuit the rest.
  for (const auto& s : fItems) passes = s->Holds(Entry) && passes;
  return passes;
}

void TSimpleParser::SetStatement(const QString& Text, const TRegexOptions& Options) {
  // nextStatement reads this field, so it is set first; it keeps the whole new text even when
  // parsing throws.
  fStatement = Text;
  fItems.clear();
  qsizetype pos = 0;
  QString statement;
  while (nextStatement(pos, statement)) {
    try {
      parseStatement(statement, Options);
    } catch (...) {
      // The half-made statement goes; those before it stay.
      fItems.pop_back();
      throw;
    }
  }
}

bool TSimpleParser::nextStatement(qsizetype& Pos, QString& Text) const {
  const QString& s = fStatement;
  const qsizetype n = s.size();
  while (Pos < n && isBreakOrBlank(s[Pos])) ++Pos;
  if (Pos >= n) return false;
  bool inParens = false;
  if (s[Pos] == u'(') {
    inParens = true;
    ++Pos;
    while (Pos < n && isBreakOrBlank(s[Pos])) ++Pos;
  }
  Text.clear();
  while (Pos < n) {
    const QChar c = s[Pos];
    // An opening parenthesis also ends a bare statement: "cn=a(sn=b)" gives two. Within
    // parentheses, it or a line break leads to the missing closing error.
    if (c == u'\n' || c == u'\r' || c == u'(' || c == u')') break;
    // Other backslashes stay for the regex. "\(a|b\)" arrives as the group "(a|b)", while "\\("
    // arrives as "\(", a literal parenthesis.
    if (c == u'\\' && Pos + 1 < n && (s[Pos + 1] == u'(' || s[Pos + 1] == u')')) {
      Text += s[Pos + 1];
      Pos += 2;
      continue;
    }
    Text += c;
    ++Pos;
  }
  const bool closing = Pos < n && s[Pos] == u')';
  if (closing && !inParens) fail(Text + u')', QStringLiteral("Missing opening parenthesis!"));
  if (inParens && !closing) fail(u'(' + Text, QStringLiteral("Missing closing parenthesis!"));
  if (closing) ++Pos;
  return true;
}

void TSimpleParser::parseStatement(const QString& Text, const TRegexOptions& Options) {
  // Added before anything can throw, because SetStatement pops the last item on failure.
  fItems.push_back(std::make_unique<TRegStatement>());
  TRegStatement* st = fItems.back().get();
  const qsizetype n = Text.size();
  qsizetype i = 0;
  qsizetype nameEnd = -1;
  while (i < n) {
    if (Text[i] == u' ') {
      while (i < n && Text[i] == u' ') ++i;
      if (i >= n) break;
      if (Text[i] != u'!' && Text[i] != u'=')
        throw Exception(QStringLiteral("Invalid operator \"%1\"!").arg(Text[i]));
    }
    if (Text[i] == u'!') {
      st->fNegate = true;
      // For "cn != x" this is 3; the "=" that follows leaves it alone, and trimming blanks back to
      // 2 yields "cn".
      nameEnd = i;
      if (i + 1 >= n || Text[i + 1] != u'=')
        fail(Text, QStringLiteral("Expected \"=\" but recieved \"%1\"")
                       .arg(i + 1 < n ? QString(Text[i + 1]) : QString()));
      ++i;
    }
    if (Text[i] == u'=') {
      if (nameEnd < 0) nameEnd = i;
      ++i;
      break;
    }
    ++i;
  }
  if (nameEnd < 0) fail(Text, QStringLiteral("Missing operator!"));
  qsizetype end = nameEnd;
  while (end > 0 && Text[end - 1] == u' ') --end;
  if (end == 0) fail(Text, QStringLiteral("Empty argument!"));
  st->fArgument = Text.left(end);
  if (i >= n) fail(Text, QStringLiteral("Missing operator!"));
  // Only blanks and line breaks: a "(" here stood escaped in the text.
  while (i < n && isBreakOrBlank(Text[i])) ++i;
  qsizetype stop = i;
  while (stop < n && Text[stop] != u'\n' && Text[stop] != u'\r') ++stop;
  st->fRegex.setPatternOptions(Options.PatternOptions());
  // Trailing blanks stay part of the pattern.
  st->fRegex.setPattern(Text.mid(i, stop - i));
  if (!st->fRegex.isValid()) throw Exception(st->fRegex.errorString());
  st->fRegex.optimize();
}

int ApplyRegexFilter(const TSimpleParser& Parser, TLdapEntryList* Entries) {
  Entries->DeleteIf([&Parser](TLdapEntry* e) { return !Parser.Passes(e); });
  return Entries->Count();
}

QString RegexStatusPrefix(const QString& StatusText) {
  QString prefix = StatusText;
  // Only a final period changes: "3 found." becomes "3 found,".
  if (prefix.endsWith(u'.')) prefix[prefix.size() - 1] = u',';
  return prefix;
}

QString RegexMatchText(const QString& Prefix, int Count) {
  return QStringLiteral("%1 %2 object(s) match regular expression.").arg(Prefix).arg(Count);
}
