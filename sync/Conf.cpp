/*
 * Turns the settings object into the JSON text of Config.vxf and back, and reads and writes that
 * file in a given folder. AsJson feeds JsonWriter in a fixed key order and passes the secrets
 * through protectedForm; FromJson takes the same keys back through typed readers that throw on a
 * wrong type. Load comes before save: a failed load sets fLoadFailed, and a later save must then
 * get past mayReplaceDamagedFile before it touches the file. The helpers report faults by
 * exception, which LoadSettings and SaveSettings turn into a log line and a false result.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "platform/CommonAppData.h"
#include "platform/DataProtection.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"
#include "sync/Conf.h"

namespace {

// A writer that keeps the members in the order they are written and escapes
// everything outside printable ASCII (QJsonObject would sort the keys).
class JsonWriter {
 public:
  void beginObject() {
    sep();
    fOut += '{';
    fFirst = true;
  }
  // The closed object is itself an item of whatever encloses it, so fFirst goes to false and the
  // next sibling gets its comma.
  void endObject() {
    fOut += '}';
    fFirst = false;
  }
  void beginArray() {
    sep();
    fOut += '[';
    fFirst = true;
  }
  void endArray() {
    fOut += ']';
    fFirst = false;
  }
  // Writing key a, value 1, key b, value 2 gives "a":1,"b":2. The first value clears fFirst again,
  // so the second key starts with a comma.
  void key(const char* k) {
    sep();
    string(QString::fromLatin1(k));
    fOut += ':';
    fFirst = true;  // the value follows without a comma
  }
  void value(const QString& s) {
    sep();
    string(s);
  }
  // Without this overload a string literal would go to value(bool), since a pointer converts to
  // bool before it converts to QString.
  void value(const char* s) { value(QString::fromLatin1(s)); }
  void value(bool b) {
    sep();
    fOut += b ? "true" : "false";
  }
  // Callers cast a qint32 to qint64 first: a plain int converts equally well to bool and to
  // qint64, and the call would be ambiguous.
  void value(qint64 n) {
    sep();
    fOut += QByteArray::number(n);
  }
  void null() {
    sep();
    fOut += "null";
  }
  const QByteArray& text() const { return fOut; }

 private:
  // Runs before each key, value or opening bracket. It writes the comma owed to the previous item
  // and marks the container as no longer empty.
  void sep() {
    if (!fFirst) fOut += ',';
    fFirst = false;
  }
  void string(QStringView s) {
    fOut += '"';
    for (const QChar ch : s) {
      const char16_t c = ch.unicode();
      if (c == '"') {
        fOut += "\\\"";
      } else if (c == '\\') {
        fOut += "\\\\";
      } else if (c < 32 || c > 127) {
        fOut += "\\u" + QByteArray::number(c, 16).toUpper().rightJustified(4, '0');
      } else {
        fOut += char(c);
      }
    }
    fOut += '"';
  }

  QByteArray fOut;
  bool fFirst = true;
};

// A string list as the object that records its whole state; readers use only
// "list" and "count".
void writeStringList(JsonWriter& w, const QStringList& list) {
  w.beginObject();
  w.key("list");
  w.beginArray();
  for (const QString& s : list) {
    // Each string is stored as a pair with null in second place; readStringList takes element 0 of
    // it.
    w.beginArray();
    w.value(s);
    w.null();
    w.endArray();
  }
  w.endArray();
  w.key("count");
  // Must not exceed the number of pairs written above, or readStringList refuses the whole list.
  w.value(qint64(list.size()));
  w.key("capacity");
  w.value(qint64(list.size()));
  w.key("sorted");
  w.value(false);
  w.key("duplicates");
  w.value("dupIgnore");
  w.key("caseSensitive");
  w.value(false);
  w.key("ownsObject");
  w.value(false);
  w.key("overridden");
  w.beginArray();
  w.endArray();
  w.key("encoding");
  w.null();
  // The system code page here is UTF-8.
  w.key("defaultEncoding");
  w.beginObject();
  w.key("codePage");
  w.value(qint64(65001));
  w.key("mBToWCharFlags");
  w.value(qint64(0));
  w.key("wCharToMBFlags");
  w.value(qint64(0));
  w.key("isSingleByte");
  w.value(false);
  w.key("maxCharSize");
  w.value(qint64(4));
  w.key("useBOM");
  w.value(true);
  w.endObject();
  w.key("lineBreak");
  w.value("\r\n");
  w.key("updateCount");
  w.value(qint64(0));
  w.key("delimiter");
  w.value(",");
  w.key("quoteChar");
  w.value("\"");
  w.key("nameValueSeparator");
  w.value("=");
  w.key("options");
  w.beginArray();
  w.value("soWriteBOM");
  w.value("soTrailingLineBreak");
  w.value("soUseLocale");
  w.endArray();
  w.endObject();
}

// An empty result of protectText counts as a failure, which is why an empty input has to leave
// earlier. Throwing here keeps a secret from being written in clear.
QString protectedForm(const QString& plain) {
  if (plain.isEmpty()) return plain;  // nothing to hide
  const QString s = vx::protectText(plain);
  if (s.isEmpty()) throw Exception(QStringLiteral("Cannot protect a stored password"));
  return s;
}

// The message carries the key but not the value, so a password of the wrong type does not end up
// in the log. Being noreturn, it lets the readers go on as if the check had passed.
[[noreturn]] void badMember(const char* key) {
  throw Exception(QStringLiteral("Invalid value of the member \"%1\"").arg(QLatin1String(key)));
}

QString readText(const QJsonValue& v, const char* key) {
  if (v.isNull()) return {};
  if (!v.isString()) badMember(key);
  return v.toString();
}

// Stricter than readText: null throws here, and so do 0, 1 and the text "true".
bool readBool(const QJsonValue& v, const char* key) {
  if (!v.isBool()) badMember(key);
  return v.toBool();
}

// JSON numbers arrive as doubles. 2.5 fails because casting gives 2, and 3000000000 fails the
// range test; the ends of the qint32 range are both accepted.
qint32 readInt(const QJsonValue& v, const char* key) {
  if (!v.isDouble()) badMember(key);
  const double d = v.toDouble();
  // In range before the cast: casting a number out of range is undefined.
  if (!(d >= -2147483648.0 && d <= 2147483647.0) || d != double(qint32(d))) badMember(key);
  return qint32(d);
}

// Null and an object without "list" both give an empty list. A slot may be a pair, as
// writeStringList makes it, or a bare string.
QStringList readStringList(const QJsonValue& v, const char* key) {
  if (v.isNull()) return {};
  if (!v.isObject()) badMember(key);
  const QJsonObject o = v.toObject();
  const QJsonValue listV = o.value(QLatin1String("list"));
  const QJsonArray items = listV.toArray();
  if (!listV.isUndefined() && !listV.isNull() && !listV.isArray()) badMember(key);
  qint64 count = items.size();
  if (o.contains(QLatin1String("count"))) count = readInt(o.value(QLatin1String("count")), key);
  // A count below the number of slots is allowed and cuts the list: three slots with count 2 give
  // the first two. A larger one is refused, so the loop stays inside the array.
  if (count < 0 || count > items.size()) badMember(key);
  QStringList r;
  for (qsizetype i = 0; i < count; ++i) {
    const QJsonValue slot = items.at(i);
    // An empty inner array gives an undefined value here, which the string test below turns into
    // an error.
    const QJsonValue s = slot.isArray() ? slot.toArray().at(0) : slot;
    if (!s.isString()) badMember(key);
    r << s.toString();
  }
  return r;
}

// A value that cannot be restored is logged and does not throw, so one lost password does not stop
// the remaining members from loading. The foreign test comes first, so that such a value never
// reaches the plain-text return below.
QString readSecret(const QJsonValue& v, const char* key, const TBdLogProc& log) {
  const QString stored = readText(v, key);
  if (vx::isForeignProtectedText(stored)) {
    // Protected on another machine: as a password it would only be wrong.
    if (log)
      log(QStringLiteral("Значение \"%1\" файла настроек защищено на другом компьютере и не "
                         "может быть прочитано, оно пустое: введите его заново")
              .arg(QLatin1String(key)));
    return {};
  }
  if (!vx::isProtectedText(stored)) return stored;  // written in clear by an older version
  QString plain;
  if (!vx::unprotectText(stored, plain) && log)
    log(QStringLiteral("Не удалось расшифровать значение \"%1\" файла настроек, оно пустое")
            .arg(QLatin1String(key)));
  return plain;
}

}  // namespace

// The keys must match those in FromJson letter for letter: a key that differs is skipped on
// reading without an error. A failed protectedForm throws out of here, so no partial text is
// returned.
QByteArray TConf::AsJson() const {
  JsonWriter w;
  w.beginObject();
  w.key("sqlServerInstance");
  w.value(SqlServerInstance);
  w.key("sqlServerLogin");
  w.value(SqlServerLogin);
  w.key("sqlServerPassword");
  w.value(protectedForm(SqlServerPassword));
  w.key("sQLConnectionString");
  w.value(protectedForm(SQLConnectionString));
  w.key("rootEmpGr");
  w.value(RootEmpGr);
  w.key("enRootGroups");
  writeStringList(w, EnRootGroups);
  w.key("lastDir");
  w.value(LastDir);
  w.key("lastFile");
  w.value(LastFile);
  w.key("rowHide");
  w.value(qint64(RowHide));
  w.key("tabCheck");
  w.value(TabCheck);
  w.key("syncByTab");
  w.value(SyncByTab);
  w.key("keyFrmt");
  w.value(KeyFrmt);
  w.key("photoFrmt");
  w.value(PhotoFrmt);
  w.key("photoDir");
  w.value(PhotoDir);
  w.key("photoMask");
  w.value(PhotoMask);
  w.key("pass");
  w.value(protectedForm(Pass));
  w.key("login");
  w.value(Login);
  w.key("tags");
  writeStringList(w, Tags);
  w.key("addTags");
  writeStringList(w, AddTags);
  w.key("notUpdatePhoto");
  w.value(NotUpdatePhoto);
  w.key("userBlockFlag");
  w.value(UserBlockFlag);
  w.key("noFirstStart");
  w.value(NoFirstStart);
  w.key("lockGone");
  w.value(LockGone);
  w.key("lockGoneShare");
  w.value(qint64(LockGoneShare));
  w.key("options");
  // Constant text; FromJson does not read this member.
  w.beginArray();
  w.value("joDateIsUTC");
  w.value("joDateFormatISO8601");
  w.endArray();
  w.endObject();
  return w.text();
}

void TConf::FromJson(const QByteArray& text, const TBdLogProc& log) {
  QByteArray trimmed = text.trimmed();
  // Trimmed a second time because blanks may stand between the mark and the JSON, where the first
  // trim could not reach them.
  if (trimmed.startsWith("\xEF\xBB\xBF")) trimmed = trimmed.mid(3).trimmed();  // an editor's BOM
  if (trimmed.isEmpty()) return;
  // Wrapped in an array so that a bare value (null, a number) parses too.
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson("[" + trimmed + "]", &err);
  // The size test refuses several values in a row: the text 1,2 becomes [1,2], which parses but
  // has two elements.
  if (err.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
    throw Exception(QStringLiteral("Invalid JSON: ") + err.errorString());
  const QJsonValue root = doc.array().at(0);
  if (root.isNull() || root.isArray()) return;
  if (!root.isObject()) throw Exception(QStringLiteral("The input value is not a valid Object"));
  const QJsonObject o = root.toObject();

  // Members in field order, so that a fault leaves the earlier ones read.
  auto has = [&](const char* k) { return o.contains(QLatin1String(k)); };
  auto val = [&](const char* k) { return o.value(QLatin1String(k)); };
// A missing key leaves the field as it was, while a key with null empties a text, a secret or a
// list. The readers for numbers and booleans throw on null.
#define VX_TEXT(k, f) \
  if (has(k)) f = readText(val(k), k)
#define VX_SECRET(k, f) \
  if (has(k)) f = readSecret(val(k), k, log)
#define VX_LIST(k, f) \
  if (has(k)) f = readStringList(val(k), k)
#define VX_BOOL(k, f) \
  if (has(k)) f = readBool(val(k), k)
  VX_TEXT("sqlServerInstance", SqlServerInstance);
  VX_TEXT("sqlServerLogin", SqlServerLogin);
  VX_SECRET("sqlServerPassword", SqlServerPassword);
  VX_SECRET("sQLConnectionString", SQLConnectionString);
  VX_TEXT("rootEmpGr", RootEmpGr);
  VX_LIST("enRootGroups", EnRootGroups);
  VX_TEXT("lastDir", LastDir);
  VX_TEXT("lastFile", LastFile);
  if (has("rowHide")) RowHide = readInt(val("rowHide"), "rowHide");
  VX_BOOL("tabCheck", TabCheck);
  VX_BOOL("syncByTab", SyncByTab);
  VX_TEXT("keyFrmt", KeyFrmt);
  VX_TEXT("photoFrmt", PhotoFrmt);
  VX_TEXT("photoDir", PhotoDir);
  VX_TEXT("photoMask", PhotoMask);
  VX_SECRET("pass", Pass);
  VX_TEXT("login", Login);
  VX_LIST("tags", Tags);
  VX_LIST("addTags", AddTags);
  VX_BOOL("notUpdatePhoto", NotUpdatePhoto);
  VX_BOOL("userBlockFlag", UserBlockFlag);
  VX_BOOL("noFirstStart", NoFirstStart);
  VX_BOOL("lockGone", LockGone);
  if (has("lockGoneShare")) LockGoneShare = readInt(val("lockGoneShare"), "lockGoneShare");
#undef VX_TEXT
#undef VX_SECRET
#undef VX_LIST
#undef VX_BOOL
}

// Only builds the path; the folder itself is created by LoadSettings.
QString TConf::SettingsDir(const QString& AppName) {
  return vx::commonAppDataDir() + QLatin1Char('/') + AppName;
}

// LoadSettings and SaveSettings append the same file name to their folder on their own, so a new
// name has to be changed in all three places.
QString TConf::SettingsFile(const QString& AppName) {
  return SettingsDir(AppName) + QStringLiteral("/Config.vxf");
}

namespace {

void logError(const TBdLogProc& log, const QString& context, const QString& message) {
  if (log) log(BdLogLine(context, &message));
}

}  // namespace

// A missing folder or file counts as success and leaves the fields at their present values, as on
// a first start.
bool TConf::LoadSettings(const QString& dir, const TBdLogProc& log) {
  const QString path = dir + QStringLiteral("/Config.vxf");
  try {
    QDir d(dir);
    if (d.exists()) {
      QFile f(path);
      if (f.exists()) {
        if (!f.open(QIODevice::ReadOnly)) {
          // What it holds is unknown: it is not ours to replace either.
          fLoadFailed = true;
          throw Exception(QStringLiteral("Cannot open ") + path + QStringLiteral(": ") +
                          f.errorString());
        }
        const QByteArray text = f.readAll();
        f.close();
        try {
          FromJson(text, log);
        } catch (const Exception&) {
          // Runs while the original is still in place, then the same exception goes on to the
          // outer handler, which logs it and returns false.
          keepDamagedFile(path, log);
          throw;
        }
      }
    } else if (!QDir().mkdir(dir)) {
      throw Exception(QStringLiteral("Cannot create the folder ") + dir);
    }
    // Reached only when nothing above threw. An empty login or mask in the file is replaced too,
    // not just a missing one.
    if (Login.isEmpty()) Login = QStringLiteral("admin");
    if (PhotoMask.isEmpty()) PhotoMask = QStringLiteral(".jpg");
    return true;
  } catch (const std::exception& e) {
    logError(log, QStringLiteral("LoadSettings"), messageOf(e));
    return false;
  }
}

void TConf::keepDamagedFile(const QString& path, const TBdLogProc& log) {
  // Set before the copy is tried, so the file stays guarded even when no copy can be made.
  fLoadFailed = true;
  const QString backup = path + QLatin1Char('.') +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")) +
                         QStringLiteral(".bad");
  // The name is exact to the second, for example Config.vxf.20250131-142530.bad. QFile::copy does
  // not overwrite, so a second copy within the same second fails and is logged as such.
  if (QFile::copy(path, backup)) {
    // The copy holds the same stored passwords as the original, whose wider mode it could
    // otherwise keep.
    QFile::setPermissions(backup, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    fDamagedCopy = backup;
    if (log) log(QStringLiteral("Файл настроек не прочитан, копия сохранена: ") + backup);
  } else if (log) {
    log(QStringLiteral("Файл настроек не прочитан, копию сохранить не удалось: ") + backup);
  }
}

// A yes clears fLoadFailed, so later saves pass without a question. A refusal sets
// fReplaceRefused, and later saves through this object are then turned down without asking or
// logging.
bool TConf::mayReplaceDamagedFile(const QString& path, const TBdLogProc& log) {
  if (!fLoadFailed) return true;
  const QString copy = fDamagedCopy.isEmpty()
                           ? QStringLiteral("копию сохранить не удалось")
                           : QStringLiteral("его копия: ") + fDamagedCopy;
  vx::IInteraction& ui = vx::interaction();
  // Unattended, the question is skipped and the call falls through to the refusal below.
  if (!fReplaceRefused && !ui.unattended()) {
    const vx::ModalResult r = ui.question(
        vx::MessageKind::Warning, QStringLiteral("Предупреждение"),
        QStringLiteral("Файл настроек %1 не был прочитан при запуске (%2).\n\nЗаписать текущие "
                       "настройки вместо него?")
            .arg(path, copy),
        vx::btYes | vx::btNo, vx::ModalResult::No);
    if (r == vx::ModalResult::Yes) {
      fLoadFailed = false;
      return true;
    }
  }
  // Said once: every later save of this run would only repeat it.
  if (!fReplaceRefused && log)
    log(QStringLiteral("Файл настроек %1 не был прочитан и не перезаписывается (%2)")
            .arg(path, copy));
  fReplaceRefused = true;
  return false;
}

bool TConf::SaveSettings(const QString& dir, const TBdLogProc& log) {
  const QString path = dir + QStringLiteral("/Config.vxf");
  try {
    // A refusal returns false without an error line from SaveSettings; mayReplaceDamagedFile has
    // already logged it once.
    if (!mayReplaceDamagedFile(path, log)) return false;
    // Built before any file is opened, so a secret that cannot be protected ends the save with the
    // disk untouched.
    const QByteArray text = AsJson();
    // A temporary file renamed over the old one: a failed write never leaves
    // the operator without settings.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
      throw Exception(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") +
                      f.errorString());
    // The user's alone, whatever the umask or the mode of the file it replaces.
    if (::fchmod(f.handle(), S_IRUSR | S_IWUSR) != 0) {
      const int err = errno;
      f.cancelWriting();
      throw Exception(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") +
                      QString::fromLocal8Bit(std::strerror(err)));
    }
    // A short write counts as a failure. The flush hands Qt's buffer to the system, without which
    // fsync would not cover the last bytes.
    if (f.write(text) != text.size() || !f.flush()) {
      f.cancelWriting();
      throw Exception(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") +
                      f.errorString());
    }
    // The data must be on disk before the rename, or a power loss could leave the new name
    // pointing at an empty or partial file.
    if (::fsync(f.handle()) != 0) {
      const int err = errno;  // the error of this call, before anything else runs
      f.cancelWriting();
      throw Exception(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") +
                      QString::fromLocal8Bit(std::strerror(err)));
    }
    // The rename happens here. On failure the old file remains under its name.
    if (!f.commit())
      throw Exception(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") +
                      f.errorString());
    return true;
  } catch (const std::exception& e) {
    logError(log, QStringLiteral("SaveSettings"), messageOf(e));
    return false;
  }
}
