#pragma once

// What a run did, or what a preview found it would do: one row per change,
// in the order the run made its decisions. A real run keeps only what its
// peer confirmed; a preview, whose writes are held back, keeps what it would
// have sent.

#include <QList>
#include <QString>
#include <QStringList>

enum class TChangeKind {
  GroupCreated,
  PositionCreated,
  EmployeeCreated,
  FieldChanged,
  Moved,
  KeyAssigned,
  Locked,
  Unlocked,
  Photo,
  Email,
  Phone,
  IdWrittenBack,
  ColumnAdded,  // to the database's schema, at the program's start
};

// "Создан сотрудник", "Изменено поле", ...
QString ChangeKindCaption(TChangeKind Kind);

struct TSyncChange {
  TChangeKind Kind = TChangeKind::FieldChanged;
  QString Name;  // the employee's names, or a group's path, or a position
  QString Dn;    // the directory entry; empty for a group or position
  QString Id;    // the employee's (or group's, position's) id
  QString Field;
  QString Old;
  QString New;

  bool operator==(const TSyncChange&) const = default;
};

using TSyncChanges = QList<TSyncChange>;

// "Предпросмотр: <caption>: <name> (<dn>)[, <field>][: <old> -> <new>]".
QString PreviewLogLine(const TSyncChange& Change);

// The rows as CSV in UTF-8 without a byte-order mark, CR LF after each line:
// a caption line, then one line per change; every field in double quotes and
// safe from being taken for a formula.
QByteArray ChangesCsv(const TSyncChanges& Changes);

// Writes ChangesCsv into a new file at `Path` that only the user may read
// (it holds names and addresses); never through a link, never over a file
// that is there. Empty when written, else why not.
QString WriteChangesCsv(const QString& Path, const TSyncChanges& Changes);
