/*
 * Builds a PostgreSQL database for one test and runs statements on it through a Qt connection
 * registered under a unique name. create() has to succeed first: it makes the database, loads the
 * schema and opens the connection that sql(), scalar() and rows() look up by name. Failures leave
 * their text in error_. useOwnLogin() changes only the credentials handed out by
 * connectionString() and writeServerConfig(); the object's own statements stay on the admin
 * connection. The audit methods install triggers that log writes into extra tables, read back in
 * order.
 */
#include "support/VexmoraTestDb.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include "support/TestServers.h"

namespace vxtest {

VexmoraTestDb::~VexmoraTestDb() {
  if (!conn_.isEmpty()) {
    // The temporary handle is gone by the end of this statement; removeDatabase() wants no handle
    // left in use.
    QSqlDatabase::database(conn_, false).close();
    QSqlDatabase::removeDatabase(conn_);
  }
}

bool VexmoraTestDb::create(const QString& prefix, const QString& version,
                           const TestServers& server) {
  server_ = server;
  const TestServers& s = server_;
  if (!s.isValid()) {
    error_ = "servers.env missing";
    return false;
  }
  name_ = createPgDatabase(prefix, s);
  if (name_.isEmpty()) {
    error_ = "CREATE DATABASE failed";
    return false;
  }
  if (!psqlFile(s, name_, TestServers::fixturesDir() + "/vexmora-schema.sql", &error_))
    return false;
  error_.clear();
  // Qt connection names are process-wide, and adding a name twice replaces the first connection,
  // so each object gets its own.
  conn_ = "vexmora-" + QUuid::createUuid().toString(QUuid::Id128);
  QSqlDatabase a = QSqlDatabase::addDatabase("QPSQL", conn_);
  a.setHostName(s.pgHost());
  a.setPort(s.pgPort());
  a.setUserName(s.pgUser());
  a.setPassword(s.pgPassword());
  a.setDatabaseName(name_);
  if (!a.open()) {
    error_ = a.lastError().text();
    return false;
  }
  // The chain stops at the first failing statement, whose text sql() leaves in error_.
  return sql("SET client_min_messages = warning") &&
         sql("INSERT INTO variables VALUES ('version', '" + version + "')") &&
         sql("ALTER TABLE employeegroup ADD COLUMN isfloortransfersinherited boolean NOT NULL "
             "DEFAULT false") &&
         sql("ALTER TABLE employeegroup ADD COLUMN isorganizationsinherited boolean NOT NULL "
             "DEFAULT false") &&
         sql("ALTER TABLE employeegroup ADD COLUMN istagsinherited boolean NOT NULL DEFAULT "
             "false");
}

bool VexmoraTestDb::useOwnLogin() {
  // Roles are shared by all databases of a server, so the name is derived from this database's:
  // "t1" gives "t1_app".
  const QString login = name_ + "_app";
  const QString password = "pw-" + QUuid::createUuid().toString(QUuid::Id128).left(16);
  if (!sql("CREATE ROLE " + login + " LOGIN PASSWORD '" + password + "'")) return false;
  // Covers only the tables that exist now. An audit table created later stays with the admin
  // login.
  for (const QString& t : rows("SELECT tablename FROM pg_tables WHERE schemaname = 'public'"))
    if (!sql("ALTER TABLE " + t + " OWNER TO " + login)) return false;
  // Set last, so that after a failure connectionString() still names the admin login.
  login_ = login;
  password_ = password;
  return true;
}

QString VexmoraTestDb::connectionString() const {
  const TestServers& s = server_.isValid() ? server_ : TestServers::instance();
  // The last three texts go in with one arg() call, so a "%1" inside one of them is not replaced
  // by the next.
  return QString("Host=%1;Port=%2;Database=%3;Username=%4;Password=%5")
      .arg(s.pgHost())
      .arg(s.pgPort())
      .arg(name_, login_.isEmpty() ? s.pgUser() : login_,
           login_.isEmpty() ? s.pgPassword() : password_);
}

bool VexmoraTestDb::writeServerConfig(const QString& commonAppData) const {
  const QString dir = commonAppData + "/Quellmark/Vexmora";
  if (!QDir().mkpath(dir)) return false;
  QFile f(dir + "/server.config");
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const QString xml =
      "<?xml version=\"1.0\"?>\n<Config>\n  <SqlServerLogin></SqlServerLogin>\n"
      "  <SQLConnectionString>" +
      connectionString().toHtmlEscaped() + "</SQLConnectionString>\n</Config>\n";
  return f.write(xml.toUtf8()) > 0;
}

bool VexmoraTestDb::reconnect() {
  // The false keeps Qt from opening the connection by itself. It must be closed first, as the
  // handle can still count as open after the server went away.
  QSqlDatabase db = QSqlDatabase::database(conn_, false);
  db.close();
  if (db.open()) return true;
  error_ = db.lastError().text();
  return false;
}

bool VexmoraTestDb::sql(const QString& text) {
  QSqlQuery q(QSqlDatabase::database(conn_));
  if (q.exec(text)) return true;
  error_ = text + ": " + q.lastError().text();
  return false;
}

QVariant VexmoraTestDb::scalar(const QString& text) {
  QSqlQuery q(QSqlDatabase::database(conn_));
  // A failed query and one without rows both give an invalid QVariant.
  if (!q.exec(text) || !q.next()) {
    error_ = text + ": " + q.lastError().text();
    return {};
  }
  return q.value(0);
}

QStringList VexmoraTestDb::rows(const QString& text) {
  QStringList out;
  QSqlQuery q(QSqlDatabase::database(conn_));
  if (!q.exec(text)) {
    error_ = text + ": " + q.lastError().text();
    return out;
  }
  while (q.next()) {
    QStringList cols;
    // A row of 7 and NULL becomes "7|<null>".
    for (int i = 0; i < q.record().count(); ++i)
      cols << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
    out << cols.join('|');
  }
  return out;
}

int VexmoraTestDb::count(const QString& table, const QString& where) {
  // A failed query also counts as 0, because an invalid QVariant converts to 0; error() tells the
  // two apart.
  return scalar("SELECT count(*) FROM " + table + " WHERE " + where).toInt();
}

bool VexmoraTestDb::auditWrites(const QString& table) {
  // Table and function are shared, so several tables can log into one sequence. The trigger is
  // created plainly, so a second call for the same table fails.
  return sql("CREATE TABLE IF NOT EXISTS vxtest_audit (n bigserial PRIMARY KEY, entry text)") &&
         sql("CREATE OR REPLACE FUNCTION vxtest_audit_row() RETURNS trigger AS $$ BEGIN "
             "INSERT INTO vxtest_audit (entry) VALUES (TG_OP || ' ' || NEW._id::text); "
             "RETURN NEW; END $$ LANGUAGE plpgsql") &&
         sql("CREATE TRIGGER vxtest_audit_" + table + " AFTER INSERT OR UPDATE ON " + table +
             " FOR EACH ROW EXECUTE PROCEDURE vxtest_audit_row()");
}

bool VexmoraTestDb::auditRowWrites() {
  // A DELETE has no NEW row, hence the CASE. The entry is inserted in the writer's own
  // transaction, so a rolled-back write leaves none.
  if (!sql("CREATE TABLE IF NOT EXISTS vxtest_rowwrites (n bigserial PRIMARY KEY, entry text)") ||
      !sql("CREATE OR REPLACE FUNCTION vxtest_rowwrite() RETURNS trigger AS $$ BEGIN "
           "INSERT INTO vxtest_rowwrites (entry) VALUES (TG_TABLE_NAME || ' ' || TG_OP || ' ' || "
           "CASE WHEN TG_OP = 'DELETE' THEN OLD._id::text ELSE NEW._id::text END); "
           "RETURN NULL; END $$ LANGUAGE plpgsql"))
    return false;
  for (const char* table : {"employeegroup", "employeeposition", "employee", "employeephoto",
                            "emailaddresses", "phonenumbers"})
    if (!sql(QStringLiteral("CREATE TRIGGER vxtest_rowwrite_%1 AFTER INSERT OR UPDATE OR DELETE "
                            "ON %1 FOR EACH ROW EXECUTE PROCEDURE vxtest_rowwrite()")
                 .arg(QLatin1String(table))))
      return false;
  return true;
}

QStringList VexmoraTestDb::rowWrites() {
  return rows("SELECT entry FROM vxtest_rowwrites ORDER BY n");
}

QStringList VexmoraTestDb::audit() {
  return rows("SELECT entry FROM vxtest_audit ORDER BY n");
}

}  // namespace vxtest
