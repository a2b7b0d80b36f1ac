#pragma once

// What a window looks like on a real X server: the pixels the server holds
// for the window's own drawable, read with GetImage (never QWidget::grab,
// which paints afresh and cannot show a window that stays black).

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QWidget>
#include <QWindow>
#include <QtTest>
#include <cstdlib>
#include <memory>

namespace vxtest {

inline xcb_connection_t* xConnection() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// The window's pixels as the server holds them; null when it has none.
inline QImage serverPixels(const QWidget* w) {
  xcb_connection_t* c = xConnection();
  if (!c || !w->windowHandle()) return {};
  const auto win = xcb_window_t(w->winId());
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geo(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr), &std::free);
  if (!geo || geo->width == 0 || geo->height == 0) return {};
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> img(
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, 0, 0, geo->width,
                                        geo->height, ~0u),
                          nullptr),
      &std::free);
  if (!img) return {};
  const int bytes = xcb_get_image_data_length(img.get());
  if (bytes < geo->width * geo->height * 4) return {};  // 24/32-bit visuals only
  return QImage(xcb_get_image_data(img.get()), geo->width, geo->height, geo->width * 4,
                QImage::Format_RGB32)
      .copy();
}

// The same area read from the root window: what the screen shows there.
inline QImage rootPixels(const QWidget* w) {
  QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  const QPoint at = w->mapToGlobal(QPoint(0, 0));
  return s->grabWindow(0, at.x(), at.y(), w->width(), w->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

inline int colourCount(const QImage& img, int enough = 16) {
  QSet<QRgb> seen;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) {
      seen.insert(img.pixel(x, y) & 0xffffff);
      if (seen.size() >= enough) return int(seen.size());
    }
  return int(seen.size());
}

// The share of pixels (0..1) that agree within a small tolerance.
inline double likeness(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 0;
  qint64 same = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x)
      if (std::abs(qRed(pa[x]) - qRed(pb[x])) <= 8 &&
          std::abs(qGreen(pa[x]) - qGreen(pb[x])) <= 8 &&
          std::abs(qBlue(pa[x]) - qBlue(pb[x])) <= 8)
        ++same;
  }
  return double(same) / (qint64(a.width()) * a.height());
}

// Whether `pixels` shows the window as it paints itself: more than one
// colour, and most of it as a fresh paint of its widgets shows it.
inline bool showsItself(const QImage& pixels, QWidget* w, QString* why) {
  if (pixels.isNull()) {
    *why = "the server holds no pixels";
    return false;
  }
  if (colourCount(pixels) < 3) {
    *why = QString("one colour (#%1)").arg(pixels.pixel(0, 0) & 0xffffff, 6, 16, QChar('0'));
    return false;
  }
  const QImage fresh = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const double like = likeness(pixels, fresh);
  if (like < 0.85) {
    *why = QString("only %1% as its widgets paint").arg(int(like * 100));
    return false;
  }
  return true;
}

// The part of the screen of `w` that windows may use.
inline QRect availableArea(const QWidget* w) {
  QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  return s->availableGeometry();
}

// Whether the widget (a window: with its frame) lies on the screen; the
// reason otherwise.
inline QString onScreen(const QWidget* w, const QString& name) {
  const QRect r =
      w->isWindow() ? w->frameGeometry() : QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
  const QRect area = availableArea(w);
  if (area.contains(r)) return {};
  return QString("%1: lies off the screen (%2,%3 %4x%5 on %6x%7)")
      .arg(name)
      .arg(r.x())
      .arg(r.y())
      .arg(r.width())
      .arg(r.height())
      .arg(area.width())
      .arg(area.height());
}

// Waits until `w` is mapped, exposed, on the screen and the server holds its
// painted pixels; the reason otherwise. Its root-window area is read too:
// when only that differs, the screen's composition is the X server's, not the
// program's, and this says so.
inline QString waitPainted(QWidget* w, const QString& name, int timeoutMs = 20000) {
  // Not raised here: a window left under another one is what a user sees too.
  if (!QTest::qWaitForWindowExposed(w, timeoutMs)) return name + ": never exposed";
  QString why;
  QImage last;
  const bool ok = QTest::qWaitFor(
      [&] {
        // A window manager may still be placing its frame. The server keeps
        // no pixels of what lies off the screen.
        if (QString off = onScreen(w, name); !off.isEmpty()) {
          why = off;
          return false;
        }
        last = serverPixels(w);
        if (showsItself(last, w, &why)) return true;
        why = name + ": " + why;
        return false;
      },
      timeoutMs);
  if (!ok) {
    last.save(QDir::temp().filePath("xsmoke-" + name + ".png"));
    return why;
  }
  QString rootWhy;
  if (!showsItself(rootPixels(w), w, &rootWhy))
    qInfo("%s: the root window shows it otherwise (%s); the window itself painted: the X "
          "server's composition, not the program's",
          qPrintable(name), qPrintable(rootWhy));
  return {};
}

}  // namespace vxtest
