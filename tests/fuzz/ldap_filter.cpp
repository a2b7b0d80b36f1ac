// Fuzz target of the LDAP filter parser and evaluator: no crash, hang or stack
// overflow, and the invariants of FilterCheck.h. Inputs it finds go to
// tests/directory/data/filter-regressions/. Runs with the dictionary ldap_filter.dict.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FilterCheck.h"
#include "FuzzOptions.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vxfuzz::useDefaultFlags(argc, argv,
                          {vxfuzz::kMaxLenFlag, "-dict=" VX_FUZZ_DIR "/ldap_filter.dict"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString broken =
      vxfuzz::checkFilterInput(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  if (!broken.isEmpty()) {
    fprintf(stderr, "%s\n", qPrintable(broken));
    abort();
  }
  return 0;
}
