// Fuzz target of the fast reader of the service's replies: no crash, no hang,
// no leak, and a document it takes is one QXmlStreamReader takes with the same
// tokens (XmlScanCheck.h). Inputs it finds go to
// tests/sync/data/reader-regressions/xml-scan/. Runs with the dictionary
// xml_scan.dict.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzOptions.h"
#include "XmlScanCheck.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vxfuzz::useDefaultFlags(argc, argv,
                          {vxfuzz::kMaxLenFlag, "-dict=" VX_FUZZ_DIR "/xml_scan.dict"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString broken =
      vxfuzz::checkXmlScanInput(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  if (!broken.isEmpty()) {
    fprintf(stderr, "%s\n", qPrintable(broken));
    abort();
  }
  return 0;
}
