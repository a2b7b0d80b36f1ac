// The parts of the synchronisation window that the tree, the mapping grid and
// the run fill in. Until they are here, each does the least that keeps the
// load, automatic mode and the shutdown sound.
#include "sync/ui/Main.h"

void TMainFrm::LoadSettingsToForm() {}

void TMainFrm::SaveSettingsFromForm() {}

void TMainFrm::FillSettingCombos() {}

void TMainFrm::LoadTagRows() {}

void TMainFrm::ShowAssignedTags() {}

void TMainFrm::ServerConnect(TAccount*) {}

void TMainFrm::RebuildCurrentTree() {}

void TMainFrm::ShowOptions() {}

void TMainFrm::RunImport() {
  AddLog("Синхронизация недоступна в этой сборке");
  AutoRunFinished(vx::ecRunFailed);
}

void TMainFrm::LocateEntry(const QString&, bool) {}
