#include "directory/Ast.h"

#include <QStringView>

#include "directory/StringPrep.h"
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

// The blanks libldap lets stand after "(", after an operator and between
// operands; nowhere else.
bool isBlank(QChar c) {
  return c == u' ' || c == u'\t' || c == u'\n';
}

bool isAsciiLetter(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}

// RFC 4512 keychar.
bool isKeyChar(QChar c) {
  return isAsciiLetter(c) || isDigit(c) || c == u'-';
}

// RFC 4512 oid: a descriptor (a letter, then letters, digits and hyphens) or
// a numeric one ("2.5.4.3").
bool isOid(QStringView s) {
  if (s.isEmpty()) return false;
  if (isAsciiLetter(s.front())) {
    for (QChar c : s)
      if (!isKeyChar(c)) return false;
    return true;
  }
  int dots = 0;
  bool digit = false;  // the current number has one
  for (QChar c : s) {
    if (isDigit(c)) {
      digit = true;
    } else if (c == u'.' && digit) {
      digit = false;
      ++dots;
    } else {
      return false;
    }
  }
  return digit && dots > 0;
}

// RFC 4512 attributedescription: an oid and options, each ";" and keychars.
bool isAttributeDescription(QStringView s) {
  const qsizetype semi = s.indexOf(u';');
  if (!isOid(semi < 0 ? s : s.first(semi))) return false;
  if (semi < 0) return true;
  for (QStringView option : s.sliced(semi + 1).split(u';')) {
    if (option.isEmpty()) return false;
    for (QChar c : option)
      if (!isKeyChar(c)) return false;
  }
  return true;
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

// True when a star stands in the value that no backslash takes.
bool hasWildcard(QStringView raw) {
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] == u'\\')
      ++i;
    else if (raw[i] == u'*')
      return true;
  }
  return false;
}

// Reads one filter text from its start; where a filter begins and ends is
// found as it is read, so that parsing stays linear in the text whatever the
// nesting.
class TFilterParser {
 public:
  explicit TFilterParser(const QString& text) : FText(text) {}

  std::unique_ptr<TASTNode> whole() {
    if (FText.isEmpty() || FText.front() != u'(')
      fail(QStringLiteral("Expected %1 at %2!").arg(QStringLiteral("("), FText));
    std::unique_ptr<TASTNode> result = filter();
    if (FPos < FText.size())
      fail(QStringLiteral("Expected end of string but found \"%1\" at %2!")
               .arg(QString(FText[FPos]), rest()));
    return result;
  }

 private:
  QString rest() const { return FText.mid(FPos); }
  bool atEnd() const { return FPos >= FText.size(); }
  void skipBlanks() {
    while (!atEnd() && isBlank(FText[FPos])) ++FPos;
  }

  std::unique_ptr<TASTNode> filter();
  void operands(TAstNodeFactor* op, qsizetype start);
  void operand(TAstNodeFactor* op, qsizetype start);
  std::unique_ptr<TASTNode> item(QStringView s);
  std::unique_ptr<TASTNode> extensible(QStringView s, QStringView description, QString value);

  const QString& FText;
  qsizetype FPos = 0;
  int FDepth = 0;
};

