/*
 * Applies a list of add, delete and replace operations to directory entries, runs them over a
 * search's hits, and stores them as XML batch files. RunBatch passes each entry to ApplyModifyOps,
 * which changes it in memory only; the entry reaches the server through Write, and only when its
 * state says it was modified. AppendModifyAttributes belongs before the search, because the values
 * and %parameters% of an operation are read from the fetched entry. The save and load functions
 * share the element names below and the operation names of ModOpName, so a written file reads back
 * as the same operations.
 */
#include "browser/BatchModify.h"

#include "browser/Params.h"
#include "browser/Search.h"
#include "directory/LDAPClasses.h"
#include "directory/Misc.h"
#include "directory/Schema.h"
#include "directory/Xml.h"
#include "platform/Exception.h"

namespace {

// Written by SaveBatchFile and demanded by LoadBatchFile; another name here would make existing
// batch files be refused.
const QString kRootName = QStringLiteral("changemod");
const QString kOpName = QStringLiteral("ldapop");

void appendParams(QString& Attributes, const QString& Text) {
  // NextParam moves p past the parameter it returns, and an empty name ends the loop.
  qsizetype p = 0;
  for (QString name = NextParam(Text, p); !name.isEmpty(); name = NextParam(Text, p))
    AppendAttribute(Attributes, name);
}

// Values are compared as the server's equality rule of the attribute compares
// them; without a schema by their characters, as the entry editor does.
TValueMatch matchOf(const TLdapAttribute* Attr, const TLDAPSchema* Schema) {
  return ValueMatchOf(Schema, Attr->Name());
}

// A deleted value never matches, so a later operation of the same run passes over what an earlier
// one removed. Only IgnoreCase relaxes the pattern; any other match is case-sensitive.
bool matches(const QString& Pattern, const TLdapAttributeData* Value, TValueMatch Match) {
  return Value->IsPresent() &&
         WildcardMatch(Pattern, Value->AsString(), Match != TValueMatch::IgnoreCase);
}

// The last present value that is the text under the match; -1 when none.
int indexOf(const TLdapAttribute* Attr, const QString& Text, TValueMatch Match) {
  for (int i = Attr->ValueCount() - 1; i >= 0; --i) {
    const TLdapAttributeData* v = Attr->Values(i);
    if (v->IsPresent() && v->DataSize() > 0 && SameValue(Match, v->AsString(), Text)) return i;
  }
  return -1;
}

// The entry's attribute of the operation: by its name, and with a loaded
// schema by any name or the OID of its type, since the server returns the
// name of its choice ("sn" for "surname").
TLdapAttribute* attributeOf(TLdapEntry* Entry, const QString& Name, const TLDAPSchema* Schema) {
  TLdapAttributeList* list = Entry->Attributes();
  if (TLdapAttribute* a = list->AttributeOf(Name)) return a;
  const TLDAPSchemaAttributes* types = Schema && Schema->Loaded() ? Schema->Attributes() : nullptr;
  // Two names belong to the same type when they give the same index, so "surname" in the operation
  // finds an attribute the server returned as "sn". A name the schema does not know gives a
  // negative index and must stop here, or it would equal every other unknown name.
  const int type = types ? types->IndexOf(Name) : -1;
  if (type < 0) return nullptr;
  for (TLdapAttribute* a : *list)
    if (types->IndexOf(a->Name()) == type) return a;
  return nullptr;
}

// Unlike a delete or replace, an add also works on an attribute the entry lacks. The empty test
// comes first, so an operation whose value expands to nothing leaves before that attribute is
// asked for.
void addValue(TLdapEntry* Entry, const TModifyOp& Op, const TLDAPSchema* Schema) {
  const QString value = FormatParams(Op.Value1, Entry);
  if (value.isEmpty()) return;
  TLdapAttribute* attr = attributeOf(Entry, Op.AttributeName, Schema);
  if (!attr) attr = Entry->GetNamedAttribute(Op.AttributeName);
  // A value the attribute holds already is not sent again.
  if (indexOf(attr, value, matchOf(attr, Schema)) < 0) attr->AddValue(value);
}

void deleteValues(TLdapEntry* Entry, const TModifyOp& Op, const TLDAPSchema* Schema) {
  const QString pattern = FormatParams(Op.Value1, Entry);
  // An empty pattern is an operation not filled in yet, not "every value".
  if (pattern.isEmpty()) return;
  TLdapAttribute* attr = attributeOf(Entry, Op.AttributeName, Schema);
  if (!attr) return;
  const TValueMatch match = matchOf(attr, Schema);
  // The index moves on after a deletion too: a deleted value keeps its place in the list and is
  // told apart by IsPresent.
  for (int i = 0; i < attr->ValueCount(); ++i)
    if (matches(pattern, attr->Values(i), match)) attr->Values(i)->Delete();
}

// Both texts are expanded before anything changes, so a parameter naming the attribute being
// replaced still yields its old value. With values "a1", "a2", "b" and pattern "a*", the new text
// "c" turns "a1" into "c" and deletes "a2"; the new text "b" deletes both and leaves the present
// "b" as it is.
void replaceValues(TLdapEntry* Entry, const TModifyOp& Op, const TLDAPSchema* Schema) {
  const QString newText = FormatParams(Op.Value2, Entry);
  const QString oldPattern = FormatParams(Op.Value1, Entry);
  if (newText.isEmpty() || oldPattern.isEmpty()) return;
  TLdapAttribute* attr = attributeOf(Entry, Op.AttributeName, Schema);
  if (!attr) return;
  const TValueMatch match = matchOf(attr, Schema);
  // The hits are collected before the first change, since a rewritten value could match the
  // pattern differently.
  std::vector<int> hits;
  for (int i = 0; i < attr->ValueCount(); ++i)
    if (matches(oldPattern, attr->Values(i), match)) hits.push_back(i);
  // The value that holds the new text: one already there, else the first
  // hit. Every other hit goes, so the attribute never holds it twice.
  int keeper = hits.empty() ? -1 : indexOf(attr, newText, match);
  for (int i : hits) {
    TLdapAttributeData* v = attr->Values(i);
    // No value holds the new text yet, so the first hit takes it and the later ones are deleted.
    if (keeper < 0) keeper = i;
    if (i != keeper)
      v->Delete();
    else if (v->AsString() != newText)
      v->SetAsString(newText);
  }
}

}  // namespace

