// The compact form of search results and the shared attribute names.

#include "directory/EntryBlock.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <deque>

#include "directory/LDAPClasses.h"

namespace vx {

namespace {

// An id is the index of its name in names. Entries are only added, under lock, so an id once given
// out stays valid.
struct NameTable {
  QMutex lock;
  QHash<QByteArray, int> ids;
  std::deque<QString> names;
};

NameTable& nameTable() {
  static NameTable* table = new NameTable;  // lives as long as the entries that use it
  return *table;
}

// Numbers as base-128 digits, low first, the high bit marking that more follow.
size_t numberSize(size_t v) {
  // Must count exactly the bytes putNumber writes, because finish sizes its buffer with it.
  size_t n = 1;
  while (v >= 0x80) v >>= 7, ++n;
  return n;
}

// 300 is written as 0xAC 0x02: the low seven bits are 44 with the high bit set, and 2 is left.
// Values below 128 take one byte.
void putNumber(char*& at, size_t v) {
  while (v >= 0x80) {
    *at++ = char(0x80 | (v & 0x7f));
    v >>= 7;
  }
  *at++ = char(v);
}

// The pointer of an empty value may be null, which memcpy does not allow even for zero bytes.
void putBytes(char*& at, const char* p, size_t n) {
  putNumber(at, n);
  if (n) memcpy(at, p, n);
  at += n;
}

}  // namespace

// Reads what putNumber wrote and leaves `at` behind it: 0xAC 0x02 gives 44 + 2 * 128 = 300. There
// is no end check, so `at` must stand at the start of a complete number.
size_t getNumber(const char*& at) {
  size_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto c = static_cast<unsigned char>(*at++);
    v |= size_t(c & 0x7f) << shift;
    if (!(c & 0x80)) return v;
  }
}

// Names are compared byte for byte, so "cn" and "CN" get different ids. The lookup key only
// borrows the caller's bytes; the key that is inserted must own a copy, as it outlives the call.
int attributeNameId(const char* name, size_t length) {
  NameTable& t = nameTable();
  const QByteArray key = QByteArray::fromRawData(name, qsizetype(length));
  QMutexLocker lock(&t.lock);
  const auto it = t.ids.constFind(key);
  if (it != t.ids.constEnd()) return *it;
  const int id = int(t.names.size());
  t.names.push_back(QString::fromUtf8(name, qsizetype(length)));
  t.ids.insert(QByteArray(name, qsizetype(length)), id);
  return id;
}

// The id must come from attributeNameId, as it is used as an index without a check.
QString attributeName(int id) {
  NameTable& t = nameTable();
  QMutexLocker lock(&t.lock);
  return t.names[size_t(id)];
}

