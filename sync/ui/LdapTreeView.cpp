/*
 * Shows the open directory connections as tabs over one shared tree, reads the levels of the tree
 * on demand and keeps the ticked first-level units in the settings. A tab change runs leaveTab for
 * the old tab and enterTab for the new one, which restores a kept tree or reads a new one.
 * ExpandNode does the reading for the main tree and for the picker, and lets events run meanwhile,
 * so entry points that would free nodes ask Busy first. fFilling mutes the tick and tab handlers
 * during changes made by code, and fSuppressStatus mutes the focus handler and the status bar.
 */
#include "sync/ui/LdapTreeView.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTabBar>
#include <QTreeWidget>
#include <utility>

#include "browser/ui/SizeGrip.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/CustomMenus.h"
#include "directory/DBConnection.h"
#include "directory/ObjectKinds.h"
#include "directory/ui/CustomMenuItems.h"
#include "directory/LDAPClasses.h"
#include "directory/ObjectInfo.h"
#include "directory/ui/Export.h"
#include "directory/ui/Misc.h"
#include "directory/ui/Sorter.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"
#include "sync/BdDriverTypes.h"
#include "sync/ui/ConnectionNode.h"
#include "sync/ui/DBLoad.h"
#include "sync/ui/ValueList.h"

namespace {

// A read that ends within this time shows no progress, wait cursor or Esc hint.
constexpr int kProgressDelayMs = 500;
constexpr int kNoSuchObject = 32;
// The status bar's panel of the focused entry's DN.
constexpr int kDnPanel = 3;

// Null for a null item and for a placeholder, which is a plain QTreeWidgetItem, so callers test
// the result before asking for a DN.
TLdapTreeItem* treeItem(QTreeWidgetItem* item) {
  return dynamic_cast<TLdapTreeItem*>(item);
}

// Only the first level carries check boxes (a check state of their own).
bool hasCheckBox(const QTreeWidgetItem* item) {
  return item->data(0, Qt::CheckStateRole).isValid();
}

bool containsText(const QStringList& list, const QString& text) {
  return list.contains(text, Qt::CaseInsensitive);
}

// The ticked text of a first-level node the directory lacks; its shown text
// says that it is missing.
constexpr int kMissingUnitRole = Qt::UserRole + 3;

// The unit's text as the settings keep it.
QString unitText(const QTreeWidgetItem* item) {
  // A missing unit shows its name with a note after it; the name alone is in the role, and
  // comparing the shown text with the settings would fail.
  const QVariant missing = item->data(0, kMissingUnitRole);
  return missing.isValid() ? missing.toString() : item->text(0);
}

// The ticked units that the first level lacks (renamed, moved or deleted)
// stay, ticked and marked, so that the user sees why a run names them and
// ticks the new name instead. Nothing can be read below them.
void addMissingUnits(QTreeWidgetItem* root, const QStringList& ticked) {
  QStringList present;
  for (int i = 0; i < root->childCount(); ++i) present << root->child(i)->text(0);
  for (const QString& unit : ticked) {
    if (containsText(present, unit)) continue;
    // Added to the list as well, so a name that the settings hold twice, even in another case,
    // gets one node.
    present << unit;
    // Made without an info object, so its DN is empty and it gets no placeholder to expand.
    auto* node = new TLdapTreeItem;
    node->setText(0, unit + QStringLiteral(" — не найдено в каталоге"));
    node->setData(0, kMissingUnitRole, unit);
    node->setToolTip(0, QStringLiteral("Отмеченное подразделение не найдено в каталоге: оно "
                                       "переименовано, перемещено или удалено. Снимите отметку и "
                                       "отметьте его новое имя."));
    node->setForeground(0, QApplication::palette().brush(QPalette::Disabled, QPalette::Text));
    QFont italic = node->font(0);
    italic.setItalic(true);
    node->setFont(0, italic);
    node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
    node->setCheckState(0, Qt::Checked);
    root->addChild(node);
  }
}

// The RDNs of a DN, leaf first.
QStringList splitDn(QString dn) {
  QStringList rdns;
  while (!dn.isEmpty()) {
    rdns << FirstRdn(dn);
    dn = ParentDn(dn);
  }
  return rdns;
}

}  // namespace

// Users and organizational units pass. The class test beside the category keeps out contacts,
// which share the category person but are not of class user.
const QString& TLdapTreeView::TreeFilter() {
  static const QString filter = QStringLiteral(
      "(|(&(objectCategory=person)(objectClass=user))(objectCategory=organizationalUnit))");
  return filter;
}

