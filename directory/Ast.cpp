#include "directory/Ast.h"

#include <QStringView>

#include "platform/StrToInt.h"

// ---------------------------------------------------------------------------
// Parser

namespace {

const QString kRuleAnd = QStringLiteral("1.2.840.113556.1.4.803");
const QString kRuleOr = QStringLiteral("1.2.840.113556.1.4.804");
const QString kRuleTransitive = QStringLiteral("1.2.840.113556.1.4.1941");
const QString kRuleDnWithData = QStringLiteral("1.2.840.113556.1.4.2253");

[[noreturn]] void fail(const QString& message) {
  throw Exception(message);
}

// Blanks and control characters at both ends.
QStringView trim(QStringView s) {
  qsizetype b = 0, e = s.size();
  while (b < e && s[b].unicode() <= u' ') ++b;
  while (e > b && s[e - 1].unicode() <= u' ') --e;
  return s.sliced(b, e - b);
}

// Works on views into the one filter text. Where each "(" closes is found once
// up front, so an operand is cut off without rescanning it and parsing stays
// linear in the text whatever the nesting.
class TFilterParser {
 public:
  explicit TFilterParser(const QString& text) : FText(text), FClose(size_t(text.size()), -1) {
    std::vector<qsizetype> open;
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (text[i] == u'(') {
        open.push_back(i);
      } else if (text[i] == u')' && !open.empty()) {
        FClose[size_t(open.back())] = i;
        open.pop_back();
      }
    }
  }

  std::unique_ptr<TASTNode> node(QStringView s);

 private:
  qsizetype offset(QStringView s) const { return s.data() - FText.constData(); }
  void operands(TAstNodeFactor* parent, QStringView list);
  std::unique_ptr<TASTNode> item(QStringView s);

  const QString& FText;
  // For each "(" the position of the ")" that brings the depth counted from it
  // back to 0; -1 when there is none.
  std::vector<qsizetype> FClose;
  int FDepth = 0;
};

std::unique_ptr<TASTNode> TFilterParser::node(QStringView s) {
  if (++FDepth > MaxFilterDepth)
    fail(QStringLiteral("Filter is nested deeper than %1 levels!").arg(MaxFilterDepth));
  s = trim(s);
  if (s.isEmpty() || s.front() != u'(')
    fail(QStringLiteral("Expected %1 at %2!").arg(QStringLiteral("("), s.toString()));
  if (s.back() != u')')
    fail(QStringLiteral("Expected %1 at %2!").arg(QStringLiteral(")"), s.toString()));
  const QStringView inner = trim(s.sliced(1, s.size() - 2));
  if (inner.isEmpty()) fail(QStringLiteral("Empty argument!"));

  std::unique_ptr<TASTNode> result;
  std::unique_ptr<TAstNodeFactor> op;
  switch (inner.front().unicode()) {
    case u'!':
      op = std::make_unique<TASTNodeNot>();
      break;
    case u'&':
      op = std::make_unique<TASTNodeAnd>();
      break;
    case u'|':
      op = std::make_unique<TASTNodeOr>();
      break;
    case u'(':
      result = node(inner);
      break;
    default:
      result = item(inner);
  }
  if (op) {
    const QStringView list = inner.sliced(1);
    operands(op.get(), list);
    if (op->Operator() == u'!' && op->Factors().size() > 1)
      fail(QStringLiteral("Unary operator \"%1\" can not be applied to multiple operands: %2!")
               .arg(QStringLiteral("!"), list.toString()));
    result = std::move(op);
  }
  --FDepth;
  return result;
}

void TFilterParser::operands(TAstNodeFactor* parent, QStringView list) {
  list = trim(list);
  const qsizetype base = offset(list), n = list.size();
  qsizetype p = 0;
  while (p < n) {
    qsizetype q = p;
    while (q < n && list[q] != u'(' && list[q] != u')') ++q;
    if (q < n && list[q] == u')')
      fail(QStringLiteral("Expected end of string but found \"%1\" at %2!")
               .arg(QStringLiteral(")"), list.sliced(q).toString()));
    const qsizetype close = q < n ? FClose[size_t(base + q)] - base : -1;
    if (close < 0 || close >= n)
      fail(QStringLiteral("Missing %1 in %2!").arg(QStringLiteral(")"), list.toString()));
    parent->AddFactor(node(list.sliced(p, close + 1 - p)));
    p = close + 1;
  }
}

