#pragma once

// The fast reader of the service's replies against QXmlStreamReader: a
// document it takes must be one the stream reader takes, with the same
// tokens as XmlCursor uses them. Shared by the fuzz targets, the regression
// test that replays what they found and the reader's own test.
#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include "service/XmlScan.h"

namespace vxfuzz {

namespace xmlscan {

inline void put(QString& out, QStringView v) {
  // A null text (no namespace) apart from an empty one (xmlns="").
  if (v.isNull()) {
    out += u'~';
    return;
  }
  out += u'"';
  out += v;
  out += u'"';
}

// Adjacent character data as one: XmlCursor joins it, and the stream
// reader splits it around comments.
inline void putText(QString& out, QString& pending) {
  if (pending.isEmpty()) return;
  out += QStringLiteral("T");
  put(out, pending);
  out += u'\n';
  pending.clear();
}

}  // namespace xmlscan

// The stream reader's tokens of `data`, one a line; false when it found an
// error.
inline bool streamTokens(const QByteArray& data, QString& out) {
  QXmlStreamReader r(data);
  QString pending;
  while (!r.atEnd()) {
    switch (r.readNext()) {
      case QXmlStreamReader::StartElement:
        xmlscan::putText(out, pending);
        out += QStringLiteral("S");
        xmlscan::put(out, r.namespaceUri());
        xmlscan::put(out, r.name());
        for (const QXmlStreamAttribute& a : r.attributes()) {
          out += QStringLiteral(" @");
          xmlscan::put(out, a.namespaceUri());
          xmlscan::put(out, a.name());
          out += u'=';
          xmlscan::put(out, a.value());
        }
        out += u'\n';
        break;
      case QXmlStreamReader::EndElement:
        xmlscan::putText(out, pending);
        out += QStringLiteral("E");
        xmlscan::put(out, r.namespaceUri());
        xmlscan::put(out, r.name());
        out += u'\n';
        break;
      case QXmlStreamReader::Characters:
        pending += r.text();
        break;
      case QXmlStreamReader::Invalid:
        out += QStringLiteral("error: ") + r.errorString();
        return false;
      default:
        break;
    }
  }
  xmlscan::putText(out, pending);
  return true;
}

// The fast reader's tokens, in the same form.
inline QString scanTokens(const vx::soap::XmlScan& scan) {
  using Kind = vx::soap::XmlScan::Kind;
  QString out, pending;
  for (const auto& t : scan.tokens()) {
    if (t.kind == Kind::Text) {
      pending += t.name;
      continue;
    }
    xmlscan::putText(out, pending);
    out += t.kind == Kind::Start ? QStringLiteral("S") : QStringLiteral("E");
    xmlscan::put(out, t.ns);
    xmlscan::put(out, t.name);
    for (const auto& a : scan.attributes(t)) {
      out += QStringLiteral(" @");
      xmlscan::put(out, a.ns);
      xmlscan::put(out, a.name);
      out += u'=';
      xmlscan::put(out, a.value);
    }
    out += u'\n';
  }
  xmlscan::putText(out, pending);
  return out;
}

// Empty when the fast reader declines `data` or reads it as the stream
// reader does; else what differs.
inline QString checkXmlScanInput(const QByteArray& data) {
  vx::soap::XmlScan scan;
  if (!scan.scan(data)) return {};
  QString stream;
  const bool ok = streamTokens(data, stream);
  const QString fast = scanTokens(scan);
  if (ok && stream == fast) return {};
  return QStringLiteral("the fast reader took a document the stream reader reads otherwise:\n"
                        "stream reader:\n%1\nfast reader:\n%2")
      .arg(stream, fast);
}

}  // namespace vxfuzz
