#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

#include <lber.h>

// Inside the directory core: the compact form in which a search result keeps
// its attributes until they are first asked for (TLdapEntry::unpack), and the
// attribute names that all entries share.

namespace vx {

// Attribute names as servers spell them, one shared text per spelling for
// the whole process (a schema's worth of names at most).
int attributeNameId(const char* name, size_t length);
QString attributeName(int id);

// Builds the block of one entry from a reply: its DN as the reply gave it,
// attribute names as ids, values de-duplicated by their bytes, each copied
// once into the block. Numbers are base-128 digits (getNumber):
//   [flags: 1 for UTF-8 text][DN length][DN bytes][attribute count] then per
//   attribute [name id][value count] then per value [length][bytes]
class TEntryBlockBuilder {
 public:
  TEntryBlockBuilder() = default;
  ~TEntryBlockBuilder();
  TEntryBlockBuilder(const TEntryBlockBuilder&) = delete;
  TEntryBlockBuilder& operator=(const TEntryBlockBuilder&) = delete;

  // Takes over `values` (freed with ber_memfree).
  void add(const berval& name, BerVarray values);
  // The block of the DN and the attributes added since the last call.
  std::unique_ptr<char[]> finish(const berval& dn, bool utf8);

 private:
  struct Attribute {
    int nameId;
    BerVarray values;
    std::vector<unsigned> kept;  // indexes of the distinct values
  };
  int nameId(const berval& name);
  void release();

  std::vector<Attribute> FAttributes;
  // The names of the entry before, by position, so that a run of entries of
  // one kind finds its names without a lookup.
  std::vector<std::pair<QByteArray, int>> FLastNames;
};

size_t getNumber(const char*& at);

// Distinct values of a value array by their bytes, in order (the first of
// equal values stays); hashed for big arrays, free for a single value.
void distinctValues(const berval* values, size_t count, std::vector<unsigned>& kept);

}  // namespace vx
