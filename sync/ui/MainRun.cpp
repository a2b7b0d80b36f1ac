// The window as the controller's view: the log memo, the settings bar, the
// connection a run walks, and the window locked while a run holds it.
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <utility>

#include "directory/Connection.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "sync/ui/MappingGrid.h"
#include "sync/ui/MessDlgs.h"
#include "sync/ui/PreviewDlg.h"
#include "sync/ui/SettingsPanel.h"

void TMainFrm::LogLine(const QString& Line) {
  if (MeLog) MeLog->appendPlainText(Line);
}

void TMainFrm::SettingsChanged() {
  if (fSettings) fSettings->ShowSettings();
  if (fDirTree) fDirTree->SetConf(&fController->Conf());
}

void TMainFrm::ServiceVersion(const QString& Version) {
  if (edVer) edVer->setText(Version);
}

void TMainFrm::ShowError(const QString& Msg) {
  ShowErrorBox(Msg);
}

TLDAPSession* TMainFrm::CurrentConnection() {
  return fDirTree ? fDirTree->CurrentConnection() : nullptr;
}

namespace {

// The connection manager could delete the account of the running connection;
// the options, once accepted, rebuild the tree the run walks.
QList<QWidget*> heldDuringRun(const TMainFrm& w) {
  return {w.BtImport, w.BtPreview, w.ConnectBtn, w.DisconnectBtn, w.RefreshBtn, w.BtnProp};
}

}  // namespace

void TMainFrm::RunHeld(bool Held) {
  // The run keeps the connection and the drivers while it lets events through
  // (its statements and its ticks): what would free them is held back.
  if (fDirTree) fDirTree->SetRunLock(Held);
  for (QWidget* w : heldDuringRun(*this))
    if (w) w->setEnabled(!Held);
}

void TMainFrm::PreviewImport() {
  fController->RunImport(true);
  // The window may have been closed while the preview ran.
  if (!isVisible()) return;
  const TSyncChanges* changes = fController->PreviewChanges();
  if (!changes) return;
  if (!PreviewDlg) PreviewDlg = new TPreviewDlg(this);
  PreviewDlg->ShowChanges(*changes, fController->PreviewFile());
  PreviewDlg->show();
  PreviewDlg->raise();
}

void TMainFrm::RunEnded() {
  // The window was closed while the run went on: it closes now.
  if (std::exchange(fCloseAfterRun, false)) close();
}

void TMainFrm::RunStateChanged(bool Running) {
  if (fSettings) {
    if (Running) fSettings->setCurrentIndex(0);  // "Основные настройки"
    fSettings->setEnabled(!Running);
  }
  if (LDAPTree) LDAPTree->setEnabled(!Running);
  if (StatusPanels[4]) StatusPanels[4]->clear();
  if (!Running) {
    fStatus.reset();
    return;
  }
  fStatus = std::make_unique<QTimer>();
  fStatus->setInterval(1000);
  QObject::connect(fStatus.get(), &QTimer::timeout, this, [this] {
    if (StatusPanels[4]) StatusPanels[4]->setText(fController->RunStatusText());
  });
  fStatus->start();
}
