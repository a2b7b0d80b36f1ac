/*
 * Lets the user pick a destination connection and a parent entry, and returns both with the new
 * RDN. The constructor builds fItems, copies it line by line into cbConnections and selects the
 * caller's line, which already loads the first tree through cbConnectionsChange. Choosing an
 * account connects it and turns its line into a connection; the tree is then read one level at a
 * time as nodes are expanded. A combo box index is also an fItems index, so both must keep the
 * same order. Connections opened here stay in fOpened until the dialog ends or
 * TakeTargetConnection hands one over.
 */
#include "browser/ui/CopyDlg.h"

#include <ldap.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "browser/ui/DwControls.h"
#include "browser/ui/SizeGrip.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/DBConnection.h"
#include "directory/ObjectInfo.h"
#include "directory/ui/ImageList.h"
#include "directory/ui/MainWindowView.h"
#include "directory/ui/Misc.h"
#include "directory/ui/OnScreen.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"

namespace {

constexpr int kImageRegistry = 32;
constexpr int kImageAccountFile = 33;
constexpr int kImageFolder = 2;
constexpr int kImageAccount = 22;
constexpr qintptr kPlaceholder = -1;

// A node of the target tree; owns its entry's information, the placeholder
// (data -1) owns nothing.
class TCopyTreeItem : public QTreeWidgetItem {
 public:
  // The data role holds the information's address as a number, or -1 without one, so IsPlaceholder
  // needs no cast to this class.
  explicit TCopyTreeItem(TObjectInfo* Info) : fInfo(Info) {
    setData(0, Qt::UserRole, Info ? QVariant::fromValue(qintptr(Info)) : QVariant(kPlaceholder));
  }
  TObjectInfo* Info() const { return fInfo.get(); }
  static bool IsPlaceholder(const QTreeWidgetItem* Item) {
    return Item && Item->data(0, Qt::UserRole).value<qintptr>() == kPlaceholder;
  }

 private:
  std::unique_ptr<TObjectInfo> fInfo;
};

// Gives null for a null item, a node of another class and the placeholder alike, so callers need a
// single test.
TObjectInfo* infoOf(const QTreeWidgetItem* Item) {
  auto* node = dynamic_cast<const TCopyTreeItem*>(Item);
  return node ? node->Info() : nullptr;
}

// The index is stored even when the main window has no image list; a negative index sets no icon.
void setImage(QTreeWidgetItem* Node, int Image) {
  Node->setData(0, vx::ImageIndexRole, Image);
  if (vx::ImageList* images = MainView().Images(); images && Image >= 0)
    Node->setIcon(0, images->Icon(Image));
}

// The children are taken out, sorted as a plain list and put back. Nodes that compare equal keep
// the order in which the search returned them.
void sortChildren(QTreeWidgetItem* Node) {
  QList<QTreeWidgetItem*> children = Node->takeChildren();
  std::stable_sort(children.begin(), children.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return TreeNodeSortProc(a, b) < 0;
  });
  Node->addChildren(children);
}

}  // namespace

