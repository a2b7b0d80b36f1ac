#pragma once

// What a slapd of the fixture logged (-d stats) from a point on: the
// operations a test caused, in the order the server received them.

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace vxtest {

class SlapdLogTail {
 public:
  // From the log's current end on.
  explicit SlapdLogTail(const QString& logFile) : file_(logFile), from_(QFile(logFile).size()) {}

  QStringList lines() const {
    QFile f(file_);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(from_)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }

  // "MOD <dn>", "ADD <dn>", "DEL <dn>" of the operations on DNs that contain
  // `marker` (ignoring case), in log order, in lower case (a server may log a
  // DN with other letter cases than it was sent).
  QStringList writes(const QString& marker) const {
    static const QRegularExpression op(QStringLiteral(" (MOD|ADD|DEL) dn=\"(.*)\"$"));
    QStringList out;
    for (const QString& l : lines()) {
      const QRegularExpressionMatch m = op.match(l);
      if (m.hasMatch() && m.captured(2).contains(marker, Qt::CaseInsensitive))
        out << (m.captured(1) + " " + m.captured(2)).toLower();
    }
    return out;
  }

  // The attribute names of the modify requests on dn, one line per request
  // ("attr1 attr2").
  QStringList modifiedAttributes(const QString& dn) const {
    // Tests running at once share the server: the lines of their requests
    // interleave, and only "conn=N op=M" tells whose a line is.
    static const QRegularExpression opOf(QStringLiteral(" (conn=\\d+ op=\\d+) MOD "));
    QStringList out;
    QStringList mine;
    for (const QString& l : lines()) {
      const QString op = opOf.match(l).captured(1);
      if (op.isEmpty()) continue;
      if (l.contains(QLatin1String(" MOD dn=")) && l.contains(dn, Qt::CaseInsensitive)) mine << op;
      if (!mine.contains(op) || !l.contains(QLatin1String(" MOD attr="))) continue;
      // A changed value goes as a delete and an add of one attribute: the
      // request names it twice. Each attribute is listed once.
      QStringList names;
      for (const QString& name : l.section(QStringLiteral(" MOD attr="), 1).split(u' ', Qt::SkipEmptyParts))
        if (!names.contains(name)) names << name;
      out << names.join(u' ');
    }
    return out;
  }

 private:
  QString file_;
  qint64 from_;
};

}  // namespace vxtest
