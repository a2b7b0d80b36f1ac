// Every input the fuzz targets of the readers of outside input found, replayed
// with their invariants: one folder of tests/sync/data/reader-regressions per
// reader. And every seed of every fuzz target (tests/fuzz/corpus/<target>),
// so that the seeds stay inputs their target takes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "fuzz/FilterCheck.h"
#include "fuzz/HttpReplyCheck.h"
#include "fuzz/LdifRoundTrip.h"
#include "fuzz/MiscChecks.h"
#include "fuzz/ReaderChecks.h"
#include "fuzz/SyncReaderChecks.h"
#include "fuzz/XmlRoundTrip.h"
#include "fuzz/XmlScanCheck.h"
#include "support/ScopedEnv.h"

namespace {

using Check = std::function<QString(const QByteArray&)>;

Check checkOf(const QString& reader, const QString& tmp) {
  if (reader == "conf") return vxfuzz::checkConfInput;
  if (reader == "server-config")
    return [tmp](const QByteArray& d) { return vxfuzz::checkServerConfigInput(d, tmp); };
  if (reader == "key") return vxfuzz::checkKeyInput;
  if (reader == "phone") return vxfuzz::checkPhoneInput;
  if (reader == "soap") return vxfuzz::checkSoapReplyInput;
  if (reader == "schema") return vxfuzz::checkSchemaInput;
  if (reader == "dn") return vxfuzz::checkDnInput;
  if (reader == "misc") return vxfuzz::checkMiscInput;
  if (reader == "xml-scan") return vxfuzz::checkXmlScanInput;
  if (reader == "http-reply") return vxfuzz::checkHttpReplyInput;
  return {};
}

// The checks of a fuzz target, by the target's name.
Check targetCheck(const QString& target, const QString& tmp) {
  if (target == "config_reader") return checkOf("conf", tmp);
  if (target == "server_config_reader") return checkOf("server-config", tmp);
  if (target == "soap_reply_reader") return checkOf("soap", tmp);
  if (target == "schema_reader") return checkOf("schema", tmp);
  if (target == "dn_helpers") return checkOf("dn", tmp);
  if (target == "misc_parsers") return checkOf("misc", tmp);
  if (target == "key_phone_parsers")
    return
        [](const QByteArray& d) { return vxfuzz::checkKeyInput(d) + vxfuzz::checkPhoneInput(d); };
  if (target == "xml_reader") return vxfuzz::checkXmlInput;
  if (target == "xml_scan") return checkOf("xml-scan", tmp);
  if (target == "http_reply_reader") return checkOf("http-reply", tmp);
  if (target == "ldap_filter") return vxfuzz::checkFilterInput;
  if (target == "ldif_reader")
    return [tmp](const QByteArray& d) { return vxfuzz::checkLdifInput(d, tmp + "/input.ldif"); };
  return {};
}

// Each file of each folder of `root` through the check its folder names.
void replay(const QDir& root, const std::function<Check(const QString&)>& checkFor) {
  const QStringList folders = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  ASSERT_FALSE(folders.isEmpty()) << qPrintable(root.path());
  for (const QString& folder : folders) {
    const Check check = checkFor(folder);
    ASSERT_TRUE(check) << "no reader named " << qPrintable(folder);
    const QDir dir(root.filePath(folder));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    EXPECT_FALSE(files.isEmpty()) << qPrintable(folder);
    for (const QString& name : files) {
      QFile f(dir.filePath(name));
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      const QString broken = check(f.readAll());
      EXPECT_TRUE(broken.isEmpty()) << qPrintable(folder + "/" + name + "\n" + broken);
    }
  }
}

class ReaderRegressions : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  // Secrets of the settings are protected with a key of this test's own.
  const vxtest::ScopedEnv data{"XDG_DATA_HOME", tmp.path().toUtf8()};
};

TEST_F(ReaderRegressions, EveryFindingHoldsItsInvariants) {
  replay(QDir(QStringLiteral(VX_SOURCE_DIR "/tests/sync/data/reader-regressions")),
         [this](const QString& reader) { return checkOf(reader, tmp.path()); });
}

TEST_F(ReaderRegressions, EverySeedHoldsItsInvariants) {
  const QDir corpus(QStringLiteral(VX_SOURCE_DIR "/tests/fuzz/corpus"));
  replay(corpus, [this](const QString& target) { return targetCheck(target, tmp.path()); });
  // A target without seeds would start from nothing.
  for (const QString& source :
       QDir(QStringLiteral(VX_SOURCE_DIR "/tests/fuzz")).entryList({"*.cpp"}, QDir::Files))
    EXPECT_TRUE(corpus.exists(source.chopped(4))) << qPrintable(source);
}

}  // namespace
