/*
 * Turns numbered properties into reads and pending changes of an LDAP entry's attributes. Each
 * access goes through GetAttr, which maps the index to a name and asks the entry for that
 * attribute, while the class itself is handled through objectclass. Typed getters convert the text
 * that GetString returns, and their setters format text for SetValue. Lists travel as quoted comma
 * text, which GetCommaText writes and SplitCommaText reads back.
 */
#include "accounts/PropertyObject.h"

#include <climits>

#include "directory/LDAPClasses.h"
#include "directory/Misc.h"
#include "platform/StrToInt.h"
#include "platform/SysErrors.h"

namespace {

// Tabs and line breaks count as blanks; a non-breaking space (code 160) does not.
bool isBlank(QChar c) {
  return c.unicode() >= 1 && c.unicode() <= 32;
}

}  // namespace

// Blanks separate items just as commas do: a, "b,c" d gives a then b,c then d. Two commas in a row
// give an empty item, but a trailing comma adds none. A quoted item without its closing quote runs
// to the end of the text.
QStringList SplitCommaText(const QString& Text) {
  QStringList items;
  const qsizetype n = Text.size();
  qsizetype i = 0;
  auto skipBlanks = [&] {
    while (i < n && isBlank(Text[i])) ++i;
  };
  skipBlanks();
  while (i < n) {
    QString item;
    if (Text[i] == u'"') {
      ++i;
      while (i < n) {
        if (Text[i] == u'"') {
          // A doubled quote stands for one quote inside the item, so "a""b" yields a"b; a single
          // one ends the item.
          if (i + 1 < n && Text[i + 1] == u'"') {
            item += u'"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += Text[i++];
      }
    } else {
      const qsizetype start = i;
      while (i < n && Text[i].unicode() > 32 && Text[i] != u',') ++i;
      item = Text.mid(start, i - start);
    }
    items << item;
    skipBlanks();
    if (i < n && Text[i] == u',') {
      ++i;
      skipBlanks();
    }
  }
  return items;
}

// Names is only a span, so the table behind it must outlive the view; a static array does.
TPropertyObject::TPropertyObject(TLdapEntry* Entry, TPropertyNames Names,
                                 const QString& ObjectClass)
    : fPropertyNames(Names), fObjectClass(ObjectClass), fEntry(Entry) {}

bool TPropertyObject::Activated() const {
  TLdapAttribute* oc = fEntry->ObjectClass();
  const int i = oc->IndexOf(fObjectClass);
  // A class pending deletion can still be found by IndexOf, so its presence is tested as well.
  return i >= 0 && oc->Values(i)->IsPresent();
}

void TPropertyObject::SetValue(int Index, const QString& Text) {
  GetAttr(Index)->SetAsString(Text);
}

void TPropertyObject::New() {
  AddObjectClass({fObjectClass});
}

bool TPropertyObject::HasProperty(const QString& Name) const {
  for (const char* name : fPropertyNames)
    if (Name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
  return false;
}

void TPropertyObject::Remove() {
  RemoveObjectClass({fObjectClass});
}

// Index must lie inside the name table, as std::span does not check it. Although const, this can
// append an empty attribute to the entry, so even a getter may do so.
TLdapAttribute* TPropertyObject::GetAttr(int Index) const {
  return fEntry->GetNamedAttribute(QString::fromLatin1(fPropertyNames[size_t(Index)]));
}

// Goes straight to the attribute, as DeleteValue and SetCommaText do, so an override of SetValue
// does not see these changes.
void TPropertyObject::AddValue(int Index, const QString& Text) {
  GetAttr(Index)->AddValue(Text);
}

void TPropertyObject::DeleteValue(int Index, const QString& Text) {
  GetAttr(Index)->DeleteValue(Text);
}

QString TPropertyObject::GetMultiString(int VIndex, int AIndex) const {
  TLdapAttributeData* v = GetAttr(AIndex)->Values(VIndex);
  return v ? v->AsString() : QString();
}

// Looks at the first value alone: with that one pending deletion and a live second one the result
// is still true.
bool TPropertyObject::IsNull(int Index) const {
  TLdapAttributeData* v = GetAttr(Index)->Values(0);
  return !v || !v->IsPresent() || v->DataSize() == 0;
}

void TPropertyObject::AddObjectClass(const QStringList& Classes) {
  TLdapAttribute* oc = fEntry->ObjectClass();
  for (const QString& c : Classes) oc->AddValue(c);
}

void TPropertyObject::RemoveObjectClass(const QStringList& Classes) {
  TLdapAttribute* oc = fEntry->ObjectClass();
  for (const QString& c : Classes) oc->DeleteValue(c);
}

QString TPropertyObject::GetString(int Index) const {
  return GetAttr(Index)->AsString();
}

// An absent number and a stored 0 look the same here; callers that must tell them apart test the
// text first, as GetTimeFlag does.
int TPropertyObject::GetInteger(int Index) const {
  const QString text = GetString(Index);
  return text.isEmpty() ? 0 : vx::strToInt(text);
}

void TPropertyObject::SetInteger(int Index, int Value) {
  SetValue(Index, QString::number(Value));
}

int TPropertyObject::GetCount(int Index) const {
  return GetAttr(Index)->ValueCount();
}

// The quotes keep a value with commas whole: cn=a,dc=b and x become "cn=a,dc=b","x", which
// SplitCommaText turns back into two items.
QString TPropertyObject::GetCommaText(int Index) const {
  TLdapAttribute* a = GetAttr(Index);
  QStringList quoted;
  for (int i = 0; i < a->ValueCount(); ++i) {
    TLdapAttributeData* v = a->Values(i);
    if (!v->IsPresent()) continue;
    QString text = v->AsString();
    text.replace(u'"', QStringLiteral("\"\""));
    quoted << u'"' + text + u'"';
  }
  return quoted.join(u',');
}

void TPropertyObject::SetCommaText(int Index, const QString& Text) {
  TLdapAttribute* a = GetAttr(Index);
  // An empty item would only leave an absent value behind.
  for (const QString& item : SplitCommaText(Text))
    if (!item.isEmpty()) a->AddValue(item);
}

bool TPropertyObject::GetTimeFlag(int Index) const {
  const QString text = GetString(Index);
  return !text.isEmpty() && vx::strToInt(text) == 0;
}

void TPropertyObject::SetTimeFlag(int Index, bool Value) {
  SetValue(Index, Value ? QStringLiteral("0") : QString::number(INT_MAX));
}

TDateTime TPropertyObject::GetUnixTime(int Index) const {
  const QString text = GetString(Index);
  if (text.isEmpty()) return -1;
  bool ok = false;
  // Parsed as 64 bits, so times beyond the 32-bit limit of 2038 are still read.
  const qint64 seconds = text.trimmed().toLongLong(&ok);
  if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
  return UnixTimeToDateTime(seconds);
}

void TPropertyObject::SetUnixTime(int Index, TDateTime Value) {
  SetValue(Index, QString::number(DateTimeToUnixTime(Value)));
}
