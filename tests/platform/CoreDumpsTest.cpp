#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>

#include "platform/CoreDumps.h"

namespace {

// What a process looks like after the guard ran in it.
struct CoreState {
  bool dumpable;
  rlim_t soft, hard;
  bool operator==(const CoreState&) const = default;
};

void PrintTo(const CoreState& s, std::ostream* os) {
  *os << (s.dumpable ? "dumpable" : "not dumpable") << ", core limit " << s.soft << "/" << s.hard;
}

CoreState current() {
  rlimit l{};
  getrlimit(RLIMIT_CORE, &l);
  return {prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1, l.rlim_cur, l.rlim_max};
}

// Runs the guard in a child with the variable set to `value` (nullptr: unset),
// so that this test program keeps its own state; the child starts dumpable
// with a core limit as high as it may raise it.
CoreState guardedChild(const char* value, CoreState* before) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    rlimit l{};
    getrlimit(RLIMIT_CORE, &l);
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_CORE, &l);
    if (value)
      setenv(vx::kCoreDumpsVariable, value, 1);
    else
      unsetenv(vx::kCoreDumpsVariable);
    CoreState states[2];
    states[0] = current();
    vx::protectFromCoreDumps();
    states[1] = current();
    const bool written = write(fds[1], states, sizeof states) == ssize_t(sizeof states);
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  CoreState states[2]{};
  const bool read = ::read(fds[0], states, sizeof states) == ssize_t(sizeof states);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  *before = states[0];
  return states[1];
}

TEST(CoreDumpsTest, NoCoreUnlessTheVariableAsksForOne) {
  const struct {
    const char* value;
    bool kept;
  } cases[] = {
      {nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true},
  };
  for (const auto& c : cases) {
    const char* name = c.value ? c.value : "(unset)";
    CoreState before{};
    const CoreState after = guardedChild(c.value, &before);
    ASSERT_TRUE(before.dumpable) << name;
    if (c.kept)
      EXPECT_EQ(after, before) << name;
    else
      EXPECT_EQ(after, (CoreState{false, 0, 0})) << name;
  }
}

}  // namespace
