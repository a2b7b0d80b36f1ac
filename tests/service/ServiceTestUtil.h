#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <ostream>

#include "service/ServiceSettings.h"
#include "support/ScopedEnv.h"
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

using vxtest::ScopedTimeZone;

}  // namespace servicetest