// Gives the indexes of the first occurrence of each value, in their original order. Up to 8 values
// are compared pairwise; more go through a hash set, which avoids quadratic work on large groups.
void distinctValues(const berval* values, size_t count, std::vector<unsigned>& kept) {
  kept.clear();
  kept.reserve(count);
  if (count > 8) {
    QSet<QByteArray> seen;
    seen.reserve(qsizetype(count));
    for (size_t i = 0; i < count; ++i) {
      // A set that did not grow already held the value, so one insert serves as both test and
      // addition.
      const qsizetype before = seen.size();
      seen.insert(QByteArray::fromRawData(values[i].bv_val, qsizetype(values[i].bv_len)));
      if (seen.size() != before) kept.push_back(unsigned(i));
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    bool dup = false;
    for (unsigned k : kept) {
      const berval& a = values[k];
      if (a.bv_len == values[i].bv_len &&
          (a.bv_len == 0 || memcmp(a.bv_val, values[i].bv_val, a.bv_len) == 0)) {
        dup = true;
        break;
      }
    }
    if (!dup) kept.push_back(unsigned(i));
  }
}

namespace {

// One element of [at, end) as libldap's ber_peek_element reads it: a tag of
// one byte or more (not looked at), a definite length of at most the size of
// ber_len_t, contents that fit. Its contents, and `at` past it.
bool anyElement(const unsigned char*& at, const unsigned char* end, berval& contents) {
  if (at == end) return false;
  if ((*at++ & LBER_BIG_TAG_MASK) == LBER_BIG_TAG_MASK) {
    // The tag number's bytes follow, the last without LBER_MORE_TAG_MASK.
    for (size_t bytes = 1;; ++bytes) {
      if (at == end || bytes == sizeof(ber_tag_t)) return false;
      if (!(*at++ & LBER_MORE_TAG_MASK)) break;
    }
  }
  if (at == end) return false;
  // Below 0x80 the byte is the length itself. Otherwise its low seven bits count the length bytes
  // that follow, high byte first: 0x82 0x01 0x2C gives 300. A count of 0, the indefinite form, is
  // refused.
  size_t length = *at++;
  if (length & 0x80) {
    size_t bytes = length & 0x7f;
    if (bytes == 0 || bytes > sizeof(ber_len_t) || size_t(end - at) < bytes) return false;
    for (length = 0; bytes > 0; --bytes) length = (length << 8) | *at++;
  }
  // Compares with the bytes left instead of computing at + length, which could run past the
  // buffer.
  if (length > size_t(end - at)) return false;
  contents.bv_len = ber_len_t(length);
  contents.bv_val = reinterpret_cast<char*>(const_cast<unsigned char*>(at));
  at += length;
  return true;
}

// anyElement, with the common case (a tag of one byte, a length below 128)
// in line.
inline bool element(const unsigned char*& at, const unsigned char* end, berval& contents) {
  if (end - at >= 2 && (at[0] & LBER_BIG_TAG_MASK) != LBER_BIG_TAG_MASK && !(at[1] & 0x80)) {
    const size_t length = at[1];
    if (length > size_t(end - at - 2)) return false;
    contents.bv_len = ber_len_t(length);
    contents.bv_val = reinterpret_cast<char*>(const_cast<unsigned char*>(at + 2));
    at += 2 + length;
    return true;
  }
  return anyElement(at, end, contents);
}

const unsigned char* bytesOf(const berval& b) {
  return reinterpret_cast<const unsigned char*>(b.bv_val);
}

}  // namespace

// Appends to values without clearing it. The name and values point into the message's memory and
// are not copied. False means the end of the list as well as data that cannot be read.
bool TAttributeWalk::next(berval& name, std::vector<berval>& values) {
  // SEQUENCE { type, SET OF value }
  berval attribute{0, nullptr};
  if (!FStarted) {
    // The first through libldap, which knows where the list ends; the rest
    // lie after it.
    FStarted = true;
    ber_len_t rest = 0;
    if (ber_skip_element(FBer, &attribute) == LBER_DEFAULT ||
        ber_get_option(FBer, LBER_OPT_BER_REMAINING_BYTES, &rest) != LBER_OPT_SUCCESS)
      return false;
    FAt = bytesOf(attribute) + attribute.bv_len;
    FEnd = FAt + rest;
  } else if (!element(FAt, FEnd, attribute)) {
    return stop();
  }
  const unsigned char* at = bytesOf(attribute);
  const unsigned char* end = at + attribute.bv_len;
  berval set{0, nullptr};
  if (!element(at, end, name) || !element(at, end, set)) return stop();
  at = bytesOf(set);
  end = at + set.bv_len;
  const size_t before = values.size();
  while (at != end) {
    berval value{0, nullptr};
    if (!element(at, end, value)) {
      // Takes back the values already added for this attribute, so the caller never sees half a
      // set.
      values.resize(before);
      return stop();
    }
    values.push_back(value);
  }
  return true;
}

// With FAt at FEnd, element fails at once on later calls, so a walk that stopped stays stopped.
bool TAttributeWalk::stop() {
  FAt = FEnd;
  return false;
}

// The search for ";" spares plain names the copy and the lower-casing. Active Directory uses such
// an option for long value lists, as in "member;range=0-1499".
bool hasRangeOption(const berval& name) {
  return name.bv_val && memchr(name.bv_val, ';', name.bv_len) &&
         QByteArray(name.bv_val, qsizetype(name.bv_len)).toLower().contains(";range=");
}

// Remembers names by their position in the entry. When the next entry has the same name at the
// same place, the shared table and its lock are not touched; otherwise the slot is overwritten.
// Use the returned reference before calling again, since FNames may be resized.
const TNameCache::TName& TNameCache::next(const berval& name) {
  const size_t position = FPosition++;
  if (position < FNames.size()) {
    const TName& last = FNames[position];
    if (size_t(last.bytes.size()) == name.bv_len &&
        memcmp(last.bytes.constData(), name.bv_val, name.bv_len) == 0)
      return last;
  } else {
    FNames.resize(position + 1);
  }
  TName& n = FNames[position];
  n.id = attributeNameId(name.bv_val, name.bv_len);
  n.bytes = QByteArray(name.bv_val, qsizetype(name.bv_len));
  n.text = attributeName(n.id);
  n.ranged = hasRangeOption(name);
  return n;
}

TValueBytes::TValueBytes(size_t total) : FLeft(total) {}

// Small values share one allocation: each result points into FPiece and holds a reference to it,
// so a piece lives until its last value is gone. Values above kAlone get their own array. Each
// shared value takes size + 1 bytes for its closing zero.
QByteArray TValueBytes::copy(const char* data, size_t size) {
  if (size > kAlone) return QByteArray(data, qsizetype(size));
  if (size_t(FEnd - FAt) < size + 1) {
    // A new piece for what is left, up to kPiece; the first value's zero
    // byte is the array's own.
    const size_t room = std::min(FLeft, kPiece);
    // QByteArray allocates one byte more than asked for its own zero, hence the - 1 here and the +
    // 1 in FEnd. The larger of room and size + 1 makes the value fit even when total was too low.
    FPiece = QByteArray(qsizetype(std::max(room, size + 1) - 1), Qt::Uninitialized);
    FAt = FPiece.data();
    FEnd = FAt + FPiece.size() + 1;
  }
  if (size) memcpy(FAt, data, size);
  FAt[size] = '\0';
  QByteArray::DataPointer part = FPiece.data_ptr();
  part.ptr = FAt;
  part.size = qsizetype(size);
  FAt += size + 1;
  // The minimum keeps the unsigned count from wrapping below zero.
  FLeft -= std::min(FLeft, size + 1);
  return QByteArray(std::move(part));
}

// The result refers either to the input or to FKept, so it holds only until the next call.
std::span<const berval> TDistinctValues::of(std::span<const berval> values) {
  if (values.size() < 2) return values;
  distinctValues(values.data(), values.size(), FIndexes);
  FKept.clear();
  for (unsigned i : FIndexes) FKept.push_back(values[i]);
  return FKept;
}

void TEntryBlockBuilder::start() {
  FAttributes.clear();
  FValues.clear();
  FNames.restart();
}

// Stores pointers and lengths, not bytes, so the memory behind values must last until finish.
// FValues is one flat list; the counts in FAttributes tell which values belong together.
void TEntryBlockBuilder::add(const berval& name, std::span<const berval> values) {
  const int id = FNames.next(name).id;
  const std::span<const berval> kept = FDistinct.of(values);
  FValues.insert(FValues.end(), kept.begin(), kept.end());
  FAttributes.push_back({id, kept.size()});
}

// Measures first, then writes in the same order, and both passes must agree. The layout is flag,
// DN, attribute count, then for each attribute its id, value count and values with their lengths.
// DN "cn=a" with one attribute of id 5 and value "a" takes 1 + 5 + 1 + 2 + 2 = 11 bytes.
std::unique_ptr<char[]> TEntryBlockBuilder::finish(const berval& dn, bool utf8) {
  size_t size = 1 + numberSize(dn.bv_len) + dn.bv_len + numberSize(FAttributes.size());
  for (const Attribute& a : FAttributes)
    size += numberSize(size_t(a.nameId)) + numberSize(a.count);
  for (const berval& v : FValues) size += numberSize(v.bv_len) + v.bv_len;
  std::unique_ptr<char[]> block(new char[size]);
  char* at = block.get();
  putNumber(at, utf8 ? 1 : 0);
  putBytes(at, dn.bv_val, dn.bv_len);
  putNumber(at, FAttributes.size());
  const berval* value = FValues.data();
  for (const Attribute& a : FAttributes) {
    putNumber(at, size_t(a.nameId));
    putNumber(at, a.count);
    for (size_t i = 0; i < a.count; ++i, ++value) putBytes(at, value->bv_val, value->bv_len);
  }
  start();
  return block;
}

}  // namespace vx

