// Fuzz target of the text parsers of the general helpers: no crash, no write
// outside the buffer, and the invariants of MiscChecks.h. Inputs it finds go
// to tests/sync/data/reader-regressions/misc/.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzOptions.h"
#include "MiscChecks.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vxfuzz::useDefaultFlags(argc, argv, {vxfuzz::kMaxLenFlag});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString broken =
      vxfuzz::checkMiscInput(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  if (!broken.isEmpty()) {
    fprintf(stderr, "%s\n", qPrintable(broken));
    abort();
  }
  return 0;
}
