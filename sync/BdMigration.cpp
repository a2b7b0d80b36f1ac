/*
 * Makes sure the employee table has its adid column: EnsureAdIdColumn searches the table's column
 * list, then sends the ALTER or, while writes are held, only reports the gap; database errors end
 * in the log and a bool.
 */
#include "sync/BdMigration.h"

#include <QStringList>
#include <utility>

#include "platform/Exception.h"
#include "sync/BdConnection.h"
#include "sync/BdSql.h"

TBdMigration::TBdMigration(TBdConnection& Connection, bool Pg, ErrorLog LogError)
    : fConnection(Connection), fPg(Pg), fLogError(std::move(LogError)) {}

bool TBdMigration::EnsureAdIdColumn(bool& Missing) {
  Missing = false;
  if (tableColumnExists(QStringLiteral("employee"), QStringLiteral("adid"))) return true;
  if (!fConnection.writesHeld()) return addEmployeeAdIdColumn();
  Missing = true;
  return true;
}

bool TBdMigration::tableColumnExists(const QString& Table, const QString& Column) {
  try {
    const QStringList fields = fConnection.columns(Table);
    for (const QString& f : fields)
      if (f.compare(Column, Qt::CaseInsensitive) == 0) return true;
    return false;
  } catch (const std::exception& e) {
    fLogError(QStringLiteral("TableColumnExists"), messageOf(e));
    // A failed lookup counts as absent, since the ALTER statement tests for the column again
    // itself.
    return false;
  }
}

bool TBdMigration::addEmployeeAdIdColumn() {
  try {
    TBdRows q = fConnection.exec(BdSql::AddEmployeeAdIdColumn(fPg));
    return true;
  } catch (const std::exception& e) {
    fLogError(QStringLiteral("AddEmployeeAdIdColumn"), messageOf(e));
    return false;
  }
}
