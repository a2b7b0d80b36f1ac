#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A per-user store of keys and typed values, in the place of the Windows
// registry: one SQLite database (Qt's QSQLITE driver), mode 0600. Key paths
// are "\"-separated below the store's root; key and value names compare
// without regard to case. Nothing is cached: every call is one transaction on
// the database, so two processes can use one store at the same time.
namespace vx {

// Value kinds, numbered like the registry's.
enum RegistryKind : int {
  rkNone = 0,
  rkString = 1,        // REG_SZ
  rkExpandString = 2,  // REG_EXPAND_SZ
  rkBinary = 3,        // REG_BINARY
  rkDWord = 4,         // REG_DWORD
  rkDWordBigEndian = 5,
  rkLink = 6,
  rkMultiString = 7,
  rkQWord = 11,
};

struct RegistryValue {
  int kind = rkNone;
  // Strings as UTF-8, DWORDs as 4 bytes little-endian, binary as is.
  QByteArray data;

  static RegistryValue fromString(const QString& s) { return {rkString, s.toUtf8()}; }
  static RegistryValue fromDWord(qint32 v);
  static RegistryValue fromBinary(const QByteArray& b) { return {rkBinary, b}; }
  QString text() const { return QString::fromUtf8(data); }
  qint32 dword() const;
};

class RegistryStore {
 public:
  // Opens (creating when needed) the database file; throws Exception.
  explicit RegistryStore(const QString& databaseFile);
  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // The database of a root key path such as "Software\Dirwright\": a folder
  // named after its last part below the XDG config folder.
  static QString defaultLocation(const QString& rootPath);
  const QString& fileName() const { return file_; }

  bool keyExists(const QString& key);
  // Creates the key and every missing key above it.
  void createKey(const QString& key);
  // Removes the key with everything below it; false when there was none.
  bool deleteKey(const QString& key);
  // Sub-key names in case-insensitive order; empty when the key is missing.
  QStringList subKeys(const QString& key);
  QStringList valueNames(const QString& key);
  bool valueExists(const QString& key, const QString& name);
  bool readValue(const QString& key, const QString& name, RegistryValue& value);
  // Stores the value (replacing one of any kind), creating the key as needed.
  void writeValue(const QString& key, const QString& name, const RegistryValue& value);
  bool deleteValue(const QString& key, const QString& name);
  // Gives the key another name in the same parent, with everything below it.
  // False when the key is missing or a sibling already has the new name; a
  // change of letter case only is a rename.
  bool renameKey(const QString& key, const QString& newName);
  // Copies a key with everything below it to a new key; false when the source
  // is missing or the target exists.
  bool copyKey(const QString& from, const QString& to);

 private:
  class Transaction;
  QString file_;
  QString connection_;
};

}  // namespace vx
