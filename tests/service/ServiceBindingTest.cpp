// The bindings against the HTTPS double: how replies of every shape read back,
// which certificates are trusted, and the time-outs.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QTcpServer>
#include <QThread>
#include <QXmlStreamWriter>
#include <functional>

#include "ServiceTestUtil.h"
#include "service/HttpsClient.h"
#include "service/OstrelService.h"

using namespace servicetest;
using vxtest::ServiceDouble;
using vxtest::ServiceReply;

namespace {

// Both services work over the same rio, so a header added to it serves a call on either. hdr keeps
// ownership and header() passes a bare pointer, so a Bound has to live until the call is over. The
// tests that send a header add it again before each call.
struct Bound {
  std::shared_ptr<THTTPRIO> rio;
  std::shared_ptr<IOstrelService> svc;
  std::shared_ptr<IOstrelConfigurationService> conf;
  std::unique_ptr<Security> hdr;
  void header() { rio->AddHeader(hdr.get()); }
};

// The settings reach the client through its constructor, but the three time-outs are copied onto
// rio by hand. Settings therefore have to be final before this is called. Login and password come
// from the double's own options, so they match what it expects, and the header's time is taken
// once, here, for all later calls.
Bound bind(const ServiceDouble& d, const vx::ServiceSettings& s) {
  Bound b;
  b.rio = std::make_shared<THTTPRIO>(std::make_shared<vx::HttpsClient>(s), s.Namespace);
  b.rio->ConnectTimeout = s.ConnectTimeout;
  b.rio->SendTimeout = s.SendTimeout;
  b.rio->ReceiveTimeout = s.ReceiveTimeout;
  b.svc = GetIOstrelService(false, endpoint(d), b.rio);
  b.conf = GetIOstrelConfigurationService(false, endpoint(d), b.rio);
  b.hdr = NewSecurityHeader(d.options().login, d.options().password, QDateTime::currentDateTime());
  return b;
}

QString keyNs() {
  return vx::soap::kKeysNs;
}

}  // namespace

