#include "sync/SyncLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx {

QString logTimeStamp(const QDateTime& when) {
  return when.toString("dd.MM.yyyy hh:mm:ss");
}

namespace {

bool isLogControl(char16_t c) {
  return (c < 0x20 && c != u'\t') || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

}  // namespace

QString oneLogLine(const QString& text) {
  if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return isLogControl(c.unicode()); }))
    return text;
  QString out;
  out.reserve(text.size() + 8);
  for (const QChar ch : text) {
    const char16_t c = ch.unicode();
    if (!isLogControl(c))
      out += ch;
    else if (c == u'\r')
      out += QLatin1String("\\r");
    else if (c == u'\n')
      out += QLatin1String("\\n");
    else if (c < 0x100)
      out += QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0'));
    else
      out += QStringLiteral("\\u%1").arg(unsigned(c), 4, 16, QLatin1Char('0'));
  }
  return out;
}

QString formatLogLine(const QDateTime& when, const QString& text) {
  return logTimeStamp(when).leftJustified(25, ' ') + oneLogLine(text);
}

namespace {

// The log's folder as made when missing: the user's alone.
bool makeFolder(const QString& dir) {
  if (QFileInfo(dir).isDir()) return true;
  const QString parent = QFileInfo(dir).absolutePath();
  if (!QDir().mkpath(parent)) return false;
  return ::mkdir(QFile::encodeName(dir).constData(), 0700) == 0 || QFileInfo(dir).isDir();
}

// Why a folder is not fit for the log, empty when it is: another user could
// put a link or a file of theirs where the log goes.
QString folderRefusal(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return QString::fromLocal8Bit(std::strerror(errno));
  if (st.st_uid != ::geteuid()) return QStringLiteral("the folder belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
    return QStringLiteral("others may write to the folder");
  return {};
}

}  // namespace

namespace {

// Beginnings of the lines that say a run or a step failed, and of those that
// say something was left undone. The rest is information.
const char* const kErrorLines[] = {
    "Ошибка", "Error", "---- Обработка данных прервана", "Обработка прервана",
    "Нет назначенных атрибутов", "Нет активного подключения к LDAP", "Нет подключения к БД",
    "Проверьте подключение к серверу", "Подключение к LDAP ", "Подключение к БД потеряно",
    "Поиск в ", "Сервер ВХ ", "Сервер не вернул", "Server certificate of", "Не удалось",
    "Не инициализировано", "Не найден файл", "Переменная Version не содержит",
    "Адрес сервера не может быть пустым", "Логин не может быть пустым",
    "Запустите утилиту на сервере"};
const char* const kWarningLines[] = {
    "Предупреждение", "Warning", "Внимание", "Обработка завершена с ошибками",
    "Блокировка сотрудников удаленных учетных записей не выполнена", "Получен сигнал",
    "Программа уже запущена", "Журнал не ведется", "Id сотрудника не записывается",
    "Атрибут ", "Значение ", "Недопустимый номер ключа", "Новый табельный",
    "Табельный номер принадлежит", "Файл настроек"};

template <size_t N>
bool beginsWithOneOf(const QString& text, const char* const (&starts)[N]) {
  for (const char* s : starts)
    if (text.startsWith(QString::fromUtf8(s))) return true;
  return false;
}

// sd-daemon(3): standard error is the journal's stream when JOURNAL_STREAM
// holds its device and inode; a program whose stderr was redirected since
// keeps the variable, so the stream itself is compared.
bool stderrIsJournal() {
  const QByteArray stream = qgetenv("JOURNAL_STREAM");
  const qsizetype colon = stream.indexOf(':');
  if (colon <= 0) return false;
  bool devOk = false, inoOk = false;
  const qulonglong dev = stream.left(colon).toULongLong(&devOk);
  const qulonglong ino = stream.mid(colon + 1).toULongLong(&inoOk);
  struct stat st {};
  return devOk && inoOk && ::fstat(STDERR_FILENO, &st) == 0 && qulonglong(st.st_dev) == dev &&
         qulonglong(st.st_ino) == ino;
}

// The text of a log line: what follows the time stamp of formatLogLine().
QString withoutStamp(const QString& line) {
  static const int stampSize = int(QStringLiteral("dd.MM.yyyy hh:mm:ss").size());
  if (line.size() < 25 ||
      !QDateTime::fromString(line.left(stampSize), QStringLiteral("dd.MM.yyyy hh:mm:ss")).isValid())
    return line;
  qsizetype from = stampSize;
  while (from < line.size() && line[from] == QLatin1Char(' ')) ++from;
  return line.mid(from);
}

}  // namespace

namespace {

// The executable's folder, where a run from the build tree keeps its log;
// none for the installed program, which writes nothing below its prefix
// (root could write there).
QString besideExecutable() {
  const QString dir = QCoreApplication::applicationDirPath();
  const QString installed = QFileInfo(QStringLiteral(VX_INSTALL_BINDIR)).canonicalFilePath();
  return !installed.isEmpty() && QFileInfo(dir).canonicalFilePath() == installed ? QString() : dir;
}

}  // namespace

int journalPriority(const QString& text) {
  if (beginsWithOneOf(text, kErrorLines)) return 3;
  if (beginsWithOneOf(text, kWarningLines)) return 4;
  return 6;
}

DailyLog::DailyLog(const QString& primaryDir, const QString& fallbackDir)
    : fPrimary(primaryDir.isEmpty() ? besideExecutable() : primaryDir),
      fFallback(fallbackDir.isEmpty() ? defaultStateDir() : fallbackDir),
      fJournal(stderrIsJournal()) {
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

QString DailyLog::appendTo(const QString& dir, const QByteArray& bytes, const QDate& date) const {
  if (!makeFolder(dir)) return QStringLiteral("the folder cannot be made");
  const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return QString::fromLocal8Bit(std::strerror(errno));
  const auto closeDir = qScopeGuard([dirFd] { ::close(dirFd); });
  if (const QString why = folderRefusal(dirFd); !why.isEmpty()) return why;
  // Relative to the folder checked, never through a link; a fifo planted
  // there does not hold the program (O_NONBLOCK).
  const int fd =
      ::openat(dirFd, QFile::encodeName(fileName(date)).constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0)
    return errno == ELOOP ? QStringLiteral("the log file is a symbolic link")
                          : QString::fromLocal8Bit(std::strerror(errno));
  const auto closeFile = qScopeGuard([fd] { ::close(fd); });
  struct stat st {};
  if (::fstat(fd, &st) != 0) return QString::fromLocal8Bit(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return QStringLiteral("the log file is not a regular file");
  if (st.st_uid != ::geteuid()) return QStringLiteral("the log file belongs to another user");
  // A second name is a link someone may have planted to another file of ours.
  if (st.st_nlink > 1) return QStringLiteral("the log file has other names (hard links)");
  if ((st.st_mode & 077) && ::fchmod(fd, st.st_mode & 0700) != 0)
    return QString::fromLocal8Bit(std::strerror(errno));
  // A write that fails is known here, and what it wrote of the line (up to a
  // full disk or a file-size limit) is taken back, so the line goes whole to
  // the other folder and never half into this one.
  const off_t before = st.st_size;
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      [[maybe_unused]] const int cut = ::ftruncate(fd, before);
      return QString::fromLocal8Bit(std::strerror(n < 0 ? err : ENOSPC));
    }
    done += n;
  }
  return {};
}

void DailyLog::toJournal(const QString& line) const {
  if (!fJournal) return;
  const QString message = withoutStamp(line);
  std::fprintf(stderr, "<%d>%s\n", journalPriority(message), qUtf8Printable(message));
}

bool DailyLog::append(const QString& text, const QDate& date) {
  const QString line = oneLogLine(text);
  const QByteArray bytes = (line + "\r\n").toUtf8();
  if (!fPrimaryFailed) {
    const QString why = appendTo(fPrimary, bytes, date);
    if (why.isEmpty()) {
      toJournal(line);
      return true;
    }
    // Keep the rest of the day's lines together in the other folder.
    fPrimaryFailed = true;
    fPrimaryRefusal = QStringLiteral("%1: %2").arg(QDir(fPrimary).filePath(fileName(date)), why);
  }
  if (!fPrimaryRefusal.isEmpty()) {
    // Said where the log goes instead, before the line that was refused there.
    const QString note = formatLogLine(
        QDateTime::currentDateTime(), QStringLiteral("Журнал не ведется в ") + fPrimaryRefusal);
    if (appendTo(fFallback, (note + "\r\n").toUtf8(), date).isEmpty()) {
      fPrimaryRefusal.clear();
      toJournal(note);
    }
  }
  toJournal(line);
  if (appendTo(fFallback, bytes, date).isEmpty()) return true;
  fLost = true;
  if (!fFailureTold) {
    fFailureTold = true;
    std::fprintf(stderr, "%sVxLdapIntegration: журнал %s не записан, строки журнала теряются\n",
                 fJournal ? "<3>" : "", qUtf8Printable(filePath(date)));
  }
  // Standard error takes what no file does (the journal has it already).
  if (!fJournal) std::fprintf(stderr, "%s\n", qUtf8Printable(line));
  return false;
}

}  // namespace vx

QString BdLogLine(const QString& text, const QString* errorMessage) {
  QString line = text;
  if (errorMessage) line = QStringLiteral("Ошибка: ") + text + QLatin1Char(' ') + *errorMessage;
  return line.trimmed();
}
