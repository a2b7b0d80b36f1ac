#include "browser/EntryCopy.h"

#include <ldap.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/Schema.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"

namespace {

const QString kAllObjects = QStringLiteral("(objectClass=*)");

QStringList rdnsOf(const QString& dn) {
  QStringList out;
  for (QString d = dn.trimmed(); !d.isEmpty(); d = ParentDn(d).trimmed()) out << FirstRdn(d).trimmed();
  return out;
}

// The selected DN at or above the normalised DN, or an empty text.
QString selectedAbove(const QString& normalized, const QHash<QString, QString>& selected) {
  for (QString d = normalized; !d.isEmpty(); d = ParentDn(d)) {
    auto it = selected.constFind(d);
    if (it != selected.constEnd()) return *it;
  }
  return QString();
}

// The selected DNs without those below (or equal to) another one, in order.
QStringList topsOf(const QStringList& Dns) {
  QHash<QString, QString> selected;
  for (const QString& dn : Dns) selected.insert(NormalizedDn(dn), dn);
  QSet<QString> taken;
  QStringList tops;
  for (const QString& dn : Dns) {
    const QString n = NormalizedDn(dn);
    if (taken.contains(n) || !selectedAbove(ParentDn(n), selected).isEmpty()) continue;
    taken.insert(n);
    tops << dn;
  }
  return tops;
}

// Every selected DN at or below one of the processed tops.
void markDone(const QStringList& Dns, const QSet<QString>& doneTops, TEntryOpResult& r) {
  for (const QString& dn : Dns) {
    for (QString d = NormalizedDn(dn); !d.isEmpty(); d = ParentDn(d))
      if (doneTops.contains(d)) {
        if (!r.Done.contains(dn)) r.Done << dn;
        break;
      }
  }
}

// Error asking shared by the three operations.
class TErrorAsker {
 public:
  TErrorAsker(const TEntryOpHooks& Hooks, TEntryOpResult& Result)
      : fHooks(Hooks), fResult(Result) {}
  // False when the operator cancelled.
  bool failed(const QString& Dn, const std::exception& e) {
    ++fResult.Failed;
    if (fSkipAll) return true;
    const QString text = Dn + QStringLiteral(": ") + messageOf(e);
    asking(true);
    const TBatchAnswer answer = fHooks.AskError ? fHooks.AskError(text) : AskSkipRecord(text);
    asking(false);
    switch (answer) {
      case TBatchAnswer::SkipAll:
        fSkipAll = true;
        return true;
      case TBatchAnswer::Skip:
        return true;
      case TBatchAnswer::Cancel:
        break;
    }
    fResult.Cancelled = true;
    return false;
  }
  void asking(bool On) const {
    if (fHooks.Asking) fHooks.Asking(On);
  }
  bool progress(int Done, int Total) {
    if (!fHooks.Progress || fHooks.Progress(Done, Total)) return true;
    fResult.Aborted = true;
    return false;
  }

