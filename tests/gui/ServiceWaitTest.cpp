#include <QTimer>
#include <QtTest>

#include "service/HttpsClient.h"
#include "service/Soap.h"
#include "support/ServiceDouble.h"

// A service call on the main thread of a program with windows: while it waits
// for a slow reply, the windows' events go through, and a call that one of
// them makes meanwhile fails at once instead of waiting for the first.
class ServiceWaitTest : public QObject {
  Q_OBJECT

 private slots:
  void windowEventsGoThroughWhileAReplyIsAwaited() {
    vxtest::ServiceDouble d;
    QVERIFY(d.start());
    d.setDefault("GenerateKey", vxtest::ServiceReply::result("700001").delayed(400));
    vx::ServiceSettings s;
    s.Address = d.address();
    s.CaFile = d.caFile();
    vx::HttpsClient client(s);
    vx::HttpsRequest req;
    req.Url = QUrl("https://" + d.address() + "/OstrelServer/OstrelService.svc");
    req.Headers = {{"Content-Type", "text/xml; charset=utf-8"},
                   {"SOAPAction", "\"" + d.options().ns.toUtf8() + "/ILDataService/GenerateKey\""}};
    req.Body =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<GenerateKey xmlns=\"" +
        d.options().ns.toUtf8() + "\"/></s:Body></s:Envelope>";

    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    int ticks = 0;
    QString nested;
    QTimer timer;
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, &window, [&] {
      if (++ticks > 1) return;
      try {
        client.post(req);
        nested = "answered";
      } catch (const ESoapHttpError& e) {
        nested = e.Message;
      }
    });
    timer.start();
    const vx::HttpsResponse r = client.post(req);
    timer.stop();
    QCOMPARE(r.Status, 200);
    QVERIFY(r.Body.contains("<GenerateKeyResult>700001</GenerateKeyResult>"));
    QVERIFY2(ticks >= 2, qPrintable(QString::number(ticks)));
    QCOMPARE(nested, QStringLiteral("Another service call is waiting on this thread"));
    QCOMPARE(d.requestCount(), 1);
    // The connection is fit for the next call.
    QCOMPARE(client.post(req).Status, 200);
    QCOMPARE(d.handshakes(), 1);
  }
};

QTEST_MAIN(ServiceWaitTest)
#include "ServiceWaitTest.moc"
