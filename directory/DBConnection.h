#pragma once

#include <QHash>
#include <QString>
#include <functional>
#include <memory>

#include "directory/Connection.h"
#include "directory/EntryNode.h"
#include "directory/TextFile.h"

class TDBAccount;

// Called after each record read with the bytes of the file read so far; set
// Abort to stop reading.
using TLoadCallback = std::function<void(int BytesRead, bool& Abort)>;

// An offline directory: a connection whose entries are the records of an LDIF
// file, read whole into a tree of entry nodes when it is created. Searches go
// through the filter evaluator; reads, writes and deletes change the tree, and
// the tree is written back to the file when the user agrees on disconnecting.
//
// Nodes are found by their normalised DN (NormalizedDn), RDN by RDN, so a DN
// that merely ends like another never stands for it. Like a server, the directory answers a read, a
// write of an existing entry or a search whose DN names no node with ErrLDAP
// 32, a new entry whose DN names one with ErrLDAP 68. An entry whose parent is
// not in the tree is placed under its nearest ancestor that is, else at the top.
class TDBConnection : public TConnection {
 public:
  // Loads Account->FileName(); errors of the file or of its records propagate
  // (the message names the line). A record that repeats the DN of one before
  // it is left out, and the records left out are shown, by line, in one
  // warning. The account is not owned and must outlive the connection.
  explicit TDBConnection(TDBAccount* Account, const TLoadCallback& CallbackProc = {});
  // Asks the save question with Yes and No only; a failing save is reported
  // through the interaction.
  ~TDBConnection() override;

  // True while the tree exists; disconnecting does not change it.
  bool GetConnected() override;
  void Connect() override;
  // When the tree was changed: asks "File %s was modifed. Save changes?" (Yes,
  // No, Cancel). Cancel raises EAbort and keeps everything as it was; Yes saves,
  // and a failing save propagates with the changes still pending. Then fires
  // OnDisconnect. Never asks after a load that was stopped.
  void Disconnect() override;
  QString Lookup(const QString& sBase, const QString& sFilter, const QString& sResult,
                 int Scope) override;
  QString GetDn(const QString& sFilter) override;
  // Copies of the matching nodes with all their attributes, in tree order, in
  // the state of entries read (attrs, NoValues and SearchProc are not used).
  void Search(const QString& Filter, const QString& Base, int Scope, const QStringList& attrs,
              bool NoValues, TLdapEntryList* Result,
              const TSearchCallback& SearchProc = {}) override;
  // A new entry becomes a node; an existing entry's pending changes are
  // applied to its node as a server applies a modify.
  void WriteEntry(TLdapEntry* Entry) override;
  void ReadEntry(TLdapEntry* Entry) override;
  // Only the named attributes (all for an empty list or "*").
  void ReadEntry(TLdapEntry* Entry, const QStringList& Attributes) override;
  // Raises "Object not found: %s!" or "Node has children!" (ErrLDAP 32, 66).
  void DeleteEntry(const QString& adn) override;
  // Not possible offline: raise ErrLDAP 53.
  unsigned RenameEntry(const QString& OldDn, const QString& NewRdn, const QString& NewParent,
                       bool FailOnError = true) override;
  void ModifySet(const QString& Filter, const QString& Base, int Scope,
                 const QStringList& argNames, const QStringList& argVals,
                 const QStringList& argNewVals, int ModOp) override;

  // Writes the file's empty-DN record if it had one, then every node below
  // the root, depth first, in the encoding the file
  // was read in, through a temporary file (an existing file stays as it was
  // when this fails). Throws Exception.
  void SaveToFile(const QString& FileName);

  TDBAccount* DBAccount() const;
  TEntryNode* Root() const { return FRoot.get(); }
  bool Modified() const { return fModified; }
  // False when the load was stopped by the callback: the tree holds only the
  // records read before.
  bool Complete() const { return FComplete; }
  TFileEncode Encoding() const { return fEncoding; }

 private:
  struct Place {
    TEntryNode* node = nullptr;
    TEntryNode* parent = nullptr;
  };

  void load(const TLoadCallback& callback);
  // The node of exactly this DN; nullptr when none (the root for "").
  TEntryNode* findNode(const QString& dn) const;
  // The node of the DN's nearest ancestor in the tree; the root when none is.
  TEntryNode* nearestAncestor(const QString& dn) const;
  // Raise ErrLDAP 32 when there is no such node; the root only reads.
  TEntryNode* readableNode(const QString& dn) const;
  TEntryNode* requireNode(const QString& dn) const;
  // Appends the node below its nearest existing ancestor and files it under
  // key, its normalised DN.
  void place(std::unique_ptr<TEntryNode> node, const QString& key);
  void changed();

  std::unique_ptr<TEntryNode> FRoot;
  // Normalised DN -> node and the node whose children hold it.
  QHash<QString, Place> FIndex;
  bool fModified = false;
  bool fDestroying = false;
  bool FLoading = false;
  bool FComplete = false;
  bool FRootRecord = false;  // the file had an empty-DN record, kept in FRoot
  TFileEncode fEncoding = feUTF8;
};
