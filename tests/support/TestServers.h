#pragma once

#include <QHash>
#include <QProcess>
#include <QString>

// Connection facts of the loopback peers that the CTest fixture started
// (tests/fixtures/servers.sh). Values come from the KEY=value files it writes.
namespace vxtest {

class TestServers {
 public:
  // The main fixture: servers.env below VX_TEST_SERVERS_DIR.
  static const TestServers& instance();
  // The "ad" slapd: a stand-in for a domain controller (naming contexts in its
  // root DSE, the domain's cross-reference, memberOf, objectSid filters; see
  // start_ad_slapd in servers.sh). Same base, admin and password as the main one.
  static const TestServers& ad();
  // The Samba domain controller of tests/fixtures/addc.sh: LDAP_* as for a
  // slapd (LDAP_URI is its ldaps:// URI, LDAP_CA the CA its certificate is from)
  // and ADDC_* (names, realm, the fill's DNs and counts). Valid only inside its
  // network namespace, where the programs that use it run (addc.sh exec).
  static const TestServers& addc();
  // Why the DC cannot be used by this test run (not root, so no namespace);
  // empty when it must be there.
  static QString addcUnavailable();
  // addc.sh with the arguments after the command and the DC's folder
  // ("restart", "tls own", ...); false with its messages on stderr.
  static bool addcScript(const QStringList& args);

  // Any env file of the state folder, e.g. "main", "postgres" or the name given to
  // startSlapd().
  static TestServers load(const QString& name);
  // A KEY=value file anywhere.
  static TestServers loadFile(const QString& path);

  bool isValid() const { return !values_.isEmpty(); }
  QString value(const QString& key) const { return values_.value(key); }
  int intValue(const QString& key) const { return values_.value(key).toInt(); }

  QString ldapHost() const { return value("LDAP_HOST"); }
  int ldapPort() const { return intValue("LDAP_PORT"); }
  int ldapsPort() const { return intValue("LDAPS_PORT"); }
  QString ldapUri() const { return value("LDAP_URI"); }
  QString ldapsUri() const { return value("LDAPS_URI"); }
  QString baseDn() const { return value("LDAP_BASE"); }
  QString adminDn() const { return value("LDAP_ADMIN_DN"); }
  QString adminPassword() const { return value("LDAP_ADMIN_PW"); }
  // An account of the main slapd that may write everywhere but has the
  // server's ordinary size limit (500), as every account but the rootdn.
  QString writerDn() const { return value("LDAP_WRITER_DN"); }
  QString writerPassword() const { return value("LDAP_WRITER_PW"); }
  QString caFile() const { return value("LDAP_CA"); }
  QString certDir() const { return value("CERT_DIR"); }
  QString slapdLog() const { return value("SLAPD_LOG"); }

  QString pgHost() const { return value("PG_HOST"); }
  int pgPort() const { return intValue("PG_PORT"); }
  QString pgUser() const { return value("PG_USER"); }
  QString pgPassword() const { return value("PG_PASSWORD"); }
  QString pgDatabase() const { return value("PG_DB"); }
  QString pgSocketDir() const { return value("PG_SOCKET_DIR"); }
  QString pgBin() const { return value("PG_BIN"); }

  static QString stateDir();
  static QString sourceDir();
  static QString fixturesDir();
  static QString appPath();

  // Starts one more slapd in the state folder (e.g. with the "expired",
  // "wronghost" or "selfsigned" certificate, or a root DSE file) and returns
  // its facts; an invalid object when it did not start. Stop it with stopSlapd().
  static TestServers startSlapd(const QString& name, const QString& cert = "good",
                                const QString& rootDseLdif = QString());
  static void stopSlapd(const QString& name);
  // Starts a slapd started by startSlapd() again, over its database and on its
  // ports, after it was killed or stopped; false when it does not answer.
  static bool restartSlapd(const QString& name);
  // Stops (SIGSTOP) or continues a slapd started by startSlapd() and waits
  // until every thread of it has; false when it could not.
  static bool pauseSlapd(const QString& name, bool paused);

  // A PostgreSQL server of its own in `dir` (a folder that only it uses), for
  // tests that stop or restart the server; its facts (PG_*) or an invalid
  // object. Stop it with stopPostgres(dir). With `cert` (a path without .pem
  // and .key, e.g. certDir() + "/good") it offers TLS with that certificate.
  static TestServers startPostgres(const QString& dir, const QString& cert = {});
  static void stopPostgres(const QString& dir);

 private:
  QHash<QString, QString> values_;
};

// A slapd of a benchmark's own, loaded offline: configured by the fixture
// script (it needs the state folder's certificates, not a running fixture),
// stopped, then filled with slapadd -q and started again as often as needed.
// Stopped with the object.
class OfflineSlapd {
 public:
  explicit OfflineSlapd(const QString& name);
  ~OfflineSlapd();
  OfflineSlapd(const OfflineSlapd&) = delete;
  OfflineSlapd& operator=(const OfflineSlapd&) = delete;

  bool isValid() const { return facts_.isValid(); }
  // Admin DN and password, port.
  const TestServers& facts() const { return facts_; }
  // Its folder: slapd.conf and the database folder db.
  const QString& folder() const { return folder_; }
  QString config() const { return folder_ + "/slapd.conf"; }
  QString uri() const;
  // Stops it, empties the database and loads the LDIF file with the given
  // configuration (its own when empty).
  bool load(const QString& ldif, const QString& config = QString());
  // Starts it over its database and waits until it answers. With `log`, every
  // operation is written to that file (slapd -d 256).
  bool start(const QString& config = QString(), const QString& log = QString());
  void stop();

 private:
  TestServers facts_;
  QString folder_;
  QProcess slapd_;
};

// Runs an LDIF through ldapmodify -a as the fixture's admin; true on success.
bool ldapModify(const TestServers& s, const QString& ldif, QString* output = nullptr, bool add = true);

// ldapsearch -LLL below base (all entries, user attributes) as the fixture's
// admin, written to outFile; true on success, the tool's messages in output.
bool ldapSearch(const TestServers& s, const QString& base, const QString& outFile,
                QString* output = nullptr);

// The records of an LDIF file as libldap's reader finds them: ldapadd -n -v
// -c, which reads and lists every record and sends none (no server needed).
QString libldapRecords(const QString& ldifFile);

// Makes the fixture's slapd log an operation of the caller's own (an anonymous
// search of the root entry whose filter names `marker`) and waits until its log
// shows it: what the server received before, it has then logged. False when
// the search fails or the log does not show it within timeoutMs.
bool markSlapdLog(const TestServers& s, const QString& marker, int timeoutMs = 60000);

// Creates a fresh PostgreSQL database on the fixture server (or the given one)
// and returns its name.
QString createPgDatabase(const QString& prefix);
QString createPgDatabase(const QString& prefix, const TestServers& server);

// Runs statements through psql as the server's admin; false with psql's output.
bool psql(const TestServers& server, const QString& database, const QStringList& statements,
          QString* output = nullptr);
// Runs a script file through psql likewise, stopping at its first error.
bool psqlFile(const TestServers& server, const QString& database, const QString& file,
              QString* output = nullptr);

}  // namespace vxtest
