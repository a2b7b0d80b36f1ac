#include "accounts/User.h"

#include <QSet>
#include <utility>

#include "directory/FilterEscape.h"
#include "directory/LDAPClasses.h"
#include "platform/Exception.h"
#include "platform/StrToInt.h"

namespace {

constexpr QChar kRecordSeparator = QChar(30);
constexpr QChar kUnitSeparator = QChar(31);

// The name cut to the count of a "[n]" that follows the code at Pos; Pos is
// moved past it. Without "[" the whole name.
QString countedName(const QString& Name, const QString& Format, qsizetype& Pos) {
  if (Pos >= Format.size() || Format[Pos] != u'[') return Name;
  const qsizetype close = Format.indexOf(u']', Pos + 1);
  if (close < 0) throw Exception(QStringLiteral("Invalid (Unclosed) parameter!"));
  const int count = vx::strToInt(Format.mid(Pos + 1, close - Pos - 1));
  Pos = close + 1;
  return count > 0 ? Name.left(count) : QString();
}

// The filters, %1 the escaped user name, %2 the escaped DN.
constexpr const char* kMemberFilters[GroupKindCount] = {
    "(|(&(objectclass=posixGroup)(memberUid=%1))"
    "(&(|(objectclass=groupOfNames)(objectclass=mailGroup))(member=%2))"
    "(&(objectclass=groupOfUniqueNames)(uniqueMember=%2)))",
    "(&(objectclass=posixGroup)(|(memberUid=%1)(member=%2)(uniqueMember=%2)))",
    "(&(objectclass=sambaGroupMapping)(|(memberUid=%1)(member=%2)(uniqueMember=%2)))",
    "(&(objectclass=mailGroup)(member=%2))"};

constexpr const char* kNonMemberFilters[GroupKindCount] = {
    "(|(&(objectclass=posixGroup)(!(memberUid=%1)))"
    "(&(|(objectclass=groupOfNames)(objectclass=mailGroup))(!(member=%2)))"
    "(&(objectclass=groupOfUniqueNames)(!(uniqueMember=%2))))",
    "(&(objectclass=posixGroup)(!(|(memberUid=%1)(member=%2)(uniqueMember=%2))))",
    "(&(objectclass=sambaGroupMapping)(!(|(memberUid=%1)(member=%2)(uniqueMember=%2))))",
    "(&(objectclass=mailGroup)(!(member=%2)))"};

QString groupFilter(const char* const (&Filters)[GroupKindCount], int Kind, const QString& Uid,
                    const QString& UserDn) {
  if (Kind < 0 || Kind >= GroupKindCount) Kind = gkAllGroups;
  // In one pass, so that nothing of the first value is read as a place.
  const QString values[2] = {EscapeFilterValue(Uid), EscapeFilterValue(UserDn)};
  const QString filter = QString::fromLatin1(Filters[Kind]);
  QString r;
  for (qsizetype i = 0; i < filter.size(); ++i) {
    if (filter[i] == u'%' && i + 1 < filter.size()) {
      r += values[filter[++i] == u'1' ? 0 : 1];
      continue;
    }
    r += filter[i];
  }
  return r;
}

// Where groups hold a user, and by which of his names.
struct TMemberAttribute {
  const char* Name;
  bool ByDn;
};
constexpr TMemberAttribute kMemberAttributes[] = {
    {"memberUid", false}, {"member", true}, {"uniqueMember", true}};

// The value of the attribute that stands for the name; -1 when none. DNs
// compare in their normalized form, user names exactly, as memberUid matches.
int heldValue(const TLdapAttribute* Attribute, const QString& Name, bool ByDn) {
  const QString wanted = ByDn ? NormalizedDn(Name) : Name;
  for (int i = 0; i < Attribute->ValueCount(); ++i) {
    TLdapAttributeData* v = Attribute->Values(i);
    if (!v->IsPresent()) continue;
    const QString text = v->AsString();
    if ((ByDn ? NormalizedDn(text) : text) == wanted) return i;
  }
  return -1;
}

// Takes the old names out of every membership attribute of the group that
// holds them, with New putting the new names in their place. False when no
// attribute held them.
bool takeOutNames(TLdapEntry& Group, const TMemberNames& Old, const TMemberNames* New) {
  bool held = false;
  for (const TMemberAttribute& m : kMemberAttributes) {
    TLdapAttribute* a = Group.Attributes()->AttributeOf(QString::fromLatin1(m.Name));
    if (!a) continue;
    const QString& oldName = m.ByDn ? Old.Dn : Old.Uid;
    const int i = heldValue(a, oldName, m.ByDn);
    if (i < 0) continue;
    held = true;
    const QString newName = New ? (m.ByDn ? New->Dn : New->Uid) : QString();
    if (newName == oldName) continue;
    a->Values(i)->Delete();
    if (New) a->AddValue(newName);
  }
  return held;
}

bool namesDiffer(const TMemberNames& Old, const TMemberNames& New) {
  return Old.Uid != New.Uid || NormalizedDn(Old.Dn) != NormalizedDn(New.Dn);
}

// The DNs of the groups under the session's base that hold the names, every
// one of them: a group left out would keep the old names.
QStringList heldGroups(TLDAPSession* Session, const TMemberNames& Names) {
  TLdapEntryList list;
  const QString missing = SearchEveryGroup(Session, HeldGroupsFilter(Names.Uid, Names.Dn),
                                           {QStringLiteral("cn")}, true, &list);
  if (!missing.isEmpty())
    throw Exception(QStringLiteral("Not every group that holds %1 can be read: %2. Nothing was "
                                   "changed.")
                        .arg(Names.Dn, missing));
  QStringList dns;
  for (TLdapEntry* e : list) dns << e->dn();
  return dns;
}

// Reads the group and writes its change: a Counter above 0 adds the new
// names, below 0 takes the old ones out; Renamed puts the new names in place
// of the old ones the group holds. False, with nothing written, when the old
// names were to go and the group does not hold them. ErrLDAP passes.
bool writeGroup(TLDAPSession* Session, const QString& Dn, int Counter, const TMemberNames& Old,
                const TMemberNames& New, bool Renamed) {
  TLdapEntry group(Session, Dn);
  group.Read();
  const bool held =
      Counter < 0 ? takeOutNames(group, Old, nullptr) : Renamed && takeOutNames(group, Old, &New);
  if (!held && Counter <= 0) return false;
  if (Counter > 0) {
    const TGroupMembership m = GroupMembership(&group, New.Uid, New.Dn);
    group.GetNamedAttribute(m.Attribute)->AddValue(m.Value);
  }
  group.Write();
  return true;
}

}  // namespace

