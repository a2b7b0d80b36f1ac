// How replies travel to the service client: a server that writes the head of
// a reply and its body apart, without TCP_NODELAY, holds the body until the
// head is acknowledged, so a client that delays its acknowledgements waits
// 40 ms for every such reply.
#include <gtest/gtest.h>

#include <QElapsedTimer>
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
