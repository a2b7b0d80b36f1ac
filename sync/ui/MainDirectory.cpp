// The synchronisation window's directory side and settings bar: the parts
// that live in TLdapTreeView and TSettingsPanel, wired into the window.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <utility>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>

#include "browser/ui/SchemaDlg.h"
#include "browser/ui/SearchFrm.h"
#include "browser/Templates.h"
#include "browser/ui/ParseErrDlg.h"
#include "directory/AttributeRoom.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "platform/Exception.h"
#include "service/VxSoapApi.h"
#include "sync/BdDriver.h"
#include "sync/ui/ConnList.h"
#include "sync/ui/ConnectionNode.h"
#include "sync/ui/ImageLists.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "sync/ui/MappingGrid.h"
#include "sync/ui/MessDlgs.h"
#include "sync/ui/SettingsPanel.h"
#include "sync/ui/TemplateImages.h"

// Needs the controller, the splitter, the toolbar and both tree widgets to exist already. The
// settings bar goes in at index 0, and ShareMainSplitter later relies on the tree panel standing
// right after it at index 1. SettingsPanel, edVer and GrdImp are only second names for widgets
// inside the bar.
void TMainFrm::EmbedDirectoryParts() {
  fSettings = new TSettingsPanel(MainSplitter);
  MainSplitter->insertWidget(0, fSettings);
  SettingsPanel = fSettings;
  edVer = fSettings->edVer;
  GrdImp = fSettings->MappingGroup->GrdImp;
  // The bar works on the controller's own settings object through its address, so the controller
  // has to outlive the bar's use of it.
  fSettings->SetModel(&fController->Settings());
  connect(fSettings->BtCheckVer, &QPushButton::clicked, this, [this] {
    fController->CheckService(fSettings->EdLogin->text(), fSettings->EdPass->text());
  });

  fDirTree = new TLdapTreeView(LDAPTree, ValueListView, StatusPanels, this);
  // ImageList is looked up on each call, so the list may be made or replaced after this point;
  // until there is one the tree gets an empty icon.
  fDirTree->SetImages([this](int index) { return ImageList ? ImageList->Icon(index) : QIcon(); });
  // The grid asks this when the vxid field is put on a row. An empty answer means no objection,
  // and it is also the answer when there is no live connection to ask.
  if (fSettings && fSettings->MappingGroup)
    fSettings->MappingGroup->IdAttributeProblem = [this](const QString& attr) {
      TConnection* c = fDirTree ? fDirTree->CurrentConnection() : nullptr;
      if (!c || !c->Connected() || attr.isEmpty()) return QString();
      try {
        // The 36 is the length the grid's warning text names as well, so the two have to change
        // together.
        return AttributeTextProblem(*c, attr, 36);
      } catch (const std::exception&) {
        // A schema that cannot be read tells nothing; the run checks again.
        return QString();
      }
    };

  ConnectBtn = new QToolButton(ToolBar);
  ConnectBtn->setObjectName("ConnectBtn");
  ConnectBtn->setText("Подключиться к LDAP");
  DisconnectBtn = new QToolButton(ToolBar);
  DisconnectBtn->setObjectName("DisconnectBtn");
  DisconnectBtn->setText("Отключиться");
  RefreshBtn = new QToolButton(ToolBar);
  RefreshBtn->setObjectName("RefreshBtn");
  RefreshBtn->setText("Обновить");
  OpenLdifBtn = new QToolButton(ToolBar);
  OpenLdifBtn->setObjectName("OpenLdifBtn");
  OpenLdifBtn->setText("Открыть LDIF...");
  SearchBtn = new QToolButton(ToolBar);
  SearchBtn->setObjectName("SearchBtn");
  SearchBtn->setText("Поиск");
  SearchBtn->setEnabled(false);
  for (QToolButton* b : {ConnectBtn, DisconnectBtn, RefreshBtn, OpenLdifBtn, SearchBtn})
    b->setToolTip(b->text());
  // Every insertion goes before the action that was first so far, so the buttons keep the order of
  // the calls below and the separator ends the group. With an empty toolbar the null pointer makes
  // Qt append instead, which gives the same order.
  QAction* first = ToolBar->actions().isEmpty() ? nullptr : ToolBar->actions().first();
  ToolBar->insertWidget(first, OpenLdifBtn);
  ToolBar->insertWidget(first, ConnectBtn);
  ToolBar->insertWidget(first, DisconnectBtn);
  ToolBar->insertWidget(first, SearchBtn);
  ToolBar->insertWidget(first, RefreshBtn);
  ToolBar->insertSeparator(first);
  connect(ConnectBtn, &QToolButton::clicked, this, &TMainFrm::ConnectBtnClick);
  connect(DisconnectBtn, &QToolButton::clicked, this, [this] { fDirTree->ServerDisconnect(); });
  connect(RefreshBtn, &QToolButton::clicked, this, [this] { fDirTree->RefreshBtnClick(); });
  connect(OpenLdifBtn, &QToolButton::clicked, this, &TMainFrm::OpenLdifClick);
  connect(SearchBtn, &QToolButton::clicked, this, &TMainFrm::SearchBtnClick);
  // The button starts disabled and follows the current connection from here on. It is also the
  // context object, so the connection ends with the button.
  connect(fDirTree, &TLdapTreeView::connectionsChanged, SearchBtn,
          [this] { SearchBtn->setEnabled(fDirTree->CurrentConnection() != nullptr); });
}

