// The service double as a program of its own, for tests of the whole
// executable: prints "PORT=<n>" once it listens and serves until it is ended.
// Every request is appended to the --log file as one line: the operation, then
// "OK" or the problems the double found. Given the server's configuration
// (--server-config), it works on that access-control database as the service
// does: the group moves and locks it carries out are written there.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include "platform/Exception.h"
#include "support/ServiceDouble.h"
#include "sync/BdDriver.h"

// Turns the options into the double's settings, installs the logging observer, starts the double
// and then stays in the event loop. An unusable server configuration or a failed start ends it
// with 1 before any PORT line is printed, so a caller waiting for that line has to watch for the
// exit as well.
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
  const QCommandLineOption journal(
      "journal", "File that receives one JSON line per request: the operation and its parameters.",
      "file");
  const QCommandLineOption rememberKeys("remember-keys",
                                        "List assigned keys again in the employee's key query.");
  const QCommandLineOption stats(
      "stats", "Count requests without keeping them; every line read from stdin is answered "
               "on stdout with \"requests=<n> handshakes=<n>\" (benchmarks).");
  const QCommandLineOption serverConfig(
      "server-config",
      "The access-control server's server.config (PostgreSQL): the database the group moves "
      "and locks are written to.",
      "file");
  const QCommandLineOption splitWrites(
      "split-writes", "Write the head and the body of each reply apart, without TCP_NODELAY.");
  const QCommandLineOption delayUs(
      "delay-us", "Time the service takes over each request (microseconds, default 0).", "n", "0");
  p.addOptions({certDir, cert, port, login, password, version, ns, log, journal, rememberKeys,
                stats, splitWrites, serverConfig, delayUs});
  p.process(app);

  vxtest::ServiceDouble::Options o;
  o.certDir = p.value(certDir);
  o.cert = p.value(cert);
  // Text that is no number gives 0, the same as the default. The port really used is printed from
  // d.port() further down.
  o.port = quint16(p.value(port).toUInt());
  o.login = p.value(login);
  o.password = p.value(password);
  o.version = p.value(version);
  // Set only when given, so that the default in Options survives; an option without a default
  // would yield an empty string here.
  if (p.isSet(ns)) o.ns = p.value(ns);
  o.rememberKeys = p.isSet(rememberKeys);
  // With --stats the requests are counted but not kept, so a long benchmark does not pile them up.
  o.record = !p.isSet(stats);
  o.splitWrites = p.isSet(splitWrites);
  o.delayUs = p.value(delayUs).toInt();
  if (p.isSet(serverConfig)) {
    // Read before the double starts, so a wrong file is reported at once and not at the first
    // request that writes.
    try {
      const TServConf c = TBdDriver::ReadServerConfig(p.value(serverConfig));
      if (!c.SqlServerLogin.isEmpty()) throw Exception("only a PostgreSQL database is served");
      const TPgConnParams pg = TBdDriver::ParsePgConnectionString(c.SQLConnectionString);
      o.database = {pg.Host, pg.Port, pg.Database, pg.Username, pg.Password};
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", qUtf8Printable(p.value(serverConfig)),
                   qUtf8Printable(messageOf(e)));
      return 1;
    }
  }
  vxtest::ServiceDouble d(o);
  const QString logFile = p.value(log);
  const QString journalFile = p.value(journal);
  if (!logFile.isEmpty() || !journalFile.isEmpty()) {
    // The file names are captured by value. The observer is in place before start(), so the first
    // request is logged too. Both files are opened and closed for each request, which lets a test
    // read complete lines while the program still runs.
    d.setObserver([logFile, journalFile](const vxtest::ServiceRequest& r) {
      if (!logFile.isEmpty()) {
        QFile f(logFile);
        if (f.open(QIODevice::Append))
          f.write((r.operation + " " +
                   (r.problems.isEmpty() ? QStringLiteral("OK") : r.problems.join("; ")))
                      .toUtf8() +
                  "\n");
      }
      if (!journalFile.isEmpty()) {
        QFile f(journalFile);
        if (!f.open(QIODevice::Append)) return;
        // A parameter is its text, or an object of its members; repeated members
        // (lists of ids) become arrays.
        std::function<QJsonValue(const vxtest::SoapNode&)> value =
            [&value](const vxtest::SoapNode& n) -> QJsonValue {
          // Tested before the children, since a nil element may have none either and would come
          // out as an empty string instead of null.
          if (n.nil) return QJsonValue::Null;
          if (n.children.isEmpty()) return n.text;
          QJsonObject o;
          for (const auto& c : n.children) {
            const QJsonValue v = value(c);
            // value() itself returns null, text or an object, so an array found here can only come
            // from earlier repeats. Members 1, 2, 3 of one name go from "1" to ["1","2"] to
            // ["1","2","3"]; a member that comes once stays a plain value.
            if (!o.contains(c.name)) {
              o.insert(c.name, v);
            } else {
              QJsonArray a = o.value(c.name).isArray() ? o.value(c.name).toArray()
                                                       : QJsonArray{o.value(c.name)};
              a.append(v);
              o.insert(c.name, a);
            }
          }
          return o;
        };
        QJsonObject params;
        // Parameters are not gathered into arrays as members are: of two with the same name the
        // last one stays.
        for (const auto& prm : r.params) params.insert(prm.name, value(prm));
        QJsonObject line{{"op", r.operation},
                         {"params", params},
                         {"problems", QJsonArray::fromStringList(r.problems)}};
        // Compact output has no line breaks of its own, so each request is exactly one line.
        f.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
      }
    });
  }
  if (!d.start()) {
    std::fprintf(stderr, "cannot listen\n");
    return 1;
  }
  std::printf("PORT=%u\n", unsigned(d.port()));
  // Stdout is fully buffered when it is a pipe, and without the flush the waiting test would not
  // see the port.
  std::fflush(stdout);
  // Declared outside the block so that the notifier lives until exec() returns; the handler refers
  // to it and to d.
  std::unique_ptr<QSocketNotifier> input;
  if (p.isSet(stats)) {
    input = std::make_unique<QSocketNotifier>(0, QSocketNotifier::Read);
    QObject::connect(input.get(), &QSocketNotifier::activated, [&d, &input] {
      char buf[256];
      const ssize_t n = ::read(0, buf, sizeof buf);
      // Input at its end stays readable, so the notifier is switched off or it would keep firing
      // until the loop has ended.
      if (n <= 0) {
        input->setEnabled(false);
        QCoreApplication::quit();  // the benchmark has gone
        return;
      }
      // Only line ends count, whatever the text. Two lines in one read get two answers, and a line
      // split over two reads gets one, when its end arrives.
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == '\n') std::printf("requests=%d handshakes=%d\n", d.requestCount(), d.handshakes());
      std::fflush(stdout);
    });
  }
  return app.exec();
}
