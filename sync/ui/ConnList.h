#pragma once

// The modal window "Connections": the open storages and their folders as a
// tree, the accounts of the selected folder as a list, and the actions that
// create, rename, delete, copy, move, export and import them. Every change
// goes to the configuration at once; account files are written when their
// storage is saved or closed.

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include "sync/AccountCopy.h"

class QAbstractItemView;
class QAction;
class QFileDialog;
class QItemSelectionModel;
class QLabel;
class QListView;
class QMenu;
class QModelIndex;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QToolBar;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class TAccount;
class TAccountFolder;
class TConfig;
class TConfigStorage;
class TSaveDialogWrapper;
class TXmlConfigStorage;
namespace vx {
class ImageList;
}

// The configuration node of a tree item: a folder, an account, or for a
// storage's own item its root folder.
// The pointer is kept beside its kind, so that an item outliving its node
// (a moment after a delete or a move) is never dereferenced to find it out.
inline constexpr int kConfigRole = Qt::UserRole + 1;
inline constexpr int kKindRole = Qt::UserRole + 2;
void SetNodeConfig(QTreeWidgetItem* Item, TConfig* Config);
[[nodiscard]] TConfig* ConfigOf(const QTreeWidgetItem* Item);
// The storage of a tree item (nullptr for none).
[[nodiscard]] TConfigStorage* StorageOf(const QTreeWidgetItem* Item);
// The folder a tree item stands for (a storage item: its root folder);
// nullptr for an account item or none.
[[nodiscard]] TAccountFolder* FolderOf(const QTreeWidgetItem* Item);

// Fills `Tree` with one top-level item per storage and the folders below it,
// with the pictures Offset + 0 (the registry storage), Offset + 1 (an account
// file) and Offset + 3 (a folder) of `Images`; expands everything and selects
// `Path` (SelectPath).
void FillStorageTree(const QList<TConfigStorage*>& Storages, QTreeWidget* Tree, const QString& Path,
                     int Offset, const vx::ImageList* Images);
// The texts of the selected item and its ancestors, root first, joined by
// "\"; empty without a selection.
[[nodiscard]] QString SelectedPath(const QTreeWidget* Tree);
// Selects the deepest item along `Path` (texts compared ignoring case); the
// first item when no top-level item matches; nothing for an empty path.
void SelectPath(QTreeWidget* Tree, const QString& Path);
// The open account-file storage of that file (any spelling of its path), or
// nullptr.
[[nodiscard]] TXmlConfigStorage* OpenStorageOfFile(const QString& FileName);

class TConnListFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TConnListFrm(QWidget* AOwner = nullptr);
  ~TConnListFrm() override;

  // The account of the selected list item; nullptr for "New connection" or
  // no selection. It belongs to the global configuration.
  [[nodiscard]] TAccount* Account() const;
  [[nodiscard]] TConfigStorage* Storage() const { return FStorage; }
  // The folder whose accounts the list shows.
  [[nodiscard]] TAccountFolder* CurrentFolder() const;
  // The accounts of the selected list items: the current one first, then
  // the others in list order.
  [[nodiscard]] QList<TAccount*> GetSelectedItems() const;
  // Selects the list rows of these accounts (nothing else); the first one
  // becomes the current item.
  void SelectAccounts(const QList<TAccount*>& Accounts);

  // 0 "Small icons", 1 "Large icons", 2 "List", 3 "Table"; written to
  // "ConList\ViewStyle".
  void SetViewStyle(int Style);
  [[nodiscard]] int ViewStyle() const { return fViewStyle; }
  // The account list in the view style in force (a QListView or QTreeView).
  [[nodiscard]] QWidget* AccountsView() const;
  void RefreshAccountList();
  // Rebuilds the tree from the global configuration, keeping the selection's
  // path (the deepest part of it that still exists).
  void RebuildTree();
  // The in-place editor of a rename while it is open.
  [[nodiscard]] QWidget* Editor() const { return fEditor; }
  // Enables the actions that need a selection (on every change).
  void ActionListUpdate();

  // The actions, as the menus and the toolbar show them.
  void NewAccount();
  void PropertiesAccount();
  void DeleteAccounts();
  void RenameAccount();
  void CopyAccounts();
  void NewStorage();
  void OpenStorage();
  void DeleteStorage();
  void NewFolder();
  void RenameFolder();
  void DeleteFolder();
  // Opens an account file (or selects the open storage of that file).
  void AddStorage(const QString& FileName, TFileEncode Encoding, bool Open);

  // Drag and drop onto the tree: whether `Source` (TreeView or an accounts
  // view) may drop on `Target`, and the drop itself (with its question).
  [[nodiscard]] bool CanDrop(const QObject* Source, const QTreeWidgetItem* Target) const;
  void DropOnTree(const QObject* Source, QTreeWidgetItem* Target);

  // Closing: writes the window's keys; OK without an account runs New account
  // and keeps the window open.
  void done(int r) override;

  QToolBar* ToolBar2;
  QToolButton* ViewBtn;
  QMenu* ViewStyleMenu;
  QSplitter* Splitter;
  QTreeWidget* TreeView;
  QStackedWidget* AccountsStack;
  QStandardItemModel* AccountsModel;
  QItemSelectionModel* AccountsSelection;
  QListView* AccountsList;
  QTreeView* AccountsTable;
  QLabel* Label1;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
  QMenu* PopupMenu1;
  QMenu* TreeMenu;

  QAction* ActNewAccount;
  QAction* ActDeleteAccount;
  QAction* ActRenameAccount;
  QAction* ActCopyAccount;
  QAction* ActPropertiesAccount;
  QAction* ActNewStorage;
  QAction* ActOpenStorage;
  QAction* ActDeleteStorage;
  QAction* ActNewFolder;
  QAction* ActRenameFolder;
  QAction* ActDeleteFolder;
  QAction* ActExport;
  QAction* ActImport;
  // The menu items that stand for actions shown or hidden on their own, and
  // the export and import items (their invoker decides what they do).
  QAction* pbAVExport;
  QAction* pbAVImport;
  QAction* pbTVExport;
  QAction* pbTVImport;
  QAction* pbRenameFolder;
  QAction* pbDeleteStorage;
  QAction* pbDeleteFolder;

  vx::ImageList* SmallImgs;
  vx::ImageList* LargeImgs;
  vx::ImageList* StoragesImgs;
  TSaveDialogWrapper* SaveDialog;
  QFileDialog* OpenDialog;

  TCopyAction FFolderAction = caAskOnce;
  TCopyAction FAccountAction = caAskOnce;
  // 2 while the tree shows SmallImgs, 0 while it shows StoragesImgs.
  int FImageOffset = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void buildActions();
  void buildMenus();
  void TreeViewChange();
  void AccountsSelectionChanged();
  void ListDoubleClick(const QModelIndex& index);
  // The row's account (nullptr for "New connection").
  TAccount* accountAt(int row) const;
  int rowOf(const TAccount* account) const;
  QList<int> selectedRows() const;
  // Runs an action; its exception is shown and the window keeps its state.
  void guarded(void (TConnListFrm::*action)());
  bool renameItem(TConfig* item, const QString& name);
  QList<QStandardItem*> accountRow(TAccount* account) const;
  // Writes the dialog's properties into the account (the order matters: SSL
  // before Port, User before Password).
  void setProperties(TAccount* account, const class TConnPropDlg& dlg) const;
  void applyTreeImages();
  // Whether an in-place editor is open in the view.
  bool editing(const QAbstractItemView* view) const;

  TConfigStorage* FStorage = nullptr;
  int fViewStyle = 1;
  bool fRefreshing = false;
  QPointer<QWidget> fEditor;
  friend class TConnListDelegate;
};
