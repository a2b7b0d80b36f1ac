/*
 * Finds and sets the default program for a URL scheme through the freedesktop key files. Lookup
 * walks the mimeapps.list files in precedence order, takes the first .desktop name given for the
 * scheme's MIME type, finds that file in the application folders and decodes its Exec value.
 * Registration goes the other way: it encodes the executable into a .desktop file, then points the
 * user's mimeapps.list at it. desktopExecProgram undoes the escaping of desktopExecLine, so a
 * change to one needs the matching change in the other.
 */
#include "platform/ProtocolHandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include "platform/Exception.h"

namespace vx {

namespace {

// Lower case matters because keyFileValue compares keys exactly: "LDAP" has to give
// x-scheme-handler/ldap to match its entry.
QString mimeType(const QString& scheme) {
  return QStringLiteral("x-scheme-handler/") + scheme.toLower();
}

QString configHome() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}
QString dataHome() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

// An unset, empty or colon-only variable gives the fallback. Empty items are dropped, so "/a::/b"
// gives /a and /b; an empty item would become a path directly under the root folder.
QStringList envDirs(const char* name, const QString& fallback) {
  QStringList dirs = qEnvironmentVariable(name).split(QLatin1Char(':'), Qt::SkipEmptyParts);
  if (dirs.isEmpty()) dirs = fallback.split(QLatin1Char(':'));
  return dirs;
}

// The mimeapps.list files in the XDG lookup order: user config first, then the system folders.
QStringList mimeAppsFiles() {
  QStringList files{configHome() + QStringLiteral("/mimeapps.list")};
  for (const QString& d : envDirs("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg")))
    files << d + QStringLiteral("/mimeapps.list");
  files << dataHome() + QStringLiteral("/applications/mimeapps.list");
  for (const QString& d : envDirs("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")))
    files << d + QStringLiteral("/applications/mimeapps.list");
  return files;
}

// The user's folder comes first, so a .desktop file there hides a system one of the same name.
QStringList applicationDirs() {
  QStringList dirs{dataHome() + QStringLiteral("/applications")};
  for (const QString& d : envDirs("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")))
    dirs << d + QStringLiteral("/applications");
  return dirs;
}

QStringList readLines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
}

// The value of key in group of a key file; a null string when absent.
QString keyFileValue(const QStringList& lines, const QString& group, const QString& key) {
  bool inGroup = false;
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      // Every header line resets the state, so the same key in another group is not taken.
      inGroup = line == QLatin1Char('[') + group + QLatin1Char(']');
      continue;
    }
    if (!inGroup) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // Only the first "=" separates, so the value may contain more of them; a line with nothing
    // before it is skipped.
    if (eq > 0 && line.left(eq).trimmed() == key) return line.mid(eq + 1).trimmed();
  }
  return QString();
}

// Undoes the escapes of a key-file string value (\s \n \t \r \\).
QString unescapeValue(const QString& v) {
  QString out;
  for (qsizetype i = 0; i < v.size(); ++i) {
    if (v[i] == QLatin1Char('\\') && i + 1 < v.size()) {
      const QChar c = v[++i];
      switch (c.unicode()) {
        case 's':
          out += QLatin1Char(' ');
          break;
        case 'n':
          out += QLatin1Char('\n');
          break;
        case 't':
          out += QLatin1Char('\t');
          break;
        case 'r':
          out += QLatin1Char('\r');
          break;
        // Covers the escaped backslash; an unknown escape just loses its backslash.
        default:
          out += c;
      }
    } else {
      out += v[i];
    }
  }
  return out;
}

// QSaveFile writes a temporary file and replaces the target only in commit, so a failed write
// leaves the old content in place.
void saveText(const QString& path, const QString& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0 || !f.commit())
    throw Exception(QStringLiteral("Cannot write \"%1\": %2").arg(path, f.errorString()));
}

}  // namespace

QString protocolDesktopFileName() {
  return QStringLiteral("vxldapintegration-ldap.desktop");
}

QString desktopExecLine(const QString& executable) {
  // Inside the quotes, " ` $ and \ are escaped with a backslash; then the
  // key-file level doubles every backslash. A literal % is written %%.
  QString quoted;
  for (const QChar c : executable) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
        c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    quoted += c;
  }
  quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
  // Doubling comes after the loop so that it also covers the backslashes added there: a$b becomes
  // a\$b and then a\\$b.
  quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  return QLatin1Char('"') + quoted + QStringLiteral("\" %u");
}

