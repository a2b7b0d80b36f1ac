#include "directory/ui/OnScreen.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVariant>
#include <QWidget>

namespace {

QRect availableAt(const QPoint& at, const QWidget* w) {
  // The screen the window lies on, which need not be the one it was made on.
  QScreen* s = QGuiApplication::screenAt(at);
  if (!s && w) s = w->screen();
  if (!s) s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry() : QRect();
}

// Once a window manager has framed a window it may place the frame other
// than asked (one puts the border left of the screen's edge when the window
// is asked for at it), and the frame may be larger than the one guessed from
// the owner's. Until the window is first active on the screen, a frame off the
// screen is set back on it, once: after that the place is the user's, who may
// drag the window partly off the screen, and no window manager and this keep
// moving it in turn.
class TFrameKeeper : public QObject {
 public:
  explicit TFrameKeeper(QWidget* w) : QObject(w), fWindow(w) { w->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched != fWindow || fDone) return false;
    // The frame's extents may come after the move that mapped the window:
    // looked at again when it is shown, activated or exposed.
    switch (e->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Expose:
      case QEvent::WindowActivate:
      case QEvent::ActivationChange:
        break;
      default:
        return false;
    }
    QWidget* w = fWindow;
    if (!w->isVisible()) return false;
    const QRect frame = w->frameGeometry();
    const QSize decoration = frame.size() - w->size();
    // Not framed yet: the frame is not known.
    if (decoration.width() <= 0 && decoration.height() <= 0) return false;
    const QRect area = availableAt(frame.center(), w);
    if (area.isEmpty() || area.contains(frame)) {
      fDone = e->type() == QEvent::WindowActivate || e->type() == QEvent::ActivationChange;
      return false;
    }
    fDone = true;
    const QSize room = area.size() - decoration;
    QSize size = w->size();
    if (size.width() > room.width() || size.height() > room.height())
      size = size.boundedTo(room).expandedTo(w->minimumSize());
    const QPoint inside = w->geometry().topLeft() - frame.topLeft();
    const QPoint at = vx::keptWithin(QRect(frame.topLeft(), size + decoration), area).topLeft();
    w->setGeometry(QRect(at + inside, size));
    return false;
  }

 private:
  QPointer<QWidget> fWindow;
  bool fDone = false;
};

void keepFramed(QWidget* w) {
  static const char kKept[] = "vxFrameKept";
  if (w->property(kKept).toBool()) return;
  w->setProperty(kKept, true);
  new TFrameKeeper(w);
}

// What a window manager puts around `w`.
QSize decorationOf(const QWidget* w, const QWidget* like) {
  return FrameOf(w, like).size() - w->size();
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
  keepFramed(w);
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

QRect FrameOf(const QWidget* w, const QWidget* like) {
  const QRect own = w->frameGeometry();
  if (own.size() != w->size() || !like) return own;
  const QWidget* framed = like->window();
  const QRect frame = framed->frameGeometry();
  const QPoint inside = framed->geometry().topLeft() - frame.topLeft();
  return QRect(w->geometry().topLeft() - inside, w->size() + frame.size() - framed->size());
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