TLdapTreeView::TLdapTreeView(QTreeWidget* Tree, QTreeWidget* ValueListView, QLabel** StatusPanels,
                             QObject* parent)
    : QObject(parent), fTree(Tree), fValues(new TValueList(ValueListView, this)) {
  // StatusPanels, when given, must point to five entries; a null entry is allowed and setStatus
  // skips it.
  if (StatusPanels)
    for (int i = 0; i < 5; ++i) fStatus[i] = StatusPanels[i];
  fTree->header()->hide();
  fTree->setColumnCount(1);
  fTabs = new QTabBar(fTree->parentWidget());
  fTabs->setObjectName("ConnectionTabs");
  fTabs->setExpanding(false);
  // The tabs go directly above the tree, which works when the parent lays its children out in a
  // box; with another layout the bar is left unplaced.
  if (auto* box = qobject_cast<QBoxLayout*>(fTree->parentWidget() ? fTree->parentWidget()->layout()
                                                                  : nullptr))
    box->insertWidget(box->indexOf(fTree), fTabs);

  PopupMenu1 = new QMenu(fTree);
  PopupMenu1->setObjectName("PopupMenu1");
  PopupMenu1->addAction(QStringLiteral("Выделить все"), this, [this] { SetAllTicks(true); });
  PopupMenu1->addAction(QStringLiteral("Снять выделение"), this, [this] { SetAllTicks(false); });
  PopupMenu1->addSeparator();
  fNewMenu = PopupMenu1->addMenu(QStringLiteral("Создать"));
  fNewMenu->setObjectName("NewMenu");
  fPropertiesItem =
      PopupMenu1->addAction(QStringLiteral("Свойства..."), this, [this] { PropertiesClick(); });
  fPropertiesItem->setObjectName("PropertiesItem");
  fPasswordItem =
      PopupMenu1->addAction(QStringLiteral("Сменить пароль..."), this, [this] { PasswordClick(); });
  fPasswordItem->setObjectName("PasswordItem");
  PopupMenu1->addSeparator();
  QAction* exportAction = PopupMenu1->addAction(QStringLiteral("Экспорт..."), this, [this] {
    TLdapTreeItem* item = treeItem(fTree->currentItem());
    if (!item || !FConnection) return;
    // Modal, and freed when it closes.
    (new TExportDlg(item->dn(), FConnection, {}, true, fTree->window()))->exec();
  });
  exportAction->setObjectName("ExportItem");
  connect(PopupMenu1, &QMenu::aboutToShow, this, [this, exportAction] {
    exportAction->setEnabled(FConnection && treeItem(fTree->currentItem()));
  });
  connect(PopupMenu1, &QMenu::aboutToShow, this, &TLdapTreeView::UpdatePopup);
  connect(fTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    // The menu commands work on the current item, so the item under the pointer becomes current
    // first. A click on empty space keeps the old one.
    if (QTreeWidgetItem* item = fTree->itemAt(p)) fTree->setCurrentItem(item);
    PopupMenu1->popup(fTree->viewport()->mapToGlobal(p));
  });
  // No menu until a connection is open: ServerConnect turns it on, and closing the last tab turns
  // it off again.
  fTree->setContextMenuPolicy(Qt::NoContextMenu);

  connect(fTree, &QTreeWidget::itemExpanded, this, &TLdapTreeView::nodeExpanded);
  connect(fTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    // An unread node is read by a plain click too, not just by its expand mark.
    if (TLdapTreeItem::Unread(item)) nodeExpanded(item);
  });
  connect(fTree, &QTreeWidget::itemChanged, this, &TLdapTreeView::itemChanged);
  connect(fTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* cur) {
    // Code that moves the focus several times sets fSuppressStatus and shows the values once at
    // the end, which saves a read of each entry passed on the way.
    if (fSuppressStatus || !cur) return;
    if (TConnectionNode* node = CurrentNode()) node->History()->SetCurrent(cur);
    showFocusedValuesOrNone();
    UpdateStatusBar();
  });
  connect(fTabs, &QTabBar::currentChanged, this, [this](int index) {
    // fFilling is set while tabs are added or removed by code, which then enters the right tab
    // itself. Here the bar has already moved on, so the tab being left is known from fCurrentTab
    // alone.
    if (fFilling) return;
    leaveTab(fCurrentTab);
    fCurrentTab = index;
    try {
      enterTab();
    } catch (const std::exception& e) {
      vx::showError(messageOf(e));
    }
  });
}

TLdapTreeView::~TLdapTreeView() {
  // The value list points into the entries of the nodes, the nodes into the
  // connections: in this order.
  // (The window may have destroyed the widgets, and the nodes with them, first.)
  fValues->Clear();
  if (fTree) fTree->clear();
  qDeleteAll(fConnections);
  fConnections.clear();
}

TConnection* TLdapTreeView::GetConnection(int Index) const {
  if (Index < 0 || Index >= fConnections.size())
    throw Exception(QString("List index out of bounds (%1)").arg(Index));
  return fConnections[Index]->Connection();
}

// Null when no tab is open, where GetConnection throws for a bad index.
TConnectionNode* TLdapTreeView::CurrentNode() const {
  const int i = fTabs->currentIndex();
  return i >= 0 && i < fConnections.size() ? fConnections[i] : nullptr;
}

QTreeWidgetItem* TLdapTreeView::Root() const {
  return fTree->topLevelItemCount() > 0 ? fTree->topLevelItem(0) : nullptr;
}

