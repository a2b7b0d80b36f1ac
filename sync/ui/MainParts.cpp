// The options dialog of the synchronisation window (the tree and the mapping
// grid are in MainDirectory.cpp, the run in MainRun.cpp).
#include "sync/ui/Main.h"

#include "browser/ui/ConfigDlg.h"
#include "directory/Connection.h"
#include "sync/ui/LdapTreeView.h"

void TMainFrm::ShowOptions() {
  if (fController->RunActive()) return;
  TConfigDlg dlg(this, fDirTree ? fDirTree->CurrentConnection() : nullptr, Images());
  if (dlg.exec() == QDialog::Accepted) ReadConfig();
}

