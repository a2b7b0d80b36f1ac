#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "sync/SyncChanges.h"

namespace {

// The file an admin sorts and diffs: UTF-8, every field quoted, quotes
// doubled, and a value that a spreadsheet would run as a formula shown as text.
TEST(SyncChanges, CsvQuotesEveryFieldAndRunsNoFormula) {
  const TSyncChanges changes{
      {TChangeKind::FieldChanged, "Иванов Пётр", "cn=Иванов Пётр,ou=Sales", "1d3c", "Фамилия",
       "Иванов", "=HYPERLINK(\"http://x\")"},
      {TChangeKind::EmployeeCreated, "+7 Plus", "cn=x", "", "", "", "Sales, East"},
      {TChangeKind::Email, "@at", "", "", "", "-1", "a\r\nb"},
  };
  const QByteArray csv = ChangesCsv(changes);
  EXPECT_FALSE(csv.startsWith("\xef\xbb\xbf"));
  const QStringList lines = QString::fromUtf8(csv).split("\r\n");
  // Every line ends with CR LF, the last one too.
  ASSERT_EQ(lines.size(), 6) << csv.toStdString();
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[0],
            "\"Действие\",\"Сотрудник или группа\",\"DN\",\"Идентификатор\",\"Поле\",\"Было\","
            "\"Стало\"");
  EXPECT_EQ(lines[1],
            "\"Изменено поле\",\"Иванов Пётр\",\"cn=Иванов Пётр,ou=Sales\",\"1d3c\",\"Фамилия\","
            "\"Иванов\",\"'=HYPERLINK(\"\"http://x\"\")\"");
  EXPECT_EQ(lines[2], "\"Создан сотрудник\",\"'+7 Plus\",\"cn=x\",\"\",\"\",\"\",\"Sales, East\"");
  // A line break inside a quoted field stays part of it.
  EXPECT_EQ(lines[3] + "\r\n" + lines[4],
            "\"Записан e-mail\",\"'@at\",\"\",\"\",\"\",\"'-1\",\"a\r\nb\"");
}

TEST(SyncChanges, LogLineNamesTheChange) {
  EXPECT_EQ(PreviewLogLine({TChangeKind::FieldChanged, "Petrov Ivan", "cn=Ivan,ou=S", "id",
                            "Фамилия", "Petrov", "Petrov-Vodkin"}),
            "Предпросмотр: Изменено поле: Petrov Ivan (cn=Ivan,ou=S), Фамилия: Petrov -> "
            "Petrov-Vodkin");
  EXPECT_EQ(PreviewLogLine({TChangeKind::GroupCreated, "base / Sales", "", "", "", "", ""}),
            "Предпросмотр: Создана группа: base / Sales");
  EXPECT_EQ(PreviewLogLine({TChangeKind::Locked, "Anna", "cn=Anna", "", "", "", ""}),
            "Предпросмотр: Заблокирован: Anna (cn=Anna)");
}

// The file is new and the user's alone; one that is there, or a link, is
// never written through.
TEST(SyncChanges, CsvFileIsNewAndPrivate) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("preview.csv");
  const TSyncChanges one{{TChangeKind::Photo, "A", "cn=A", "", "", "", "3 байт"}};
  ASSERT_EQ(WriteChangesCsv(path, one), "");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), ChangesCsv(one));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_NE(WriteChangesCsv(path, {}), "");
  const QString target = dir.filePath("target");
  ASSERT_TRUE(QFile::link(target, dir.filePath("link.csv")));
  EXPECT_NE(WriteChangesCsv(dir.filePath("link.csv"), one), "");
  EXPECT_FALSE(QFile::exists(target));
}

}  // namespace
