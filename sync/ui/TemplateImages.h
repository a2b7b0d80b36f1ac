#pragma once

#include <QImage>

#include "browser/Templates.h"

namespace vx {
class ImageList;
}

// The main window's image list as the template loader fills it. Template
// pictures come after the window's fixed pictures (indexes 0 to 58), so a
// list that holds fewer is first filled up with empty places; each picture
// has its transparent colour made transparent.
class TTemplateImages : public ITemplateImageList {
 public:
  static constexpr int FixedImageCount = 59;

  explicit TTemplateImages(vx::ImageList* List) : fList(List) {}
  vx::ImageList* List() const { return fList; }
  int AddMasked(const QByteArray& Bitmap, qint64 TransparentColor) override;

  // The picture with every pixel of the colour (red in the lowest byte; the
  // bottom-left pixel's colour when negative) made transparent.
  static QImage Masked(const QImage& Picture, qint64 TransparentColor);

 private:
  vx::ImageList* fList;
};
