/*
 * Spares callers a null check: the installed main window is cast to the view, and a shared
 * do-nothing object answers when that fails.
 */
#include "directory/ui/MainWindowView.h"

namespace {

class NoMainWindowView : public IMainWindowView {
 public:
  QTreeWidgetItem* LocateEntry(const QString&, bool) override { return nullptr; }
};

NoMainWindowView standIn;

}  // namespace

IMainWindowView& MainView() {
  auto* view = dynamic_cast<IMainWindowView*>(&MainFrm());
  return view ? *view : standIn;
}
