/*
 * Keeps a QSizeGrip as a child of a target widget, in its bottom corner and outside any layout. A
 * new target or enabled state runs Detach, then the change, then Attach, so grip and event filter
 * come and go together. The filter moves the grip when the target changes size or direction or
 * gains a child.
 */
#include "browser/ui/SizeGrip.h"

#include <QEvent>
#include <QSizeGrip>
#include <QWidget>

TSizeGrip::TSizeGrip(QObject* Owner) : QObject(Owner) {
  if (auto* w = qobject_cast<QWidget*>(Owner)) SetTargetControl(w);
}

TSizeGrip::~TSizeGrip() {
  Detach();
}

void TSizeGrip::SetTargetControl(QWidget* Target) {
  if (Target == FTargetControl) return;
  // Detach must still see the old target to take the event filter off it.
  Detach();
  FTargetControl = Target;
  Attach();
}

void TSizeGrip::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  Detach();
  FEnabled = Value;
  Attach();
}

void TSizeGrip::SetStyle(TSizeGripStyle Value) {
  if (Value == FStyle) return;
  FStyle = Value;
  if (fGrip) fGrip->update();
}

void TSizeGrip::Attach() {
  QWidget* target = FTargetControl;
  if (!FEnabled || !target) return;
  fGrip = new QSizeGrip(target);
  fGrip->setObjectName(QStringLiteral("SizeGrip"));
  target->installEventFilter(this);
  PlaceGrip();
  fGrip->show();
}

void TSizeGrip::Detach() {
  if (QWidget* target = FTargetControl) target->removeEventFilter(this);
  // The guarded pointer becomes null by itself, so a repeated Detach does no harm.
  delete fGrip.data();
  FSizeGripRect = QRect();
}

QRect TSizeGrip::GetGripRect() const {
  const QWidget* target = FTargetControl;
  if (!target || !fGrip) return {};
  const QRect client = target->rect();
  const QSize size = fGrip->sizeHint();
  // QRect::bottom() is the last row inside: for height 100 it is 99, so a grip 16 high starts at
  // 84.
  const int top = client.bottom() + 1 - size.height();
  const int left = target->layoutDirection() == Qt::RightToLeft ? client.left()
                                                                : client.right() + 1 - size.width();
  return QRect(QPoint(left, top), size);
}

void TSizeGrip::PlaceGrip() {
  FSizeGripRect = GetGripRect();
  if (!fGrip) return;
  fGrip->setGeometry(FSizeGripRect);
  fGrip->raise();
}

bool TSizeGrip::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FTargetControl) {
    switch (Event->type()) {
      case QEvent::Resize:
      case QEvent::LayoutDirectionChange:
      case QEvent::ChildAdded:  // a later child must not cover the grip
        PlaceGrip();
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(Watched, Event);
}
