#pragma once

// The one change the program makes to the database's schema: the employee
// table's adid column, which holds the directory account's objectGUID.

#include <QString>
#include <functional>

class TBdConnection;

class TBdMigration {
 public:
  // A failed step is reported through `logError` (its context, the message).
  using ErrorLog = std::function<void(const QString& Context, const QString& Message)>;
  TBdMigration(TBdConnection& Connection, bool Pg, ErrorLog LogError);

  // True when the column is there or was added now; a failure is logged.
  // While the connection holds its writes back (a preview) a missing column
  // is not added: true, with `Missing` set.
  [[nodiscard]] bool EnsureAdIdColumn(bool& Missing);

 private:
  bool tableColumnExists(const QString& Table, const QString& Column);
  bool addEmployeeAdIdColumn();

  TBdConnection& fConnection;
  bool fPg;
  ErrorLog fLogError;
};
