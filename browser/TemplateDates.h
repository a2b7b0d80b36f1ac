#pragma once

// The dates and times of the template controls: their pictures and how their
// value texts are read.

#include <QString>

#include "platform/DateTime.h"

// How a value of a date control is written.
enum class TDateValueFormat { Plain, Gtz, Unix };

// A template picture of dates or times ("yyyy MM dd HH mm ss tt", quoted
// text) as a Qt format; letters it does not know stay literal.
[[nodiscard]] QString QtDateTimeFormat(const QString& Picture);
// The default pictures: the locale's short date with a four-digit year, its
// short time with seconds.
[[nodiscard]] QString DefaultDateFormat();
[[nodiscard]] QString DefaultTimeFormat();
// A value text as a date-time: unix seconds, LDAP GeneralizedTime, or a text
// by the locale (also the given pictures, ISO dates and, for eight digits,
// year, month and day run together). An empty text is 0. Throws
// EConvertError for a text that does not convert.
[[nodiscard]] TDateTime DateValueToDateTime(const QString& Text, TDateValueFormat Format,
                                            const QString& DateFormat = QString(),
                                            const QString& TimeFormat = QString());
