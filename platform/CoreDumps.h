#pragma once

namespace vx {

// The environment variable that asks for core files: any value but empty or "0".
inline constexpr char kCoreDumpsVariable[] = "VX_CORE_DUMPS";

// The process holds the service, database and directory passwords in clear.
// Unless kCoreDumpsVariable asks for core files, it writes none (a core limit
// of 0) and is not dumpable, which also keeps debuggers and other processes
// of the same user out of its memory. Called first thing in main, before any
// secret is read. Returns true when the process was protected, false when the
// variable kept core files on.
bool protectFromCoreDumps();

}  // namespace vx
