#pragma once

// Where the program puts its windows: on the part of the screen a user can
// reach, whatever its size.

#include <QRect>
#include <QSize>

class QWidget;

// The part of the screen that `w` lies on (else of its own or the primary
// screen) that windows may use: without panels and docks.
QRect AvailableArea(const QWidget* w);
// `size` made no larger than the available area of the screen of `w`.
QSize FittedToScreen(const QWidget* w, const QSize& size);
// Moves the top-level window `w` so that its frame lies on the available
// area of its screen; a window larger than the area is made smaller first.
void KeepOnScreen(QWidget* w);
// The frame rectangle of the top-level window `w`. Until the program has heard
// that a window manager framed it, the frame it will get: the window of `like`
// has one already (none without `like`).
QRect FrameOf(const QWidget* w, const QWidget* like);
// Centres the top-level window `w` on the window of `owner`, kept on the screen.
void CenterOnOwner(QWidget* w, const QWidget* owner);

namespace vx {
// `r` moved as little as possible to lie within `area`; when it is larger,
// its top-left corner at the area's (the rest then sticks out right or below).
QRect keptWithin(const QRect& r, const QRect& area);
}  // namespace vx