// At a "(": one filter through its ")".
std::unique_ptr<TASTNode> TFilterParser::filter() {
  if (++FDepth > MaxFilterDepth)
    fail(QStringLiteral("Filter is nested deeper than %1 levels!").arg(MaxFilterDepth));
  const qsizetype start = FPos++;
  skipBlanks();
  if (atEnd())
    fail(QStringLiteral("Expected %1 at %2!").arg(QStringLiteral(")"), FText.mid(start)));
  std::unique_ptr<TASTNode> result;
  std::unique_ptr<TAstNodeFactor> op;
  switch (FText[FPos].unicode()) {
    case u')':
      fail(QStringLiteral("Empty argument!"));
    case u'(':
      fail(QStringLiteral("Expected an attribute or an operator at %1!").arg(rest()));
    case u'&':
      op = std::make_unique<TASTNodeAnd>();
      break;
    case u'|':
      op = std::make_unique<TASTNodeOr>();
      break;
    case u'!':
      op = std::make_unique<TASTNodeNot>();
      break;
    default: {
      // A comparison ends at the first ")" that no backslash takes: values
      // hold their parentheses escaped.
      const qsizetype from = FPos;
      qsizetype open = -1;
      while (!atEnd() && FText[FPos] != u')') {
        if (FText[FPos] == u'\\')
          ++FPos;
        else if (FText[FPos] == u'(' && open < 0)
          open = FPos;
        FPos = std::min(FPos + 1, FText.size());
      }
      if (atEnd())
        fail(QStringLiteral("Expected %1 at %2!").arg(QStringLiteral(")"), FText.mid(start)));
      const QStringView s = QStringView(FText).sliced(from, FPos - from);
      if (open >= 0) fail(QStringLiteral("Unescaped \"(\" in %1!").arg(s.toString()));
      result = item(s);
      ++FPos;
    }
  }
  if (op) {
    ++FPos;
    if (op->Operator() == u'!')
      operand(op.get(), start);
    else
      operands(op.get(), start);
    result = std::move(op);
  }
  --FDepth;
  return result;
}

// After "&" or "|": filters, blanks before and after each, through the ")".
void TFilterParser::operands(TAstNodeFactor* op, qsizetype start) {
  while (true) {
    skipBlanks();
    if (atEnd())
      fail(QStringLiteral("Missing %1 in %2!").arg(QStringLiteral(")"), FText.mid(start)));
    const QChar c = FText[FPos];
    if (c == u')') break;
    if (c != u'(') fail(QStringLiteral("Expected %1 at %2!").arg(QStringLiteral("("), rest()));
    op->AddFactor(filter());
  }
  ++FPos;
}

// After "!": blanks, one filter and its ")" right behind it.
void TFilterParser::operand(TAstNodeFactor* op, qsizetype start) {
  skipBlanks();
  const qsizetype list = FPos;
  if (atEnd()) fail(QStringLiteral("Missing %1 in %2!").arg(QStringLiteral(")"), FText.mid(start)));
  if (FText[FPos] == u')') fail(QStringLiteral("Operator \"!\" has no operand!"));
  if (FText[FPos] != u'(')
    fail(QStringLiteral("Expected %1 at %2!").arg(QStringLiteral("("), rest()));
  op->AddFactor(filter());
  if (!atEnd() && FText[FPos] == u'(') {
    // Read on to name them all.
    while (!atEnd() && FText[FPos] == u'(') (void)filter();
    fail(QStringLiteral("Unary operator \"%1\" can not be applied to multiple operands: %2!")
             .arg(QStringLiteral("!"), FText.mid(list, FPos - list)));
  }
  if (atEnd()) fail(QStringLiteral("Missing %1 in %2!").arg(QStringLiteral(")"), FText.mid(start)));
  if (FText[FPos] != u')')
    fail(QStringLiteral("Expected %1 at %2!").arg(QStringLiteral(")"), rest()));
  ++FPos;
}

// The assertion and value syntax of the bit rules: that of StrToInt64, low
// 32 bits kept.
bool bitValue(QStringView text, quint32& bits) {
  qint64 v;
  if (!vx::tryStrToInt64(text, v)) return false;
  bits = quint32(quint64(v));
  return true;
}

