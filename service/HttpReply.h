#pragma once

// The reader of an HTTP/1.1 reply as its bytes come, apart from the
// connection they come over (HttpsClient's exchange feeds it from its socket).
// The head is read once its end came, interim (1xx) replies passed over; then
// the body by its framing: a length, chunks, or the end of the connection.
// The limit counts every byte of the reply, the interim replies' too, and the
// reply is never held whole before it is checked against it.

#include <QByteArray>
#include <QString>

#include "service/HttpsClient.h"

namespace vx {

class HttpReplyReader {
 public:
  enum class Progress { More, Complete, Failed };

  explicit HttpReplyReader(qint64 maxReplySize);

  // Where the next `n` bytes go, after those that came; null when the reply
  // would then be larger than the limit (error() says so). extended() then
  // says how many of them came.
  [[nodiscard]] char* extend(qint64 n);
  void extended(qint64 n, qint64 got);
  // extend() and extended() for bytes at hand; false past the limit.
  [[nodiscard]] bool append(QByteArrayView bytes);

  // Reads what came. `closed`: the peer has closed the connection, which ends
  // a reply without a length. Complete and Failed are final.
  [[nodiscard]] Progress parse(bool closed);

  // Once Complete: the reply, and whether its connection may carry another
  // request (it neither asks to close nor ends with the connection, and no
  // more bytes came than it holds).
  [[nodiscard]] HttpsResponse take() { return std::move(FResponse); }
  [[nodiscard]] bool keep() const { return FKeep; }
  // Bytes of the reply that came so far.
  [[nodiscard]] qsizetype received() const { return FHeadSize + FBuffer.size(); }
  // Why it failed; empty while it has not.
  [[nodiscard]] const QString& error() const { return FError; }

 private:
  enum class Framing { Length, Chunked, Close };  // Close: the body ends with the connection

  Progress failed(const QString& message);
  QString tooLarge() const;
  bool parseHead();
  bool parseChunks(qsizetype& used);

  qint64 FMax;
  Progress FProgress = Progress::More;
  QString FError;
  bool FHeadParsed = false;
  Framing FFraming = Framing::Close;
  QByteArray FBuffer;       // a head (after interim ones), then the body
  qsizetype FScanned = 0;   // bytes of the buffer searched for the end of a head or line
  qsizetype FHeadSize = 0;  // of the reply's head and the interim ones, which left the buffer
  qint64 FLength = 0;       // of the body
  qsizetype FChunkAt = 0;   // the next chunk's size line, or its data once the size is read
  qint64 FChunkSize = -1;   // of the chunk whose data comes next; -1: its size line does
  QByteArray FChunks;       // the body of the chunks so far
  bool FHttp10 = false;
  QByteArray FConnection;  // the Connection header, in lower case
  HttpsResponse FResponse;
  bool FKeep = false;
};

}  // namespace vx