void TMainFrm::OpenLdifClick() {
  QFileDialog dlg(this, "Open LDIF file", QString(), "LDIF files (*.ldif);;All files (*)");
  dlg.setObjectName("OpenLdifDlg");
  dlg.setFileMode(QFileDialog::ExistingFile);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  const QString file = dlg.selectedFiles().front();
  // The tab, the tree's root and the status bar name the file.
  auto account = std::make_unique<TDBAccount>(QFileInfo(file).fileName());
  // Only the display name is shortened: for /data/staff.ldif the account is called staff.ldif,
  // while file name and server both carry the full path.
  account->SetFileName(file);
  account->SetServer(file);
  // EAbort is caught first and dropped without a message; other standard exceptions end in the
  // error box.
  try {
    ServerConnect(std::move(account));
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    ShowErrorBox(messageOf(e));
  }
}

// The options go in before the connect and the width comes after it, because RestoreTreeWidth
// counts the tabs and has to see the new one. A connect that throws skips the width and leaves the
// error to the caller.
void TMainFrm::ServerConnect(TAccount* account) {
  if (!fDirTree) return;
  ApplyTreeOptions();
  fDirTree->ServerConnect(account);
  RestoreTreeWidth();
}

// Same order as above, but the account is handed over: without a tree it is destroyed on return.
void TMainFrm::ServerConnect(std::unique_ptr<TAccount> account) {
  if (!fDirTree) return;
  ApplyTreeOptions();
  fDirTree->ServerConnect(std::move(account));
  RestoreTreeWidth();
}

// Copies the values, so a changed option reaches the tree only through another call. Callers check
// fDirTree first.
void TMainFrm::ApplyTreeOptions() {
  fDirTree->fIdObject = fIdObject;
  fDirTree->fEnforceContainer = fEnforceContainer;
  fDirTree->fCacheTreeViews = fCacheTreeViews;
}

void TMainFrm::RestoreTreeWidth() {
  // Only the first tab brings the stored width back; with a second one open, the width the
  // operator has set meanwhile stays.
  if (fDirTree->ConnectionCount() != 1) return;
  // The tree's width as it was when the window last closed; before the
  // window is shown the splitter has no width of its own to share.
  fStoredTreeWidth = GlobalConfig ? GlobalConfig->ReadInteger("MwLTWidth", 0) : 0;
  if (isVisible()) ApplyTreeWidth();
}

void TMainFrm::ShareMainSplitter() {
  // The settings bar takes its own width; of the rest the value list gets
  // the larger part, for its names and values side by side.
  QList<int> sizes = MainSplitter->sizes();
  const int at = MainSplitter->indexOf(TreePanel);
  // The indexes below stand for settings bar, tree and value list, so any other arrangement is
  // left alone.
  if (sizes.size() != 3 || at != 1) return;
  const int total = sizes[0] + sizes[1] + sizes[2];
  // The bar gets at most half of the window, unless its minimum width is larger. With sizes adding
  // up to 1200 and a bar of 300, the rest is 900: the tree gets 360 and the value list 540.
  sizes[0] = std::max(fSettings->minimumWidth(), std::min(sizes[0], total / 2));
  const int rest = total - sizes[0];
  sizes[1] = std::max(TreePanel->minimumSizeHint().width(), rest * 2 / 5);
  sizes[2] = rest - sizes[1];
  MainSplitter->setSizes(sizes);
}

void TMainFrm::ApplyTreeWidth() {
  // The stored width is used up by this call even when it is refused below, so it is tried once
  // per restore.
  const int width = std::exchange(fStoredTreeWidth, 0);
  const int at = MainSplitter->indexOf(TreePanel);
  QList<int> sizes = MainSplitter->sizes();
  if (width <= 0 || at < 0 || at + 1 >= sizes.size()) return;
  // A width from a larger window or screen would squeeze the value list
  // away: it is not applied.
  const QWidget* next = MainSplitter->widget(at + 1);
  // Only the tree and its right neighbour trade space. With sizes 300, 360, 540 and a stored width
  // of 400, the room is 900 and the result 300, 400, 500.
  const int room = sizes[at] + sizes[at + 1];
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  // The lower bound of 1 matters for a neighbour without a size hint, whose hint is not positive:
  // it still keeps a visible strip.
  if ((s && width >= s->availableGeometry().width()) ||
      width < TreePanel->minimumSizeHint().width() ||
      room - width < std::max(next->minimumSizeHint().width(), 1))
    return;
  sizes[at + 1] = room - width;
  sizes[at] = width;
  MainSplitter->setSizes(sizes);
}

