/*
 * Turns the list of changes a run or preview collected into readable text: a log line per change,
 * or a CSV table saved to a new file. ChangeKindCaption supplies the wording for both forms.
 * WriteChangesCsv builds all its bytes through ChangesCsv before it opens the file, and reports
 * failure as text instead of throwing an error of its own.
 */
#include "sync/SyncChanges.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "platform/Csv.h"

QString ChangeKindCaption(TChangeKind Kind) {
  switch (Kind) {
    case TChangeKind::GroupCreated:
      return QStringLiteral("Создана группа");
    case TChangeKind::PositionCreated:
      return QStringLiteral("Создана должность");
    case TChangeKind::EmployeeCreated:
      return QStringLiteral("Создан сотрудник");
    case TChangeKind::FieldChanged:
      return QStringLiteral("Изменено поле");
    case TChangeKind::Moved:
      return QStringLiteral("Перемещен в группу");
    case TChangeKind::KeyAssigned:
      return QStringLiteral("Назначен ключ");
    case TChangeKind::Locked:
      return QStringLiteral("Заблокирован");
    case TChangeKind::Unlocked:
      return QStringLiteral("Разблокирован");
    case TChangeKind::Photo:
      return QStringLiteral("Записано фото");
    case TChangeKind::Email:
      return QStringLiteral("Записан e-mail");
    case TChangeKind::Phone:
      return QStringLiteral("Записан телефон");
    case TChangeKind::IdWrittenBack:
      return QStringLiteral("Записан идентификатор в каталог");
    case TChangeKind::ColumnAdded:
      return QStringLiteral("Добавлен столбец");
  }
  // Reached only by a value outside the enumerators; a new kind needs its own case or its caption
  // is empty.
  return {};
}

QString PreviewLogLine(const TSyncChange& c) {
  QString line = QStringLiteral("Предпросмотр: ") + ChangeKindCaption(c.Kind) +
                 QStringLiteral(": ") + c.Name;
  if (!c.Dn.isEmpty()) line += QStringLiteral(" (") + c.Dn + QLatin1Char(')');
  if (!c.Field.isEmpty()) line += QStringLiteral(", ") + c.Field;
  // Old "1" and New "2" give ": 1 -> 2"; without Old it is ": 2", and a cleared value ends in the
  // bare arrow.
  if (!c.Old.isEmpty() || !c.New.isEmpty()) {
    line += QStringLiteral(": ");
    if (!c.Old.isEmpty()) line += c.Old + QStringLiteral(" -> ");
    line += c.New;
  }
  return line;
}

namespace {

QString csvRow(const QStringList& fields) {
  QStringList cells;
  cells.reserve(fields.size());
  // The text is made safe first and quoted last, so the quotes enclose the final content.
  for (const QString& f : fields) cells << vx::csvQuoted(vx::csvSafeText(f));
  return cells.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

}  // namespace

QByteArray ChangesCsv(const TSyncChanges& Changes) {
  // These seven captions must keep the order of the fields in the rows below. With no changes this
  // line is the whole table.
  QString text = csvRow({QStringLiteral("Действие"), QStringLiteral("Сотрудник или группа"),
                         QStringLiteral("DN"), QStringLiteral("Идентификатор"),
                         QStringLiteral("Поле"), QStringLiteral("Было"),
                         QStringLiteral("Стало")});
  for (const TSyncChange& c : Changes)
    text += csvRow({ChangeKindCaption(c.Kind), c.Name, c.Dn, c.Id, c.Field, c.Old, c.New});
  return text.toUtf8();
}

QString WriteChangesCsv(const QString& Path, const TSyncChanges& Changes) {
  const QByteArray bytes = ChangesCsv(Changes);
  // O_EXCL makes an existing name fail, which writePreviewFile relies on to try the next name,
  // such as "-2". Mode 0600 applies from creation, so there is no moment when others can read it.
  const int fd = ::open(QFile::encodeName(Path).constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
  qsizetype done = 0;
  QString error;
  while (done < bytes.size()) {
    // One call may take fewer bytes than offered: after 4096 of 10000, the next starts at 4096 and
    // offers 5904.
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    // A signal came before anything was written, so the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = QString::fromLocal8Bit(std::strerror(errno));
      break;
    }
    done += n;
  }
  // Closing can report a write error that was delayed until now. It runs after a failed write too,
  // but the first error is the one kept.
  if (::close(fd) != 0 && error.isEmpty()) error = QString::fromLocal8Bit(std::strerror(errno));
  return error;
}
