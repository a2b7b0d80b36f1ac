#include "directory/DBConnection.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <climits>
#include <vector>

#include "directory/Ast.h"
#include "directory/Config.h"
#include "directory/Ldif.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"

namespace {

[[noreturn]] void ldapFailure(int code, const QString& text) {
  throw ErrLDAP(unsigned(code), 0, QStringLiteral("LDAP error! %1: %2.").arg(LdapErrorText(code), text));
}

// Entries handed out are in the state of entries read from a server.
void markBrowsed(TLdapEntry* Entry) {
  for (TLdapAttributeList* list : {Entry->Attributes(), Entry->OperationalAttributes()})
    for (TLdapAttribute* a : *list) {
      a->SetState(asBrowse);
      for (int i = 0; i < a->ValueCount(); ++i)
        if (TLdapAttributeData* v = a->Values(i); v->IsPresent()) v->SetModOp(ModOpUnchanged);
    }
  Entry->SetState(esBrowse);
}

// The bytes of the values an attribute holds (those pending deletion and the
// empty ones left out).
QList<QByteArray> presentValues(const TLdapAttribute* a) {
  QList<QByteArray> values;
  for (int i = 0; i < a->ValueCount(); ++i) {
    const TLdapAttributeData* v = a->Values(i);
    if (v->IsPresent() && v->DataSize() > 0) values << v->Data();
  }
  return values;
}

// Replaces the values of the node's attribute, keeping its place; an empty
// list removes it.
void setNodeValues(TEntryNode* Node, const QString& Name, const QList<QByteArray>& Values) {
  TLdapAttributeList* list = Node->Attributes();
  const int at = list->IndexOf(Name);
  QString name = Name;
  if (at >= 0) {
    name = list->Items(at)->Name();
    list->Remove(at);
  }
  if (Values.isEmpty()) return;
  TLdapAttribute* a = list->Add(name);
  if (at >= 0) list->Move(list->Count() - 1, at);
  a->SetState(asBrowse);
  const TLdapEntryStates state = Node->State();
  Node->SetState(esReading);  // values come in unchanged
  for (const QByteArray& v : Values) a->AddValue()->SetData(v);
  Node->SetState(state);
}

// An existing entry's changes, as the session's modify request carries them.
void applyModify(const TLdapEntry* From, TEntryNode* Node) {
  for (const TLdapAttribute* a : *From->Attributes()) {
    const TLdapAttributeStates st = a->State();
    if (st & asDeleted) {
      setNodeValues(Node, a->Name(), {});
      continue;
    }
    if (!(st & asModified)) continue;
    if (a->InReplaceSet()) {
      setNodeValues(Node, a->Name(), presentValues(a));
      continue;
    }
    const TLdapAttribute* current = Node->Attributes()->AttributeOf(a->Name());
    QList<QByteArray> values = current ? presentValues(current) : QList<QByteArray>();
    QSet<QByteArray> held(values.begin(), values.end());
    bool changed = false;
    for (int i = 0; i < a->ValueCount(); ++i) {
      const TLdapAttributeData* v = a->Values(i);
      if (v->ModOp() == ModOpAdd && v->DataSize() > 0 && !held.contains(v->Data())) {
        held.insert(v->Data());
        values << v->Data();
        changed = true;
      } else if (v->ModOp() == ModOpDelete && held.remove(v->Data())) {
        values.removeAll(v->Data());
        changed = true;
      }
    }
    if (changed) setNodeValues(Node, a->Name(), values);
  }
}

bool isDnLine(const TLdifLine& l) {
  return l.Text.startsWith(QLatin1String("dn:"), Qt::CaseInsensitive);
}

// The line of a record's "dn", for messages.
int dnLine(const QList<TLdifLine>& lines) {
  for (const TLdifLine& l : lines)
    if (isDnLine(l)) return l.Line;
  return lines.isEmpty() ? 0 : lines.front().Line;
}

// A record, not a version line alone or the blank lines at the end.
bool hasDn(const QList<TLdifLine>& lines) {
  return std::any_of(lines.begin(), lines.end(), isDnLine);
}

// The records left out for a DN read before, as "Line 7: cn=b,dc=x".
void reportRepeatedDns(const QString& ldifFile, const QStringList& records) {
  constexpr int kShown = 20;
  QString list;
  for (int i = 0; i < records.size() && i < kShown; ++i)
    list += QStringLiteral("\n    ") + records[i];
  if (records.size() > kShown)
    list += QStringLiteral("\n    ... and %1 more").arg(records.size() - kShown);
  vx::interaction().message(
      vx::MessageKind::Warning, QStringLiteral("Open LDIF"),
      QStringLiteral("%1 record(s) of the LDIF file \"%2\" repeat the DN of a record before "
                     "them and were left out; the first record of each DN is kept:%3")
          .arg(records.size())
          .arg(ldifFile, list));
}

}  // namespace

