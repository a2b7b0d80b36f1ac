/*
 * Turns textual LDAP schema descriptions into linked objects. LoadFromStrings parses each text
 * into a TSchemaDescription, from which CreateItem builds an item holding its OID, its names and
 * the names of what it refers to. Those references are resolved on first request through the
 * schema's collections, so texts can be loaded in any order, but links should be followed only
 * after loading. The way back, from an attribute type to the classes using it, goes through a
 * usage index that TLDAPSchema builds on demand and drops when attributes or classes change.
 * ValueMatchOf follows superiors to choose how values compare.
 */
#include "directory/Schema.h"

#include <QSet>

#include <algorithm>

#include "platform/Exception.h"

namespace {

// Keywords that stand alone; every other keyword takes one value or a list.
bool isFlagKeyword(QStringView k) {
  // A keyword missing here is taken to have a value, so the parser would consume the word after
  // it; a new flag has to be added to this list.
  static const QStringList flags = {
      QStringLiteral("OBSOLETE"),   QStringLiteral("SINGLE-VALUE"),
      QStringLiteral("COLLECTIVE"), QStringLiteral("NO-USER-MODIFICATION"),
      QStringLiteral("ABSTRACT"),   QStringLiteral("STRUCTURAL"),
      QStringLiteral("AUXILIARY")};
  return flags.contains(k);
}

enum class Tok { Open, Close, Dollar, Quoted, Word, End };

// Tokens are views into the description; only a quoted string with escapes
// is copied out.
struct Lexer {
  // A view, not a copy: the text must outlive the lexer and the views taken from it.
  QStringView s;
  qsizetype pos = 0;
  Tok kind = Tok::End;
  QStringView view;
  QString unescaped;
  bool escaped = false;

  explicit Lexer(QStringView str) : s(str) {}

  QString text() const { return escaped ? unescaped : view.toString(); }

  void next() {
    const qsizetype n = s.size();
    while (pos < n && s.at(pos).isSpace()) ++pos;
    // Reset for each token, so punctuation has an empty text and an earlier unescaped string can't
    // show through text().
    view = {};
    escaped = false;
    if (pos >= n) {
      kind = Tok::End;
      return;
    }
    const QChar c = s.at(pos);
    if (c == u'(') {
      kind = Tok::Open;
      ++pos;
    } else if (c == u')') {
      kind = Tok::Close;
      ++pos;
    } else if (c == u'$') {
      kind = Tok::Dollar;
      ++pos;
    } else if (c == u'\'') {
      kind = Tok::Quoted;
      quoted();
    } else {
      kind = Tok::Word;
      const qsizetype start = pos;
      // A word also ends at punctuation without a space before it, so "(cn$sn)" gives Open, cn,
      // Dollar, sn, Close.
      while (pos < n) {
        const QChar d = s.at(pos);
        if (d.isSpace() || d == u'(' || d == u')' || d == u'$' || d == u'\'') break;
        ++pos;
      }
      view = s.sliced(start, pos - start);
    }
  }

