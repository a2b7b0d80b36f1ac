#include "browser/Params.h"

#include "directory/LDAPClasses.h"
#include "platform/Exception.h"

namespace {

[[noreturn]] void unclosed() {
  throw Exception(QStringLiteral("Invalid (Unclosed) parameter!"));
}

// The position of the closing mark of a parameter whose opening mark is at
// open; throws when there is none.
qsizetype closingMark(const QString& s, qsizetype open) {
  const qsizetype e = FindParamMark(s, open + 1);
  if (e >= s.size()) unclosed();
  return e;
}

}  // namespace

qsizetype FindParamMark(const QString& s, qsizetype p) {
  const qsizetype n = s.size();
  while (p < n) {
    const QChar c = s[p];
    if (c == QLatin1Char('%')) return p;
    if (c == QLatin1Char('\\')) {
      // A final backslash escapes nothing and ends the scan.
      if (p + 1 >= n) return n;
      ++p;
    }
    ++p;
  }
  return n;
}

QString RemoveEscapes(const QString& s) {
  QString out;
  out.reserve(s.size());
  const qsizetype n = s.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (s[i] == QLatin1Char('\\')) {
      if (++i >= n) break;
    }
    out.append(s[i]);
  }
  return out;
}

QString NextParam(const QString& s, qsizetype& p) {
  p = FindParamMark(s, p);
  if (p >= s.size()) return QString();
  const qsizetype e = closingMark(s, p);
  QString name = s.mid(p + 1, e - p - 1);
  p = e + 1;
  return name;
}

bool HasParams(const QString& s) {
  qsizetype p = 0;
  return !NextParam(s, p).isEmpty();
}

QString FormatParams(const QString& s, TLdapEntry* Entry) {
  QString result;
  qsizetype literal = 0;  // start of the text not yet copied
  qsizetype p = FindParamMark(s, 0);
  while (p < s.size()) {
    const qsizetype e = closingMark(s, p);
    if (e > p + 1) {
      const QString value = Entry->AttributesByName(s.mid(p + 1, e - p - 1))->AsString();
      if (value.isEmpty()) return QString();
      // Escapes belong to the template's text; a value such as C:\temp is
      // data and keeps its backslashes.
      result += RemoveEscapes(s.mid(literal, p - literal));
      result += value;
      literal = e + 1;
    }
    p = FindParamMark(s, e + 1);
  }
  result += RemoveEscapes(s.mid(literal));
  return result;
}
