#pragma once

#include <QList>
#include <QString>
#include <QTreeWidgetItem>
#include <memory>

#include "directory/ui/TreeNodeHistory.h"

class QTreeWidget;
class TAccount;
class TConnection;
class TListViewSorter;
class TObjectInfo;

// A node of the directory tree: its data object owns the entry. A node whose
// only child is the placeholder (empty text, tag -1) has not been read yet.
class TLdapTreeItem : public QTreeWidgetItem {
 public:
  explicit TLdapTreeItem(TObjectInfo* Info = nullptr);
  ~TLdapTreeItem() override;

  TObjectInfo* Info() const { return fInfo.get(); }
  void SetInfo(TObjectInfo* Info);
  QString dn() const;

  // The child that says "not read yet".
  static QTreeWidgetItem* NewPlaceholder();
  static bool IsPlaceholder(const QTreeWidgetItem* Item);
  // Whether the node's children still have to be read.
  static bool Unread(const QTreeWidgetItem* Item);

 private:
  std::unique_ptr<TObjectInfo> fInfo;
};

// One open connection tab of the main window: the connection, its tree
// history and the value-list sorter (all owned), the DN focused when the tab
// was left, and, with tree caching on, the tab's own tree.
class TConnectionNode {
 public:
  explicit TConnectionNode(TConnection* AConnection);
  ~TConnectionNode();
  TConnectionNode(const TConnectionNode&) = delete;
  TConnectionNode& operator=(const TConnectionNode&) = delete;

  TConnection* Connection() const { return FConnection; }
  // An account made for this tab alone (an LDIF file opened by name): freed
  // after the connection.
  void AdoptAccount(std::unique_ptr<TAccount> Account);
  TTreeHistory* History() const { return FTreeHistory.get(); }
  TListViewSorter* LVSorter() const { return FLVSorter.get(); }
  const QString& Selected() const { return FSelected; }
  void SetSelected(const QString& dn) { FSelected = dn; }

  // The kept tree (its top-level nodes, owned) while the tab is not shown.
  bool HasTreeView() const { return fTreeViewKept; }
  // Takes the tree's nodes out of `tree` and keeps them.
  void KeepTree(QTreeWidget* tree);
  // Puts the kept nodes back into `tree` (emptied first).
  void RestoreTree(QTreeWidget* tree);

  // The position of the tab's root node in a pre-order walk of `tree`.
  int RootIndex() const { return FRootIndex; }
  QTreeWidgetItem* RootNode(QTreeWidget* tree) const;
  // -1 when the node is not in the tree.
  void SetRootNode(QTreeWidget* tree, QTreeWidgetItem* node);

 private:
  std::unique_ptr<TAccount> fOwnedAccount;
  TConnection* FConnection;
  QList<QTreeWidgetItem*> FTreeView;
  bool fTreeViewKept = false;
  int FRootIndex = 0;
  std::unique_ptr<TTreeHistory> FTreeHistory;
  QString FSelected;
  std::unique_ptr<TListViewSorter> FLVSorter;
};
