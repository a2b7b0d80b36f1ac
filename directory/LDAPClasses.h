#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include <ldap.h>

#include "directory/NotifyEvents.h"
#include "platform/Exception.h"

// LDAP sessions, entries, attributes and values over OpenLDAP's libldap.
// Values are bytes; their text is UTF-8 on LDAP v3 sessions and the configured
// legacy code page on v2 sessions. Edits are kept on the values as pending
// operations and sent only by TLdapEntry::Write.

class QIODevice;
namespace vx {
class TEntryBlockBuilder;
class TReadAhead;
struct TEntryReading;
}
class TLDAPSession;
class TLDAPSchema;
class TLdapEntry;
class TLdapEntryList;
class TLdapAttribute;
class TLdapAttributeList;
class TLdapAttributeData;

// Walks a list of owned objects as plain pointers; the list keeps them.
template <class T>
class TOwnedIterator {
  using Base = typename std::vector<std::unique_ptr<T>>::const_iterator;

 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = T*;
  using difference_type = std::ptrdiff_t;
  using pointer = T* const*;
  using reference = T*;
  TOwnedIterator() = default;
  explicit TOwnedIterator(Base it) : it_(it) {}
  T* operator*() const { return it_->get(); }
  TOwnedIterator& operator++() {
    ++it_;
    return *this;
  }
  TOwnedIterator operator++(int) {
    TOwnedIterator was = *this;
    ++it_;
    return was;
  }
  bool operator==(const TOwnedIterator& o) const { return it_ == o.it_; }
  bool operator!=(const TOwnedIterator& o) const { return it_ != o.it_; }

 private:
  Base it_;
};

// ---------------------------------------------------------------------------
// Errors

// A failed LDAP call: the LDAP result code and the server's extended error code
// (Active Directory's "data NNN" of the diagnostic text, 0 when unknown).
class ErrLDAP : public Exception {
 public:
  ErrLDAP(unsigned ErrCode, unsigned ExtErrCode, const QString& Msg)
      : Exception(Msg), FErrorCode(ErrCode), FExtErrorCode(ExtErrCode) {}
  unsigned ErrorCode() const { return FErrorCode; }
  void SetErrorCode(unsigned v) { FErrorCode = v; }
  unsigned ExtErrorCode() const { return FExtErrorCode; }
  void SetExtErrorCode(unsigned v) { FExtErrorCode = v; }

 private:
  unsigned FErrorCode;
  unsigned FExtErrorCode;
};

// ---------------------------------------------------------------------------
// DN helpers

// While true, EscapeDnString and UnescapeDnString return their input unchanged
// (DNs are shown and taken as stored). Set from the "EncodedStrings" option.
extern bool EncodedStrings;

QString EscapeDnString(const QString& Value, QChar Esc = u'\\');
// RFC 4514: runs of escaped hex pairs are decoded as UTF-8 (Latin-1 when the
// bytes are no valid UTF-8); a malformed escape is kept as it stands.
QString UnescapeDnString(const QString& Value, QChar Esc = u'\\');
QString FirstRdn(const QString& dn);
QString ParentDn(const QString& dn);
QString RdnAttributeName(const QString& dn);
QString RdnValue(const QString& dn);
void SplitRdn(const QString& dn, QString& AttributeName, QString& Value);
// The attribute-value pairs of the first RDN of dn ("cn=a+sn=b,..." gives cn
// "a" and sn "b"), each value unescaped to its bytes; empty when the RDN does
// not parse.
QList<QPair<QString, QByteArray>> RdnPairs(const QString& dn);
// "cn=a,ou=b,dc=c" gives "a/b/c/"; a DN that cannot be parsed gives "".
QString DnToPath(const QString& dn);
// A DN in one form for comparing: parsed and written back as LDAPv3 (blanks
// around separators gone, escapes of one character alike), then case folded.
// A DN that does not parse is only case folded.
QString NormalizedDn(const QString& dn);

// Strict UTF-8 check (no overlong forms, surrogates or code points past U+10FFFF).
bool IsValidUtf8(const char* data, qsizetype size);

// The text of an LDAP result code ("Invalid credentials").
QString LdapErrorText(int code);

