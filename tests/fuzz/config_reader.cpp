// Fuzz target of the Config.vxf reader: no crash, no hang, no leak, and the
// invariants of SyncReaderChecks.h. Inputs it finds go to
// tests/sync/data/reader-regressions/conf/.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzOptions.h"
#include "SyncReaderChecks.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vxfuzz::useDefaultFlags(argc, argv, {vxfuzz::kMaxLenFlag});
  // The protection key of the secrets lives in a folder of its own.
  static QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString broken =
      vxfuzz::checkConfInput(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  if (!broken.isEmpty()) {
    fprintf(stderr, "%s\n", qPrintable(broken));
    abort();
  }
  return 0;
}
