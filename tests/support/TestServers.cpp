/*
 * Starts and stops the LDAP and PostgreSQL servers that tests talk to, and runs the command-line
 * tools that fill and query them. Connection facts travel through files: the fixture script runs
 * first, then load() or loadFile() reads KEY=value lines into a TestServers object, from which the
 * helpers take URI, credentials and paths. An object without values stands for a server that is
 * not there. OfflineSlapd keeps such facts and runs slapd through its own QProcess.
 */
#include "support/TestServers.h"

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QUuid>

namespace vxtest {

namespace {

QHash<QString, QString> readEnvFile(const QString& path) {
  QHash<QString, QString> values;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return values;
  while (!f.atEnd()) {
    const QString line = QString::fromUtf8(f.readLine()).trimmed();
    const int eq = line.indexOf('=');
    // Only the first '=' separates, so LDAP_BASE=dc=a,dc=b gives the key LDAP_BASE and the value
    // dc=a,dc=b. Lines with no key are skipped, and a repeated key keeps its last value.
    if (eq > 0) values.insert(line.left(eq), line.mid(eq + 1));
  }
  return values;
}

}  // namespace

QString TestServers::stateDir() {
  const QString env = qEnvironmentVariable("VX_TEST_SERVERS_DIR");
  return env.isEmpty() ? QStringLiteral(VX_TEST_SERVERS_DIR) : env;
}

QString TestServers::sourceDir() {
  const QString env = qEnvironmentVariable("VX_SOURCE_DIR");
  return env.isEmpty() ? QStringLiteral(VX_SOURCE_DIR) : env;
}

QString TestServers::fixturesDir() { return sourceDir() + "/tests/fixtures"; }

// VX_APP_PATH in the environment runs the tests against another build.
QString TestServers::appPath() {
  const QString env = qEnvironmentVariable("VX_APP_PATH");
  return env.isEmpty() ? QStringLiteral(VX_APP_PATH) : env;
}

const TestServers& TestServers::instance() {
  // Read once, at the first call: a later change to servers.env is not seen here, while load()
  // reads its file each time.
  static const TestServers servers = load("servers");
  return servers;
}

const TestServers& TestServers::ad() {
  static const TestServers servers = load("ad");
  return servers;
}

TestServers TestServers::load(const QString& name) {
  return loadFile(stateDir() + "/" + name + ".env");
}

TestServers TestServers::loadFile(const QString& path) {
  TestServers s;
  s.values_ = readEnvFile(path);
  // Inside the DC's namespace the loopback of the machine is not reachable:
  // PostgreSQL is, through its Unix socket.
  if (qEnvironmentVariableIsSet("VX_TEST_IN_ADDC") && s.values_.contains("PG_SOCKET_DIR"))
    s.values_.insert("PG_HOST", s.values_.value("PG_SOCKET_DIR"));
  return s;
}

const TestServers& TestServers::addc() {
  static const TestServers servers = qEnvironmentVariableIsSet("VX_TEST_IN_ADDC")
                                         ? loadFile(stateDir() + "/addc/addc.env")
                                         : TestServers();
  return servers;
}

QString TestServers::addcUnavailable() {
  if (::geteuid() != 0)
    return QStringLiteral("the Samba domain controller runs in a network namespace of its own, "
                          "which needs root (CI runs as root)");
  return QString();
}

bool TestServers::addcScript(const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  // The DC's folder goes between the command and the rest: {"tls", "own"} runs addc.sh with tls,
  // the folder, own. value(0) also copes with an empty list.
  p.start("bash", QStringList{fixturesDir() + "/addc.sh", args.value(0), stateDir() + "/addc"} +
                      args.mid(1));
  p.waitForFinished(300000);
  if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return true;
  qWarning("addc.sh %s failed: %s", qPrintable(args.join(' ')), p.readAll().constData());
  return false;
}

namespace {

// servers.sh with the arguments; false with its messages on stderr.
bool runFixtureScript(const QStringList& args) {
  QProcess p;
  p.start("bash", QStringList{TestServers::fixturesDir() + "/servers.sh"} + args);
  p.waitForFinished(180000);
  if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return true;
  qWarning("servers.sh %s failed: %s", qPrintable(args.join(' ')),
           p.readAllStandardError().constData());
  return false;
}

}  // namespace

TestServers TestServers::startSlapd(const QString& name, const QString& cert,
                                    const QString& rootDseLdif) {
  QStringList args{"slapd", stateDir(), name, cert};
  if (!rootDseLdif.isEmpty()) args << rootDseLdif;
  // Checked before the file is read: an env file left by an earlier slapd of this name would
  // otherwise pass for a running server.
  if (!runFixtureScript(args)) return TestServers();
  return load(name);
}

bool TestServers::restartSlapd(const QString& name) {
  return runFixtureScript({"slapd-again", stateDir(), name});
}

TestServers TestServers::startPostgres(const QString& dir, const QString& cert) {
  QStringList args{"postgres", dir};
  if (!cert.isEmpty()) args << cert;
  if (!runFixtureScript(args)) return TestServers();
  return loadFile(dir + "/postgres.env");
}

void TestServers::stopPostgres(const QString& dir) {
  runFixtureScript({"stop", dir});
}

bool TestServers::pauseSlapd(const QString& name, bool paused) {
  const qint64 pid = load(name).value("SLAPD_PID").toLongLong();
  // A missing env file or key gives pid 0, and kill() with 0 would signal the test's own process
  // group.
  if (pid <= 0 || ::kill(pid_t(pid), paused ? SIGSTOP : SIGCONT) != 0) return false;
  // The signal is sent at once but takes effect when each thread next runs:
  // until then the server may still answer.
  const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 10000) {
    bool all = true;
    for (const QString& t : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile stat(tasks + "/" + t + "/stat");
      if (!stat.open(QIODevice::ReadOnly)) continue;
      const QByteArray text = stat.readAll();
      // The state letter follows the command name, which stands in parentheses and may itself hold
      // spaces or parentheses, hence the search for the last one. In "812 (slapd) S 1" that is
      // index 10, and the letter is at 12.
      const char state = text.mid(text.lastIndexOf(')') + 2, 1).at(0);
      // Pausing wants 'T' in every thread, continuing wants it in none. One thread that differs
      // leads to another round after 5 ms, for up to 10 s.
      if ((state == 'T') != paused) all = false;
    }
    if (all) return true;
    QThread::msleep(5);
  }
  return false;
}

