#pragma once

#include <QString>

class TConnection;
class TLdapEntry;
class ITemplate;

// What the windows ask of one entry of a connection: its object kind, icon,
// container flag, the action that edits it and the template behind that
// action. Each answer is worked out on first request and kept.
class TObjectInfo {
 public:
  // Nothing is read from the server. With OwnsEntry the entry is destroyed
  // with this object.
  TObjectInfo(TLdapEntry* Entry, bool OwnsEntry);
  ~TObjectInfo();
  TObjectInfo(const TObjectInfo&) = delete;
  TObjectInfo& operator=(const TObjectInfo&) = delete;

  QString dn() const;
  TLdapEntry* Entry() const { return FEntry; }
  int ObjectID();
  // -1 when no action edits the entry.
  int ActionId();
  int ImageIndex();
  // Asked of the directory identity on every read, for the kept kind.
  bool IsContainer();
  // The template of a template action (action id 2), set while ActionId is
  // worked out; nullptr otherwise.
  ITemplate* Template() const { return FTemplate; }
  bool Supported() { return ActionId() != -1; }

 private:
  // The entry's session as a connection; raises for an entry of another session.
  TConnection* connection() const;

  TLdapEntry* FEntry;
  bool FOwnsEntry;
  int FObjectID = -1;
  int FActionID = -2;
  int FImageIndex = -2;
  ITemplate* FTemplate = nullptr;
};
