#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

#include "browser/Script.h"

// The objects a template script works with, each a scriptlet over one object
// of the system. "Published" members are Qt's meta-object system: Q_PROPERTYs
// found by name without regard to case, enumerations and sets read and
// written as member names ("esBrowse,esModified"). Entries, attributes and
// string lists are not QObjects themselves, so adapters give them the names
// scripts use.
//
// Wrappers never keep a bare pointer to something that can go away under the
// script: an attribute is found through its entry on each access (entry.read()
// frees the attributes), the hits of a search keep their list alive, and a
// wrapper of a deleted object raises "Object no longer exists!".

class TLDAPSession;
class TLdapAttribute;
class TLdapEntry;
class TLdapEntryList;

// ---------------------------------------------------------------------------
// Adapters

// A string list as scripts see it (items of a combo box, lines of a memo, a
// plain list). Positions outside raise "List index out of bounds (%d)".
class TScriptStrings : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual int Count() const = 0;
  virtual QString Get(int Index) const = 0;
  virtual void Put(int Index, const QString& Text) = 0;
  virtual void Insert(int Index, const QString& Text) = 0;
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;
  // The object behind the list still exists.
  virtual bool Alive() const { return true; }

  int Add(const QString& Text);
  // Case ignored.
  int IndexOf(const QString& Text) const;
  // The first line "name=value" of that name, case ignored.
  int IndexOfName(const QString& Name) const;
  // Every line followed by CR LF; setting splits at CR LF, LF and CR.
  QString Text() const;
  void SetText(const QString& Text);
  QString CommaText() const;
  void SetCommaText(const QString& Text);
  void CheckIndex(int Index, bool AllowEnd) const;
};

// A list of its own.
class TStringListStrings : public TScriptStrings {
  Q_OBJECT
 public:
  explicit TStringListStrings(const QStringList& Lines = {}, QObject* Parent = nullptr)
      : TScriptStrings(Parent), fLines(Lines) {}
  int Count() const override { return int(fLines.size()); }
  QString Get(int Index) const override;
  void Put(int Index, const QString& Text) override;
  void Insert(int Index, const QString& Text) override;
  void Delete(int Index) override;
  void Clear() override { fLines.clear(); }
  const QStringList& Lines() const { return fLines; }

 private:
  QStringList fLines;
};

// An entry's published members: dn, utf8dn (the DN's UTF-8 bytes, one
// character each), State, and the events OnChange, OnRead, OnWrite, whose
// types have no script handler.
class TLdapEntryAdapter : public TScriptEventTable {
  Q_OBJECT
  Q_PROPERTY(QString dn READ dn WRITE setDn)
  Q_PROPERTY(QString utf8dn READ utf8dn WRITE setUtf8dn)
  Q_PROPERTY(States State READ state WRITE setState)
 public:
  enum State {
    esNew = 1,
    esBrowse = 2,
    esReading = 4,
    esWriting = 8,
    esModified = 0x10,
    esDeleted = 0x20
  };
  Q_DECLARE_FLAGS(States, State)
  Q_FLAG(States)

  // Keeper: whatever keeps the entry alive (its search list, the entry itself
  // for a new one); empty when its owner outlives the script.
  TLdapEntryAdapter(TLdapEntry* Entry, std::shared_ptr<void> Keeper);
  TLdapEntry* Entry() const { return fEntry; }
  const std::shared_ptr<void>& Keeper() const { return fKeeper; }

  QString dn() const;
  void setDn(const QString& Value);
  QString utf8dn() const;
  void setUtf8dn(const QString& Value);
  States state() const;
  void setState(States Value);

 private:
  TLdapEntry* fEntry;
  std::shared_ptr<void> fKeeper;
};

// An attribute's published members. It is found through its entry by name on
// each access; gone from the entry, it raises "Object no longer exists!".
class TLdapAttributeAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(States State READ state WRITE setState)
  Q_PROPERTY(QString Name READ name)
  Q_PROPERTY(int ValueCount READ valueCount)
  Q_PROPERTY(QString AsString READ asString WRITE setAsString)
  Q_PROPERTY(DataTypes DataType READ dataType WRITE setDataType)
  Q_PROPERTY(bool Empty READ empty)
 public:
  enum State { asNew = 1, asBrowse = 2, asModified = 4, asDeleted = 8 };
  Q_DECLARE_FLAGS(States, State)
  Q_FLAG(States)
  enum DataTypes { dtUnknown, dtText, dtBinary, dtJpeg, dtCert };
  Q_ENUM(DataTypes)

  // An attribute of an entry is held by name; one without an entry as it is.
  TLdapAttributeAdapter(TLdapAttribute* Attribute, std::shared_ptr<void> Keeper);
  // The attribute; raises "Object no longer exists!" when it is gone.
  TLdapAttribute* Attribute() const;
  TLdapEntry* Entry() const { return fEntry; }
  const std::shared_ptr<void>& Keeper() const { return fKeeper; }

  States state() const;
  void setState(States Value);
  QString name() const;
  int valueCount() const;
  QString asString() const;
  void setAsString(const QString& Value);
  DataTypes dataType() const;
  void setDataType(DataTypes Value);
  bool empty() const;

 private:
  TLdapEntry* fEntry;
  QString fName;
  TLdapAttribute* fAttribute;  // only without an entry
  std::shared_ptr<void> fKeeper;
};