QString ModOpName(int Operation) {
  switch (Operation) {
    case moAdd:
      return QStringLiteral("add");
    case moDelete:
      return QStringLiteral("delete");
    case moReplace:
      return QStringLiteral("replace");
    default:
      return QString();
  }
}

int ModOpByName(const QString& Name) {
  // A new operation needs an entry in this list as well as a case in ModOpName and in
  // ApplyModifyOps. The empty name matches none of these, so it gives -1.
  for (int op : {moAdd, moDelete, moReplace})
    if (Name == ModOpName(op)) return op;
  return -1;
}

void AppendModifyAttributes(QString& Attributes, const TModifyOps& Ops) {
  for (const TModifyOp& op : Ops) {
    if (!op.AttributeName.isEmpty()) AppendAttribute(Attributes, op.AttributeName);
    appendParams(Attributes, op.Value1);
    // Value2 counts only for a replace; parameters left in it by another operation are not
    // fetched.
    if (op.LdapOperation == moReplace) appendParams(Attributes, op.Value2);
  }
}

TBatchAnswer BatchAnswerOf(vx::ModalResult Result) {
  switch (Result) {
    case vx::ModalResult::Yes:
      return TBatchAnswer::Skip;
    case vx::ModalResult::YesToAll:
      return TBatchAnswer::SkipAll;
    // Closing the box or any unexpected button stops the run rather than letting it go on.
    default:
      return TBatchAnswer::Cancel;
  }
}

bool ApplyModifyOps(TLdapEntry* Entry, const TModifyOps& Ops, const TLDAPSchema* Schema) {
  // Each operation sees the values as the earlier ones left them, so the order of the list can
  // change the outcome.
  for (const TModifyOp& op : Ops) {
    switch (op.LdapOperation) {
      case moAdd:
        addValue(Entry, op, Schema);
        break;
      case moDelete:
        deleteValues(Entry, op, Schema);
        break;
      case moReplace:
        replaceValues(Entry, op, Schema);
        break;
      default:
        break;
    }
  }
  // The answer is the entry's own state bit, not a tally of this call, so an entry already
  // modified beforehand counts as changed too.
  return Entry->State() & esModified;
}

// Each entry has its own try block, so one failure does not end the run by itself. When an
// operation throws, Write is not reached and the changes made to that entry so far stay in memory.
// If the second of three entries fails and the operator cancels, the result is 2 and the third is
// untouched.
int RunBatch(TLdapEntryList* Entries, const TModifyOps& Ops, const TBatchRunHooks& Hooks,
             const TLDAPSchema* Schema) {
  bool asking = true;
  int done = 0;
  auto protocol = [&Hooks](const QString& line, bool error) {
    if (Hooks.Protocol) Hooks.Protocol(line, error);
  };
  for (int i = 0; i < Entries->Count(); ++i) {
    TLdapEntry* entry = Entries->Items(i);
    bool cancel = false;
    try {
      if (ApplyModifyOps(entry, Ops, Schema)) {
        entry->Write();
        protocol(entry->dn() + QStringLiteral(": Ok."), false);
      } else {
        protocol(entry->dn() + QStringLiteral(": Skipped."), false);
      }
    } catch (const std::exception& e) {
      const QString message = messageOf(e);
      protocol(entry->dn() + QStringLiteral(": ") + message, true);
      // Without an AskError hook, or after SkipAll, errors are only written to the protocol and
      // the run continues.
      if (asking && Hooks.AskError) {
        switch (Hooks.AskError(message)) {
          case TBatchAnswer::Cancel:
            // A break here would leave just the switch, so the flag carries the decision to the
            // loop.
            cancel = true;
            break;
          case TBatchAnswer::SkipAll:
            asking = false;
            break;
          case TBatchAnswer::Skip:
            break;
        }
      }
    }
    // Skipped and failed entries count as done too, including the one at which the operator
    // cancels.
    ++done;
    // Tested before AfterEntry, which is therefore not called for a cancelled entry.
    if (cancel) break;
    if (Hooks.AfterEntry && !Hooks.AfterEntry(done)) break;
  }
  return done;
}

