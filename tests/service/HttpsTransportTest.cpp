// How replies travel to the service client: a server that writes the head of
// a reply and its body apart, without TCP_NODELAY, holds the body until the
// head is acknowledged, so a client that delays its acknowledgements waits
// 40 ms for every such reply.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <algorithm>

#include "ServiceTestUtil.h"
#include "service/HttpsClient.h"

using namespace servicetest;
using vxtest::ServiceDouble;

namespace {

vx::HttpsRequest keyRequest(const ServiceDouble& d) {
  vx::HttpsRequest r;
  r.Url = QUrl(endpoint(d));
  r.Headers = {{"Content-Type", "text/xml; charset=utf-8"},
               {"SOAPAction", "\"" + d.options().ns.toUtf8() + "/ILDataService/GenerateKey\""}};
  r.Body =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<GenerateKey xmlns=\"" +
      d.options().ns.toUtf8() + "\"/></s:Body></s:Envelope>";
  return r;
}

// The shortest delayed acknowledgement the kernel makes: an exchange that
// took this long waited for one (or for a machine that is very busy).
constexpr qint64 kStallMs = 40;

struct Exchanges {
  int stalls = 0;
  QList<qint64> ms;
};

// `count` requests over one kept connection (made by a first request that is
// not counted), each timed.
Exchanges exchange(ServiceDouble& d, int count) {
  Exchanges out;
  vx::HttpsClient client(settingsFor(d));
  const vx::HttpsRequest req = keyRequest(d);
  EXPECT_EQ(client.post(req).Status, 200);
  for (int i = 0; i < count; ++i) {
    QElapsedTimer t;
    t.start();
    const vx::HttpsResponse r = client.post(req);
    const qint64 ms = t.elapsed();
    EXPECT_EQ(r.Status, 200);
    EXPECT_TRUE(r.Body.contains("<GenerateKeyResult>700001</GenerateKeyResult>")) << r.Body.data();
    out.ms << ms;
    if (ms >= kStallMs) ++out.stalls;
  }
  return out;
}

QString listed(const QList<qint64>& ms) {
  QStringList s;
  for (qint64 m : ms) s << QString::number(m);
  return s.join(' ');
}

}  // namespace

// The reply is whole in either case; what differs is whether the client made
// the server wait for its acknowledgement. A busy machine may stretch a few
// exchanges past the bound; one waited on every reply would stretch them all.
TEST(ReplyTransport, APeerThatWritesHeadAndBodyApartIsNeverKeptWaiting) {
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "head and body apart" : "in one write");
    ServiceDouble::Options o;
    o.splitWrites = split;
    ServiceDouble d(o);
    ASSERT_TRUE(d.start());
    constexpr int kCount = 30;
    const Exchanges x = exchange(d, kCount);
    EXPECT_LE(x.stalls, kCount / 5) << "ms per exchange: " << listed(x.ms).toStdString();
    EXPECT_EQ(d.handshakes(), 1);
    EXPECT_EQ(d.requestCount(), kCount + 1);
  }
}

namespace {

// The bytes of the key request, for a socket of the test's own.
QByteArray rawKeyRequest(const ServiceDouble& d) {
  const vx::HttpsRequest r = keyRequest(d);
  QByteArray b = "POST " + r.Url.path().toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& h : r.Headers) b += h.first + ": " + h.second + "\r\n";
  return b + "Content-Length: " + QByteArray::number(r.Body.size()) + "\r\n\r\n" + r.Body;
}

// Takes the whole replies off the front of `in`, each cut by its Content-Length.
QList<QByteArray> takeReplies(QByteArray& in) {
  QList<QByteArray> out;
  for (;;) {
    const qsizetype end = in.indexOf("\r\n\r\n");
    if (end < 0) return out;
    const qsizetype at = in.left(end).toLower().indexOf("content-length:");
    const qsizetype eol = in.indexOf('\r', at);
    const qsizetype len = at < 0 ? 0 : in.mid(at + 15, eol - at - 15).trimmed().toLongLong();
    if (in.size() < end + 4 + len) return out;
    out << in.left(end + 4 + len);
    in.remove(0, end + 4 + len);
  }
}

