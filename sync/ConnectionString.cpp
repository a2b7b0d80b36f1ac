#include "sync/ConnectionString.h"

#include <QSet>
#include <QStringList>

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

}  // namespace

TPgConnParams ParsePgConnectionString(const QString& s) {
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

  TPgConnParams p;
  QSet<QString> seen;
  for (const QString& item : items) {
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    const QString name = item.left(eq).trimmed().toLower();
    if (seen.contains(name)) continue;  // the first item of a name counts
    seen.insert(name);
    const QString value = unquote(item.mid(eq + 1));
    if (name == QLatin1String("host")) {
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
  return p;
}

// Encryption "request": the login and the data are encrypted whenever the
// server offers it, never sent in clear to a server that could do better.
QString MsSqlConnectionString(const TConf& Conf) {
  return QStringLiteral("DRIVER={FreeTDS};SERVER=") + odbcValue(Conf.SqlServerInstance) +
         QStringLiteral(";DATABASE={VexmoraDb};UID=") + odbcValue(Conf.SqlServerLogin) +
         QStringLiteral(";PWD=") + odbcValue(Conf.SqlServerPassword) +
         QStringLiteral(";TDS_Version=7.4;ClientCharset=UTF-8;Encryption=request");
}
