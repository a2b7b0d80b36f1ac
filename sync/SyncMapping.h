#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "sync/BdDriverTypes.h"

class TConf;

// The attribute mapping as data: the rows of directory attributes (the fixed
// rows of the "Tags" resource, then the operator's own) and the employee
// field each row feeds. The mapping grid shows and edits it; the run reads it.
class TSyncMapping {
 public:
  // The fixed rows: the lines "name=description" of the "Tags" resource.
  static QStringList FixedTagLines();
  // The fields an operator may assign, in menu order (every field but `block`).
  static QList<TColEnum> MenuFields();

  // The assignments from the settings' Tags lines "member=row".
  void LoadTags(const QStringList& Lines);
  // The rows: the fixed rows, then `AddTags` ("name=description").
  void LoadRows(const QStringList& AddTags);
  // Whether LoadRows ran: before that the mapping holds no rows of the settings.
  [[nodiscard]] bool RowsLoaded() const { return fRowsLoaded; }
  // Drops the assignments to rows that do not exist.
  void DropMissingRows();

  [[nodiscard]] int FixedCount() const { return fFixedCount; }
  [[nodiscard]] int RowCount() const { return int(fRows.size()); }
  // The attribute name of a row as it stands; empty for a row that does not exist.
  [[nodiscard]] QString AttrName(int Row) const;
  [[nodiscard]] QString Description(int Row) const;
  void SetRow(int Row, const QString& AttrName, const QString& Description);
  // Appends an empty operator row; its index.
  int AppendRow();
  // Removes an operator row with its assignment; the assignments of the rows
  // below follow their rows up.
  void RemoveRow(int Row);
  // The operator's rows as "name=description".
  [[nodiscard]] QStringList AddedTagLines() const;

  TTagColDict& Tags() { return fTags; }
  [[nodiscard]] const TTagColDict& Tags() const { return fTags; }
  // The directory attribute mapped to a field, trimmed; empty when the field
  // is not assigned or its row no longer exists.
  [[nodiscard]] QString AttrOf(TColEnum Field) const;

  // The assignments and the operator's rows into the settings lists.
  void SaveTo(TConf& Conf) const;

 private:
  struct TRow {
    QString Attr;
    QString Description;
  };
  QList<TRow> fRows;
  TTagColDict fTags;
  int fFixedCount = 0;
  bool fRowsLoaded = false;
};