// ---------------------------------------------------------------------------
// Settings shared by all sessions

// The code page of LDAP v2 text (a Windows code page number, default 1252).
int LegacyCodePage();
void SetLegacyCodePage(int codePage);
QByteArray EncodeLegacyText(const QString& text);
QString DecodeLegacyText(const QByteArray& bytes);

// A PEM file of extra trust anchors for server certificates, used besides the
// system trust store by every session that has no CA file of its own.
QString CertificateCaFile();
void SetCertificateCaFile(const QString& fileName);

// How long a request of a session without a time limit waits for its answer,
// in ms; 0 (the default) waits as long as it takes. Automatic mode sets it:
// nobody is there to give up on a directory that has stopped answering.
int DefaultRequestTimeout();
void SetDefaultRequestTimeout(int ms);

// ---------------------------------------------------------------------------
// Values, attributes, entries

enum TDataType { dtUnknown, dtText, dtBinary, dtJpeg, dtCert };

// asDeletedWhole: deleted as a whole (TLdapAttribute::Delete), so that a
// write takes the attribute away with whatever values it holds by then; an
// attribute whose values were deleted one by one loses only those.
enum TLdapAttributeState : unsigned {
  asNew = 1,
  asBrowse = 2,
  asModified = 4,
  asDeleted = 8,
  asDeletedWhole = 16
};
using TLdapAttributeStates = unsigned;

enum TLdapEntryState : unsigned {
  esNew = 1,
  esBrowse = 2,
  esReading = 4,
  esWriting = 8,
  esModified = 0x10,
  esDeleted = 0x20
};
using TLdapEntryStates = unsigned;

// Pending modify operation of a value.
enum : int {
  ModOpAbsent = -2,     // added and deleted again before any write
  ModOpUnchanged = -1,  // as read or as last written
  ModOpAdd = 0,
  ModOpDelete = 1,
  ModOpReplace = 2
};

using TDataNotifyEvent = std::function<void(TLdapAttributeData* Sender)>;
using TEntryNotifyEvent = std::function<void(TLdapEntry* Sender)>;

class TLdapAttributeData {
 public:
  explicit TLdapAttributeData(TLdapAttribute* Attribute);
  virtual ~TLdapAttributeData() = default;

  TDataType DataType();
  QString AsString() const;
  void SetAsString(const QString& Value);
  int DataSize() const { return int(fData.size()); }
  const QByteArray& Data() const { return fData; }
  int ModOp() const { return fModOp; }
  // Unchanged (-1) also says that the bytes are the server's now.
  void SetModOp(int v);
  TLdapAttribute* Attribute() const { return fAttribute; }
  bool Utf8() const { return fUtf8; }
  void SetUtf8(bool v) { fUtf8 = v; }
  // Present values count: ModOp -1, 0 or 2.
  bool IsPresent() const { return fModOp != ModOpAbsent && fModOp != ModOpDelete; }
  // The value was read from the server or written to it; ServerData() then
  // gives the bytes the server holds for it, however they were changed since.
  bool OnServer() const { return fOnServer; }
  const QByteArray& ServerData() const { return fServerData ? *fServerData : fData; }

  void SetData(const QByteArray& AData);
  void SetData(const void* AData, int ADataSize);
  void Delete();
  bool CompareData(const QByteArray& AData) const { return AData == fData; }
  bool CompareData(const void* P, int Length) const;
  void LoadFromStream(QIODevice* Stream);
  void SaveToStream(QIODevice* Stream) const;

 private:
  friend class TLDAPSession;
  friend class TLdapEntry;
  friend class TLdapAttribute;
  // A value as a reply gave it: the server's bytes while the entry is being
  // read (esReading), an addition otherwise.
  TLdapAttributeData(TLdapAttribute* Attribute, QByteArray Data, bool Utf8, bool Read);
  // The bytes are the server's from now on (read or written).
  void setOnServer() {
    fOnServer = true;
    fServerData.reset();
  }
  QByteArray fData;
  TLdapAttribute* fAttribute;
  TLdapEntry* fEntry;
  // The server's bytes of a value changed since they were read; none while
  // fData still holds them.
  std::unique_ptr<QByteArray> fServerData;
  int fModOp = ModOpAdd;
  bool fUtf8 = true;
  bool fOnServer = false;
  // The kind of fData, worked out on first use; every value has its own.
  unsigned char fDataType = dtUnknown;
};

