#pragma once

#include <QString>
#include <QStringList>
#include <span>

#include "platform/DateTime.h"

class TLdapEntry;
class TLdapAttribute;

// A table of attribute names: property index n names attribute n. Names are
// sent as spelled here when a view creates an attribute the entry lacks.
using TPropertyNames = std::span<const char* const>;

// A typed view of the attributes of one object class of an entry. Views never
// read or write the directory: they change the entry's pending values, and
// the editor writes the entry. The entry is not owned and must outlive the
// view.
class TPropertyObject {
 public:
  virtual ~TPropertyObject() = default;
  TPropertyObject(const TPropertyObject&) = delete;
  TPropertyObject& operator=(const TPropertyObject&) = delete;

  const QString& ObjectClass() const { return fObjectClass; }
  TLdapEntry* Entry() const { return fEntry; }
  // True while the entry's objectclass holds the view's class as a live value:
  // a class added by New counts at once, one taken away by Remove stops
  // counting at once, before anything is written.
  [[nodiscard]] bool Activated() const;
  // True when the view's table names the attribute (ignoring case).
  [[nodiscard]] bool HasProperty(const QString& Name) const;

  // The first value of property Index becomes Text (added when there is none);
  // an empty Text deletes the attribute. Every typed setter goes through it.
  virtual void SetValue(int Index, const QString& Text);
  // Adds the view's class to objectclass.
  virtual void New();
  // Deletes the view's class from objectclass.
  virtual void Remove();

  // The entry's attribute of property Index; appended (empty) when missing.
  TLdapAttribute* GetAttr(int Index) const;
  // Adds Text as a value (a value equal to it ignoring case is set again).
  void AddValue(int Index, const QString& Text);
  // Deletes the value equal to Text ignoring case; nothing when there is none.
  void DeleteValue(int Index, const QString& Text);
  // The text of value VIndex of property AIndex; empty for a value pending
  // deletion or absent.
  QString GetMultiString(int VIndex, int AIndex) const;
  // True when the attribute has no live first value holding bytes.
  [[nodiscard]] bool IsNull(int Index) const;
  void AddObjectClass(const QStringList& Classes);
  void RemoveObjectClass(const QStringList& Classes);

 protected:
  TPropertyObject(TLdapEntry* Entry, TPropertyNames Names, const QString& ObjectClass);

  // Property kinds. Conversions of stored text raise EConvertError.
  QString GetString(int Index) const;
  // 0 for an empty attribute.
  int GetInteger(int Index) const;
  void SetInteger(int Index, int Value);
  // Values pending deletion included.
  int GetCount(int Index) const;
  // The live values, each in double quotes (inner quotes doubled), joined by
  // "," without blanks.
  QString GetCommaText(int Index) const;
  // Adds every item of a comma-separated text as a value; existing values stay.
  void SetCommaText(int Index, const QString& Text);
  // False for an empty attribute; true exactly when the number is 0.
  bool GetTimeFlag(int Index) const;
  // True writes "0", false the largest 32-bit number.
  void SetTimeFlag(int Index, bool Value);
  // Seconds since 1970-01-01 as a date-time; -1 for an empty attribute.
  TDateTime GetUnixTime(int Index) const;
  void SetUnixTime(int Index, TDateTime Value);

 private:
  TPropertyNames fPropertyNames;
  QString fObjectClass;
  TLdapEntry* fEntry;
};

// The items of a comma-separated text, parsed as the stored lists of the
// editors expect: blanks and control characters around items are skipped, a
// double-quoted item may hold commas and doubled quotes.
QStringList SplitCommaText(const QString& Text);