TEST(ServiceReplies, ResultsReadBack) {
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  Bound b = bind(d, settingsFor(d));
  const TXSString version("Version");

  // Connect and GenerateKey: plain values.
  b.header();
  // Connect is not scripted here, so the double answers by itself with the connection id from its
  // options.
  EXPECT_EQ(b.svc->Connect(), d.options().connectionId);
  // 9000000001 is above 4294967295, so a result cut down to 32 bits would not compare equal.
  d.script("GenerateKey", ServiceReply::result("9000000001"));
  b.header();
  EXPECT_EQ(b.svc->GenerateKey(), 9000000001LL);

  // GetVariable: a record with a value, nil, absent, a record without a value.
  struct VarCase {
    const char* name;
    ServiceReply reply;
    bool record;
    const char* value;  // nullptr: no value
  } vars[] = {
      {"value",
       ServiceReply::result(
           QStringLiteral("<a:Value xmlns:a=\"%1\">7.1</a:Value>").arg(vx::soap::kEntityNs)),
       true, "7.1"},
      {"nil result", ServiceReply::nil(), false, nullptr},
      {"missing result", ServiceReply::missing(), false, nullptr},
      {"record without value",
       ServiceReply::result(
           QStringLiteral("<a:Name xmlns:a=\"%1\">Version</a:Name>").arg(vx::soap::kEntityNs)),
       true, nullptr},
  };
  for (const auto& c : vars) {
    d.script("GetVariable", c.reply);
    b.header();
    const auto v = b.svc->GetVariable(&version);
    // A nil result and a missing one both read as a null record. Fatal on a mismatch, since the
    // lines below dereference v.
    ASSERT_EQ(v != nullptr, c.record) << c.name;
    if (!v) continue;
    if (c.value) {
      ASSERT_NE(v->Value(), nullptr) << c.name;
      EXPECT_EQ(v->Value()->Text, c.value);
    } else {
      // The record exists but lacks the member: the pointer is null and the Specified flag is
      // false. This keeps "no value" apart from "no record".
      EXPECT_EQ(v->Value(), nullptr) << c.name;
      EXPECT_FALSE(v->Value_Specified()) << c.name;
    }
  }

  // The employee's keys: items in order, absent members unset, empty and nil lists.
  d.script(
      "GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees",
      ServiceReply::result(
          QStringLiteral("<a:AcsKeyInfo xmlns:a=\"%1\"><a:KeyNumber>5</a:KeyNumber>"
                         "<a:StartDate>2024-01-01T00:00:00+03:00</a:StartDate><a:IsLost>true</"
                         "a:IsLost></a:AcsKeyInfo>"
                         "<a:AcsKeyInfo xmlns:a=\"%1\"><a:KeyNumber>6</a:KeyNumber></a:AcsKeyInfo>")
              .arg(keyNs())));
  b.header();
  auto keys = b.svc->GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees("e", false, false);
  // Fatal, because both items are indexed below.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0]->KeyNumber(), 5);
  ASSERT_NE(keys[0]->StartDate(), nullptr);
  // Midnight at +03:00 is 21:00 UTC on 31 December 2023, so a value shifted to UTC would give the
  // wrong day.
  EXPECT_EQ(keys[0]->StartDate()->AsDateTime.date(), QDate(2024, 1, 1));
  EXPECT_TRUE(keys[0]->IsLost());
  EXPECT_EQ(keys[1]->KeyNumber(), 6);
  EXPECT_EQ(keys[1]->StartDate(), nullptr);
  // An absent IsLost is told from a false one by its Specified flag, so the flag is tested instead
  // of the value.
  EXPECT_FALSE(keys[1]->IsLost_Specified());
  // An empty result element and a nil one give the same empty list; callers cannot tell them apart
  // and need no null check.
  for (const ServiceReply& r : {ServiceReply::result(QString()), ServiceReply::nil()}) {
    d.script("GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees", r);
    b.header();
    EXPECT_TRUE(
        b.svc->GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees("e", false, false).empty());
  }

  // Operations without a result accept an empty response element.
  b.header();
  EXPECT_NO_THROW(b.conf->ReindexKeys("e"));

  // The double notes what is wrong with a request in its record, so a call can succeed and still
  // have problems. Checking at the end covers all the calls of this test.
  for (const auto& r : d.requests())
    EXPECT_TRUE(r.problems.isEmpty())
        << r.operation.toStdString() << ": " << r.problems.join("; ").toStdString();
}

namespace {

// A detail as the service writes it: the exception element in its namespace.
QString faultDetail(const char* name, const QString& clrNamespace) {
  // The multi-argument arg() fills all the places in one pass, so a percent sign inside an
  // inserted URI is not taken for a place marker. The element name and namespace together select
  // the fault class; the same name in another namespace does not match.
  return QStringLiteral(
             "<%1 xmlns=\"%2\" xmlns:z=\"%3\" z:FactoryType=\"z:%1\">"
             "<Message>gone</Message></%1>")
      .arg(name, vx::soap::kDataContractBase + clrNamespace, vx::soap::kSerializationNs);
}

}  // namespace

