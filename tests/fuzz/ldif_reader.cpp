// Fuzz target of the LDIF reader: no crash, no hang, and the invariants of
// LdifRoundTrip.h. Inputs it finds go to tests/directory/data/ldif-regressions/.
#include <QDir>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "FuzzOptions.h"
#include "LdifRoundTrip.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vxfuzz::useDefaultFlags(argc, argv, {vxfuzz::kMaxLenFlag});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QString path =
      QDir::tempPath() + QStringLiteral("/vx-fuzz-ldif-%1.ldif").arg(getpid());
  const QString broken = vxfuzz::checkLdifInput(
      QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), path);
  if (!broken.isEmpty()) {
    fprintf(stderr, "%s\n", qPrintable(broken));
    abort();
  }
  return 0;
}
