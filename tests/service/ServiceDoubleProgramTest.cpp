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

TEST(ServiceDoubleProgram, ServesASession) {
  // The program is built beside the application, in the tests folder.
  QString binDir = qEnvironmentVariable("VX_BINARY_DIR");
  if (binDir.isEmpty()) binDir = QFileInfo(vxtest::TestServers::appPath()).absolutePath();
  const QString program = binDir + "/tests/vx_service_double";
  if (!QFile::exists(program)) GTEST_SKIP() << "not built: " << program.toStdString();
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString log = tmp.filePath("requests.log");
  QProcess p;
  p.start(program, {"--cert-dir", vxtest::serviceCertDir(), "--login", "op", "--password", "pw",
                    "--version", "9.9", "--log", log});
  ASSERT_TRUE(p.waitForStarted(10000));
  QByteArray out;
  while (!out.contains('\n') && p.waitForReadyRead(10000)) out += p.readAllStandardOutput();
  ASSERT_TRUE(out.startsWith("PORT=")) << out.constData() << p.readAllStandardError().constData();
  const int port = out.mid(5).trimmed().toInt();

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
