#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/ScopedEnv.h"
#include "sync/SyncLog.h"

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(SyncLog, LineIsStampPaddedTo25ThenText) {
  const QDateTime when(QDate(2026, 3, 7), QTime(9, 5, 1));
  const QString line = vx::formatLogLine(when, "Старт обработки данных");
  EXPECT_EQ(line, QString("07.03.2026 09:05:01      Старт обработки данных"));
  EXPECT_EQ(line.indexOf("Старт"), 25);
  // An empty text still carries the padded stamp.
  EXPECT_EQ(vx::formatLogLine(when, QString()).size(), 25);
}

TEST(SyncLog, FileNameIsTheDay) {
  EXPECT_EQ(vx::DailyLog::fileName(QDate(2026, 1, 2)), "02-01-2026.txt");
}

TEST(SyncLog, EveryLineReachesTheFileAtOnce) {
  QTemporaryDir dir;
  vx::DailyLog log(dir.path(), dir.path() + "/fallback");
  const QDate day(2026, 5, 4);
  ASSERT_TRUE(log.append("первая", day));
  const QString path = dir.filePath("04-05-2026.txt");
  EXPECT_EQ(log.filePath(day), path);
  // Visible before anything else is written or closed: a kill loses nothing.
  EXPECT_EQ(readAll(path), QString("первая\r\n").toUtf8());
  ASSERT_TRUE(log.append("second", day));
  EXPECT_EQ(readAll(path), QString("первая\r\nsecond\r\n").toUtf8());
  // UTF-8 without a byte-order mark.
  EXPECT_FALSE(readAll(path).startsWith("\xEF\xBB\xBF"));
}

TEST(SyncLog, SecondLogOnTheSameDayAppendsNextDayStartsNewFile) {
  QTemporaryDir dir;
  const QDate day(2026, 5, 4);
  vx::DailyLog(dir.path()).append("run 1", day);
  vx::DailyLog(dir.path()).append("run 2", day);
  vx::DailyLog(dir.path()).append("run 3", day.addDays(1));
  EXPECT_EQ(readAll(dir.filePath("04-05-2026.txt")), QByteArray("run 1\r\nrun 2\r\n"));
  EXPECT_EQ(readAll(dir.filePath("05-05-2026.txt")), QByteArray("run 3\r\n"));
}

TEST(SyncLog, UnwritableExecutableFolderFallsBackToStateFolder) {
  QTemporaryDir dir;
  // A file where the folder should be: nothing can be created in it.
  const QString notADir = dir.filePath("exe-folder");
  {
    QFile f(notADir);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QString state = dir.filePath("state/VxLdapIntegration");
  vx::DailyLog log(notADir, state);
  const QDate day(2026, 6, 1);
  ASSERT_TRUE(log.append("line", day));
  EXPECT_EQ(log.filePath(day), state + "/01-06-2026.txt");
  EXPECT_EQ(readAll(state + "/01-06-2026.txt"), QByteArray("line\r\n"));
}

TEST(SyncLog, StateFolderFollowsXdgStateHome) {
  vxtest::ScopedEnv state("XDG_STATE_HOME", "/tmp/vx-state-test");
  EXPECT_TRUE(vx::DailyLog::defaultStateDir().startsWith("/tmp/vx-state-test/"));
  qputenv("XDG_STATE_HOME", "relative/ignored");
  EXPECT_EQ(vx::DailyLog::defaultStateDir().left(QDir::homePath().size() + 13),
            QDir::homePath() + "/.local/state");
}

}  // namespace
