#pragma once

// The libFuzzer flags a target runs with unless its command line says
// otherwise, set from LLVMFuzzerInitialize (which may change argv before
// libFuzzer reads it). They go in front of the given ones: of a flag given
// twice, libFuzzer takes the last.
#include <initializer_list>
#include <vector>

namespace vxfuzz {

// Inputs up to 1 MiB: a document nested 80,000 deep is 240 KB, and the readers
// must also meet inputs far larger than any seed. An input replayed by name is
// cut to this length too.
inline constexpr char kMaxLenFlag[] = "-max_len=1048576";

inline void useDefaultFlags(int* argc, char*** argv, std::initializer_list<const char*> flags) {
  static std::vector<char*> args;
  args.clear();
  args.push_back((*argv)[0]);
  for (const char* f : flags) args.push_back(const_cast<char*>(f));
  for (int i = 1; i < *argc; ++i) args.push_back((*argv)[i]);
  args.push_back(nullptr);
  *argc = int(args.size()) - 1;
  *argv = args.data();
}

}  // namespace vxfuzz
