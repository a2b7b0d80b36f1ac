#include "sync/ui/GraphicHint.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QToolTip>
#include <cmath>

const QString TGraphicHintWindow::HintPrefix = QStringLiteral("TLdapAttributeData:");

QString TGraphicHintWindow::PictureHint(const QByteArray& jpeg) {
  return HintPrefix + QString::fromLatin1(jpeg.toBase64());
}

TGraphicHintWindow::TGraphicHintWindow(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowTransparentForInput) {
  // Its corner sits on the cursor: the window server itself must pass the
  // pointer through it, or the hinted button loses the pointer and its click
  // to the hint. The widget attribute alone only concerns Qt's own delivery.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setPalette(QToolTip::palette());
  setFont(QToolTip::font());
}

namespace {

// Moved just enough to lie on the desktop, each edge in turn.
QRect keptOnDesktop(QRect r, const QRect& desktop) {
  if (r.bottom() > desktop.bottom()) r.moveBottom(desktop.bottom());
  if (r.right() > desktop.right()) r.moveRight(desktop.right());
  if (r.left() < desktop.left()) r.moveLeft(desktop.left());
  if (r.top() < desktop.top()) r.moveTop(desktop.top());
  return r;
}

QRect desktopAt(const QPoint& cursor) {
  QScreen* screen = QGuiApplication::screenAt(cursor);
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

QRect TGraphicHintWindow::TextHintRect(const QRect& proposed, const QPoint& cursor,
                                       const QRect& desktop) {
  QRect r(QPoint(0, 0), proposed.size());
  r.moveBottomRight(cursor);
  return desktop.isValid() ? keptOnDesktop(r, desktop) : r;
}

QRect TGraphicHintWindow::PictureHintRect(const QPoint& cursor, const QSize& picture,
                                          const QRect& desktop) {
  const int h =
      picture.width() > 0
          ? static_cast<int>(std::lround(double(PictureWidth) * picture.height() / picture.width()))
          : PictureWidth;
  QRect r(0, 0, PictureWidth, h);
  r.moveBottomLeft(cursor);
  return keptOnDesktop(r, desktop);
}

void TGraphicHintWindow::ActivateHint(const QRect& proposed, const QString& hint) {
  ActivateHint(proposed, hint, QCursor::pos());
}

void TGraphicHintWindow::ActivateHint(const QRect& proposed, const QString& hint,
                                      const QPoint& cursor) {
  fText = hint;
  if (!hint.startsWith(HintPrefix)) {
    FInheritedPaint = true;
    FBitmap = QImage();
    setGeometry(TextHintRect(proposed, cursor, desktopAt(cursor)));
    show();
    raise();
    update();
    return;
  }
  FInheritedPaint = false;
  // A damaged or foreign value shows nothing.
  const QByteArray bytes = QByteArray::fromBase64(hint.mid(HintPrefix.size()).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
  QImage img;
  if (bytes.isEmpty() || !img.loadFromData(bytes, "JPEG") || img.isNull()) {
    FBitmap = QImage();
    hide();
    return;
  }
  FBitmap = img;
  setGeometry(PictureHintRect(cursor, img.size(), desktopAt(cursor)));
  show();
  raise();
  update();
}

void TGraphicHintWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!FInheritedPaint) {
    p.drawImage(rect(), FBitmap);
    return;
  }
  QStyleOptionFrame opt;
  opt.initFrom(this);
  style()->drawPrimitive(QStyle::PE_PanelTipLabel, &opt, &p, this);
  p.setPen(palette().color(QPalette::ToolTipText));
  p.drawText(rect().adjusted(3, 2, -3, -2), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
             fText);
}

namespace {

// Routes the tool-tip events of every widget to the one hint window and hides
// it again when the mouse leaves the hinted area or the user acts.
class HintFilter : public QObject {
 public:
  explicit HintFilter(QWidget* owner) : QObject(owner), fWindow(new TGraphicHintWindow(nullptr)) {
    fWindow->setObjectName("GraphicHintWindow");
    fHideTimer.setSingleShot(true);
    connect(&fHideTimer, &QTimer::timeout, fWindow, &QWidget::hide);
    qApp->installEventFilter(this);
  }
  ~HintFilter() override { delete fWindow; }

  TGraphicHintWindow* window() const { return fWindow; }

 protected:
  bool eventFilter(QObject* obj, QEvent* ev) override {
    switch (ev->type()) {
      case QEvent::Show:
        // As on the desktop, the window under the pointer shows its hints
        // whether or not it is the active one (with no window manager none
        // is active before the first click).
        if (auto* w = qobject_cast<QWidget*>(obj); w && w->isWindow() && w != fWindow)
          w->setAttribute(Qt::WA_AlwaysShowToolTips);
        break;
      case QEvent::ToolTip:
        return showFor(obj, static_cast<QHelpEvent*>(ev));
      case QEvent::MouseMove:
        if (fWindow->isVisible() && obj == fArea &&
            !fAreaRect.contains(static_cast<QWidget*>(obj)->mapFromGlobal(QCursor::pos())))
          hideHint();
        break;
      case QEvent::Leave:
        if (obj == fArea) hideHint();
        break;
      case QEvent::MouseButtonPress:
      case QEvent::KeyPress:
      case QEvent::Wheel:
      case QEvent::WindowDeactivate:
        if (fWindow->isVisible()) hideHint();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  bool showFor(QObject* obj, QHelpEvent* he) {
    auto* w = qobject_cast<QWidget*>(obj);
    if (!w) return false;
    QString text;
    QRect area = w->rect();
    if (auto* view = qobject_cast<QAbstractItemView*>(w->parentWidget());
        view && view->viewport() == w) {
      const QModelIndex index = view->indexAt(he->pos());
      if (index.isValid()) {
        text = index.data(Qt::ToolTipRole).toString();
        area = view->visualRect(index);
        // A text the column cuts shows whole in the hint.
        const QString shown = index.data(Qt::DisplayRole).toString();
        if (text.isEmpty() && view->fontMetrics().horizontalAdvance(shown) > area.width() - 8)
          text = shown;
      }
    } else {
      text = w->toolTip();
    }
    if (text.isEmpty()) {
      hideHint();
      return false;
    }
    fArea = w;
    fAreaRect = area;
    QRect proposed = QFontMetrics(fWindow->font())
                         .boundingRect(QRect(0, 0, 400, 0), Qt::TextWordWrap | Qt::AlignLeft, text)
                         .adjusted(0, 0, 8, 5);
    fWindow->ActivateHint(proposed, text, he->globalPos());
    if (fWindow->isVisible()) fHideTimer.start(10000);
    return true;
  }

  void hideHint() {
    fHideTimer.stop();
    fWindow->hide();
    fArea = nullptr;
  }

  TGraphicHintWindow* fWindow;
  QPointer<QObject> fArea;
  QRect fAreaRect;
  QTimer fHideTimer;
};

}  // namespace

TGraphicHintWindow* TGraphicHintWindow::Install(QWidget* owner) {
  auto* filter = new HintFilter(owner);
  return filter->window();
}
