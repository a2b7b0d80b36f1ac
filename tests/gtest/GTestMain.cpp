#include <QCoreApplication>
#include <gtest/gtest.h>

// Sanitizer defaults of the test programs: leaks inside Qt's and OpenSSL's
// per-thread caches are not ours, and any undefined behaviour fails the test.
extern "C" const char* __asan_default_options() { return "detect_leaks=0:abort_on_error=0"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

namespace {
void setDefaultEnv(const char* name, const QByteArray& value) {
  if (qEnvironmentVariableIsEmpty(name)) qputenv(name, value);
}
}  // namespace

// Qt's networking and SQL need an application object and its event loop.
int main(int argc, char** argv) {
  setDefaultEnv("VX_TEST_SERVERS_DIR", VX_TEST_SERVERS_DIR);
  setDefaultEnv("VX_SOURCE_DIR", VX_SOURCE_DIR);
  setDefaultEnv("VX_BINARY_DIR", VX_BINARY_DIR);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