bool openRaw(QSslSocket& s, const ServiceDouble& d) {
  QSslConfiguration c = QSslConfiguration::defaultConfiguration();
  c.setCaCertificates(QSslCertificate::fromPath(d.caFile()));
  s.setSslConfiguration(c);
  s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), d.port());
  return s.waitForEncrypted(10000);
}

}  // namespace

// Requests sent one after the other without waiting for the replies
// (pipelined) are answered each whole and in their order, also by a double
// that writes head and body apart while more requests come in.
TEST(ReplyTransport, PipelinedRequestsAreAnsweredWholeAndInOrder) {
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "head and body apart" : "in one write");
    ServiceDouble::Options o;
    o.splitWrites = split;
    ServiceDouble d(o);
    ASSERT_TRUE(d.start());
    constexpr int kCount = 40;
    QList<QByteArray> expected;
    for (int i = 0; i < kCount; ++i) {
      d.script("GenerateKey", vxtest::ServiceReply::result(QString::number(900000 + i)));
      expected << "<GenerateKeyResult>" + QByteArray::number(900000 + i) + "</GenerateKeyResult>";
    }
    QSslSocket s;
    ASSERT_TRUE(openRaw(s, d)) << s.errorString().toStdString();
    const QByteArray request = rawKeyRequest(d);
    for (int i = 0; i < kCount; ++i) {
      s.write(request);
      s.flush();  // each on its way while the double answers the ones before
    }
    QByteArray in;
    QList<QByteArray> replies;
    while (replies.size() < kCount) {
      ASSERT_TRUE(s.waitForReadyRead(10000)) << replies.size() << " replies";
      in += s.readAll();
      replies += takeReplies(in);
    }
    QList<QByteArray> results;
    for (const QByteArray& r : replies) {
      EXPECT_TRUE(r.startsWith("HTTP/1.1 200 ")) << r.constData();
      EXPECT_TRUE(r.endsWith("</s:Envelope>")) << r.constData();
      const qsizetype from = r.indexOf("<GenerateKeyResult>");
      results << r.mid(from, r.indexOf("</GenerateKeyResult>") + 20 - from);
    }
    EXPECT_EQ(results, expected);
  }
}

// A processing time holds each reply back, and the requests of one connection
// are worked on in turn: two sent together are answered in their order, the
// second a whole processing time after the first.
TEST(ReplyTransport, AProcessingTimeHoldsTheRepliesOfAConnectionInTurn) {
  ServiceDouble::Options o;
  o.delayUs = 200000;
  ServiceDouble d(o);
  ASSERT_TRUE(d.start());
  d.script("GenerateKey", vxtest::ServiceReply::result("800001"));
  d.script("GenerateKey", vxtest::ServiceReply::result("800002"));
  QSslSocket s;
  ASSERT_TRUE(openRaw(s, d)) << s.errorString().toStdString();
  const QByteArray both = rawKeyRequest(d) + rawKeyRequest(d);
  QElapsedTimer t;
  t.start();
  s.write(both);
  QByteArray in;
  qint64 firstMs = -1;
  while (in.count("HTTP/1.1 ") < 2 || !in.trimmed().endsWith("</s:Envelope>")) {
    ASSERT_TRUE(s.waitForReadyRead(10000)) << in.constData();
    in += s.readAll();
    if (firstMs < 0) firstMs = t.elapsed();
  }
  const qint64 bothMs = t.elapsed();
  EXPECT_GE(firstMs, 200);
  EXPECT_GE(bothMs, 400);
  EXPECT_LT(in.indexOf(">800001<"), in.indexOf(">800002<")) << in.constData();
  EXPECT_GE(in.indexOf(">800001<"), 0) << in.constData();
  EXPECT_EQ(d.requestCount(), 2);
}