void TLdapTreeView::ServerConnect(TAccount* Account) {
  if (!Account) return;
  // Lets the window repaint before the connect blocks it, but holds back clicks and keys that
  // could start another command.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  TConnection* conn;
  if (auto* file = dynamic_cast<TDBAccount*>(Account)) {
    conn = LoadDBConnection(fTree->window(), file);
    if (!conn) return;  // cancelled
  } else {
    conn = new TConnection(Account);
    // A browser left open over a restart of the server or its idle time-out
    // goes on where it was.
    conn->ReopenClosed = true;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    // Settings are applied before Connect so that they are in force when the link is made. Until
    // the tab node takes the connection over, a failure has to delete it here.
    ApplyAccountSettings(conn, Account);
    conn->Connect();
    fConnections << new TConnectionNode(conn);
  } catch (...) {
    delete conn;
    QApplication::restoreOverrideCursor();
    throw;
  }
  QApplication::restoreOverrideCursor();
  // Leaving the old tab, entering the new one: the tab bar's change does both.
  fFilling = true;
  fTabs->addTab(Account->Name());
  fFilling = false;
  // With no tab before, the bar selects the new one while fFilling mutes the handler, so index 0
  // equals count - 1 and the tab is entered by hand. With two tabs before, the current index is at
  // most 1 and the new one is 2; setting it fires the handler, which leaves the old tab and enters
  // the new one.
  if (fTabs->currentIndex() == fTabs->count() - 1) {
    // The first tab: the bar selected it by itself.
    fCurrentTab = fTabs->currentIndex();
    enterTab();
  } else {
    fTabs->setCurrentIndex(fTabs->count() - 1);
  }
  fTree->setContextMenuPolicy(Qt::CustomContextMenu);
  if (fConnections.size() == 1) fValues->SetMenuEnabled(true);
  emit connectionsChanged();
}

void TLdapTreeView::SetRunLock(bool Locked) {
  fRunLock = Locked;
  // Programs can still switch tabs while the bar is disabled; the lock just stops the user's
  // clicks and keys.
  fTabs->setEnabled(!Locked);
  // A run reports a connection it lost (and ends) instead of reading anew
  // what it already walked.
  for (TConnectionNode* node : fConnections) node->Connection()->ReopenClosed = !Locked;
}

void TLdapTreeView::ServerConnect(std::unique_ptr<TAccount> Account) {
  const int before = ConnectionCount();
  ServerConnect(Account.get());
  // The count tells whether a tab was really added. After a cancelled load it has not grown, and
  // the account is freed with the parameter; otherwise the tab must own it, because the connection
  // uses it.
  if (ConnectionCount() > before) fConnections.back()->AdoptAccount(std::move(Account));
}

void TLdapTreeView::ServerDisconnect() {
  // The run or the read below would go on with a freed connection.
  if (Busy()) return;
  const int index = fTabs->currentIndex();
  if (index < 0 || index >= fConnections.size()) return;
  TConnection* connection = fConnections[index]->Connection();
  try {
    connection->Disconnect();
  } catch (const EAbort&) {
    return;  // the operator kept it
  } catch (const Exception& e) {
    // A connection that stays connected (an offline directory whose save
    // failed) keeps its tab, so that nothing is lost.
    if (connection->Connected()) {
      vx::showError(e.Message);
      return;
    }
  } catch (...) {
    // Not one of ours: the connection is gone all the same, and so goes its tab.
  }
  TConnectionNode* node = fConnections.takeAt(index);
  // The values point into the entries of the nodes and the entries refer to the connection, so
  // they are freed in that order.
  fValues->Clear();
  fTree->clear();
  FConnection = nullptr;
  delete node;
  fFilling = true;
  fTabs->removeTab(index);
  fFilling = false;
  // The old index now belongs to another tab or to none; -1 makes leaveTab do nothing in the
  // change that follows.
  fCurrentTab = -1;
  if (fTabs->count() > 0) {
    // The left neighbour is chosen: closing tab 2 goes to tab 1, and closing tab 0 stays at 0,
    // which is the former tab 1.
    fTabs->setCurrentIndex(std::max(0, index - 1));
    fCurrentTab = fTabs->currentIndex();
    enterTab();
  } else {
    fTree->setContextMenuPolicy(Qt::NoContextMenu);
    fValues->SetMenuEnabled(false);
    fTree->setFocus();
  }
  UpdateStatusBar();
  emit connectionsChanged();
}

void TLdapTreeView::leaveTab(int Index) {
  if (Index < 0 || Index >= fConnections.size()) return;
  TConnectionNode* node = fConnections[Index];
  // Saved before the nodes go; enterTab finds the entry again by this DN when the tree has to be
  // read anew.
  if (auto* item = treeItem(fTree->currentItem())) node->SetSelected(item->dn());
  node->LVSorter()->SetListView(nullptr);
  fValues->Clear();
  if (fCacheTreeViews) {
    // The root's position is taken before KeepTree, which empties the widget.
    node->SetRootNode(fTree, Root());
    node->KeepTree(fTree);
  }
  node->History()->Clear();
}

