#include "service/HttpReply.h"

#include <algorithm>
#include <cstring>

namespace vx {

namespace {

// The first `c` in `v` from `from` on; -1 when there is none.
qsizetype find(QByteArrayView v, char c, qsizetype from = 0) {
  if (from >= v.size()) return -1;
  const void* at = std::memchr(v.data() + from, c, size_t(v.size() - from));
  return at ? static_cast<const char*>(at) - v.data() : -1;
}

// Whether a header's name is `wanted`, in any case.
bool named(QByteArrayView name, QByteArrayView wanted) {
  return name.size() == wanted.size() &&
         qstrnicmp(name.data(), name.size(), wanted.data(), wanted.size()) == 0;
}

// Room for a usual reply, made with its first bytes, so that a body that comes
// after its head needs no new buffer.
constexpr qsizetype kReplyRoom = 4096;

// Room made at once for a body of a known length, at most: a length the server
// announces is not memory it has sent.
constexpr qint64 kBodyReserve = 1024 * 1024;

}  // namespace

HttpReplyReader::HttpReplyReader(qint64 maxReplySize) : FMax(maxReplySize) {}

HttpReplyReader::Progress HttpReplyReader::failed(const QString& message) {
  FError = message;
  FProgress = Progress::Failed;
  return FProgress;
}

QString HttpReplyReader::tooLarge() const {
  return QStringLiteral("The service reply is larger than the limit of %1 bytes").arg(FMax);
}

char* HttpReplyReader::extend(qint64 n) {
  if (n > FMax - received()) {
    failed(tooLarge());
    return nullptr;
  }
  if (n <= 0) return FBuffer.data() + FBuffer.size();
  if (FBuffer.capacity() == 0) FBuffer.reserve(std::max<qsizetype>(qsizetype(n), kReplyRoom));
  const qsizetype had = FBuffer.size();
  FBuffer.resize(had + qsizetype(n));
  return FBuffer.data() + had;
}

void HttpReplyReader::extended(qint64 n, qint64 got) {
  if (got < n) FBuffer.resize(FBuffer.size() - qsizetype(n - std::max<qint64>(got, 0)));
}

bool HttpReplyReader::append(QByteArrayView bytes) {
  char* at = extend(bytes.size());
  if (!at) return false;
  if (!bytes.isEmpty()) std::memcpy(at, bytes.data(), size_t(bytes.size()));
  return true;
}

// The body, once the head is parsed, is ended by its length without a look at
// its bytes.
HttpReplyReader::Progress HttpReplyReader::parse(bool closed) {
  if (FProgress != Progress::More) return FProgress;
  if (!FHeadParsed && !parseHead()) return FProgress;
  const qsizetype avail = FBuffer.size();
  qsizetype used = 0;  // bytes after the head that belong to this reply
  switch (FFraming) {
    case Framing::Chunked:
      if (!parseChunks(used)) return FProgress;
      FResponse.Body = std::move(FChunks);
      break;
    case Framing::Length:
      if (avail < FLength) return FProgress;
      used = qsizetype(FLength);
      FBuffer.truncate(used);
      FResponse.Body = std::move(FBuffer);
      break;
    case Framing::Close:
      if (!closed) return FProgress;
      used = avail;
      FResponse.Body = std::move(FBuffer);
      break;
  }
  FKeep = !closed && FFraming != Framing::Close && used == avail &&
          !FConnection.contains("close") && (!FHttp10 || FConnection.contains("keep-alive"));
  FProgress = Progress::Complete;
  return FProgress;
}

// Parses the reply's head once its end came, passing over interim replies;
// their bytes and the head's then leave the front of the buffer at once, and
// still count towards the limit. Works on offsets into the buffer: a reply is
// short and every call has one.
bool HttpReplyReader::parseHead() {
  qsizetype from = 0;  // where the head looked for starts, after interim replies
  for (;;) {
    const qsizetype end = FBuffer.indexOf("\r\n\r\n", std::max(from, FScanned - 3));
    if (end < 0) {
      FHeadSize += from;
      FBuffer.remove(0, from);
      FScanned = FBuffer.size();
      return false;
    }
    const QByteArrayView head = QByteArrayView(FBuffer).sliced(from, end - from);
    const qsizetype start = end + 4;  // the body's first byte
    FScanned = start;
    qsizetype eol = find(head, '\n');
    if (eol < 0) eol = head.size();
    const QByteArrayView statusLine = head.first(eol).trimmed();
    const qsizetype sp1 = find(statusLine, ' ');
    if (sp1 < 0 || !statusLine.startsWith("HTTP/")) {
      failed(QStringLiteral("Malformed HTTP reply"));
      return false;
    }
    const QByteArrayView version = statusLine.first(sp1);
    const qsizetype sp2 = find(statusLine, ' ', sp1 + 1);
    HttpsResponse r;
    r.Status = QByteArray::fromRawData(statusLine.data() + sp1 + 1,
                                       (sp2 < 0 ? statusLine.size() : sp2) - sp1 - 1)
                   .toInt();
    if (r.Status >= 100 && r.Status < 200) {  // interim reply
      from = start;
      continue;
    }
    if (sp2 >= 0) r.Reason = statusLine.sliced(sp2 + 1).toByteArray();
    // The first of each header that decides the framing.
    qsizetype encoding = -1, length = -1, connection = -1;
    for (qsizetype pos = eol + 1; pos < head.size();) {
      qsizetype next = find(head, '\n', pos);
      if (next < 0) next = head.size();
      const QByteArrayView l = head.sliced(pos, next - pos).trimmed();
      const qsizetype colon = find(l, ':');
      if (colon > 0) {
        const QByteArrayView name = l.first(colon).trimmed();
        const qsizetype at = r.Headers.size();
        if (encoding < 0 && named(name, "Transfer-Encoding"))
          encoding = at;
        else if (length < 0 && named(name, "Content-Length"))
          length = at;
        else if (connection < 0 && named(name, "Connection"))
          connection = at;
        r.Headers.append({name.toByteArray(), l.sliced(colon + 1).trimmed().toByteArray()});
      }
      pos = next + 1;
    }
    if (encoding >= 0 && r.Headers[encoding].second.toLower().contains("chunked")) {
      FFraming = Framing::Chunked;
    } else if (length >= 0 && !r.Headers[length].second.isEmpty()) {
      bool ok = false;
      const qint64 n = r.Headers[length].second.toLongLong(&ok);
      if (!ok || n < 0) {
        failed(QStringLiteral("Malformed Content-Length in the HTTP reply"));
        return false;
      }
      if (n > FMax - FHeadSize - start) {
        failed(tooLarge());
        return false;
      }
      FFraming = Framing::Length;
      FLength = n;
    } else {
      FFraming = Framing::Close;
    }
    FHttp10 = version == "HTTP/1.0";
    if (connection >= 0) FConnection = r.Headers[connection].second.toLower();
    FResponse = std::move(r);
    FHeadParsed = true;
    FHeadSize += start;
    FBuffer.remove(0, start);
    FScanned = 0;
    if (FFraming == Framing::Length && FBuffer.size() < FLength)
      FBuffer.reserve(qsizetype(std::min(FLength, kBodyReserve)));
    return true;
  }
}

// Takes the chunks that came; true once the last one and the trailer did,
// `used` then being the bytes they took. Each look for the end of a line goes
// on from where the last one ended (FScanned), and a size read stays read, so
// that a reply that comes a few bytes at a time costs no more than one whole.
bool HttpReplyReader::parseChunks(qsizetype& used) {
  for (;;) {
    if (FChunkSize < 0) {
      const qsizetype lineEnd = FBuffer.indexOf("\r\n", std::max(FChunkAt, FScanned - 1));
      if (lineEnd < 0) {
        FScanned = FBuffer.size();
        return false;
      }
      QByteArrayView size(FBuffer.constData() + FChunkAt, lineEnd - FChunkAt);
      if (const qsizetype semi = size.indexOf(';'); semi >= 0) size = size.first(semi);
      size = size.trimmed();
      bool ok = false;
      const qint64 n = QByteArray::fromRawData(size.data(), size.size()).toLongLong(&ok, 16);
      if (!ok || n < 0) {
        failed(QStringLiteral("Malformed chunked HTTP reply"));
        return false;
      }
      // Compared so that no size can overflow the sum.
      if (n > FMax) {
        failed(tooLarge());
        return false;
      }
      FChunkSize = n;
      // The last chunk's line ends where the trailer's empty line may start.
      FChunkAt = n == 0 ? lineEnd : lineEnd + 2;
      FScanned = FChunkAt;
    }
    if (FChunkSize == 0) {
      // Trailer lines, then an empty line.
      const qsizetype t = FBuffer.indexOf("\r\n\r\n", std::max(FChunkAt, FScanned - 3));
      if (t < 0) {
        FScanned = FBuffer.size();
        return false;
      }
      used = t + 4;
      return true;
    }
    if (FBuffer.size() - FChunkAt - 2 < FChunkSize) return false;
    const char* data = FBuffer.constData() + FChunkAt;
    if (data[FChunkSize] != '\r' || data[FChunkSize + 1] != '\n') {
      failed(QStringLiteral("Malformed chunked HTTP reply"));
      return false;
    }
    FChunks.append(data, qsizetype(FChunkSize));
    FChunkAt += qsizetype(FChunkSize) + 2;
    FScanned = FChunkAt;
    FChunkSize = -1;
  }
}

}  // namespace vx