// ---------------------------------------------------------------------------
// Scriptlets

// Any object: no methods; its published properties. A property whose value
// is an object is wrapped once and the wrapper kept. Assigning a function to
// an event binds the global function of its name; assigning null removes the
// binding.
class TObjectScriptlet : public TScriptlet {
 public:
  TObjectScriptlet(TCustomScript* AScript, QObject* AObject, bool AOwnsObject = false);
  ~TObjectScriptlet() override;

  QObject* Object() const { return FObject; }
  void SetObject(QObject* AObject, bool AOwnsObject = false);
  bool OwnsObject() const { return bool(fOwned); }
  // An object was given (it may have been deleted since).
  bool HasObject() const { return fHadObject; }
  // Raises "Object no longer exists!" when the object given has gone.
  void CheckAlive() const;
  virtual bool ObjectAlive() const { return !fHadObject || FObject; }

  // The object's events; nullptr for none.
  virtual TScriptEventSource* EventSource() const;
  // A published property or event of that name (upper case).
  virtual bool IsPublished(const QString& UpperName) const;

 protected:
  bool IsPropertyName(const QString& UpperName) override;
  void DoGetProperty(int Index, const TScriptArgs& Args, TScriptValue& Result) override;
  void DoSetProperty(int Index, const TScriptArgs& Args, const TScriptValue& Value) override;
  virtual void GetPropertyValue(int Index, const TScriptArgs& Args, TScriptValue& Result);
  // The generic reader and writer of published properties.
  virtual TScriptValue ReadPublished(const QString& UpperName);
  virtual void WritePublished(const QString& UpperName, const TScriptValue& Value);
  // The event of a published name, or false. Asks without making the
  // object's events where they are made on first use.
  virtual bool FindEvent(const QString& UpperName, QString* EventName = nullptr) const;
  // The cached wrapper of property Index when it still lives.
  TScriptletRef CachedWrapper(int Index) const;

  QPointer<QObject> FObject;
  std::unique_ptr<QObject> fOwned;
  bool fHadObject = false;
};

// A string list: add, delete, insert, indexOf, indexOfName; TEXT, COMMATEXT,
// COUNT (read-only) and positions.
class TStringsScriptlet : public TObjectScriptlet {
 public:
  TStringsScriptlet(TCustomScript* AScript, TScriptStrings* AStrings, bool AOwnsObject = false);
  TScriptStrings* Strings() const;
  bool ObjectAlive() const override;

 protected:
  bool IsPropertyName(const QString& UpperName) override;
  void DoMethod(int Index, const TScriptArgs& Args, TScriptValue& Result) override;
  void DoSetProperty(int Index, const TScriptArgs& Args, const TScriptValue& Value) override;
  void GetPropertyValue(int Index, const TScriptArgs& Args, TScriptValue& Result) override;
};

// The hits of a search: COUNT and positions, each hit an entry scriptlet. It
// keeps the list, and every hit's wrapper keeps it too.
class TLdapEntryListScriptlet : public TObjectScriptlet {
 public:
  TLdapEntryListScriptlet(TCustomScript* AScript, std::shared_ptr<TLdapEntryList> AList);
  TLdapEntryList* List() const { return FList.get(); }

 protected:
  bool IsPropertyName(const QString& UpperName) override;
  void DoSetProperty(int Index, const TScriptArgs& Args, const TScriptValue& Value) override;
  void GetPropertyValue(int Index, const TScriptArgs& Args, TScriptValue& Result) override;

 private:
  std::shared_ptr<TLdapEntryList> FList;
};

// An attribute: addValue, deleteValue, deleteValueAt, indexOf; VALUE, VALUES,
// positions, and the published State, Name, ValueCount, AsString, Entry,
// DataType, Empty.
class TLdapAttributeScriptlet : public TObjectScriptlet {
 public:
  TLdapAttributeScriptlet(TCustomScript* AScript, TLdapAttribute* AAttribute,
                          std::shared_ptr<void> Keeper);
  TLdapAttributeAdapter* Adapter() const;
  TLdapAttribute* Attribute() const;
  bool ObjectAlive() const override;
  bool IsPublished(const QString& UpperName) const override;

 protected:
  bool IsPropertyName(const QString& UpperName) override;
  void DoMethod(int Index, const TScriptArgs& Args, TScriptValue& Result) override;
  void DoSetProperty(int Index, const TScriptArgs& Args, const TScriptValue& Value) override;
  void GetPropertyValue(int Index, const TScriptArgs& Args, TScriptValue& Result) override;
};

