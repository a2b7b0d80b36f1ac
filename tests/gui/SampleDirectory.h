#pragma once

// What the sample templates' scripts need of a directory: a unit of its own in
// the slapd of the tests holding a manager (cn=Boss), a POSIX group (staff,
// gid 3000) and an account (uid=old, uid 1500), and a connection bound as the
// administrator with the POSIX id ranges 1000-2000 and 3000-4000.

#include <QString>
#include <QUuid>
#include <memory>

#include "directory/Config.h"
#include "directory/Connection.h"
#include "tests/directory/ConnectionTestSupport.h"
#include "tests/support/TestServers.h"

namespace vxtest {

struct SampleDirectory {
  explicit SampleDirectory(const QString& prefix) {
    const TestServers& srv = TestServers::instance();
    base = "ou=" + prefix + "-" + QUuid::createUuid().toString(QUuid::Id128).left(10) + "," +
           srv.baseDn();
    const QString ldif =
        "dn: " + base + "\nobjectClass: organizationalUnit\nou: " + base.section(',', 0, 0).mid(3) +
        "\n\ndn: cn=Boss," + base + "\nobjectClass: person\ncn: Boss\nsn: Boss\n\n" +
        "dn: cn=staff," + base + "\nobjectClass: posixGroup\ncn: staff\ngidNumber: 3000\n\n" +
        "dn: uid=old," + base +
        "\nobjectClass: account\nobjectClass: posixAccount\nuid: old\ncn: old\n"
        "uidNumber: 1500\ngidNumber: 3000\nhomeDirectory: /home/old\n\n";
    ok = ldapModify(srv, ldif, &output);
    TAccount* account = config.account();
    account->WriteInteger("Posix\\IdType", 2);
    account->WriteInteger("Posix\\FirstUID", 1000);
    account->WriteInteger("Posix\\LastUID", 2000);
    account->WriteInteger("Posix\\FirstGID", 3000);
    account->WriteInteger("Posix\\LastGID", 4000);
    connection = std::make_unique<TConnection>(account);
    connection->SetServer(srv.ldapHost());
    connection->SetPort(srv.ldapPort());
    connection->SetUser(srv.adminDn());
    connection->SetPassword(srv.adminPassword());
    connection->Base = base;
    connection->Connect();
  }

  ConfigFixture config;
  std::unique_ptr<TConnection> connection;
  QString base;
  bool ok = false;
  QString output;  // of the load
};

}  // namespace vxtest
