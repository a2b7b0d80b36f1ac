// Fuzz target of the key-code and telephone parsers: no crash, no hang, and
// the invariants of SyncReaderChecks.h. Inputs it finds go to
// tests/sync/data/reader-regressions/key/ or .../phone/.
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
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  for (const QString& broken : {vxfuzz::checkKeyInput(bytes), vxfuzz::checkPhoneInput(bytes)}) {
    if (!broken.isEmpty()) {
      fprintf(stderr, "%s\n", qPrintable(broken));
      abort();
    }
  }
  return 0;
}
