#pragma once

// The connection strings of the two databases: the PostgreSQL one that the
// server's configuration holds, read; the ODBC one for MS SQL Server, made.

#include <QString>

#include "sync/BdConnection.h"

class TConf;

// The Host, Port, Database, Username and Password items of a connection
// string: items separated by ";" or line breaks, names without regard to case,
// values optionally quoted; the first item of a name counts.
TPgConnParams ParsePgConnectionString(const QString& s);

// The ODBC connection string for MS SQL Server through FreeTDS; every value
// braced, so that ";" and "=" inside one cannot start another attribute.
QString MsSqlConnectionString(const TConf& Conf);
