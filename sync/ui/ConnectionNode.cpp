/*
 * Builds the nodes of the directory tree and keeps what a connection tab needs while another tab
 * is shown. An unread node is told apart by a tagged dummy child. KeepTree moves the nodes out of
 * the shared widget and RestoreTree moves them back, so ownership changes hands without a copy.
 * The root is remembered as a position in a pre-order walk, not as a pointer.
 */
#include "sync/ui/ConnectionNode.h"

#include <QTreeWidget>

#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/ObjectInfo.h"
#include "directory/ui/Sorter.h"

namespace {
constexpr int kTagRole = Qt::UserRole + 2;

// Pre-order walk; calls f until it returns true.
template <typename F>
bool walk(QTreeWidgetItem* item, int& index, F&& f) {
  // The index is shared by the whole walk and grows after f has seen the node. With a root holding
  // A and B, and A holding A1, f gets the root as 0, A as 1, A1 as 2 and B as 3.
  if (f(item, index)) return true;
  ++index;
  for (int i = 0; i < item->childCount(); ++i)
    if (walk(item->child(i), index, f)) return true;
  return false;
}

template <typename F>
void walkTree(QTreeWidget* tree, F&& f) {
  int index = 0;
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (walk(tree->topLevelItem(i), index, f)) return;
}
}  // namespace

TLdapTreeItem::TLdapTreeItem(TObjectInfo* Info) : fInfo(Info) {}

TLdapTreeItem::~TLdapTreeItem() {
  // Children first: their entries may refer to this one's session.
  qDeleteAll(takeChildren());
}

void TLdapTreeItem::SetInfo(TObjectInfo* Info) {
  fInfo.reset(Info);
}

QString TLdapTreeItem::dn() const {
  return fInfo ? fInfo->dn() : QString();
}

QTreeWidgetItem* TLdapTreeItem::NewPlaceholder() {
  auto* p = new QTreeWidgetItem;
  p->setData(0, kTagRole, -1);
  return p;
}

bool TLdapTreeItem::IsPlaceholder(const QTreeWidgetItem* Item) {
  return Item && Item->text(0).isEmpty() && Item->data(0, kTagRole).toInt() == -1 &&
         Item->data(0, kTagRole).isValid();
}

bool TLdapTreeItem::Unread(const QTreeWidgetItem* Item) {
  return Item && Item->childCount() > 0 && IsPlaceholder(Item->child(0));
}

TConnectionNode::TConnectionNode(TConnection* AConnection)
    : FConnection(AConnection),
      FTreeHistory(std::make_unique<TTreeHistory>()),
      FLVSorter(std::make_unique<TListViewSorter>()) {}

TConnectionNode::~TConnectionNode() {
  // Kept nodes go before the connection their entries refer to, and the connection goes before the
  // account.
  qDeleteAll(FTreeView);
  FTreeView.clear();
  FLVSorter.reset();
  FTreeHistory.reset();
  delete FConnection;
  fOwnedAccount.reset();
}

void TConnectionNode::AdoptAccount(std::unique_ptr<TAccount> Account) {
  fOwnedAccount = std::move(Account);
}

void TConnectionNode::KeepTree(QTreeWidget* tree) {
  qDeleteAll(FTreeView);
  FTreeView.clear();
  while (tree->topLevelItemCount() > 0) FTreeView << tree->takeTopLevelItem(0);
  // A flag of its own, because an empty list can also be a kept tree.
  fTreeViewKept = true;
}

void TConnectionNode::RestoreTree(QTreeWidget* tree) {
  tree->clear();
  tree->addTopLevelItems(FTreeView);
  // The widget owns the nodes now, so the list is emptied without deleting them.
  FTreeView.clear();
  fTreeViewKept = false;
}

QTreeWidgetItem* TConnectionNode::RootNode(QTreeWidget* tree) const {
  QTreeWidgetItem* found = nullptr;
  walkTree(tree, [&](QTreeWidgetItem* item, int index) {
    if (index != FRootIndex) return false;
    found = item;
    return true;
  });
  return found;
}

void TConnectionNode::SetRootNode(QTreeWidget* tree, QTreeWidgetItem* node) {
  FRootIndex = -1;
  walkTree(tree, [&](QTreeWidgetItem* item, int index) {
    if (item != node) return false;
    FRootIndex = index;
    return true;
  });
}
