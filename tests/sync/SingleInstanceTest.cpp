#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <optional>

#include "support/ScopedEnv.h"
#include "sync/SingleInstance.h"

namespace {

// Every test gets a runtime folder of its own.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    env_.emplace("XDG_RUNTIME_DIR", dir_.path().toUtf8());
  }
  void TearDown() override { env_.reset(); }

  // Runs a second start on another thread (it blocks while it waits for the
  // answer) and keeps this thread's event loop going for the first.
  static bool secondStart(const QString& name, bool activate = true) {
    std::atomic<bool> result{false};
    QThread* t = QThread::create([&] {
      vx::SingleInstance second(name);
      result = second.anotherInstanceRunning(activate);
    });
    t->start();
    QElapsedTimer timer;
    timer.start();
    while (!t->isFinished() && timer.elapsed() < 20000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    t->wait();
    delete t;
    // Let the first instance read what the second sent.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return result;
  }

  QTemporaryDir dir_;
  std::optional<vxtest::ScopedEnv> env_;
};

TEST_F(SingleInstanceTest, SocketIsNamedAfterTheFileInTheRuntimeFolder) {
  EXPECT_EQ(vx::SingleInstance::socketPath("VxLdapIntegration"),
            dir_.path() + "/VxLdapIntegration.instance");
}

TEST_F(SingleInstanceTest, SecondStartActivatesTheFirstAndIsTold) {
  vx::SingleInstance first("VxTestProgram");
  int activations = 0;
  QObject::connect(&first, &vx::SingleInstance::activationRequested, [&] { ++activations; });
  ASSERT_FALSE(first.anotherInstanceRunning());
  ASSERT_TRUE(first.isListening());

  EXPECT_TRUE(secondStart("VxTestProgram"));
  EXPECT_EQ(activations, 1);
  // The first keeps the name: a third start is refused too.
  EXPECT_TRUE(secondStart("VxTestProgram"));
  EXPECT_EQ(activations, 2);
  // A start without a window only finds out.
  EXPECT_TRUE(secondStart("VxTestProgram", false));
  EXPECT_EQ(activations, 2);
}

TEST_F(SingleInstanceTest, OtherFileNameRunsBeside) {
  vx::SingleInstance first("VxTestProgram");
  ASSERT_FALSE(first.anotherInstanceRunning());
  EXPECT_FALSE(secondStart("VxTestProgramCopy"));
}

TEST_F(SingleInstanceTest, AfterTheFirstEndedANewStartIsFirstAgain) {
  {
    vx::SingleInstance first("VxTestProgram");
    ASSERT_FALSE(first.anotherInstanceRunning());
  }
  EXPECT_FALSE(QFileInfo::exists(vx::SingleInstance::socketPath("VxTestProgram")));
  vx::SingleInstance next("VxTestProgram");
  EXPECT_FALSE(next.anotherInstanceRunning());
  EXPECT_TRUE(next.isListening());
}

TEST_F(SingleInstanceTest, StaleSocketOfACrashedFirstIsTakenOver) {
  const QString path = vx::SingleInstance::socketPath("VxTestProgram");
  // A bound socket whose process is gone: the file stays, nobody listens.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray p = QFile::encodeName(path);
  ASSERT_LT(size_t(p.size()), sizeof(addr.sun_path));
  memcpy(addr.sun_path, p.constData(), p.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
  ASSERT_TRUE(QFileInfo::exists(path));

  vx::SingleInstance first("VxTestProgram");
  EXPECT_FALSE(first.anotherInstanceRunning());
  EXPECT_TRUE(first.isListening());
  EXPECT_TRUE(secondStart("VxTestProgram"));
}

}  // namespace
