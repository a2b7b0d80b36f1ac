#pragma once

// The connection strings of the two databases: the PostgreSQL one that the
// server's configuration holds, read; the ODBC one for MS SQL Server, made.

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "sync/BdConnection.h"

class TConf;

// The addresses a host name has on this machine; empty when it has none.
using THostResolver = std::function<QList<QHostAddress>(const QString& Name)>;
// The system's resolver.
QList<QHostAddress> ResolveHostName(const QString& Name);

// The Host, Port, Database, Username and Password items of a connection
// string, and its TLS items ("SSL Mode", "Root Certificate", "Trust Server
// Certificate"): see TPgConnParams. Items are separated by ";" or line breaks,
// names without regard to case, values optionally quoted; of an item given
// more than once the last counts, as in the service's own client
// (RepeatedConnectionItems names them). A host is on this machine when it is
// a socket folder, a loopback address, or a name `resolve` finds at loopback
// addresses only (without a resolver a name is away). Throws Exception on an
// SSL Mode it does not know, which must not be taken for a weaker one.
TPgConnParams ParsePgConnectionString(const QString& s, const THostResolver& resolve = {});

// The names of the items of a connection string given more than once, as
// written first.
QStringList RepeatedConnectionItems(const QString& s);

// The ODBC connection string for MS SQL Server through FreeTDS; every value
// braced, so that ";" and "=" inside one cannot start another attribute.
QString MsSqlConnectionString(const TConf& Conf, const THostResolver& resolve = {});

// FreeTDS's encryption for MS SQL Server: "require" (TLS or no connection)
// or "request" (TLS when the server offers it), from the "Encrypt" item of
// the connection-string element (true, yes, mandatory, strict; false, no,
// optional) and, without one, "require" unless the instance is on this
// machine (as ParsePgConnectionString decides with `resolve`). `given` tells
// whether the item was there. Throws Exception on a value it does not know.
QString MsSqlEncryption(const TConf& Conf, bool* given = nullptr,
                        const THostResolver& resolve = {});
