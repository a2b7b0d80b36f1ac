/*
 * Finds the server's configuration file and pulls four database settings out of its XML. The file
 * is read into memory up to a fixed bound, then walked token by token, with a depth counter
 * telling the direct children of the document element from deeper ones. Problems in opening,
 * reading or parsing end in an Exception, so a caller does not get half-filled settings.
 */
#include "sync/ServerConfig.h"

#include <QFile>
#include <QXmlStreamReader>

#include "platform/CommonAppData.h"
#include "platform/Exception.h"
#include "platform/XmlDepth.h"

QString ServerConfigPath() {
  return vx::commonAppDataDir() + QStringLiteral("/Quellmark/Vexmora/server.config");
}

TServConf ReadServerConfig(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw Exception(QStringLiteral("Cannot open ") + path + QStringLiteral(": ") + f.errorString());
  // One byte past the bound tells a file that is too large, whatever its size says.
  const QByteArray data = f.read(kMaxServerConfigSize + 1);
  // Exactly 1048576 bytes still pass; the extra byte read is what trips this.
  if (data.size() > kMaxServerConfigSize)
    throw Exception(QStringLiteral("%1 is larger than 1 MiB").arg(path));
  if (f.error() != QFileDevice::NoError)
    throw Exception(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + f.errorString());
  QXmlStreamReader xml(data);
  TServConf c;
  // The text of a child of the document element, its descendants' included,
  // gathered here rather than by readElementText, which recurses once per level.
  QString* target = nullptr;
  QString text;
  int depth = 0;
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement:
        if (++depth > vx::kMaxXmlDepth) {
          // The raised error makes atEnd() true, which ends the loop, and is reported below like a
          // syntax error.
          xml.raiseError(vx::xmlTooDeepMessage());
        } else if (depth == 2) {
          const QStringView name = xml.name();
          target = name == u"SqlServerInstance"     ? &c.SqlServerInstance
                   : name == u"SqlServerLogin"      ? &c.SqlServerLogin
                   : name == u"SqlServerPassword"   ? &c.SqlServerPassword
                   : name == u"SQLConnectionString" ? &c.SQLConnectionString
                                                    : nullptr;
          text.clear();
        }
        break;
      case QXmlStreamReader::Characters:
      case QXmlStreamReader::EntityReference:
        // Deeper elements leave `target` alone, so their text joins that of the enclosing child.
        if (depth >= 2 && target) text += xml.text();
        break;
      case QXmlStreamReader::EndElement:
        if (depth == 2) {
          // Of a repeated element the first with text counts; an empty one leaves room for a later
          // one.
          if (target && target->isEmpty()) *target = text;
          target = nullptr;
        }
        --depth;
        break;
      default:
        break;
    }
  }
  if (xml.hasError())
    throw Exception(QStringLiteral("%1 (line %2, position %3)")
                        .arg(xml.errorString())
                        .arg(xml.lineNumber())
                        .arg(xml.columnNumber()));
  return c;
}