QString BatchHitsText(int Count, const QString& Cut) {
  if (Cut.isEmpty()) return QStringLiteral("The search found %1 entries.").arg(Count);
  // The count is filled in first and the reason last, so a "%1" inside the server's text is not
  // taken for a placeholder.
  return QStringLiteral("The server cut the search short (%2): it holds only %1 entries.")
      .arg(Count)
      .arg(Cut);
}

QString BatchCutLine(int Count, const QString& Cut) {
  if (Cut.isEmpty()) return QString();
  return QStringLiteral(
             "The search was cut short (%2): only the %1 entries it holds were changed, none "
             "beyond them.")
      .arg(Count)
      .arg(Cut);
}

void SaveModifyOp(TXmlNode* Parent, const TModifyOp& Op) {
  const QStringList modop{QStringLiteral("modop=") + ModOpName(Op.LdapOperation)};
  TXmlNode* node = Parent->Add(kOpName, QString(), &modop);
  node->Add(QStringLiteral("attribute"), Op.AttributeName);
  node->Add(QStringLiteral("value1"), Op.Value1);
  if (Op.LdapOperation == moReplace) node->Add(QStringLiteral("value2"), Op.Value2);
}

TModifyOp LoadModifyOp(const TXmlNode* Node) {
  if (Node->Attributes().isEmpty()) throw Exception(QStringLiteral("Missing operator!"));
  // The first attribute names the operation, whatever its name.
  const QString& line = Node->Attributes().constFirst();
  // For "modop=delete" the sign is at 5 and the name is "delete". Without a sign the name stays
  // empty and is refused below as unsupported.
  const qsizetype eq = line.indexOf(u'=');
  const QString name = eq < 0 ? QString() : line.mid(eq + 1);
  TModifyOp op;
  op.LdapOperation = ModOpByName(name);
  if (op.LdapOperation < 0)
    throw Exception(QStringLiteral("Unsupported operation: %1!").arg(name));
  // The operation is known by now, which decides whether "value2" is taken. Children may come in
  // any order; a missing one leaves its field empty.
  for (int i = 0; i < Node->Count(); ++i) {
    const TXmlNode* child = Node->GetNodes(i);
    if (child->Name() == QLatin1String("attribute"))
      op.AttributeName = child->Content();
    else if (child->Name() == QLatin1String("value1"))
      op.Value1 = child->Content();
    else if (child->Name() == QLatin1String("value2") && op.LdapOperation == moReplace)
      op.Value2 = child->Content();
  }
  return op;
}

void SaveBatchFile(const QString& FileName, TFileEncode Encoding, const TModifyOps& Ops) {
  TXmlTree tree;
  tree.SetEncoding(Encoding);
  // Values with "<", "&" or quotes must read back as they were typed.
  tree.SetMarkups(true);
  tree.Root()->SetName(kRootName);
  for (const TModifyOp& op : Ops) SaveModifyOp(tree.Root(), op);
  tree.SaveToFile(FileName);
}

void LoadBatchFile(const QString& FileName, const std::function<void()>& Begin,
                   const std::function<void(const TModifyOp&)>& Add) {
  // The plain reader decodes the references that an escaping writer puts
  // in and leaves a bare "&" of older files alone.
  TXmlTree tree;
  tree.LoadFromFile(FileName);
  if (tree.Root()->Name() != kRootName)
    throw Exception(QStringLiteral("%1 is not Dirwright batch file!").arg(FileName));
  // Called only after the root name is accepted, so a caller that clears its list here keeps it
  // when the file is of another kind.
  if (Begin) Begin();
  for (int i = 0; i < tree.Root()->Count(); ++i) {
    const TXmlNode* node = tree.Root()->GetNodes(i);
    // Operations are handed on one by one; a faulty element throws after the ones before it were
    // added.
    if (node->Name() == kOpName) Add(LoadModifyOp(node));
  }
}

void SaveProtocol(const QString& FileName, TFileEncode Encoding, const QStringList& Lines) {
  TTextStream text;
  text.SetEncoding(Encoding);
  text.SetUnixWrite(true);
  for (const QString& line : Lines) text.WriteLn(line);
  text.SaveToFile(FileName);
}