namespace {

// The text of a DN or value in the block, as the entry's session reads it.
QString blockText(const char* p, size_t n, bool utf8) {
  return utf8 ? QString::fromUtf8(p, qsizetype(n)) : DecodeLegacyText(QByteArray(p, qsizetype(n)));
}

}  // namespace

// Reads only the head of the block and leaves FPacked in place, so the attributes stay packed when
// just the DN is wanted.
void TLdapEntry::decodeDn() const {
  FDnPending = false;
  if (!FPacked) return;
  const char* at = FPacked.get();
  const bool utf8 = vx::getNumber(at) & 1;
  const size_t length = vx::getNumber(at);
  fdn = blockText(at, length, utf8);
}

void TLdapEntry::unpack() const {
  auto* self = const_cast<TLdapEntry*>(this);
  if (!fAttributes) {
    fAttributes = std::make_unique<TLdapAttributeList>(self);
    fOperationalAttributes = std::make_unique<TLdapAttributeList>(self);
  }
  if (!FPacked) return;
  // Must come before the move below, as decodeDn reads from FPacked.
  if (FDnPending) decodeDn();
  // Taking the block out makes a repeated call return early, and the memory is freed at the end of
  // this call.
  const std::unique_ptr<char[]> block = std::move(FPacked);
  const char* at = block.get();
  const bool utf8 = vx::getNumber(at) & 1;
  // The right side is evaluated first, so the length is added to `at` after getNumber has moved it
  // past the number.
  at += vx::getNumber(at);  // the DN
  const size_t attributes = vx::getNumber(at);
  for (size_t k = 0; k < attributes; ++k) {
    TLdapAttribute* attr = fAttributes->Add(vx::attributeName(int(vx::getNumber(at))));
    attr->fState |= asBrowse;
    const size_t count = vx::getNumber(at);
    attr->fValues.reserve(qsizetype(count));
    for (size_t i = 0; i < count; ++i) {
      const size_t length = vx::getNumber(at);
      attr->fValues.push_back(std::unique_ptr<TLdapAttributeData>(
          new TLdapAttributeData(attr, QByteArray(at, qsizetype(length)), utf8, true)));
      at += length;
    }
  }
}

// The DN is decoded first because it may exist only in the block that is discarded next.
void TLdapEntry::dropAttributes() {
  if (FDnPending) decodeDn();
  FPacked.reset();
  Attributes()->Clear();
  OperationalAttributes()->Clear();
  fObjectClass = nullptr;
}
