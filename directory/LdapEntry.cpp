// Entries, attributes and values with their pending modify operations, and
// entry lists with sorting.

#include <QIODevice>
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "directory/LDAPClasses.h"

namespace {

// Meant for code units up to 0x7f: the result is narrowed to char, so a higher unit would lose its
// upper bits. SameAttributeName tests the range before it calls this.
char asciiLower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? char(c + 32) : char(c);
}

}  // namespace

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const char* data, qsizetype size) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const auto* end = p + size;
  while (p < end) {
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // n is the number of continuation bytes, min the smallest code point that needs this length,
    // and cp starts with the payload bits of the lead byte. For E2 82 AC, cp runs 2, 130, 8364
    // (U+20AC), which is above min 0x800 and passes; C0 80 gives 0, below 0x80, and is refused as
    // overlong.
    int n;
    unsigned min, cp;
    if ((c & 0xe0) == 0xc0) {
      n = 1, min = 0x80, cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2, min = 0x800, cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte and n more must lie before the end, so a sequence cut off at the end is
    // refused before p[i] reads past the buffer.
    if (end - p <= n) return false;
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    p += n + 1;
  }
  return true;
}

namespace {

bool isValidUtf8(const QByteArray& bytes) {
  return IsValidUtf8(bytes.constData(), bytes.size());
}

// Shared by the indexed getters of attributes, attribute lists and entry lists. Index 5 in a list
// of 3 throws "List index out of bounds (5), count 3".
[[noreturn]] void indexError(int index, int count) {
  throw std::out_of_range(
      ("List index out of bounds (" + std::to_string(index) + "), count " + std::to_string(count))
          .c_str());
}

}  // namespace

