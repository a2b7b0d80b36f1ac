// The reader of the service's HTTP replies on its own, fed as a connection
// feeds it: whole, and a byte at a time. (How a reply comes over TLS and what
// keeps its connection: HttpsKeepAliveTest.)
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "fuzz/HttpReplyCheck.h"
#include "service/HttpReply.h"

namespace {

using Progress = vx::HttpReplyReader::Progress;
using vxfuzz::httpreply::Outcome;
using vxfuzz::httpreply::read;

const QByteArray kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
const QByteArray kInterim = "HTTP/1.1 100 Continue\r\n\r\n";

struct ReplyCase {
  const char* name;
  QByteArray stream;
  qint64 limit;
  Progress progress;
  const char* errorOrBody;  // the error when it fails, else the body
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

const ReplyCase kReplies[] = {
    {"chunks, an extension and a trailer",
     kChunked + "2;x=1\r\nhe\r\n3\r\nllo\r\n0\r\nX-Sum: 1\r\n\r\n", 1 << 20, Progress::Complete,
     "hello"},
    {"a chunk whose data runs on past its size",
     kChunked + "5\r\nhelloXX0\r\n\r\n", 1 << 20, Progress::Failed,
     "Malformed chunked HTTP reply"},
    {"a chunk whose line end is cut", kChunked + "5\r\nhello\r", 1 << 20, Progress::More, ""},
    {"interim replies, then the reply", kInterim + kInterim + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
     1 << 20, Progress::Complete, "ok"},
    // 50 bytes of interim replies and 40 of the reply.
    {"interim replies count towards the limit",
     kInterim + kInterim + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 89, Progress::Failed,
     "The service reply is larger than the limit of 89 bytes"},
    {"a length beyond the limit once interim replies came",
     kInterim + kInterim + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", 89, Progress::Failed,
     "The service reply is larger than the limit of 89 bytes"},
};

class HttpReplyReading : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(HttpReplyReading, AByteAtATimeReadsAsWhole) {
  const ReplyCase& c = GetParam();
  for (const qsizetype piece : {c.stream.size(), qsizetype(1)}) {
    SCOPED_TRACE(piece == 1 ? "a byte at a time" : "whole");
    const Outcome o = read(c.stream, c.limit, piece);
    EXPECT_EQ(o.progress, c.progress) << qPrintable(vxfuzz::httpreply::describe(o));
    if (c.progress == Progress::Failed)
      EXPECT_EQ(o.error.toStdString(), c.errorOrBody);
    else if (c.progress == Progress::Complete)
      EXPECT_EQ(o.response.Body, QByteArray(c.errorOrBody));
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, HttpReplyReading, ::testing::ValuesIn(kReplies));

qint64 threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The least CPU time of a few readings of `stream` in pieces of 512 bytes.
qint64 readingCost(const QByteArray& stream) {
  qint64 best = std::numeric_limits<qint64>::max();
  for (int i = 0; i < 3; ++i) {
    const qint64 from = threadCpuNs();
    const Outcome o = read(stream, qint64(64) << 20, 512);
    best = std::min(best, threadCpuNs() - from);
    EXPECT_EQ(o.progress, Progress::Complete) << qPrintable(o.error);
  }
  return best;
}

// A line that comes in many pieces is looked through once, not again with
// each piece: four times the bytes cost about four times as much, not
// sixteen.
TEST(HttpReplyReader, ALongLineInManyPiecesCostsInProportionToItsLength) {
  struct Shape {
    const char* name;
    std::function<QByteArray(qsizetype)> make;  // about `n` bytes
  };
  const Shape shapes[] = {
      {"a chunk size with many leading zeros",
       [](qsizetype n) { return kChunked + QByteArray(n, '0') + "1\r\nx\r\n0\r\n\r\n"; }},
      {"a long trailer",
       [](qsizetype n) { return kChunked + "0\r\n" + QByteArray("X: y\r\n").repeated(n / 6) + "\r\n"; }},
      {"a long head",
       [](qsizetype n) {
         return "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX: " + QByteArray(n, 'y') + "\r\n\r\n";
       }},
  };
  for (const Shape& s : shapes) {
    const qint64 small = readingCost(s.make(512 * 1024));
    const qint64 large = readingCost(s.make(2048 * 1024));
    EXPECT_LT(large, 8 * small) << s.name << ": " << small / 1000 << " us, then " << large / 1000
                                << " us";
  }
}

}  // namespace