// An attribute description: not empty, none of the characters a DN or a
// filter gives a meaning.
bool IsValidAttribute(QStringView part, QStringView description) {
  if (part.isEmpty()) return false;
  for (QChar c : description) {
    switch (c.unicode()) {
      case u'"':
      case u'#':
      case u'*':
      case u'+':
      case u',':
      case u';':
      case u'<':
      case u'=':
      case u'>':
      case u'\\':
        return false;
      default:
        break;
    }
  }
  return true;
}

QString unescape(QStringView s) {
  return UnescapeDnString(s.toString(), u'\\');
}

// The pieces of a value between the stars that no backslash takes (with
// Stars false the value is one piece and a star a character), unescaped as
// slapd's side reads them: a backslash and two hex digits, a run of them one
// UTF-8 sequence (Latin-1 when it is none, as in DNs), or, in the older form,
// a backslash before a backslash, "*", "(" or ")". False for any other
// backslash. While EncodedStrings is on nothing is unescaped.
bool valuePieces(QStringView raw, bool Stars, QStringList& pieces) {
  pieces.clear();
  if (EncodedStrings) {
    for (QStringView piece : Stars ? raw.split(u'*') : QList<QStringView>{raw})
      pieces << piece.toString();
    return true;
  }
  QString piece;
  QByteArray bytes;
  auto flushBytes = [&] {
    if (bytes.isEmpty()) return;
    piece += IsValidUtf8(bytes.constData(), bytes.size()) ? QString::fromUtf8(bytes)
                                                          : QString::fromLatin1(bytes);
    bytes.clear();
  };
  const qsizetype n = raw.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = raw[i];
    if (c == u'\\') {
      const int high = i + 1 < n ? vx::hexDigit(raw[i + 1]) : -1;
      const int low = i + 2 < n ? vx::hexDigit(raw[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        bytes += char(high * 16 + low);
        i += 2;
        continue;
      }
      const QChar next = high < 0 && i + 1 < n ? raw[i + 1] : QChar();
      if (next != u'\\' && next != u'*' && next != u'(' && next != u')') return false;
      flushBytes();
      piece += next;
      ++i;
      continue;
    }
    flushBytes();
    if (Stars && c == u'*') {
      pieces << piece;
      piece.clear();
    } else {
      piece += c;
    }
  }
  flushBytes();
  pieces << piece;
  return true;
}

std::unique_ptr<TASTNode> TFilterParser::item(QStringView s) {
  const qsizetype eq = s.indexOf(u'=');
  const QStringView part = eq < 0 ? QStringView() : trim(s.first(eq));
  const QStringView rawValue = eq < 0 ? QStringView() : trim(s.sliced(eq + 1));
  QChar op = u'=';
  QStringView rawDescription = part;
  if (!part.isEmpty()) {
    const QChar last = part.back();
    if (last == u':' || last == u'>' || last == u'<' || last == u'~') {
      op = last;
      rawDescription = trim(part.first(part.size() - 1));
    }
  }
  const QString description = unescape(rawDescription);
  if (!IsValidAttribute(part, description))
    fail(QStringLiteral("Invalid or unsupported filter type: %1!").arg(s.toString()));
  // One filter per text: "(a=1)(b=2)" is no comparison of "a" with "1)(b=2".
  for (QChar c : s)
    if (c == u'(' || c == u')')
      fail(QStringLiteral("Unescaped \"%1\" in %2!").arg(QString(c), s.toString()));

  // Stars are cut before escapes are read, so "\2a" is a literal star.
  QStringList pieces;
  if (!valuePieces(rawValue, op == u'=', pieces))
    fail(QStringLiteral("Invalid escape in %1!").arg(s.toString()));
  switch (op.unicode()) {
    case u':':
      return std::make_unique<TAstNodeItemExtensibleMatch>(description, pieces.front());
    case u'>':
      return std::make_unique<TASTNodeItemEquality>(description, pieces.front(), ftGrEq);
    case u'<':
      return std::make_unique<TASTNodeItemEquality>(description, pieces.front(), ftLessEq);
    case u'~':
      return std::make_unique<TASTNodeItemEquality>(description, pieces.front(), ftApprox);
    default:
      break;
  }
  if (rawValue == u"*") return std::make_unique<TASTNodeItemPresence>(description);
  if (pieces.size() == 1)
    return std::make_unique<TASTNodeItemEquality>(description, pieces.front(), ftEqual);
  // Two stars in a row: an empty piece between them, which slapd refuses.
  for (qsizetype k = 1; k + 1 < pieces.size(); ++k)
    if (pieces[k].isEmpty()) fail(QStringLiteral("Empty substring in %1!").arg(s.toString()));
  return std::make_unique<TASTNodeItemSubstring>(description, std::move(pieces));
}

