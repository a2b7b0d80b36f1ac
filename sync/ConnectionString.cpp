#include "sync/ConnectionString.h"

#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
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
// double quotes does not split). The last item of a name counts, in the place
// of the first; `repeated` gets the names given more than once.
QList<TConnItem> connectionItems(const QString& s, QStringList* repeated = nullptr) {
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
  QHash<QString, qsizetype> at;
  for (const QString& item : items) {
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    TConnItem i;
    i.name = item.left(eq).trimmed().toLower();
    i.key = QString(i.name).remove(QLatin1Char(' '));
    i.value = unquote(item.mid(eq + 1));
    if (const auto seen = at.constFind(i.key); seen != at.constEnd()) {
      if (repeated && !repeated->contains(out[*seen].name)) *repeated << out[*seen].name;
      out[*seen] = i;
      continue;
    }
    at.insert(i.key, out.size());
    out << i;
  }
  return out;
}

// Where one host of a list leads: a socket folder and a loopback address are
// on this machine by their text; a name only where every address it has is
// loopback, and then `pinned` is the first of them, the one to connect to.
bool isLocalHost(const QString& host, const THostResolver& resolve, QString& pinned) {
  pinned.clear();
  if (host.isEmpty() || host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@')))
    return true;
  const QString bare = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))
                           ? host.mid(1, host.size() - 2)
                           : host;
  if (const QHostAddress a(bare); !a.isNull()) return a.isLoopback();
  const QList<QHostAddress> found = resolve ? resolve(bare) : QList<QHostAddress>();
  if (found.isEmpty()) return false;
  for (const QHostAddress& a : found)
    if (!a.isLoopback()) return false;
  pinned = found.first().toString();
  return true;
}

// Decides for each host of the list whether it is on this machine: `Away`
// when one is not, and the addresses the local names are pinned to.
void placePgHosts(TPgConnParams& p, const THostResolver& resolve) {
  if (p.Host.trimmed().isEmpty()) return;  // libpq's default socket
  QStringList pinned;
  bool anyPinned = false;
  for (const QString& item : p.Host.split(QLatin1Char(','))) {
    QString address;
    if (!isLocalHost(item.trimmed(), resolve, address)) p.Away = true;
    anyPinned = anyPinned || !address.isEmpty();
    pinned << address;
  }
  if (anyPinned) p.HostAddr = pinned.join(QLatin1Char(','));
}

// The libpq sslmode for the connection string's "SSL Mode" (empty: none
// given). Without one, a server away from this machine is reached over TLS
// only, so that one that refuses TLS never gets the password; a local one as
// libpq does by default.
QString pgSslMode(const QString& given, const TPgConnParams& p) {
  if (given.isEmpty()) return p.Away ? QStringLiteral("require") : QString();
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

QList<QHostAddress> ResolveHostName(const QString& Name) {
  return QHostInfo::fromName(Name).addresses();
}

QStringList RepeatedConnectionItems(const QString& s) {
  QStringList repeated;
  (void)connectionItems(s, &repeated);
  return repeated;
}

TPgConnParams ParsePgConnectionString(const QString& s, const THostResolver& resolve) {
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
  placePgHosts(p, resolve);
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

QString MsSqlEncryption(const TConf& Conf, bool* given, const THostResolver& resolve) {
  QString encrypt;
  for (const TConnItem& item : connectionItems(Conf.SQLConnectionString))
    if (item.key == QLatin1String("encrypt")) encrypt = item.value.toLower();
  if (given) *given = !encrypt.isEmpty();
  if (encrypt.isEmpty()) {
    // The host part of "host\instance", "host,port" or "tcp:host,port".
    QString host = Conf.SqlServerInstance.trimmed();
    if (host.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive)) host = host.mid(4);
    host = host.section(QLatin1Char('\\'), 0, 0).section(QLatin1Char(','), 0, 0).trimmed();
    QString pinned;
    const bool local = host == QLatin1String(".") ||
                       host.compare(QLatin1String("(local)"), Qt::CaseInsensitive) == 0 ||
                       isLocalHost(host, resolve, pinned);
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
QString MsSqlConnectionString(const TConf& Conf, const THostResolver& resolve) {
  return QStringLiteral("DRIVER={FreeTDS};SERVER=") + odbcValue(Conf.SqlServerInstance) +
         QStringLiteral(";DATABASE={VexmoraDb};UID=") + odbcValue(Conf.SqlServerLogin) +
         QStringLiteral(";PWD=") + odbcValue(Conf.SqlServerPassword) +
         QStringLiteral(";TDS_Version=7.4;ClientCharset=UTF-8;Encryption=") +
         MsSqlEncryption(Conf, nullptr, resolve);
}
