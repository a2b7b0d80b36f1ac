// Fuzz target of the reader of the service's HTTP replies (the head, interim
// replies, the framings, the size limit): no crash, no hang, no leak, and the
// invariants of HttpReplyCheck.h. Inputs it finds go to
// tests/sync/data/reader-regressions/http-reply/.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzOptions.h"
#include "HttpReplyCheck.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vxfuzz::useDefaultFlags(argc, argv,
                          {vxfuzz::kMaxLenFlag, "-dict=" VX_FUZZ_DIR "/http_reply_reader.dict"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString broken = vxfuzz::checkHttpReplyInput(
      QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  if (!broken.isEmpty()) {
    fprintf(stderr, "%s\n", qPrintable(broken));
    abort();
  }
  return 0;
}
