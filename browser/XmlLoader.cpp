#include "browser/XmlLoader.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>
#include <algorithm>
#include <utility>
#include <variant>

#include "directory/Config.h"
#include "directory/Xml.h"
#include "platform/Exception.h"
#include "platform/FileTrust.h"

// ---------------------------------------------------------------------------
// Reports

QString TParseError::KindText(int kind) {
  switch (kind) {
    case 0:
      return QStringLiteral("Warning");
    case 1:
      return QStringLiteral("Error");
    case 2:
      return QStringLiteral("Information");
    default:
      return QString();
  }
}

QString TParseError::Heading() const {
  return QStringLiteral("(%1) %2 (Line %3): %4")
      .arg(KindText(Kind), QStringLiteral("%1").arg(SourceName, 2), QString::number(Line + 1),
           Message);
}

namespace {

using THeldReport = std::variant<TParseError, QString>;

ILoaderReports* g_sink = nullptr;
QList<THeldReport>& held() {
  static QList<THeldReport> reports;
  return reports;
}

void deliver(ILoaderReports* sink, const THeldReport& r) {
  if (const auto* e = std::get_if<TParseError>(&r))
    sink->ParseError(*e);
  else
    sink->LoadError(std::get<QString>(r));
}

void report(THeldReport r) {
  if (g_sink)
    deliver(g_sink, r);
  else
    held().append(std::move(r));
}

}  // namespace

void SetLoaderReports(ILoaderReports* sink) {
  g_sink = sink;
  if (!sink) return;
  // A sink may show a modal box per report; take the list first so that a
  // report made meanwhile is not lost or delivered twice.
  const QList<THeldReport> pending = std::exchange(held(), {});
  for (const THeldReport& r : pending) deliver(sink, r);
}

void ReportParseError(const TParseError& error) {
  report(error);
}

void ReportLoadError(const QString& message) {
  report(message);
}

// ---------------------------------------------------------------------------
// Loader

TXmlLoader::~TXmlLoader() = default;

void TXmlLoader::Clear() {
  fFiles.clear();
}

void TXmlLoader::SetPaths(const QString& commaText) {
  Clear();
  for (const QString& folder : FromCommaText(commaText))
    AddPath(folder + QStringLiteral("/*.") + fFileExtension);
}

void TXmlLoader::AddPath(const QString& Path) {
  AddPath(Path, nullptr);
}

void TXmlLoader::AddFolders(const QStringList& Folders) {
  QSet<QString> taken;
  for (const QString& folder : Folders)
    AddPath(folder + QStringLiteral("/*.") + fFileExtension, &taken);
}

void TXmlLoader::AddPath(const QString& Path, QSet<QString>* taken) {
  const qsizetype cut = qMax(Path.lastIndexOf(QLatin1Char('/')), Path.lastIndexOf(QLatin1Char('\\')));
  const QString folder = cut < 0 ? QStringLiteral(".") : Path.left(cut);
  const QString pattern = Path.mid(cut + 1);
  // The folder listing has no order of its own; by name (code points) the
  // loading order, and so which of two equal names IndexOf finds, is
  // repeatable.
  const QDir dir(folder.isEmpty() ? QStringLiteral("/") : folder, pattern, QDir::NoSort,
                 QDir::Files);
  QStringList found = dir.entryList();
  std::sort(found.begin(), found.end());
  for (const QString& name : std::as_const(found)) {
    const QString full = folder + QLatin1Char('/') + name;
    if (!QFileInfo(full).isFile() || (taken && taken->contains(name))) continue;
    if (LoadXmlFile(full, name) && taken) taken->insert(name);
  }
}

bool TXmlLoader::LoadXmlFile(const QString& fullName, const QString& bareName) {
  // Templates carry scripts that run as this user, language files the texts
  // of the windows: a file that someone else could have written is refused,
  // and what is parsed is what was checked.
  const vx::TrustedFile file = vx::readTrustedFile(fullName);
  if (!file.refusal.isEmpty()) {
    ReportLoadError(QStringLiteral("%1 is not loaded: %2.").arg(fullName, file.refusal));
    return false;
  }
  try {
    fFiles.append({fullName, Parse(fullName, file.bytes)});
  } catch (const EXmlException& e) {
    ReportParseError({1, bareName, e.Message(), e.Message2(), e.XmlText(), e.Tag(), e.Line(),
                      e.Position()});
  } catch (const std::exception& e) {
    throw Exception(fullName + QStringLiteral(": \r\n") + messageOf(e));
  }
  return true;
}