// д, ц and ь: letters a generated user name should not keep.
const QString DefaultTranscodeTable = QStringLiteral(
    u"\u0434\u001fae\u001e\u0446\u001foe\u001e"
    u"\u044c\u001fue\u001e");

QString ExpandNameFormat(const QString& Format, const TNameParts& Parts) {
  QString r;
  qsizetype i = 0;
  while (i < Format.size()) {
    const QChar c = Format[i++];
    if (c != u'%' || i >= Format.size()) {
      r += c;
      continue;
    }
    const QChar code = Format[i++];
    switch (code.unicode()) {
      case u'F':
        r += Parts.FirstName.left(1);
        break;
      case u'L':
        r += Parts.SecondName.left(1);
        break;
      case u'f':
        r += countedName(Parts.FirstName, Format, i);
        break;
      case u'l':
        r += countedName(Parts.SecondName, Format, i);
        break;
      case u'n':
        r += Parts.NetbiosName;
        break;
      case u'u':
        r += Parts.Uid;
        break;
      default:
        r += c;
        r += code;
    }
  }
  return r;
}

QStringList TranscodeList(const QString& Table) {
  return Table.split(kRecordSeparator);
}

QString TranscodeName(const QString& Name, const QStringList& Records) {
  struct Pair {
    QString Source;
    QString Target;
  };
  std::vector<Pair> pairs;
  for (auto it = Records.crbegin(); it != Records.crend(); ++it) {
    const qsizetype sep = it->indexOf(kUnitSeparator);
    if (sep > 0) pairs.push_back({it->left(sep), it->mid(sep + 1)});
  }
  QString r;
  qsizetype i = 0;
  while (i < Name.size()) {
    const Pair* hit = nullptr;
    for (const Pair& p : pairs)
      if (QStringView(Name).mid(i).startsWith(p.Source)) {
        hit = &p;
        break;
      }
    if (hit) {
      r += hit->Target;
      i += hit->Source.size();
    } else {
      r += Name[i++];
    }
  }
  return r;
}

