#pragma once

// What every window does as a Linux desktop user expects it.

#include <QKeySequence>
#include <QString>
#include <Qt>

// The window flags of a window that helps the one that opened it (search,
// entry editor, schema browser, picture viewer): a window manager keeps it
// above its owner (it is transient for it) and still offers minimise and
// maximise.
inline constexpr Qt::WindowFlags kHelperWindow =
    Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;

// A hint that names the key of its command: "Save and exit (Ctrl+S)".
QString HintWithShortcut(const QString& hint, const QKeySequence& key);
