#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <cstdlib>
#include <ctime>
#include <ostream>

#include "service/ServiceSettings.h"
#include "support/ServiceDouble.h"

// Readable failure output for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace servicetest {

// Golden XML is written indented for reading; the wire has no blanks between tags.
inline QString compact(const char* xml) {
  QString s = QString::fromUtf8(xml).trimmed();
  s.replace(QRegularExpression(QStringLiteral(">\\s+<")), QStringLiteral("><"));
  s.replace(QRegularExpression(QStringLiteral("\\s*\n\\s*")), QStringLiteral(" "));
  return s;
}

// Settings that trust the double's certificates, with short time-outs.
inline vx::ServiceSettings settingsFor(const vxtest::ServiceDouble& d) {
  vx::ServiceSettings s;
  s.Address = d.address();
  s.CaFile = d.caFile();
  s.Namespace = d.options().ns;
  s.ConnectTimeout = 2000;
  s.SendTimeout = 5000;
  s.ReceiveTimeout = 5000;
  return s;
}

inline QString endpoint(const vxtest::ServiceDouble& d) {
  return QStringLiteral("https://") + d.address() +
         QStringLiteral("/OstrelServer/OstrelService.svc");
}

// Switches the process's local time zone for one test.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_)
      setenv("TZ", old_.constData(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  QByteArray old_;
};

}  // namespace servicetest
