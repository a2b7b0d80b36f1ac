/*
 * Stores pictures scaled to one common size and hands them out by index as images or icons. Add,
 * Clear and a real change of size emit changed, so that views can refresh.
 */
#include "directory/ui/ImageList.h"

namespace vx {

ImageList::ImageList(int width, int height, QObject* parent)
    : QObject(parent), fWidth(width), fHeight(height) {}

void ImageList::SetSize(int width, int height) {
  if (width == fWidth && height == fHeight) return;
  fWidth = width;
  fHeight = height;
  // Indexes handed out earlier are no longer valid after this; the pictures have to be added
  // again.
  fImages.clear();
  emit changed();
}

int ImageList::Add(const QImage& image) {
  QImage img = image.convertToFormat(QImage::Format_ARGB32);
  // The aspect ratio is not kept: in a 16 by 16 list a 32 by 16 picture is squeezed to half its
  // width.
  if (img.width() != fWidth || img.height() != fHeight)
    img = img.scaled(fWidth, fHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  fImages.append(img);
  emit changed();
  return fImages.size() - 1;
}

// An index out of range gives a null image, which Icon turns into an empty icon.
QImage ImageList::Image(int index) const {
  return index >= 0 && index < fImages.size() ? fImages[index] : QImage();
}

QIcon ImageList::Icon(int index) const {
  const QImage img = Image(index);
  return img.isNull() ? QIcon() : QIcon(QPixmap::fromImage(img));
}

void ImageList::Clear() {
  fImages.clear();
  emit changed();
}

}  // namespace vx
