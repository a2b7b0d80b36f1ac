#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// The server schema: attribute types, object classes, syntaxes, matching rules
// and matching-rule uses, parsed from their RFC 4512 description strings.
// References between items are resolved by name or OID when first read.

class TLDAPSession;
class TLdapAttribute;
class TLDAPSchema;
class TLDAPSchemaAttributes;
class TLDAPSchemaClasses;
class TLDAPSchemaSyntax;
class TLDAPSchemaMatchingRule;
class TLDAPSchemaMatchingRuleUse;

enum TAttributeUsage {
  au_userApplications,
  au_directoryOperation,
  au_distributedOperation,
  au_dSAOperation
};

enum TLDAPClassKind { lck_Abstract, lck_Structural, lck_Auxiliary };

// One description string taken apart into its OID and keyword values. Quoted
// strings are text (a keyword inside a DESC is no keyword), "$" separates list
// elements with or without blanks, and any white space may stand between tokens.
class TSchemaDescription {
 public:
  explicit TSchemaDescription(const QString& text);

  const QString& Oid() const { return FOid; }
  bool HasKeyword(const QString& keyword) const;
  // The value of the first occurrence of the keyword; list elements are joined
  // with commas ("cn,sn"); a missing keyword gives the empty text.
  QString KeywordValue(const QString& keyword) const;
  // The value as a list of its elements (one element for a single value).
  QStringList KeywordList(const QString& keyword) const;

 private:
  struct Entry {
    QStringView keyword;  // into FText
    QStringList values;
  };
  const Entry* find(const QString& keyword) const;

  QString FText;
  QString FOid;
  std::vector<Entry> FEntries;
};

class TLdapSchemaItem {
 public:
  TLdapSchemaItem(TLDAPSchema* schema, const TSchemaDescription& description);
  virtual ~TLdapSchemaItem();
  TLdapSchemaItem(const TLdapSchemaItem&) = delete;
  TLdapSchemaItem& operator=(const TLdapSchemaItem&) = delete;

  TLDAPSchema* Schema() const { return FSchema; }
  const QString& Oid() const { return FOid; }
  const QStringList& Name() const { return FName; }
  const QString& Description() const { return FDescription; }

 protected:
  TLDAPSchema* FSchema;
  QString FOid;
  QStringList FName;
  QString FDescription;

 private:
  friend class TLdapSchemaItems;
  friend class TLDAPSchema;
  int FIndex = -1;  // position in the owning collection
};

class TLDAPSchemaSyntax : public TLdapSchemaItem {
 public:
  TLDAPSchemaSyntax(TLDAPSchema* schema, const TSchemaDescription& description);
};

class TLDAPSchemaMatchingRule : public TLdapSchemaItem {
 public:
  TLDAPSchemaMatchingRule(TLDAPSchema* schema, const TSchemaDescription& description);
  bool Obsolete() const { return FObsolete; }
  const QString& SyntaxAsStr() const { return FSyntaxAsStr; }
  TLDAPSchemaSyntax* Syntax() const;

 private:
  bool FObsolete = false;
  QString FSyntaxAsStr;
  mutable TLDAPSchemaSyntax* FSyntax = nullptr;
};

class TLDAPSchemaMatchingRuleUse : public TLdapSchemaItem {
 public:
  TLDAPSchemaMatchingRuleUse(TLDAPSchema* schema, const TSchemaDescription& description);
  ~TLDAPSchemaMatchingRuleUse() override;
  bool Obsolete() const { return FObsolete; }
  TLDAPSchemaAttributes* Applies() const;

 private:
  bool FObsolete = false;
  QStringList FAppliesNames;
  mutable std::unique_ptr<TLDAPSchemaAttributes> FApplies;
};

class TLDAPSchemaAttribute : public TLdapSchemaItem {
 public:
  TLDAPSchemaAttribute(TLDAPSchema* schema, const TSchemaDescription& description);
  ~TLDAPSchemaAttribute() override;

  bool Collective() const { return FCollective; }
  bool NoUserModification() const { return FNoUserModification; }
  bool SingleValue() const { return FSingleValue; }
  bool Obsolete() const { return FObsolete; }
  int Length() const { return FLength; }
  const QString& SyntaxAsStr() const { return FSyntaxAsStr; }
  const QString& SuperiorAsStr() const { return FSuperiorAsStr; }
  TAttributeUsage Usage() const { return FUsage; }
  const QString& OrderingAsStr() const { return FOrderingAsStr; }
  const QString& EqualityAsStr() const { return FEqualityAsStr; }
  const QString& SubstrAsStr() const { return FSubstrAsStr; }

  TLDAPSchemaAttribute* Superior() const;
  // Equality and Ordering resolve to matching-rule uses, which carry the OID
  // and names of their rule; Substr resolves to a matching rule.
  TLDAPSchemaMatchingRuleUse* Ordering() const;
  TLDAPSchemaMatchingRuleUse* Equality() const;
  TLDAPSchemaMatchingRule* Substr() const;
  TLDAPSchemaSyntax* Syntax() const;
  // The object classes whose MUST or MAY list names this attribute type.
  TLDAPSchemaClasses* WhichUse() const;