// Only ASCII letters are folded; any other character has to be identical. The equal length checked
// first is also what keeps the memcmp and the loop inside both strings.
bool SameAttributeName(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  const char16_t* pa = reinterpret_cast<const char16_t*>(a.constData());
  const char16_t* pb = reinterpret_cast<const char16_t*>(b.constData());
  // Mostly a name is asked for as the server spells it.
  if (memcmp(pa, pb, size_t(a.size()) * sizeof(char16_t)) == 0) return true;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (pa[i] == pb[i]) continue;
    // The range test has to come before asciiLower. Without it U+0161 would be cut down to 0x61
    // and taken for the letter a.
    if (pa[i] > 0x7f || pb[i] > 0x7f || asciiLower(pa[i]) != asciiLower(pb[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// TLdapAttributeData

TLdapAttributeData::TLdapAttributeData(TLdapAttribute* Attribute)
    : fAttribute(Attribute), fEntry(Attribute ? Attribute->Entry() : nullptr) {
  // Text is taken as UTF-8 unless the entry has a session that says otherwise. AsString and
  // SetAsString both go by this flag, so a value is read and written in the same encoding.
  fUtf8 = !fEntry || !fEntry->Session() || fEntry->Session()->textIsUtf8();
}

// Takes the bytes directly instead of through SetData, so neither the states of the attribute and
// entry nor OnChange are touched. A value that was read starts unchanged and on the server, any
// other as a pending add. Attribute must not be null here, unlike in the other constructor.
TLdapAttributeData::TLdapAttributeData(TLdapAttribute* Attribute, QByteArray Data, bool Utf8,
                                       bool Read)
    : fData(std::move(Data)),
      fAttribute(Attribute),
      fEntry(Attribute->Entry()),
      fModOp(Read ? ModOpUnchanged : ModOpAdd),
      fUtf8(Utf8),
      fOnServer(Read) {}

namespace {

// Text is tried first, and the prefixes count only for bytes that failed that test. One zero byte
// at the very end still passes as text: "abc" plus a zero does, while a zero between two letters
// makes the value binary. The certificate and JPEG kinds rest on the first two bytes alone, so
// they do not prove that the rest can be parsed.
TDataType dataTypeOf(const QByteArray& data) {
  const qsizetype zero = data.indexOf('\0');
  if ((zero < 0 || zero == data.size() - 1) && isValidUtf8(data)) return dtText;
  if (data.size() >= 2 && uchar(data[0]) == 0x30 && uchar(data[1]) == 0x82) return dtCert;
  if (data.size() >= 2 && uchar(data[0]) == 0xff && uchar(data[1]) == 0xd8) return dtJpeg;
  return dtBinary;
}

}  // namespace

// A value's kind is its own: a password of bytes that are no UTF-8 beside one
// that is text must not be opened and stored as text because of its sibling.
// A value without bytes yet is of its attribute's kind.
TDataType TLdapAttributeData::DataType() {
  // The kind of a value with bytes is worked out on first use and kept until SetData brings other
  // bytes. An empty value asks its attribute, which in turn must ask only values that have bytes,
  // or the two would call each other without end.
  if (!fAttribute) return dtUnknown;
  if (fData.isEmpty()) return fAttribute->DataType();
  if (fDataType == dtUnknown) fDataType = dataTypeOf(fData);
  return TDataType(fDataType);
}

void TLdapAttributeData::SetModOp(int v) {
  fModOp = v;
  if (v == ModOpUnchanged) setOnServer();
}

// A value marked as deleted reads as empty text although its bytes are still in fData. Searches by
// text therefore do not find it by its old content, while searches by bytes do.
QString TLdapAttributeData::AsString() const {
  if (!IsPresent() || fData.isEmpty()) return QString();
  return fUtf8 ? QString::fromUtf8(fData) : DecodeLegacyText(fData);
}

void TLdapAttributeData::SetAsString(const QString& Value) {
  SetData(fUtf8 ? Value.toUtf8() : EncodeLegacyText(Value));
}

// With equal lengths of 0 the memcmp is skipped, so P may be null for an empty value.
bool TLdapAttributeData::CompareData(const void* P, int Length) const {
  if (Length != fData.size()) return false;
  if (P == fData.constData()) return true;
  return Length == 0 || memcmp(P, fData.constData(), size_t(Length)) == 0;
}

void TLdapAttributeData::SetData(const void* AData, int ADataSize) {
  SetData(ADataSize > 0 ? QByteArray(static_cast<const char*>(AData), ADataSize) : QByteArray());
}

// The central way to change a value: it stores the bytes and works out which modify operation
// Write has to send. The outcome depends on the operation already pending, on the siblings, and on
// whether the entry is just being read from the server.
void TLdapAttributeData::SetData(const QByteArray& AData) {
  // Setting nothing is deleting. Delete leaves fData as it is, so setting the old bytes again
  // later takes the branch for equal bytes and takes the deletion back.
  if (AData.isEmpty()) {
    Delete();
    if (fEntry && fEntry->OnChange) fEntry->OnChange(this);
    return;
  }
  TLdapAttribute* attr = fAttribute;
  // An attribute that gets bytes is no longer deleted as a whole. Left set, asDeleted would make
  // TLdapEntry::Write drop the attribute from the list after the write.
  attr->fState &= ~(asDeleted | asDeletedWhole);
  const bool reading = fEntry && (fEntry->State() & esReading);
  if (AData == fData) {
    // Same bytes: only the pending operation comes back.
    if (!reading) {
      // A value that had been dropped before it was ever sent becomes pending again, while one
      // marked for deletion on the server simply returns to unchanged.
      if (fModOp == ModOpAbsent)
        fModOp = attr->InReplaceSet() ? ModOpReplace : ModOpAdd;
      else if (fModOp == ModOpDelete)
        fModOp = ModOpUnchanged;
    }
  } else {
    // What the server holds stays known, so that a write names the old bytes.
    if (fOnServer && !fServerData && !reading) fServerData = std::make_unique<QByteArray>(fData);
    // The old kind belonged to the old bytes, so it is reset together with them and found again on
    // demand.
    fData = AData;
    fDataType = dtUnknown;
    // While the entry is being read, the bytes come from the server: the value is unchanged by
    // definition and the entry must not count as modified.
    if (reading) {
      fModOp = ModOpUnchanged;
      setOnServer();
    } else {
      if (fModOp == ModOpAbsent || fModOp == ModOpAdd) {
        // A value of an attribute that is being replaced joins the replace set,
        // so that an add record never runs before the replace.
        fModOp = attr->InReplaceSet() ? ModOpReplace : ModOpAdd;
      } else {
        // Replace: the set holds exactly the values the attribute keeps.
        fModOp = ModOpReplace;
        // With values A, B (deleted) and C, changing C to X leaves A and X as the replace set and
        // turns B to absent. B needs no delete of its own, because a replace removes whatever it
        // does not name.
        for (const auto& v : attr->fValues) {
          if (v.get() == this) continue;
          if (v->IsPresent())
            v->fModOp = ModOpReplace;
          else
            v->fModOp = ModOpAbsent;
        }
      }
      if (fEntry) fEntry->fState |= esModified;
      attr->fState |= asModified;
    }
  }
  if (fEntry && fEntry->OnChange) fEntry->OnChange(this);
}

// Only marks the value; the object and its bytes stay until TLdapEntry::Write clears them out, so
// pointers to it remain valid. A value that was only pending as an add becomes absent and nothing
// is sent for it.
void TLdapAttributeData::Delete() {
  TLdapAttribute* attr = fAttribute;
  switch (fModOp) {
    case ModOpAbsent:
      return;
    case ModOpAdd:
      fModOp = ModOpAbsent;
      break;
    default: {
      // With A and B both in the replace set, deleting A makes it absent and the replace is sent
      // with B alone. Deleting B as well leaves no replace set to carry the removal, so B ends as
      // a real delete below.
      if (fModOp == ModOpReplace && attr->ValueCount() > 1) {
        // Out of the replace set means gone after the write.
        fModOp = ModOpAbsent;
        if (attr->InReplaceSet()) {
          if (fEntry) fEntry->fState |= esModified;
          attr->fState |= asModified;
          break;
        }
      }
      fModOp = ModOpDelete;
      attr->fState |= asModified;
      if (fEntry) fEntry->fState |= esModified;
      // Once no value is present the attribute itself is marked deleted. This runs after fModOp
      // was set, so that the value being deleted no longer counts as present.
      bool allGone = true;
      for (const auto& v : attr->fValues)
        if (v->IsPresent()) allGone = false;
      if (allGone) attr->fState |= asDeleted;
      break;
    }
  }
  if (fEntry && fEntry->OnChange) fEntry->OnChange(this);
}

// Reads from the current position to the end, not from the start. If nothing is left to read, the
// value is deleted, as with any empty SetData.
void TLdapAttributeData::LoadFromStream(QIODevice* Stream) {
  SetData(Stream->read(Stream->size() - Stream->pos()));
}

void TLdapAttributeData::SaveToStream(QIODevice* Stream) const {
  if (IsPresent() && !fData.isEmpty()) Stream->write(fData);
}

// Bytes that are not text are given as Base64. A null or deleted value gives an empty string.
QString ValueToText(TLdapAttributeData* Value) {
  if (!Value) return QString();
  if (Value->DataType() == dtText) return Value->AsString();
  if (!Value->IsPresent()) return QString();
  return QString::fromLatin1(Value->Data().toBase64());
}

// ---------------------------------------------------------------------------
// TLdapAttribute

TLdapAttribute::TLdapAttribute(const QString& AName, TLdapAttributeList* OwnerList)
    : fName(AName), fOwnerList(OwnerList), fEntry(OwnerList ? OwnerList->Entry() : nullptr) {}

TLdapAttribute::~TLdapAttribute() = default;

// An attribute without values gives null for any index, so callers can ask for the first value
// without counting. Once there are values, an index out of range throws.
TLdapAttributeData* TLdapAttribute::Values(int Index) const {
  if (fValues.empty()) return nullptr;
  if (Index < 0 || Index >= int(fValues.size())) indexError(Index, int(fValues.size()));
  return fValues[Index].get();
}

// The first value that has bytes decides, and the answer is then kept. Later changes to a value
// reset that value's own kind, not this one.
TDataType TLdapAttribute::DataType() {
  if (fDataType != dtUnknown) return fDataType;
  for (const auto& v : fValues) {
    if (v->DataSize() == 0) continue;
    fDataType = v->DataType();
    return fDataType;
  }
  return dtUnknown;
}

bool TLdapAttribute::Empty() const {
  for (const auto& v : fValues)
    if (v->IsPresent() && v->DataSize() > 0) return false;
  return true;
}

// One value is enough to tell, since SetData moves all present values of the attribute into the
// set together. The scan is linear, which adds up when it runs once per value of a large group.
bool TLdapAttribute::InReplaceSet() const {
  for (const auto& v : fValues)
    if (v->fModOp == ModOpReplace) return true;
  return false;
}

QString TLdapAttribute::AsString() const {
  return fValues.empty() ? QString() : fValues.front()->AsString();
}

// Empty text deletes every value, but other text changes only the first one and leaves the rest in
// place.
void TLdapAttribute::SetAsString(const QString& Value) {
  if (Value.isEmpty())
    Delete();
  else if (fValues.empty())
    AddValue(Value);
  else
    fValues.front()->SetAsString(Value);
}

// The new value has no bytes yet. Values are held by pointer, so the one returned stays valid when
// more are added.
TLdapAttributeData* TLdapAttribute::AddValue() {
  fValues.push_back(std::make_unique<TLdapAttributeData>(this));
  return fValues.back().get();
}

TLdapAttributeData* TLdapAttribute::AddValue(const QString& AValue) {
  // Found by bytes: case-exact attributes may hold values that differ in case only.
  const TLDAPSession* session = fEntry ? fEntry->Session() : nullptr;
  return AddValue(session ? session->toServerText(AValue) : AValue.toUtf8());
}

// Bytes that are already there are reused, even if marked as deleted: adding "x" again after
// deleting it finds the old value, and SetData turns its delete back to unchanged instead of
// sending a delete and an add.
TLdapAttributeData* TLdapAttribute::AddValue(const QByteArray& AData) {
  const int i = IndexOf(AData);
  TLdapAttributeData* v = i >= 0 ? fValues[i].get() : AddValue();
  v->SetData(AData);
  return v;
}

TLdapAttributeData* TLdapAttribute::AddValue(const void* AData, int ADataSize) {
  return AddValue(ADataSize > 0 ? QByteArray(static_cast<const char*>(AData), ADataSize)
                                : QByteArray());
}

void TLdapAttribute::DeleteValue(const QString& AValue) {
  const int i = IndexOf(AValue);
  if (i >= 0) fValues[i]->Delete();
}

// Only an attribute with asBrowse is marked as deleted whole, before its values are marked one by
// one. SetData on any of the values clears both flags again.
void TLdapAttribute::Delete() {
  if (fState & asBrowse) {
    fState |= asDeleted | asDeletedWhole;
    if (fEntry) fEntry->fState |= esModified;
  }
  for (const auto& v : fValues) v->Delete();
}

// Compares decoded text without regard to case and returns the last match. Deleted values read as
// empty text, so an empty AValue can find one of them.
int TLdapAttribute::IndexOf(const QString& AValue) const {
  for (int i = int(fValues.size()) - 1; i >= 0; --i)
    if (fValues[i]->AsString().compare(AValue, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// Looks at the bytes whatever operation is pending, so deleted values are found too; AddValue
// relies on this to bring them back.
int TLdapAttribute::IndexOf(const QByteArray& AData) const {
  for (int i = int(fValues.size()) - 1; i >= 0; --i)
    if (fValues[i]->fData == AData) return i;
  return -1;
}

// The array only refers to the caller's memory, without a copy, and is gone when the search
// returns.
int TLdapAttribute::IndexOf(const void* AData, int ADataSize) const {
  return IndexOf(ADataSize > 0 ? QByteArray::fromRawData(static_cast<const char*>(AData), ADataSize)
                               : QByteArray());
}

// Searches the entry's ordinary attributes only, so an attribute held in another list stays where
// it is.
void TLdapAttribute::MoveIndex(int Index) {
  if (!fEntry) return;
  TLdapAttributeList* list = fEntry->Attributes();
  for (int i = 0; i < list->Count(); ++i)
    if (list->Items(i) == this) {
      list->Move(i, Index);
      return;
    }
}

// ---------------------------------------------------------------------------
// TLdapAttributeList

TLdapAttributeList::TLdapAttributeList(TLdapEntry* Entry) : fEntry(Entry) {}

TLdapAttributeList::~TLdapAttributeList() {
  Clear();
}

TLdapAttribute* TLdapAttributeList::Items(int Index) const {
  if (Index < 0 || Index >= int(fList.size())) indexError(Index, int(fList.size()));
  return fList[size_t(Index)].get();
}

TLdapAttribute* TLdapAttributeList::Add(const QString& AName) {
  fList.push_back(std::make_unique<TLdapAttribute>(AName, this));
  return fList.back().get();
}

// The lengths first, here: most names of an entry differ in them.
int TLdapAttributeList::IndexOf(const QString& Name) const {
  for (int i = int(fList.size()) - 1; i >= 0; --i) {
    const QString& n = fList[size_t(i)]->Name();
    if (n.size() == Name.size() && SameAttributeName(n, Name)) return i;
  }
  return -1;
}

// Returns the first match, or null without adding anything, where IndexOf returns the last. The
// two differ only if a name is in the list twice.
TLdapAttribute* TLdapAttributeList::AttributeOf(const QString& Name) const {
  for (const auto& a : fList)
    if (a->Name().size() == Name.size() && SameAttributeName(a->Name(), Name)) return a.get();
  return nullptr;
}

void TLdapAttributeList::Clear() {
  fList.clear();
  // The entry caches a pointer to its object class attribute, which has just been freed.
  if (fEntry && fEntry->fObjectClass) fEntry->fObjectClass = nullptr;
}

// Hands the attribute over to the caller, who owns it from here on. The attribute keeps its
// pointer to the entry, so it must not be edited after the entry is gone.
std::unique_ptr<TLdapAttribute> TLdapAttributeList::Delete(int Index) {
  TLdapAttribute* a = Items(Index);
  if (fEntry && fEntry->fObjectClass == a) fEntry->fObjectClass = nullptr;
  std::unique_ptr<TLdapAttribute> taken = std::move(fList[size_t(Index)]);
  fList.erase(fList.begin() + Index);
  return taken;
}

void TLdapAttributeList::Remove(int Index) {
  (void)Delete(Index);
}

// To is the position in the finished list: moving 0 to 2 in a, b, c gives b, c, a. Both indexes
// are checked before anything is taken out, so a bad one leaves the list whole.
void TLdapAttributeList::Move(int From, int To) {
  Items(From);
  Items(To);
  std::unique_ptr<TLdapAttribute> a = std::move(fList[size_t(From)]);
  fList.erase(fList.begin() + From);
  fList.insert(fList.begin() + To, std::move(a));
}

// ---------------------------------------------------------------------------
// TLdapEntry

TLdapEntry::TLdapEntry(TLDAPSession* ASession, const QString& adn)
    : fSession(ASession),
      fdn(adn) {}

TLdapEntry::~TLdapEntry() = default;

// Asking for a missing attribute adds an empty one to the entry. Use AttributeOf where the list
// must not grow.
TLdapAttribute* TLdapEntry::GetNamedAttribute(const QString& AName) {
  TLdapAttributeList* list = Attributes();
  const int i = list->IndexOf(AName);
  return i >= 0 ? list->Items(i) : list->Add(AName);
}

TLdapAttribute* TLdapEntry::ObjectClass() {
  if (!fObjectClass) fObjectClass = GetNamedAttribute(QStringLiteral("objectclass"));
  return fObjectClass;
}

// Throws away the attributes and any pending changes. The esReading state must be set before the
// session fills the entry, because SetData then records the values as unchanged. If reading fails,
// the flag is cleared so that later edits count as edits, and the exception goes on to the caller.
void TLdapEntry::Read() {
  dropAttributes();
  fState = esReading;
  try {
    fSession->ReadEntry(this);
  } catch (...) {
    fState &= ~esReading;
    throw;
  }
  fState = esBrowse;
  if (OnRead) OnRead(this);
}

void TLdapEntry::Read(const QStringList& Attributes) {
  dropAttributes();
  fState = esReading;
  try {
    fSession->ReadEntry(this, Attributes);
  } catch (...) {
    fState &= ~esReading;
    throw;
  }
  fState = esBrowse;
  if (OnRead) OnRead(this);
}

// OnWrite runs first, so that a handler can still change what is sent. If WriteEntry throws, the
// clean-up below is not reached and the pending operations stay for another try.
void TLdapEntry::Write() {
  if (!(fState & esModified)) return;
  if (OnWrite) OnWrite(this);
  fSession->WriteEntry(this);
  // The entry now matches the server: what was deleted is gone, the rest is
  // unchanged, and a second Write sends nothing. An empty value added (a
  // control's place for one) was not sent and stays to be added; an
  // attribute left without values is not on the server, so deleting it later
  // sends nothing.
  TLdapAttributeList* list = Attributes();
  // Backwards, since Remove shifts the attributes behind the index. Pointers to removed attributes
  // and erased values are invalid after a write.
  for (int i = list->Count() - 1; i >= 0; --i) {
    TLdapAttribute* a = list->Items(i);
    if (a->fState & asDeleted) {
      list->Remove(i);
      continue;
    }
    bool onServer = false;
    auto& values = a->fValues;
    for (auto it = values.begin(); it != values.end();) {
      if (!(*it)->IsPresent()) {
        it = values.erase(it);
        continue;
      }
      if ((*it)->fModOp != ModOpAdd || !(*it)->fData.isEmpty()) {
        (*it)->fModOp = ModOpUnchanged;
        (*it)->setOnServer();
        onServer = true;
      }
      ++it;
    }
    if (a->fState & (asModified | asNew))
      a->fState = (a->fState & ~(asModified | asNew)) | (onServer ? asBrowse : 0);
  }
  fState = (fState & ~(esModified | esNew)) | esBrowse;
}

// Adjusts the values to a rename that has been made on the server, without queueing a change. From
// cn=Ann to cn=Bea, an untouched value Ann becomes absent and a value Bea, if the entry has one,
// is marked as on the server. A naming attribute the entry does not hold is not added.
void TLdapEntry::Renamed(const QString& NewDn) {
  const auto sameText = [](const QByteArray& a, const QByteArray& b) {
    return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
  };
  const auto pairs = RdnPairs(dn());
  const auto newPairs = RdnPairs(NewDn);
  for (const auto& [name, value] : pairs) {
    if (newPairs.contains({name, value})) continue;
    if (TLdapAttribute* a = Attributes()->AttributeOf(name))
      for (const auto& v : a->fValues)
        if (v->fOnServer && sameText(v->ServerData(), value)) {
          v->fOnServer = false;
          v->fServerData.reset();
          // Left as it was: gone with the old name.
          if (v->fModOp == ModOpUnchanged) v->fModOp = ModOpAbsent;
        }
  }
  for (const auto& [name, value] : newPairs)
    if (TLdapAttribute* a = Attributes()->AttributeOf(name))
      for (const auto& v : a->fValues)
        if (v->IsPresent() && v->fData == value) v->setOnServer();
  fdn = NewDn;
}

void TLdapEntry::Delete() {
  // If the session throws, the state is not set and the entry does not count as deleted.
  fSession->DeleteEntry(dn());
  fState |= esDeleted;
}

// Appends to ToEntry without looking for attributes of the same name, so the target should start
// without them. The kind of each value is not copied but found again on demand.
void TLdapEntry::Clone(TLdapEntry* ToEntry) const {
  // Bytes and pending operations are taken as they stand, with the states an
  // edit leaves; going through SetData searched the replace set once per
  // value, so a copy of a big group took time quadratic in its members.
  const bool reading = ToEntry->fState & esReading;
  auto copyList = [&](const TLdapAttributeList* from, TLdapAttributeList* to) {
    for (const TLdapAttribute* a : *from) {
      TLdapAttribute* n = to->Add(a->Name());
      n->fState = a->fState;
      n->fDataType = a->fDataType;
      n->fValues.reserve(a->fValues.size());
      for (const auto& v : a->fValues) {
        TLdapAttributeData* nv = n->AddValue();
        nv->fData = v->fData;
        nv->fModOp = v->fModOp;
        nv->fUtf8 = v->fUtf8;
        nv->fOnServer = v->fOnServer;
        if (v->fServerData) nv->fServerData = std::make_unique<QByteArray>(*v->fServerData);
        // An empty value (as a file may hold) is copied, so that an export of
        // the copy writes it, but it is no change.
        if (v->fData.isEmpty()) continue;
        n->fState &= ~asDeleted;
        if (!reading) {
          n->fState |= asModified;
          ToEntry->fState |= esModified;
        }
        // The handler runs while the copy is still being built: later values and attributes are
        // not there yet.
        if (ToEntry->OnChange) ToEntry->OnChange(nv);
      }
    }
  };
  copyList(Attributes(), ToEntry->Attributes());
  copyList(OperationalAttributes(), ToEntry->OperationalAttributes());
}

// A snapshot of the ordinary attributes for RestoreState. The pointers only identify objects still
// in the entry and do not keep them alive; the bytes are held by the snapshot itself.
struct TLdapEntry::TSavedState {
  struct TValue {
    TLdapAttributeData* Value;
    QByteArray Data;
    int ModOp;
    bool Utf8;
    bool OnServer;
    QByteArray ServerData;
  };
  struct TAttribute {
    TLdapAttribute* Attribute;
    TLdapAttributeStates State;
    TDataType DataType;
    std::vector<TValue> Values;
  };
  TLdapEntryStates State;
  TLdapAttribute* ObjectClass;
  std::vector<TAttribute> Attributes;
};

std::shared_ptr<const TLdapEntry::TSavedState> TLdapEntry::SaveState() const {
  auto saved = std::make_shared<TSavedState>();
  saved->State = fState;
  saved->ObjectClass = fObjectClass;
  for (TLdapAttribute* a : *Attributes()) {
    TSavedState::TAttribute sa{a, a->fState, a->fDataType, {}};
    sa.Values.reserve(a->fValues.size());
    for (const auto& v : a->fValues)
      sa.Values.push_back(
          {v.get(), v->fData, v->fModOp, v->fUtf8, v->fOnServer, v->ServerData()});
    saved->Attributes.push_back(std::move(sa));
  }
  return saved;
}

// Works on the same objects, so pointers to surviving attributes and values stay valid. Attributes
// and values added since the snapshot are freed, while those removed since cannot be brought back.
// OnChange is not called.
void TLdapEntry::RestoreState(const TSavedState& State) {
  TLdapAttributeList* list = Attributes();
  // Only what is still in the entry is touched: what went since was freed.
  std::vector<const TSavedState::TAttribute*> kept;
  for (int i = list->Count() - 1; i >= 0; --i) {
    TLdapAttribute* a = list->Items(i);
    const auto it = std::find_if(State.Attributes.begin(), State.Attributes.end(),
                                 [a](const TSavedState::TAttribute& s) { return s.Attribute == a; });
    if (it == State.Attributes.end()) {
      list->Remove(i);
      continue;
    }
    // The saved values still there, in their saved order; the rest go.
    decltype(a->fValues) values;
    // Each survivor is moved out of fValues, leaving a null there that matches no later search.
    // What is not moved was added later and is freed by the clear below.
    for (const TSavedState::TValue& sv : it->Values) {
      const auto at = std::find_if(a->fValues.begin(), a->fValues.end(),
                                   [&sv](const auto& v) { return v.get() == sv.Value; });
      if (at == a->fValues.end()) continue;
      sv.Value->fData = sv.Data;
      sv.Value->fDataType = dtUnknown;
      sv.Value->fModOp = sv.ModOp;
      sv.Value->fUtf8 = sv.Utf8;
      sv.Value->fOnServer = sv.OnServer;
      sv.Value->fServerData.reset();
      // Separate server bytes are kept only where they differ from the current ones.
      if (sv.OnServer && sv.ServerData != sv.Data)
        sv.Value->fServerData = std::make_unique<QByteArray>(sv.ServerData);
      values.push_back(std::move(*at));
    }
    // Not a move assignment: Qt 6.4's loses the buffer it replaces.
    a->fValues.clear();
    for (auto& v : values) a->fValues.push_back(std::move(v));
    a->fState = it->State;
    a->fDataType = it->DataType;
    kept.push_back(&*it);
  }
  fState = State.State;
  // The saved pointer is taken back only if its attribute survived; otherwise ObjectClass() looks
  // it up again.
  fObjectClass = nullptr;
  for (const TSavedState::TAttribute* s : kept)
    if (s->Attribute == State.ObjectClass) fObjectClass = State.ObjectClass;
}

void TLdapEntry::Setdn(const QString& Value) {
  if (Value == dn()) return;
  if (!(fState & esBrowse)) {
    fdn = Value;
    return;
  }
  // A browsed entry under a new DN is a new entry with the same content.
  if (FirstRdn(Value) != FirstRdn(fdn)) {
    QString name, value;
    SplitRdn(FirstRdn(Value), name, value);
    value = UnescapeDnString(value, u'\\');
    if (!name.isEmpty() && !value.isEmpty()) {
      TLdapAttribute* attr = GetNamedAttribute(name);
      if (!attr->AsString().isEmpty())
        attr->SetAsString(value);
      else
        attr->AddValue(value);
    }
  }
  // Nothing of the new entry is on the server yet, so each remaining present value becomes an add,
  // and values marked for deletion are dropped instead of being sent.
  for (TLdapAttribute* a : *Attributes()) {
    a->fState = asNew | asModified;
    auto& values = a->fValues;
    for (auto it = values.begin(); it != values.end();) {
      if ((*it)->fModOp == ModOpDelete) {
        it = values.erase(it);
        continue;
      }
      if ((*it)->fModOp != ModOpAbsent) (*it)->fModOp = ModOpAdd;
      (*it)->fOnServer = false;
      (*it)->fServerData.reset();
      ++it;
    }
  }
  // Without esBrowse a further Setdn only changes the text of the DN.
  fState = esNew;
  if (Attributes()->Count() > 0) fState |= esModified;
  fdn = Value;
}

// ---------------------------------------------------------------------------
// TLdapEntryList

TLdapEntryList::TLdapEntryList() = default;

TLdapEntryList::~TLdapEntryList() = default;

TLdapEntry* TLdapEntryList::Items(int Index) const {
  if (Index < 0 || Index >= int(fList.size())) indexError(Index, int(fList.size()));
  return fList[size_t(Index)].get();
}

TLdapEntry* TLdapEntryList::Add(std::unique_ptr<TLdapEntry> Entry) {
  fList.push_back(std::move(Entry));
  return fList.back().get();
}

void TLdapEntryList::Delete(int Index) {
  (void)Extract(Index);
}

// The caller owns the entry from here on, and the indexes of all entries behind it drop by one.
std::unique_ptr<TLdapEntry> TLdapEntryList::Extract(int Index) {
  Items(Index);  // checks the index
  std::unique_ptr<TLdapEntry> e = std::move(fList[size_t(Index)]);
  fList.erase(fList.begin() + Index);
  return e;
}

TLdapEntryList::Store TLdapEntryList::TakeAll() {
  Store all;
  all.swap(fList);
  return all;
}

// Closes the gaps in one pass and keeps the order. From A, B, C, D with B and D dropped, C moves
// to slot 1, kept ends at 2, and the rest is cut off. Drop must not change the list itself.
void TLdapEntryList::DeleteIf(const std::function<bool(TLdapEntry*)>& Drop) {
  // Drop may throw: what it did not get to stays, and so does what it kept.
  auto kept = fList.begin();
  try {
    for (auto it = fList.begin(); it != fList.end(); ++it) {
      if (Drop(it->get())) {
        it->reset();
      } else {
        if (kept != it) *kept = std::move(*it);
        ++kept;
      }
    }
  } catch (...) {
    // Slots between kept and the failing entry are null by now; removing the nulls joins what was
    // kept with what was not yet asked.
    fList.erase(std::remove(kept, fList.end(), nullptr), fList.end());
    throw;
  }
  fList.erase(kept, fList.end());
}

void TLdapEntryList::Clear() {
  fList.clear();
}

// order must name each index exactly once. An index left out would free its entry, and one named
// twice would put a null into the list.
void TLdapEntryList::reorder(const std::vector<size_t>& order) {
  Store sorted;
  sorted.reserve(fList.size());
  for (size_t i : order) sorted.push_back(std::move(fList[i]));
  fList.swap(sorted);
}

int TLdapEntryList::IndexOf(const QString& adn) const {
  for (int i = int(fList.size()) - 1; i >= 0; --i)
    if (fList[size_t(i)]->dn().compare(adn, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// The special keys must match exactly, case included; anything else is taken as an attribute name.
TLdapAttributeSortType TLdapEntryList::SortTypeOfAttribute(const QString& key) {
  if (key == QLatin1String("*DN*")) return AT_DN;
  if (key == QLatin1String("*RDN*")) return AT_RDN;
  if (key == QLatin1String("*PATH*")) return AT_Path;
  return AT_Attribute;
}

void TLdapEntryList::Sort(const QStringList& Attributes, bool Asc) {
  if (Attributes.isEmpty() || fList.empty()) return;
  std::vector<TLdapAttributeSortType> types;
  for (const QString& k : Attributes) types.push_back(SortTypeOfAttribute(k));
  // The keys of every entry are worked out once, not per comparison.
  struct Item {
    TLdapEntry* entry;
    size_t index;
    QStringList keys;
  };
  std::vector<Item> items;
  items.reserve(fList.size());
  for (size_t i = 0; i < fList.size(); ++i) {
    TLdapEntry* e = fList[i].get();
    Item it{e, i, {}};
    for (size_t k = 0; k < types.size(); ++k) {
      switch (types[k]) {
        case AT_DN:
          it.keys << e->dn();
          break;
        case AT_RDN:
          it.keys << FirstRdn(e->dn());
          break;
        case AT_Path:
          it.keys << DnToPath(ParentDn(e->dn()));
          break;
        case AT_Attribute:
          // Only the first value counts as the key. An entry without the attribute gets an empty
          // one added and sorts with an empty key.
          it.keys << e->GetNamedAttribute(Attributes[qsizetype(k)])->AsString();
          break;
      }
    }
    items.push_back(std::move(it));
  }
  std::sort(items.begin(), items.end(), [Asc](const Item& a, const Item& b) {
    int r = 0;
    for (qsizetype k = 0; k < a.keys.size() && r == 0; ++k)
      r = QString::localeAwareCompare(a.keys[k], b.keys[k]);
    // Entries with equal keys are ordered by address, so two different entries never tie.
    // std::sort needs a consistent order, and an item compared with itself must give false, which
    // r = 0 does in both directions.
    if (r == 0) r = std::less<TLdapEntry*>()(a.entry, b.entry) ? -1 : (a.entry == b.entry ? 0 : 1);
    return Asc ? r < 0 : r > 0;
  });
  std::vector<size_t> order;
  order.reserve(items.size());
  for (const Item& it : items) order.push_back(it.index);
  reorder(order);
}

void TLdapEntryList::Sort(const TCompareLdapEntry& Compare, bool Asc, void* Data) {
  if (fList.empty()) return;
  // Sorted as indexes: a Compare that throws leaves the list as it was.
  std::vector<size_t> order(fList.size());
  // Starts as 0, 1, 2 and so on; only these numbers move during the sort, and fList stays readable
  // for Compare.
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t ia, size_t ib) {
    TLdapEntry* a = fList[ia].get();
    TLdapEntry* b = fList[ib].get();
    int r = 0;
    // r is 0 on entry, so a Compare that does not set it counts as a tie and the address decides.
    // An entry is not passed to Compare against itself.
    if (a != b) Compare(a, b, Data, r);
    if (r == 0) r = std::less<TLdapEntry*>()(a, b) ? -1 : (a == b ? 0 : 1);
    return Asc ? r < 0 : r > 0;
  });
  reorder(order);
}