// The value as text for copying and display: text values as they are, all
// other kinds as base64.
QString ValueToText(TLdapAttributeData* Value);

class TLdapAttribute {
 public:
  TLdapAttribute(const QString& AName, TLdapAttributeList* OwnerList);
  virtual ~TLdapAttribute();
  TLdapAttribute(const TLdapAttribute&) = delete;
  TLdapAttribute& operator=(const TLdapAttribute&) = delete;

  TLdapAttributeStates State() const { return fState; }
  void SetState(TLdapAttributeStates s) { fState = s; }
  const QString& Name() const { return fName; }
  int ValueCount() const { return int(fValues.size()); }
  // nullptr when the attribute has no values; an index outside otherwise throws.
  TLdapAttributeData* Values(int Index) const;
  TLdapEntry* Entry() const { return fEntry; }
  TLdapAttributeList* OwnerList() const { return fOwnerList; }
  TDataType DataType();
  void SetDataType(TDataType t) { fDataType = t; }
  bool Empty() const;
  QString AsString() const;
  void SetAsString(const QString& Value);

  TLdapAttributeData* AddValue();
  // Takes the value with the same bytes, or appends one, and sets its text.
  virtual TLdapAttributeData* AddValue(const QString& AValue);
  virtual TLdapAttributeData* AddValue(const QByteArray& AData);
  TLdapAttributeData* AddValue(const void* AData, int ADataSize);
  TLdapAttributeData* AddValue(const char* AValue) { return AddValue(QString::fromUtf8(AValue)); }
  virtual void DeleteValue(const QString& AValue);
  void Delete();
  // Last value whose text equals AValue ignoring case; -1 when none.
  int IndexOf(const QString& AValue) const;
  // Last value with identical bytes; -1 when none.
  int IndexOf(const QByteArray& AData) const;
  int IndexOf(const void* AData, int ADataSize) const;
  int IndexOf(const char* AValue) const { return IndexOf(QString::fromUtf8(AValue)); }
  void MoveIndex(int Index);

  // True when some value of the attribute has a pending replace.
  bool InReplaceSet() const;

 private:
  friend class TLdapAttributeData;
  friend class TLDAPSession;
  friend class TLdapEntry;
  TLdapAttributeStates fState = 0;
  QString fName;
  // Most attributes hold one value, which takes no allocation here.
  QVarLengthArray<std::unique_ptr<TLdapAttributeData>, 1> fValues;
  TLdapAttributeList* fOwnerList;
  TLdapEntry* fEntry;
  TDataType fDataType = dtUnknown;
};

// Attributes of an entry; names are compared with ASCII case folding.
class TLdapAttributeList {
  using Store = std::vector<std::unique_ptr<TLdapAttribute>>;

 public:
  explicit TLdapAttributeList(TLdapEntry* Entry);
  virtual ~TLdapAttributeList();
  TLdapAttributeList(const TLdapAttributeList&) = delete;
  TLdapAttributeList& operator=(const TLdapAttributeList&) = delete;

  int Count() const { return int(fList.size()); }
  TLdapAttribute* Items(int Index) const;
  TLdapAttribute* operator[](int Index) const { return Items(Index); }
  TLdapEntry* Entry() const { return fEntry; }

  TLdapAttribute* Add(const QString& AName);
  // Room for Count attributes in all.
  void Reserve(int Count) { fList.reserve(size_t(Count)); }
  int IndexOf(const QString& Name) const;
  TLdapAttribute* AttributeOf(const QString& Name) const;
  void Clear();
  // Removes the attribute from the list and hands it over.
  [[nodiscard]] std::unique_ptr<TLdapAttribute> Delete(int Index);
  // Removes and frees it.
  void Remove(int Index);
  void Move(int From, int To);

  // Walks the attributes as plain pointers; the list keeps them.
  using const_iterator = TOwnedIterator<TLdapAttribute>;
  const_iterator begin() const { return const_iterator(fList.begin()); }
  const_iterator end() const { return const_iterator(fList.end()); }