// Decodes in the reverse order of encoding: key-file escapes, then quoting, then %%. For
// "/opt/a\\$b" %u the first step leaves "/opt/a\$b" %u, and the loop stops at the closing quote
// with /opt/a$b.
QString desktopExecProgram(const QString& exec) {
  const QString v = unescapeValue(exec).trimmed();
  QString program;
  if (v.startsWith(QLatin1Char('"'))) {
    for (qsizetype i = 1; i < v.size(); ++i) {
      if (v[i] == QLatin1Char('\\') && i + 1 < v.size()) {
        program += v[++i];
      } else if (v[i] == QLatin1Char('"')) {
        break;
      } else {
        program += v[i];
      }
    }
  } else {
    const qsizetype blank = v.indexOf(QLatin1Char(' '));
    program = blank < 0 ? v : v.left(blank);
  }
  program.replace(QStringLiteral("%%"), QStringLiteral("%"));
  return program;
}

QString protocolHandlerProgram(const QString& scheme) {
  const QString type = mimeType(scheme);
  QString desktop;
  for (const QString& file : mimeAppsFiles()) {
    const QString v = keyFileValue(readLines(file), QStringLiteral("Default Applications"), type);
    // The first file with an entry decides, even if its list names nothing: a value of ";" ends
    // the search without a handler.
    if (!v.isNull()) {
      // A list: the first entry is the default.
      desktop = v.split(QLatin1Char(';'), Qt::SkipEmptyParts).value(0).trimmed();
      break;
    }
  }
  // The name is appended to folder paths, so one with a slash is refused to keep the lookup
  // directly inside the application folders.
  if (desktop.isEmpty() || desktop.contains(QLatin1Char('/'))) return {};
  for (const QString& dir : applicationDirs()) {
    const QString path = dir + QLatin1Char('/') + desktop;
    if (!QFileInfo::exists(path)) continue;
    const QString exec =
        keyFileValue(readLines(path), QStringLiteral("Desktop Entry"), QStringLiteral("Exec"));
    // The first existing file is final; without an Exec entry the result is empty and later
    // folders are not tried.
    return exec.isNull() ? QString() : desktopExecProgram(exec);
  }
  return {};
}

// The .desktop file is written first, so if that throws, mimeapps.list has not been pointed at it.
void registerProtocolHandler(const QString& scheme, const QString& executable) {
  const QString desktopPath =
      dataHome() + QStringLiteral("/applications/") + protocolDesktopFileName();
  // Both texts go into a single arg call, so a "%1" or "%2" inside the path is not substituted
  // again. Icon needs only the key-file doubling of backslashes, not the Exec quoting.
  const QString text =
      QStringLiteral(
          "[Desktop Entry]\n"
          "Type=Application\n"
          "Name=VxLdapIntegration\n"
          "Comment=LDAP browser\n"
          "Exec=%1\n"
          "Icon=%2\n"
          "Terminal=false\n"
          "NoDisplay=true\n"
          "MimeType=x-scheme-handler/ldap;x-scheme-handler/ldaps;\n")
          .arg(desktopExecLine(executable),
               QString(executable).replace(QLatin1Char('\\'), QStringLiteral("\\\\")));
  saveText(desktopPath, text);

  // Set the default in the user's mimeapps.list, keeping the rest of it.
  const QString listPath = configHome() + QStringLiteral("/mimeapps.list");
  QStringList lines = readLines(listPath);
  while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
  const QString type = mimeType(scheme);
  const QString entry = type + QLatin1Char('=') + protocolDesktopFileName() + QLatin1Char(';');
  qsizetype groupLine = -1;
  bool done = false;
  for (qsizetype i = 0; i < lines.size() && !done; ++i) {
    const QString line = lines[i].trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      // The next header ends the group, so an equal key further down belongs to another group and
      // stays as it is.
      if (groupLine >= 0) break;
      if (line == QLatin1String("[Default Applications]")) groupLine = i;
      continue;
    }
    if (groupLine < 0) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq > 0 && line.left(eq).trimmed() == type) {
      lines[i] = entry;
      done = true;
    }
  }
  if (!done) {
    if (groupLine < 0) {
      if (!lines.isEmpty()) lines << QString();
      lines << QStringLiteral("[Default Applications]") << entry;
    } else {
      // Finds the end of the group, then steps back over its trailing blank lines. With the header
      // at 0, an entry at 1, a blank at 2 and another header at 3, end goes to 3 and back to 2, so
      // the new entry joins the others.
      qsizetype end = groupLine + 1;
      while (end < lines.size() && !lines[end].trimmed().startsWith(QLatin1Char('['))) ++end;
      while (end > groupLine + 1 && lines[end - 1].trimmed().isEmpty()) --end;
      lines.insert(end, entry);
    }
  }
  saveText(listPath, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

}  // namespace vx
