#include "browser/ScriptObjects.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMetaProperty>

#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/Misc.h"
#include "platform/CodePage.h"
#include "platform/FileTrust.h"
#include "platform/Interaction.h"
#include "platform/SysErrors.h"

namespace {

const QString kReadOnly = QStringLiteral("Can not write to read only property!");

bool isIndexName(const QString& name) {
  if (name.isEmpty()) return false;
  for (QChar c : name)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// An index property's position; raises the list index error for one too big
// for an integer.
int indexOfName(const QString& name) {
  bool ok = false;
  const int i = name.toInt(&ok);
  if (!ok) RaiseListIndexError(-1);
  return i;
}

}  // namespace

void RaiseListIndexError(int Index) {
  throw Exception(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

void RaiseObjectGone() {
  throw EIntScriptException(DISP_E_EXCEPTION, QStringLiteral("Object no longer exists!"));
}

// ---------------------------------------------------------------------------
// String lists

int TScriptStrings::Add(const QString& Text) {
  Insert(Count(), Text);
  return Count() - 1;
}

int TScriptStrings::IndexOf(const QString& Text) const {
  for (int i = 0; i < Count(); ++i)
    if (Get(i).compare(Text, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

int TScriptStrings::IndexOfName(const QString& Name) const {
  for (int i = 0; i < Count(); ++i) {
    const QString line = Get(i);
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq >= 0 && QStringView(line).left(eq).compare(Name, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

QString TScriptStrings::Text() const {
  QStringList lines;
  for (int i = 0; i < Count(); ++i) lines << Get(i);
  return JoinTextLines(lines);
}

void TScriptStrings::SetText(const QString& Text) {
  Clear();
  for (const QString& l : SplitTextLines(Text)) Add(l);
}

QString TScriptStrings::CommaText() const {
  QStringList lines;
  for (int i = 0; i < Count(); ++i) lines << Get(i);
  return ToCommaText(lines);
}

void TScriptStrings::SetCommaText(const QString& Text) {
  Clear();
  for (const QString& l : FromCommaText(Text)) Add(l);
}

void TScriptStrings::CheckIndex(int Index, bool AllowEnd) const {
  if (Index < 0 || Index > Count() || (Index == Count() && !AllowEnd)) RaiseListIndexError(Index);
}

QString TStringListStrings::Get(int Index) const {
  CheckIndex(Index, false);
  return fLines.at(Index);
}

void TStringListStrings::Put(int Index, const QString& Text) {
  CheckIndex(Index, false);
  fLines[Index] = Text;
}

void TStringListStrings::Insert(int Index, const QString& Text) {
  CheckIndex(Index, true);
  fLines.insert(Index, Text);
}

void TStringListStrings::Delete(int Index) {
  CheckIndex(Index, false);
  fLines.removeAt(Index);
}

// ---------------------------------------------------------------------------
// Entry and attribute adapters

TLdapEntryAdapter::TLdapEntryAdapter(TLdapEntry* Entry, std::shared_ptr<void> Keeper)
    : TScriptEventTable({{QStringLiteral("OnChange"), QStringLiteral("TDataNotifyEvent")},
                         {QStringLiteral("OnRead"), QStringLiteral("TEntryNotifyEvent")},
                         {QStringLiteral("OnWrite"), QStringLiteral("TEntryNotifyEvent")}}),
      fEntry(Entry),
      fKeeper(std::move(Keeper)) {}

QString TLdapEntryAdapter::dn() const {
  return fEntry->dn();
}

void TLdapEntryAdapter::setDn(const QString& Value) {
  fEntry->Setdn(Value);
}

QString TLdapEntryAdapter::utf8dn() const {
  return QString::fromLatin1(fEntry->utf8dn());
}

void TLdapEntryAdapter::setUtf8dn(const QString& Value) {
  fEntry->Setutf8dn(Value.toLatin1());
}

TLdapEntryAdapter::States TLdapEntryAdapter::state() const {
  return States::fromInt(int(fEntry->State()));
}

void TLdapEntryAdapter::setState(States Value) {
  fEntry->SetState(TLdapEntryStates(Value.toInt()));
}

TLdapAttributeAdapter::TLdapAttributeAdapter(TLdapAttribute* Attribute,
                                             std::shared_ptr<void> Keeper)
    : fEntry(Attribute->Entry()),
      fName(Attribute->Name()),
      fAttribute(Attribute->Entry() ? nullptr : Attribute),
      fKeeper(std::move(Keeper)) {}

TLdapAttribute* TLdapAttributeAdapter::Attribute() const {
  if (!fEntry) return fAttribute;
  TLdapAttributeList* list = fEntry->Attributes();
  const int i = list->IndexOf(fName);
  if (i < 0) RaiseObjectGone();
  return list->Items(i);
}

TLdapAttributeAdapter::States TLdapAttributeAdapter::state() const {
  return States::fromInt(int(Attribute()->State()));
}

void TLdapAttributeAdapter::setState(States Value) {
  Attribute()->SetState(TLdapAttributeStates(Value.toInt()));
}

QString TLdapAttributeAdapter::name() const {
  return Attribute()->Name();
}

int TLdapAttributeAdapter::valueCount() const {
  return Attribute()->ValueCount();
}

QString TLdapAttributeAdapter::asString() const {
  return Attribute()->AsString();
}

void TLdapAttributeAdapter::setAsString(const QString& Value) {
  Attribute()->SetAsString(Value);
}

TLdapAttributeAdapter::DataTypes TLdapAttributeAdapter::dataType() const {
  return DataTypes(int(Attribute()->DataType()));
}

void TLdapAttributeAdapter::setDataType(DataTypes Value) {
  Attribute()->SetDataType(TDataType(int(Value)));
}

bool TLdapAttributeAdapter::empty() const {
  return Attribute()->Empty();
}

// ---------------------------------------------------------------------------
// Published properties

int FindPublishedProperty(const QObject* Object, const QString& UpperName) {
  if (!Object) return -1;
  // Names by class, upper case, once per class.
  static QHash<const QMetaObject*, QHash<QString, int>> byClass;
  const QMetaObject* mo = Object->metaObject();
  auto it = byClass.find(mo);
  if (it == byClass.end()) {
    QHash<QString, int> names;
    for (int i = mo->propertyCount() - 1; i >= 0; --i)
      names.insert(ScriptUpperCase(QString::fromLatin1(mo->property(i).name())), i);
    it = byClass.insert(mo, names);
  }
  return it->value(UpperName, -1);
}

TScriptValue ReadPublishedProperty(TCustomScript* AScript, QObject* Object, int Index) {
  const QMetaProperty p = Object->metaObject()->property(Index);
  const QVariant v = p.read(Object);
  if (p.isEnumType()) {
    const QMetaEnum e = p.enumerator();
    const int value = v.toInt();
    if (p.isFlagType()) return QString::fromLatin1(e.valueToKeys(value)).replace('|', ',');
    const char* key = e.valueToKey(value);
    return key ? QString::fromLatin1(key) : QString::number(value);
  }
  if (p.metaType().flags() & QMetaType::PointerToQObject) {
    QObject* o = v.value<QObject*>();
    return o ? VarFromScriptlet(
                   CreateObjectScriptlet(AScript, o, QString::fromLatin1(p.name()).toUpper()))
             : VarNull();
  }
  switch (v.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::Double:
      return v;
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
      return v.toDouble();
    case QMetaType::QByteArray:
      return QString::fromLatin1(v.toByteArray());
    default:
      return v.canConvert<QString>() ? TScriptValue(v.toString()) : TScriptValue();
  }
}

void WritePublishedProperty(QObject* Object, int Index, const TScriptValue& Value) {
  const QMetaProperty p = Object->metaObject()->property(Index);
  if (!p.isWritable())
    throw Exception(QStringLiteral("Property %1 is read-only").arg(QString::fromLatin1(p.name())));
  QVariant v = Value;
  if (p.isFlagType() && Value.metaType().id() == QMetaType::QString) {
    bool ok = false;
    const QString keys = Value.toString().remove(QLatin1Char(' ')).replace(QLatin1Char(','), '|');
    const int bits = keys.isEmpty() ? 0 : p.enumerator().keysToValue(keys.toLatin1(), &ok);
    if (!keys.isEmpty() && !ok) throw Exception(QStringLiteral("Invalid property value"));
    v = bits;
  } else if (VarIsEmpty(Value) || VarIsNull(Value)) {
    v = QVariant(p.metaType());
  } else if (VarScriptlet(Value) || VarIsObject(Value)) {
    throw Exception(QStringLiteral("Invalid property value"));
  }
  if (!p.write(Object, v)) throw Exception(QStringLiteral("Invalid property value"));
}

// ---------------------------------------------------------------------------
// Object scriptlet

TObjectScriptlet::TObjectScriptlet(TCustomScript* AScript, QObject* AObject, bool AOwnsObject)
    : TScriptlet(AScript) {
  SetObject(AObject, AOwnsObject);
}

TObjectScriptlet::~TObjectScriptlet() = default;

void TObjectScriptlet::SetObject(QObject* AObject, bool AOwnsObject) {
  fOwned.reset(AOwnsObject ? AObject : nullptr);
  FObject = AObject;
  fHadObject = AObject != nullptr;
}

void TObjectScriptlet::CheckAlive() const {
  if (!ObjectAlive()) RaiseObjectGone();
}

TScriptEventSource* TObjectScriptlet::EventSource() const {
  return qobject_cast<TScriptEventSource*>(FObject.data());
}

bool TObjectScriptlet::FindEvent(const QString& UpperName, QString* EventName) const {
  TScriptEventSource* source = EventSource();
  QString name, type;
  if (!source || !source->FindEvent(UpperName, name, type)) return false;
  if (EventName) *EventName = name;
  return true;
}

bool TObjectScriptlet::IsPublished(const QString& UpperName) const {
  return FindPublishedProperty(FObject, UpperName) >= 0 || FindEvent(UpperName);
}

bool TObjectScriptlet::IsPropertyName(const QString& UpperName) {
  CheckAlive();
  return FObject && IsPublished(UpperName);
}

TScriptletRef TObjectScriptlet::CachedWrapper(int Index) const {
  TScriptletRef cached = FProperties.GetScriptlet(Index);
  auto* object = dynamic_cast<TObjectScriptlet*>(cached.get());
  // A wrapper of an object deleted since is made again: the name may stand
  // for another object now.
  if (object && !object->ObjectAlive()) return nullptr;
  return cached;
}

void TObjectScriptlet::DoGetProperty(int Index, const TScriptArgs& Args, TScriptValue& Result) {
  Result = TScriptValue();
  CheckAlive();
  if (!FObject || !Args.isEmpty()) return;
  if (TScriptletRef cached = CachedWrapper(Index)) {
    Result = VarFromScriptlet(cached);
    return;
  }
  GetPropertyValue(Index, Args, Result);
}

void TObjectScriptlet::GetPropertyValue(int Index, const TScriptArgs&, TScriptValue& Result) {
  Result = ReadPublished(FProperties.Names(Index));
  // The first wrapper of an object value stays the property's.
  if (TScriptletRef s = VarScriptlet(Result)) FProperties.PutScriptlet(Index, s);
}

TScriptValue TObjectScriptlet::ReadPublished(const QString& UpperName) {
  const int p = FindPublishedProperty(FObject, UpperName);
  if (p >= 0) return ReadPublishedProperty(Script(), FObject, p);
  if (FindEvent(UpperName)) return VarNull();  // a handler is no value for the script
  // A name met before that stands for nothing now (a child deleted since).
  throw EIntScriptException(DISP_E_UNKNOWNNAME, QString());
}

void TObjectScriptlet::WritePublished(const QString& UpperName, const TScriptValue& Value) {
  const int p = FindPublishedProperty(FObject, UpperName);
  if (p < 0) throw Exception(QStringLiteral("Invalid property value"));
  WritePublishedProperty(FObject, p, Value);
}

void TObjectScriptlet::DoSetProperty(int Index, const TScriptArgs& Args,
                                     const TScriptValue& Value) {
  CheckAlive();
  if (!FObject || Args.size() != 1) return;
  const QString& name = FProperties.Names(Index);
  QString eventName;
  const bool isEvent = FindEvent(name, &eventName);
  if (VarIsNull(Value) && isEvent) {
    if (TCustomScript* s = Script()) s->RemoveEventHandler(EventSource(), eventName);
    return;
  }
  if (VarIsObject(Value)) {
    // A function: the global function of the name its text gives.
    const QString text = VarObject(Value).toString();
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    const qsizetype paren = text.indexOf(QLatin1Char('('));
    const QString proc =
        blank >= 0 && paren > blank ? text.mid(blank + 1, paren - blank - 1).trimmed() : QString();
    if (proc.isEmpty())
      throw EIntScriptException(DISP_E_PARAMNOTFOUND,
                                QStringLiteral("Error extracting method name!"));
    TCustomScript* s = Script();
    if (!s) RaiseObjectGone();
    s->AddEventHandler(std::static_pointer_cast<TObjectScriptlet>(shared_from_this()),
                       isEvent ? eventName : name, proc);
    return;
  }
  WritePublished(name, Value);
}

// ---------------------------------------------------------------------------
// String list scriptlet

namespace {
enum { smAdd, smDelete, smInsert, smIndexOf, smIndexOfName };
}

TStringsScriptlet::TStringsScriptlet(TCustomScript* AScript, TScriptStrings* AStrings,
                                     bool AOwnsObject)
    : TObjectScriptlet(AScript, AStrings, AOwnsObject) {
  AddMethod(QStringLiteral("add"));
  AddMethod(QStringLiteral("delete"));
  AddMethod(QStringLiteral("insert"));
  AddMethod(QStringLiteral("indexOf"));
  AddMethod(QStringLiteral("indexOfName"));
}

TScriptStrings* TStringsScriptlet::Strings() const {
  CheckAlive();
  return static_cast<TScriptStrings*>(FObject.data());
}

bool TStringsScriptlet::ObjectAlive() const {
  return TObjectScriptlet::ObjectAlive() &&
         (!FObject || static_cast<TScriptStrings*>(FObject.data())->Alive());
}

bool TStringsScriptlet::IsPropertyName(const QString& UpperName) {
  CheckAlive();
  return UpperName == QLatin1String("TEXT") || UpperName == QLatin1String("COMMATEXT") ||
         UpperName == QLatin1String("COUNT") || isIndexName(UpperName);
}

void TStringsScriptlet::DoMethod(int Index, const TScriptArgs& Args, TScriptValue& Result) {
  TScriptStrings* s = Strings();
  switch (Index) {
    case smAdd:
      Result = s->Add(VarToStr(GetScriptArg(Args, 0)));
      break;
    case smDelete:
      s->Delete(VarToInt(GetScriptArg(Args, 0)));
      break;
    case smInsert:
      s->Insert(VarToInt(GetScriptArg(Args, 0)), VarToStr(GetScriptArg(Args, 1)));
      break;
    case smIndexOf:
      Result = s->IndexOf(VarToStr(GetScriptArg(Args, 0)));
      break;
    case smIndexOfName:
      Result = s->IndexOfName(VarToStr(GetScriptArg(Args, 0)));
      break;
  }
}

void TStringsScriptlet::GetPropertyValue(int Index, const TScriptArgs&, TScriptValue& Result) {
  TScriptStrings* s = Strings();
  const QString& name = FProperties.Names(Index);
  if (name == QLatin1String("TEXT"))
    Result = s->Text();
  else if (name == QLatin1String("COMMATEXT"))
    Result = s->CommaText();
  else if (name == QLatin1String("COUNT"))
    Result = s->Count();
  else
    Result = s->Get(indexOfName(name));
}

void TStringsScriptlet::DoSetProperty(int Index, const TScriptArgs&, const TScriptValue& Value) {
  TScriptStrings* s = Strings();
  const QString& name = FProperties.Names(Index);
  if (name == QLatin1String("TEXT"))
    s->SetText(VarToStr(Value));
  else if (name == QLatin1String("COMMATEXT"))
    s->SetCommaText(VarToStr(Value));
  else if (name == QLatin1String("COUNT"))
    throw EIntScriptException(DISP_E_EXCEPTION, QStringLiteral("Property is read only!"));
  else
    s->Put(indexOfName(name), VarToStr(Value));
}

// ---------------------------------------------------------------------------
// Search hits

TLdapEntryListScriptlet::TLdapEntryListScriptlet(TCustomScript* AScript,
                                                 std::shared_ptr<TLdapEntryList> AList)
    : TObjectScriptlet(AScript, new QObject, true), FList(std::move(AList)) {
  SetName(QStringLiteral("Search"));
}

bool TLdapEntryListScriptlet::IsPropertyName(const QString& UpperName) {
  return UpperName == QLatin1String("COUNT") || isIndexName(UpperName);
}

void TLdapEntryListScriptlet::DoSetProperty(int, const TScriptArgs&, const TScriptValue&) {
  throw EIntScriptException(DISP_E_EXCEPTION, kReadOnly);
}

void TLdapEntryListScriptlet::GetPropertyValue(int Index, const TScriptArgs&,
                                               TScriptValue& Result) {
  const QString& name = FProperties.Names(Index);
  if (name == QLatin1String("COUNT")) {
    Result = FList->Count();
    return;
  }
  const int i = indexOfName(name);
  if (i < 0 || i >= FList->Count()) RaiseListIndexError(i);
  auto hit = CreateObjectScriptlet(Script(), FList->Items(i), name, FList);
  FProperties.PutScriptlet(Index, hit);
  Result = VarFromScriptlet(hit);
}

// ---------------------------------------------------------------------------
// Attribute

namespace {
enum { amAddValue, amDeleteValue, amDeleteValueAt, amIndexOf };
}

TLdapAttributeScriptlet::TLdapAttributeScriptlet(TCustomScript* AScript, TLdapAttribute* AAttribute,
                                                 std::shared_ptr<void> Keeper)
    : TObjectScriptlet(AScript, new TLdapAttributeAdapter(AAttribute, std::move(Keeper)), true) {
  AddMethod(QStringLiteral("addValue"));
  AddMethod(QStringLiteral("deleteValue"));
  AddMethod(QStringLiteral("deleteValueAt"));
  AddMethod(QStringLiteral("indexOf"));
}

TLdapAttributeAdapter* TLdapAttributeScriptlet::Adapter() const {
  return static_cast<TLdapAttributeAdapter*>(FObject.data());
}

TLdapAttribute* TLdapAttributeScriptlet::Attribute() const {
  return Adapter()->Attribute();
}

bool TLdapAttributeScriptlet::ObjectAlive() const {
  try {
    return Adapter()->Attribute() != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

bool TLdapAttributeScriptlet::IsPublished(const QString& UpperName) const {
  return UpperName == QLatin1String("ENTRY") || TObjectScriptlet::IsPublished(UpperName);
}

bool TLdapAttributeScriptlet::IsPropertyName(const QString& UpperName) {
  CheckAlive();
  return UpperName == QLatin1String("VALUE") || UpperName == QLatin1String("VALUES") ||
         isIndexName(UpperName) || IsPublished(UpperName);
}

void TLdapAttributeScriptlet::DoMethod(int Index, const TScriptArgs& Args, TScriptValue& Result) {
  TLdapAttribute* a = Attribute();
  switch (Index) {
    case amAddValue: {
      const QString text = VarToStr(GetScriptArg(Args, 0));
      const int i = a->IndexOf(text);
      if (i >= 0)
        a->Values(i)->SetAsString(text);
      else
        a->AddValue(text);
      break;
    }
    case amDeleteValue:
      a->DeleteValue(VarToStr(GetScriptArg(Args, 0)));
      break;
    case amDeleteValueAt: {
      const int i = VarToInt(GetScriptArg(Args, 0));
      if (i < 0 || i >= a->ValueCount()) RaiseListIndexError(i);
      a->Values(i)->Delete();
      break;
    }
    case amIndexOf:
      Result = a->IndexOf(VarToStr(GetScriptArg(Args, 0)));
      break;
  }
}

void TLdapAttributeScriptlet::GetPropertyValue(int Index, const TScriptArgs& Args,
                                               TScriptValue& Result) {
  const QString& name = FProperties.Names(Index);
  if (name == QLatin1String("VALUE")) {
    Result = Attribute()->AsString();
  } else if (name == QLatin1String("VALUES")) {
    Result = VarFromScriptlet(shared_from_this());
  } else if (isIndexName(name)) {
    TLdapAttribute* a = Attribute();
    const int i = indexOfName(name);
    if (i < 0 || i >= a->ValueCount()) RaiseListIndexError(i);
    Result = a->Values(i)->AsString();
  } else if (name == QLatin1String("ENTRY")) {
    TLdapAttribute* a = Attribute();
    if (!a->Entry()) {
      Result = VarNull();
      return;
    }
    auto e =
        CreateObjectScriptlet(Script(), a->Entry(), QStringLiteral("ENTRY"), Adapter()->Keeper());
    FProperties.PutScriptlet(Index, e);
    Result = VarFromScriptlet(e);
  } else {
    TObjectScriptlet::GetPropertyValue(Index, Args, Result);
  }
}

void TLdapAttributeScriptlet::DoSetProperty(int Index, const TScriptArgs& Args,
                                            const TScriptValue& Value) {
  const QString& name = FProperties.Names(Index);
  if (name == QLatin1String("VALUE")) {
    Attribute()->SetAsString(VarToStr(Value));
  } else if (isIndexName(name)) {
    TLdapAttribute* a = Attribute();
    const int i = indexOfName(name);
    if (i < 0 || i >= a->ValueCount()) RaiseListIndexError(i);
    a->Values(i)->SetAsString(VarToStr(Value));
  } else if (name == QLatin1String("VALUES") || name == QLatin1String("ENTRY")) {
    throw EIntScriptException(DISP_E_EXCEPTION, kReadOnly);
  } else {
    TObjectScriptlet::DoSetProperty(Index, Args, Value);
  }
}

// ---------------------------------------------------------------------------
// Attribute list

TLdapAttributeListScriptlet::TLdapAttributeListScriptlet(TCustomScript* AScript, TLdapEntry* AEntry,
                                                         std::shared_ptr<void> Keeper)
    : TObjectScriptlet(AScript, new QObject, true), FEntry(AEntry), fKeeper(std::move(Keeper)) {}

bool TLdapAttributeListScriptlet::IsPropertyName(const QString& UpperName) {
  return ByName() || UpperName == QLatin1String("COUNT") || isIndexName(UpperName);
}

void TLdapAttributeListScriptlet::DoSetProperty(int, const TScriptArgs&, const TScriptValue&) {
  throw EIntScriptException(DISP_E_EXCEPTION, kReadOnly);
}

void TLdapAttributeListScriptlet::GetPropertyValue(int Index, const TScriptArgs&,
                                                   TScriptValue& Result) {
  const QString& name = FProperties.Names(Index);
  TLdapAttributeList* list = FEntry->Attributes();
  if (ByName()) {
    TLdapAttribute* a = list->AttributeOf(name);
    if (!a) a = list->Add(name);
    auto s = CreateObjectScriptlet(Script(), a, name, fKeeper);
    FProperties.PutScriptlet(Index, s);
    Result = VarFromScriptlet(s);
    return;
  }
  if (name == QLatin1String("COUNT")) {
    Result = list->Count();
    return;
  }
  // By position: a new wrapper each time, since reading the entry again may
  // put another attribute there.
  const int i = indexOfName(name);
  if (i < 0 || i >= list->Count()) RaiseListIndexError(i);
  Result = VarFromScriptlet(CreateObjectScriptlet(Script(), list->Items(i), name, fKeeper));
}

// ---------------------------------------------------------------------------
// Entry

namespace {
enum { emRead, emWrite, emDeleteEntry };
}

TLdapEntryScriptlet::TLdapEntryScriptlet(TCustomScript* AScript, TLdapEntry* AEntry,
                                         std::shared_ptr<void> Keeper)
    : TObjectScriptlet(AScript, new TLdapEntryAdapter(AEntry, std::move(Keeper)), true) {
  AddMethod(QStringLiteral("read"));
  AddMethod(QStringLiteral("write"));
  AddMethod(QStringLiteral("deleteEntry"));
}

TLdapEntry* TLdapEntryScriptlet::Entry() const {
  CheckAlive();
  return static_cast<TLdapEntryAdapter*>(FObject.data())->Entry();
}

bool TLdapEntryScriptlet::IsPublished(const QString& UpperName) const {
  return UpperName == QLatin1String("OBJECTCLASS") || TObjectScriptlet::IsPublished(UpperName);
}

bool TLdapEntryScriptlet::IsPropertyName(const QString& UpperName) {
  CheckAlive();
  return UpperName == QLatin1String("ATTRIBUTES") ||
         UpperName == QLatin1String("ATTRIBUTESBYNAME") || IsPublished(UpperName);
}

void TLdapEntryScriptlet::DoMethod(int Index, const TScriptArgs&, TScriptValue&) {
  TLdapEntry* e = Entry();
  if (Index == emDeleteEntry) {
    e->Delete();
    return;
  }
  // A read frees every attribute and value of the entry, a write those that
  // are gone; the host's controls bound to them take the new ones.
  auto replaced = [this, e] {
    if (TCustomScript* s = Script(); s && s->OnEntryReplaced) s->OnEntryReplaced(e);
  };
  try {
    if (Index == emRead)
      e->Read();
    else
      e->Write();
  } catch (...) {
    replaced();
    throw;
  }
  replaced();
}

void TLdapEntryScriptlet::GetPropertyValue(int Index, const TScriptArgs& Args,
                                           TScriptValue& Result) {
  const QString& name = FProperties.Names(Index);
  const std::shared_ptr<void>& keeper = static_cast<TLdapEntryAdapter*>(FObject.data())->Keeper();
  TScriptletRef s;
  if (name == QLatin1String("ATTRIBUTES") || name == QLatin1String("ATTRIBUTESBYNAME"))
    s = CreateAttributeListScriptlet(Script(), Entry(), name, keeper);
  else if (name == QLatin1String("OBJECTCLASS"))
    s = CreateObjectScriptlet(Script(), Entry()->ObjectClass(), name, keeper);
  if (!s) {
    TObjectScriptlet::GetPropertyValue(Index, Args, Result);
    return;
  }
  FProperties.PutScriptlet(Index, s);
  Result = VarFromScriptlet(s);
}

// ---------------------------------------------------------------------------
// Session

namespace {
enum { ssmGetUid, ssmGetGid, ssmSearch, ssmLookup, ssmCreateEntry };

TConnection* connectionOf(TLDAPSession* session) {
  auto* c = dynamic_cast<TConnection*>(session);
  if (!c) throw EIntScriptException(DISP_E_EXCEPTION, QStringLiteral("Invalid class typecast"));
  return c;
}
}  // namespace

TLdapSessionScriptlet::TLdapSessionScriptlet(TCustomScript* AScript, TLDAPSession* ASession)
    : TObjectScriptlet(AScript, nullptr), FSession(ASession) {
  AddMethod(QStringLiteral("GetUid"));
  AddMethod(QStringLiteral("GetGid"));
  AddMethod(QStringLiteral("Search"));
  AddMethod(QStringLiteral("Lookup"));
  AddMethod(QStringLiteral("CreateEntry"));
}

void TLdapSessionScriptlet::DoMethod(int Index, const TScriptArgs& Args, TScriptValue& Result) {
  switch (Index) {
    case ssmGetUid:
      Result = connectionOf(FSession)->GetUid();
      break;
    case ssmGetGid:
      Result = connectionOf(FSession)->GetGid();
      break;
    case ssmSearch: {
      CheckArgCount(Args, 5, 5);
      const QString filter = VarToStr(GetScriptArg(Args, 0));
      const QString base = VarToStr(GetScriptArg(Args, 1));
      const int scope = VarToInt(GetScriptArg(Args, 2));
      const QStringList attrs = FromCommaText(VarToStr(Args.at(3)));
      auto list = std::make_shared<TLdapEntryList>();
      FSession->Search(filter, base, scope, attrs, false, list.get());
      Result = VarFromScriptlet(std::make_shared<TLdapEntryListScriptlet>(Script(), list));
      break;
    }
    case ssmLookup:
      CheckArgCount(Args, 4, 4);
      Result = FSession->Lookup(VarToStr(GetScriptArg(Args, 0)), VarToStr(GetScriptArg(Args, 1)),
                                VarToStr(GetScriptArg(Args, 2)), VarToInt(GetScriptArg(Args, 3)));
      break;
    case ssmCreateEntry: {
      CheckArgCount(Args, 1, 1);
      auto entry = std::make_shared<TLdapEntry>(FSession, VarToStr(GetScriptArg(Args, 0)));
      Result = VarFromScriptlet(CreateObjectScriptlet(Script(), entry.get(), QString(), entry));
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Host

namespace {
enum { hmPrompt, hmAlert, hmCreateObject, hmEcho, hmReadText, hmWriteText };
}

THostScriptlet::THostScriptlet(TCustomScript* AScript) : TScriptlet(AScript) {
  SetName(QStringLiteral("host"));
  AddMethod(QStringLiteral("prompt"));
  AddMethod(QStringLiteral("alert"));
  AddMethod(QStringLiteral("createObject"));
  AddMethod(QStringLiteral("echo"));
  AddMethod(QStringLiteral("readText"));
  AddMethod(QStringLiteral("writeText"));
}

namespace {

// A script reads and writes files as this user, but never the program's own
// secrets (its key, its settings store, the synchronisation settings).
const QString& refuseSecret(const QString& FileName) {
  if (vx::isProgramSecretFile(FileName))
    throw Exception(
        QStringLiteral("\"%1\" holds the program's own secrets: a script may not read or write it")
            .arg(FileName));
  return FileName;
}

}  // namespace

void SaveScriptTextFile(const QString& FileName, const QString& Text) {
  const QString lines = JoinTextLines(SplitTextLines(Text));
  const QByteArray ansi = vx::unicodeToAnsi(lines);
  // Text the ANSI code page cannot hold was once written with its characters lost.
  if (vx::ansiToUnicode(ansi) == lines) {
    SaveTextFile(FileName, lines);
    return;
  }
  QFile file(FileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw EFCreateError::forFile(FileName, file.errorString());
  const QByteArray bytes = QByteArray("\xEF\xBB\xBF") + lines.toUtf8();
  if (file.write(bytes) != bytes.size() || !file.flush())
    throw EWriteError(
        QStringLiteral("Error writing file \"%1\". %2").arg(FileName, file.errorString()));
}

void THostScriptlet::DoMethod(int Index, const TScriptArgs& Args, TScriptValue& Result) {
  // Dialogs and hooks wait for the user: not the script's time.
  TScriptClockPause pause(Index == hmReadText || Index == hmWriteText ? nullptr : Script());
  switch (Index) {
    case hmPrompt: {
      const QString prompt = VarToStr(GetScriptArg(Args, 0));
      const QString def = VarToStr(GetScriptArg(Args, 1));
      QString value = def;
      if (!vx::interaction().inputText(QStringLiteral("User Prompt"), prompt, value, false, true))
        value = def;
      Result = value;
      break;
    }
    case hmAlert: {
      const QString text = VarToStr(GetScriptArg(Args, 0));
      if (OnAlert)
        OnAlert(this, text);
      else
        vx::interaction().message(vx::MessageKind::Information, QCoreApplication::applicationName(),
                                  DecodeCEscapes(text));
      break;
    }
    case hmCreateObject: {
      // No component model here: after the hook the answer is the one for an
      // identifier that is not registered, an empty result.
      bool allow = true;
      if (OnCreateObject) OnCreateObject(this, VarToStr(GetScriptArg(Args, 0)), allow);
      Result = TScriptValue();
      break;
    }
    case hmEcho:
      if (OnEcho) OnEcho(this, VarToStr(GetScriptArg(Args, 0)));
      break;
    case hmReadText:
      Result = LoadTextFile(refuseSecret(VarToStr(GetScriptArg(Args, 0))));
      break;
    case hmWriteText:
      SaveScriptTextFile(refuseSecret(VarToStr(GetScriptArg(Args, 0))),
                         VarToStr(GetScriptArg(Args, 1)));
      break;
  }
}

// ---------------------------------------------------------------------------
// Factories

std::shared_ptr<THostScriptlet> CreateHostScriptlet(TCustomScript* AScript,
                                                    TScriptTextEvent OnAlert,
                                                    TScriptTextEvent OnEcho) {
  auto s = std::make_shared<THostScriptlet>(AScript);
  s->OnAlert = std::move(OnAlert);
  s->OnEcho = std::move(OnEcho);
  return s;
}

std::shared_ptr<TObjectScriptlet> CreateObjectScriptlet(TCustomScript* AScript, QObject* AObject,
                                                        const QString& Name) {
  std::shared_ptr<TObjectScriptlet> s;
  if (auto* strings = qobject_cast<TScriptStrings*>(AObject))
    s = std::make_shared<TStringsScriptlet>(AScript, strings);
  else if (auto* entry = qobject_cast<TLdapEntryAdapter*>(AObject))
    s = std::make_shared<TLdapEntryScriptlet>(AScript, entry->Entry(), entry->Keeper());
  else if (auto* attribute = qobject_cast<TLdapAttributeAdapter*>(AObject))
    s = std::make_shared<TLdapAttributeScriptlet>(AScript, attribute->Attribute(),
                                                  attribute->Keeper());
  else
    s = std::make_shared<TObjectScriptlet>(AScript, AObject);
  s->SetName(Name);
  return s;
}

namespace {

template <class T, class... Args>
std::shared_ptr<TObjectScriptlet> named(const QString& Name, Args&&... args) {
  auto s = std::make_shared<T>(std::forward<Args>(args)...);
  s->SetName(Name);
  return s;
}

}  // namespace

std::shared_ptr<TObjectScriptlet> CreateObjectScriptlet(TCustomScript* AScript,
                                                        TLDAPSession* Session,
                                                        const QString& Name) {
  return named<TLdapSessionScriptlet>(Name, AScript, Session);
}

std::shared_ptr<TObjectScriptlet> CreateObjectScriptlet(TCustomScript* AScript, TLdapEntry* Entry,
                                                        const QString& Name,
                                                        std::shared_ptr<void> Keeper) {
  return named<TLdapEntryScriptlet>(Name, AScript, Entry, std::move(Keeper));
}

std::shared_ptr<TObjectScriptlet> CreateObjectScriptlet(TCustomScript* AScript,
                                                        TLdapAttribute* Attribute,
                                                        const QString& Name,
                                                        std::shared_ptr<void> Keeper) {
  return named<TLdapAttributeScriptlet>(Name, AScript, Attribute, std::move(Keeper));
}

std::shared_ptr<TObjectScriptlet> CreateAttributeListScriptlet(TCustomScript* AScript,
                                                               TLdapEntry* Entry,
                                                               const QString& Name,
                                                               std::shared_ptr<void> Keeper) {
  return named<TLdapAttributeListScriptlet>(Name, AScript, Entry, std::move(Keeper));
}
