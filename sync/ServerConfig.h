#pragma once

// The Vexmora server's own configuration file, read (never written) to find
// its database.

#include <QString>
#include <QtGlobal>

// The database settings read from the server's configuration file.
struct TServConf {
  QString SqlServerInstance;
  QString SqlServerLogin;
  QString SqlServerPassword;
  QString SQLConnectionString;
};

// A larger file would only carry its size into the settings file.
constexpr qint64 kMaxServerConfigSize = 1 << 20;

// <common app data>/Quellmark/Vexmora/server.config
QString ServerConfigPath();

// Reads the four elements of server.config (children of the document element,
// their descendants' text included); throws Exception on a damaged file and on
// one larger than kMaxServerConfigSize.
TServConf ReadServerConfig(const QString& path);
