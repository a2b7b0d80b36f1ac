// Fuzz target of the server.config reader and of the connection string it
// holds: no crash, no hang, no leak, and the invariants of
// SyncReaderChecks.h. Inputs it finds go to
// tests/sync/data/reader-regressions/server-config/.
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzOptions.h"
#include "SyncReaderChecks.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vxfuzz::useDefaultFlags(argc, argv, {vxfuzz::kMaxLenFlag});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir dir;
  const QString broken = vxfuzz::checkServerConfigInput(
      QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), dir.path());
  if (!broken.isEmpty()) {
    fprintf(stderr, "%s\n", qPrintable(broken));
    abort();
  }
  return 0;
}
