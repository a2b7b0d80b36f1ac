#pragma once

#include "directory/MainWindowServices.h"

class QTreeWidgetItem;

namespace vx {
class ImageList;
}

// What the windows need of the main window beyond the core's IMainWindow: its
// tree's nodes and its pictures. The main window that SetMainFrm installs
// answers these too when it is an IMainWindowView.
class IMainWindowView : public IMainWindow {
 public:
  // As ShowEntry; returns the node reached (the deepest found when the DN is
  // not complete in the tree), nullptr without one.
  virtual QTreeWidgetItem* LocateEntry(const QString& dn, bool select) = 0;
  void ShowEntry(const QString& dn, bool select) override { LocateEntry(dn, select); }
  // The pictures shared by the trees and lists of the windows (entry icons by
  // image index); nullptr while there is no window.
  virtual vx::ImageList* Images() const { return nullptr; }
};

// The installed main window as a view; a stand-in without a tree or pictures
// when none is installed or the installed one is not a view.
IMainWindowView& MainView();