  // qdstring: the quote and the backslash travel as \27 and \5C
  void quoted() {
    const qsizetype n = s.size();
    // Steps over the opening quote; a string that reaches its closing quote without a backslash
    // stays a view and costs no copy.
    const qsizetype start = ++pos;
    while (pos < n && s.at(pos) != u'\'' && s.at(pos) != u'\\') ++pos;
    // An unterminated string runs to the end of the text and is accepted as it is.
    if (pos >= n || s.at(pos) == u'\'') {
      view = s.sliced(start, pos - start);
      if (pos < n) ++pos;  // closing quote
      return;
    }
    escaped = true;
    unescaped = s.sliced(start, pos - start).toString();
    while (pos < n && s.at(pos) != u'\'') {
      // Two characters must follow the backslash to form a code. For example, a\27b becomes a'b,
      // while a backslash before anything other than 27 or 5C is kept literally by the append
      // below.
      if (s.at(pos) == u'\\' && pos + 2 < n) {
        bool ok = false;
        const int code = s.sliced(pos + 1, 2).toInt(&ok, 16);
        if (ok && (code == 0x27 || code == 0x5c)) {
          unescaped += QChar(code);
          pos += 3;
          continue;
        }
      }
      unescaped += s.at(pos++);
    }
    if (pos < n) ++pos;  // closing quote
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// TSchemaDescription

TSchemaDescription::TSchemaDescription(const QString& text) : FText(text) {
  // Reads the member, not the argument, because the keywords stored in the entries are taken as
  // views of this text.
  Lexer lx(FText);
  FEntries.reserve(8);
  lx.next();
  // The outer parenthesis is optional, and the token after it is taken as the OID whether it is
  // quoted or not.
  if (lx.kind == Tok::Open) lx.next();
  if (lx.kind == Tok::Word || lx.kind == Tok::Quoted) {
    FOid = lx.text();
    lx.next();
  }
  while (lx.kind != Tok::End && lx.kind != Tok::Close) {
    if (lx.kind != Tok::Word) {  // stray value or separator: skip it
      if (lx.kind == Tok::Open) {
        // Skips a whole nested group by counting parentheses; stopping at the first closing one
        // would leave the rest of the group to end the outer loop early. The next() after this
        // block then steps past the group's last parenthesis.
        int depth = 1;
        while (depth > 0 && lx.kind != Tok::End) {
          lx.next();
          if (lx.kind == Tok::Open) ++depth;
          if (lx.kind == Tok::Close) --depth;
        }
      }
      lx.next();
      continue;
    }
    Entry e;
    e.keyword = lx.view;
    lx.next();
    // A flag leaves the current token alone, since that is already the next keyword.
    if (!isFlagKeyword(e.keyword)) {
      if (lx.kind == Tok::Open) {
        lx.next();
        while (lx.kind != Tok::End && lx.kind != Tok::Close) {
          // Dollar signs are passed over, so "MUST ( cn $ sn )" gives the values cn and sn, and a
          // list of names separated by spaces reads the same way.
          if (lx.kind == Tok::Word || lx.kind == Tok::Quoted) e.values << lx.text();
          lx.next();
        }
        if (lx.kind == Tok::Close) lx.next();
      } else if (lx.kind == Tok::Word || lx.kind == Tok::Quoted) {
        e.values << lx.text();
        lx.next();
      }
    }
    FEntries.push_back(std::move(e));
  }
}

// When a keyword is repeated the first occurrence wins. The comparison is case-sensitive.
const TSchemaDescription::Entry* TSchemaDescription::find(const QString& keyword) const {
  for (const Entry& e : FEntries)
    if (e.keyword == keyword) return &e;
  return nullptr;
}

bool TSchemaDescription::HasKeyword(const QString& keyword) const {
  return find(keyword) != nullptr;
}

// A missing keyword and one without values both give an empty string; HasKeyword tells them apart.
// Several values are joined, so "NAME ( 'cn' 'commonName' )" reads as "cn,commonName", and code
// that needs them separately uses KeywordList.
QString TSchemaDescription::KeywordValue(const QString& keyword) const {
  const Entry* e = find(keyword);
  if (!e || e->values.isEmpty()) return QString();
  return e->values.size() == 1 ? e->values.front() : e->values.join(u',');
}

QStringList TSchemaDescription::KeywordList(const QString& keyword) const {
  const Entry* e = find(keyword);
  return e ? e->values : QStringList();
}

// ---------------------------------------------------------------------------
// Items

TLdapSchemaItem::TLdapSchemaItem(TLDAPSchema* schema, const TSchemaDescription& d)
    : FSchema(schema),
      FOid(d.Oid()),
      FName(d.KeywordList(QStringLiteral("NAME"))),
      FDescription(d.KeywordValue(QStringLiteral("DESC"))) {}

TLdapSchemaItem::~TLdapSchemaItem() = default;

TLDAPSchemaSyntax::TLDAPSchemaSyntax(TLDAPSchema* schema, const TSchemaDescription& d)
    : TLdapSchemaItem(schema, d) {
  // syntaxes are found by their OID
  FName = QStringList{FOid};
}

TLDAPSchemaMatchingRule::TLDAPSchemaMatchingRule(TLDAPSchema* schema, const TSchemaDescription& d)
    : TLdapSchemaItem(schema, d),
      FObsolete(d.HasKeyword(QStringLiteral("OBSOLETE"))),
      FSyntaxAsStr(d.KeywordValue(QStringLiteral("SYNTAX"))) {}

// A found syntax is kept, but a miss is not: the search is repeated on the next call and succeeds
// once the syntax has been loaded.
TLDAPSchemaSyntax* TLDAPSchemaMatchingRule::Syntax() const {
  if (!FSyntax && FSchema) {
    const int i = FSchema->Syntaxes()->IndexOf(FSyntaxAsStr);
    if (i >= 0) FSyntax = FSchema->Syntaxes()->GetItems(i);
  }
  return FSyntax;
}

namespace {

// A new non-owning collection of the attribute types named in the list.
std::unique_ptr<TLDAPSchemaAttributes> resolveNames(TLDAPSchema* schema, const QStringList& names) {
  // The false makes the list non-owning: the attribute types belong to the schema's own
  // collection, and deleting them here would free them twice.
  auto result = std::make_unique<TLDAPSchemaAttributes>(schema, false);
  if (!schema) return result;
  const TLDAPSchemaAttributes* all = schema->Attributes();
  // Names the schema doesn't know are left out silently, so the result can be shorter than the
  // list of names.
  auto take = [&](const QString& name) {
    const int i = all->IndexOf(name);
    if (i >= 0) result->Add(all->GetItems(i));
  };
  for (const QString& name : names) {
    // an element is one name unless a quoted one holds commas
    if (!name.contains(u','))
      take(name);
    else
      for (const QString& part : name.split(u',', Qt::SkipEmptyParts)) take(part);
  }
  return result;
}

}  // namespace

TLDAPSchemaMatchingRuleUse::TLDAPSchemaMatchingRuleUse(TLDAPSchema* schema,
                                                       const TSchemaDescription& d)
    : TLdapSchemaItem(schema, d),
      FObsolete(d.HasKeyword(QStringLiteral("OBSOLETE"))),
      FAppliesNames(d.KeywordList(QStringLiteral("APPLIES"))) {}

TLDAPSchemaMatchingRuleUse::~TLDAPSchemaMatchingRuleUse() = default;

// The list is built once and kept, including any gaps, so attribute types loaded after the first
// call don't appear in it.
TLDAPSchemaAttributes* TLDAPSchemaMatchingRuleUse::Applies() const {
  if (!FApplies) FApplies = resolveNames(FSchema, FAppliesNames);
  return FApplies.get();
}

TLDAPSchemaAttribute::TLDAPSchemaAttribute(TLDAPSchema* schema, const TSchemaDescription& d)
    : TLdapSchemaItem(schema, d) {
  FObsolete = d.HasKeyword(QStringLiteral("OBSOLETE"));
  FSuperiorAsStr = d.KeywordValue(QStringLiteral("SUP"));
  FCollective = d.HasKeyword(QStringLiteral("COLLECTIVE"));
  FNoUserModification = d.HasKeyword(QStringLiteral("NO-USER-MODIFICATION"));
  FSingleValue = d.HasKeyword(QStringLiteral("SINGLE-VALUE"));
  FSyntaxAsStr = d.KeywordValue(QStringLiteral("SYNTAX"));
  // For "1.2.3{64}" the brace is at 5 and the size is 9, so two characters from position 6 give
  // the length 64.
  const qsizetype brace = FSyntaxAsStr.indexOf(u'{');
  if (brace >= 0) {
    // "oid{len}": the length bound sits between "{" and the last character
    const QString len = FSyntaxAsStr.mid(brace + 1, FSyntaxAsStr.size() - brace - 2);
    bool ok = false;
    FLength = len.toInt(&ok);
    if (!ok) FLength = 0;
    // Leaves the bare OID, which is the key Syntax() searches by; with the length still attached
    // nothing would match.
    FSyntaxAsStr.truncate(brace);
  }
  // An absent or unrecognised usage counts as userApplications.
  const QString usage = d.KeywordValue(QStringLiteral("USAGE"));
  if (usage == QLatin1String("directoryOperation"))
    FUsage = au_directoryOperation;
  else if (usage == QLatin1String("distributedOperation"))
    FUsage = au_distributedOperation;
  else if (usage == QLatin1String("dSAOperation"))
    FUsage = au_dSAOperation;
  else
    FUsage = au_userApplications;
  FOrderingAsStr = d.KeywordValue(QStringLiteral("ORDERING"));
  FEqualityAsStr = d.KeywordValue(QStringLiteral("EQUALITY"));
  FSubstrAsStr = d.KeywordValue(QStringLiteral("SUBSTR"));
}

TLDAPSchemaAttribute::~TLDAPSchemaAttribute() = default;

namespace {

// Fills the caller's cache on the first hit and returns it from then on. A miss leaves the cache
// null, so a later call searches again; an empty name never matches because IndexOf rejects it.
template <typename T, typename C>
T* lookup(T*& cache, const C* collection, const QString& name) {
  if (!cache && collection) {
    const int i = collection->IndexOf(name);
    if (i >= 0) cache = collection->GetItems(i);
  }
  return cache;
}

}  // namespace

TLDAPSchemaAttribute* TLDAPSchemaAttribute::Superior() const {
  return FSchema ? lookup(FSuperior, FSchema->Attributes(), FSuperiorAsStr) : nullptr;
}

TLDAPSchemaMatchingRuleUse* TLDAPSchemaAttribute::Ordering() const {
  return FSchema ? lookup(FOrdering, FSchema->MatchingRuleUses(), FOrderingAsStr) : nullptr;
}

TLDAPSchemaMatchingRuleUse* TLDAPSchemaAttribute::Equality() const {
  return FSchema ? lookup(FEquality, FSchema->MatchingRuleUses(), FEqualityAsStr) : nullptr;
}

TLDAPSchemaMatchingRule* TLDAPSchemaAttribute::Substr() const {
  return FSchema ? lookup(FSubstr, FSchema->MatchingRules(), FSubstrAsStr) : nullptr;
}

TLDAPSchemaSyntax* TLDAPSchemaAttribute::Syntax() const {
  return FSchema ? lookup(FSyntax, FSchema->Syntaxes(), FSyntaxAsStr) : nullptr;
}

// Built once and kept, even when empty, so it reflects the classes loaded at the time of the first
// call.
TLDAPSchemaClasses* TLDAPSchemaAttribute::WhichUse() const {
  if (FWhichUse) return FWhichUse.get();
  FWhichUse = std::make_unique<TLDAPSchemaClasses>(FSchema, false);
  if (!FSchema) return FWhichUse.get();
  std::vector<int> hits;
  FSchema->usersOf(this, hits);
  // The hits come from several name and OID keys and may overlap. For example, 2, 5 from a name
  // and 2, 5, 7 from the OID become 2, 5, 7, which lists each class once and in the collection's
  // order.
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  const TLDAPSchemaClasses* classes = FSchema->ObjectClasses();
  for (int i : hits) FWhichUse->Add(classes->GetItems(i));
  return FWhichUse.get();
}

TLDAPSchemaClass::TLDAPSchemaClass(TLDAPSchema* schema, const TSchemaDescription& d)
    : TLdapSchemaItem(schema, d) {
  FObsolete = d.HasKeyword(QStringLiteral("OBSOLETE"));
  if (d.HasKeyword(QStringLiteral("ABSTRACT")))
    FKind = lck_Abstract;
  else if (d.HasKeyword(QStringLiteral("STRUCTURAL")))
    FKind = lck_Structural;
  else
    FKind = lck_Auxiliary;
  FSuperiorAsStr = d.KeywordValue(QStringLiteral("SUP"));
  FMustNames = d.KeywordList(QStringLiteral("MUST"));
  FMayNames = d.KeywordList(QStringLiteral("MAY"));
}

TLDAPSchemaClass::~TLDAPSchemaClass() = default;

TLDAPSchemaClass* TLDAPSchemaClass::Superior() const {
  return FSchema ? lookup(FSuperior, FSchema->ObjectClasses(), FSuperiorAsStr) : nullptr;
}

// Holds what this class itself requires; attributes required by its superior are not merged in.
// Like Applies, it is resolved once, after which later additions to the schema are not seen.
TLDAPSchemaAttributes* TLDAPSchemaClass::Must() const {
  if (!FMust) FMust = resolveNames(FSchema, FMustNames);
  return FMust.get();
}

TLDAPSchemaAttributes* TLDAPSchemaClass::May() const {
  if (!FMay) FMay = resolveNames(FSchema, FMayNames);
  return FMay.get();
}

// ---------------------------------------------------------------------------
// Collections

TLdapSchemaItems::TLdapSchemaItems(TLDAPSchema* schema, bool ownsObjects)
    : FSchema(schema), FOwns(ownsObjects) {}

// Lists made for Must, May, Applies and WhichUse don't own their items, which stay with the
// schema's collection.
TLdapSchemaItems::~TLdapSchemaItems() {
  if (FOwns)
    for (TLdapSchemaItem* item : FItems) delete item;
}

// Used both when names are indexed and when they are looked up; the two must fold alike or a name
// would not be found.
QString TLdapSchemaItems::foldName(const QString& name) {
  return name.toCaseFolded();
}

// Throws on a bad index, so a result of IndexOf has to be tested for -1 before it is passed here.
TLdapSchemaItem* TLdapSchemaItems::GetItems(int index) const {
  if (index < 0 || index >= Count())
    throw Exception(QStringLiteral("List index out of bounds (%1)").arg(index));
  return FItems[size_t(index)];
}

// Key texts in chunks that never move, so the hashes can hold views.
struct TLdapSchemaItems::KeyArena {
  // Counted in characters, not bytes: 32768 of them in a chunk of normal size.
  static constexpr qsizetype kChunk = 32 * 1024;
  std::vector<std::unique_ptr<QChar[]>> chunks;
  qsizetype used = kChunk;
  qsizetype last = 0;  // length of the last text stored

  QStringView store(QStringView text) {
    // The test for no chunks matters for an empty text, which would pass the size test and then
    // find no chunk to point into.
    if (chunks.empty() || text.size() > kChunk - used) {
      // A text longer than a chunk gets one of its own size. After one of 40000 characters the
      // room left is 32768 - 40000, a negative number, so the next text starts a new chunk.
      chunks.push_back(std::make_unique<QChar[]>(size_t(std::max(kChunk, text.size()))));
      used = 0;
    }
    // Growing the vector moves the pointers but not the buffers, so views handed out earlier stay
    // valid.
    QChar* at = chunks.back().get() + used;
    std::copy(text.begin(), text.end(), at);
    used += text.size();
    last = text.size();
    return QStringView(at, text.size());
  }
  // Undoes the latest store and nothing before it, so it may be called at most once after each
  // store, while no view of that text is kept.
  void dropLast() { used -= last; }
};

// Gives a key its number, counted from 0 in order of first appearance. The hash holds that number
// plus one, because a value of 0 has to mean "new": the third distinct key stores 3 and returns 2.
int TLdapSchemaItems::keyOf(QHash<QStringView, int>& keys, std::vector<int>& first,
                            QStringView key, int item) const {
  // one lookup: the text is stored first and given back when the key exists;
  // a new slot reads 0, and the first item of a key wins
  int& slot = keys[FKeyTexts->store(key)];
  if (slot != 0) {
    // The hash kept the view it already had for this key, so nothing refers to the copy just
    // stored and its room can be reused.
    FKeyTexts->dropLast();
    return slot - 1;
  }
  first.push_back(item);
  slot = int(first.size());
  return slot - 1;
}

void TLdapSchemaItems::index() const {
  // Comparing counts is enough because items are appended or cleared together, not replaced one by
  // one.
  if (FIndexed == FItems.size()) return;
  if (FIndexed == 0) {
    FByOid.reserve(qsizetype(FItems.size()));
    FByName.reserve(qsizetype(FItems.size() * 2));
    // The names of item i are FItemNames from FNameStart[i] up to, but not including, FNameStart[i
    // + 1]. This leading 0 makes that hold for the first item: items with two names and one name
    // give 0, 2, 3.
    FNameStart.assign(1, 0);
    if (!FKeyTexts) FKeyTexts = std::make_unique<KeyArena>();
  }
  // Continues where the last call stopped, so adding items between lookups indexes the new ones
  // alone.
  for (; FIndexed < FItems.size(); ++FIndexed) {
    const TLdapSchemaItem* item = FItems[FIndexed];
    const int i = int(FIndexed);
    FItemOid.push_back(keyOf(FByOid, FOidFirst, item->Oid(), i));
    for (const QString& n : item->Name())
      FItemNames.push_back(keyOf(FByName, FNameFirst, foldName(n), i));
    FNameStart.push_back(int(FItemNames.size()));
  }
}

// Tries the text as an OID first, exactly as written, and then as a name regardless of case. When
// several items share the key, the position of the first one added is returned.
int TLdapSchemaItems::IndexOf(const QString& name) const {
  if (name.isEmpty()) return -1;
  index();
  const auto it = FByOid.constFind(name);
  if (it != FByOid.constEnd()) return FOidFirst[size_t(*it - 1)];
  return IndexOfName(name);
}

int TLdapSchemaItems::IndexOfName(const QString& name) const {
  if (name.isEmpty()) return -1;
  index();
  // 0 stands for an absent key; stored numbers start at 1.
  const int key = FByName.value(foldName(name), 0);
  return key ? FNameFirst[size_t(key - 1)] : -1;
}

void TLdapSchemaItems::Add(TLdapSchemaItem* item) {
  // The position is recorded by the owning collection alone. If a Must or WhichUse list set it
  // too, the item would lose its place in the schema, which usersOf relies on.
  if (FOwns) item->FIndex = Count();
  FItems.push_back(item);
  if (FOwns && FSchema) FSchema->itemsChanged(this);
}

void TLdapSchemaItems::Clear() {
  if (FOwns)
    for (TLdapSchemaItem* item : FItems) delete item;
  FItems.clear();
  FByOid.clear();
  FByName.clear();
  // The hashes were emptied above because their keys are views into these chunks.
  FKeyTexts.reset();
  FOidFirst.clear();
  FNameFirst.clear();
  FItemOid.clear();
  FNameStart.clear();
  FItemNames.clear();
  // Makes the next lookup start over, which also recreates the chunks and the leading 0 of
  // FNameStart.
  FIndexed = 0;
  if (FOwns && FSchema) FSchema->itemsChanged(this);
}

void TLdapSchemaItems::LoadFromStrings(const QStringList& descriptions) {
  FItems.reserve(FItems.size() + size_t(descriptions.size()));
  // The description lives only for this statement, so an item's constructor must copy what it
  // needs and keep no view of it.
  for (const QString& text : descriptions) Add(CreateItem(TSchemaDescription(text)));
}

TLDAPSchemaAttribute* TLDAPSchemaAttributes::GetItems(int index) const {
  // The cast is unchecked and relies on nothing but attribute types being added here; the index is
  // checked by the base method.
  return static_cast<TLDAPSchemaAttribute*>(TLdapSchemaItems::GetItems(index));
}

// Finds names only; an OID has to be looked up with IndexOf.
TLDAPSchemaAttribute* TLDAPSchemaAttributes::GetByName(const QString& name) const {
  const int i = IndexOfName(name);
  return i >= 0 ? GetItems(i) : nullptr;
}

TLdapSchemaItem* TLDAPSchemaAttributes::CreateItem(const TSchemaDescription& d) {
  return new TLDAPSchemaAttribute(FSchema, d);
}

TLDAPSchemaClass* TLDAPSchemaClasses::GetItems(int index) const {
  return static_cast<TLDAPSchemaClass*>(TLdapSchemaItems::GetItems(index));
}

TLDAPSchemaClass* TLDAPSchemaClasses::GetByName(const QString& name) const {
  const int i = IndexOfName(name);
  return i >= 0 ? GetItems(i) : nullptr;
}

TLdapSchemaItem* TLDAPSchemaClasses::CreateItem(const TSchemaDescription& d) {
  return new TLDAPSchemaClass(FSchema, d);
}

TLDAPSchemaSyntax* TLDAPSchemaSyntaxes::GetItems(int index) const {
  return static_cast<TLDAPSchemaSyntax*>(TLdapSchemaItems::GetItems(index));
}

TLdapSchemaItem* TLDAPSchemaSyntaxes::CreateItem(const TSchemaDescription& d) {
  return new TLDAPSchemaSyntax(FSchema, d);
}

TLDAPSchemaMatchingRule* TLDAPSchemaMatchingRules::GetItems(int index) const {
  return static_cast<TLDAPSchemaMatchingRule*>(TLdapSchemaItems::GetItems(index));
}

TLdapSchemaItem* TLDAPSchemaMatchingRules::CreateItem(const TSchemaDescription& d) {
  return new TLDAPSchemaMatchingRule(FSchema, d);
}

TLDAPSchemaMatchingRuleUse* TLDAPSchemaMatchingRuleUses::GetItems(int index) const {
  return static_cast<TLDAPSchemaMatchingRuleUse*>(TLdapSchemaItems::GetItems(index));
}

TLdapSchemaItem* TLDAPSchemaMatchingRuleUses::CreateItem(const TSchemaDescription& d) {
  return new TLDAPSchemaMatchingRuleUse(FSchema, d);
}

// ---------------------------------------------------------------------------
// Schema

TLDAPSchema::TLDAPSchema()
    : FAttributes(std::make_unique<TLDAPSchemaAttributes>(this, true)),
      FObjectClasses(std::make_unique<TLDAPSchemaClasses>(this, true)),
      FSyntaxes(std::make_unique<TLDAPSchemaSyntaxes>(this, true)),
      FMatchingRules(std::make_unique<TLDAPSchemaMatchingRules>(this, true)),
      FMatchingRuleUses(std::make_unique<TLDAPSchemaMatchingRuleUses>(this, true)) {}

TLDAPSchema::~TLDAPSchema() {
  // items hold non-owning lists into the other collections: drop the usage
  // index first, then the collections, none of which looks at another while
  // it is freed
  FUsage.reset();
  FMatchingRuleUses.reset();
  FMatchingRules.reset();
  FObjectClasses.reset();
  FAttributes.reset();
  FSyntaxes.reset();
}

// Each Clear reports to itemsChanged, so the usage index goes together with the attributes and
// classes it numbers.
void TLDAPSchema::Clear() {
  FSyntaxes->Clear();
  FAttributes->Clear();
  FObjectClasses->Clear();
  FMatchingRules->Clear();
  FMatchingRuleUses->Clear();
}

// The usage index is built from these two collections, so changes to the others leave it valid.
// During loading this runs for each added item, and costs little once the index is gone.
void TLDAPSchema::itemsChanged(const TLdapSchemaItems* collection) {
  if (collection == FAttributes.get() || collection == FObjectClasses.get()) FUsage.reset();
}

// Key-to-class lists from (key, class) pairs that come in class order: one
// pass counts, one fills, and a class enters each key's list once.
template <typename ForEachPair>
TLDAPSchema::KeyClasses TLDAPSchema::keyClasses(size_t keys, const ForEachPair& forEachPair) {
  TLDAPSchema::KeyClasses out;
  // Counts are written one slot ahead so that the running sum turns them into start positions. The
  // pairs (0,0), (1,0), (0,2) count as 0, 2, 1 and sum to 0, 2, 3, and the classes become 0, 2, 0:
  // key 0 has classes 0 and 2, key 1 has class 0.
  out.start.assign(keys + 1, 0);
  std::vector<int> last(keys, -1);
  forEachPair([&](int key, int cls) {
    // Looking at the last class is enough to drop repeats because the pairs come in class order;
    // in another order a class could be entered twice.
    if (last[size_t(key)] == cls) return;
    last[size_t(key)] = cls;
    ++out.start[size_t(key) + 1];
  });
  for (size_t k = 0; k < keys; ++k) out.start[k + 1] += out.start[k];
  out.classes.resize(size_t(out.start[keys]));
  std::vector<int> fill(out.start.begin(), out.start.end() - 1);
  // Without this reset the second pass would take a key's final class from the first pass for a
  // repeat and leave its slot unfilled. Both passes must see the same pairs.
  last.assign(keys, -1);
  forEachPair([&](int key, int cls) {
    if (last[size_t(key)] == cls) return;
    last[size_t(key)] = cls;
    out.classes[size_t(fill[size_t(key)]++)] = cls;
  });
  return out;
}

void TLDAPSchema::appendClasses(const KeyClasses& index, int key, std::vector<int>& hits) {
  // Accepts -1, which callers get by subtracting one from a failed hash lookup, and adds nothing
  // for it.
  if (key < 0 || size_t(key) + 1 >= index.start.size()) return;
  hits.insert(hits.end(), index.classes.begin() + index.start[size_t(key)],
              index.classes.begin() + index.start[size_t(key) + 1]);
}

const TLDAPSchema::UsageIndex& TLDAPSchema::usageIndex() const {
  if (FUsage) return *FUsage;
  const TLDAPSchemaAttributes& attrs = *FAttributes;
  // The key arrays are read directly below, not through a lookup, so they must be brought up to
  // date first.
  attrs.index();
  const int count = FObjectClasses->Count();
  // the attribute types of every MUST and MAY list, by their position
  auto forEachUse = [&](const auto& use) {
    // Walking the classes by position gives keyClasses the class order it depends on.
    for (int c = 0; c < count; ++c) {
      const TLDAPSchemaClass* cls = FObjectClasses->GetItems(c);
      for (const TLDAPSchemaAttributes* list : {cls->Must(), cls->May()})
        for (const TLdapSchemaItem* a : list->FItems)
          if (a->FIndex >= 0 && a->FIndex < attrs.Count() && attrs.FItems[size_t(a->FIndex)] == a)
            use(a->FIndex, c);
    }
  };
  // Filling it resolves Must and May lists, but those are non-owning and don't report their
  // additions, so itemsChanged doesn't drop the index while it is being built.
  FUsage = std::make_unique<UsageIndex>();
  FUsage->byName = keyClasses(attrs.FNameFirst.size(), [&](const auto& pair) {
    forEachUse([&](int a, int c) {
      for (int k = attrs.FNameStart[size_t(a)]; k < attrs.FNameStart[size_t(a) + 1]; ++k)
        pair(attrs.FItemNames[size_t(k)], c);
    });
  });
  // Uses are also collected by OID, so a class still counts when its attribute type shares just
  // the OID with the one asked about.
  FUsage->byOid = keyClasses(attrs.FOidFirst.size(), [&](const auto& pair) {
    forEachUse([&](int a, int c) { pair(attrs.FItemOid[size_t(a)], c); });
  });
  return *FUsage;
}

// Appends the positions of the classes that use any attribute type sharing a name or the OID with
// this one. The result may hold repeats and is not sorted; WhichUse takes care of both.
void TLDAPSchema::usersOf(const TLDAPSchemaAttribute* attribute, std::vector<int>& hits) const {
  const UsageIndex& usage = usageIndex();
  const TLDAPSchemaAttributes& attrs = *FAttributes;
  const int a = attribute->FIndex;
  // Comparing the pointer as well proves that the position belongs to this collection, since an
  // item owned elsewhere can carry the same number.
  if (a >= 0 && a < attrs.Count() && attrs.FItems[size_t(a)] == attribute) {
    for (int k = attrs.FNameStart[size_t(a)]; k < attrs.FNameStart[size_t(a) + 1]; ++k)
      appendClasses(usage.byName, attrs.FItemNames[size_t(k)], hits);
    appendClasses(usage.byOid, attrs.FItemOid[size_t(a)], hits);
  } else {
    // an attribute type outside the collection: its keys by lookup
    for (const QString& n : attribute->Name())
      appendClasses(usage.byName, attrs.FByName.value(TLdapSchemaItems::foldName(n), 0) - 1, hits);
    appendClasses(usage.byOid, attrs.FByOid.value(attribute->Oid(), 0) - 1, hits);
  }
  // a name that is written as another type's OID
  for (const QString& n : attribute->Name())
    appendClasses(usage.byOid, attrs.FByOid.value(n, 0) - 1, hits);
}

// ---------------------------------------------------------------------------
// Value matching

namespace {

// The rules whose comparison ignores case, by name and OID. Each compares
// more values as equal than case alone (spaces, hyphens), so taking them as
// case-blind never makes two values one that the server keeps apart.
bool ignoresCase(const QString& rule) {
  // The entries must be in lower case, because the rule is lowered before the search.
  static const QSet<QString> rules{
      QStringLiteral("caseignorematch"),      QStringLiteral("2.5.13.2"),
      QStringLiteral("caseignorelistmatch"),  QStringLiteral("2.5.13.11"),
      QStringLiteral("caseignoreia5match"),   QStringLiteral("1.3.6.1.4.1.1466.109.114.2"),
      QStringLiteral("telephonenumbermatch"), QStringLiteral("2.5.13.20"),
  };
  return rules.contains(rule.toLower());
}

}  // namespace

TValueMatch ValueMatchOf(const TLDAPSchema* Schema, const QString& Attribute) {
  // Unknown means the schema can't tell, while None further down means that the type and its
  // superiors name no equality rule.
  if (!Schema || !Schema->Loaded()) return TValueMatch::Unknown;
  const TLDAPSchemaAttributes* types = Schema->Attributes();
  // Options are cut off before the lookup, so "cn;lang-en" is searched as "cn"; an OID works as
  // well as a name.
  const int i = types->IndexOf(Attribute.section(u';', 0, 0));
  if (i < 0) return TValueMatch::Unknown;
  // A type without a rule of its own takes its superior's (cn that of name);
  // the depth stops a schema whose superiors go round.
  const TLDAPSchemaAttribute* type = types->GetItems(i);
  for (int depth = 0; depth < 32; ++depth) {
    // Judged from the text of the rule, so the matching rules themselves need not be loaded.
    if (!type->EqualityAsStr().isEmpty())
      return ignoresCase(type->EqualityAsStr()) ? TValueMatch::IgnoreCase : TValueMatch::Exact;
    if (type->SuperiorAsStr().isEmpty()) return TValueMatch::None;
    type = type->Superior();
    // A superior is named but the schema doesn't contain it, so the inherited rule can't be
    // determined.
    if (!type) return TValueMatch::Unknown;
  }
  return TValueMatch::Unknown;
}

// Case is ignored for IgnoreCase alone; None and Unknown compare exactly, so values that differ in
// case count as different when the rule isn't known.
bool SameValue(TValueMatch Match, const QString& A, const QString& B) {
  return A.compare(B, Match == TValueMatch::IgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive) ==
         0;
}