 private:
  bool FCollective = false;
  bool FNoUserModification = false;
  bool FSingleValue = false;
  bool FObsolete = false;
  int FLength = 0;
  QString FSyntaxAsStr;
  QString FSuperiorAsStr;
  mutable TLDAPSchemaAttribute* FSuperior = nullptr;
  TAttributeUsage FUsage = au_userApplications;
  QString FOrderingAsStr;
  QString FEqualityAsStr;
  QString FSubstrAsStr;
  mutable TLDAPSchemaMatchingRuleUse* FOrdering = nullptr;
  mutable TLDAPSchemaMatchingRuleUse* FEquality = nullptr;
  mutable TLDAPSchemaMatchingRule* FSubstr = nullptr;
  mutable TLDAPSchemaSyntax* FSyntax = nullptr;
  mutable std::unique_ptr<TLDAPSchemaClasses> FWhichUse;
};

class TLDAPSchemaClass : public TLdapSchemaItem {
 public:
  TLDAPSchemaClass(TLDAPSchema* schema, const TSchemaDescription& description);
  ~TLDAPSchemaClass() override;

  bool Obsolete() const { return FObsolete; }
  TLDAPClassKind Kind() const { return FKind; }
  const QString& SuperiorAsStr() const { return FSuperiorAsStr; }
  // A class that names itself as superior is its own Superior: callers that
  // climb the chain must stop on that.
  TLDAPSchemaClass* Superior() const;
  TLDAPSchemaAttributes* Must() const;
  TLDAPSchemaAttributes* May() const;

 private:
  bool FObsolete = false;
  TLDAPClassKind FKind = lck_Auxiliary;
  QString FSuperiorAsStr;
  QStringList FMustNames;
  QStringList FMayNames;
  mutable std::unique_ptr<TLDAPSchemaAttributes> FMay;
  mutable std::unique_ptr<TLDAPSchemaAttributes> FMust;
  mutable TLDAPSchemaClass* FSuperior = nullptr;
};

// A collection of schema items in the order of the server's values. The
// schema's own collections own their items; the lists that items build
// (Must, May, Applies, WhichUse) refer to them without owning. Lookups by OID
// and by name are hashed; the hashes are built on the first lookup, so the
// many small lists that are only walked never pay for them.
class TLdapSchemaItems {
 public:
  TLdapSchemaItems(TLDAPSchema* schema, bool ownsObjects);
  virtual ~TLdapSchemaItems();
  TLdapSchemaItems(const TLdapSchemaItems&) = delete;
  TLdapSchemaItems& operator=(const TLdapSchemaItems&) = delete;

  TLDAPSchema* Schema() const { return FSchema; }
  int Count() const { return int(FItems.size()); }
  // Raises on an index out of range.
  TLdapSchemaItem* GetItems(int index) const;
  // -1 for an empty name; else the first item whose OID equals the name
  // exactly; else the first whose names hold it without regard to case.
  int IndexOf(const QString& name) const;

  // Appends an item (taken over when the collection owns its items).
  void Add(TLdapSchemaItem* item);
  void Clear();
  // Makes one item of this collection's class per description string.
  void LoadFromStrings(const QStringList& descriptions);
  // The same for the text of every value of a directory attribute.
  void LoadFromAttribute(const TLdapAttribute* attribute);

 protected:
  // The item class this collection makes for a description.
  virtual TLdapSchemaItem* CreateItem(const TSchemaDescription& description) = 0;
  // The first item with the name (not the OID); -1 when none.
  int IndexOfName(const QString& name) const;

  TLDAPSchema* FSchema;

 private:
  friend class TLDAPSchema;
  static QString foldName(const QString& name);
  // Brings the hashes up to the items added since the last lookup.
  void index() const;
  struct KeyArena;
  int keyOf(QHash<QStringView, int>& keys, std::vector<int>& first, QStringView key,
            int item) const;

  bool FOwns;
  std::vector<TLdapSchemaItem*> FItems;
  // Every distinct OID and folded name is a key with a number; the hashes
  // give the number plus one, and the vectors the first item of each key and
  // the keys of each item, so that joins over the schema need no more hashing.
  // the key texts lie side by side, so that a lookup touches little memory
  mutable QHash<QStringView, int> FByOid;
  mutable QHash<QStringView, int> FByName;
  mutable std::unique_ptr<KeyArena> FKeyTexts;
  mutable std::vector<int> FOidFirst;
  mutable std::vector<int> FNameFirst;
  mutable std::vector<int> FItemOid;
  mutable std::vector<int> FNameStart;  // item i: FItemNames[FNameStart[i]..FNameStart[i+1])
  mutable std::vector<int> FItemNames;
  mutable size_t FIndexed = 0;
};

class TLDAPSchemaAttributes : public TLdapSchemaItems {
 public:
  using TLdapSchemaItems::TLdapSchemaItems;
  TLDAPSchemaAttribute* GetItems(int index) const;
  // The first attribute type whose names hold the name ignoring case; OIDs are
  // not looked at.
  TLDAPSchemaAttribute* GetByName(const QString& name) const;