QString MemberGroupsFilter(int Kind, const QString& Uid, const QString& UserDn) {
  return groupFilter(kMemberFilters, Kind, Uid, UserDn);
}

QString NonMemberGroupsFilter(int Kind, const QString& Uid, const QString& UserDn) {
  return groupFilter(kNonMemberFilters, Kind, Uid, UserDn);
}

QString HeldGroupsFilter(const QString& Uid, const QString& UserDn) {
  QString r = QStringLiteral("(|");
  for (int kind = 0; kind < GroupKindCount; ++kind) r += MemberGroupsFilter(kind, Uid, UserDn);
  return r + u')';
}

QString SearchEveryGroup(TLDAPSession* Session, const QString& Filter,
                         const QStringList& Attributes, bool NoValues, TLdapEntryList* Result) {
  {
    TWholeRead whole(Session);
    Session->Search(Filter, Session->Base, LDAP_SCOPE_SUBTREE, Attributes, NoValues, Result);
  }
  return Session->IncompleteSearch();
}

TGroupMembership GroupMembership(TLdapEntry* Group, const QString& Uid, const QString& UserDn) {
  TLdapAttribute* classes = Group->ObjectClass();
  if (classes->IndexOf(QStringLiteral("groupOfUniqueNames")) >= 0)
    return {QStringLiteral("uniqueMember"), UserDn};
  if (classes->IndexOf(QStringLiteral("groupOfNames")) >= 0 ||
      classes->IndexOf(QStringLiteral("mailGroup")) >= 0)
    return {QStringLiteral("member"), UserDn};
  return {QStringLiteral("memberUid"), Uid};
}

void TGroupChanges::Make(const QStringList& ListedDns) {
  if (fMade) return;
  fMade = true;
  for (const QString& dn : ListedDns)
    if (!find(dn)) fItems.push_back({dn, 0});
}

TGroupChanges::Item* TGroupChanges::find(const QString& Dn) {
  for (Item& i : fItems)
    if (i.Dn == Dn) return &i;
  return nullptr;
}

const TGroupChanges::Item* TGroupChanges::find(const QString& Dn) const {
  return const_cast<TGroupChanges*>(this)->find(Dn);
}

void TGroupChanges::Change(const QString& Dn, int Delta) {
  fMade = true;
  if (Item* i = find(Dn))
    i->Counter += Delta;
  else
    fItems.push_back({Dn, Delta});
}

int TGroupChanges::Counter(const QString& Dn) const {
  const Item* i = find(Dn);
  return i ? i->Counter : 0;
}

QStringList TGroupChanges::Pending() const {
  QStringList r;
  for (const Item& i : fItems)
    if (i.Counter != 0) r << i.Dn;
  return r;
}

void TGroupChanges::Prepare(TLDAPSession* Session, const TMemberNames& Old,
                            const TMemberNames& New) {
  fHeld.reset();  // a failed read leaves nothing prepared
  fHeld = namesDiffer(Old, New) ? heldGroups(Session, Old) : QStringList();
}

void TGroupChanges::Apply(TLDAPSession* Session, const TMemberNames& Old, const TMemberNames& New) {
  if (!fHeld) Prepare(Session, Old, New);
  const QStringList held = *std::exchange(fHeld, std::nullopt);
  const bool renamed = namesDiffer(Old, New);
  // The groups to write, each once: the record's, then those that hold the
  // old names without being in it.
  std::vector<std::pair<QString, Item*>> groups;
  QSet<QString> recorded;
  for (Item& item : fItems) {
    if (item.Counter == 0) continue;
    recorded.insert(NormalizedDn(item.Dn));
    groups.emplace_back(item.Dn, &item);
  }
  for (const QString& dn : held)
    if (!recorded.contains(NormalizedDn(dn))) groups.emplace_back(dn, nullptr);
  QStringList failures;
  for (const auto& [dn, item] : groups) {
    try {
      if (!writeGroup(Session, dn, item ? item->Counter : 0, Old, New, renamed))
        failures << QStringLiteral("%1: the user is not a member").arg(dn);
      // Written, or with nothing of the user's to take out.
      if (item) item->Counter = 0;
    } catch (const std::exception& e) {
      failures << QStringLiteral("%1: %2").arg(dn, messageOf(e));
    }
  }
  if (!failures.isEmpty())
    throw Exception(QStringLiteral("These groups were not changed:\n") + failures.join(u'\n'));
}
