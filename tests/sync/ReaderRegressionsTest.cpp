// Every input the fuzz targets of the readers of outside input found, replayed
// with their invariants: one folder of tests/sync/data/reader-regressions per
// reader.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "fuzz/ReaderChecks.h"
#include "fuzz/SyncReaderChecks.h"
#include "support/ScopedEnv.h"

namespace {

std::function<QString(const QByteArray&)> checkOf(const QString& reader, const QString& tmp) {
  if (reader == "conf") return vxfuzz::checkConfInput;
  if (reader == "server-config")
    return [tmp](const QByteArray& d) { return vxfuzz::checkServerConfigInput(d, tmp); };
  if (reader == "key") return vxfuzz::checkKeyInput;
  if (reader == "phone") return vxfuzz::checkPhoneInput;
  if (reader == "soap") return vxfuzz::checkSoapReplyInput;
  if (reader == "schema") return vxfuzz::checkSchemaInput;
  if (reader == "dn") return vxfuzz::checkDnInput;
  return {};
}

TEST(ReaderRegressions, EveryFindingHoldsItsInvariants) {
  const QDir root(QStringLiteral(VX_SOURCE_DIR "/tests/sync/data/reader-regressions"));
  const QStringList readers = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  ASSERT_FALSE(readers.isEmpty());
  QTemporaryDir tmp;
  // Secrets of the settings are protected with a key of this test's own.
  const vxtest::ScopedEnv data("XDG_DATA_HOME", tmp.path().toUtf8());
  for (const QString& reader : readers) {
    const auto check = checkOf(reader, tmp.path());
    ASSERT_TRUE(check) << "no reader named " << qPrintable(reader);
    const QDir dir(root.filePath(reader));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
      QFile f(dir.filePath(name));
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(check(f.readAll()), QString()) << qPrintable(reader + "/" + name);
    }
  }
}

}  // namespace
