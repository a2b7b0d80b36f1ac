// The CPU of one key-list read to the service without the network: the
// request envelope built, a reply of one key (as the service double answers a
// user with a key) parsed into its result. For callgrind:
//   valgrind --tool=callgrind --toggle-collect='oneCall()' build/tests/vx_bench_SoapCallBench
// then divide the Ir by --calls (default 1000).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "platform/DateTime.h"
#include "service/HttpsClient.h"
#include "service/OstrelService.h"
#include "service/SoapSecurity.h"

namespace {

const QByteArray kReply =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
    "<GetAcsKeysForEmployeeWithLostIncludeRemovedEmployeesResponse "
    "xmlns=\"http://quellmark.com/vexmora\">"
    "<GetAcsKeysForEmployeeWithLostIncludeRemovedEmployeesResult>"
    "<a:AcsKeyInfo xmlns:a=\"http://schemas.datacontract.org/2004/07/"
    "Quellmark.Vexmora.DAL.Entities.Entity.ACS.AcsKeys\">"
    "<a:EndDate>2031-01-01T00:00:00.000+03:00</a:EndDate><a:KeyNumber>7000123</a:KeyNumber>"
    "<a:StartDate>2024-03-10T09:15:30.250+03:00</a:StartDate></a:AcsKeyInfo>"
    "</GetAcsKeysForEmployeeWithLostIncludeRemovedEmployeesResult>"
    "</GetAcsKeysForEmployeeWithLostIncludeRemovedEmployeesResponse></s:Body></s:Envelope>";

struct Bench {
  std::shared_ptr<THTTPRIO> rio;
  std::shared_ptr<IOstrelService> svc;
  std::unique_ptr<Security> hdr;
  qint64 bytes = 0;
};

// Kept out of line, so that callgrind can collect it alone.
[[gnu::noinline]] size_t oneCall(Bench& b, const QString& id) {
  b.hdr->SetTimes(vx::currentLocalStamp());
  b.rio->AddHeader(b.hdr.get());
  return b.svc->GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees(id, false, false).size();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int calls = 1000;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); ++i)
    if (args[i] == "--calls") calls = args[i + 1].toInt();

  Bench b;
  b.rio = std::make_shared<THTTPRIO>(nullptr, QStringLiteral("http://quellmark.com/vexmora"));
  b.rio->Transport = [&b](const vx::HttpsRequest& req) {
    b.bytes += req.Body.size();
    vx::HttpsResponse r;
    r.Status = 200;
    r.Body = kReply;
    return r;
  };
  b.svc = GetIOstrelService(false, QStringLiteral("https://service.test/vexmora"), b.rio);
  b.hdr = NewSecurityHeader(QStringLiteral("operator"), QStringLiteral("secret"),
                            vx::currentLocalStamp());
  const QString id = QStringLiteral("5d0b1c2e-8f7a-4e3b-9a61-0c2d4e6f8a10");
  size_t keys = 0;
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < calls; ++i) keys += oneCall(b, id);
  std::printf("%d calls, %zu keys, %lld request bytes, %.2f us per call\n", calls, keys,
              static_cast<long long>(b.bytes), double(t.nsecsElapsed()) / 1000.0 / calls);
  return keys == size_t(calls) ? 0 : 1;
}
