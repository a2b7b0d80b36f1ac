#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <span>
#include <vector>

#include <lber.h>

// Inside the directory core: how the entries of replies are read, the compact
// form in which a search result keeps its attributes until they are first
// asked for (TLdapEntry::unpack), and the attribute names that all entries
// share.

namespace vx {

// Attribute names as servers spell them, one shared text per spelling for
// the whole process (a schema's worth of names at most).
int attributeNameId(const char* name, size_t length);
QString attributeName(int id);

// The attributes of an entry of a reply, read where they lie: names and
// values point into the message, and nothing is allocated for them. `ber`
// stands inside the entry's attribute list, as ldap_get_dn_ber leaves it, and
// stays the caller's. Elements are taken as libldap takes them: tags are not
// looked at, lengths are definite and must fit.
class TAttributeWalk {
 public:
  explicit TAttributeWalk(BerElement* ber) : FBer(ber) {}

  // The next attribute, its values (none for an empty set) appended to
  // `values`; false at the end of the list, and at an attribute that does not
  // parse, where libldap's reader stops too (`values` is left as it was).
  [[nodiscard]] bool next(berval& name, std::vector<berval>& values);

 private:
  // Nothing more is read.
  bool stop();

  BerElement* FBer;
  bool FStarted = false;
  // The attributes after the first, still to read.
  const unsigned char* FAt = nullptr;
  const unsigned char* FEnd = nullptr;
};

// The name carries a range option ("member;range=0-1499").
bool hasRangeOption(const berval& name);

// The names of the entry before, by position, so that a run of entries of one
// kind finds its names without the shared table's lock and lookup.
class TNameCache {
 public:
  struct TName {
    QByteArray bytes;
    int id = 0;
    QString text;
    bool ranged = false;  // hasRangeOption
  };
  // The next entry starts.
  void restart() { FPosition = 0; }
  // The name of the next attribute of the entry.
  const TName& next(const berval& name);

 private:
  std::vector<TName> FNames;
  size_t FPosition = 0;
};

// The distinct values of attributes one after another, in room kept from one
// to the next.
class TDistinctValues {
 public:
  // Those of `values` (as distinctValues): `values` itself when it holds one
  // value or none, else room of this object, good until the next call.
  std::span<const berval> of(std::span<const berval> values);

 private:
  std::vector<unsigned> FIndexes;
  std::vector<berval> FKept;
};

// Builds the block of one entry from a reply: its DN as the reply gave it,
// attribute names as ids, values de-duplicated by their bytes, each copied
// once into the block. Numbers are base-128 digits (getNumber):
//   [flags: 1 for UTF-8 text][DN length][DN bytes][attribute count] then per
//   attribute [name id][value count] then per value [length][bytes]
class TEntryBlockBuilder {
 public:
  TEntryBlockBuilder() = default;
  TEntryBlockBuilder(const TEntryBlockBuilder&) = delete;
  TEntryBlockBuilder& operator=(const TEntryBlockBuilder&) = delete;

  // A new entry: what one left unfinished (a failed walk) goes.
  void start();
  // The values are only pointed at: the reply they lie in must live until
  // finish.
  void add(const berval& name, std::span<const berval> values);
  // The block of the DN and the attributes added since the last call.
  std::unique_ptr<char[]> finish(const berval& dn, bool utf8);

 private:
  struct Attribute {
    int nameId;
    size_t count;  // its distinct values, the next ones of FValues
  };

  std::vector<Attribute> FAttributes;
  std::vector<berval> FValues;
  TDistinctValues FDistinct;
  TNameCache FNames;
};

// Copies of the values of an entry: the small ones are parts of a few shared
// pieces instead of an allocation each. To its holder a part is a byte array
// like any other: it shares its piece as copies of a byte array share their
// bytes, ends in a zero byte, and gets bytes of its own once changed. A part
// that is kept keeps its whole piece, so a piece holds at most kPiece bytes
// and a value bigger than kAlone is copied alone.
class TValueBytes {
 public:
  static constexpr size_t kAlone = 1024;
  static constexpr size_t kPiece = 16384;
  // `total`: the sizes of the small values to come, plus one each.
  explicit TValueBytes(size_t total);
  [[nodiscard]] QByteArray copy(const char* data, size_t size);

 private:
  QByteArray FPiece;
  char* FAt = nullptr;
  char* FEnd = nullptr;
  size_t FLeft;
};

// What the reads of entries one after another keep from one to the next:
// the names by position and room for the attributes and values of an entry.
struct TEntryReading {
  struct TAttribute {
    berval name;
    size_t count;  // its values, the next ones of `values`
  };
  TNameCache names;
  TDistinctValues distinct;
  std::vector<TAttribute> attributes;
  std::vector<berval> values;
};

size_t getNumber(const char*& at);

// Distinct values of a value array by their bytes, in order (the first of
// equal values stays); hashed for big arrays, free for a single value.
void distinctValues(const berval* values, size_t count, std::vector<unsigned>& kept);

}  // namespace vx