// The assertion and value syntax of the bit rules: that of StrToInt64, low
// 32 bits kept.
bool bitValue(QStringView text, quint32& bits) {
  qint64 v;
  if (!vx::tryStrToInt64(text, v)) return false;
  bits = quint32(quint64(v));
  return true;
}

}  // namespace

std::unique_ptr<TASTNode> ParseFilter(const QString& Filter) {
  TFilterParser parser(Filter);
  return parser.node(Filter);
}

QString ExtensibleRuleOid(TExtensibleType Rule) {
  switch (Rule) {
    case etAnd:
      return kRuleAnd;
    case etOr:
      return kRuleOr;
    case etTransitive:
      return kRuleTransitive;
    case etDnWithData:
      return kRuleDnWithData;
    case etDefault:
      break;
  }
  return QString();
}

// ---------------------------------------------------------------------------
// Evaluation

namespace {

// FNV-1a over the case-folded code points: texts that QString::compare finds
// equal ignoring case hash alike.
size_t foldedHash(QStringView s) {
  uint64_t h = 14695981039346656037ull;
  for (qsizetype i = 0; i < s.size(); ++i) {
    char32_t c = s[i].unicode();
    if (c < 0x80) {
      if (c >= u'A' && c <= u'Z') c += 0x20;
    } else if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
      c = QChar::toCaseFolded(QChar::surrogateToUcs4(char16_t(c), s[i + 1].unicode()));
      ++i;
    } else {
      c = QChar::toCaseFolded(c);
    }
    h = (h ^ c) * 1099511628211ull;
  }
  return size_t(h);
}

// The text of a value as AsString gives it. ASCII values, most of a
// directory, are widened into a buffer used again by the next call instead of
// a new string each; the view lasts until then.
QStringView valueText(const TLdapAttributeData* v) {
  thread_local QString scratch;
  const QByteArray& data = v->Data();
  if (!v->IsPresent() || data.isEmpty()) return {};
  if (v->Utf8()) {
    qsizetype n = 0;
    while (n < data.size() && uchar(data[n]) < 0x80) ++n;
    if (n == data.size()) {
      scratch.resize(n);
      QChar* out = scratch.data();
      for (qsizetype i = 0; i < n; ++i) out[i] = QLatin1Char(data[i]);
      return scratch;
    }
  }
  scratch = v->AsString();
  return scratch;
}

}  // namespace

// The nodes an evaluation covers, in tree order, and what it found out about
// them once.
class TFilterScope {
 public:
  TFilterScope(const TEntryNode* base, unsigned scope) {
    auto take = [this](const TEntryNode* n) {
      if (!n->dn().isEmpty()) FNodes.push_back(n);
    };
    auto child = [](const TEntryNode* n, int i) {
      return static_cast<const TEntryNode*>(n->Children()->Items(i));
    };
    if (scope == 0) {
      take(base);
    } else if (scope == 1) {
      for (int i = 0; i < base->Children()->Count(); ++i) take(child(base, i));
    } else {
      // Parents before children; a stack of its own, since an LDIF file may
      // nest deeper than the call stack reaches.
      std::vector<std::pair<const TEntryNode*, int>> stack{{base, 0}};
      take(base);
      while (!stack.empty()) {
        auto& [n, next] = stack.back();
        if (next >= n->Children()->Count()) {
          stack.pop_back();
          continue;
        }
        const TEntryNode* c = child(n, next++);
        take(c);
        stack.emplace_back(c, 0);
      }
    }
  }

  size_t Size() const { return FNodes.size(); }
  const TEntryNode* Node(size_t i) const { return FNodes[i]; }

