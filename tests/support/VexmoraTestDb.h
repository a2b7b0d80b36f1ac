#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include "support/TestServers.h"

// A private access-control database on the fixture's PostgreSQL: the tables of
// tests/fixtures/vexmora-schema.sql, a version row and the version's optional
// group columns, and the server.config that points the driver at it.
namespace vxtest {

class VexmoraTestDb {
 public:
  VexmoraTestDb() = default;
  ~VexmoraTestDb();
  VexmoraTestDb(const VexmoraTestDb&) = delete;
  VexmoraTestDb& operator=(const VexmoraTestDb&) = delete;

  // Creates the database on the fixture's server (or the given one); false
  // (with the reason in error()) when it failed.
  bool create(const QString& prefix, const QString& version = QStringLiteral("4.0.0"),
              const TestServers& server = TestServers::instance());
  // From now on the program is pointed at a login of its own that owns the
  // tables, with a password made for it (so that a test can look for it).
  bool useOwnLogin();
  const QString& login() const { return login_; }
  const QString& loginPassword() const { return password_; }
  // Writes <commonAppData>/Quellmark/Vexmora/server.config for this database.
  bool writeServerConfig(const QString& commonAppData) const;

  const QString& name() const { return name_; }
  const QString& error() const { return error_; }
  QString connectionString() const;

  // Opens the admin connection again (after the server was restarted).
  bool reconnect();
  // Statements on an admin connection of its own.
  bool sql(const QString& text);
  QVariant scalar(const QString& text);
  // All rows of a query, each row's columns joined by "|" (NULL as "<null>").
  QStringList rows(const QString& text);
  int count(const QString& table, const QString& where = QStringLiteral("true"));

  // Records every INSERT and UPDATE of the table's rows from now on; audit()
  // lists them in order as "UPDATE <_id>".
  bool auditWrites(const QString& table);
  QStringList audit();
  // Records every row written in any table of the access-control schema from
  // now on (insert, update, delete); rowWrites() lists them in order as
  // "<table> <operation> <_id>".
  bool auditRowWrites();
  QStringList rowWrites();

 private:
  TestServers server_;
  QString name_;
  QString conn_;
  QString login_;
  QString password_;
  QString error_;
};

}  // namespace vxtest
