#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>

namespace vx {

// A list of pictures of one size, shared by the trees, lists and tool buttons
// of the windows; pictures are found by their fixed index.
class ImageList : public QObject {
  Q_OBJECT
 public:
  explicit ImageList(int width = 16, int height = 16, QObject* parent = nullptr);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Changing the size empties the list.
  void SetSize(int width, int height);
  int Count() const { return images_.size(); }
  // Adds the picture (scaled to the list's size when it differs); returns its index.
  int Add(const QImage& image);
  QImage Image(int index) const;
  QIcon Icon(int index) const;
  void Clear();

 signals:
  void changed();

 private:
  int width_;
  int height_;
  QList<QImage> images_;
};

}  // namespace vx

// Greyed copies of the pictures of another list, for disabled tool buttons:
// index i shows picture i of the master, greyed. The copies are made when the
// master is assigned; pictures added to the master later get none.
class TSorvelDisabledImageList : public vx::ImageList {
  Q_OBJECT
 public:
  explicit TSorvelDisabledImageList(QObject* parent = nullptr);

  vx::ImageList* MasterImages() const { return master_; }
  void SetMasterImages(vx::ImageList* master);

  // The grey level of a colour, weighted 0.299 / 0.587 / 0.114 with the
  // rounding the greyed pictures have always used.
  static int GreyLevel(int r, int g, int b);
  // The greyed copy of one picture against the button-face colour: white and
  // background pixels become transparent.
  static QImage Greyed(const QImage& picture, const QColor& buttonFace);

 private:
  QPointer<vx::ImageList> master_;
};