  // Per node the position of the first node with the same DN ignoring case:
  // operators combine their operands by DN, as a server would. Worked out
  // once, by a hash of the folded DN, without a folded copy of each.
  const std::vector<size_t>& DnIds() const {
    if (FDnIds.size() == FNodes.size()) return FDnIds;
    const size_t n = FNodes.size();
    size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    std::vector<size_t> table(capacity, 0);  // position + 1; 0 is free
    std::vector<size_t> hashes(n);
    FDnIds.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const QString& dn = FNodes[i]->dn();
      hashes[i] = foldedHash(dn);
      size_t slot = hashes[i] & (capacity - 1);
      while (true) {
        const size_t taken = table[slot];
        if (!taken) {
          table[slot] = i + 1;
          FDnIds[i] = i;
          break;
        }
        if (hashes[taken - 1] == hashes[i] &&
            dn.compare(FNodes[taken - 1]->dn(), Qt::CaseInsensitive) == 0) {
          FDnIds[i] = taken - 1;
          break;
        }
        slot = (slot + 1) & (capacity - 1);
      }
    }
    return FDnIds;
  }

  // The DNs of the hits, marked at their DN's first position.
  std::vector<char> DnSet(const std::vector<char>& hits) const {
    const std::vector<size_t>& ids = DnIds();
    std::vector<char> set(hits.size(), 0);
    for (size_t i = 0; i < hits.size(); ++i)
      if (hits[i]) set[ids[i]] = 1;
    return set;
  }

 private:
  std::vector<const TEntryNode*> FNodes;
  mutable std::vector<size_t> FDnIds;
};

void TASTNode::ExecuteFilter(TLDAPSession* Session, const TEntryNode* BaseNode, unsigned Scope,
                             TLdapEntryList* Result) const {
  if (!BaseNode) return;
  const TFilterScope scope(BaseNode, Scope);
  std::vector<char> hits(scope.Size(), 0);
  Evaluate(scope, hits);
  for (size_t i = 0; i < hits.size(); ++i) {
    if (!hits[i]) continue;
    const TEntryNode* node = scope.Node(i);
    auto copy = std::make_unique<TLdapEntry>(Session, node->dn());
    node->Clone(copy.get());
    Result->Add(std::move(copy));
  }
}

void TAstNodeFactor::RequireOperands() const {
  if (fFactors.empty())
    fail(QStringLiteral("Operator \"%1\" has no operand!").arg(QString(Operator())));
}

template <typename Take>
void TAstNodeFactor::eachOperand(const TFilterScope& Scope, Take take) const {
  RequireOperands();
  // Comparisons side by side are tested in one walk, a node's attributes
  // loaded once for all of them; their hits are the same as one by one.
  constexpr size_t kFused = 8;
  const size_t n = Scope.Size();
  std::vector<const TASTNodeItem*> items;
  std::vector<std::vector<char>> hits(kFused);
  for (size_t k = 0; k < fFactors.size();) {
    items.clear();
    while (k + items.size() < fFactors.size() && items.size() < kFused) {
      auto* item = dynamic_cast<const TASTNodeItem*>(fFactors[k + items.size()].get());
      if (!item) break;
      items.push_back(item);
    }
    if (items.empty()) {
      hits[0].assign(n, 0);
      fFactors[k]->Evaluate(Scope, hits[0]);
      take(k++, hits[0]);
      continue;
    }
    for (size_t j = 0; j < items.size(); ++j) hits[j].assign(n, 0);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < items.size(); ++j) hits[j][i] = items[j]->MatchEntry(Scope.Node(i));
    for (size_t j = 0; j < items.size(); ++j) take(k + j, hits[j]);
    k += items.size();
  }
}

void TASTNodeOr::Evaluate(const TFilterScope& Scope, std::vector<char>& Hits) const {
  // A DN already found is not found again through a node of the same DN.
  std::vector<char> seen;
  eachOperand(Scope, [&](size_t k, const std::vector<char>& more) {
    if (k == 0) {
      Hits = more;
      if (fFactors.size() > 1) seen = Scope.DnSet(Hits);
      return;
    }
    const std::vector<size_t>& ids = Scope.DnIds();
    for (size_t i = 0; i < more.size(); ++i) {
      if (more[i] && !seen[ids[i]]) {
        Hits[i] = 1;
        seen[ids[i]] = 1;
      }
    }
  });
}

void TASTNodeAnd::Evaluate(const TFilterScope& Scope, std::vector<char>& Hits) const {
  eachOperand(Scope, [&](size_t k, const std::vector<char>& more) {
    if (k == 0) {
      Hits = more;
      return;
    }
    const std::vector<size_t>& ids = Scope.DnIds();
    const std::vector<char> found = Scope.DnSet(more);
    for (size_t i = 0; i < Hits.size(); ++i)
      if (Hits[i] && !found[ids[i]]) Hits[i] = 0;
  });
}

