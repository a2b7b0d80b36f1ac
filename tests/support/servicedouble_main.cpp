// The service double as a program of its own, for tests of the whole
// executable: prints "PORT=<n>" once it listens and serves until it is ended.
// Every request is appended to the --log file as one line: the operation, then
// "OK" or the problems the double found.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "support/ServiceDouble.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser p;
  p.addHelpOption();
  const QCommandLineOption certDir("cert-dir", "Certificate folder (ca.pem, <cert>.pem/.key).",
                                   "dir");
  const QCommandLineOption cert("cert", "Certificate name (default good).", "name", "good");
  const QCommandLineOption port("port", "Port (default: a free one).", "port", "0");
  const QCommandLineOption login("login", "Expected login.", "login", "operator");
  const QCommandLineOption password("password", "Expected password.", "password", "secret");
  const QCommandLineOption version("version", "Server version to report.", "text", "4.2.1");
  const QCommandLineOption ns("namespace", "Service namespace.", "uri");
  const QCommandLineOption log("log", "File that receives one line per request.", "file");
  p.addOptions({certDir, cert, port, login, password, version, ns, log});
  p.process(app);

  vxtest::ServiceDouble::Options o;
  o.certDir = p.value(certDir);
  o.cert = p.value(cert);
  o.port = quint16(p.value(port).toUInt());
  o.login = p.value(login);
  o.password = p.value(password);
  o.version = p.value(version);
  if (p.isSet(ns)) o.ns = p.value(ns);
  vxtest::ServiceDouble d(o);
  const QString logFile = p.value(log);
  if (!logFile.isEmpty()) {
    d.setObserver([logFile](const vxtest::ServiceRequest& r) {
      QFile f(logFile);
      if (!f.open(QIODevice::Append)) return;
      f.write((r.operation + " " +
               (r.problems.isEmpty() ? QStringLiteral("OK") : r.problems.join("; ")))
                  .toUtf8() +
              "\n");
    });
  }
  if (!d.start()) {
    std::fprintf(stderr, "cannot listen\n");
    return 1;
  }
  std::printf("PORT=%u\n", unsigned(d.port()));
  std::fflush(stdout);
  return app.exec();
}
