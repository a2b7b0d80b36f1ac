#pragma once

#include <QByteArray>
#include <QString>

// Single-byte and multi-byte code pages, as numbered by the Windows code page
// identifiers (1251, 1252, 932 ...), converted through iconv(3).
namespace vx {

// The code page that stands for the "system ANSI code page" of the data formats
// (ANSI text files, LDAP version 2 values). Linux has none, so it is a setting:
// the environment variable VX_ANSI_CODEPAGE, else setAnsiCodePage(), else taken
// from the locale (Russian: 1251, any other language: 1252).
int ansiCodePage();
// Sets the ANSI code page for the whole process; 0 goes back to the default.
// Returns false (and changes nothing) when iconv does not know the code page.
bool setAnsiCodePage(int codePage);
// The code page the locale suggests: 1251 for Russian, 1252 otherwise.
int defaultAnsiCodePage();

// The iconv name of a code page number ("CP1251"); empty when iconv has none.
QByteArray iconvCodePageName(int codePage);

// Conversion between one code page and UTF-16. The iconv descriptors are
// opened once and kept; a mutex makes one converter usable from any thread.
class CodePageConverter {
 public:
  explicit CodePageConverter(int codePage);
  ~CodePageConverter();
  CodePageConverter(const CodePageConverter&) = delete;
  CodePageConverter& operator=(const CodePageConverter&) = delete;

  bool isValid() const;
  int codePage() const { return codePage_; }
  // Bytes that the code page does not define become U+FFFD.
  QString toUnicode(const char* data, qsizetype size) const;
  QString toUnicode(const QByteArray& bytes) const {
    return toUnicode(bytes.constData(), bytes.size());
  }
  // Characters the code page lacks become "?".
  QByteArray fromUnicode(const QString& text) const;

 private:
  struct Impl;
  int codePage_;
  Impl* d_;
};

// The converter of the current ANSI code page (a shared instance, replaced
// when the setting changes).
const CodePageConverter& ansiConverter();

inline QString ansiToUnicode(const QByteArray& bytes) {
  return ansiConverter().toUnicode(bytes);
}
inline QByteArray unicodeToAnsi(const QString& text) {
  return ansiConverter().fromUnicode(text);
}

}  // namespace vx