 private:
  Store fList;
  TLdapEntry* fEntry;
};

bool SameAttributeName(const QString& a, const QString& b);

class TLdapEntry {
 public:
  TLdapEntry(TLDAPSession* ASession, const QString& adn);
  virtual ~TLdapEntry();
  TLdapEntry(const TLdapEntry&) = delete;
  TLdapEntry& operator=(const TLdapEntry&) = delete;

  TLDAPSession* Session() const { return fSession; }
  TLdapAttributeList* Attributes() const {
    if (!fAttributes || FPacked) unpack();
    return fAttributes.get();
  }
  TLdapAttributeList* OperationalAttributes() const {
    if (!fAttributes || FPacked) unpack();
    return fOperationalAttributes.get();
  }
  const QString& dn() const {
    if (FDnPending) decodeDn();
    return fdn;
  }
  void Setdn(const QString& Value);
  QByteArray utf8dn() const { return dn().toUtf8(); }
  void Setutf8dn(const QByteArray& Value) { Setdn(QString::fromUtf8(Value)); }
  // The entry was renamed in the directory: only its DN changes, and the
  // pending changes are written under the new one. The server took the old
  // naming values out and put the new ones in, which a value-by-value write
  // must know.
  void Renamed(const QString& NewDn);
  TLdapEntryStates State() const { return fState; }
  void SetState(TLdapEntryStates s) { fState = s; }

  TDataNotifyEvent OnChange;
  TEntryNotifyEvent OnRead;
  TEntryNotifyEvent OnWrite;
  int ObjectId = 0;

  TLdapAttribute* ObjectClass();
  // The attribute of that name; appended (empty) when missing.
  TLdapAttribute* GetNamedAttribute(const QString& AName);
  TLdapAttribute* AttributesByName(const QString& AName) { return GetNamedAttribute(AName); }

  virtual void Read();
  virtual void Read(const QStringList& Attributes);
  virtual void Write();
  virtual void Delete();
  virtual void Clone(TLdapEntry* ToEntry) const;

  // The attributes and values as they stand, to be put back in place by an
  // editor that gives up: what was added since goes, the rest takes back its
  // bytes, pending operations and states. Pointers to what stays stay valid.
  struct TSavedState;
  [[nodiscard]] std::shared_ptr<const TSavedState> SaveState() const;
  void RestoreState(const TSavedState& State);

 private:
  friend class TLdapAttributeData;
  friend class TLdapAttribute;
  friend class TLdapAttributeList;
  friend class TLDAPSession;
  // A search result keeps its attributes as one block of bytes, as the reply
  // gave them, until they are first asked for; the lists are made then.
  void unpack() const;
  void decodeDn() const;
  void dropAttributes();

  TLDAPSession* fSession;
  mutable QString fdn;
  mutable bool FDnPending = false;  // the DN is still the block's bytes
  mutable std::unique_ptr<TLdapAttributeList> fAttributes;
  mutable std::unique_ptr<TLdapAttributeList> fOperationalAttributes;
  mutable std::unique_ptr<char[]> FPacked;
  TLdapAttribute* fObjectClass = nullptr;
  TLdapEntryStates fState = esNew;
};

// ---------------------------------------------------------------------------
// Entry lists

enum TLdapAttributeSortType { AT_Attribute, AT_DN, AT_RDN, AT_Path };

using TCompareLdapEntry =
    std::function<void(TLdapEntry* Entry1, TLdapEntry* Entry2, void* Data, int& Result)>;

// Owns its entries: an entry added is freed with the list, by Delete, DeleteIf
// or Clear, unless Extract or TakeAll hands it back first.
class TLdapEntryList {
  using Store = std::vector<std::unique_ptr<TLdapEntry>>;

 public:
  TLdapEntryList();
  virtual ~TLdapEntryList();
  TLdapEntryList(const TLdapEntryList&) = delete;
  TLdapEntryList& operator=(const TLdapEntryList&) = delete;

  int Count() const { return int(fList.size()); }
  TLdapEntry* Items(int Index) const;
  TLdapEntry* operator[](int Index) const { return Items(Index); }

