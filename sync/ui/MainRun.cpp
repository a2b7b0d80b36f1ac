// The synchronisation run as the window starts it: by BtImport and, in
// automatic mode, 3 s after the load. The run itself is TSyncRun; this file
// hands it the window's mapping, settings bar, current connection and log.
#include <QCoreApplication>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>
#include <utility>

#include "directory/Connection.h"
#include "service/VxSoapApi.h"
#include "sync/BdDriver.h"
#include "sync/SyncRun.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "sync/ui/MappingGrid.h"
#include "sync/ui/MessDlgs.h"
#include "sync/ui/SettingsPanel.h"

namespace {

class TMainSyncHost : public ISyncHost {
 public:
  explicit TMainSyncHost(TMainFrm* Frm) : fFrm(Frm) {}

  TSyncRun* Run = nullptr;

  void Log(const QString& Msg) override { fFrm->AddLog(Msg); }
  const TTagColDict* Tags() override {
    TSettingsPanel* s = fFrm->SettingsBar();
    return s && s->MappingGroup ? s->MappingGroup->Tags() : nullptr;
  }
  std::optional<QString> GridAttrText(int Row) override {
    TSettingsPanel* s = fFrm->SettingsBar();
    if (!s || !s->MappingGroup || Row < 0 || Row >= s->MappingGroup->RowCount())
      return std::nullopt;
    return s->MappingGroup->AttrName(Row);
  }
  TLDAPSession* CurrentConnection() override {
    return fFrm->DirectoryTree() ? fFrm->DirectoryTree()->CurrentConnection() : nullptr;
  }
  TBdDriver* Driver() override { return fFrm->BdDriver(); }
  TVxApi* Api() override { return fFrm->Api(); }
  TSyncOptions Options() override {
    return fFrm->SettingsBar() ? fFrm->SettingsBar()->Options() : TSyncOptions{};
  }
  void ShowError(const QString& Msg) override {
    if (fFrm->AutoLoad())
      fFrm->AddLog(Msg);
    else
      ShowErrorBox(Msg);
  }
  void RootGroupAdded(const QString& Name, const QString& Id) override {
    if (fFrm->SettingsBar()) fFrm->SettingsBar()->AddRootGroup(Name, Id);
  }
  void RunStateChanged(bool Running) override {
    if (fFrm->SettingsBar()) {
      if (Running) fFrm->SettingsBar()->setCurrentIndex(0);  // "Основные настройки"
      fFrm->SettingsBar()->setEnabled(!Running);
    }
    if (fFrm->LDAPTree) fFrm->LDAPTree->setEnabled(!Running);
    if (fFrm->StatusPanels[4]) fFrm->StatusPanels[4]->clear();
    if (Running) {
      fStatus = std::make_unique<QTimer>();
      fStatus->setInterval(1000);
      QObject::connect(fStatus.get(), &QTimer::timeout, fFrm, [this] {
        if (Run && fFrm->StatusPanels[4]) fFrm->StatusPanels[4]->setText(Run->StatusText());
      });
      fStatus->start();
    } else {
      fStatus.reset();
    }
  }
  void ProcessEvents() override {
    QCoreApplication::processEvents();
    // The stop button and the window's closing set the window's flag.
    if (fFrm->fStopPrc && Run) Run->RequestStop();
  }
  bool StopPending() const override { return fFrm->TerminationPending(); }

 private:
  TMainFrm* fFrm;
  std::unique_ptr<QTimer> fStatus;
};

}  // namespace

void TMainFrm::RunImport() {
  // A second press while a run holds the window is refused.
  if (fRunActive) return;
  fRunActive = true;
  fStopPrc = false;
  // The run keeps the connection and the drivers while it lets events through
  // (its statements and its ticks): what would free them is held back.
  if (fDirTree) fDirTree->SetRunLock(true);
  // The connection manager could delete the account of the running connection;
  // the options, once accepted, rebuild the tree the run walks.
  const QList<QWidget*> held{BtImport, ConnectBtn, DisconnectBtn, RefreshBtn, BtnProp};
  for (QWidget* w : held)
    if (w) w->setEnabled(false);
  TMainSyncHost host(this);
  TSyncRun run(host);
  host.Run = &run;
  int code = vx::ecRunFailed;
  try {
    code = run.RunImport();
  } catch (const std::exception& e) {
    AddErrorLog(&e, "RunImport");
  }
  for (QWidget* w : held)
    if (w) w->setEnabled(true);
  if (fDirTree) fDirTree->SetRunLock(false);
  fRunActive = false;
  AutoRunFinished(code);
  // The window was closed while the run went on: it closes now.
  if (std::exchange(fCloseAfterRun, false)) close();
}
