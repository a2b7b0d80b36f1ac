#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTreeWidget>

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class TLdapEntry;
class TLdapAttributeData;
class TLDAPSchema;

// The list of the attribute values of the selected entry: one row per value,
// the entry's own attributes first, then its operational ones. Columns
// "Attribute", "Value", "Type", "Size". The list does not own the entry; the
// tree node does, and the list is cleared before its nodes go.
class TValueList : public QObject {
  Q_OBJECT
 public:
  explicit TValueList(QTreeWidget* View, QObject* parent = nullptr);

  QTreeWidget* View() const { return fView; }
  // Re-reads the entry (all attributes) and lists its values. `Schema` (may
  // be null) marks the required attributes when it is loaded; `ActiveDirectory`
  // selects the directory's own time format in the tips.
  void ShowEntry(TLdapEntry* Entry, TLDAPSchema* Schema, bool ActiveDirectory);
  // Lists the values as they stand, without reading.
  void FillEntry(TLdapEntry* Entry, TLDAPSchema* Schema, bool ActiveDirectory);
  void Clear();
  // The list's menu opens only while a connection is open.
  void SetMenuEnabled(bool Enabled);

  // The value object of a row; nullptr for none.
  TLdapAttributeData* RowValue(QTreeWidgetItem* Item) const;
  // "Copy Attribute name" and "Copy Value" of the selected row.
  void CopyAttributeName();
  void CopyValue();

  // The type column's text of a value.
  static QString TypeText(TLdapAttributeData* Value);
  // The value column: the text of a text value, else the hex dump of at most
  // its first 64 bytes.
  static QString ValueText(TLdapAttributeData* Value);
  // The tool tip of a row (empty when nothing applies).
  static QString InfoTip(const QString& AttrName, TLdapAttributeData* Value, bool ActiveDirectory);
  // Sixteen bytes as the braced text of the GUID they hold (the first three
  // groups little-endian); empty for any other length.
  static QString GuidText(const QByteArray& Bytes);

  QMenu* Menu = nullptr;
  QAction* ActCopyName = nullptr;
  QAction* ActCopyValue = nullptr;

 private:
  void addRows(TLdapEntry* Entry, bool Operational, const QSet<QString>& Required,
               bool ActiveDirectory);

  QPointer<QTreeWidget> fView;
};