void TLdapTreeView::enterTab() {
  TConnectionNode* node = CurrentNode();
  if (!node) return;
  FConnection = node->Connection();
  node->LVSorter()->SetListView(fValues->View());
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Restoring, reading and locating all move the focus. The values are shown once, after the last
  // move, by the call at the end of the try block.
  fSuppressStatus = true;
  try {
    // A kept tree comes back without a read, with the focus on its root. The saved DN is used just
    // for a tree that is read anew.
    if (fCacheTreeViews && node->HasTreeView()) {
      node->RestoreTree(fTree);
      if (QTreeWidgetItem* root = node->RootNode(fTree)) fTree->setCurrentItem(root);
    } else {
      RefreshTree();
      if (!node->Selected().isEmpty()) LocateEntry(node->Selected(), true);
    }
    ShowFocusedValues();
  } catch (const ErrLDAP& e) {
    // With an empty base there may be no entry of that name to read, which the server reports as
    // no such object. That is no failure of the connection, so the root stays and is labelled
    // instead. Another LDAP error is shown and the tab stays open; other exceptions go on to the
    // caller.
    if (e.ErrorCode() == kNoSuchObject && FConnection->Base.isEmpty() && Root()) {
      Root()->setText(0, "RootDSE");
      fTree->setCurrentItem(Root());
    } else {
      fValues->Clear();
      vx::showError(e.Message);
    }
  } catch (...) {
    fSuppressStatus = false;
    QApplication::restoreOverrideCursor();
    throw;
  }
  fSuppressStatus = false;
  UpdateStatusBar();
  QApplication::restoreOverrideCursor();
}

void TLdapTreeView::RefreshTree() {
  if (Busy()) return;
  // Before the nodes are freed, since the value list points into their entries.
  fValues->Clear();
  fTree->clear();
  if (TConnectionNode* node = CurrentNode()) node->History()->Clear();
  if (!FConnection) return;
  const QString base = FConnection->Base;
  auto* root = new TLdapTreeItem(new TObjectInfo(new TLdapEntry(FConnection, base), true));
  root->setText(0, QString("%1 [%2]").arg(base, FConnection->Server()));
  if (fImages) root->setIcon(0, fImages(0));
  fTree->addTopLevelItem(root);
  // Put back as it was, not set to false: enterTab calls this with the flag already set and still
  // needs it.
  const bool suppressed = fSuppressStatus;
  fSuppressStatus = true;
  fTree->setCurrentItem(root);
  fSuppressStatus = suppressed;
  // Read before it is opened: the root then has no placeholder, so the expand signal does not
  // start a second read.
  ExpandNode(root, FConnection);
  root->setExpanded(true);
}

bool TLdapTreeView::isFirstLevel(const QTreeWidgetItem* Node) const {
  return Node && Node->parent() && Node->parent() == Root();
}

void TLdapTreeView::setIconAndPlaceholder(QTreeWidgetItem* Node) {
  auto* item = treeItem(Node);
  if (!item || !item->Info()) return;
  int image = 2;
  // Both defaults are the ones kept when the kind of the entry cannot be read: a folder icon and,
  // as for a container, an expand mark.
  bool container = true;
  try {
    if (fIdObject) image = item->Info()->ImageIndex();
    if (fEnforceContainer) container = item->Info()->IsContainer();
  } catch (...) {
    // Only the look of the node: the plain folder icon and the expand mark stay.
  }
  if (fImages && image >= 0) Node->setIcon(0, fImages(image));
  Node->setData(0, Qt::UserRole, image);
  // A node gets the placeholder, and with it the expand mark, if it counts as a container or if
  // containers are not told apart. Without one it is taken as read and has nothing to open.
  if (Node->childCount() == 0 && (!fEnforceContainer || container))
    Node->addChild(TLdapTreeItem::NewPlaceholder());
}

