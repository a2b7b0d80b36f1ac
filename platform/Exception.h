#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Base of the system's exceptions: a message text, like the errors the
// dialogs show. Specific errors (ErrLDAP, EXmlException, ...) derive from it.
class Exception : public std::exception {
 public:
  explicit Exception(QString message) : Message(std::move(message)), utf8_(Message.toUtf8()) {}
  const char* what() const noexcept override { return utf8_.constData(); }
  const QString& message() const { return Message; }

  QString Message;

 private:
  QByteArray utf8_;
};

// The message of any exception: the system's own text, else what() in the
// local encoding.
inline QString messageOf(const std::exception& e) {
  if (auto* ex = dynamic_cast<const Exception*>(&e)) return ex->Message;
  return QString::fromLocal8Bit(e.what());
}

// A failure line and whom the failed call was for, "<line> (<subject>)"; the
// line alone when there is no subject.
inline QString withSubject(const QString& line, const QString& subject) {
  return subject.isEmpty() ? line : line + QStringLiteral(" (") + subject + QLatin1Char(')');
}

// The silent abort: ends an operation that the user cancelled; no error box
// reports it.
class EAbort : public Exception {
 public:
  EAbort() : Exception(QStringLiteral("Operation aborted")) {}
};