// The text between the parentheses: description, operator, value.
std::unique_ptr<TASTNode> TFilterParser::item(QStringView s) {
  const qsizetype eq = s.indexOf(u'=');
  const auto invalid = [&] {
    fail(QStringLiteral("Invalid or unsupported filter type: %1!").arg(s.toString()));
  };
  if (eq <= 0) invalid();
  QChar op = u'=';
  QStringView description = s.first(eq);
  const QChar last = description.back();
  if (last == u':' || last == u'>' || last == u'<' || last == u'~') {
    op = last;
    description.chop(1);
  }
  const QStringView raw = s.sliced(eq + 1);
  if (op != u'=' && hasWildcard(raw))
    fail(QStringLiteral("Unescaped \"%1\" in %2!").arg(QStringLiteral("*"), s.toString()));
  // Stars are cut before escapes are read, so "\2a" is a literal star.
  QStringList pieces;
  if (!valuePieces(raw, op == u'=', pieces))
    fail(QStringLiteral("Invalid escape in %1!").arg(s.toString()));
  if (op == u':') return extensible(s, description, pieces.front());
  if (!isAttributeDescription(description)) invalid();
  const QString attribute = description.toString();
  switch (op.unicode()) {
    case u'>':
      return std::make_unique<TASTNodeItemEquality>(attribute, pieces.front(), ftGrEq);
    case u'<':
      return std::make_unique<TASTNodeItemEquality>(attribute, pieces.front(), ftLessEq);
    case u'~':
      return std::make_unique<TASTNodeItemEquality>(attribute, pieces.front(), ftApprox);
    default:
      break;
  }
  if (raw == u"*") return std::make_unique<TASTNodeItemPresence>(attribute);
  if (pieces.size() == 1)
    return std::make_unique<TASTNodeItemEquality>(attribute, pieces.front(), ftEqual);
  // Two stars in a row: an empty piece between them, which slapd refuses.
  for (qsizetype k = 1; k + 1 < pieces.size(); ++k)
    if (pieces[k].isEmpty()) fail(QStringLiteral("Empty substring in %1!").arg(s.toString()));
  return std::make_unique<TASTNodeItemSubstring>(attribute, std::move(pieces));
}

// "attr[:dn][:rule]" or "[:dn]:rule" before ":=", ":dn" in any case.
std::unique_ptr<TASTNode> TFilterParser::extensible(QStringView s, QStringView description,
                                                    QString value) {
  QList<QStringView> parts = description.split(u':');
  const QStringView attribute = parts.takeFirst();
  bool dn = false;
  if (!parts.isEmpty() && parts.front().compare(u"dn", Qt::CaseInsensitive) == 0) {
    dn = true;
    parts.removeFirst();
  }
  const bool valid = parts.size() <= 1 && (parts.isEmpty() || isOid(parts.front())) &&
                     (attribute.isEmpty() ? parts.size() == 1 : isAttributeDescription(attribute));
  if (!valid) fail(QStringLiteral("Invalid or unsupported filter type: %1!").arg(s.toString()));
  return std::make_unique<TAstNodeItemExtensibleMatch>(
      attribute.toString(), dn, parts.isEmpty() ? QString() : parts.front().toString(),
      std::move(value));
}

}  // namespace