void TMainFrm::ConnectBtnClick() {
  TAccount* account = nullptr;
  {
    // The block ends the dialog before the connect starts, so the connection manager is gone while
    // the connect runs or its error box shows. The account pointer is used after that and must not
    // depend on the dialog.
    TConnListFrm frm(this);
    if (frm.exec() != QDialog::Accepted) return;
    account = frm.Account();
  }
  try {
    ServerConnect(account);
  } catch (const std::exception& e) {
    ShowErrorBox(messageOf(e));
  }
}

void TMainFrm::RebuildCurrentTree() {
  if (!fDirTree) return;
  // Done even without a connection, so that the next one starts with the new options.
  ApplyTreeOptions();
  if (!fDirTree->CurrentConnection()) return;
  try {
    fDirTree->RefreshTree();
  } catch (const std::exception& e) {
    ShowErrorBox(messageOf(e));
  }
}

QTreeWidgetItem* TMainFrm::LocateEntry(const QString& dn, bool select) {
  return fDirTree ? fDirTree->LocateEntry(dn, select) : nullptr;
}

QList<TConnection*> TMainFrm::Connections() const {
  QList<TConnection*> out;
  for (int i = 0; fDirTree && i < fDirTree->ConnectionCount(); ++i) out << fDirTree->GetConnection(i);
  return out;
}

bool TMainFrm::ShowConnection(const TLDAPSession* connection) {
  return fDirTree && fDirTree->ShowConnection(connection);
}

void TMainFrm::EntryWritten(const TLDAPSession* connection, const QString& dn) {
  if (fDirTree) fDirTree->EntryWritten(connection, dn);
}

void TMainFrm::EntriesRenamed(const TLDAPSession* connection,
                              const QHash<QString, QString>& renames) {
  if (fDirTree) fDirTree->EntriesRenamed(connection, renames);
}

QString TMainFrm::PickEntry(const QString& caption, const TLDAPSession* connection) {
  // The active window is passed rather than this one, since the request may come from a dialog
  // standing above it.
  return fDirTree ? fDirTree->PickEntry(caption, QApplication::activeWindow(), connection)
                  : QString();
}

void TMainFrm::SearchBtnClick() {
  TConnection* connection = fDirTree ? fDirTree->CurrentConnection() : nullptr;
  if (!connection) return;
  QTreeWidgetItem* item = LDAPTree->currentItem();
  // With nothing focused the root becomes the current item, so the search starts from the top of
  // the directory.
  if (!item && (item = fDirTree->Root())) LDAPTree->setCurrentItem(item);
  // An item of another kind, or none, gives an empty dn.
  auto* node = dynamic_cast<TLdapTreeItem*>(item);
  (new TSearchFrm(this, node ? node->dn() : QString(), connection))->show();
}

TSchemaDlg* TMainFrm::ShowSchema() {
  TConnection* connection = fDirTree ? fDirTree->CurrentConnection() : nullptr;
  if (!connection) return nullptr;
  // One schema browser per connection: an open one for the same session is reused, and showNormal
  // also brings it back from the minimised state.
  for (TSchemaDlg* dlg : findChildren<TSchemaDlg*>(Qt::FindDirectChildrenOnly)) {
    if (dlg->Session() != connection) continue;
    dlg->showNormal();
    dlg->raise();
    dlg->activateWindow();
    return dlg;
  }
  try {
    return TSchemaDlg::Create(connection, this);
  } catch (const Exception& e) {
    ShowErrorBox(e.Message);
    return nullptr;
  }
}

// True means that the browser is open and was asked for the name, not that the name was found.
bool TMainFrm::FindInSchema(const QString& name) {
  TSchemaDlg* dlg = ShowSchema();
  if (!dlg) return false;
  dlg->Search(name, true, false);
  return true;
}

void TMainFrm::ShareImagesWithTemplates() {
  if (!TheTemplateParser || !ImageList) return;
  // The wrapper is tied to one image list and is remade when the window's list is another one; the
  // parser is then pointed at the new wrapper. Repeated calls with the same list change nothing.
  if (!fTemplateImages || fTemplateImages->List() != ImageList)
    fTemplateImages = std::make_unique<TTemplateImages>(ImageList);
  if (TheTemplateParser->ImageList() != fTemplateImages.get())
    TheTemplateParser->SetImageList(fTemplateImages.get());
}

// The window owns the report sink and registers a bare pointer to it, so unhooking has to happen
// while the window still exists.
void TMainFrm::HookTemplateLoader(bool hook) {
  if (hook) {
    fLoaderReports = std::make_unique<TLoaderReportSink>(this);
    SetLoaderReports(fLoaderReports.get());
    return;
  }
  // The parser's list is cleared only while it is still this window's wrapper; a list set by
  // someone else stays.
  if (TheTemplateParser && fTemplateImages &&
      TheTemplateParser->ImageList() == fTemplateImages.get())
    TheTemplateParser->SetImageList(nullptr);
  // Unregistered first, then destroyed, so the loader never holds a pointer to a dead sink.
  SetLoaderReports(nullptr);
  fLoaderReports.reset();
}