  // Takes the entry; returns it for the caller to fill.
  TLdapEntry* Add(std::unique_ptr<TLdapEntry> Entry);
  // Removes and frees the entry.
  void Delete(int Index);
  [[nodiscard]] std::unique_ptr<TLdapEntry> Extract(int Index);
  // Every entry, in order; the list is left empty.
  [[nodiscard]] Store TakeAll();
  // Removes and frees every entry Drop picks, in one pass; the others keep
  // their order.
  void DeleteIf(const std::function<bool(TLdapEntry*)>& Drop);
  void Clear();
  int IndexOf(const QString& adn) const;
  void Sort(const QStringList& Attributes, bool Asc);
  void Sort(const TCompareLdapEntry& Compare, bool Asc, void* Data = nullptr);
  static TLdapAttributeSortType SortTypeOfAttribute(const QString& key);

  // Walks the entries as plain pointers; the list keeps them.
  using const_iterator = TOwnedIterator<TLdapEntry>;
  const_iterator begin() const { return const_iterator(fList.begin()); }
  const_iterator end() const { return const_iterator(fList.end()); }

 private:
  // The entries in the order of `order` (indexes into fList).
  void reorder(const std::vector<size_t>& order);

  Store fList;
};

// ---------------------------------------------------------------------------
// Session

// Scopes are libldap's: LDAP_SCOPE_BASE (0), LDAP_SCOPE_ONELEVEL (1), LDAP_SCOPE_SUBTREE (2).
// Called after each page of a paged search with all entries so far.
using TSearchCallback = std::function<void(TLdapEntryList* Sender, bool& AbortSearch)>;

// The Sender of a session's OnRename: an entry's DN before and after.
struct TEntryRename {
  QString OldDn;
  QString NewDn;
};

class TLDAPSession {
 public:
  TLDAPSession();
  virtual ~TLDAPSession();
  TLDAPSession(const TLDAPSession&) = delete;
  TLDAPSession& operator=(const TLDAPSession&) = delete;

  // The libldap handle; nullptr when not connected.
  LDAP* pld() const { return ldappld; }