// ---------------------------------------------------------------------------

TDBConnection::TDBConnection(TDBAccount* Account, const TLoadCallback& CallbackProc)
    : TConnection(Account) {
  FRoot = std::make_unique<TEntryNode>(this, QString());
  Account->SetLdapVersion(LDAP_VERSION3);
  load(CallbackProc);
  Account->SetBase(Base);
}

TDBConnection::~TDBConnection() {
  fDestroying = true;
  try {
    Disconnect();
  } catch (const EAbort&) {
    // The person cancelled: an abort is silent by design.
  } catch (const std::exception& e) {
    vx::showError(messageOf(e));
  }
}

TDBAccount* TDBConnection::DBAccount() const {
  return static_cast<TDBAccount*>(Account());
}

namespace {

// A file as the question shows it: where the name leads, every link
// followed, and the name as written when that differs.
QString shownFile(const QString& path) {
  const QString resolved = QFileInfo(path).canonicalFilePath();
  if (resolved.isEmpty()) return QStringLiteral("%1 (not found)").arg(path);
  return resolved == path ? path : QStringLiteral("%1 \u2192 %2").arg(path, resolved);
}

// An LDIF from elsewhere may name any file of this computer as a value. The
// person is shown every one, by where it leads, before any is read; without a
// person, or when refused, none is read (and the first such value fails the
// load). What is agreed to is the file each name led to when asked.
QList<TLDIF::TAgreedFile> agreedUrlFiles(const QString& ldifFile,
                                         const QList<TLDIF::TUrlFile>& urls) {
  QStringList paths;
  for (const TLDIF::TUrlFile& u : urls)
    if (!paths.contains(u.Path)) paths << u.Path;
  QList<TLDIF::TAgreedFile> files;
  QStringList shown;
  for (const QString& p : std::as_const(paths)) {
    files << TLDIF::AgreedFile(p);
    shown << shownFile(p);
  }
  const QString text =
      QStringLiteral(
          "The LDIF file \"%1\" takes values from %2 file(s) of this computer, listed below.\n\n"
          "Read these files? What they hold becomes values of the entries, which a "
          "save or a copy to a server carries on.")
          .arg(ldifFile)
          .arg(paths.size());
  const vx::ModalResult answer = vx::interaction().questionWithList(
      vx::MessageKind::Confirmation, QStringLiteral("Open LDIF"), text, shown,
      vx::btYes | vx::btNo, vx::ModalResult::No);
  return answer == vx::ModalResult::Yes ? files : QList<TLDIF::TAgreedFile>();
}

}  // namespace

void TDBConnection::load(const TLoadCallback& callback) {
  FLoading = true;
  TLDIFFile ldif(DBAccount()->FileName(), fmRead);
  if (const QList<TLDIF::TUrlFile> urls = ldif.UrlFiles(); !urls.isEmpty())
    ldif.SetUrlFiles(agreedUrlFiles(DBAccount()->FileName(), urls));
  fEncoding = ldif.Encoding();
  bool abort = false;
  // As slapadd -c and the readers of other tools do, a record that repeats a
  // DN is left out and the file still opens.
  QStringList repeated;
  while (!ldif.Eof() && !abort) {
    auto node = std::make_unique<TEntryNode>(this, QString());
    ldif.ReadRecord(node.get());
    const bool root = node->dn().isEmpty();
    if (!hasDn(ldif.RecordLines()) || (node->State() & esDeleted)) {
      // A version line alone, the blank lines at the end, or a delete record
      // (carried out by the reader).
    } else if (node->State() & esBrowse) {
      // A modify record: the reader read the loaded node and changed its copy.
      applyModify(node.get(), root && FRootRecord ? FRoot.get() : requireNode(node->dn()));
    } else if (const QString key = root ? QString() : NormalizedDn(node->dn());
               root ? FRootRecord : FIndex.contains(key)) {
      repeated << QStringLiteral("Line %1: %2")
                      .arg(dnLine(ldif.RecordLines()))
                      .arg(root ? QStringLiteral("the empty DN") : node->dn());
    } else if (root) {
      // The empty DN (a root DSE): its attributes are the root's, and a save
      // writes them again.
      node->Clone(FRoot.get());
      markBrowsed(FRoot.get());
      FRootRecord = true;
    } else {
      markBrowsed(node.get());
      place(std::move(node), key);
    }
    if (callback) callback(int(std::min<qint64>(ldif.NumRead(), INT_MAX)), abort);
  }
  if (!repeated.isEmpty()) reportRepeatedDns(DBAccount()->FileName(), repeated);
  FLoading = false;
  FComplete = !abort;
}

