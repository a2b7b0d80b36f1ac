#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <functional>

namespace vx {

// The time stamp of a log line: day, month, year and time of day.
QString logTimeStamp(const QDateTime& when);

// `text` as one line of a log: control characters (C0 but TAB, DEL, C1 and
// the line and paragraph separators) are written as escapes ("\r", "\n",
// "\x1b", "\u2028"), so that a value from outside can neither start a line
// of its own nor reach the terminal of whoever reads the log.
QString oneLogLine(const QString& text);

// One log line: the time stamp left-justified in 25 characters, then the text
// as oneLogLine() gives it ("%-25s%s"; a longer stamp is not cut).
QString formatLogLine(const QDateTime& when, const QString& text);

// The syslog priority of a log line's text (without its time stamp), by how
// the program words it: 3 for an error ("Ошибка: ...", a run that stops),
// 4 for a warning (something left undone, a signal), 6 otherwise.
int journalPriority(const QString& text);

// The daily log file. Every line is appended (UTF-8, no byte-order mark, CR LF)
// at the moment it is logged, so a crash or kill loses nothing already shown.
// The file lives beside the executable (not the installed one, in the
// package's bin folder) when that folder is the user's own and nobody else may
// write to it (or it is sticky), else in the user's XDG state folder (made
// 0700). The file is opened without following a link, must be a
// regular file of the user, and is kept readable by the user alone (0600).
// Under systemd, when standard error is the journal's stream (JOURNAL_STREAM
// names it, sd-daemon(3)), every line also goes there without its time stamp,
// after its priority ("<3>", "<4>", "<6>").
class DailyLog {
 public:
  // Empty folders take the defaults (executable's folder, XDG state folder).
  explicit DailyLog(const QString& primaryDir = QString(), const QString& fallbackDir = QString());

  // "dd-mm-yyyy.txt" of the date.
  static QString fileName(const QDate& date);
  // $XDG_STATE_HOME (or ~/.local/state) followed by the program's name.
  static QString defaultStateDir();

  // Appends `text` as one line (oneLogLine()) and a line break to the file of
  // `date`. False when neither folder took it: the line then goes to stderr,
  // the one place left for an unattended run; callers go on regardless.
  bool append(const QString& text, const QDate& date = QDate::currentDate());

  // The file the next line of `date` goes to.
  QString filePath(const QDate& date = QDate::currentDate()) const;
  // A line went to no file.
  [[nodiscard]] bool linesLost() const { return fLost; }

 private:
  // Empty when the line went into the folder's file, else why not.
  QString appendTo(const QString& dir, const QByteArray& bytes, const QDate& date) const;
  // The line on standard error for the journal, when it is the journal's.
  void toJournal(const QString& line) const;

  QString fPrimary;
  QString fFallback;
  bool fJournal = false;
  bool fPrimaryFailed = false;
  QString fPrimaryRefusal;  // why the primary folder is not used, until said
  bool fFailureTold = false;
  bool fLost = false;
};

}  // namespace vx

// The engine's log callback: receives one finished log line. Same shape as the
// service wrapper's TLogProc, so one handler serves both.
using TBdLogProc = std::function<void(const QString& Msg)>;

// "Ошибка: " + context + " " + message, trimmed (the driver's error line); a
// failed system call puts its error text into the message itself. Without
// `errorMessage` the line is `text`, trimmed.
QString BdLogLine(const QString& text, const QString* errorMessage);