// Appends the children found below Node and does not remove old ones, so callers take the
// placeholder or the old children out first. Errors and an abort are thrown on to the caller after
// the state has been put back.
void TLdapTreeView::ExpandNode(QTreeWidgetItem* Node, TConnection* Session) {
  auto* parent = treeItem(Node);
  if (!parent || !Session) return;
  QElapsedTimer clock;
  clock.start();
  TLdapEntryList list;
  TEscWatch esc;
  bool progress = false;
  // Setting the check states below fires itemChanged, which would write each tick back to the
  // settings. The old value is kept because a caller may have set the flag itself.
  const bool wasFilling = fFilling;
  fFilling = true;
  // A count, not a flag, so that an inner read that ends does not hide an outer one still going
  // on.
  ++fReading;
  auto finish = [&] {
    --fReading;
    fFilling = wasFilling;
    if (progress) {
      esc.Hold(false);
      QApplication::restoreOverrideCursor();
    }
    UpdateStatusBar();
  };
  try {
    Session->Search(
        TreeFilter(), parent->dn(), LDAP_SCOPE_ONELEVEL, {"objectclass"}, false, &list,
        [&](TLdapEntryList* sender, bool& abort) {
          // Progress starts with the first report after half a second: reports at 200 and 400 ms
          // do nothing, one at 600 ms sets the cursor and begins to watch Esc. finish undoes this
          // just when it was begun.
          if (clock.elapsed() < kProgressDelayMs) return;
          if (!progress) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            esc.Hold(true);
            progress = true;
          }
          setStatus(
              3,
              QString("Reading: %1 objects retrieved. Press ESC to abort...").arg(sender->Count()),
              20000);
          // Lets the Esc key in, but other events too, so commands can arrive in the middle of the
          // read.
          QCoreApplication::processEvents();
          if (esc.Pressed()) abort = true;
        });
    // Compared with the main tree's root, so the nodes of the picker dialog get no check boxes and
    // no missing units.
    const bool firstLevel = parent == Root();
    const QStringList ticked = fConf ? fConf->EnRootGroups : QStringList();
    while (list.Count() > 0) {
      // Taking entries from the front keeps the server's order and leaves in the list just those
      // not yet owned by a node, which the list frees if something throws.
      TLdapEntry* entry = list.Extract(0).release();  // the node's info takes it
      auto* child = new TLdapTreeItem(new TObjectInfo(entry, true));
      // LocateEntry unescapes its RDNs in the same way before comparing; a change here must be
      // made there too.
      child->setText(0, UnescapeDnString(FirstRdn(entry->dn())));
      parent->addChild(child);
      setIconAndPlaceholder(child);
      if (firstLevel) {
        child->setFlags(child->flags() | Qt::ItemIsUserCheckable);
        child->setCheckState(0, containsText(ticked, child->text(0)) ? Qt::Checked : Qt::Unchecked);
      }
    }
    // Must follow the loop, since a unit counts as missing when no child added so far has its
    // text.
    if (firstLevel) addMissingUnits(parent, ticked);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TLdapTreeView::nodeExpanded(QTreeWidgetItem* Item) {
  if (!TLdapTreeItem::Unread(Item)) return;
  // The placeholder goes before the read, because new children are appended and Unread looks at
  // the first child.
  qDeleteAll(Item->takeChildren());
  // A level that cannot be read stays unread, so that it is read again when
  // next expanded, and the user learns why it shows nothing.
  auto unread = [Item] {
    qDeleteAll(Item->takeChildren());
    Item->addChild(TLdapTreeItem::NewPlaceholder());
    Item->setExpanded(false);
  };
  try {
    ExpandNode(Item, FConnection);
  } catch (const EAbort&) {
    // The user stopped the read, so no message is needed.
    unread();
    return;
  } catch (const std::exception& e) {
    unread();
    vx::showError(messageOf(e));
    return;
  }
  // A click reads a node that is still closed, so it is opened here. The signal this fires comes
  // back to this method and ends at the first test, because the placeholder is gone.
  if (Item->childCount() > 0 && !Item->isExpanded()) Item->setExpanded(true);
}

void TLdapTreeView::RefreshBtnClick() {
  if (Busy()) return;
  QTreeWidgetItem* item = fTree->currentItem();
  if (!item || !FConnection) return;
  fValues->Clear();
  qDeleteAll(item->takeChildren());
  try {
    ExpandNode(item, FConnection);
  } catch (...) {
    // ExpandNode shows its errors itself and marks the node unread.
  }
  item->setExpanded(true);
  if (fValues->View()->isVisible()) showFocusedValuesOrTell();
}

// True means that the tab of this connection is in front. A tab already there gives true even
// during a run or a read; a switch is refused then, because it would free or move nodes in use.
bool TLdapTreeView::ShowConnection(const TLDAPSession* Connection) {
  for (int i = 0; i < fConnections.size(); ++i) {
    if (fConnections[i]->Connection() != Connection) continue;
    if (i == fTabs->currentIndex()) return true;
    if (Busy()) return false;
    fTabs->setCurrentIndex(i);
    return fTabs->currentIndex() == i;
  }
  return false;
}

QString TLdapTreeView::PickEntry(const QString& Caption, QWidget* Parent,
                                 const TLDAPSession* Connection) {
  // The current connection serves when the one asked for has no tab.
  TConnection* session = FConnection;
  for (TConnectionNode* node : fConnections)
    if (node->Connection() == Connection) session = node->Connection();
  if (!session) return {};
  QDialog dlg(Parent ? Parent : fTree->window());
  dlg.setObjectName("PickEntryDlg");
  dlg.setWindowTitle(Caption);
  dlg.resize(400, 400);
  auto* layout = new QVBoxLayout(&dlg);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* tree = new QTreeWidget(&dlg);
  tree->setObjectName("PickTree");
  tree->header()->hide();
  layout->addWidget(tree);
  auto* bottom = new QWidget(&dlg);
  bottom->setFixedHeight(34);
  auto* bl = new QHBoxLayout(bottom);
  bl->setContentsMargins(4, 4, 0, 0);
  bl->addStretch(1);
  QPushButton* ok = nullptr;
  QPushButton* cancel = nullptr;
  MakeOkCancel(&dlg, bottom, ok, cancel, {.OkName = "OkBtn", .CancelTakesEnter = true});
  bl->addWidget(ok);
  bl->addSpacing(6);
  bl->addWidget(cancel);
  bl->addStretch(1);
  layout->addWidget(bottom);
  new TSizeGrip(&dlg);

  // The dialog has a tree and nodes of its own, freed with it, so browsing here moves neither the
  // focus nor the values of the main window.
  auto* root = new TLdapTreeItem(new TObjectInfo(new TLdapEntry(session, session->Base), true));
  root->setText(0, session->Base);
  if (fImages) root->setIcon(0, fImages(0));
  tree->addTopLevelItem(root);
  auto expand = [this, session](QTreeWidgetItem* item) {
    if (!TLdapTreeItem::Unread(item)) return;
    qDeleteAll(item->takeChildren());
    try {
      ExpandNode(item, session);
    } catch (...) {
      // ExpandNode shows its errors itself and marks the node unread.
    }
  };
  connect(tree, &QTreeWidget::itemExpanded, &dlg, expand);
  try {
    ExpandNode(root, session);
  } catch (...) {
    // ExpandNode shows its errors itself and marks the node unread.
  }
  root->setExpanded(true);
  tree->setCurrentItem(root);
  // An empty string stands for a cancelled dialog; with an empty base, the root's DN is empty too.
  if (dlg.exec() != QDialog::Accepted) return {};
  auto* picked = treeItem(tree->currentItem());
  return picked ? picked->dn() : QString();
}

// Errors in reading the entry come through to the caller. Two wrappers handle them: one tells the
// user, for actions he asked for, and the other leaves the list empty, for changes of focus and
// refreshes in the background.
void TLdapTreeView::ShowFocusedValues() {
  auto* item = treeItem(fTree->currentItem());
  if (!item || !item->Info() || !FConnection) {
    fValues->Clear();
    return;
  }
  TLDAPSchema* schema = nullptr;
  bool ad = false;
  try {
    ad = FConnection->DirectoryType() == dtActiveDirectory;
  } catch (...) {
    // Unknown kind: the values are shown without the Active Directory readings.
  }
  fValues->ShowEntry(item->Info()->Entry(), schema, ad);
}

void TLdapTreeView::EntryWritten(const TLDAPSession* Connection, const QString& Dn) {
  auto* item = treeItem(fTree->currentItem());
  if (!item || !item->Info() || !FConnection || FConnection != Connection) return;
  // Both sides are normalized, as the writer may spell the same DN in another way. An entry that
  // is not focused needs nothing here: its values are shown when it gets the focus.
  if (NormalizedDn(item->dn()) != NormalizedDn(Dn)) return;
  showFocusedValuesOrNone();
}

void TLdapTreeView::showFocusedValuesOrTell() {
  try {
    ShowFocusedValues();
  } catch (const std::exception& e) {
    fValues->Clear();
    vx::showError(messageOf(e));
  }
}

void TLdapTreeView::showFocusedValuesOrNone() {
  try {
    ShowFocusedValues();
  } catch (...) {
    // What cannot be read now is read when the node is focused again.
    fValues->Clear();
  }
}

void TLdapTreeView::itemChanged(QTreeWidgetItem* Item, int Column) {
  // The signal also comes for changes of text, icon or font, and for ticks set while a level is
  // being read. What passes is a change in a first-level node outside a read.
  if (fFilling || Column != 0 || !fConf || !isFirstLevel(Item)) return;
  if (!hasCheckBox(Item)) return;
  const QString text = unitText(Item);
  QStringList& list = fConf->EnRootGroups;
  if (Item->checkState(0) == Qt::Checked) {
    if (!containsText(list, text)) list << text;
  } else {
    // From the end, because removing an item shifts those after it. Each spelling goes: from
    // "Sales", "HR", "sales" an untick of Sales leaves "HR".
    for (qsizetype i = list.size() - 1; i >= 0; --i)
      if (list[i].compare(text, Qt::CaseInsensitive) == 0) list.removeAt(i);
  }
}

void TLdapTreeView::SetAllTicks(bool Ticked) {
  QTreeWidgetItem* root = Root();
  if (!root) return;
  for (int i = 0; i < root->childCount(); ++i) {
    QTreeWidgetItem* c = root->child(i);
    // Each change passes through itemChanged and so reaches the settings. Clearing all ticks
    // therefore also drops the units missing from the directory.
    if (hasCheckBox(c)) c->setCheckState(0, Ticked ? Qt::Checked : Qt::Unchecked);
  }
}

QStringList TLdapTreeView::TickedUnits() const {
  QStringList units;
  QTreeWidgetItem* root = Root();
  if (!root) return units;
  for (int i = 0; i < root->childCount(); ++i) {
    QTreeWidgetItem* c = root->child(i);
    // A missing unit is returned by its name from the settings, without the note shown after it.
    if (hasCheckBox(c) && c->checkState(0) == Qt::Checked) units << unitText(c);
  }
  return units;
}

QTreeWidgetItem* TLdapTreeView::LocateEntry(const QString& dn, bool Select) {
  QTreeWidgetItem* root = Root();
  if (!root || !FConnection) return nullptr;
  // Does nothing if the root's level has been read already.
  nodeExpanded(root);
  root->setExpanded(true);
  QString rest = dn;
  const QString base = FConnection->Base;
  // Leaves the part below the root: "CN=Ann,OU=Sales,DC=corp,DC=local" with base
  // "DC=corp,DC=local" becomes "CN=Ann,OU=Sales". For the base itself nothing is left, and with
  // Select the root gets the focus.
  if (!base.isEmpty() && rest.endsWith(base, Qt::CaseInsensitive)) {
    rest.chop(base.size());
    if (rest.endsWith(',')) rest.chop(1);
  }
  const QStringList rdns = splitDn(rest);
  QTreeWidgetItem* current = root;
  QTreeWidgetItem* firstFound = nullptr;
  // The RDNs are leaf first, so the walk down runs from the end: OU=Sales is looked for below the
  // root, then CN=Ann below the node found.
  for (qsizetype i = rdns.size() - 1; i >= 0; --i) {
    const QString wanted = UnescapeDnString(rdns[i]);
    // Reading the level is what "expanding on the way" means for the search.
    nodeExpanded(current);
    QTreeWidgetItem* match = nullptr;
    for (int k = 0; k < current->childCount(); ++k)
      if (current->child(k)->text(0).compare(wanted, Qt::CaseInsensitive) == 0) {
        match = current->child(k);
        break;
      }
    // An RDN without a match is passed over and the next is tried below the same node. With Select
    // the last node matched gets the focus, so an entry that is gone leads to one near it; without
    // Select a result needs a match for the leaf.
    if (!match) continue;
    if (Select) match->setExpanded(true);
    current = match;
    if (i == 0) firstFound = match;
  }
  if (!Select) return firstFound;
  fTree->setCurrentItem(current);
  current->setExpanded(true);
  return current;
}

void TLdapTreeView::setStatus(int Panel, const QString& Text, int Width) {
  QLabel* label = fStatus[Panel];
  if (!label) return;
  label->setText(Text);
  // A negative width means to fit the text, with 16 pixels to spare.
  if (Width < 0) Width = label->fontMetrics().horizontalAdvance(Text) + 16;
  if (Panel != kDnPanel) {
    label->setFixedWidth(Width);
    return;
  }
  // The DN gives way when the bar is narrower than all its panels: a bar of
  // fixed panels would lay the count after it over its end.
  label->setMinimumWidth(1);
  // For the DN panel the width is an upper limit, so the 20000 passed by some callers lets it take
  // the free space and does not stretch the bar.
  label->setMaximumWidth(Width);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void TLdapTreeView::UpdateStatusBar() {
  if (fSuppressStatus) return;
  bool connected = false;
  try {
    connected = FConnection && FConnection->Connected();
  } catch (...) {
    // Shown as not connected; the next action that needs the link says why.
  }
  if (!connected) {
    for (QLabel* l : fStatus)
      if (l) {
        l->clear();
        l->setPixmap(QPixmap());
      }
    return;
  }
  setStatus(0, QString("Server: %1").arg(FConnection->Server()));
  setStatus(2, QString("User: %1").arg(FConnection->User()));
  if (fStatus[1]) {
    const int icon = FConnection->SSL() || FConnection->TLS() ? 28 : 29;
    if (fImages) fStatus[1]->setPixmap(fImages(icon).pixmap(16, 16));
    fStatus[1]->setContentsMargins(2, 0, 0, 0);
  }
  auto* item = treeItem(fTree->currentItem());
  if (!item) {
    setStatus(3, QString());
    setStatus(4, QString());
    return;
  }
  // The one child of an unread node is the placeholder, so a count would say 1 where the number is
  // not known yet.
  if (TLdapTreeItem::Unread(item)) {
    setStatus(3, " " + item->dn(), 20000);
    setStatus(4, QString());
  } else {
    setStatus(3, " " + item->dn());
    setStatus(4, QString("%1 subentries").arg(item->childCount()));
  }
}

// ---------------------------------------------------------------------------
// Editors from the tree menu

void TLdapTreeView::UpdatePopup() {
  auto* node = treeItem(fTree->currentItem());
  // Stays -1 without a focused entry or when its kind cannot be read; both editor items are then
  // disabled.
  int action = -1;
  try {
    if (node && FConnection) {
      TCustomActionMenu* menu = FConnection->ActionMenu();
      // Set at each opening, because each connection has its own action menu and the tab may have
      // changed since the last time.
      menu->SetOnClick(TNotifyEvent(this, &TLdapTreeView::NewItemClick));
      AssignItems(*menu, fNewMenu);
    } else {
      fNewMenu->clear();
    }
    if (node && node->Info()) action = node->Info()->ActionId();
  } catch (...) {
    // A menu or kind that cannot be worked out offers nothing.
  }
  fNewMenu->menuAction()->setEnabled(node && !fNewMenu->isEmpty());
  // Templates (and plain entries) have no editor of their own.
  fPropertiesItem->setEnabled(action >= aidUser);
  fPasswordItem->setEnabled(action == aidAdUser);
}

void TLdapTreeView::NewItemClick(void* Sender) {
  auto* item = static_cast<TCustomMenuItem*>(Sender);
  auto* node = treeItem(fTree->currentItem());
  TConnection* connection = FConnection;
  if (!item || !node || !connection) return;
  const int action = item->ActionId();
  const QString dn = node->dn();
  QWidget* owner = fTree->window();
  // The editor works on copies of the DN and the connection pointer, not on the node, which may be
  // freed while it is open. The new entry appears below the focused node, so that node is read
  // again and keeps the focus.
  runEditor([=] { return connection->DI()->NewProperty(owner, action, dn); }, dn, dn);
}

void TLdapTreeView::PropertiesClick() {
  auto* node = treeItem(fTree->currentItem());
  TConnection* connection = FConnection;
  if (!node || !node->Info() || !connection) return;
  const QString dn = node->dn();
  // The parent is read again, since its level holds the edited entry's node. The root has no
  // parent and is read again itself.
  const QString parent = node->parent() ? treeItem(node->parent())->dn() : dn;
  QWidget* owner = fTree->window();
  int action = -1;
  try {
    action = node->Info()->ActionId();
  } catch (const std::exception& e) {
    // The entry's kind could not be read: say so rather than open nothing in silence.
    vx::showError(e);
    return;
  }
  if (action < aidUser) return;
  runEditor([=] { return connection->DI()->EditProperty(owner, action, dn); }, parent, dn);
}

void TLdapTreeView::PasswordClick() {
  auto* node = treeItem(fTree->currentItem());
  TConnection* connection = FConnection;
  if (!node || !connection) return;
  bool changed = false;
  try {
    // An entry of its own, not the node's, so it stays valid if the tree changes while the dialog
    // is open.
    TLdapEntry entry(connection, node->dn());
    changed = connection->DI()->ChangePassword(&entry);
  } catch (const std::exception& e) {
    vx::showError(messageOf(e));
  }
  // If another tab came to the front meanwhile, its values have nothing to do with this change.
  if (changed && FConnection == connection) showFocusedValuesOrTell();
}

void TLdapTreeView::runEditor(const std::function<bool()>& Editor, const QString& refreshDn,
                              const QString& focusDn) {
  bool shown = false;
  try {
    shown = Editor();
  } catch (const std::exception& e) {
    vx::showError(messageOf(e));
  }
  // The tab may have closed while the editor was open: look the nodes up again.
  QTreeWidgetItem* node = shown && FConnection ? findNode(refreshDn) : nullptr;
  if (!node) return;
  rereadChildren(node);
  node->setExpanded(true);
  QTreeWidgetItem* focus = findNode(focusDn);
  // An entry renamed in the editor is no longer found under its old DN; the focus then goes to the
  // node that was read again.
  fTree->setCurrentItem(focus ? focus : node);
  // Needed even after the focus was set: rereadChildren emptied the list, and no signal comes if
  // the node was current already.
  showFocusedValuesOrTell();
}

void TLdapTreeView::rereadChildren(QTreeWidgetItem* Node) {
  // The value list points into the entries of the nodes.
  fValues->Clear();
  qDeleteAll(Node->takeChildren());
  try {
    ExpandNode(Node, FConnection);
  } catch (...) {
    // The node stays empty until it is opened again.
    Node->addChild(TLdapTreeItem::NewPlaceholder());
  }
}

void TLdapTreeView::EntriesRenamed(const TLDAPSession* Connection,
                                   const QHash<QString, QString>& Renames) {
  // A read going on holds nodes that reading their parents again would free.
  if (Renames.isEmpty() || !FConnection || FConnection != Connection || Busy()) return;
  auto* focused = treeItem(fTree->currentItem());
  QString focusDn = focused ? focused->dn() : QString();
  QStringList parents;
  QSet<QString> listed;
  for (auto it = Renames.constBegin(); it != Renames.constEnd(); ++it) {
    const QString old = NormalizedDn(it.key());
    // Nodes below the renamed one are not read yet under its new name.
    for (QString d = NormalizedDn(focusDn); !d.isEmpty(); d = ParentDn(d))
      if (d == old) {
        focusDn = it.value();
        break;
      }
    // Both parents, because a move changes two levels: the entry leaves one and appears in the
    // other. A plain rename gives the same parent twice, and the normalized form in the set keeps
    // one.
    for (const QString& parent : {ParentDn(it.key()), ParentDn(it.value())})
      if (!listed.contains(NormalizedDn(parent))) {
        listed.insert(NormalizedDn(parent));
        parents << parent;
      }
  }
  bool reread = false;
  // Where the focus goes while its node is freed is not shown.
  const bool suppressed = std::exchange(fSuppressStatus, true);
  for (const QString& parent : parents) {
    // Looked up after each read: an earlier one may have freed it.
    QTreeWidgetItem* node = findNode(parent);
    // An unread level will be read with the new names when it is opened, and a parent outside the
    // loaded tree has nothing to correct.
    if (!node || TLdapTreeItem::Unread(node)) continue;
    // The node's own state survives; nodes below it are new and start closed and unread.
    const bool expanded = node->isExpanded();
    rereadChildren(node);
    node->setExpanded(expanded);
    reread = true;
  }
  // Before the focus is set, so that the focus handler can show the values.
  fSuppressStatus = suppressed;
  if (!reread) return;
  QTreeWidgetItem* focus = findNode(focusDn);
  if (focus && focus != fTree->currentItem()) {
    fTree->setCurrentItem(focus);  // shows its values
    return;
  }
  // No signal comes when the focus is already right or its entry was not found, so the current
  // node is shown from here.
  showFocusedValuesOrNone();
  UpdateStatusBar();
}

// Searches level by level through the nodes loaded so far and reads nothing, so null may also mean
// that the entry's level is still unread.
QTreeWidgetItem* TLdapTreeView::findNode(const QString& dn) const {
  QList<QTreeWidgetItem*> pending;
  for (int i = 0; i < fTree->topLevelItemCount(); ++i) pending << fTree->topLevelItem(i);
  while (!pending.isEmpty()) {
    QTreeWidgetItem* item = pending.takeFirst();
    // The info test passes over nodes of missing units, whose empty DN would otherwise match a
    // search for an empty base.
    if (auto* t = treeItem(item); t && t->Info() && t->dn().compare(dn, Qt::CaseInsensitive) == 0)
      return item;
    for (int i = 0; i < item->childCount(); ++i) pending << item->child(i);
  }
  return nullptr;
}
