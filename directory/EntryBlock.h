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

// Builds the block of one entry from the attributes of a reply: names as ids,
// values de-duplicated by their bytes, each copied once into the block.
//   [utf8 flag: 4][attribute count: 4] then per attribute
//   [name id: 4][value count: 4] then per value [length: 4][bytes, padded to 4]
class TEntryBlockBuilder {
 public:
  TEntryBlockBuilder() = default;
  ~TEntryBlockBuilder();
  TEntryBlockBuilder(const TEntryBlockBuilder&) = delete;
  TEntryBlockBuilder& operator=(const TEntryBlockBuilder&) = delete;

  // Takes over `values` (freed with ber_memfree).
  void add(const berval& name, BerVarray values);
  // The block of the attributes added since the last call; nullptr for none.
  std::unique_ptr<char[]> finish(bool utf8);

 private:
  struct Attribute {
    int nameId;
    BerVarray values;
    std::vector<unsigned> kept;  // indexes of the distinct values
  };
  int nameId(const berval& name);
  void release();

  std::vector<Attribute> attributes_;
  // The names of the entry before, by position, so that a run of entries of
  // one kind finds its names without a lookup.
  std::vector<std::pair<QByteArray, int>> lastNames_;
};

// Distinct values of a value array by their bytes, in order (the first of
// equal values stays); hashed for big arrays, free for a single value.
void distinctValues(const berval* values, size_t count, std::vector<unsigned>& kept);

}  // namespace vx