void TASTNodeNot::Evaluate(const TFilterScope& Scope, std::vector<char>& Hits) const {
  eachOperand(Scope, [&](size_t, const std::vector<char>& operand) {
    const std::vector<char> found = Scope.DnSet(operand);
    const std::vector<size_t>& ids = Scope.DnIds();
    for (size_t i = 0; i < Hits.size(); ++i) Hits[i] = !found[ids[i]];
  });
}

// --- Comparisons -------------------------------------------------------------

namespace {

bool sameIgnoringCase(QStringView a, QStringView b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// An optional sign and at least one decimal digit, nothing else.
bool isDecimal(QStringView s) {
  if (!s.isEmpty() && (s.front() == u'-' || s.front() == u'+')) s = s.sliced(1);
  if (s.isEmpty()) return false;
  for (QChar c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Two decimal integers of any length, as numbers.
int compareDecimal(QStringView a, QStringView b) {
  auto split = [](QStringView& s) {
    const bool negative = s.front() == u'-';
    if (s.front() == u'-' || s.front() == u'+') s = s.sliced(1);
    while (s.size() > 1 && s.front() == u'0') s = s.sliced(1);
    return negative && s != u"0";
  };
  const bool na = split(a), nb = split(b);
  if (na != nb) return na ? -1 : 1;
  int magnitude = a.size() != b.size() ? (a.size() < b.size() ? -1 : 1) : a.compare(b);
  magnitude = magnitude < 0 ? -1 : (magnitude > 0 ? 1 : 0);
  return na ? -magnitude : magnitude;
}

}  // namespace

template <typename Name, typename Test>
bool TASTNodeItem::anyValueText(const TLdapEntry* Node, Name name, Test test) {
  for (const TLdapAttribute* a : *Node->Attributes()) {
    if (!name(a->Name())) continue;
    for (int i = 0; i < a->ValueCount(); ++i)
      if (test(valueText(a->Values(i)))) return true;
  }
  return false;
}

template <typename Test>
bool TASTNodeItem::anyValueText(const TLdapEntry* Node, Test test) const {
  return anyValueText(
      Node, [this](const QString& name) { return SameAttributeName(name, fAttribute); }, test);
}

void TASTNodeItem::Evaluate(const TFilterScope& Scope, std::vector<char>& Hits) const {
  for (size_t i = 0; i < Scope.Size(); ++i) Hits[i] = MatchEntry(Scope.Node(i));
}

TASTNodeItemEquality::TASTNodeItemEquality(QString Attribute, QString AssertionValue,
                                           TFilterType FilterType)
    : TASTNodeItem(std::move(Attribute), std::move(AssertionValue)), fFilterType(FilterType) {
  FCollator.setCaseSensitivity(Qt::CaseInsensitive);
  FNumeric = isDecimal(fAssertionValue);
}

bool TASTNodeItemEquality::CompareValue(QStringView Value) const {
  if (fFilterType == ftEqual || fFilterType == ftApprox)
    return sameIgnoringCase(Value, fAssertionValue);
  const int order = FNumeric && isDecimal(Value) ? compareDecimal(Value, fAssertionValue)
                                                 : FCollator.compare(Value, fAssertionValue);
  return fFilterType == ftGrEq ? order >= 0 : order <= 0;
}

bool TASTNodeItemEquality::MatchEntry(const TLdapEntry* Node) const {
  return anyValueText(Node, [this](QStringView v) { return CompareValue(v); });
}

bool TASTNodeItemPresence::MatchEntry(const TLdapEntry* Node) const {
  for (const TLdapAttribute* a : *Node->Attributes()) {
    if (!SameAttributeName(a->Name(), fAttribute)) continue;
    for (int i = 0; i < a->ValueCount(); ++i)
      if (a->Values(i)->DataSize() > 0) return true;
  }
  return false;
}

TASTNodeItemSubstring::TASTNodeItemSubstring(QString Attribute, QStringList Pieces)
    : TASTNodeItem(std::move(Attribute), Pieces.join(u'*')), FPieces(std::move(Pieces)) {}

bool TASTNodeItemSubstring::Matches(const QStringList& Pieces, QStringView text) {
  if (Pieces.size() < 2) return Pieces.size() == 1 && sameIgnoringCase(Pieces.front(), text);
  const QString& initial = Pieces.front();
  const QString& final = Pieces.back();
  if (!text.startsWith(initial, Qt::CaseInsensitive)) return false;
  qsizetype pos = initial.size();
  for (qsizetype k = 1; k + 1 < Pieces.size(); ++k) {
    const QString& piece = Pieces[k];
    if (piece.isEmpty()) continue;
    const qsizetype at = text.indexOf(piece, pos, Qt::CaseInsensitive);
    if (at < 0) return false;
    pos = at + piece.size();
  }
  return text.size() - pos >= final.size() && text.sliced(pos).endsWith(final, Qt::CaseInsensitive);
}

bool TASTNodeItemSubstring::MatchEntry(const TLdapEntry* Node) const {
  return anyValueText(Node, [this](QStringView v) { return Matches(FPieces, v); });
}

TAstNodeItemExtensibleMatch::TAstNodeItemExtensibleMatch(const QString& Description,
                                                         QString AssertionValue)
    : TASTNodeItem(QString(), std::move(AssertionValue)) {
  QString d = Description;
  const qsizetype dn = d.indexOf(QLatin1String(":dn"));
  if (dn >= 0) {
    fDn = true;
    d.remove(dn, 3);
  }
  const qsizetype colon = d.indexOf(u':');
  if (colon < 0) {
    fAttribute = trim(d).toString();
    return;
  }
  const QString rule = trim(QStringView(d).sliced(colon + 1)).toString();
  if (rule == kRuleAnd)
    fRule = etAnd;
  else if (rule == kRuleOr)
    fRule = etOr;
  else if (rule == kRuleTransitive)
    fRule = etTransitive;
  else if (rule == kRuleDnWithData)
    fRule = etDnWithData;
  else
    fail(QStringLiteral("Unsupported matching rule %1!").arg(rule));
  fAttribute = trim(QStringView(d).first(colon)).toString();
  if ((fRule == etAnd || fRule == etOr) && !bitValue(fAssertionValue, fData))
    fail(QStringLiteral("Assertion value %1 must be decimal number!").arg(fAssertionValue));
}

bool TAstNodeItemExtensibleMatch::CompareValue(QStringView Value) const {
  switch (fRule) {
    case etDefault:
      return sameIgnoringCase(Value, fAssertionValue);
    case etAnd:
    case etOr: {
      quint32 bits;
      if (!bitValue(Value, bits))
        fail(QStringLiteral("Argument must be a decimal number: %1!").arg(Value.toString()));
      return fRule == etAnd ? (bits & fData) == fData : (bits & fData) != 0;
    }
    case etTransitive:
    case etDnWithData:
      break;
  }
  fail(QStringLiteral("Internal error: TASTNodeItemExtensibleMatch.CompareValue: Ivalid rule!"));
}

bool TAstNodeItemExtensibleMatch::CompareDn(const QString& Dn) const {
  switch (fRule) {
    case etDefault:
      break;
    case etAnd:
    case etOr:
      fail(QStringLiteral("Binary match on dn is not allowed!"));
    case etTransitive:
    case etDnWithData:
      fail(QStringLiteral("Internal error: TASTNodeItemExtensibleMatch.CompareDnIvalid rule!"));
  }
  // Each attribute-value pair of each RDN, split at the "," and "+" that no
  // backslash takes.
  const qsizetype n = Dn.size();
  qsizetype start = 0;
  for (qsizetype i = 0; i <= n; ++i) {
    if (i + 1 < n && Dn[i] == u'\\') {
      ++i;
      continue;
    }
    if (i < n && Dn[i] != u',' && Dn[i] != u'+') continue;
    const QStringView ava = QStringView(Dn).sliced(start, i - start);
    start = i + 1;
    const qsizetype eq = ava.indexOf(u'=');
    if (eq < 0) continue;
    if (!fAttribute.isEmpty() && !SameAttributeName(trim(ava.first(eq)).toString(), fAttribute))
      continue;
    if (sameIgnoringCase(unescape(trim(ava.sliced(eq + 1))), fAssertionValue)) return true;
  }
  return false;
}

bool TAstNodeItemExtensibleMatch::CompareAttribute(const QString& Name) const {
  return fAttribute.isEmpty() || SameAttributeName(Name, fAttribute);
}

bool TAstNodeItemExtensibleMatch::MatchEntry(const TLdapEntry* Node) const {
  if (fDn && CompareDn(Node->dn())) return true;
  return anyValueText(
      Node, [this](const QString& name) { return CompareAttribute(name); },
      [this](QStringView v) { return CompareValue(v); });
}
