#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>

#include "directory/ui/ImageList.h"

// Greyed copies of the pictures of another list, for disabled tool buttons:
// index i shows picture i of the master, greyed. The copies are made when the
// master is assigned; pictures added to the master later get none.
class TSorvelDisabledImageList : public vx::ImageList {
  Q_OBJECT
 public:
  explicit TSorvelDisabledImageList(QObject* parent = nullptr);

  vx::ImageList* MasterImages() const { return fMaster; }
  void SetMasterImages(vx::ImageList* master);

  // The grey level of a colour, weighted 0.299 / 0.587 / 0.114 with the
  // rounding the greyed pictures have always used.
  static int GreyLevel(int r, int g, int b);
  // The greyed copy of one picture against the button-face colour: white and
  // background pixels become transparent.
  static QImage Greyed(const QImage& picture, const QColor& buttonFace);

 private:
  QPointer<vx::ImageList> fMaster;
};
