#include <QCoreApplication>
#include <gtest/gtest.h>

// Qt's networking and SQL need an application object and its event loop.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
