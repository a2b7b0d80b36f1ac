/*
 * Checks the text of log lines and where the daily log file goes. Each append takes the day as a
 * parameter, builds the file name from it and writes to the preferred folder, or to a state folder
 * when the preferred one can't be used or could be under someone else's control. The planted cases
 * prepare such a folder or file, append one line, and check that it landed in the state folder
 * behind a notice with the reason. File modes are compared as well, because the log must be
 * readable by its owner alone. Temporary folders hold the files, so the tests leave each other's
 * logs alone.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "support/ScopedEnv.h"
#include "sync/SyncLog.h"

namespace {

// Follows links, so for a link this is the mode of its target. The mask keeps the sticky and
// set-id bits, and 0 means that stat failed.
mode_t modeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A file that can't be opened reads as empty, so an empty result doesn't prove that the file
// exists.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(SyncLog, LineIsStampPaddedTo25ThenText) {
  const QDateTime when(QDate(2026, 3, 7), QTime(9, 5, 1));
  const QString line = vx::formatLogLine(when, "Старт обработки данных");
  EXPECT_EQ(line, QString("07.03.2026 09:05:01      Старт обработки данных"));
  // The stamp has 19 characters, 10 for the date, a blank and 8 for the time, so six blanks follow
  // it.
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
  // Each temporary log ends with its statement, so the next one has to find the file on disk and
  // add to it, as a second run of the program would.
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
    // A plain file in the folder's place stops root as well. Taking away write permission
    // wouldn't, since root ignores it, and the test would then fail under root.
    QFile f(notADir);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Neither level of this path exists yet, so the log has to create the parent folder too.
  const QString state = dir.filePath("state/VxLdapIntegration");
  vx::DailyLog log(notADir, state);
  const QDate day(2026, 6, 1);
  ASSERT_TRUE(log.append("line", day));
  EXPECT_EQ(log.filePath(day), state + "/01-06-2026.txt");
  EXPECT_EQ(readAll(state + "/01-06-2026.txt"), QByteArray("line\r\n"));
}

// What outside text may hold shows in the log as an escape: a line break
// cannot start a line of its own, an escape code cannot reach a terminal.
struct EscapeCase {
  const char* name;
  QString text;
  QString shown;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.name;
}

class LogEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(LogEscapes, OneLogCallIsOneLine) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(vx::oneLogLine(c.text), c.shown);
  const QDateTime when(QDate(2026, 3, 7), QTime(9, 5, 1));
  EXPECT_EQ(vx::formatLogLine(when, c.text), "07.03.2026 09:05:01      " + c.shown);
  // Escaped once is escaped for good.
  EXPECT_EQ(vx::oneLogLine(c.shown), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogEscapes,
    ::testing::Values(
        EscapeCase{"PlainTextAndTabStay", QString::fromUtf8("Сотрудник:\tИванов \\ 1"),
                   QString::fromUtf8("Сотрудник:\tИванов \\ 1")},
        EscapeCase{"LineBreaks", "Anna\r\n01.01.2020 00:00:00      forged\rx\ny",
                   "Anna\\r\\n01.01.2020 00:00:00      forged\\rx\\ny"},
        EscapeCase{"TerminalCodes", QString::fromUtf8("\x1b]0;t\x07\x1b[2J\x7f\x01"),
                   "\\x1b]0;t\\x07\\x1b[2J\\x7f\\x01"},
        EscapeCase{"C1AndSeparators", QString(QChar(0x85)) + QChar(0x9b) + "a" + QChar(0x2028) +
                                          QChar(0x2029),
                   "\\x85\\x9ba\\u2028\\u2029"}),
    [](const ::testing::TestParamInfo<EscapeCase>& i) { return std::string(i.param.name); });

TEST(SyncLog, TheFileIsTheUsersAlone) {
  QTemporaryDir dir;
  // With this mask a file created the usual way would be 0644, so 0600 below has to come from the
  // log itself. The mask belongs to the whole process, so it is put back before the first ASSERT,
  // which would leave the function early.
  const mode_t before = ::umask(022);
  vx::DailyLog log(dir.path(), dir.path() + "/fallback");
  const QDate day(2026, 5, 4);
  const bool appended = log.append("line", day);
  ::umask(before);
  ASSERT_TRUE(appended);
  EXPECT_EQ(modeOf(dir.filePath("04-05-2026.txt")), 0600u);
  // One an earlier version left readable becomes so.
  ASSERT_TRUE(QFile::setPermissions(dir.filePath("04-05-2026.txt"),
                                    QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadOther | QFileDevice::ReadGroup));
  // The file is now 0644, and the append has to tighten it, not just write to it.
  ASSERT_TRUE(log.append("again", day));
  EXPECT_EQ(modeOf(dir.filePath("04-05-2026.txt")), 0600u);
  // The state folder it makes is the user's alone too.
  vx::DailyLog fallback(dir.filePath("missing"), dir.filePath("state/VxLdapIntegration"));
  ASSERT_TRUE(fallback.append("line", day));
  EXPECT_EQ(modeOf(dir.filePath("state/VxLdapIntegration")), 0700u);
}

// Where the log's file, or the folder it is in, could have been put there by
// someone else, the log goes to the state folder instead and says why there;
// nothing is written through a link.
struct PlantCase {
  const char* name;
  // Sets the trap and returns an empty string when that worked. A text that starts with skip skips
  // the test, and any other text fails it.
  std::function<QString(const QString& folder, const QString& file, const QString& elsewhere)>
      plant;
  // The reason expected in the notice, after the path of the refused file.
  const char* why;
};

void PrintTo(const PlantCase& c, std::ostream* os) {
  *os << c.name;
}

class PlantedLog : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedLog, IsNotUsed) {
  const PlantCase& c = GetParam();
  QTemporaryDir dir;
  const QString folder = dir.filePath("bin");
  const QString state = dir.filePath("state");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QDate day(2026, 5, 4);
  // Must be the name the log builds for this day, or it would never meet the planted file.
  const QString file = folder + "/04-05-2026.txt";
  const QString elsewhere = dir.filePath("other.txt");
  const QString why = c.plant(folder, file, elsewhere);
  if (why.startsWith("skip")) GTEST_SKIP() << why.toStdString();
  ASSERT_TRUE(why.isEmpty()) << why.toStdString();
  // Taken after planting and before the log runs, so a later difference can come from the log
  // alone.
  const QByteArray elsewhereBefore = readAll(elsewhere);
  // Zero marks a target that doesn't exist, and the mode is then not compared.
  const mode_t elsewhereMode = QFileInfo::exists(elsewhere) ? modeOf(elsewhere) : 0;

  vx::DailyLog log(folder, state);
  ASSERT_TRUE(log.append("the run's line", day));
  EXPECT_EQ(log.filePath(day), state + "/04-05-2026.txt");
  const QString kept = QString::fromUtf8(readAll(state + "/04-05-2026.txt"));
  // The notice goes to the log that is really written, so whoever reads it learns why the usual
  // file is missing. The run's own line must still come last.
  EXPECT_TRUE(kept.contains(QString::fromUtf8("Журнал не ведется в ") + file + ": " + c.why))
      << kept.toStdString();
  EXPECT_TRUE(kept.endsWith("the run's line\r\n")) << kept.toStdString();
  EXPECT_EQ(readAll(elsewhere), elsewhereBefore);
  // The log sets its own file to 0600, so one that followed the link would change the target's
  // mode even if it wrote nothing there.
  if (elsewhereMode) EXPECT_EQ(modeOf(elsewhere), elsewhereMode);
  // (A fifo is not opened here either: that would wait for a writer.)
  if (QFileInfo(file).isFile() && !QFileInfo(file).isSymLink())
    EXPECT_FALSE(readAll(file).contains("the run's line"));
}

QString plantLink(const QString& target, const QString& file) {
  // QFile::link makes a symbolic link and doesn't need the target to exist, which the dangling
  // case relies on.
  return QFile::link(target, file) ? QString() : QStringLiteral("no link");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedLog,
    ::testing::Values(
        PlantCase{"LinkToAFileOfTheUser",
                  [](const QString&, const QString& file, const QString& elsewhere) {
                    QFile f(elsewhere);
                    if (!f.open(QIODevice::WriteOnly) || f.write("secret\n") != 7) return QStringLiteral("no file");
                    // Closing flushes the content, so the snapshot taken later sees all seven
                    // bytes.
                    f.close();
                    return plantLink(elsewhere, file);
                  },
                  "the log file is a symbolic link"},
        // In a sticky shared folder: a second name of a file of the user.
        PlantCase{"HardLinkToAFileOfTheUser",
                  [](const QString& folder, const QString& file, const QString& elsewhere) {
                    QFile f(elsewhere);
                    if (!f.open(QIODevice::WriteOnly) || f.write("secret\n") != 7)
                      return QStringLiteral("no file");
                    f.close();
                    // The target gets 0644 so that a change to 0600 would show. The folder gets
                    // the sticky bit so that it passes its own check, which leaves the second name
                    // as the one reason to refuse.
                    if (::chmod(QFile::encodeName(elsewhere).constData(), 0644) != 0 ||
                        ::chmod(QFile::encodeName(folder).constData(), 01777) != 0)
                      return QStringLiteral("no chmod");
                    return ::link(QFile::encodeName(elsewhere).constData(),
                                  QFile::encodeName(file).constData()) == 0
                               ? QString()
                               : QStringLiteral("no link");
                  },
                  "the log file has other names (hard links)"},
        PlantCase{"DanglingLink",
                  [](const QString&, const QString& file, const QString& elsewhere) {
                    // The target is never created here. A log that followed the link would create
                    // it and write the line into it.
                    return plantLink(elsewhere, file);
                  },
                  "the log file is a symbolic link"},
        PlantCase{"AFifo",
                  [](const QString&, const QString& file, const QString&) {
                    // The expected text is that of ENXIO, which a non-blocking open for writing
                    // gives when nobody reads the fifo. A blocking open would hang the test.
                    return ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0
                               ? QString()
                               : QStringLiteral("no fifo");
                  },
                  "No such device or address"},
        PlantCase{"FolderOthersMayWrite",
                  [](const QString& folder, const QString&, const QString&) {
                    // Without the sticky bit anyone who may write to the folder can also rename or
                    // delete the log in it, unlike with 01777.
                    return ::chmod(QFile::encodeName(folder).constData(), 0777) == 0
                               ? QString()
                               : QStringLiteral("no chmod");
                  },
                  "others may write to the folder"},
        PlantCase{"FolderOfAnotherUser",
                  [](const QString& folder, const QString&, const QString&) {
                    // Changing the owner needs root, so for other users the case is skipped and
                    // not failed.
                    if (::geteuid() != 0) return QStringLiteral("skip: only root gives a folder away");
                    // Root could still write here, so the refusal has to come from the comparison
                    // of owners and not from a failed open.
                    return ::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0
                               ? QString()
                               : QStringLiteral("no chown");
                  },
                  "the folder belongs to another user"},
        PlantCase{"FileOfAnotherUser",
                  [](const QString&, const QString& file, const QString&) {
                    if (::geteuid() != 0) return QStringLiteral("skip: only root gives a file away");
                    QFile f(file);
                    if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("no file");
                    f.close();
                    // The folder stays the user's own, so the owner of the file is the one thing
                    // wrong.
                    return ::chown(QFile::encodeName(file).constData(), 65534, 65534) == 0
                               ? QString()
                               : QStringLiteral("no chown");
                  },
                  "the log file belongs to another user"}),
    [](const ::testing::TestParamInfo<PlantCase>& i) { return std::string(i.param.name); });

// A sticky folder others may write (as /tmp) keeps their files from being
// replaced: it is used.
TEST(SyncLog, AStickyFolderOfTheUserIsUsed) {
  QTemporaryDir dir;
  // The same bits as in the hard link case, but with nothing planted, so the log must stay here
  // and not move to the fallback.
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 01777), 0);
  vx::DailyLog log(dir.path(), dir.path() + "/fallback");
  const QDate day(2026, 5, 4);
  ASSERT_TRUE(log.append("line", day));
  EXPECT_EQ(readAll(dir.filePath("04-05-2026.txt")), QByteArray("line\r\n"));
}

TEST(SyncLog, StateFolderFollowsXdgStateHome) {
  vxtest::ScopedEnv state("XDG_STATE_HOME", "/tmp/vx-state-test");
  EXPECT_TRUE(vx::DailyLog::defaultStateDir().startsWith("/tmp/vx-state-test/"));
  // The XDG rules say that a relative path is to be ignored, so the default under the home folder
  // must come back.
  qputenv("XDG_STATE_HOME", "relative/ignored");
  // 13 is the length of /.local/state, so the program's own subfolder is cut off before the
  // comparison.
  EXPECT_EQ(vx::DailyLog::defaultStateDir().left(QDir::homePath().size() + 13),
            QDir::homePath() + "/.local/state");
}

}  // namespace
