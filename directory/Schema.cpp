#include "directory/Schema.h"

#include <algorithm>

#include "platform/Exception.h"

namespace {

// Keywords that stand alone; every other keyword takes one value or a list.
bool isFlagKeyword(const QString& k) {
  static const QStringList flags = {
      QStringLiteral("OBSOLETE"),   QStringLiteral("SINGLE-VALUE"),
      QStringLiteral("COLLECTIVE"), QStringLiteral("NO-USER-MODIFICATION"),
      QStringLiteral("ABSTRACT"),   QStringLiteral("STRUCTURAL"),
      QStringLiteral("AUXILIARY")};
  return flags.contains(k);
}

enum class Tok { Open, Close, Dollar, Quoted, Word, End };

struct Lexer {
  const QString& s;
  qsizetype pos = 0;
  Tok kind = Tok::End;
  QString text;

  explicit Lexer(const QString& str) : s(str) {}

  void next() {
    const qsizetype n = s.size();
    while (pos < n && s.at(pos).isSpace()) ++pos;
    text.clear();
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
      // qdstring: the quote and the backslash travel as \27 and \5C
      kind = Tok::Quoted;
      ++pos;
      while (pos < n && s.at(pos) != u'\'') {
        if (s.at(pos) == u'\\' && pos + 2 < n) {
          const QString hex = s.mid(pos + 1, 2);
          bool ok = false;
          const int code = hex.toInt(&ok, 16);
          if (ok && (code == 0x27 || code == 0x5c)) {
            text += QChar(code);
            pos += 3;
            continue;
          }
        }
        text += s.at(pos++);
      }
      if (pos < n) ++pos;  // closing quote
    } else {
      kind = Tok::Word;
      const qsizetype start = pos;
      while (pos < n) {
        const QChar d = s.at(pos);
        if (d.isSpace() || d == u'(' || d == u')' || d == u'$' || d == u'\'') break;
        ++pos;
      }
      text = s.mid(start, pos - start);
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// TSchemaDescription

TSchemaDescription::TSchemaDescription(const QString& text) {
  Lexer lx(text);
  lx.next();
  if (lx.kind == Tok::Open) lx.next();
  if (lx.kind == Tok::Word || lx.kind == Tok::Quoted) {
    oid_ = lx.text;
    lx.next();
  }
  while (lx.kind != Tok::End && lx.kind != Tok::Close) {
    if (lx.kind != Tok::Word) {  // stray value or separator: skip it
      if (lx.kind == Tok::Open) {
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
    e.keyword = lx.text;
    lx.next();
    if (!isFlagKeyword(e.keyword)) {
      if (lx.kind == Tok::Open) {
        lx.next();
        while (lx.kind != Tok::End && lx.kind != Tok::Close) {
          if (lx.kind == Tok::Word || lx.kind == Tok::Quoted) e.values << lx.text;
          lx.next();
        }
        if (lx.kind == Tok::Close) lx.next();
      } else if (lx.kind == Tok::Word || lx.kind == Tok::Quoted) {
        e.values << lx.text;
        lx.next();
      }
    }
    entries_.push_back(std::move(e));
  }
}

const TSchemaDescription::Entry* TSchemaDescription::find(const QString& keyword) const {
  for (const Entry& e : entries_)
    if (e.keyword == keyword) return &e;
  return nullptr;
}

bool TSchemaDescription::HasKeyword(const QString& keyword) const {
  return find(keyword) != nullptr;
}

QString TSchemaDescription::KeywordValue(const QString& keyword) const {
  const Entry* e = find(keyword);
  return e ? e->values.join(u',') : QString();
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

TLDAPSchemaSyntax* TLDAPSchemaMatchingRule::Syntax() const {
  if (!FSyntax && FSchema) {
    const int i = FSchema->Syntaxes()->IndexOf(FSyntaxAsStr);
    if (i >= 0) FSyntax = FSchema->Syntaxes()->GetItems(i);
  }
  return FSyntax;
}

namespace {

// A new non-owning collection of the attribute types named in the list.
std::unique_ptr<TLDAPSchemaAttributes> resolveNames(TLDAPSchema* schema, const QString& list) {
  auto result = std::make_unique<TLDAPSchemaAttributes>(schema, false);
  if (!schema) return result;
  const TLDAPSchemaAttributes* all = schema->Attributes();
  for (const QString& name : list.split(u',', Qt::SkipEmptyParts)) {
    const int i = all->IndexOf(name);
    if (i >= 0) result->Add(all->GetItems(i));
  }
  return result;
}

}  // namespace

TLDAPSchemaMatchingRuleUse::TLDAPSchemaMatchingRuleUse(TLDAPSchema* schema,
                                                       const TSchemaDescription& d)
    : TLdapSchemaItem(schema, d),
      FObsolete(d.HasKeyword(QStringLiteral("OBSOLETE"))),
      FAppliesStr(d.KeywordValue(QStringLiteral("APPLIES"))) {}

TLDAPSchemaMatchingRuleUse::~TLDAPSchemaMatchingRuleUse() = default;

TLDAPSchemaAttributes* TLDAPSchemaMatchingRuleUse::Applies() const {
  if (!FApplies) FApplies = resolveNames(FSchema, FAppliesStr);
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
  const qsizetype brace = FSyntaxAsStr.indexOf(u'{');
  if (brace >= 0) {
    // "oid{len}": the length bound sits between "{" and the last character
    const QString len = FSyntaxAsStr.mid(brace + 1, FSyntaxAsStr.size() - brace - 2);
    bool ok = false;
    FLength = len.toInt(&ok);
    if (!ok) FLength = 0;
    FSyntaxAsStr.truncate(brace);
  }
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

TLDAPSchemaClasses* TLDAPSchemaAttribute::WhichUse() const {
  if (FWhichUse) return FWhichUse.get();
  FWhichUse = std::make_unique<TLDAPSchemaClasses>(FSchema, false);
  if (!FSchema) return FWhichUse.get();
  const TLDAPSchema::UsageIndex& index = FSchema->usageIndex();
  std::vector<int> hits;
  auto take = [&hits](const QHash<QString, std::vector<int>>& map, const QString& key) {
    const auto it = map.constFind(key);
    if (it != map.constEnd()) hits.insert(hits.end(), it->begin(), it->end());
  };
  for (const QString& n : FName) {
    take(index.byName, n.toCaseFolded());
    take(index.byOid, n);
  }
  take(index.byOid, FOid);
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
  FMustStr = d.KeywordValue(QStringLiteral("MUST"));
  FMayStr = d.KeywordValue(QStringLiteral("MAY"));
}

TLDAPSchemaClass::~TLDAPSchemaClass() = default;

TLDAPSchemaClass* TLDAPSchemaClass::Superior() const {
  return FSchema ? lookup(FSuperior, FSchema->ObjectClasses(), FSuperiorAsStr) : nullptr;
}

TLDAPSchemaAttributes* TLDAPSchemaClass::Must() const {
  if (!FMust) FMust = resolveNames(FSchema, FMustStr);
  return FMust.get();
}

TLDAPSchemaAttributes* TLDAPSchemaClass::May() const {
  if (!FMay) FMay = resolveNames(FSchema, FMayStr);
  return FMay.get();
}

// ---------------------------------------------------------------------------
// Collections

TLdapSchemaItems::TLdapSchemaItems(TLDAPSchema* schema, bool ownsObjects)
    : FSchema(schema), owns_(ownsObjects) {}

TLdapSchemaItems::~TLdapSchemaItems() {
  if (owns_)
    for (TLdapSchemaItem* item : items_) delete item;
}

QString TLdapSchemaItems::foldName(const QString& name) {
  return name.toCaseFolded();
}

TLdapSchemaItem* TLdapSchemaItems::GetItems(int index) const {
  if (index < 0 || index >= Count())
    throw Exception(QStringLiteral("List index out of bounds (%1)").arg(index));
  return items_[size_t(index)];
}

int TLdapSchemaItems::IndexOf(const QString& name) const {
  if (name.isEmpty()) return -1;
  const auto it = byOid_.constFind(name);
  if (it != byOid_.constEnd()) return *it;
  return IndexOfName(name);
}

int TLdapSchemaItems::IndexOfName(const QString& name) const {
  if (name.isEmpty()) return -1;
  return byName_.value(foldName(name), -1);
}

void TLdapSchemaItems::Add(TLdapSchemaItem* item) {
  const int index = Count();
  items_.push_back(item);
  // the first item of an OID or name wins
  if (!byOid_.contains(item->Oid())) byOid_.insert(item->Oid(), index);
  for (const QString& n : item->Name()) {
    const QString key = foldName(n);
    if (!byName_.contains(key)) byName_.insert(key, index);
  }
  if (owns_ && FSchema) FSchema->itemsChanged(this);
}

void TLdapSchemaItems::Clear() {
  if (owns_)
    for (TLdapSchemaItem* item : items_) delete item;
  items_.clear();
  byOid_.clear();
  byName_.clear();
  if (owns_ && FSchema) FSchema->itemsChanged(this);
}

void TLdapSchemaItems::LoadFromStrings(const QStringList& descriptions) {
  items_.reserve(items_.size() + size_t(descriptions.size()));
  for (const QString& text : descriptions) Add(CreateItem(TSchemaDescription(text)));
}

TLDAPSchemaAttribute* TLDAPSchemaAttributes::GetItems(int index) const {
  return static_cast<TLDAPSchemaAttribute*>(TLdapSchemaItems::GetItems(index));
}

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
  usage_.reset();
  FMatchingRuleUses.reset();
  FMatchingRules.reset();
  FObjectClasses.reset();
  FAttributes.reset();
  FSyntaxes.reset();
}

void TLDAPSchema::Clear() {
  FSyntaxes->Clear();
  FAttributes->Clear();
  FObjectClasses->Clear();
  FMatchingRules->Clear();
  FMatchingRuleUses->Clear();
}

void TLDAPSchema::itemsChanged(const TLdapSchemaItems* collection) {
  if (collection == FAttributes.get() || collection == FObjectClasses.get()) usage_.reset();
}

const TLDAPSchema::UsageIndex& TLDAPSchema::usageIndex() const {
  if (usage_) return *usage_;
  usage_ = std::make_unique<UsageIndex>();
  const int count = FObjectClasses->Count();
  auto push = [](std::vector<int>& v, int i) {
    if (v.empty() || v.back() != i) v.push_back(i);
  };
  for (int i = 0; i < count; ++i) {
    const TLDAPSchemaClass* c = FObjectClasses->GetItems(i);
    for (const TLDAPSchemaAttributes* list : {c->Must(), c->May()}) {
      for (int k = 0; k < list->Count(); ++k) {
        const TLdapSchemaItem* a = list->GetItems(k);
        for (const QString& n : a->Name()) push(usage_->byName[n.toCaseFolded()], i);
        push(usage_->byOid[a->Oid()], i);
      }
    }
  }
  return *usage_;
}
