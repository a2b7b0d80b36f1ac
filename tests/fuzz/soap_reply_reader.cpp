// Fuzz target of the SOAP reply reader behind every service operation: no crash, no hang, no leak,
// and the invariants of ReaderChecks.h. Inputs it finds go to
// tests/sync/data/reader-regressions/soap/.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzOptions.h"
#include "ReaderChecks.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vxfuzz::useDefaultFlags(argc, argv, {vxfuzz::kMaxLenFlag});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString broken =
      vxfuzz::checkSoapReplyInput(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  if (!broken.isEmpty()) {
    fprintf(stderr, "%s\n", qPrintable(broken));
    abort();
  }
  return 0;
}
