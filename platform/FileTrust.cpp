#include "platform/FileTrust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CommonAppData.h"
#include "platform/DataProtection.h"

namespace vx {

namespace {

QString modeText(const struct stat& st) {
  return QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'));
}

// Why the entry `st` of `path` is not safe: owned by another user, or
// writable by group or others (unless `strict` is false and it is a sticky
// folder).
QString unsafeEntry(const QString& path, const struct stat& st, bool strict) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return QStringLiteral("\"%1\" belongs to another user").arg(path);
  const bool stickyFolder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && (strict || !stickyFolder))
    return QStringLiteral("\"%1\" can be written by other users (mode %2)").arg(path, modeText(st));
  return {};
}

QString unsafeEntry(const QString& path, bool strict) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0)
    return QStringLiteral("\"%1\" cannot be examined").arg(path);
  return unsafeEntry(path, st, strict);
}

// The folders of `file` (a path without links) up to the root. Its own folder
// lists what is loaded: nobody else may add to it. A folder further up only
// must not let its entries be replaced.
QString unsafeFolders(const QString& file) {
  QString dir = QFileInfo(file).path();
  for (bool own = true;; own = false) {
    if (QString why = unsafeEntry(dir, own); !why.isEmpty()) return why;
    const QString up = QFileInfo(dir).path();
    if (up == dir) break;
    dir = up;
  }
  return {};
}

// The path the descriptor was opened at, every link resolved.
QString openedPath(int fd) {
  const QString link = QStringLiteral("/proc/self/fd/%1").arg(fd);
  return QFileInfo(link).symLinkTarget();
}

QMutex& secretsLock() {
  static QMutex m;
  return m;
}

QStringList& registered() {
  static QStringList files;
  return files;
}

QString cleanAbsolute(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}  // namespace

QString untrustedBecause(const QString& path) {
  const QString file = QFileInfo(path).canonicalFilePath();
  if (file.isEmpty()) return QStringLiteral("\"%1\" cannot be examined").arg(path);
  if (QString why = unsafeEntry(file, true); !why.isEmpty()) return why;
  return unsafeFolders(file);
}

TrustedFile readTrustedFile(const QString& path) {
  // Non-blocking, so that a FIFO does not wait for a writer.
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {{}, qt_error_string(errno)};
  QFile f;
  if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return {{}, f.errorString()};
  }
  struct stat st {};
  const QString opened = openedPath(fd);
  if (::fstat(fd, &st) != 0 || opened.isEmpty())
    return {{}, QStringLiteral("\"%1\" cannot be examined").arg(path)};
  if (!S_ISREG(st.st_mode)) return {{}, QStringLiteral("\"%1\" is not a regular file").arg(opened)};
  if (QString why = unsafeEntry(opened, st, true); !why.isEmpty()) return {{}, why};
  if (QString why = unsafeFolders(opened); !why.isEmpty()) return {{}, why};
  QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError)
    return {{}, QStringLiteral("\"%1\" cannot be read (%2)").arg(opened, f.errorString())};
  return {std::move(bytes), {}};
}

QStringList programSecretFiles() {
  const QString store = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                        QStringLiteral("/Dirwright/registry.sqlite");
  QStringList files{dataProtectionKeyPath(), store,
                    commonAppDataDir() + QStringLiteral("/VxLdapIntegration/Config.vxf")};
  {
    QMutexLocker g(&secretsLock());
    files += registered();
  }
  QStringList all;
  for (const QString& f : files) {
    all << cleanAbsolute(f);
    // A settings store's journal holds what the store holds.
    if (f.endsWith(QLatin1String(".sqlite")))
      all << cleanAbsolute(f + QStringLiteral("-wal"))
          << cleanAbsolute(f + QStringLiteral("-journal"));
  }
  all.removeDuplicates();
  return all;
}

bool isProgramSecretFile(unsigned long long device, unsigned long long inode) {
  for (const QString& f : programSecretFiles()) {
    struct stat st {};
    if (::stat(QFile::encodeName(f).constData(), &st) == 0 && st.st_dev == device &&
        st.st_ino == inode)
      return true;
  }
  return false;
}

bool isProgramSecretFile(const QString& path) {
  // By path: also a file not there yet, which a write would make.
  const QString p = cleanAbsolute(path);
  QString resolved = QFileInfo(p).canonicalFilePath();
  if (resolved.isEmpty()) {
    const QString folder = QFileInfo(QFileInfo(p).path()).canonicalFilePath();
    if (!folder.isEmpty()) resolved = folder + QLatin1Char('/') + QFileInfo(p).fileName();
  }
  for (const QString& f : programSecretFiles()) {
    if (p == f || resolved == f) return true;
    const QString canonical = QFileInfo(f).canonicalFilePath();
    if (!canonical.isEmpty() && resolved == canonical) return true;
  }
  struct stat st {};
  return ::stat(QFile::encodeName(p).constData(), &st) == 0 &&
         isProgramSecretFile(st.st_dev, st.st_ino);
}

void registerSecretFile(const QString& path) {
  QMutexLocker g(&secretsLock());
  if (!registered().contains(path)) registered() << path;
}

}  // namespace vx
