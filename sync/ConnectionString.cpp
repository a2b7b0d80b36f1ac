#include "sync/ConnectionString.h"

#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QStringList>

#include "platform/Exception.h"
#include "sync/Conf.h"

namespace {

QString odbcValue(const QString& v) {
  // Braces keep ";" and "=" inside a value from starting another attribute.
  QString s = v;
  s.replace(QLatin1Char('}'), QStringLiteral("}}"));
  return QLatin1Char('{') + s + QLatin1Char('}');
}

QString unquote(const QString& value) {
  const QString v = value.trimmed();
  if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) &&
      v.back() == v.front()) {
    QString inner = v.mid(1, v.size() - 2);
    inner.replace(QString(2, v.front()), QString(v.front()));
    return inner;
  }
  return v;
}

// One item of a connection string: its name in lower case, the same without
// blanks (the TLS items are known with and without them, "SSL Mode" and
// "SslMode", as the service's own client takes them), and its value.
struct TConnItem {
  QString name;
  QString key;
  QString value;
};

// Items split at semicolons (line breaks also separate; blanks at the start of
// an item are skipped; empty items are dropped; a semicolon inside single or
// double quotes does not split). The first item of a name counts.
QList<TConnItem> connectionItems(const QString& s) {
  QStringList items;
  QString cur;
  QChar quote;
  auto flush = [&] {
    qsizetype i = 0;
    while (i < cur.size() && (cur.at(i) == QLatin1Char(' ') || cur.at(i) == QLatin1Char('\t'))) ++i;
    const QString item = cur.mid(i);
    if (!item.isEmpty()) items << item;
    cur.clear();
  };
  for (const QChar ch : s) {
    if (!quote.isNull()) {
      if (ch == quote) quote = QChar();
      cur += ch;
    } else if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
      quote = ch;
      cur += ch;
    } else if (ch == QLatin1Char(';') || ch == QLatin1Char('\r') || ch == QLatin1Char('\n')) {
      flush();
    } else {
      cur += ch;
    }
  }
  flush();
  QList<TConnItem> out;
  QSet<QString> seen;
  for (const QString& item : items) {
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    TConnItem i;
    i.name = item.left(eq).trimmed().toLower();
    i.key = QString(i.name).remove(QLatin1Char(' '));
    if (seen.contains(i.key)) continue;
    seen.insert(i.key);
    i.value = unquote(item.mid(eq + 1));
    out << i;
  }
  return out;
}

// A host the password cannot leave the machine for: a Unix socket folder or
// a loopback address, by its text (a name that only resolves to loopback is
// not taken on trust). A list of hosts is local when each one is.
bool isLocalPgHost(const QString& hosts) {
  if (hosts.trimmed().isEmpty()) return true;  // libpq's default socket
  for (const QString& item : hosts.split(QLatin1Char(','))) {
    const QString h = item.trimmed();
    if (h.startsWith(QLatin1Char('/')) || h.startsWith(QLatin1Char('@'))) continue;
    if (h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) continue;
    const QHostAddress a(h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))
                             ? h.mid(1, h.size() - 2)
                             : h);
    if (a.isNull() || !a.isLoopback()) return false;
  }
  return true;
}

// The libpq sslmode for the connection string's "SSL Mode" (empty: none
// given). Without one, a server away from this machine is reached over TLS
// only, so that one that refuses TLS never gets the password; a local one as
// libpq does by default.
QString pgSslMode(const QString& given, const TPgConnParams& p) {
  if (given.isEmpty()) return isLocalPgHost(p.Host) ? QString() : QStringLiteral("require");
  static const char* const kModes[][2] = {
      {"disable", "disable"},     {"allow", "allow"},
      {"prefer", "prefer"},       {"require", "require"},
      {"verifyca", "verify-ca"},  {"verifyfull", "verify-full"},
      {"verify-ca", "verify-ca"}, {"verify-full", "verify-full"}};
  for (const auto& m : kModes)
    if (given.compare(QLatin1String(m[0]), Qt::CaseInsensitive) == 0) return QLatin1String(m[1]);
  throw Exception(QStringLiteral("Unknown SSL Mode \"%1\" in the connection string").arg(given));
}

}  // namespace

