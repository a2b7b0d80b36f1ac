#pragma once

#include "directory/LDAPClasses.h"

// A directory entry that also holds its child entries: the node of the
// offline directory's tree. Destroying a node destroys its whole subtree;
// Clone copies attributes only, never children.
class TEntryNode : public TLdapEntry {
 public:
  TEntryNode(TLDAPSession* ASession, const QString& adn)
      : TLdapEntry(ASession, adn), fChildren(std::make_unique<TLdapEntryList>()) {}
  ~TEntryNode() override = default;

  // Owning list of TEntryNode, in load or add order.
  TLdapEntryList* Children() const { return fChildren.get(); }

 private:
  std::unique_ptr<TLdapEntryList> fChildren;
};
