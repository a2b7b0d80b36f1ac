#pragma once

// The reader of the service's HTTP replies, fed as a connection feeds it. The
// first byte picks the limit on the reply's size (its low two bits) and the
// size of the pieces the rest comes in (the others, 1 to 64 bytes); the rest
// is what the server sends. A reply read in pieces is the reply read from the
// same bytes at once, and a complete reply, written again, reads the same.
// Shared by the fuzz target and the regression test that replays what it
// found.
#include <QByteArray>
#include <QString>
#include <algorithm>

#include "service/HttpReply.h"

namespace vxfuzz {

namespace httpreply {

struct Outcome {
  vx::HttpReplyReader::Progress progress = vx::HttpReplyReader::Progress::More;
  QString error;
  vx::HttpsResponse response;
  bool keep = false;
  qsizetype fed = 0;      // bytes handed to the reader
  qsizetype received = 0;  // bytes it counted
};

// `stream` in pieces of `piece` bytes, each read as it comes, then the
// connection's end, until the reader is done.
inline Outcome read(const QByteArray& stream, qint64 limit, qsizetype piece) {
  using Progress = vx::HttpReplyReader::Progress;
  vx::HttpReplyReader r(limit);
  Outcome out;
  const auto done = [&](Progress p) {
    out.progress = p;
    out.error = r.error();
    out.received = r.received();
    if (p == Progress::Complete) {
      out.keep = r.keep();
      out.response = r.take();
    }
    return out;
  };
  while (out.fed < stream.size()) {
    const qsizetype n = std::min(piece, stream.size() - out.fed);
    const bool taken = r.append(QByteArrayView(stream).sliced(out.fed, n));
    out.fed += n;
    if (!taken) return done(Progress::Failed);
    if (const Progress p = r.parse(false); p != Progress::More) return done(p);
  }
  return done(r.parse(true));
}

inline QString describe(const Outcome& o) {
  using Progress = vx::HttpReplyReader::Progress;
  QString s = o.progress == Progress::More       ? QStringLiteral("more")
              : o.progress == Progress::Complete ? QStringLiteral("complete")
                                                 : QStringLiteral("failed: ") + o.error;
  s += QStringLiteral(" after %1 bytes").arg(o.fed);
  if (o.progress == Progress::Failed) return s;  // what it counted then does not matter
  s += QStringLiteral(" (%1 counted)").arg(o.received);
  if (o.progress != Progress::Complete) return s;
  s += QStringLiteral(", status %1, reason \"%2\", keep %3\n")
           .arg(o.response.Status)
           .arg(QString::fromLatin1(o.response.Reason))
           .arg(o.keep);
  for (const auto& [name, value] : o.response.Headers)
    s += QString::fromLatin1(name) + QStringLiteral(": ") + QString::fromLatin1(value) + u'\n';
  return s + QStringLiteral("body of %1 bytes: ").arg(o.response.Body.size()) +
         QString::fromLatin1(o.response.Body.toHex());
}

// A complete reply as a server that frames it by its length writes it.
inline QByteArray written(const vx::HttpsResponse& r) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(r.Status);
  if (!r.Reason.isNull()) out += ' ' + r.Reason;
  out += "\r\n";
  for (const auto& [name, value] : r.Headers) {
    const QByteArray n = name.toLower();
    if (n != "content-length" && n != "transfer-encoding")
      out += name + ": " + value + "\r\n";
  }
  return out + "Content-Length: " + QByteArray::number(r.Body.size()) + "\r\n\r\n" + r.Body;
}

}  // namespace httpreply

// Empty when the reader holds its invariants on `data`, else what broke.
inline QString checkHttpReplyInput(const QByteArray& data) {
  using namespace httpreply;
  using Progress = vx::HttpReplyReader::Progress;
  if (data.isEmpty()) return {};
  const int pick = quint8(data[0]);
  static constexpr qint64 kLimits[] = {qint64(64) << 20, 64, 512, 4096};
  const qint64 limit = kLimits[pick & 3];
  const qsizetype piece = (pick >> 2) + 1;
  const QByteArray stream = data.mid(1);

  const Outcome pieces = read(stream, limit, piece);
  // The same bytes at once: a reply that ended before the rest came ends
  // where it did.
  const QByteArray seen = stream.first(pieces.fed);
  const Outcome whole = read(seen, limit, std::max<qsizetype>(seen.size(), 1));
  if (describe(pieces) != describe(whole))
    return QStringLiteral("read in pieces of %1:\n%2\nread at once:\n%3")
        .arg(piece)
        .arg(describe(pieces), describe(whole));

  if (pieces.received > limit)
    return QStringLiteral("%1 bytes counted over the limit of %2: ").arg(pieces.received).arg(limit) +
           describe(pieces);
  if (pieces.progress == Progress::Failed && pieces.error.isEmpty())
    return QStringLiteral("failed without a message");
  if (pieces.progress != Progress::Complete) return {};
  const vx::HttpsResponse& r = pieces.response;
  if (r.Status >= 100 && r.Status < 200)
    return QStringLiteral("an interim reply taken for the reply: ") + describe(pieces);
  if (r.Body.size() > pieces.fed) return QStringLiteral("a body larger than what came");

  // Written again with its length, it reads the same.
  const Outcome again = read(written(r), qint64(64) << 20, 1 << 20);
  Outcome expected = pieces;
  expected.fed = again.fed;
  expected.received = again.received;
  expected.keep = again.keep;
  QList<std::pair<QByteArray, QByteArray>> kept;
  for (const auto& h : expected.response.Headers) {
    const QByteArray n = h.first.toLower();
    if (n != "content-length" && n != "transfer-encoding") kept << h;
  }
  kept << std::pair<QByteArray, QByteArray>("Content-Length", QByteArray::number(r.Body.size()));
  expected.response.Headers = kept;
  if (describe(again) != describe(expected))
    return QStringLiteral("read:\n%1\nwritten again and read:\n%2")
        .arg(describe(expected), describe(again));
  return {};
}

}  // namespace vxfuzz
