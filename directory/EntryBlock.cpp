// The compact form of search results and the shared attribute names.

#include "directory/EntryBlock.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <cstring>
#include <deque>

#include "directory/LDAPClasses.h"

namespace vx {

namespace {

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
  size_t n = 1;
  while (v >= 0x80) v >>= 7, ++n;
  return n;
}

void putNumber(char*& at, size_t v) {
  while (v >= 0x80) {
    *at++ = char(0x80 | (v & 0x7f));
    v >>= 7;
  }
  *at++ = char(v);
}

void putBytes(char*& at, const char* p, size_t n) {
  putNumber(at, n);
  if (n) memcpy(at, p, n);
  at += n;
}

}  // namespace

size_t getNumber(const char*& at) {
  size_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto c = static_cast<unsigned char>(*at++);
    v |= size_t(c & 0x7f) << shift;
    if (!(c & 0x80)) return v;
  }
}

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

QString attributeName(int id) {
  NameTable& t = nameTable();
  QMutexLocker lock(&t.lock);
  return t.names[size_t(id)];
}

void distinctValues(const berval* values, size_t count, std::vector<unsigned>& kept) {
  kept.clear();
  kept.reserve(count);
  if (count > 8) {
    QSet<QByteArray> seen;
    seen.reserve(qsizetype(count));
    for (size_t i = 0; i < count; ++i) {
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

TEntryBlockBuilder::~TEntryBlockBuilder() {
  release();
}

void TEntryBlockBuilder::release() {
  for (Attribute& a : FAttributes)
    if (a.values) ber_memfree(a.values);
  FAttributes.clear();
}

int TEntryBlockBuilder::nameId(const berval& name) {
  const size_t position = FAttributes.size();
  if (position < FLastNames.size()) {
    const QByteArray& last = FLastNames[position].first;
    if (size_t(last.size()) == name.bv_len && memcmp(last.constData(), name.bv_val, name.bv_len) == 0)
      return FLastNames[position].second;
  }
  const int id = attributeNameId(name.bv_val, name.bv_len);
  if (position >= FLastNames.size()) FLastNames.resize(position + 1);
  FLastNames[position] = {QByteArray(name.bv_val, qsizetype(name.bv_len)), id};
  return id;
}

void TEntryBlockBuilder::add(const berval& name, BerVarray values) {
  Attribute a{nameId(name), values, {}};
  try {
    size_t count = 0;
    if (values)
      while (values[count].bv_val) ++count;
    distinctValues(values, count, a.kept);
    FAttributes.push_back(std::move(a));
  } catch (...) {
    if (values) ber_memfree(values);
    throw;
  }
}

std::unique_ptr<char[]> TEntryBlockBuilder::finish(const berval& dn, bool utf8) {
  size_t size = 1 + numberSize(dn.bv_len) + dn.bv_len + numberSize(FAttributes.size());
  for (const Attribute& a : FAttributes) {
    size += numberSize(size_t(a.nameId)) + numberSize(a.kept.size());
    for (unsigned i : a.kept) size += numberSize(a.values[i].bv_len) + a.values[i].bv_len;
  }
  std::unique_ptr<char[]> block(new char[size]);
  char* at = block.get();
  putNumber(at, utf8 ? 1 : 0);
  putBytes(at, dn.bv_val, dn.bv_len);
  putNumber(at, FAttributes.size());
  for (const Attribute& a : FAttributes) {
    putNumber(at, size_t(a.nameId));
    putNumber(at, a.kept.size());
    for (unsigned i : a.kept) putBytes(at, a.values[i].bv_val, a.values[i].bv_len);
  }
  release();
  return block;
}

}  // namespace vx

namespace {

// The text of a DN or value in the block, as the entry's session reads it.
QString blockText(const char* p, size_t n, bool utf8) {
  return utf8 ? QString::fromUtf8(p, qsizetype(n)) : DecodeLegacyText(QByteArray(p, qsizetype(n)));
}

}  // namespace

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
  if (FDnPending) decodeDn();
  const std::unique_ptr<char[]> block = std::move(FPacked);
  const char* at = block.get();
  const bool utf8 = vx::getNumber(at) & 1;
  at += vx::getNumber(at);  // the DN
  const size_t attributes = vx::getNumber(at);
  for (size_t k = 0; k < attributes; ++k) {
    TLdapAttribute* attr = fAttributes->Add(vx::attributeName(int(vx::getNumber(at))));
    attr->fState |= asBrowse;
    const size_t count = vx::getNumber(at);
    attr->fValues.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      const size_t length = vx::getNumber(at);
      auto* v = new TLdapAttributeData(attr);
      v->fUtf8 = utf8;
      v->fData = QByteArray(at, qsizetype(length));
      v->fModOp = ModOpUnchanged;
      v->fOnServer = true;
      attr->fValues.push_back(v);
      at += length;
    }
  }
}

void TLdapEntry::dropAttributes() {
  if (FDnPending) decodeDn();
  FPacked.reset();
  Attributes()->Clear();
  OperationalAttributes()->Clear();
  fObjectClass = nullptr;
}
