#include "directory/ui/OnScreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

QRect availableAt(const QPoint& at, const QWidget* w) {
  // The screen the window lies on, which need not be the one it was made on.
  QScreen* s = QGuiApplication::screenAt(at);
  if (!s && w) s = w->screen();
  if (!s) s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry() : QRect();
}

// What a window manager puts around `w`: known once it has framed the
// window; before, taken from `like`, a window it has framed already.
QSize decorationOf(const QWidget* w, const QWidget* like) {
  const QSize own = w->frameGeometry().size() - w->size();
  if (own.width() > 0 || own.height() > 0 || !like) return own;
  const QWidget* framed = like->window();
  return framed->frameGeometry().size() - framed->size();
}

// Puts the frame of `w` (its size and `decoration`) at `frame`, moved onto
// the screen and, when larger than the screen, made smaller.
void placeFrame(QWidget* w, QRect frame, const QSize& decoration) {
  const QRect area = availableAt(frame.center(), w);
  if (area.isEmpty()) return;
  const QSize room = area.size() - decoration;
  if (w->width() > room.width() || w->height() > room.height()) {
    w->resize(w->size().boundedTo(room).expandedTo(w->minimumSize()));
    frame.setSize(w->size() + decoration);
  }
  const QPoint at = vx::keptWithin(frame, area).topLeft();
  if (at != w->frameGeometry().topLeft()) w->move(at);
}

}  // namespace

QRect vx::keptWithin(const QRect& r, const QRect& area) {
  QRect out = r;
  if (out.right() > area.right()) out.moveRight(area.right());
  if (out.bottom() > area.bottom()) out.moveBottom(area.bottom());
  if (out.left() < area.left()) out.moveLeft(area.left());
  if (out.top() < area.top()) out.moveTop(area.top());
  return out;
}

QRect AvailableArea(const QWidget* w) {
  return availableAt(w ? w->frameGeometry().center() : QPoint(), w);
}

QSize FittedToScreen(const QWidget* w, const QSize& size) {
  const QRect area = AvailableArea(w);
  return area.isEmpty() ? size : size.boundedTo(area.size());
}

void KeepOnScreen(QWidget* w) {
  if (!w) return;
  const QSize decoration = decorationOf(w, nullptr);
  placeFrame(w, QRect(w->frameGeometry().topLeft(), w->size() + decoration), decoration);
}

void CenterOnOwner(QWidget* w, const QWidget* owner) {
  if (!w || !owner) return;
  // Not framed yet, it will be as its owner is.
  const QSize decoration = decorationOf(w, owner);
  QRect frame(QPoint(0, 0), w->size() + decoration);
  frame.moveCenter(owner->window()->frameGeometry().center());
  placeFrame(w, frame, decoration);
}
