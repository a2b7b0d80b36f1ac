#pragma once

#include <QString>

class TLdapEntry;

// Parameter strings: %name% stands for the attribute "name" of the entry at
// hand; a backslash makes the next character literal (\% is a percent sign,
// \\ a backslash). Positions are indexes into the text; the end of the text
// is its size.

// The first unescaped percent sign at or after p, or the end of the text.
[[nodiscard]] qsizetype FindParamMark(const QString& s, qsizetype p);

// s with every escaping backslash dropped; a lone backslash at the end goes too.
[[nodiscard]] QString RemoveEscapes(const QString& s);

// The name of the next parameter at or after p (empty when there is none or
// when the name is empty); p ends just after its closing percent sign, or at
// the end of the text. Throws Exception "Invalid (Unclosed) parameter!".
QString NextParam(const QString& s, qsizetype& p);

// True when the first parameter of s has a name. Throws as NextParam.
[[nodiscard]] bool HasParams(const QString& s);

// s with every parameter replaced by the first value of the entry's attribute
// of that name (the attribute is added empty when missing); empty as soon as
// one named attribute is empty. Escapes are removed from the text of s only:
// the substituted values are taken as they stand. "%%" substitutes nothing and
// stays. Throws as NextParam.
[[nodiscard]] QString FormatParams(const QString& s, TLdapEntry* Entry);
