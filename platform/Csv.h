#pragma once

#include <QString>

namespace vx {

// A cell's text as a spreadsheet shows it: one that begins with "=", "+",
// "-", "@", a TAB or a CR would be taken for a formula and run, so it gets an
// apostrophe in front.
[[nodiscard]] QString csvSafeText(const QString& text);
// The text in double quotes, inner double quotes doubled.
[[nodiscard]] QString csvQuoted(const QString& text);

}  // namespace vx