TCopyDlg::TCopyDlg(QWidget* AOwner, const QString& dn, int Count, bool Move,
                   TConnection* Connection)
    : QDialog(AOwner), fCaller(Connection) {
  setObjectName(QStringLiteral("CopyDlg"));
  resize(394, 321);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* main = new QWidget(this);
  auto* grid = new QGridLayout(main);
  // The right margin of 9 pixels.
  grid->setContentsMargins(8, 8, 9, 0);
  Label1 = new QLabel(QStringLiteral("Target server:"), main);
  cbConnections = new TDwComboBox(main);
  cbConnections->setObjectName(QStringLiteral("cbConnections"));
  cbConnections->SetStyle(csOwnerDrawFixed);
  cbConnections->SetItemHeight(16);
  cbConnections->setFixedHeight(22);
  Label2 = new QLabel(QStringLiteral("Entry Name:"), main);
  edName = new QLineEdit(main);
  edName->setObjectName(QStringLiteral("edName"));
  TreeView = new QTreeWidget(main);
  TreeView->setObjectName(QStringLiteral("TreeView"));
  TreeView->setHeaderHidden(true);
  TreeView->setIndentation(19);
  TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeView->setIconSize(QSize(16, 16));
  grid->addWidget(Label1, 0, 0);
  grid->addWidget(cbConnections, 0, 1);
  grid->addWidget(Label2, 1, 0);
  grid->addWidget(edName, 1, 1);
  grid->addWidget(TreeView, 2, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  layout->addWidget(main, 1);

  auto* bottom = new QWidget(this);
  bottom->setFixedHeight(41);
  auto* buttons = new QHBoxLayout(bottom);
  buttons->setContentsMargins(8, 8, 9, 8);
  buttons->setSpacing(5);
  buttons->addStretch(1);
  MakeOkCancel(this, bottom, OKBtn, CancelBtn, PlainOkCancel());
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  layout->addWidget(bottom);
  new TSizeGrip(bottom);
  OKBtn->setEnabled(false);

  // The handlers must be set before SetItemIndex below, whose OnChange call loads the first tree.
  cbConnections->OnChange = [this] { cbConnectionsChange(); };
  cbConnections->OnDrawItem = [this](TDwComboBox*, QPainter* canvas, int index, const QRect& rect,
                                     TOwnerDrawState) { drawItem(canvas, index, rect); };
  // Storage and folder lines are only headings. Refusing them here also makes the arrow keys skip
  // them and the list show them in grey. An index outside fItems, such as -1, leaves can as it
  // came.
  cbConnections->OnCanCloseUp = [this](int& index, bool& can) {
    if (index >= 0 && index < int(fItems.size()))
      can = fItems[index].Kind != ikStorage && fItems[index].Kind != ikFolder;
  };
  connect(edName, &QLineEdit::textChanged, this, &TCopyDlg::edNameChange);
  connect(TreeView, &QTreeWidget::currentItemChanged, this, &TCopyDlg::edNameChange);
  connect(TreeView, &QTreeWidget::itemExpanded, this, &TCopyDlg::treeViewExpanding);

  QString value;
  // For a dn that starts with cn=Ann, cn is kept for TargetRdn and only Ann is offered for
  // editing.
  SplitRdn(FirstRdn(dn), RdnAttribute, value);
  edName->setText(value);

  fillItems();
  fMainConnectionIdx = findAccountIndex(fCaller ? fCaller->Account() : nullptr);
  // A caller with no stored account line gets its own line on top. The insert moves all other
  // lines down by one, so it has to happen before the combo box is filled.
  if (fMainConnectionIdx < 0) {
    fItems.insert(fItems.begin(), TItem{QStringLiteral("Current connection"), ikConnection, fCaller,
                                        nullptr, kImageAccount});
    fMainConnectionIdx = 0;
  }
  // The caller's account line becomes a connection line, so choosing it uses the open session
  // instead of connecting again. With a null caller the line holds no connection and the tree
  // stays empty.
  fItems[fMainConnectionIdx].Kind = ikConnection;
  fItems[fMainConnectionIdx].Object = fCaller;
  for (const TItem& item : fItems) cbConnections->AddItem(item.Text, item.Object);
  cbConnections->SetItemIndex(fMainConnectionIdx);

  QString name = Count < 2 ? u'"' + dn + u'"' : QStringLiteral("%1 objects").arg(Count);
  // With several entries the name box is hidden but keeps the first entry's value, which
  // edNameChange still tests.
  if (Count >= 2) {
    edName->hide();
    Label2->hide();
  }
  setWindowTitle((Move ? QStringLiteral("Move %1 to...") : QStringLiteral("Copy %1 to...")).arg(name));
  CenterOnOwner(this, AOwner);
  setTabOrder(cbConnections, edName);
}

// The member fOpened is destroyed before the base class deletes the child widgets, so without this
// the nodes would outlive those connections.
TCopyDlg::~TCopyDlg() {
  // The nodes' entries belong to the connections freed below.
  TreeView->clear();
}

// With directories A and then B open, inserting at the front gives B, A. Each storage follows as a
// heading, its root accounts and then its folders. Without GlobalConfig the list ends after the
// offline directories.
void TCopyDlg::fillItems() {
  // Open offline directories first, the last opened on top.
  for (TConnection* c : MainFrm().Connections())
    if (dynamic_cast<TDBConnection*>(c))
      fItems.insert(fItems.begin(), TItem{c->Account() ? c->Account()->Name() : QString(),
                                          ikConnection, c, c->Account(), kImageAccount});
  if (!GlobalConfig) return;
  for (TConfigStorage* s : GlobalConfig->Storages()) {
    fItems.push_back(TItem{s->Name(), ikStorage, s, nullptr,
                           dynamic_cast<TRegistryConfigStorage*>(s) ? kImageRegistry
                                                                    : kImageAccountFile});
    for (TAccount* a : s->RootFolder()->Items()->Accounts())
      fItems.push_back(TItem{a->Name(), ikAccount, a, a, kImageAccount});
    for (TAccountFolder* f : s->RootFolder()->Items()->Folders()) addFolder(f);
  }
}

// Walks depth first: the folder's line, its own accounts, then each subfolder with everything
// below it.
void TCopyDlg::addFolder(TAccountFolder* Folder) {
  fItems.push_back(TItem{Folder->Name(), ikFolder, Folder, Folder, kImageFolder});
  for (TAccount* a : Folder->Items()->Accounts())
    fItems.push_back(TItem{a->Name(), ikAccount, a, a, kImageAccount});
  for (TAccountFolder* f : Folder->Items()->Folders()) addFolder(f);
}

// Index 0 is not looked at: fillItems puts an open directory or a storage heading there, never an
// account line.
int TCopyDlg::findAccountIndex(const TAccount* Account) const {
  if (!Account) return -1;
  for (int i = int(fItems.size()) - 1; i >= 1; --i)
    if (fItems[i].Kind == ikAccount && fItems[i].Object == Account) return i;
  return -1;
}

// Kind tells what the untyped Object points to, so it is tested before the cast. An account line
// that has not been connected yet therefore gives nullptr.
TConnection* TCopyDlg::TargetConnection() const {
  const int i = cbConnections->ItemIndex();
  if (i < 0 || i >= int(fItems.size()) || fItems[i].Kind != ikConnection) return nullptr;
  return static_cast<TConnection*>(fItems[i].Object);
}

QString TCopyDlg::TargetDn() const {
  TObjectInfo* info = infoOf(TreeView->currentItem());
  return info ? info->dn() : QString();
}

QString TCopyDlg::TargetRdn() const {
  return RdnAttribute + u'=' + edName->text();
}

// Only the ownership leaves fOpened. The line in fItems keeps its plain pointer, so
// TargetConnection gives the same answer afterwards for as long as the receiver keeps the
// connection.
std::unique_ptr<TConnection> TCopyDlg::TakeTargetConnection() {
  TConnection* target = TargetConnection();
  for (auto it = fOpened.begin(); it != fOpened.end(); ++it)
    if (it->get() == target) {
      std::unique_ptr<TConnection> out = std::move(*it);
      fOpened.erase(it);
      return out;
    }
  return nullptr;
}

void TCopyDlg::cbConnectionsChange() {
  // Clearing deletes the nodes together with their entries, so ddRoot must drop its pointer. The
  // immediate repaint shows the empty tree before connecting blocks the window.
  TreeView->clear();
  ddRoot = nullptr;
  TreeView->repaint();
  OKBtn->setEnabled(false);
  const int i = cbConnections->ItemIndex();
  if (i < 0 || i >= int(fItems.size())) return;
  TItem& item = fItems[i];
  if (item.Kind == ikStorage || item.Kind == ikFolder) return;
  if (item.Kind == ikAccount) {
    auto* account = static_cast<TAccount*>(item.Object);
    // Until Connect succeeds the connection belongs to this block alone. If it throws, the
    // connection is freed and the line stays an account, so choosing it again later makes a new
    // attempt.
    auto conn = std::make_unique<TConnection>(account);
    try {
      TWaitCursor wait;
      ApplyAccountSettings(conn.get(), account);
      conn->Connect();
    } catch (const std::exception& e) {
      vx::showError(messageOf(e));
      return;
    }
    // The line takes the pointer before conn is moved from, as conn.get() would be null
    // afterwards. Choosing this line again then reuses the session.
    item.Kind = ikConnection;
    item.Object = conn.get();
    fOpened.push_back(std::move(conn));
  }
  auto* conn = static_cast<TConnection*>(item.Object);
  if (!conn) return;
  TWaitCursor wait;
  ddRoot = new TCopyTreeItem(new TObjectInfo(new TLdapEntry(conn, conn->Base), true));
  ddRoot->setText(0, QStringLiteral("%1 [%2]").arg(conn->Base, conn->Server()));
  setImage(ddRoot, 0);
  TreeView->addTopLevelItem(ddRoot);
  // A failed search leaves the root in the tree, so the base entry itself can still be chosen as
  // the target.
  try {
    expandNode(ddRoot, conn);
  } catch (const std::exception& e) {
    vx::showError(messageOf(e));
  }
  sortChildren(ddRoot);
  // This fires treeViewExpanding, which returns at once because the root has no placeholder.
  ddRoot->setExpanded(true);
}

// Appends the entries one level below Node without looking for existing children, so it is called
// only for a node that has no real ones. A failing search throws to the caller.
void TCopyDlg::expandNode(QTreeWidgetItem* Node, TLDAPSession* Session) {
  TObjectInfo* parent = infoOf(Node);
  if (!parent) return;
  TLdapEntryList list;
  Session->Search(QStringLiteral("(objectClass=*)"), parent->dn(), LDAP_SCOPE_ONELEVEL,
                  {QStringLiteral("objectclass")}, false, &list);
  // Each round moves the first entry out of the list into a node, so index 0 is always the next
  // entry and the loop ends when the list is empty.
  while (list.Count() > 0) {
    TLdapEntry* entry = list.Extract(0).release();  // the node's info takes it
    auto* child = new TCopyTreeItem(new TObjectInfo(entry, true));
    child->setText(0, UnescapeDnString(FirstRdn(entry->dn())));
    int image = 2;
    bool container = true;
    try {
      image = child->Info()->ImageIndex();
      container = child->Info()->IsContainer();
    } catch (const std::exception&) {
      // Only the look of the node: the plain folder icon and the expand mark stay.
    }
    setImage(child, image);
    // The placeholder gives the node its expand mark without a search; the first expansion
    // replaces it with the real children.
    if (container) child->addChild(new TCopyTreeItem(nullptr));
    Node->addChild(child);
  }
}

// Only a node that still has its placeholder is read, so closing and reopening a loaded node does
// not search again.
void TCopyDlg::treeViewExpanding(QTreeWidgetItem* Node) {
  if (Node->childCount() == 0 || !TCopyTreeItem::IsPlaceholder(Node->child(0))) return;
  TConnection* conn = TargetConnection();
  // Painting stops while children are added and sorted. Both ways out must switch it on again, or
  // the tree would stay frozen.
  TreeView->setUpdatesEnabled(false);
  delete Node->takeChild(0);
  try {
    TWaitCursor wait;
    if (conn) expandNode(Node, conn);
  } catch (const std::exception& e) {
    TreeView->setUpdatesEnabled(true);
    vx::showError(messageOf(e));
    return;
  }
  sortChildren(Node);
  TreeView->setUpdatesEnabled(true);
}

// Runs for the name and for the current node, because OK needs both.
void TCopyDlg::edNameChange() {
  OKBtn->setEnabled(!edName->text().isEmpty() && TreeView->currentItem() != nullptr);
}

// With an indent of 16 and Rect starting at 0, the icon covers 16 to 32 and the text starts at 36,
// 4 pixels after it. Lines without Config, such as storages, have no indent. The pen is left as
// the combo box set it, which keeps its grey and highlight colours.
void TCopyDlg::drawItem(QPainter* Canvas, int Index, const QRect& Rect) {
  if (Index < 0 || Index >= int(fItems.size())) return;
  const TItem& item = fItems[Index];
  const int indent = item.Config ? ConfigIndent(item.Config) : 0;
  if (vx::ImageList* images = MainView().Images())
    images->Icon(item.Image).paint(Canvas, QRect(Rect.left() + indent, Rect.top(), 16, 16));
  const QRect text(Rect.left() + indent + 20, Rect.top(), Rect.width() - indent - 20, Rect.height());
  Canvas->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, item.Text);
}

// On Cancel Target stays untouched, and the connections the dialog opened are freed with it.
bool ExecuteCopyDialog(QWidget* Owner, const QString& Dn, int Count, TTargetData& Target,
                       TConnection* Connection, bool Move) {
  TCopyDlg dlg(Owner, Dn, Count, Move, Connection);
  if (dlg.exec() != QDialog::Accepted) return false;
  Target.Connection = dlg.TargetConnection();
  Target.Dn = dlg.TargetDn();
  Target.Rdn = dlg.TargetRdn();
  // Target takes the ownership while dlg still exists; otherwise Target.Connection would point to
  // a freed object once the local dialog is destroyed.
  Target.OwnedConnection = dlg.TakeTargetConnection();
  return true;
}