TEST(ServiceReplies, FailuresBecomeErrors) {
  const QString exceptions = "Quellmark.Vexmora.DAL.Entities.Exceptions";
  // The class and the message are chosen separately. The detail picks the class, falling back to
  // ERemotableException if it names no declared fault. The message is the fault string, else the
  // detail, else the whole fault. So TimeoutException without a fault string keeps its class and
  // carries the detail as its message. HTTP 500 without an envelope, a dropped connection and a
  // reply nested 80000 deep are transport errors instead.
  struct Case {
    const char* name;
    ServiceReply reply;
    const char* cls;      // the fault class raised; null: a transport error
    const char* message;  // the message contains this
  } cases[] = {
      {"fault with a fault string", ServiceReply::fault("Employee not found"),
       "ERemotableException", "Employee not found"},
      {"fault without a fault string: its detail",
       ServiceReply::fault(QString(), "<DataNotFoundException>no such key</DataNotFoundException>"),
       "ERemotableException",
       "<detail><DataNotFoundException>no such key</DataNotFoundException></detail>"},
      {"fault with neither: the whole fault", ServiceReply::fault(QString()), "ERemotableException",
       "<faultcode>s:Client</faultcode>"},
      // A declared fault raises its class; the message is still the fault string.
      {"service fault",
       ServiceReply::fault("Key not found", faultDetail("DataNotFoundException", exceptions)),
       "DataNotFoundException", "Key not found"},
      {"platform fault",
       ServiceReply::fault("Bad id", faultDetail("ArgumentNullException", "System")),
       "ArgumentNullException", "Bad id"},
      {"declared fault without a fault string",
       ServiceReply::fault(QString(), faultDetail("TimeoutException", "System")),
       "TimeoutException", "<detail>"},
      {"fault name in another namespace",
       ServiceReply::fault("x", faultDetail("DataNotFoundException", "System")),
       "ERemotableException", "x"},
      {"a data contract, not a fault", ServiceReply::fault("x", faultDetail("Exception", "System")),
       "ERemotableException", "x"},
      {"HTTP 500 without an envelope", ServiceReply::http500(), nullptr, "HTTP 500"},
      {"a result nested deeper than any reply",
       ServiceReply::result(QString("<a>").repeated(80000) + QString("</a>").repeated(80000)),
       nullptr, "The elements are nested too deeply"},
      {"dropped connection", ServiceReply::drop(), nullptr, "closed"},
  };
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  Bound b = bind(d, settingsFor(d));
  // All rows run over one rio, so each row after the first also shows that the error before it
  // left the connection usable. The row after HTTP 500, for example, must still get its own reply.
  for (const auto& c : cases) {
    d.script("ReindexKeys", c.reply);
    b.header();
    try {
      b.conf->ReindexKeys("e");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ERemotableException& e) {
      // A null cls means that a transport error was expected. This has to be fatal, because the
      // next line compares cls as a string.
      ASSERT_NE(c.cls, nullptr) << c.name << ": " << e.what();
      // The exception is caught by its base, so the class object it reports tells which fault was
      // really raised.
      EXPECT_STREQ(e.ClassType()->Name, c.cls) << c.name;
      EXPECT_TRUE(e.Message.contains(c.message)) << c.name << ": " << e.what();
    } catch (const ESoapHttpError& e) {
      EXPECT_EQ(c.cls, nullptr) << c.name << ": " << e.what();
      EXPECT_TRUE(e.Message.contains(c.message)) << c.name << ": " << e.what();
    }
  }
}

TEST(ServiceReplies, FaultCarriesCodeAndDetail) {
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  Bound b = bind(d, settingsFor(d));
  d.script("ReindexKeys", ServiceReply::fault("Bad", "<x>1</x>"));
  b.header();
  try {
    b.conf->ReindexKeys("e");
    FAIL() << "no error";
  } catch (const ERemotableException& e) {
    EXPECT_EQ(e.Message, "Bad");
    // The fault code is kept as written, prefix included.
    EXPECT_EQ(e.FaultCode, "s:Client");
    EXPECT_TRUE(e.FaultDetail.contains("<x>1</x>"));
  }
}

TEST(ServiceReplies, DeclaredFaultReadsItsDetail) {
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  Bound b = bind(d, settingsFor(d));
  d.script("ReindexKeys",
           ServiceReply::fault(
               "Key not found",
               faultDetail("DataNotFoundException", "Quellmark.Vexmora.DAL.Entities.Exceptions")));
  b.header();
  // Catching the derived type proves that the object thrown is a DataNotFoundException, not just a
  // general fault that carries the name. A plain ERemotableException would pass this handler by
  // and fail the test.
  try {
    b.conf->ReindexKeys("e");
    ADD_FAILURE() << "no error";
  } catch (const DataNotFoundException& e) {
    EXPECT_TRUE(e.FactoryType_Specified());
    // The attribute's text is handed over as it stands, with its prefix; it is not resolved to a
    // namespace or cut to the bare name.
    EXPECT_EQ(e.FactoryType(), "z:DataNotFoundException");
  }
}