// An entry's attributes. Named "ATTRIBUTESBYNAME": every name is a property,
// the attribute of that name (an empty one with the upper-case name is
// appended when the entry has none). Otherwise: COUNT and positions. Every
// write raises "Can not write to read only property!".
class TLdapAttributeListScriptlet : public TObjectScriptlet {
 public:
  TLdapAttributeListScriptlet(TCustomScript* AScript, TLdapEntry* AEntry,
                              std::shared_ptr<void> Keeper);

 protected:
  bool IsPropertyName(const QString& UpperName) override;
  void DoSetProperty(int Index, const TScriptArgs& Args, const TScriptValue& Value) override;
  void GetPropertyValue(int Index, const TScriptArgs& Args, TScriptValue& Result) override;

 private:
  bool ByName() const { return GetName() == QLatin1String("ATTRIBUTESBYNAME"); }
  TLdapEntry* FEntry;
  std::shared_ptr<void> fKeeper;
};

// An entry: read, write, deleteEntry; ATTRIBUTES, ATTRIBUTESBYNAME, and the
// published dn, utf8dn, State, OnChange, OnRead, OnWrite, ObjectClass.
class TLdapEntryScriptlet : public TObjectScriptlet {
 public:
  TLdapEntryScriptlet(TCustomScript* AScript, TLdapEntry* AEntry, std::shared_ptr<void> Keeper);
  TLdapEntry* Entry() const;
  bool IsPublished(const QString& UpperName) const override;

 protected:
  bool IsPropertyName(const QString& UpperName) override;
  void DoMethod(int Index, const TScriptArgs& Args, TScriptValue& Result) override;
  void GetPropertyValue(int Index, const TScriptArgs& Args, TScriptValue& Result) override;
};

// A directory session: GetUid, GetGid, Search, Lookup, CreateEntry.
class TLdapSessionScriptlet : public TObjectScriptlet {
 public:
  TLdapSessionScriptlet(TCustomScript* AScript, TLDAPSession* ASession);
  TLDAPSession* Session() const { return FSession; }

 protected:
  void DoMethod(int Index, const TScriptArgs& Args, TScriptValue& Result) override;

 private:
  TLDAPSession* FSession;
};

// "host": prompt, alert, createObject, echo, readText, writeText.
class THostScriptlet : public TScriptlet {
 public:
  explicit THostScriptlet(TCustomScript* AScript);
  TScriptTextEvent OnAlert;
  TScriptActionEvent OnCreateObject;
  TScriptTextEvent OnEcho;

 protected:
  void DoMethod(int Index, const TScriptArgs& Args, TScriptValue& Result) override;
};

// Writes text to a file with CR LF line ends: in the ANSI code page when
// every character fits, else as UTF-8 with a byte-order mark.
void SaveScriptTextFile(const QString& FileName, const QString& Text);

// ---------------------------------------------------------------------------
// Factories

std::shared_ptr<THostScriptlet> CreateHostScriptlet(TCustomScript* AScript,
                                                    TScriptTextEvent OnAlert = {},
                                                    TScriptTextEvent OnEcho = {});
// By the object: a string list, an entry adapter, an attribute adapter, or
// any other object (its published properties).
std::shared_ptr<TObjectScriptlet> CreateObjectScriptlet(TCustomScript* AScript, QObject* AObject,
                                                        const QString& Name);
std::shared_ptr<TObjectScriptlet> CreateObjectScriptlet(TCustomScript* AScript,
                                                        TLDAPSession* Session, const QString& Name);
// Keeper: what keeps the entry (or attribute) alive, when its owner does not
// outlive the script.
std::shared_ptr<TObjectScriptlet> CreateObjectScriptlet(TCustomScript* AScript, TLdapEntry* Entry,
                                                        const QString& Name,
                                                        std::shared_ptr<void> Keeper = {});
std::shared_ptr<TObjectScriptlet> CreateObjectScriptlet(TCustomScript* AScript,
                                                        TLdapAttribute* Attribute,
                                                        const QString& Name,
                                                        std::shared_ptr<void> Keeper = {});
std::shared_ptr<TObjectScriptlet> CreateAttributeListScriptlet(TCustomScript* AScript,
                                                               TLdapEntry* Entry,
                                                               const QString& Name,
                                                               std::shared_ptr<void> Keeper = {});

// Published properties of a QObject, by name without regard to case: the
// property's index, or -1.
int FindPublishedProperty(const QObject* Object, const QString& UpperName);
// A property's value as a script value (enumerations and sets as names,
// object values as scriptlets named with the property's name).
TScriptValue ReadPublishedProperty(TCustomScript* AScript, QObject* Object, int Index);
void WritePublishedProperty(QObject* Object, int Index, const TScriptValue& Value);

// "List index out of bounds (%d)".
[[noreturn]] void RaiseListIndexError(int Index);
// "Object no longer exists!"
[[noreturn]] void RaiseObjectGone();

Q_DECLARE_OPERATORS_FOR_FLAGS(TLdapEntryAdapter::States)
Q_DECLARE_OPERATORS_FOR_FLAGS(TLdapAttributeAdapter::States)
