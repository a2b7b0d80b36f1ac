#pragma once

// The connection strings of the two databases: the PostgreSQL one that the
// server's configuration holds, read; the ODBC one for MS SQL Server, made.

#include <QString>

#include "sync/BdConnection.h"

class TConf;

// The Host, Port, Database, Username and Password items of a connection
// string, and its TLS items ("SSL Mode", "Root Certificate", "Trust Server
// Certificate"): see TPgConnParams. Items are separated by ";" or line breaks,
// names without regard to case, values optionally quoted; the first item of a
// name counts. Throws Exception on an SSL Mode it does not know, which must
// not be taken for a weaker one.
TPgConnParams ParsePgConnectionString(const QString& s);

// The ODBC connection string for MS SQL Server through FreeTDS; every value
// braced, so that ";" and "=" inside one cannot start another attribute.
QString MsSqlConnectionString(const TConf& Conf);

// FreeTDS's encryption for MS SQL Server: "require" (TLS or no connection)
// or "request" (TLS when the server offers it), from the "Encrypt" item of
// the connection-string element (true, yes, mandatory, strict; false, no,
// optional) and, without one, "require" unless the instance is on this
// machine. `given` tells whether the item was there. Throws Exception on a
// value it does not know.
QString MsSqlEncryption(const TConf& Conf, bool* given = nullptr);