// The double takes the actions from the catalogue, so a wrong one shows.
TEST(ServiceReplies, DoubleChecksActionsAgainstTheCatalogue) {
  const QString ns = vx::ServiceSettings::defaultNamespace();
  struct Case {
    const char* op;
    QString action;
    const char* problem;  // the first problem the double reports
  } cases[] = {
      {"Connect", ns + "/IOstrelService/Connect", nullptr},
      {"Connect", ns + "/ILDataService/Connect", "SOAPAction"},
      {"GenerateKey", ns + "/IOstrelService/GenerateKey", "SOAPAction"},
      {"GetLicense", ns + "/ILDataService/GetLicense", "operation not served"},
  };
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  Bound b = bind(d, settingsFor(d));
  for (const auto& c : cases) {
    // Drops the requests of the previous row, so that the count of one below refers to this row
    // alone.
    d.clear();
    b.header();
    try {
      // Goes straight to rio, since the bindings would fill in the right action themselves. Errors
      // are swallowed: the outcome of the call does not matter, just what the double recorded
      // about the request.
      b.rio->Invoke(c.action, [&](QXmlStreamWriter& w) {
        w.writeDefaultNamespace(ns);
        w.writeEmptyElement(ns, c.op);
      });
    } catch (const Exception&) {
    }
    // Fatal, because first() needs a non-empty list.
    ASSERT_EQ(d.requests().size(), 1) << c.op;
    const QStringList problems = d.requests().first().problems;
    if (!c.problem)
      EXPECT_TRUE(problems.isEmpty()) << c.op << ": " << problems.join("; ").toStdString();
    else
      EXPECT_TRUE(!problems.isEmpty() && problems.first().startsWith(c.problem))
          << c.op << ": " << problems.join("; ").toStdString();
  }
}

TEST(ServiceReplies, SlowReplyFailsWithinTheReceiveTimeout) {
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  vx::ServiceSettings s = settingsFor(d);
  // Set before bind, which copies the time-outs. The unit is milliseconds, as with the elapsed
  // time below.
  s.ReceiveTimeout = 300;
  Bound b = bind(d, s);
  d.script("Connect", ServiceReply::result("late").delayed(3000));
  QElapsedTimer t;
  t.start();
  b.header();
  EXPECT_THROW(b.svc->Connect(), ESoapHttpError);
  // Well under the 3000 ms delay of the reply, so the call cannot have waited for it.
  EXPECT_LT(t.elapsed(), 2500);
  // Shows that the time-out ended the call and not an immediate error. The bound is 50 ms below
  // the setting to allow for timer precision.
  EXPECT_GE(t.elapsed(), 250);
}

TEST(ServiceReplies, SilentServerFailsWithinTheSendTimeout) {
  // A server that accepts the connection but never answers the TLS handshake.
  QTcpServer mute;
  // Listening is enough: the system completes the TCP connection from its queue, though nothing
  // here accepts or reads it. The connect step thus succeeds and the wait falls in the handshake,
  // where the send time-out applies.
  ASSERT_TRUE(mute.listen(QHostAddress::LocalHost));
  ServiceDouble d;  // only for its certificates
  vx::ServiceSettings s = settingsFor(d);
  s.SendTimeout = 300;
  auto client = std::make_shared<vx::HttpsClient>(s);
  THTTPRIO rio(client, s.Namespace);
  // Set on rio as well as in the settings, as bind does; rio does not get its time-outs from the
  // settings in these tests.
  rio.SendTimeout = 300;
  // The shared pointer has a deleter that does nothing, since rio lives on the stack. svc is
  // declared after rio and so is destroyed first, which keeps the pointer valid for as long as svc
  // holds it.
  auto svc =
      GetIOstrelService(false, QStringLiteral("https://127.0.0.1:%1/x").arg(mute.serverPort()),
                        std::shared_ptr<THTTPRIO>(&rio, [](THTTPRIO*) {}));
  QElapsedTimer t;
  t.start();
  EXPECT_THROW(svc->Connect(), ESoapHttpError);
  EXPECT_LT(t.elapsed(), 2500);
}