  const QString& Server() const { return ldapServer; }
  void SetServer(const QString& v);
  const QString& User() const { return ldapUser; }
  void SetUser(const QString& v);
  const QString& Password() const { return ldapPassword; }
  void SetPassword(const QString& v);
  int Port() const { return ldapPort; }
  void SetPort(int v);
  int Version() const { return ldapVersion; }
  void SetVersion(int v);
  // Protocol 3 speaks UTF-8; version 2 servers get the legacy code page.
  [[nodiscard]] bool textIsUtf8() const;
  // Texts (DNs, filters, passwords, values) as they go to the server and come back.
  QByteArray toServerText(const QString& text) const;
  QString fromServerText(const QByteArray& bytes) const;
  QString Base;
  bool SSL() const { return ldapSSL; }
  void SetSSL(bool v);
  bool TLS() const { return ldapTLS; }
  void SetTLS(bool v);
  // 0 simple bind, 1 Negotiate (SASL GSSAPI), 3 Negotiate with encryption.
  int AuthMethod() const { return ldapAuthMethod; }
  void SetAuthMethod(int v);
  // Seconds the server may spend on a request (0: no limit). A request the
  // server leaves unanswered 5 s longer fails on this side too; without a
  // limit, after DefaultRequestTimeout(). A request that times out fails with
  // LDAP_TIMEOUT and a message naming the server and the request.
  int TimeLimit() const { return fTimeLimit; }
  void SetTimeLimit(int v);
  int SizeLimit() const { return fSizeLimit; }
  void SetSizeLimit(int v);
  bool PagedSearch = true;
  int PageSize = 100;
  // A read that finds the connection closed by the server (a restart, an
  // idle time-out) opens it again, binds as before, and is sent once more;
  // when that fails too, its error is raised. A write is never sent twice
  // (whether the server took it cannot be known): the connection is opened
  // again for the next request and the write fails. Off: every such request
  // fails as the connection did. OnConnect and OnDisconnect are not called.
  bool ReopenClosed = false;
  // While held, adds, modifies, deletes and renames are not sent and count as
  // done (a preview of what a run would write); reads go on as ever.
  bool WritesHeld = false;
  // Why the list of the last Search holds only part of the result (the size
  // limit cut it, or referrals to other servers were not followed); empty
  // when it is whole.
  const QString& IncompleteSearch() const { return FIncompleteSearch; }
  int DereferenceAliases() const { return fDerefAliases; }
  void SetDereferenceAliases(int v);
  bool ChaseReferrals() const { return fChaseReferrals; }
  void SetChaseReferrals(bool v);
  int ReferralHops() const { return fReferralHops; }
  void SetReferralHops(int v);
  // A PEM file of trust anchors for this session; empty uses CertificateCaFile().
  QString CaFile;
  // Whether the user accepted the certificate (DER) in the certificate
  // question before, for that host and port: a server there that sends it is
  // not asked about again. Within the session an accepted one holds for its
  // host and port without it.
  std::function<bool(const QString& Host, int Port, const QByteArray& Der)> IsCertificateAccepted;
  // Called with the host, the port and the certificate the user has just
  // accepted, so that it can be kept.
  std::function<void(const QString& Host, int Port, const QByteArray& Der)> OnCertificateAccepted;
  // Called about every 50 ms while a request waits for its answer, so that a
  // window can let its events through; true gives the request up: it is
  // abandoned and fails with LDAP_USER_CANCELLED. Without it every wait blocks
  // once, until the answer or the deadline.
  void SetWaitEvents(std::function<bool()> Events) { FWaitEvents = std::move(Events); }
  TNotifyEvents* OnConnect() const { return fOnConnect.get(); }
  TNotifyEvents* OnDisconnect() const { return fOnDisconnect.get(); }
  // Called after each rename the server took, with a TEntryRename* as Sender,
  // so that windows showing the entry by its DN can follow it.
  TNotifyEvents* OnRename() const { return fOnRename.get(); }
  QString OperationalAttrs() const { return fOperationalAttrs.join(','); }
  void SetOperationalAttrs(const QString& v);
  const QStringList& OperationalAttrList() const { return fOperationalAttrs; }

  bool Connected() { return GetConnected(); }
  void SetConnected(bool v);

  // The ldap:// or ldaps:// URI of Server and Port; throws ErrLDAP for a server
  // name that would change the URI (blanks, '/', ...).
  QString Uri() const;

  virtual bool GetConnected();
  virtual void Connect();
  virtual void Disconnect();
  virtual QString Lookup(const QString& sBase, const QString& sFilter, const QString& sResult,
                         int Scope);
  virtual QString GetDn(const QString& sFilter);
  // Appends one entry per result to Result. An empty attrs list asks for all user
  // attributes.
  virtual void Search(const QString& Filter, const QString& Base, int Scope,
                      const QStringList& attrs, bool NoValues, TLdapEntryList* Result,
                      const TSearchCallback& SearchProc = {});
  virtual void WriteEntry(TLdapEntry* Entry);
  virtual void ReadEntry(TLdapEntry* Entry);
  virtual void ReadEntry(TLdapEntry* Entry, const QStringList& Attributes);
  virtual void DeleteEntry(const QString& adn);
  // The entries that ReadEntry(Entry) will read next, in this order (a walk
  // through the entries of a level): their reads are sent before they are
  // asked for, a window at a time, on this connection, and each ReadEntry of
  // the next of them takes its answer, as it would have come. Any other read
  // goes as ever. EndReadAhead abandons what is still in flight; a new list
  // replaces the last one. TReadAheadScope (directory/ReadAhead.h) pairs them.
  void ReadAhead(const QStringList& Dns);
  void EndReadAhead();

  virtual unsigned RenameEntry(const QString& OldDn, const QString& NewRdn,
                               const QString& NewParent, bool FailOnError = true);
  virtual void ModifySet(const QString& Filter, const QString& Base, int Scope,
                         const QStringList& argNames, const QStringList& argVals,
                         const QStringList& argNewVals, int ModOp);

  // Raises ErrLDAP for any code but 0; a caller that goes on catches it.
  void CheckLdapError(int ErrCode);
  // The message CheckLdapError builds for a code, and the extended code it found.
  QString LdapErrorMessage(int ErrCode, unsigned* ExtErrCode = nullptr);