TPgConnParams ParsePgConnectionString(const QString& s) {
  TPgConnParams p;
  QString sslMode;
  bool trustServerCertificate = false;
  for (const TConnItem& item : connectionItems(s)) {
    const QString& name = item.name;
    const QString& key = item.key;
    const QString& value = item.value;
    if (key == QLatin1String("sslmode")) {
      sslMode = value;
    } else if (key == QLatin1String("rootcertificate")) {
      p.RootCertificate = value;
    } else if (key == QLatin1String("trustservercertificate")) {
      trustServerCertificate = value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    } else if (name == QLatin1String("host")) {
      p.Host = value;
    } else if (name == QLatin1String("port")) {
      bool ok = false;
      const int port = value.toInt(&ok);
      p.Port = ok && port > 0 && port < 65536 ? port : 0;
    } else if (name == QLatin1String("database")) {
      p.Database = value;
    } else if (name == QLatin1String("username")) {
      p.Username = value;
    } else if (name == QLatin1String("password")) {
      p.Password = value;
    }
  }
  p.SslMode = pgSslMode(sslMode, p);
  // With a Root Certificate libpq checks the chain in every mode that uses
  // TLS; "Trust Server Certificate" takes that check away from Require only,
  // never from the modes that are asked to verify.
  if (trustServerCertificate && p.SslMode == QLatin1String("require")) p.RootCertificate.clear();
  // libpq takes the path in quotes, but the client library passes the options
  // on with every ";" turned into a blank.
  if (p.RootCertificate.contains(QLatin1Char(';')))
    throw Exception(QStringLiteral("The Root Certificate path must not contain \";\": ") +
                    p.RootCertificate);
  return p;
}

QString MsSqlEncryption(const TConf& Conf, bool* given) {
  QString encrypt;
  for (const TConnItem& item : connectionItems(Conf.SQLConnectionString))
    if (item.key == QLatin1String("encrypt")) encrypt = item.value.toLower();
  if (given) *given = !encrypt.isEmpty();
  if (encrypt.isEmpty()) {
    // The host part of "host\instance", "host,port" or "tcp:host,port".
    QString host = Conf.SqlServerInstance.trimmed();
    if (host.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive)) host = host.mid(4);
    host = host.section(QLatin1Char('\\'), 0, 0).section(QLatin1Char(','), 0, 0).trimmed();
    const bool local = host == QLatin1String(".") ||
                       host.compare(QLatin1String("(local)"), Qt::CaseInsensitive) == 0 ||
                       isLocalPgHost(host);
    return local ? QStringLiteral("request") : QStringLiteral("require");
  }
  if (encrypt == QLatin1String("true") || encrypt == QLatin1String("yes") ||
      encrypt == QLatin1String("mandatory") || encrypt == QLatin1String("strict"))
    return QStringLiteral("require");
  if (encrypt == QLatin1String("false") || encrypt == QLatin1String("no") ||
      encrypt == QLatin1String("optional"))
    return QStringLiteral("request");
  throw Exception(QStringLiteral("Unknown Encrypt \"%1\" in the connection string").arg(encrypt));
}

// Encryption "require": the login goes only inside TLS, and a server that
// refuses it gets nothing; "request" takes TLS when the server offers it.
QString MsSqlConnectionString(const TConf& Conf) {
  return QStringLiteral("DRIVER={FreeTDS};SERVER=") + odbcValue(Conf.SqlServerInstance) +
         QStringLiteral(";DATABASE={VexmoraDb};UID=") + odbcValue(Conf.SqlServerLogin) +
         QStringLiteral(";PWD=") + odbcValue(Conf.SqlServerPassword) +
         QStringLiteral(";TDS_Version=7.4;ClientCharset=UTF-8;Encryption=") + MsSqlEncryption(Conf);
}
