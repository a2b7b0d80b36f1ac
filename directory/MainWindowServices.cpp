#include "directory/MainWindowServices.h"

namespace {

class NoMainWindow : public IMainWindow {
 public:
  QTreeWidgetItem* LocateEntry(const QString&, bool) override { return nullptr; }
};

NoMainWindow standIn;
IMainWindow* installed = nullptr;

}  // namespace

IMainWindow& MainFrm() {
  return installed ? *installed : standIn;
}

void SetMainFrm(IMainWindow* window) {
  installed = window;
}
