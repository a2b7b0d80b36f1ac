#pragma once

#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include "sync/Conf.h"

class QLabel;
class QMenu;
class QAction;
class QTabBar;
class QTreeWidget;
class QTreeWidgetItem;
class TAccount;
class TConf;
class TConnection;
class TConnectionNode;
class TLdapEntryList;
class TLDAPSession;
class TValueList;

// The directory side of the synchronisation window: one tab per open
// connection, the tree of the current connection's users and organisational
// units (check boxes on the first level choose the units a run takes), the
// value list of the focused entry and the status panels. Works over widgets
// the window lays out; the tab row goes above the tree in the tree's layout.
class TLdapTreeView : public QObject {
  Q_OBJECT
 public:
  // `StatusPanels` are the five panels of the status bar (may be null).
  TLdapTreeView(QTreeWidget* Tree, QTreeWidget* ValueListView, QLabel** StatusPanels = nullptr,
                QObject* parent = nullptr);
  ~TLdapTreeView() override;

  static const QString& TreeFilter();

  // The settings whose EnRootGroups the first-level check boxes show and
  // change; not owned.
  void SetConf(TConf* Conf) { fConf = Conf; }
  // The picture of a fixed image index (the window's shared image list).
  void SetImages(std::function<QIcon(int)> Images) { fImages = std::move(Images); }
  // Browser options (ReadConfig).
  bool fIdObject = true;
  bool fEnforceContainer = true;
  bool fCacheTreeViews = false;

  // Opens a tab for the account (connects; raises on failure, no tab then).
  void ServerConnect(TAccount* Account);
  // The same for an account made for this one tab, which the tab then owns.
  void ServerConnect(std::unique_ptr<TAccount> Account);
  // Closes the current tab; nothing while Busy().
  void ServerDisconnect();
  // A synchronisation run uses the current connection: while set, the tabs
  // are disabled and nothing closes the connection or rebuilds the tree.
  void SetRunLock(bool Locked);
  // True while a run holds the connection or a tree read is going.
  bool Busy() const { return fRunLock || fReading > 0; }
  int ConnectionCount() const { return int(fConnections.size()); }
  // Raises for an index out of range.
  TConnection* GetConnection(int Index) const;
  TConnection* CurrentConnection() const { return FConnection; }
  TConnectionNode* CurrentNode() const;

  // Rebuilds the tree of the current connection.
  void RefreshTree();
  // Reads the children of a node below the connection.
  void ExpandNode(QTreeWidgetItem* Node, TConnection* Session);
  // Re-reads the focused node's children ("Обновить").
  void RefreshBtnClick();
  // Finds (and with Select selects) the node of a DN.
  QTreeWidgetItem* LocateEntry(const QString& dn, bool Select);
  // A modal tree of the connection (the current one when null or not open
  // here) below its base DN; the DN of the node focused when closed with OK,
  // else empty.
  QString PickEntry(const QString& Caption, QWidget* Parent = nullptr,
                    const TLDAPSession* Connection = nullptr);
  // Makes the tab of the connection current; false when it has none here or
  // while Busy().
  bool ShowConnection(const TLDAPSession* Connection);
  // Shows the values of the focused node.
  void ShowFocusedValues();
  // The entry dn of the connection was written elsewhere: when it is the
  // focused node of the current tab, its values are read again.
  void EntryWritten(const TLDAPSession* Connection, const QString& Dn);
  // Entries of the connection were renamed elsewhere (old DN -> new DN): on
  // the current tab the nodes that hold them read their children again, as
  // after an editor of the tree's own; the focused node stays focused (the
  // renamed node when it was that one or below it), and its values are read
  // again. Nothing while Busy().
  void EntriesRenamed(const TLDAPSession* Connection, const QHash<QString, QString>& Renames);
  void UpdateStatusBar();

  // Ticks or unticks every first-level unit ("Выделить все", "Снять выделение").
  void SetAllTicks(bool Ticked);
  // The texts of the ticked first-level nodes, in tree order.
  QStringList TickedUnits() const;
  // The root node of the current tree.
  QTreeWidgetItem* Root() const;

  QTreeWidget* Tree() const { return fTree; }
  QTabBar* Tabs() const { return fTabs; }
  TValueList* ValueList() const { return fValues; }
  // "Выделить все", "Снять выделение", then "New" (the connection's action
  // menu), "Properties..." and "Set password..." for the focused node.
  QMenu* PopupMenu1 = nullptr;

  // Fills "New" and enables "Properties..." for the focused node; run each
  // time the menu opens.
  void UpdatePopup();
  // A "New" item: the editor of its action for a new entry below the focused
  // node; the node's children are read again once it is closed.
  void NewItemClick(void* Sender);
  // The editor of the focused node's kind; its parent's children are read
  // again once it is closed.
  void PropertiesClick();
  // The password dialog of the directory for the focused user; its values are
  // shown again once it is closed with OK.
  void PasswordClick();

 signals:
  // A tab opened or closed.
  void connectionsChanged();

 private:
  void leaveTab(int Index);
  void enterTab();
  void nodeExpanded(QTreeWidgetItem* Item);
  void itemChanged(QTreeWidgetItem* Item, int Column);
  void setIconAndPlaceholder(QTreeWidgetItem* Node);
  bool isFirstLevel(const QTreeWidgetItem* Node) const;
  void setStatus(int Panel, const QString& Text, int Width = -1);
  // Runs an editor, then reads the children of the node of refreshDn again
  // and focuses the node of focusDn when it is there.
  void runEditor(const std::function<bool()>& Editor, const QString& refreshDn,
                 const QString& focusDn);
  QTreeWidgetItem* findNode(const QString& dn) const;
  // ShowFocusedValues; an empty value list when the entry cannot be read.
  void showFocusedValuesOrNone();
  // The same, telling the operator why the list is empty.
  void showFocusedValuesOrTell();
  // Reads the node's children again; one that cannot be read is left to be
  // opened again.
  void rereadChildren(QTreeWidgetItem* Node);

  QPointer<QTreeWidget> fTree;
  QTabBar* fTabs = nullptr;
  TValueList* fValues;
  QLabel* fStatus[5] = {};
  TConf* fConf = nullptr;
  QMenu* fNewMenu = nullptr;
  QAction* fPropertiesItem = nullptr;
  QAction* fPasswordItem = nullptr;
  std::function<QIcon(int)> fImages;
  QList<TConnectionNode*> fConnections;
  TConnection* FConnection = nullptr;
  bool fSuppressStatus = false;
  bool fFilling = false;
  int fCurrentTab = -1;
  bool fRunLock = false;
  int fReading = 0;  // tree reads in progress (they let events through)
};
