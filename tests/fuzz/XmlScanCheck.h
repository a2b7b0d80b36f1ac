#pragma once

// The fast reader of the service's replies against QXmlStreamReader: a
// document it takes must be one the stream reader takes, with the same
// tokens as XmlCursor uses them. Shared by the fuzz targets, the regression
// test that replays what they found and the reader's own test.
#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>
#include <functional>

#include "service/Soap.h"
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

// What a cursor reads of a document, through everything it offers: the tree
// of parseXml(), and for each of the first elements in document order a
// cursor walked to it that reads its names, nil, attributes and text.
inline QString cursorReading(const QByteArray& xml) {
  QString out;
  const std::function<void(const vx::soap::XmlElement&)> dump =
      [&](const vx::soap::XmlElement& e) {
        out += u'<' + (e.ns.isNull() ? QStringLiteral("~") : QString()) + u'{' + e.ns + u'}' +
               e.name;
        for (const auto& [k, v] : e.attributes) out += u' ' + k + u'=' + v;
        out += QStringLiteral(" nil=%1 [").arg(e.isNil()) + e.text + u']';
        for (const auto& child : e.children) dump(*child);
        out += u'>';
      };
  try {
    if (const auto root = vx::soap::parseXml(xml)) dump(*root);
  } catch (const Exception& e) {
    out += QStringLiteral("error: ") + e.Message;
  }
  for (int k = 0; k < 40; ++k) {
    vx::soap::XmlCursor c(xml);
    int seen = -1;
    const std::function<bool(int)> walkTo = [&](int parent) {
      while (c.nextChild(parent))
        if (++seen == k || walkTo(c.depth())) return true;
      return false;
    };
    out += u'\n';
    if (!walkTo(0)) {
      out += c.finish();
      break;
    }
    out += QStringLiteral("%1 {%2}%3 nil=%4 a=%5 xml:lang=%6 ")
               .arg(c.depth())
               .arg(c.ns(), c.name())
               .arg(c.isNil())
               .arg(c.attribute(QString(), QStringLiteral("a")),
                    c.attribute(QStringLiteral("http://www.w3.org/XML/1998/namespace"),
                                QStringLiteral("lang")));
    for (const auto& [key, value] : c.attributeList()) out += key + u'=' + value + u' ';
    const QString text = c.text();
    out += u'[' + text + u']' + c.finish();
  }
  return out;
}

// Empty when the fast reader declines `data` or reads it as the stream
// reader does, and a cursor reads it from either the same; else what differs.
// The verdict first: the fast reader never takes what the stream reader
// refuses (declined, a document is the stream reader's, error and all).
// A processing instruction after the root, which the stream reader passes
// over, leaves the document to the stream reader.
inline QString checkXmlScanInput(const QByteArray& data) {
  vx::soap::XmlScan scan;
  if (!scan.scan(data)) return {};
  QString stream;
  if (!streamTokens(data, stream))
    return QStringLiteral("the fast reader took a document the stream reader refuses:\n%1")
        .arg(stream);
  const QString fast = scanTokens(scan);
  if (stream != fast)
    return QStringLiteral("the fast reader took a document the stream reader reads otherwise:\n"
                          "stream reader:\n%1\nfast reader:\n%2")
        .arg(stream, fast);
  const QString fromTokens = cursorReading(data);
  const QString fromStream = cursorReading(data + "<?stream?>");
  if (fromTokens == fromStream) return {};
  return QStringLiteral("a cursor reads the fast reader's tokens otherwise:\n"
                        "from the stream reader:\n%1\nfrom the fast reader:\n%2")
      .arg(fromStream, fromTokens);
}

}  // namespace vxfuzz