TEntryNode* TDBConnection::findNode(const QString& dn) const {
  if (dn.isEmpty()) return FRoot.get();
  const auto it = FIndex.constFind(NormalizedDn(dn));
  return it == FIndex.constEnd() ? nullptr : it->node;
}

TEntryNode* TDBConnection::nearestAncestor(const QString& dn) const {
  for (QString parent = ParentDn(dn); !parent.isEmpty(); parent = ParentDn(parent)) {
    const auto it = FIndex.constFind(NormalizedDn(parent));
    if (it != FIndex.constEnd()) return it->node;
  }
  return FRoot.get();
}

// The root reads as an entry (the tree's top shows the file, not an error),
// with the attributes of the file's empty-DN record if it had one; writes
// never reach it.
TEntryNode* TDBConnection::readableNode(const QString& dn) const {
  TEntryNode* node = findNode(dn);
  if (!node) ldapFailure(LDAP_NO_SUCH_OBJECT, dn);
  return node;
}

TEntryNode* TDBConnection::requireNode(const QString& dn) const {
  TEntryNode* node = dn.isEmpty() ? nullptr : findNode(dn);
  if (!node) ldapFailure(LDAP_NO_SUCH_OBJECT, dn);
  return node;
}

void TDBConnection::place(std::unique_ptr<TEntryNode> node, const QString& key) {
  TEntryNode* parent = nearestAncestor(node->dn());
  FIndex.insert(key, Place{node.get(), parent});
  parent->Children()->Add(std::move(node));
}

void TDBConnection::changed() {
  if (!FLoading) fModified = true;
}

bool TDBConnection::GetConnected() {
  return FRoot != nullptr;
}

void TDBConnection::Connect() {}

void TDBConnection::Disconnect() {
  if (!GetConnected()) return;
  if (fModified && FComplete) {
    const unsigned buttons = vx::btYes | vx::btNo | (fDestroying ? 0u : unsigned(vx::btCancel));
    const vx::ModalResult answer = vx::interaction().question(
        vx::MessageKind::Confirmation, QStringLiteral("Confirm"),
        QStringLiteral("File %1 was modifed. Save changes?").arg(DBAccount()->FileName()), buttons,
        vx::ModalResult::No);
    if (answer == vx::ModalResult::Yes) {
      SaveToFile(DBAccount()->FileName());
    } else if (answer != vx::ModalResult::No && !fDestroying) {
      // Cancel, or the box closed without an answer.
      throw EAbort();
    }
    fModified = false;
  }
  OnDisconnect()->Execute(this);
}

void TDBConnection::Search(const QString& Filter, const QString& Base, int Scope,
                           const QStringList& attrs, bool NoValues, TLdapEntryList* Result,
                           const TSearchCallback& SearchProc) {
  (void)attrs;
  (void)NoValues;
  (void)SearchProc;
  const std::unique_ptr<TASTNode> filter =
      ParseFilter(Filter.isEmpty() ? QStringLiteral("(objectClass=*)") : Filter);
  TEntryNode* start = readableNode(Base);
  const int first = Result->Count();
  filter->ExecuteFilter(this, start, unsigned(Scope), Result);
  for (int i = first; i < Result->Count(); ++i) markBrowsed(Result->Items(i));
}

QString TDBConnection::Lookup(const QString& sBase, const QString& sFilter, const QString& sResult,
                              int Scope) {
  TLdapEntryList list;
  Search(sFilter, sBase, Scope, {sResult}, false, &list);
  if (list.Count() == 0) return QString();
  const TLdapAttribute* a = list.Items(0)->Attributes()->AttributeOf(sResult);
  return a && a->ValueCount() > 0 ? a->Values(0)->AsString() : QString();
}