std::unique_ptr<TASTNode> ParseFilter(const QString& Filter) {
  return TFilterParser(Filter).whole();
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

template <typename Take>
void TAstNodeFactor::eachOperand(const TFilterScope& Scope, Take take) const {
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
  Hits.assign(Scope.Size(), 0);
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
  Hits.assign(Scope.Size(), 1);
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

// The prepared text of a value or an assertion (case-ignore rules). The
// buffer is used again by the next call on the thread; the view lasts until
// then.
QStringView preparedValue(QStringView text) {
  thread_local QString scratch;
  PrepareString(text, TStringCase::Ignore, TStringRole::Value, scratch);
  return scratch;
}

// A prepared value without the space at either end, as ordering reads it.
QStringView core(QStringView prepared) {
  return prepared.size() >= 2 ? prepared.sliced(1, prepared.size() - 2) : prepared;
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

bool asciiEqualIgnoringCase(QStringView a, QStringView b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    char16_t x = a[i].unicode(), y = b[i].unicode();
    if (x >= u'A' && x <= u'Z') x += 0x20;
    if (y >= u'A' && y <= u'Z') y += 0x20;
    if (x != y) return false;
  }
  return true;
}

// A language range ("lang-en-") stands for the tags it begins.
bool optionCovers(QStringView wanted, QStringView option) {
  if (wanted.endsWith(u'-')) return option.startsWith(wanted, Qt::CaseInsensitive);
  return asciiEqualIgnoringCase(wanted, option);
}

bool isBinaryOption(QStringView option) {
  return asciiEqualIgnoringCase(option, u"binary");
}

// Blanks around the parts of a DN.
QStringView trimBlanks(QStringView s) {
  while (!s.isEmpty() && s.front() == u' ') s = s.sliced(1);
  while (!s.isEmpty() && s.back() == u' ') s.chop(1);
  return s;
}

}  // namespace

TASTNodeItem::TASTNodeItem(QString Attribute, QString AssertionValue)
    : fAttribute(std::move(Attribute)), fAssertionValue(std::move(AssertionValue)) {
  const qsizetype semi = fAttribute.indexOf(u';');
  FTypeSize = semi < 0 ? fAttribute.size() : semi;
  if (semi < 0) return;
  for (QStringView option : QStringView(fAttribute).sliced(semi + 1).split(u';'))
    if (!isBinaryOption(option)) FOptions << option.toString().toLower();
}

bool TASTNodeItem::Describes(QStringView Name) const {
  if (fAttribute.isEmpty()) return true;
  // Mostly the name is the description.
  if (FOptions.isEmpty() && Name.size() == fAttribute.size() &&
      asciiEqualIgnoringCase(Name, fAttribute))
    return true;
  const qsizetype semi = Name.indexOf(u';');
  const QStringView type = semi < 0 ? Name : Name.first(semi);
  if (!asciiEqualIgnoringCase(type, QStringView(fAttribute).first(FTypeSize))) return false;
  if (FOptions.isEmpty()) return true;
  if (semi < 0) return false;
  const QList<QStringView> options = Name.sliced(semi + 1).split(u';');
  for (const QString& wanted : FOptions) {
    bool found = false;
    for (QStringView option : options) found = found || optionCovers(wanted, option);
    if (!found) return false;
  }
  return true;
}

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
      Node, [this](const QString& name) { return Describes(name); }, test);
}

void TASTNodeItem::Evaluate(const TFilterScope& Scope, std::vector<char>& Hits) const {
  for (size_t i = 0; i < Scope.Size(); ++i) Hits[i] = MatchEntry(Scope.Node(i));
}

TASTNodeItemEquality::TASTNodeItemEquality(QString Attribute, QString AssertionValue,
                                           TFilterType FilterType)
    : TASTNodeItem(std::move(Attribute), std::move(AssertionValue)), fFilterType(FilterType) {
  FPrepared = PrepareString(fAssertionValue, TStringCase::Ignore);
  FCollator.setCaseSensitivity(Qt::CaseInsensitive);
  FNumeric = isDecimal(core(FPrepared));
}

bool TASTNodeItemEquality::CompareValue(QStringView Value) const {
  const QStringView value = preparedValue(Value);
  if (fFilterType == ftEqual || fFilterType == ftApprox) return value == FPrepared;
  const QStringView a = core(value), b = core(FPrepared);
  const int order = FNumeric && isDecimal(a) ? compareDecimal(a, b) : FCollator.compare(a, b);
  return fFilterType == ftGrEq ? order >= 0 : order <= 0;
}

bool TASTNodeItemEquality::MatchEntry(const TLdapEntry* Node) const {
  return anyValueText(Node, [this](QStringView v) { return CompareValue(v); });
}

bool TASTNodeItemPresence::MatchEntry(const TLdapEntry* Node) const {
  for (const TLdapAttribute* a : *Node->Attributes()) {
    if (!Describes(a->Name())) continue;
    for (int i = 0; i < a->ValueCount(); ++i)
      if (a->Values(i)->DataSize() > 0) return true;
  }
  return false;
}

