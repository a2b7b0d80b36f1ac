#pragma once

#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>

namespace vx {

// A list of pictures of one size, shared by the trees, lists and tool buttons
// of the windows; pictures are found by their fixed index.
class ImageList : public QObject {
  Q_OBJECT
 public:
  explicit ImageList(int width = 16, int height = 16, QObject* parent = nullptr);

  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  // Changing the size empties the list.
  void SetSize(int width, int height);
  int Count() const { return fImages.size(); }
  // Adds the picture (scaled to the list's size when it differs); returns its index.
  int Add(const QImage& image);
  QImage Image(int index) const;
  QIcon Icon(int index) const;
  void Clear();

 signals:
  void changed();

 private:
  int fWidth;
  int fHeight;
  QList<QImage> fImages;
};

}  // namespace vx
