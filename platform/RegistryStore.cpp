/*
 * Keeps a tree of keys and typed values in two SQLite tables: one row per key with its folded
 * path, spelling and parent, and one row per value under the folded path of its key. Operations
 * normalise the path, open a Transaction, run their statements through it and commit if they
 * write; leaving early, by return or exception, rolls back. Lookups match the folded columns,
 * while names are returned in their stored spelling. Deleting, renaming and copying a subtree
 * select a range of folded paths instead of walking the tree.
 */
#include "platform/RegistryStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>
#include <QVariant>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <list>

#include "platform/Exception.h"
#include "platform/FileTrust.h"

namespace vx {

namespace {

QString clean(const QString& key) {
  QStringList parts = key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  return parts.join(QLatin1Char('\\'));
}

// Never a null string: Qt binds those as SQL NULL.
QString nn(const QString& s) {
  return s.isNull() ? QStringLiteral("") : s;
}
// The result is stored in the database as well as compared, so a change to the folding would make
// existing rows unreachable.
QString fold(const QString& s) {
  return nn(s.toCaseFolded());
}

// A top-level key has no separator and gives a null string, which has to pass through fold before
// it is bound.
QString parentOf(const QString& key) {
  const qsizetype i = key.lastIndexOf(QLatin1Char('\\'));
  return i < 0 ? QString() : key.left(i);
}

QString lastPart(const QString& key) {
  const qsizetype i = key.lastIndexOf(QLatin1Char('\\'));
  return i < 0 ? key : key.mid(i + 1);
}

// Every key strictly below `f` (folded, non-empty): f + "\" <= k < f + "]".
const char* const kBelow = "(fold >= :lo AND fold < :hi)";

}  // namespace

RegistryValue RegistryValue::fromDWord(qint32 v) {
  QByteArray b(4, Qt::Uninitialized);
  qToLittleEndian<qint32>(v, b.data());
  return {rkDWord, b};
}

// Short data is padded with zero bytes and long data is cut after four: the bytes 05 01 give 261.
qint32 RegistryValue::dword() const {
  char b[4] = {0, 0, 0, 0};
  memcpy(b, data.constData(), size_t(qMin<qsizetype>(4, data.size())));
  return qFromLittleEndian<qint32>(b);
}

// One transaction per operation; writers take the lock at the start so two
// processes never interleave their changes.
class RegistryStore::Transaction {
 public:
  // SQLite does not nest transactions on one connection, so while one is open a method must use
  // helpers that take it, such as exists, and not public methods that begin their own.
  Transaction(const QString& connection, bool write) : db_(QSqlDatabase::database(connection)) {
    QSqlQuery q(db_);
    if (!q.exec(write ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
      throw Exception(QStringLiteral("Settings database: %1").arg(q.lastError().text()));
  }
  // Without a successful commit everything is undone, which lets methods return or throw at any
  // point.
  ~Transaction() {
    finish();
    if (!done_) QSqlQuery(db_).exec(QStringLiteral("ROLLBACK"));
  }
  void finish() {
    for (QSqlQuery& q : queries_) q.finish();
  }
  // The transaction keeps its statements, so that all are finished before
  // it ends (SQLite cannot commit with a statement still stepping).
  QSqlQuery& query(const QString& sql) {
    // A list keeps its elements in place, so references returned earlier stay valid when another
    // statement is added.
    queries_.emplace_back(db_);
    queries_.back().prepare(sql);
    return queries_.back();
  }
  void run(QSqlQuery& q) {
    if (!q.exec())
      throw Exception(QStringLiteral("Settings database: %1").arg(q.lastError().text()));
  }
  void commit() {
    finish();
    QSqlQuery q(db_);
    if (!q.exec(QStringLiteral("COMMIT")))
      throw Exception(QStringLiteral("Settings database: %1").arg(q.lastError().text()));
    // Set only after COMMIT has succeeded, so a failed one is still rolled back by the destructor.
    done_ = true;
  }

 private:
  QSqlDatabase db_;
  std::list<QSqlQuery> queries_;
  bool done_ = false;
};

// Only the last part of the path counts, so two root paths that end in the same name share one
// database. A path without parts gets the fixed folder name.
QString RegistryStore::defaultLocation(const QString& rootPath) {
  QString folder = lastPart(clean(rootPath));
  if (folder.isEmpty()) folder = QStringLiteral("VxLdapIntegration");
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QLatin1Char('/') + folder + QStringLiteral("/registry.sqlite");
}

// The random connection name lets several stores, even on the same file, live in one process. Qt
// ties a connection to the thread that created it, so the store has to be used on that thread.
RegistryStore::RegistryStore(const QString& databaseFile)
    : file_(databaseFile),
      connection_(QStringLiteral("vx-registry-") + QUuid::createUuid().toString()) {
  vx::registerSecretFile(databaseFile);
  const QFileInfo info(databaseFile);
  // The folder is set to mode 0700 even when it existed before, so the database belongs in a
  // folder of its own.
  QDir().mkpath(info.absolutePath());
  ::chmod(QFile::encodeName(info.absolutePath()).constData(), 0700);
  // Create the file with its final mode before SQLite opens it; SQLite gives
  // its journal the same mode.
  const int fd =
      ::open(QFile::encodeName(databaseFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    throw Exception(QStringLiteral("Cannot open the settings database \"%1\"").arg(databaseFile));
  ::fchmod(fd, 0600);
  ::close(fd);

  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
  db.setDatabaseName(databaseFile);
  db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
  if (!db.open()) {
    const QString error = db.lastError().text();
    // removeDatabase needs all handles to the connection gone, so the error text is read first and
    // the handle dropped next.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
    throw Exception(
        QStringLiteral("Cannot open the settings database \"%1\": %2").arg(databaseFile, error));
  }
  {
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    q.finish();
    // A value that is replaced or deleted (a password once kept in clear) is
    // overwritten in the file, not left in its free pages.
    q.exec(QStringLiteral("PRAGMA secure_delete=ON"));
    q.finish();
  }
  // The tables are created under the write lock, so two processes opening a new file take turns,
  // and IF NOT EXISTS lets the second one pass.
  Transaction t(connection_, true);
  for (const char* sql : {"CREATE TABLE IF NOT EXISTS keys (fold TEXT PRIMARY KEY, path TEXT NOT "
                          "NULL, parent TEXT NOT NULL)",
                          "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent)",
                          "CREATE TABLE IF NOT EXISTS vals (key TEXT NOT NULL, fold TEXT NOT NULL, "
                          "name TEXT NOT NULL, "
                          "kind INTEGER NOT NULL, data BLOB, PRIMARY KEY (key, fold))"}) {
    QSqlQuery& c = t.query(QString::fromLatin1(sql));
    t.run(c);
  }
  t.commit();
}

RegistryStore::~RegistryStore() {
  {
    // The false argument avoids reopening the connection just to close it. The block ends the
    // handle's life before removeDatabase runs.
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    db.close();
  }
  QSqlDatabase::removeDatabase(connection_);
}

bool RegistryStore::keyExists(const QString& key) {
  const QString k = clean(key);
  // The root has no row of its own but counts as existing.
  if (k.isEmpty()) return true;
  Transaction t(connection_, false);
  QSqlQuery& q = t.query(QStringLiteral("SELECT 1 FROM keys WHERE fold = ?"));
  q.addBindValue(fold(k));
  t.run(q);
  return q.next();
}

namespace {

// Inserts the key and its missing ancestors inside an open transaction.
template <typename T>
void ensureKey(T& t, const QString& k) {
  // Builds the path from the top: A\B\C inserts A, A\B and A\B\C. OR IGNORE leaves existing rows,
  // and so their spelling, untouched; an empty path inserts nothing. The helpers are templates
  // because Transaction is a private class that they cannot name.
  QString path;
  for (const QString& part : k.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
    const QString parent = path;
    path = path.isEmpty() ? part : path + QLatin1Char('\\') + part;
    QSqlQuery& q =
        t.query(QStringLiteral("INSERT OR IGNORE INTO keys (fold, path, parent) VALUES (?, ?, ?)"));
    q.addBindValue(fold(path));
    q.addBindValue(nn(path));
    q.addBindValue(fold(parent));
    t.run(q);
  }
}

template <typename T>
bool exists(T& t, const QString& k) {
  if (k.isEmpty()) return true;
  QSqlQuery& q = t.query(QStringLiteral("SELECT 1 FROM keys WHERE fold = ?"));
  q.addBindValue(fold(k));
  t.run(q);
  return q.next();
}

// In binary order "]" directly follows "\", so the range holds exactly the paths that start with f
// and a separator. For a\b it takes in a\b\c but neither a\b itself nor a\bc.
template <typename T>
void bindBelow(T& q, const QString& f) {
  q.bindValue(QStringLiteral(":lo"), f + QLatin1Char('\\'));
  q.bindValue(QStringLiteral(":hi"), f + QLatin1Char(']'));
}

template <typename T>
void deleteSubtree(T& t, const QString& k) {
  const QString f = fold(k);
  QSqlQuery& a =
      t.query(QStringLiteral("DELETE FROM keys WHERE fold = :f OR ") + QLatin1String(kBelow));
  a.bindValue(QStringLiteral(":f"), f);
  bindBelow(a, f);
  t.run(a);
  // No foreign key links the tables, so the values have to be deleted separately.
  QSqlQuery& b =
      t.query(QStringLiteral("DELETE FROM vals WHERE key = :f OR (key >= :lo AND key < :hi)"));
  b.bindValue(QStringLiteral(":f"), f);
  bindBelow(b, f);
  t.run(b);
}

}  // namespace

void RegistryStore::createKey(const QString& key) {
  Transaction t(connection_, true);
  ensureKey(t, clean(key));
  t.commit();
}

bool RegistryStore::deleteKey(const QString& key) {
  const QString k = clean(key);
  // The root cannot be deleted.
  if (k.isEmpty()) return false;
  Transaction t(connection_, true);
  if (!exists(t, k)) return false;
  deleteSubtree(t, k);
  t.commit();
  return true;
}

QStringList RegistryStore::subKeys(const QString& key) {
  const QString k = clean(key);
  Transaction t(connection_, false);
  // Matching the parent column gives direct children only and uses the keys_parent index.
  QSqlQuery& q = t.query(QStringLiteral("SELECT path FROM keys WHERE parent = ?"));
  q.addBindValue(fold(k));
  t.run(q);
  QStringList names;
  while (q.next()) names << lastPart(q.value(0).toString());
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    // Names that compare equal without case fall back to an exact comparison, which keeps the
    // order well defined.
    return c != 0 ? c < 0 : a < b;
  });
  return names;
}

QStringList RegistryStore::valueNames(const QString& key) {
  Transaction t(connection_, false);
  // The rowid order is the order in which the values were first written.
  QSqlQuery& q = t.query(QStringLiteral("SELECT name FROM vals WHERE key = ? ORDER BY rowid"));
  q.addBindValue(fold(clean(key)));
  t.run(q);
  QStringList names;
  while (q.next()) names << q.value(0).toString();
  return names;
}

bool RegistryStore::valueExists(const QString& key, const QString& name) {
  RegistryValue v;
  return readValue(key, name, v);
}

// When there is no such value, the caller's value is left unchanged.
bool RegistryStore::readValue(const QString& key, const QString& name, RegistryValue& value) {
  Transaction t(connection_, false);
  QSqlQuery& q = t.query(QStringLiteral("SELECT kind, data FROM vals WHERE key = ? AND fold = ?"));
  q.addBindValue(fold(clean(key)));
  q.addBindValue(fold(name));
  t.run(q);
  if (!q.next()) return false;
  value.kind = q.value(0).toInt();
  value.data = q.value(1).toByteArray();
  return true;
}

void RegistryStore::writeValue(const QString& key, const QString& name,
                               const RegistryValue& value) {
  const QString k = clean(key);
  Transaction t(connection_, true);
  ensureKey(t, k);
  // Keep the row (and so the order of the names) when the value exists.
  QSqlQuery& u =
      t.query(QStringLiteral("UPDATE vals SET kind = ?, data = ? WHERE key = ? AND fold = ?"));
  u.addBindValue(value.kind);
  u.addBindValue(value.data.isNull() ? QByteArray("") : value.data);
  u.addBindValue(fold(k));
  u.addBindValue(fold(name));
  t.run(u);
  // No row matched, so the value is new. The write lock held since BEGIN keeps another process
  // from inserting it in between. An update leaves the name column alone: writing "PORT" over
  // "Port" keeps "Port".
  if (u.numRowsAffected() == 0) {
    QSqlQuery& q = t.query(
        QStringLiteral("INSERT INTO vals (key, fold, name, kind, data) VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(fold(k));
    q.addBindValue(fold(name));
    q.addBindValue(nn(name));
    q.addBindValue(value.kind);
    q.addBindValue(value.data.isNull() ? QByteArray("") : value.data);
    t.run(q);
  }
  t.commit();
}

bool RegistryStore::deleteValue(const QString& key, const QString& name) {
  Transaction t(connection_, true);
  QSqlQuery& q = t.query(QStringLiteral("DELETE FROM vals WHERE key = ? AND fold = ?"));
  q.addBindValue(fold(clean(key)));
  q.addBindValue(fold(name));
  t.run(q);
  // Read before the commit, which finishes the statement and makes it inactive.
  const bool removed = q.numRowsAffected() > 0;
  t.commit();
  return removed;
}

namespace {

struct ValueRow {
  QString key;  // original path of the key
  QString name;
  int kind;
  QByteArray data;
};

// Reads the subtree of `k` (the key itself first) with its values.
template <typename T>
void readSubtree(T& t, const QString& k, QList<QString>& keys, QList<ValueRow>& values) {
  const QString f = fold(k);
  QSqlQuery& a = t.query(QStringLiteral("SELECT path FROM keys WHERE fold = :f OR ") +
                         QLatin1String(kBelow) + QStringLiteral(" ORDER BY rowid"));
  a.bindValue(QStringLiteral(":f"), f);
  bindBelow(a, f);
  t.run(a);
  // The value rows hold only the folded path of their key, so this map leads back to the stored
  // spelling.
  QHash<QString, QString> byFold;
  while (a.next()) {
    const QString p = a.value(0).toString();
    keys << p;
    byFold.insert(fold(p), p);
  }
  QSqlQuery& b =
      t.query(QStringLiteral("SELECT key, name, kind, data FROM vals WHERE key = :f OR (key >= :lo "
                             "AND key < :hi) ORDER BY rowid"));
  b.bindValue(QStringLiteral(":f"), f);
  bindBelow(b, f);
  t.run(b);
  while (b.next())
    values << ValueRow{byFold.value(b.value(0).toString()), b.value(1).toString(),
                       b.value(2).toInt(), b.value(3).toByteArray()};
}

template <typename T>
void insertSubtree(T& t, const QString& oldRoot, const QString& newRoot, const QList<QString>& keys,
                   const QList<ValueRow>& values) {
  // Cuts the old root off by length, not by text, so a descendant stored in other letter case
  // moves too: with App\Net renamed to App\Web, app\Net\Proxy becomes App\Web\Proxy.
  auto moved = [&](const QString& p) { return newRoot + p.mid(oldRoot.size()); };
  // Creates missing keys above the new root; the root's own row is then replaced in the loop.
  ensureKey(t, newRoot);
  for (const QString& p : keys) {
    const QString np = moved(p);
    QSqlQuery& q = t.query(
        QStringLiteral("INSERT OR REPLACE INTO keys (fold, path, parent) VALUES (?, ?, ?)"));
    q.addBindValue(fold(np));
    q.addBindValue(np);
    q.addBindValue(fold(parentOf(np)));
    t.run(q);
  }
  for (const ValueRow& v : values) {
    QSqlQuery& q = t.query(QStringLiteral(
        "INSERT OR REPLACE INTO vals (key, fold, name, kind, data) VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(fold(moved(v.key)));
    q.addBindValue(fold(v.name));
    q.addBindValue(nn(v.name));
    q.addBindValue(v.kind);
    q.addBindValue(v.data);
    t.run(q);
  }
}

}  // namespace

bool RegistryStore::renameKey(const QString& key, const QString& newName) {
  const QString k = clean(key);
  // A separator in the new name would move the key to another parent, so it is refused, as is
  // renaming the root.
  if (k.isEmpty() || newName.isEmpty() || newName.contains(QLatin1Char('\\'))) return false;
  const QString parent = parentOf(k);
  const QString target = parent.isEmpty() ? newName : parent + QLatin1Char('\\') + newName;
  Transaction t(connection_, true);
  if (!exists(t, k)) return false;
  const bool caseOnly = fold(target) == fold(k);
  // For a change of case only, the target found would be the key itself, so the test is skipped.
  if (!caseOnly && exists(t, target)) return false;
  QList<QString> keys;
  QList<ValueRow> values;
  readSubtree(t, k, keys, values);
  // Use the stored spelling of the old path, so the moved names keep theirs.
  QString stored = k;
  for (const QString& p : keys)
    if (fold(p) == fold(k)) stored = p;
  // The old rows go before the new ones are inserted: after a change of case only, both have the
  // same folded paths, and a later delete would remove the result.
  deleteSubtree(t, k);
  insertSubtree(t, stored, target, keys, values);
  t.commit();
  return true;
}

bool RegistryStore::copyKey(const QString& from, const QString& to) {
  const QString k = clean(from), target = clean(to);
  if (k.isEmpty() || target.isEmpty()) return false;
  Transaction t(connection_, true);
  if (!exists(t, k) || exists(t, target)) return false;
  // A copy into its own subtree would read what it writes.
  if (fold(target).startsWith(fold(k) + QLatin1Char('\\'))) return false;
  // The source is held in memory in full before the first insert, and its rows stay in place.
  QList<QString> keys;
  QList<ValueRow> values;
  readSubtree(t, k, keys, values);
  QString stored = k;
  for (const QString& p : keys)
    if (fold(p) == fold(k)) stored = p;
  insertSubtree(t, stored, target, keys, values);
  t.commit();
  return true;
}

}  // namespace vx
