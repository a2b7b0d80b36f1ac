#pragma once

// What the window tests of the whole synchronisation window share: the
// program's folders in a temporary home, a private access-control database,
// and the start-up account on the fixture's slapd (or on `peer`: a slapd of
// the test's own, the domain controller over LDAPS), so the window made next
// opens one tab (on `base`, the peer's base when empty). Call from
// initTestCase; false with the reason.

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include "directory/Config.h"
#include "tests/support/ProgramSetup.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

namespace vxtest {

inline bool prepareMainWindow(const QTemporaryDir& home, VexmoraTestDb& db, const QString& dbPrefix,
                              QString* error, const QString& base = QString(),
                              const TestServers& srv = TestServers::instance(),
                              bool asWriter = false) {
  if (!srv.isValid()) {
    *error = "servers.env missing";
    return false;
  }
  for (const char* d : {"config", "data", "common"}) QDir().mkpath(home.filePath(d));
  qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
  qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
  qputenv("VX_COMMON_APPDATA", home.filePath("common").toUtf8());
  qputenv("VX_SERVICE_ADDRESS", "127.0.0.1:1");
  if (!db.create(dbPrefix)) {
    *error = db.error();
    return false;
  }
  if (!db.writeServerConfig(home.filePath("common"))) {
    *error = "server.config not written";
    return false;
  }
  ProgramSetup p = standardSetup();
  p.server = srv.ldapHost();
  p.ssl = srv.ldapUri().startsWith(QLatin1String("ldaps://"));
  p.port = p.ssl ? srv.ldapsPort() : srv.ldapPort();
  p.base = base.isEmpty() ? srv.baseDn() : base;
  p.user = asWriter ? srv.writerDn() : srv.adminDn();
  p.password = asWriter ? srv.writerPassword() : srv.adminPassword();
  if (!writeProgramSetup(p, error)) return false;
  CreateGlobalConfig();
  return true;
}

}  // namespace vxtest