TASTNodeItemSubstring::TASTNodeItemSubstring(QString Attribute, QStringList Pieces)
    : TASTNodeItem(std::move(Attribute), Pieces.join(u'*')),
      FPieces(std::move(Pieces)),
      FPrepared(prepared(FPieces)) {}

QStringList TASTNodeItemSubstring::prepared(const QStringList& Pieces) {
  QStringList out;
  for (qsizetype k = 0; k < Pieces.size(); ++k) {
    const TStringRole role = k == 0                   ? TStringRole::Initial
                             : k + 1 == Pieces.size() ? TStringRole::Final
                                                      : TStringRole::Any;
    out << PrepareString(Pieces[k], TStringCase::Ignore, role);
  }
  return out;
}

bool TASTNodeItemSubstring::matchesPrepared(const QStringList& Pieces, QStringView text) {
  if (Pieces.size() < 2) return Pieces.size() == 1 && Pieces.front() == text;
  const QString& initial = Pieces.front();
  const QString& final = Pieces.back();
  if (!text.startsWith(initial)) return false;
  qsizetype pos = initial.size();
  for (qsizetype k = 1; k + 1 < Pieces.size(); ++k) {
    const QString& piece = Pieces[k];
    if (piece.isEmpty()) continue;
    const qsizetype at = text.indexOf(piece, pos);
    if (at < 0) return false;
    pos = at + piece.size();
  }
  return text.size() - pos >= final.size() && text.sliced(pos).endsWith(final);
}

bool TASTNodeItemSubstring::Matches(const QStringList& Pieces, QStringView Text) {
  if (Pieces.size() < 2)
    return Pieces.size() == 1 && preparedValue(Pieces.front()) == preparedValue(Text).toString();
  return matchesPrepared(prepared(Pieces), preparedValue(Text));
}

bool TASTNodeItemSubstring::MatchEntry(const TLdapEntry* Node) const {
  return anyValueText(
      Node, [this](QStringView v) { return matchesPrepared(FPrepared, preparedValue(v)); });
}

TAstNodeItemExtensibleMatch::TAstNodeItemExtensibleMatch(QString Attribute, bool Dn,
                                                         const QString& Rule,
                                                         QString AssertionValue)
    : TASTNodeItem(std::move(Attribute), std::move(AssertionValue)), fDn(Dn) {
  if (Rule.isEmpty())
    fRule = etDefault;
  else if (Rule == kRuleAnd)
    fRule = etAnd;
  else if (Rule == kRuleOr)
    fRule = etOr;
  else if (Rule == kRuleTransitive)
    fRule = etTransitive;
  else if (Rule == kRuleDnWithData)
    fRule = etDnWithData;
  else
    fail(QStringLiteral("Unsupported matching rule %1!").arg(Rule));
  if ((fRule == etAnd || fRule == etOr) && !bitValue(fAssertionValue, fData))
    fail(QStringLiteral("Assertion value %1 must be decimal number!").arg(fAssertionValue));
  FPrepared = PrepareString(fAssertionValue, TStringCase::Ignore);
}

bool TAstNodeItemExtensibleMatch::CompareValue(QStringView Value) const {
  switch (fRule) {
    case etDefault:
      return preparedValue(Value) == FPrepared;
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
    if (eq < 0 || !Describes(trimBlanks(ava.first(eq)))) continue;
    const QString value = UnescapeDnString(trimBlanks(ava.sliced(eq + 1)).toString(), u'\\');
    if (preparedValue(value) == FPrepared) return true;
  }
  return false;
}

bool TAstNodeItemExtensibleMatch::CompareAttribute(const QString& Name) const {
  return Describes(Name);
}

bool TAstNodeItemExtensibleMatch::MatchEntry(const TLdapEntry* Node) const {
  if (fDn && CompareDn(Node->dn())) return true;
  return anyValueText(
      Node, [this](const QString& name) { return CompareAttribute(name); },
      [this](QStringView v) { return CompareValue(v); });
}
