// The service double as a program of its own, as tests of the whole executable
// start it.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "ServiceTestUtil.h"
#include "service/VxSoapApi.h"
#include "support/TestServers.h"
#include "support/VexmoraTestDb.h"

namespace {

// The program is built beside the application, in the tests folder.
QString doubleProgram() {
  QString binDir = qEnvironmentVariable("VX_BINARY_DIR");
  if (binDir.isEmpty()) binDir = QFileInfo(vxtest::TestServers::appPath()).absolutePath();
  return binDir + "/tests/vx_service_double";
}

// Starts it and reads the port it listens on; 0 when it did not come up.
int startDouble(QProcess& p, const QStringList& args) {
  p.start(doubleProgram(), QStringList{"--cert-dir", vxtest::serviceCertDir()} + args);
  if (!p.waitForStarted(10000)) return 0;
  QByteArray out;
  while (!out.contains('\n') && p.waitForReadyRead(10000)) out += p.readAllStandardOutput();
  return out.startsWith("PORT=") ? out.mid(5).trimmed().toInt() : 0;
}

}  // namespace

TEST(ServiceDoubleProgram, ServesASession) {
  if (!QFile::exists(doubleProgram()))
    GTEST_SKIP() << "not built: " << doubleProgram().toStdString();
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString log = tmp.filePath("requests.log");
  QProcess p;
  const int port =
      startDouble(p, {"--login", "op", "--password", "pw", "--version", "9.9", "--log", log});
  ASSERT_NE(port, 0) << p.readAllStandardError().constData();

  {
    vx::ServiceSettings s;
    s.CaFile = vxtest::serviceCertDir() + "/ca.pem";
    TVxApi api(s);
    EXPECT_TRUE(api.Init(QStringLiteral("127.0.0.1:%1").arg(port), "op", "pw"));
    EXPECT_EQ(api.Version(), "Vexmora 9.9");
    EXPECT_TRUE(api.LockAcsEmployee({"e-1"}, false));
  }
  p.kill();
  p.waitForFinished(5000);

  QFile f(log);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts),
            QStringList({"Connect OK", "GetVariable OK", "LockAcsEmployee OK", "Disconnect OK"}));
}

// Given the server's configuration, the double changes that database as the
// service does: what it carries out is there, what the database refuses is
// answered with a fault and leaves it as it was.
TEST(ServiceDoubleProgram, WorksOnTheConfiguredDatabase) {
  if (!QFile::exists(doubleProgram()))
    GTEST_SKIP() << "not built: " << doubleProgram().toStdString();
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  vxtest::VexmoraTestDb db;
  ASSERT_TRUE(db.create("double")) << db.error().toStdString();
  const QString staff = "6a3f0c1e-2b4d-4e8f-9a10-3c5d7e9f1b20";
  const QString sales = "0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f60";
  const QString anna = "f1e2d3c4-b5a6-4978-8a9b-0c1d2e3f4a5b";
  ASSERT_TRUE(db.sql("INSERT INTO employeegroup (_id, name) VALUES ('" + staff + "', 'Staff'), ('" +
                     sales + "', 'Sales')"));
  ASSERT_TRUE(db.sql("INSERT INTO employee (_id, lastname, employeegroupid, islocked) VALUES ('" +
                     anna + "', 'Sokolova', '" + staff + "', true)"));
  ASSERT_TRUE(db.writeServerConfig(tmp.path()));
  QProcess p;
  const int port =
      startDouble(p, {"--server-config", tmp.filePath("Quellmark/Vexmora/server.config")});
  ASSERT_NE(port, 0) << p.readAllStandardError().constData();
  const auto state = [&] {
    return db.rows("SELECT employeegroupid, islocked FROM employee WHERE _id = '" + anna + "'");
  };
  {
    vx::ServiceSettings s;
    s.CaFile = vxtest::serviceCertDir() + "/ca.pem";
    TVxApi api(s);
    ASSERT_TRUE(api.Init(QStringLiteral("127.0.0.1:%1").arg(port), "operator", "secret"));
    EXPECT_TRUE(api.MoveEmployeeToGroup(sales, anna));
    EXPECT_TRUE(api.LockAcsEmployee({anna}, false));
    EXPECT_EQ(state(), QStringList{sales + "|false"});
    // No such group, no such employee.
    EXPECT_FALSE(api.MoveEmployeeToGroup("9b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d", anna));
    EXPECT_FALSE(api.LockAcsEmployee({anna, "9b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"}, true));
    EXPECT_EQ(state(), QStringList{sales + "|false"});
  }
  p.kill();
  p.waitForFinished(5000);
}