TEST(ServiceReplies, RefusedConnectionFails) {
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  // Read before close(), after which serverPort() gives 0.
  const quint16 port = probe.serverPort();
  // Listening and closing yields a port that was free a moment ago and has no listener now, so
  // connecting to it is refused.
  probe.close();
  ServiceDouble d;
  // No rio is passed, so the settings go to the function directly. The double is not started; it
  // serves just to build the settings.
  auto svc = GetIOstrelService(false, QStringLiteral("https://127.0.0.1:%1/x").arg(port), nullptr,
                               settingsFor(d));
  EXPECT_THROW(svc->Connect(), ESoapHttpError);
}

// ---- certificates -------------------------------------------------------------

namespace {

// SHA-256 over the DER form, so line breaks and other text in the PEM file do not affect it. The
// 32 bytes become lower-case hex pairs joined by colons, 95 characters in all. A file that cannot
// be opened gives an empty string, not a test failure.
QString fingerprint(const QString& pemFile) {
  QFile f(pemFile);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  const QSslCertificate c(f.readAll(), QSsl::Pem);
  return QString::fromLatin1(
      QCryptographicHash::hash(c.toDer(), QCryptographicHash::Sha256).toHex(':'));
}

struct TlsCase {
  const char* name;
  const char* cert;  // the double's certificate
  // Adjusts the settings made for the double before the client is built. It receives the double
  // too, because a pin is computed from certificate files that the double knows.
  std::function<void(vx::ServiceSettings&, const ServiceDouble&)> trust;
  bool ok;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TlsCase. Without it, failures would print the bytes of the struct.
void PrintTo(const TlsCase& c, std::ostream* os) {
  *os << c.name;
}

class ServiceTls : public ::testing::TestWithParam<TlsCase> {};

}  // namespace

TEST_P(ServiceTls, CertificateIsVerified) {
  const TlsCase& c = GetParam();
  ServiceDouble::Options o;
  o.cert = c.cert;
  ServiceDouble d(o);
  ASSERT_TRUE(d.start());
  vx::ServiceSettings s = settingsFor(d);
  // Has to run between settingsFor and bind: earlier there is nothing to adjust, later the client
  // already exists.
  c.trust(s, d);
  Bound b = bind(d, s);
  b.header();
  if (c.ok) {
    EXPECT_EQ(b.svc->Connect(), d.options().connectionId);
    // Exactly one request, so the handshake and the call went through without a retry.
    EXPECT_EQ(d.requests().size(), 1);
  } else {
    try {
      b.svc->Connect();
      ADD_FAILURE() << "connected";
    } catch (const ESoapHttpError& e) {
      // The failure names the certificate, not some other fault.
      EXPECT_TRUE(e.Message.contains("certificate", Qt::CaseInsensitive)) << e.what();
    }
    // The client must give up during the handshake, before it sends the login and password in the
    // header.
    EXPECT_TRUE(d.requests().isEmpty()) << "a request reached the server";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trust, ServiceTls,
    ::testing::Values(
        TlsCase{"CA-signed certificate", "good", [](vx::ServiceSettings&, const ServiceDouble&) {},
                true},
        TlsCase{"not trusted without the CA", "good",
                [](vx::ServiceSettings& s, const ServiceDouble&) { s.CaFile.clear(); }, false},
        TlsCase{"self-signed", "selfsigned", [](vx::ServiceSettings&, const ServiceDouble&) {},
                false},
        TlsCase{"expired", "expired", [](vx::ServiceSettings&, const ServiceDouble&) {}, false},
        TlsCase{"wrong name", "wronghost", [](vx::ServiceSettings&, const ServiceDouble&) {},
                false},
        TlsCase{"wrong name expected by the settings", "wronghost",
                [](vx::ServiceSettings& s, const ServiceDouble&) {
                  // PeerName takes the place of the address in the name check, so the certificate
                  // refused in the row above is accepted here while the CA is still required.
                  s.PeerName = "wrong.example.invalid";
                },
                true},
        TlsCase{"expected name that the certificate lacks", "good",
                [](vx::ServiceSettings& s, const ServiceDouble&) {
                  // The reverse: the certificate matches the address, but once a PeerName is set
                  // that name alone has to match.
                  s.PeerName = "vexmora.example.invalid";
                },
                false},
        TlsCase{"pinned self-signed certificate", "selfsigned",
                [](vx::ServiceSettings& s, const ServiceDouble& d) {
                  // Without the CA, the pin is the one thing left that can make this certificate
                  // acceptable.
                  s.CaFile.clear();
                  s.Pin = fingerprint(d.certFile());
                },
                true},
        TlsCase{"pin that does not match a trusted certificate", "good",
                [](vx::ServiceSettings& s, const ServiceDouble& d) {
                  // The certificate is signed by the trusted CA, but the pin belongs to another
                  // one. A pin is therefore a further condition, not an alternative to the CA.
                  s.Pin = fingerprint(d.options().certDir + "/selfsigned.pem");
                },
                false},
        TlsCase{"pin does not stand in for expiry", "expired",
                [](vx::ServiceSettings& s, const ServiceDouble& d) {
                  // The pin matches this very certificate, and it is still refused because its
                  // dates are checked separately.
                  s.Pin = fingerprint(d.certFile());
                },
                false},
        TlsCase{"malformed pin", "good",
                [](vx::ServiceSettings& s, const ServiceDouble&) { s.Pin = "abc"; }, false}),
    [](const ::testing::TestParamInfo<TlsCase>& i) {
      // GoogleTest accepts just letters, digits and underscores in these names, and they must be
      // unique. "CA-signed certificate" becomes CA_signed_certificate, so two cases that differ
      // only in punctuation would clash.
      std::string n = i.param.name;
      // isalnum is undefined for negative values, which a plain char can hold; hence the cast to
      // unsigned char.
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(ServiceSettingsEnv, ReadFromTheEnvironment) {
  // The surrounding spaces must be trimmed, while the port stays part of the address.
  qputenv("VX_SERVICE_ADDRESS", " 127.0.0.1:8443 ");
  qputenv("VX_SERVICE_NAMESPACE", "urn:test");
  qputenv("VX_SERVICE_RECEIVE_TIMEOUT", "1500");
  qputenv("VX_SERVICE_SEND_TIMEOUT", "-4");
  // Above 2147483647, so the size has to be parsed and stored in 64 bits.
  qputenv("VX_SERVICE_MAX_REPLY_SIZE", "100000000000");
  const vx::ServiceSettings s = vx::ServiceSettings::fromEnvironment();
  // The variables are removed before the first check, so a failed expectation cannot leave them
  // set for later tests. The two reads at the end also depend on this.
  qunsetenv("VX_SERVICE_MAX_REPLY_SIZE");
  qunsetenv("VX_SERVICE_ADDRESS");
  qunsetenv("VX_SERVICE_NAMESPACE");
  qunsetenv("VX_SERVICE_RECEIVE_TIMEOUT");
  qunsetenv("VX_SERVICE_SEND_TIMEOUT");
  EXPECT_EQ(s.Address, "127.0.0.1:8443");
  EXPECT_EQ(s.Namespace, "urn:test");
  EXPECT_EQ(s.ReceiveTimeout, 1500);
  EXPECT_EQ(s.SendTimeout, 180000);  // an unusable value keeps the default
  // No variable was set for this one, so it shows the default next to values that were read.
  EXPECT_EQ(s.ConnectTimeout, 2000);
  EXPECT_EQ(s.MaxReplySize, 100000000000LL);
  // With the variables gone a fresh read gives the defaults again, so nothing is kept from the
  // earlier call.
  EXPECT_EQ(vx::ServiceSettings::fromEnvironment().Address, "127.0.0.1");
  EXPECT_EQ(vx::ServiceSettings::fromEnvironment().MaxReplySize, 64 * 1024 * 1024);
}
