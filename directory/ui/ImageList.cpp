#include "directory/ui/ImageList.h"

namespace vx {

ImageList::ImageList(int width, int height, QObject* parent)
    : QObject(parent), width_(width), height_(height) {}

void ImageList::SetSize(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  images_.clear();
  emit changed();
}

int ImageList::Add(const QImage& image) {
  QImage img = image.convertToFormat(QImage::Format_ARGB32);
  if (img.width() != width_ || img.height() != height_)
    img = img.scaled(width_, height_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  images_.append(img);
  emit changed();
  return images_.size() - 1;
}

QImage ImageList::Image(int index) const {
  return index >= 0 && index < images_.size() ? images_[index] : QImage();
}

QIcon ImageList::Icon(int index) const {
  const QImage img = Image(index);
  return img.isNull() ? QIcon() : QIcon(QPixmap::fromImage(img));
}

void ImageList::Clear() {
  images_.clear();
  emit changed();
}

}  // namespace vx