void TestServers::stopSlapd(const QString& name) {
  const TestServers s = load(name);
  const QString pid = s.value("SLAPD_PID");
  // This sends SIGTERM and does not wait for slapd to exit.
  if (!pid.isEmpty()) QProcess::execute("kill", {pid});
  QFile::remove(stateDir() + "/" + name + ".env");
}

OfflineSlapd::OfflineSlapd(const QString& name)
    : facts_(TestServers::startSlapd(name)),
      folder_(TestServers::stateDir() + "/slapd-" + name) {
  // facts_ was filled before this call removes the env file, so port and credentials stay known.
  // The pause gives slapd time to exit and release its port and database.
  TestServers::stopSlapd(name);
  QThread::msleep(500);
}

OfflineSlapd::~OfflineSlapd() {
  stop();
}

QString OfflineSlapd::uri() const {
  return QStringLiteral("ldap://127.0.0.1:%1").arg(facts_.ldapPort());
}

void OfflineSlapd::stop() {
  if (slapd_.state() == QProcess::NotRunning) return;
  slapd_.terminate();
  slapd_.waitForFinished(30000);
}

bool OfflineSlapd::load(const QString& ldif, const QString& config) {
  // slapadd -q writes the database files directly, so slapd must not be using them. It stays
  // stopped afterwards, until start() is called.
  stop();
  QProcess::execute("rm", {"-rf", folder_ + "/db"});
  QProcess::execute("mkdir", {"-p", folder_ + "/db"});
  return QProcess::execute("/usr/sbin/slapadd", {"-q", "-f", config.isEmpty() ? this->config() : config,
                                                 "-l", ldif}) == 0;
}

bool OfflineSlapd::start(const QString& config, const QString& log) {
  stop();
  if (log.isEmpty()) {
    slapd_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  } else {
    slapd_.setProcessChannelMode(QProcess::MergedChannels);
    slapd_.setStandardOutputFile(log);
  }
  // With -d, even at level 0, slapd stays in the foreground, so slapd_ remains its process and
  // stop() can terminate it.
  slapd_.start("/usr/sbin/slapd", {"-d", log.isEmpty() ? "0" : "256", "-f",
                                   config.isEmpty() ? this->config() : config, "-h", uri() + "/"});
  // A started process does not yet answer, so the root DSE is searched until that succeeds: up to
  // 100 tries with 100 ms after each failure, about 10 s when connections are refused at once.
  for (int i = 0; i < 100; ++i) {
    QProcess probe;
    probe.start("ldapsearch", {"-x", "-H", uri(), "-b", "", "-s", "base", "-LLL", "namingContexts"});
    if (probe.waitForFinished(10000) && probe.exitCode() == 0) return true;
    QThread::msleep(100);
  }
  return false;
}

