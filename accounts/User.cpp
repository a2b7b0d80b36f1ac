#include "accounts/User.h"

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

void TGroupChanges::Apply(TLDAPSession* Session, const QString& Uid, const QString& UserDn) {
  for (Item& item : fItems) {
    if (item.Counter == 0) continue;
    TLdapEntry group(Session, item.Dn);
    group.Read();
    const TGroupMembership m = GroupMembership(&group, Uid, UserDn);
    TLdapAttribute* attr = group.GetNamedAttribute(m.Attribute);
    if (item.Counter > 0)
      attr->AddValue(m.Value);
    else
      attr->DeleteValue(m.Value);
    group.Write();
    item.Counter = 0;
  }
}