 private:
  const TEntryOpHooks& fHooks;
  TEntryOpResult& fResult;
  bool fSkipAll = false;
};

// The whole subtree of Dn, parents before their children. No events are let
// through while the session reads.
using TEntries = std::vector<std::pair<int, TLdapEntry*>>;  // depth, entry

void readSubtree(TLDAPSession* Session, const QString& Dn, bool NoValues, TLdapEntryList& List,
                 TEntries& Sorted) {
  {
    TWholeRead whole(Session);
    Session->Search(kAllObjects, Dn, LDAP_SCOPE_SUBTREE,
                    NoValues ? QStringList{QStringLiteral("1.1")} : QStringList{}, NoValues, &List);
  }
  Sorted.clear();
  for (TLdapEntry* e : List) Sorted.emplace_back(int(rdnsOf(e->dn()).size()), e);
  std::stable_sort(Sorted.begin(), Sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

// A subtree the server gave only in part would be copied, moved or deleted
// as if it were whole: nothing is changed then.
void requireWholeRead(TLDAPSession* Session, const QString& Dn) {
  if (!Session->IncompleteSearch().isEmpty())
    throw Exception(QStringLiteral("Not every entry below %1 can be read: %2. Nothing was changed.")
                        .arg(UnescapeDnString(Dn), Session->IncompleteSearch()));
}

using TRdnPairs = QList<QPair<QString, QByteArray>>;

// As the server compares names: attribute names and values ignoring case.
bool holdsPair(const TRdnPairs& Pairs, const QString& Name, const QString& Value) {
  return std::any_of(Pairs.begin(), Pairs.end(), [&](const auto& p) {
    return SameAttributeName(p.first, Name) &&
           QString::fromUtf8(p.second).compare(Value, Qt::CaseInsensitive) == 0;
  });
}

// Active Directory as the program detects it elsewhere: by the root DSE.
bool isActiveDirectory(TLDAPSession* Target) {
  try {
    if (auto* connection = dynamic_cast<TConnection*>(Target))
      return connection->DirectoryType() == dtActiveDirectory;
    return !Target
                ->Lookup(QString(), QStringLiteral("(objectclass=*)"),
                         QStringLiteral("isGlobalCatalogReady"), LDAP_SCOPE_BASE)
                .isEmpty();
  } catch (const std::exception&) {
    return false;  // then only what the schema says is left out
  }
}

// The attributes the target directory sets itself, folded to lower case: an
// add that names one is refused (Active Directory: "replmd_add: it's not
// allowed to add an object with objectGUID!"). They are those its schema marks
// NO-USER-MODIFICATION, which a DC gives every systemOnly attribute, though
// it reads them back to the user as ordinary ones. objectClass, systemOnly on
// a DC too, is what an add must name. A DC also sets the primary group of a
// new account itself ("The primary group isn't settable on add operations!").
QSet<QString> ownedAttributes(TLDAPSession* Target) {
  QSet<QString> owned;
  std::unique_ptr<TLDAPSchema> read;
  auto* connection = dynamic_cast<TConnection*>(Target);
  TLDAPSchema* schema = connection ? connection->Schema() : nullptr;
  if (!schema) {
    read = std::make_unique<TLDAPSchema>(Target);
    schema = read.get();
  }
  if (!schema->Loaded()) return owned;
  for (int i = 0; i < schema->Attributes()->Count(); ++i) {
    auto* a = static_cast<TLDAPSchemaAttribute*>(schema->Attributes()->GetItems(i));
    if (!a->NoUserModification()) continue;
    for (const QString& name : a->Name()) owned.insert(name.toLower());
  }
  owned.remove(QStringLiteral("objectclass"));
  if (isActiveDirectory(Target)) owned.insert(QStringLiteral("primarygroupid"));
  return owned;
}

// An attribute name without its options ("member;range=0-1499").
QString baseName(const QString& Name) { return Name.section(u';', 0, 0).toLower(); }

// The copy of Source below its new DN: every present value. Renamed, each
// pair of the old RDN that the new one lacks gives up its value and each new
// pair adds its own; a pair in both keeps the stored value as it is.
std::unique_ptr<TLdapEntry> copyOf(TLdapEntry* Source, TLDAPSession* Target, const QString& NewDn,
                                   bool Renamed, const QSet<QString>& Owned) {
  auto copy = std::make_unique<TLdapEntry>(Target, NewDn);
  const TRdnPairs oldPairs = Renamed ? RdnPairs(Source->dn()) : TRdnPairs();
  const TRdnPairs newPairs = Renamed ? RdnPairs(NewDn) : TRdnPairs();
  TRdnPairs dropped;
  for (const auto& [name, value] : oldPairs)
    if (!holdsPair(newPairs, name, QString::fromUtf8(value))) dropped.append({name, value});
  for (const TLdapAttribute* a : *Source->Attributes()) {
    if (Owned.contains(baseName(a->Name()))) continue;
    TLdapAttribute* to = copy->GetNamedAttribute(a->Name());
    for (int i = 0; i < a->ValueCount(); ++i) {
      TLdapAttributeData* v = a->Values(i);
      if (!v->IsPresent()) continue;
      if (!dropped.isEmpty() && holdsPair(dropped, a->Name(), v->AsString())) continue;
      to->AddValue(v->Data())->SetUtf8(v->Utf8());
    }
  }
  for (const auto& [name, value] : newPairs) {
    const QString text = QString::fromUtf8(value);
    if (holdsPair(oldPairs, name, text)) continue;
    TLdapAttribute* naming = copy->GetNamedAttribute(name);
    if (naming->IndexOf(text) < 0) naming->AddValue(text);
  }
  return copy;
}

// Deletes the entries deepest first; one whose descendants were not all
// deleted is not tried. False when cancelled or ended by a hook.
bool deleteDeepestFirst(TLDAPSession* Session, const TEntries& Sorted, TEntryOpResult& r,
                        TErrorAsker& Asker, int& Done, int Total) {
  QSet<QString> blocked;  // normalised DNs with a descendant left
  for (auto it = Sorted.rbegin(); it != Sorted.rend(); ++it) {
    const QString dn = it->second->dn();
    const QString n = NormalizedDn(dn);
    if (blocked.contains(n)) {
      ++r.Skipped;
      blocked.insert(ParentDn(n));
    } else {
      try {
        Session->DeleteEntry(dn);
        r.Deleted.insert(n);
      } catch (const std::exception& e) {
        blocked.insert(ParentDn(n));
        if (!Asker.failed(dn, e)) return false;
      }
    }
    if (!Asker.progress(++Done, Total)) return false;
  }
  return true;
}

void refuseTargetInside(const QStringList& Tops, const QString& TargetDn) {
  QHash<QString, QString> selected;
  for (const QString& dn : Tops) selected.insert(NormalizedDn(dn), dn);
  const QString inside = selectedAbove(NormalizedDn(TargetDn), selected);
  if (!inside.isEmpty())
    throw Exception(
        QStringLiteral("%1 cannot be copied or moved into itself!").arg(UnescapeDnString(inside)));
}

bool renameAll(TLDAPSession* Session, const QStringList& Tops, bool Single, const QString& TargetDn,
               const QString& TargetRdn, TEntryOpResult& r, TErrorAsker& Asker,
               QSet<QString>& doneTops) {
  int done = 0;
  for (const QString& dn : Tops) {
    const QString rdn = Single && !TargetRdn.isEmpty() ? TargetRdn : FirstRdn(dn).trimmed();
    try {
      Session->RenameEntry(dn, rdn, TargetDn, true);
      ++r.Written;
      r.Moved.insert(dn, rdn + u',' + TargetDn);
      doneTops.insert(NormalizedDn(dn));
    } catch (const std::exception& e) {
      if (!Asker.failed(dn, e)) return false;
    }
    if (!Asker.progress(++done, int(Tops.size()))) return false;
  }
  return true;
}

}  // namespace

TBatchAnswer AskSkipRecord(const QString& Message) {
  // Captions in the order Yes, No, Ok, Cancel, ..., YesToAll.
  const QStringList captions{QStringLiteral("&Skip"), {}, {}, QStringLiteral("&Cancel"), {}, {}, {},
                             {}, {}, QStringLiteral("Skip &all")};
  return BatchAnswerOf(vx::interaction().questionWithCaptions(
      vx::MessageKind::Error, QStringLiteral("Error"), Message + QStringLiteral("\nSkip this record?"),
      vx::btYes | vx::btCancel | vx::btYesToAll, captions, QString(), nullptr,
      vx::ModalResult::Cancel));
}

TEntryOpResult CopyEntries(TLDAPSession* Source, const QStringList& Dns, TLDAPSession* Target,
                           const QString& TargetDn, const QString& TargetRdn, bool Move,
                           const TEntryOpHooks& Hooks) {
  TEntryOpResult r;
  const QStringList tops = topsOf(Dns);
  if (Target == Source) refuseTargetInside(tops, TargetDn);
  TErrorAsker asker(Hooks, r);
  QSet<QString> doneTops;
  if (Move && Target == Source) {
    renameAll(Source, tops, Dns.size() == 1, TargetDn, TargetRdn, r, asker, doneTops);
    if (!r.Aborted) markDone(Dns, doneTops, r);
    return r;
  }

  // Every subtree is read before anything is written, so the total is known.
  std::vector<std::unique_ptr<TLdapEntryList>> lists;
  std::vector<TEntries> sorted;
  int total = 0;
  for (const QString& top : tops) {
    auto list = std::make_unique<TLdapEntryList>(true);
    TEntries entries;
    try {
      readSubtree(Source, top, false, *list, entries);
    } catch (const std::exception& e) {
      if (!asker.failed(top, e)) return r;
      continue;
    }
    requireWholeRead(Source, top);
    total += int(entries.size());
    lists.push_back(std::move(list));
    sorted.push_back(std::move(entries));
  }
  if (Move) total *= 2;

  const QSet<QString> owned = ownedAttributes(Target);
  int done = 0;
  for (const TEntries& entries : sorted) {
    if (entries.empty()) continue;
    TLdapEntry* top = entries.front().second;
    const int topDepth = entries.front().first;
    const QString topN = NormalizedDn(top->dn());
    const bool rename = Dns.size() == 1 && !TargetRdn.isEmpty();
    const QString newTop =
        (rename ? TargetRdn : FirstRdn(top->dn()).trimmed()) + u',' + TargetDn;
    QSet<QString> failed;  // normalised source DNs not written
    for (const auto& [depth, e] : entries) {
      const QString n = NormalizedDn(e->dn());
      if (n != topN && failed.contains(ParentDn(n))) {
        ++r.Skipped;
        failed.insert(n);
      } else {
        QString newDn = newTop;
        if (depth > topDepth) newDn.prepend(rdnsOf(e->dn()).mid(0, depth - topDepth).join(u',') + u',');
        try {
          copyOf(e, Target, newDn, n == topN && rename, owned)->Write();
          ++r.Written;
        } catch (const std::exception& x) {
          failed.insert(n);
          if (!asker.failed(newDn, x)) return r;
        }
      }
      if (!asker.progress(++done, total)) return r;
    }
    if (!failed.isEmpty()) {
      done += Move ? int(entries.size()) : 0;
      continue;
    }
    if (Move) {
      const int deletedBefore = int(r.Deleted.size());
      if (!deleteDeepestFirst(Source, entries, r, asker, done, total)) return r;
      if (int(r.Deleted.size()) - deletedBefore != int(entries.size())) continue;
      r.Moved.insert(top->dn(), newTop);
    }
    doneTops.insert(topN);
  }
  markDone(Dns, doneTops, r);
  return r;
}

TEntryOpResult DeleteEntries(TLDAPSession* Source, const QStringList& Dns,
                             const TEntryOpHooks& Hooks) {
  TEntryOpResult r;
  TErrorAsker asker(Hooks, r);
  const QStringList tops = topsOf(Dns);
  QSet<QString> selected;
  for (const QString& dn : Dns) selected.insert(NormalizedDn(dn));

  TLdapEntryList found(true);
  TEntries all;
  int below = 0;
  for (const QString& top : tops) {
    TEntries entries;
    try {
      readSubtree(Source, top, true, found, entries);
    } catch (const std::exception& e) {
      if (!asker.failed(top, e)) return r;
      continue;
    }
    requireWholeRead(Source, top);
  }
  // One list for all subtrees: deepest first across them.
  for (TLdapEntry* e : found) {
    all.emplace_back(int(rdnsOf(e->dn()).size()), e);
    if (!selected.contains(NormalizedDn(e->dn()))) ++below;
  }
  if (all.empty()) return r;
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  const int count = int(all.size()) - below;
  QString text = count == 1 ? QStringLiteral("Delete \"%1\"?").arg(UnescapeDnString(tops.front()))
                            : QStringLiteral("Delete %1 objects?").arg(count);
  if (below > 0) text += u'\n' + QStringLiteral("%1 entries below them are deleted too.").arg(below);
  asker.asking(true);
  const vx::ModalResult answer =
      vx::interaction().question(vx::MessageKind::Confirmation, QStringLiteral("Confirm"), text,
                                 vx::btYes | vx::btNo, vx::ModalResult::No);
  asker.asking(false);
  if (answer != vx::ModalResult::Yes) {
    r.Cancelled = true;
    return r;
  }
  int done = 0;
  if (!deleteDeepestFirst(Source, all, r, asker, done, int(all.size())) && r.Aborted) return r;
  for (const QString& dn : Dns)
    if (r.Deleted.contains(NormalizedDn(dn)) && !r.Done.contains(dn)) r.Done << dn;
  return r;
}

void FollowEntryOp(TLdapEntryList* Entries, const TEntryOpResult& Result) {
  QHash<QString, QString> moved;  // normalised old DN -> new DN
  for (auto it = Result.Moved.constBegin(); it != Result.Moved.constEnd(); ++it)
    moved.insert(NormalizedDn(it.key()), it.value());
  Entries->DeleteIf([&](TLdapEntry* e) {
    const QString n = NormalizedDn(e->dn());
    if (Result.Deleted.contains(n)) return true;
    if (moved.isEmpty()) return false;
    int levels = 0;
    for (QString d = n; !d.isEmpty(); d = ParentDn(d), ++levels) {
      auto m = moved.constFind(d);
      if (m == moved.constEnd()) continue;
      QString newDn = *m;
      if (levels > 0) newDn.prepend(rdnsOf(e->dn()).mid(0, levels).join(u',') + u',');
      e->Renamed(newDn);
      break;
    }
    return false;
  });
}
