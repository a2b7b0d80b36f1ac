/*
 * Makes greyed copies of another list's pictures. Each picture is drawn on white, its white and
 * background pixels are left transparent, and the others become a grey mixed half and half with
 * the button colour.
 */
#include "sync/ui/ImageLists.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <cmath>

TSorvelDisabledImageList::TSorvelDisabledImageList(QObject* parent)
    : vx::ImageList(16, 16, parent) {}

int TSorvelDisabledImageList::GreyLevel(int r, int g, int b) {
  // nearbyint rounds halves to even in the default rounding mode.
  const long long rr = std::llround(std::nearbyint(r * 0.299));
  // Green and blue are scaled up, rounded, then cut by integer division. For (200, 100, 50) red
  // gives 60, green 15027 / 256 = 58 and blue 373555 / 65536 = 5, so the level is 123.
  const long long gg = static_cast<long long>(std::nearbyint(g * 256 * 0.587)) / 256;
  const long long bb = static_cast<long long>(std::nearbyint(b * 65536 * 0.114)) / 65536;
  return static_cast<int>((rr + gg + bb) % 256);
}

QImage TSorvelDisabledImageList::Greyed(const QImage& picture, const QColor& buttonFace) {
  const int w = picture.width();
  const int h = picture.height();
  // The picture drawn on white, as the mask bitmap sees it.
  QImage mask(w, h, QImage::Format_RGB32);
  mask.fill(Qt::white);
  {
    QPainter p(&mask);
    p.drawImage(0, 0, picture);
  }
  // The bitmap's own transparent colour is its bottom-left pixel.
  const QRgb background = h > 0 && w > 0 ? mask.pixel(0, h - 1) : qRgb(255, 255, 255);

  QImage out(w, h, QImage::Format_ARGB32);
  out.fill(Qt::transparent);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const QRgb m = mask.pixel(x, y);
      if (m == background || (qRed(m) == 255 && qGreen(m) == 255 && qBlue(m) == 255)) continue;
      const int grey = GreyLevel(qRed(m), qGreen(m), qBlue(m));
      // The plain average of grey and face: 123 against a face value of 240 gives 181.
      out.setPixel(x, y,
                   qRgb((grey + buttonFace.red()) / 2, (grey + buttonFace.green()) / 2,
                        (grey + buttonFace.blue()) / 2));
    }
  }
  return out;
}

void TSorvelDisabledImageList::SetMasterImages(vx::ImageList* master) {
  if (master == fMaster) return;
  fMaster = master;
  // The old copies go first, so that index i matches picture i of the new master.
  Clear();
  if (!master) return;
  SetSize(master->Width(), master->Height());
  const QColor face = QApplication::palette().color(QPalette::Button);
  for (int i = 0; i < master->Count(); ++i) Add(Greyed(master->Image(i), face));
}
