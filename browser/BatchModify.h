#pragma once

// Batch modify without its widgets: the operations of a run and what one of
// them does to an entry, the run over a search's hits with its protocol, the
// batch file ("changemod") and the protocol as a text file.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "directory/TextFile.h"
#include "platform/Interaction.h"

class TLDAPSchema;
class TLdapEntry;
class TLdapEntryList;
class TXmlNode;

// Values of TModifyOp::LdapOperation.
enum TModifyOpKind { moAdd = 0, moDelete = 1, moReplace = 2 };

// One operation of a run. Value1 is the value to add, the pattern of the
// values to delete or of the old values to replace; Value2 the new value of a
// replace. Both may name attributes of the entry as %parameters%.
struct TModifyOp {
  int LdapOperation = moAdd;
  QString AttributeName;
  QString Value1;
  QString Value2;
  bool operator==(const TModifyOp&) const = default;
};
using TModifyOps = std::vector<TModifyOp>;

// "add", "delete" or "replace"; the operation of such a name (exact case), -1
// for any other.
[[nodiscard]] QString ModOpName(int Operation);
[[nodiscard]] int ModOpByName(const QString& Name);

// Appends what a run must fetch to a comma list of attributes: each
// operation's attribute name and the names of the %parameters% of its value
// (and of its new value for a replace). Throws Exception "Invalid (Unclosed)
// parameter!".
void AppendModifyAttributes(QString& Attributes, const TModifyOps& Ops);

// Applies the operations to the entry in their order, top first; values are
// expanded by FormatParams, so an operation naming an attribute the entry
// lacks does nothing. Values are compared as the attribute's equality rule
// in the schema compares them (ValueMatchOf: ignoring case for the
// caseIgnore rules, else by their characters, also without a schema). Add:
// a new value unless the attribute holds it already. Delete: every value
// matching the pattern (WildcardMatch) goes; an empty pattern deletes
// nothing. Replace: the first matching value takes the new text and the
// others go; when the new text is already a value, the matching ones only
// go. True when the entry changed. With a loaded schema the attribute is
// found under any name of its type or its OID, else by the name alone.
// Throws as FormatParams.
bool ApplyModifyOps(TLdapEntry* Entry, const TModifyOps& Ops, const TLDAPSchema* Schema = nullptr);

// What the operator answers for an entry that failed.
enum class TBatchAnswer { Skip, SkipAll, Cancel };

// The answer of a "Skip this record?" box: Yes skips, YesToAll skips all,
// anything else cancels.
[[nodiscard]] TBatchAnswer BatchAnswerOf(vx::ModalResult Result);

struct TBatchRunHooks {
  // One line of the protocol; Error for the line of a failed entry.
  std::function<void(const QString& Line, bool Error)> Protocol;
  // Asked with the error's message while errors are asked about; Cancel ends
  // the run, SkipAll stops the asking.
  std::function<TBatchAnswer(const QString& Message)> AskError;
  // After each entry, with the count done: lets events through; false ends
  // the run at once (nothing of the list or its session is touched again).
  std::function<bool(int Done)> AfterEntry;
};

// Applies the operations to every entry of the list in order and writes each
// changed one: "<dn>: Ok.", "<dn>: Skipped." when nothing changed, or
// "<dn>: <message>" when applying or writing failed. Returns the count of
// entries done. Attributes are found as by ApplyModifyOps with the schema.
int RunBatch(TLdapEntryList* Entries, const TModifyOps& Ops, const TBatchRunHooks& Hooks,
             const TLDAPSchema* Schema = nullptr);

// What the question before a run says of its Count hits: how many, and when
// the server cut the search short (Cut: why, TSearchList::Incomplete), that
// it did.
[[nodiscard]] QString BatchHitsText(int Count, const QString& Cut);
// The protocol's last line after a run on a cut search: only its hits were
// changed. Empty for a whole search.
[[nodiscard]] QString BatchCutLine(int Count, const QString& Cut);

// The operation as an "ldapop" element below Parent, and back. LoadModifyOp
// throws Exception "Missing operator!" or "Unsupported operation: %s!".
void SaveModifyOp(TXmlNode* Parent, const TModifyOp& Op);
[[nodiscard]] TModifyOp LoadModifyOp(const TXmlNode* Node);

// Writes the operations as a batch file in the encoding, names and values
// escaped. Throws Exception; an existing file then stays as it was.
void SaveBatchFile(const QString& FileName, TFileEncode Encoding, const TModifyOps& Ops);
// Reads a batch file: Begin once it is known to be one, then Add with each
// operation in file order; elements other than "ldapop" are passed over.
// Throws EXmlException for a file that is no well-formed XML, Exception "%s
// is not Dirwright batch file!" (with FileName) before Begin, or the errors of
// LoadModifyOp; what was handed stays handed.
void LoadBatchFile(const QString& FileName, const std::function<void()>& Begin,
                   const std::function<void(const TModifyOp&)>& Add);

// The protocol's lines as a text file in the encoding (with the byte-order
// mark of the Unicode ones), each line ended by LF. Throws Exception.
void SaveProtocol(const QString& FileName, TFileEncode Encoding, const QStringList& Lines);
