#include "sync/SyncLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace vx {

QString logTimeStamp(const QDateTime& when) {
  return when.toString("dd.MM.yyyy hh:mm:ss");
}

QString formatLogLine(const QDateTime& when, const QString& text) {
  return logTimeStamp(when).leftJustified(25, ' ') + text;
}

DailyLog::DailyLog(const QString& primaryDir, const QString& fallbackDir)
    : fPrimary(primaryDir.isEmpty() ? QCoreApplication::applicationDirPath() : primaryDir),
      fFallback(fallbackDir.isEmpty() ? defaultStateDir() : fallbackDir) {
  const QFileInfo fi(fPrimary);
  fPrimaryFailed = !fi.isDir() || !fi.isWritable();
}

QString DailyLog::fileName(const QDate& date) {
  return date.toString("dd-MM-yyyy") + ".txt";
}

QString DailyLog::defaultStateDir() {
  QString base = qEnvironmentVariable("XDG_STATE_HOME");
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + "/.local/state";
  QString app = QCoreApplication::applicationName();
  if (app.isEmpty()) app = "VxLdapIntegration";
  return QDir(base).filePath(app);
}

QString DailyLog::filePath(const QDate& date) const {
  return QDir(fPrimaryFailed ? fFallback : fPrimary).filePath(fileName(date));
}

bool DailyLog::appendTo(const QString& dir, const QByteArray& bytes, const QDate& date) const {
  if (!QDir().mkpath(dir)) return false;
  QFile f(QDir(dir).filePath(fileName(date)));
  // Unbuffered: a write that fails is known here, and what it wrote of the
  // line (up to a full disk or a file-size limit) is taken back, so the line
  // goes whole to the other folder and never half into this one.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return false;
  const qint64 before = f.size();
  if (f.write(bytes) == bytes.size()) return true;
  f.resize(before);
  return false;
}

bool DailyLog::append(const QString& text, const QDate& date) {
  const QByteArray bytes = (text + "\r\n").toUtf8();
  if (!fPrimaryFailed) {
    if (appendTo(fPrimary, bytes, date)) return true;
    // Keep the rest of the day's lines together in the other folder.
    fPrimaryFailed = true;
  }
  if (appendTo(fFallback, bytes, date)) return true;
  if (!fFailureTold) {
    fFailureTold = true;
    std::fprintf(stderr, "VxLdapIntegration: журнал %s не записан, строки журнала теряются\n",
                 qUtf8Printable(filePath(date)));
  }
  return false;
}

}  // namespace vx

QString BdLogLine(const QString& text, const QString* errorMessage) {
  QString line = text;
  if (errorMessage) line = QStringLiteral("Ошибка: ") + text + QLatin1Char(' ') + *errorMessage;
  return line.trimmed();
}
