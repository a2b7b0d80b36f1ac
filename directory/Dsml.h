#pragma once

#include "directory/Xml.h"

#include <vector>

class TLdapEntry;
class TLdapEntryList;

// The entries of a list as a DSML version 1 document, built when it is
// written; reading DSML is not supported. The entries are not changed.
class TDsmlTree : public TXmlTree {
 public:
  // The entries are not owned. Encoding starts as UTF-8.
  explicit TDsmlTree(TLdapEntryList* Entries);
  explicit TDsmlTree(std::vector<TLdapEntry*> Entries);

  [[nodiscard]] bool GenerateComments() const { return fGenerateComments; }
  // A comment "dn: ..." before each entry element.
  void SetGenerateComments(bool Value) { fGenerateComments = Value; }

  // Throws Exception "Not implemented!".
  void LoadFromStream(TTextStream& Stream) override;
  // Text values that XML 1.0 cannot carry go out as base64; in an ANSI
  // document characters outside the code page become character references.
  void SaveToStream(TTextStream& Stream, const TStreamCallback& StreamCallback = {}) override;

 private:
  void build();

  std::vector<TLdapEntry*> fEntries;
  bool fGenerateComments = false;
};
