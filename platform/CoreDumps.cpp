#include "platform/CoreDumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

namespace vx {

bool protectFromCoreDumps() {
  const char* asked = std::getenv(kCoreDumpsVariable);
  if (asked && *asked && std::strcmp(asked, "0") != 0) return false;
  // Both limits: nothing the process does later can raise them again.
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  return true;
}

}  // namespace vx
