/*
 * Keeps one unowned pointer to the installed window and answers through a static do-nothing object
 * while that is null.
 */
#include "directory/MainWindowServices.h"

namespace {

class NoMainWindow : public IMainWindow {
 public:
  void ShowEntry(const QString&, bool) override {}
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
