#pragma once

// The synchronisation window as the program opens it with its account
// editors installed: made on the account prepareMainWindow wrote, and shown.
// The caller deletes it, then calls SetAccountEditors(nullptr).

#include "accounts/ui/Editors.h"
#include "sync/ui/Main.h"

namespace vxtest {

inline TMainFrm* openEditorsWindow(TAccountEditors& editors) {
  SetAccountEditors(&editors);
  auto* window = new TMainFrm({"VxLdapIntegration"});
  window->show();
  return window;
}

}  // namespace vxtest