 protected:
  TLdapSchemaItem* CreateItem(const TSchemaDescription& description) override;
};

class TLDAPSchemaClasses : public TLdapSchemaItems {
 public:
  using TLdapSchemaItems::TLdapSchemaItems;
  TLDAPSchemaClass* GetItems(int index) const;
  TLDAPSchemaClass* GetByName(const QString& name) const;

 protected:
  TLdapSchemaItem* CreateItem(const TSchemaDescription& description) override;
};

class TLDAPSchemaSyntaxes : public TLdapSchemaItems {
 public:
  using TLdapSchemaItems::TLdapSchemaItems;
  TLDAPSchemaSyntax* GetItems(int index) const;

 protected:
  TLdapSchemaItem* CreateItem(const TSchemaDescription& description) override;
};

class TLDAPSchemaMatchingRules : public TLdapSchemaItems {
 public:
  using TLdapSchemaItems::TLdapSchemaItems;
  TLDAPSchemaMatchingRule* GetItems(int index) const;

 protected:
  TLdapSchemaItem* CreateItem(const TSchemaDescription& description) override;
};

class TLDAPSchemaMatchingRuleUses : public TLdapSchemaItems {
 public:
  using TLdapSchemaItems::TLdapSchemaItems;
  TLDAPSchemaMatchingRuleUse* GetItems(int index) const;

 protected:
  TLdapSchemaItem* CreateItem(const TSchemaDescription& description) override;
};

class TLDAPSchema {
 public:
  // Loads the schema of the session at once; never raises for a failed load
  // (test Loaded).
  explicit TLDAPSchema(TLDAPSession* session);
  // An empty schema without a session, filled by the caller through the
  // collections' LoadFromStrings.
  TLDAPSchema();
  ~TLDAPSchema();
  TLDAPSchema(const TLDAPSchema&) = delete;
  TLDAPSchema& operator=(const TLDAPSchema&) = delete;

  // Reads the subschema subentry named by the root DSE again.
  void Load();
  // Empties the five collections; Loaded and DN stay as they are.
  void Clear();

  TLDAPSession* Session() const { return FSession; }
  const QString& DN() const { return FDn; }
  bool Loaded() const { return FLoaded; }
  TLDAPSchemaClasses* ObjectClasses() const { return FObjectClasses.get(); }
  TLDAPSchemaAttributes* Attributes() const { return FAttributes.get(); }
  TLDAPSchemaSyntaxes* Syntaxes() const { return FSyntaxes.get(); }
  TLDAPSchemaMatchingRules* MatchingRules() const { return FMatchingRules.get(); }
  TLDAPSchemaMatchingRuleUses* MatchingRuleUses() const { return FMatchingRuleUses.get(); }

 private:
  friend class TLDAPSchemaAttribute;
  friend class TLdapSchemaItems;

  // The classes, in schema order and once each, whose MUST or MAY lists
  // hold an attribute type with a given name key or OID key of the attribute
  // collection; built once for every WhichUse.
  struct KeyClasses {
    std::vector<int> start;  // key k: classes[start[k]..start[k+1])
    std::vector<int> classes;
  };
  struct UsageIndex {
    KeyClasses byName;
    KeyClasses byOid;
  };
  const UsageIndex& usageIndex() const;
  template <typename ForEachPair>
  static KeyClasses keyClasses(size_t keys, const ForEachPair& forEachPair);
  static void appendClasses(const KeyClasses& index, int key, std::vector<int>& hits);
  // The positions of the classes that use the attribute type, unsorted.
  void usersOf(const TLDAPSchemaAttribute* attribute, std::vector<int>& hits) const;
  void itemsChanged(const TLdapSchemaItems* collection);

  TLDAPSession* FSession = nullptr;
  std::unique_ptr<TLDAPSchemaAttributes> FAttributes;
  std::unique_ptr<TLDAPSchemaClasses> FObjectClasses;
  std::unique_ptr<TLDAPSchemaSyntaxes> FSyntaxes;
  std::unique_ptr<TLDAPSchemaMatchingRules> FMatchingRules;
  std::unique_ptr<TLDAPSchemaMatchingRuleUses> FMatchingRuleUses;
  bool FLoaded = false;
  QString FDn;
  mutable std::unique_ptr<UsageIndex> FUsage;
};

// How the server compares two values of an attribute type, by the equality
// rule of the type or of its superiors, as far as the program follows it.
enum class TValueMatch {
  Unknown,     // no loaded schema, or the type is not in it
  None,        // no equality rule: the server compares no values (jpegPhoto)
  Exact,       // by the characters: case-exact rules and every rule not followed here
  IgnoreCase,  // letters of either case are the same (the caseIgnore rules)
};
// The match of an attribute named by any name of its type (options after
// ";" left aside) or its OID.
[[nodiscard]] TValueMatch ValueMatchOf(const TLDAPSchema* Schema, const QString& Attribute);
// Two texts are the same value: ignoring case for IgnoreCase, else by their
// characters (the bytes the server gets).
[[nodiscard]] bool SameValue(TValueMatch Match, const QString& A, const QString& B);
