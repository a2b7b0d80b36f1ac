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

void put32(char*& at, quint32 v) {
  memcpy(at, &v, 4);
  at += 4;
}

quint32 get32(const char*& at) {
  quint32 v;
  memcpy(&v, at, 4);
  at += 4;
  return v;
}

size_t padded(size_t n) {
  return (n + 3) & ~size_t(3);
}

}  // namespace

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
  for (Attribute& a : attributes_)
    if (a.values) ber_memfree(a.values);
  attributes_.clear();
}

int TEntryBlockBuilder::nameId(const berval& name) {
  const size_t position = attributes_.size();
  if (position < lastNames_.size()) {
    const QByteArray& last = lastNames_[position].first;
    if (size_t(last.size()) == name.bv_len && memcmp(last.constData(), name.bv_val, name.bv_len) == 0)
      return lastNames_[position].second;
  }
  const int id = attributeNameId(name.bv_val, name.bv_len);
  if (position >= lastNames_.size()) lastNames_.resize(position + 1);
  lastNames_[position] = {QByteArray(name.bv_val, qsizetype(name.bv_len)), id};
  return id;
}

void TEntryBlockBuilder::add(const berval& name, BerVarray values) {
  Attribute a{nameId(name), values, {}};
  try {
    size_t count = 0;
    if (values)
      while (values[count].bv_val) ++count;
    distinctValues(values, count, a.kept);
    attributes_.push_back(std::move(a));
  } catch (...) {
    if (values) ber_memfree(values);
    throw;
  }
}

std::unique_ptr<char[]> TEntryBlockBuilder::finish(bool utf8) {
  if (attributes_.empty()) return nullptr;
  size_t size = 8;
  for (const Attribute& a : attributes_) {
    size += 8;
    for (unsigned i : a.kept) size += 4 + padded(a.values[i].bv_len);
  }
  std::unique_ptr<char[]> block(new char[size]);
  char* at = block.get();
  put32(at, utf8 ? 1 : 0);
  put32(at, quint32(attributes_.size()));
  for (const Attribute& a : attributes_) {
    put32(at, quint32(a.nameId));
    put32(at, quint32(a.kept.size()));
    for (unsigned i : a.kept) {
      const berval& v = a.values[i];
      put32(at, quint32(v.bv_len));
      if (v.bv_len) memcpy(at, v.bv_val, v.bv_len);
      at += padded(v.bv_len);
    }
  }
  release();
  return block;
}

}  // namespace vx

void TLdapEntry::unpack() const {
  auto* self = const_cast<TLdapEntry*>(this);
  if (!fAttributes) {
    fAttributes = std::make_unique<TLdapAttributeList>(self);
    fOperationalAttributes = std::make_unique<TLdapAttributeList>(self);
  }
  if (!fPacked) return;
  const std::unique_ptr<char[]> block = std::move(fPacked);
  const char* at = block.get();
  const bool utf8 = vx::get32(at) != 0;
  const quint32 attributes = vx::get32(at);
  for (quint32 k = 0; k < attributes; ++k) {
    TLdapAttribute* attr = fAttributes->Add(vx::attributeName(int(vx::get32(at))));
    attr->fState |= asBrowse;
    const quint32 count = vx::get32(at);
    attr->fValues.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
      const quint32 length = vx::get32(at);
      auto* v = new TLdapAttributeData(attr);
      v->fUtf8 = utf8;
      v->fData = QByteArray(at, qsizetype(length));
      v->fModOp = ModOpUnchanged;
      attr->fValues.push_back(v);
      at += vx::padded(length);
    }
  }
}

void TLdapEntry::dropAttributes() {
  fPacked.reset();
  Attributes()->Clear();
  OperationalAttributes()->Clear();
  fObjectClass = nullptr;
}