QString TDBConnection::GetDn(const QString& sFilter) {
  TLdapEntryList list;
  Search(sFilter, Base, LDAP_SCOPE_SUBTREE, {QStringLiteral("objectclass")}, false, &list);
  return list.Count() > 0 ? list.Items(0)->dn() : QString();
}

void TDBConnection::ReadEntry(TLdapEntry* Entry) {
  readableNode(Entry->dn())->Clone(Entry);
}

void TDBConnection::ReadEntry(TLdapEntry* Entry, const QStringList& Attributes) {
  TEntryNode* node = readableNode(Entry->dn());
  if (Attributes.isEmpty() || Attributes.contains(QStringLiteral("*"))) {
    node->Clone(Entry);
    return;
  }
  const TLdapEntryStates state = Entry->State();
  Entry->SetState(state | esReading);
  for (const TLdapAttribute* a : *node->Attributes()) {
    const bool wanted = std::any_of(Attributes.begin(), Attributes.end(),
                                    [a](const QString& n) { return SameAttributeName(n, a->Name()); });
    if (!wanted) continue;
    TLdapAttribute* copy = Entry->Attributes()->Add(a->Name());
    copy->SetState(a->State());
    for (int i = 0; i < a->ValueCount(); ++i)
      if (const TLdapAttributeData* v = a->Values(i); v->DataSize() > 0)
        copy->AddValue()->SetData(v->Data());
  }
  Entry->SetState(state);
}

void TDBConnection::WriteEntry(TLdapEntry* Entry) {
  const QString& dn = Entry->dn();
  if (Entry->State() & esNew) {
    if (dn.isEmpty()) ldapFailure(LDAP_UNWILLING_TO_PERFORM, dn);
    const QString key = NormalizedDn(dn);
    if (FIndex.contains(key)) ldapFailure(LDAP_ALREADY_EXISTS, dn);
    auto node = std::make_unique<TEntryNode>(this, dn);
    for (const TLdapAttribute* a : *Entry->Attributes()) {
      const QList<QByteArray> values = presentValues(a);
      if (!(a->State() & asDeleted) && !values.isEmpty())
        setNodeValues(node.get(), a->Name(), values);
    }
    markBrowsed(node.get());
    place(std::move(node), key);
  } else {
    applyModify(Entry, requireNode(dn));
  }
  changed();
}

void TDBConnection::DeleteEntry(const QString& adn) {
  const auto it = adn.isEmpty() ? FIndex.end() : FIndex.find(NormalizedDn(adn));
  if (it == FIndex.end())
    throw ErrLDAP(LDAP_NO_SUCH_OBJECT, 0, QStringLiteral("Object not found: %1!").arg(adn));
  TEntryNode* node = it->node;
  if (node->Children()->Count() > 0)
    throw ErrLDAP(LDAP_NOT_ALLOWED_ON_NONLEAF, 0, QStringLiteral("Node has children!"));
  TLdapEntryList* siblings = it->parent->Children();
  FIndex.erase(it);
  // From the last: a node written just before is found at once.
  for (int i = siblings->Count() - 1; i >= 0; --i)
    if (siblings->Items(i) == node) {
      siblings->Delete(i);
      break;
    }
  changed();
}

unsigned TDBConnection::RenameEntry(const QString& OldDn, const QString&, const QString&, bool) {
  ldapFailure(LDAP_UNWILLING_TO_PERFORM,
              QStringLiteral("an offline directory cannot rename %1").arg(OldDn));
}

void TDBConnection::ModifySet(const QString&, const QString&, int, const QStringList&,
                              const QStringList&, const QStringList&, int) {
  ldapFailure(LDAP_UNWILLING_TO_PERFORM,
              QStringLiteral("an offline directory cannot modify sets of entries"));
}

void TDBConnection::SaveToFile(const QString& FileName) {
  TLDIFFile ldif(FileName, fmWrite);
  ldif.SetEncoding(fEncoding);
  // Depth first with a stack of its own: files may nest deeper than the call
  // stack reaches.
  if (FRootRecord) ldif.WriteRecord(FRoot.get());
  std::vector<std::pair<const TEntryNode*, int>> stack{{FRoot.get(), 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next >= node->Children()->Count()) {
      stack.pop_back();
      continue;
    }
    auto* child = static_cast<TEntryNode*>(node->Children()->Items(next++));
    ldif.WriteRecord(child);
    stack.emplace_back(child, 0);
  }
  ldif.Close();
}