  // Turns the entry messages of one reply into entries appended to Result.
  void AddResultEntries(LDAPMessage* Reply, bool NoValues, TLdapEntryList* Result);

 protected:
  // The schema a write asks which attributes have no equality rule, once the
  // server could not compare the values of one; nullptr (the session's own
  // answer) has the write read one for the occasion.
  virtual TLDAPSchema* WriteSchema() { return nullptr; }

 private:
  // What a request is, for the message of its time-out ("read of <dn>"); the
  // text is made only then.
  struct TOperation {
    QLatin1String what;
    QStringView subject = {};
    [[nodiscard]] QString text() const;
  };
  // libldap's rebind procedure: every connection it opens to chase a referral
  // is checked (TLS kept, certificate verified) and bound as the first one.
  static int referralRebind(LDAP* ld, const char* url, ber_tag_t request, ber_int_t msgid,
                            void* session);
  void checkReferredConnection(const QString& url);
  bool isOwnServer(const QString& host, int port) const;
  void applyOption(int option, int value);
  void applyLimits();
  void noteReferences(LDAPMessage* msg);
  // The directory's own partitions that hold no users or units (on a domain
  // controller its configuration, schema and DNS application partitions, as
  // its root DSE names them), read after the bind: a search reference to one
  // is neither followed nor a gap in the result.
  void readOwnPartitions();
  [[nodiscard]] bool isOwnPartition(const QString& dn) const;
  void applyClientTimeout();
  int clientTimeout() const;
  QDeadlineTimer requestDeadline() const;
  void addReadAhead();
  // The reply to `msgid` (all: every message up to its result; else the next
  // one); throws ErrLDAP when the deadline passes (the request is abandoned),
  // the connection fails, or the wait events give it up. The caller frees it.
  LDAPMessage* awaitReply(int msgid, int all, const QDeadlineTimer& deadline, qint64 deadlineMs,
                          const TOperation& operation, bool events = true);
  // The result code of a request sent with result `sent`, once its result
  // came; the whole reply in `reply` when asked for. It waits until
  // `deadline` when given (what is left of a read made of several requests),
  // else for a request's own time.
  int finishRequest(int sent, int msgid, const TOperation& operation,
                    LDAPMessage** reply = nullptr, const QDeadlineTimer* deadline = nullptr);
  [[noreturn]] void timedOut(const TOperation& operation, qint64 ms) const;
  // The error of a result "Referral", naming where it refers to.
  [[noreturn]] void throwReferral(LDAPMessage* result);
  QString takeRefusedReferrals();
  void checkCertificate(const QString& host, int port);
  void bind();
  // Connect without the listeners: the connection, its TLS, the bind.
  void open();
  // Runs a read, or a write, under ReopenClosed (above).
  void reading(const std::function<void()>& read);
  void writing(const std::function<void()>& write);
  // Opens the connection the server closed again; throws as Connect.
  void reopen();
  // Opens the connection again after a write found it closed; what to add to
  // the write's error.
  QString reopenAfterWrite();
  // The handle for a request: one the server closed and that could not be
  // opened again then is tried again now (ReopenClosed); throws without one.
  void requireOpen();
  void plainSearch(const QByteArray& filter, const QByteArray& base, int scope, char** attrs,
                   bool noValues, TLdapEntryList* Result, bool sizeLimitIsError);
  // Which read of ReadEntry a read is: only these may have been sent ahead.
  enum class TReadKind { Asked, User, Operational };
  void readEntryAttributes(TLdapEntry* Entry, const QStringList& names, TLdapAttributeList* list,
                           TReadKind kind);
  // Sends the read of the entry's attributes `attrs`; the result of the send.
  int sendRead(const QByteArray& dn, char** attrs, int& msgid);
  // The attribute names of an operational read, as libldap takes them.
  char** operationalNames();
  // The server has closed the connection (or it broke), whether or not
  // libldap has read so far.
  [[nodiscard]] bool peerClosed() const;
  // The attributes of an entry of a reply, appended to `list`; true when some
  // of them come in ranges (readRanges).
  [[nodiscard]] bool readAttributes(LDAPMessage* msg, TLdapAttributeList* list);
  // A server that hands out the values of an attribute a range at a time
  // (Active Directory: "member;range=0-1499") is asked for the rest of each
  // such attribute of the entry, and the values go under the attribute's own
  // name. Ranges that leave a gap, overlap, are empty or smaller than the
  // first end the read with ErrLDAP naming the attribute; so does the time
  // of one request, spent on them all.
  void readRanges(const QString& dn, TLdapAttributeList* list);
  // Throws ErrLDAP unless the entry of a base read is the one asked for
  // (compared as DNs).
  void requireEntryOf(LDAPMessage* entry, const QString& dn);
  std::unique_ptr<TLdapEntry> readResultEntry(LDAPMessage* msg, bool NoValues);
  bool pagedSearch(const QByteArray& filter, const QByteArray& base, const QString& baseText,
                   int scope, char** attrs, bool noValues, TLdapEntryList* Result,
                   const TSearchCallback& SearchProc);
  int streamPage(const QByteArray& base, int scope, const QByteArray& filter, char** attrs,
                 bool noValues, QByteArray& cookie, timeval& timeout, int waitMs,
                 TLdapEntryList* Result, LDAPMessage** done);
  QByteArray nextPageCookie(LDAPMessage* result);
  void abandonPages(const QByteArray& base, int scope, const QByteArray& filter, char** attrs,
                    QByteArray& cookie, timeval& timeout, const QString& baseText);
  void unbindHandle();

