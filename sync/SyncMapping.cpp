/*
 * Keeps a list of rows, each a directory attribute with its description, and a dictionary that
 * ties employee fields to rows by index. Fixed rows come first and the operator's follow, so an
 * index below the fixed count marks a row that cannot be removed. LoadTags and LoadRows fill the
 * two independently; DropMissingRows belongs after both, since without rows it would drop every
 * assignment.
 */
#include "sync/SyncMapping.h"

#include <QFile>

#include "sync/Conf.h"

static void initMappingResources() {
  // The library is static: its resources register only when asked for.
  Q_INIT_RESOURCE(MappingTags);
}

QStringList TSyncMapping::FixedTagLines() {
  initMappingResources();
  QFile f(QStringLiteral(":/Tags"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  // Empty pieces at the end would each become a fixed row and shift the operator's rows.
  QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QList<TColEnum> TSyncMapping::MenuFields() {
  QList<TColEnum> fields;
  for (TColEnum c : AllColEnums())
    if (c != TColEnum::block) fields << c;
  return fields;
}

void TSyncMapping::LoadTags(const QStringList& Lines) {
  fTags = TTagColDict(&Lines);
}

void TSyncMapping::LoadRows(const QStringList& AddTags) {
  const QStringList fixed = FixedTagLines();
  fFixedCount = int(fixed.size());
  fRows.clear();
  for (const QString& line : fixed + AddTags) {
    // Only the first '=' separates: "a=b=c" gives attribute "a" and description "b=c".
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    fRows.append(TRow{eq < 0 ? line : line.left(eq), eq < 0 ? QString() : line.mid(eq + 1)});
  }
  fRowsLoaded = true;
}

void TSyncMapping::DropMissingRows() {
  for (const auto& pair : fTags.GetPairs())
    if (pair.second < 0 || pair.second >= RowCount()) fTags.RemoveByCol(pair.second);
}

QString TSyncMapping::AttrName(int Row) const {
  return Row >= 0 && Row < RowCount() ? fRows[Row].Attr : QString();
}

QString TSyncMapping::Description(int Row) const {
  return Row >= 0 && Row < RowCount() ? fRows[Row].Description : QString();
}

void TSyncMapping::SetRow(int Row, const QString& AttrName, const QString& Description) {
  if (Row >= 0 && Row < RowCount()) fRows[Row] = TRow{AttrName, Description};
}

int TSyncMapping::AppendRow() {
  fRows.append(TRow{});
  return RowCount() - 1;
}

void TSyncMapping::RemoveRow(int Row) {
  if (Row < fFixedCount || Row >= RowCount()) return;
  // Assignments hold row indices, so they are rebuilt: removing row 5 drops a field on 5 and moves
  // one on 7 to 6.
  const auto pairs = fTags.GetPairs();
  fTags.clear();
  for (const auto& p : pairs) {
    if (p.second == Row) continue;
    fTags.Add(p.first, p.second > Row ? p.second - 1 : p.second);
  }
  fRows.removeAt(Row);
}

QStringList TSyncMapping::AddedTagLines() const {
  QStringList lines;
  // Fixed rows are left out because LoadRows puts them back from the resource; saved, they would
  // appear twice.
  for (int r = fFixedCount; r < RowCount(); ++r)
    lines << fRows[r].Attr + QLatin1Char('=') + fRows[r].Description;
  return lines;
}

QString TSyncMapping::AttrOf(TColEnum Field) const {
  qint32 row = -1;
  if (!fTags.GetCol(Field, row) || row < 0 || row >= RowCount()) return {};
  return fRows[row].Attr.trimmed();
}

void TSyncMapping::SaveTo(TConf& Conf) const {
  fTags.SaveAsList(&Conf.Tags);
  Conf.AddTags = AddedTagLines();
}