namespace {

// The tools trust the peer's CA (an ldaps:// peer such as the DC).
void trustPeer(QProcess& p, const TestServers& s) {
  if (s.caFile().isEmpty()) return;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LDAPTLS_CACERT", s.caFile());
  p.setProcessEnvironment(env);
}

}  // namespace

bool ldapModify(const TestServers& s, const QString& ldif, QString* output, bool add) {
  QProcess p;
  trustPeer(p, s);
  QStringList args{"-x", "-H", s.ldapUri(), "-D", s.adminDn(), "-w", s.adminPassword()};
  if (add) args << "-a";
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("ldapmodify", args);
  p.write(ldif.toUtf8());
  // ldapmodify reads records until its input ends; with the channel left open it would wait for
  // more until the timeout.
  p.closeWriteChannel();
  p.waitForFinished(120000);
  if (output) *output = QString::fromUtf8(p.readAll());
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool ldapSearch(const TestServers& s, const QString& base, const QString& outFile,
                QString* output) {
  QProcess p;
  trustPeer(p, s);
  // Entries go straight to the file, which leaves only the tool's messages to be read for output.
  p.setStandardOutputFile(outFile);
  p.start("ldapsearch", {"-x", "-LLL", "-H", s.ldapUri(), "-D", s.adminDn(), "-w",
                         s.adminPassword(), "-b", base, "(objectClass=*)"});
  p.waitForFinished(120000);
  if (output) *output = QString::fromUtf8(p.readAllStandardError());
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString libldapRecords(const QString& ldifFile) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("ldapadd", {"-x", "-n", "-v", "-c", "-H", "ldap://127.0.0.1:1", "-f", ldifFile});
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAll());
}

bool markSlapdLog(const TestServers& s, const QString& marker, int timeoutMs) {
  QProcess p;
  trustPeer(p, s);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("ldapsearch", {"-x", "-LLL", "-H", s.ldapUri(), "-s", "base", "-b", "",
                         "(description=" + marker + ")", "1.1"});
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    qWarning("markSlapdLog: %s", p.readAll().constData());
    return false;
  }
  const QByteArray wanted = marker.toUtf8();
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    // The search may be answered before its line is in the file, so the whole file is read again
    // each round. The marker must be new to the log, or an older line would match at once.
    QFile log(s.slapdLog());
    if (log.open(QIODevice::ReadOnly) && log.readAll().contains(wanted)) return true;
    if (clock.elapsed() > timeoutMs) return false;
    QThread::msleep(20);
  }
}

QString createPgDatabase(const QString& prefix) {
  return createPgDatabase(prefix, TestServers::instance());
}

QString createPgDatabase(const QString& prefix, const TestServers& server) {
  // Twelve hex digits of a random UUID keep databases apart. The name goes into the SQL unquoted,
  // where PostgreSQL folds it to lower case, so the prefix must be lower case for the returned
  // name to match.
  const QString name =
      prefix + "_" + QUuid::createUuid().toString(QUuid::Id128).left(12).toLower();
  QString out;
  if (!psql(server, server.pgDatabase(), {"CREATE DATABASE " + name}, &out)) {
    qWarning("createPgDatabase: %s", qPrintable(out));
    return QString();
  }
  return name;
}

namespace {

bool runPsql(const TestServers& s, const QString& database, const QStringList& more,
             QString* output) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PGPASSWORD", s.pgPassword());
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  // A host that is a directory path makes psql use the Unix socket there, which is how
  // PG_SOCKET_DIR works as PG_HOST. ON_ERROR_STOP turns an SQL error in a script into a nonzero
  // exit code, which the result below depends on.
  const QStringList args = QStringList{"-h", s.pgHost(), "-p", QString::number(s.pgPort()), "-U",
                                       s.pgUser(), "-d", database, "-v", "ON_ERROR_STOP=1", "-q"} +
                           more;
  p.start(s.pgBin() + "/psql", args);
  p.waitForFinished(60000);
  if (output) *output = QString::fromUtf8(p.readAll());
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

bool psql(const TestServers& s, const QString& database, const QStringList& statements,
          QString* output) {
  QStringList args;
  // Each statement gets its own -c and so its own transaction: CREATE DATABASE cannot run inside a
  // transaction block, and what earlier statements committed stays when a later one fails.
  for (const QString& st : statements) args << "-c" << st;
  return runPsql(s, database, args, output);
}

bool psqlFile(const TestServers& s, const QString& database, const QString& file,
              QString* output) {
  return runPsql(s, database, {"-f", file}, output);
}

}  // namespace vxtest