  LDAP* ldappld = nullptr;
  QString ldapServer;
  QString ldapUser;
  QString ldapPassword;
  int ldapPort = 389;
  int ldapVersion = 3;
  bool ldapSSL = false;
  bool ldapTLS = false;
  int ldapAuthMethod = 0;
  int fTimeLimit = 0;
  int fSizeLimit = 0;
  int fDerefAliases = 0;
  bool fChaseReferrals = true;
  int fReferralHops = 32;
  QString FIncompleteSearch;
  // The server closed the connection and opening it again failed.
  bool FClosedByServer = false;
  std::unique_ptr<TNotifyEvents> fOnConnect;
  std::unique_ptr<TNotifyEvents> fOnDisconnect;
  std::unique_ptr<TNotifyEvents> fOnRename;
  QStringList fOperationalAttrs;
  // fOperationalAttrs as the operational reads send them.
  std::vector<QByteArray> FOperationalBytes;
  std::vector<char*> FOperationalNames;
  // Why referrals were not followed, by their URL; reported with the failure
  // or the incomplete result they cause.
  QHash<QString, QString> FRefusedReferrals;
  // "host:port" and certificate of each accepted in this session.
  QList<QPair<QString, QByteArray>> FAcceptedHere;
  QStringList fOwnPartitions;
  std::function<bool()> FWaitEvents;
  // Reads that must be whole (TWholeRead) running: their callers tell the
  // user what a cut result lacks, so the size-limit warning is not shown.
  friend class TWholeRead;
  int fWholeReads = 0;
  // Turns the attributes of search results into compact blocks.
  std::unique_ptr<vx::TEntryBlockBuilder> FBlockBuilder;
  // What the reads of entries keep from one to the next.
  std::unique_ptr<vx::TEntryReading> FReading;
  // The entries of the search going on that hold a range of an attribute's
  // values; read whole at its end.
  std::vector<TLdapEntry*> FRangedEntries;
  // The reads sent ahead of a walk (ReadAhead); they live on ldappld.
  std::unique_ptr<vx::TReadAhead> FReadAhead;
};

// For the searches of its life: paged and without the account's size limit,
// which would cut short a read that must be whole (a subtree to copy, every
// group that holds a user). The session's settings are put back at its end.
// What still keeps a result from being whole shows in IncompleteSearch().
class TWholeRead {
 public:
  explicit TWholeRead(TLDAPSession* Session);
  ~TWholeRead();
  TWholeRead(const TWholeRead&) = delete;
  TWholeRead& operator=(const TWholeRead&) = delete;

 private:
  TLDAPSession* fSession;
  int fSizeLimit;
  bool fPaged;
};
