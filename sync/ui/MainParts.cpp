// The parts of the synchronisation window that the run fills in (the tree and
// the mapping grid are in MainDirectory.cpp). Until they are here, each does the least that keeps
// the load, automatic mode and the shutdown sound.
#include "sync/ui/Main.h"

void TMainFrm::ShowOptions() {}

void TMainFrm::RunImport() {
  AddLog("Синхронизация недоступна в этой сборке");
  AutoRunFinished(vx::ecRunFailed);
}
