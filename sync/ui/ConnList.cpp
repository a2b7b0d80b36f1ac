/*
 * Runs the connection manager dialog: a tree of storages and folders beside the accounts of the
 * current folder, with the actions that create, rename, copy, move and delete them. Tree nodes and
 * account rows hold plain pointers into the configuration, so a change there must be followed by a
 * rebuild of the tree or a refresh of the list. A new current node leads through TreeViewChange to
 * RefreshAccountList and then ActionListUpdate, which switches the actions and OK on or off. Most
 * actions run through guarded, which reports their failures. Closing passes through done, which
 * stores the layout and the selected path for the next time.
 */
#include "sync/ui/ConnList.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "directory/AccountCertificates.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/ui/InputDlg.h"
#include "directory/ui/Misc.h"
#include "directory/ui/SaveDialogWrapper.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"
#include "sync/ui/AccountCopyDlg.h"
#include "sync/ui/AccountExport.h"
#include "sync/ui/ConnPropDlg.h"
#include "sync/ui/ImageLists.h"

namespace {

// Label and mask pairs separated by bars. SaveDialog takes the string as it is, while OpenDialog
// gets the list of names that ParseFilter makes of it.
const QString kAccountFilter = QStringLiteral("Account Files (*.dwc)|*.dwc|All Files (*.*)|*.*");
const QString kNewConnection = QStringLiteral("New connection");
constexpr int kDesignWidth = 569;
constexpr int kDesignHeight = 349;
constexpr int kDesignTreeWidth = 121;

// Pictures of SmallImgs; the tree's storage and folder pictures sit at the
// same places in StoragesImgs less the offset 2.
enum {
  // The numbers are positions in SmallImgs and must follow the order of the Add calls in
  // fillSmallImages. The first two also index LargeImgs, which accountRow reads with the same
  // number.
  imgNewConnection = 0,
  imgAccount = 1,
  imgRegistry = 2,
  imgFile = 3,
  imgNewFolder = 4,
  imgFolder = 5,
  imgOpenStorage = 6,
  imgDeleteStorage = 7,
  imgViewStyle = 8,
  imgDeleteAccount = 9,
  imgDeleteFolder = 10,
  imgImport = 11,
  imgExport = 12,
};

enum class Badge { None, Plus, Cross };

// A picture of the style at `size` pixels, with a small green plus or red
// cross in its lower right corner for "new" and "delete".
QImage picture(QStyle::StandardPixmap which, int size, Badge badge = Badge::None) {
  // The premultiplied format lets QPainter draw the badge straight onto the image.
  QImage image = QApplication::style()
                     ->standardIcon(which)
                     .pixmap(size, size)
                     .toImage()
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // The style may deliver another size than the one asked for; the badge geometry below counts on
  // `size`.
  if (image.size() != QSize(size, size))
    image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  if (badge == Badge::None) return image;
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The badge takes the lower right quarter. At 16 pixels s is 8, so the square starts at (8, 8),
  // is 7 wide and is drawn with a pen of 2; at 32 pixels it starts at (16, 16), is 15 wide and the
  // pen is 4.
  const int s = std::max(6, size / 2);
  const QRectF r(size - s, size - s, s - 1, s - 1);
  QPen pen(badge == Badge::Plus ? QColor(0, 140, 0) : QColor(200, 0, 0), std::max(2, size / 8));
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  if (badge == Badge::Plus) {
    p.drawLine(QPointF(r.center().x(), r.top() + 1), QPointF(r.center().x(), r.bottom() - 1));
    p.drawLine(QPointF(r.left() + 1, r.center().y()), QPointF(r.right() - 1, r.center().y()));
  } else {
    p.drawLine(r.topLeft() + QPointF(1, 1), r.bottomRight() - QPointF(1, 1));
    p.drawLine(r.topRight() + QPointF(-1, 1), r.bottomLeft() + QPointF(1, -1));
  }
  return image;
}

// Each Add takes the next index, so a picture put in the middle shifts all later ones away from
// their img constants. The sixth call, for instance, fills place 5, which is imgFolder.
void fillSmallImages(vx::ImageList* list) {
  const int s = list->Width();
  list->Add(picture(QStyle::SP_DriveNetIcon, s, Badge::Plus));
  list->Add(picture(QStyle::SP_DriveNetIcon, s));
  list->Add(picture(QStyle::SP_ComputerIcon, s));
  list->Add(picture(QStyle::SP_FileIcon, s));
  list->Add(picture(QStyle::SP_DirIcon, s, Badge::Plus));
  list->Add(picture(QStyle::SP_DirIcon, s));
  list->Add(picture(QStyle::SP_DialogOpenButton, s));
  list->Add(picture(QStyle::SP_FileIcon, s, Badge::Cross));
  list->Add(picture(QStyle::SP_FileDialogListView, s));
  list->Add(picture(QStyle::SP_DriveNetIcon, s, Badge::Cross));
  list->Add(picture(QStyle::SP_DirIcon, s, Badge::Cross));
  list->Add(picture(QStyle::SP_ArrowDown, s));
  list->Add(picture(QStyle::SP_ArrowUp, s));
}

// Tells the kind of storage by its class. A null pointer gives false, so callers that take "not
// registry" to mean a file storage need a node that has a storage.
bool isRegistry(const TConfigStorage* s) {
  return dynamic_cast<const TRegistryConfigStorage*>(s) != nullptr;
}

// The same file, whatever spelling of its path: canonical paths of existing
// files, clean absolute paths of the others.
QString fileKey(const QString& file) {
  // canonicalFilePath resolves links and relative parts but is empty for a file that does not
  // exist. Then the path is only tidied as text: "/x/a/../b.dwc" becomes "/x/b.dwc". The keys are
  // compared with regard to case.
  const QFileInfo info(file);
  const QString c = info.canonicalFilePath();
  return c.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : c;
}

// Adds the subfolders of `folder` below `parent` and calls itself for each of them, so the nodes
// mirror the folder hierarchy. Accounts get no node here. Folder nodes are editable, unlike
// storage nodes, because RenameFolder edits them in place.
void addFolderItems(QTreeWidgetItem* parent, TAccountFolder* folder, int image,
                    const vx::ImageList* images) {
  for (TAccountFolder* sub : folder->Items()->Folders()) {
    auto* item = new QTreeWidgetItem(parent, {sub->Name()});
    SetNodeConfig(item, sub);
    item->setData(0, vx::ImageIndexRole, image);
    if (images) item->setIcon(0, images->Icon(image));
    item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
                   Qt::ItemIsDropEnabled);
    addFolderItems(item, sub, image, images);
  }
}

// Climbs from `item` to the top level and looks for `of` on the way. CanDrop uses it to keep a
// folder from being dropped into its own subtree.
bool isDescendantOrSelf(const QTreeWidgetItem* item, const QTreeWidgetItem* of) {
  for (const QTreeWidgetItem* i = item; i; i = i->parent())
    if (i == of) return true;
  return false;
}

}  // namespace

// Finds the open file storage that works on the same file, or null when there is none or no
// configuration. Storages without a file name are passed over, since an empty name identifies no
// file.
TXmlConfigStorage* OpenStorageOfFile(const QString& FileName) {
  if (!GlobalConfig) return nullptr;
  const QString key = fileKey(FileName);
  for (TConfigStorage* s : GlobalConfig->Storages())
    if (auto* xml = dynamic_cast<TXmlConfigStorage*>(s);
        xml && !xml->FileName().isEmpty() && fileKey(xml->FileName()) == key)
      return xml;
  return nullptr;
}

namespace {
// The kinds start at 1 because a node without a stored kind reads as 0 and must not pass for a
// folder.
enum { nkFolder = 1, nkAccount = 2 };
}

// Ties a node to its configuration object without owning it. The pointer goes through TConfig*
// before it becomes void*, because readers cast it back to exactly that type; storing a derived
// pointer directly could yield a wrong address. The kind is stored beside it, so FolderOf can tell
// folders from accounts without touching the object.
void SetNodeConfig(QTreeWidgetItem* Item, TConfig* Config) {
  Item->setData(0, kConfigRole, QVariant::fromValue(static_cast<void*>(Config)));
  Item->setData(0, kKindRole, dynamic_cast<TAccount*>(Config) ? nkAccount : nkFolder);
}

TConfig* ConfigOf(const QTreeWidgetItem* Item) {
  return Item ? static_cast<TConfig*>(Item->data(0, kConfigRole).value<void*>()) : nullptr;
}

// Asks the configuration object itself for its storage, so it works for a node at any depth, but
// the object must still exist.
TConfigStorage* StorageOf(const QTreeWidgetItem* Item) {
  TConfig* c = ConfigOf(Item);
  return c ? c->Storage() : nullptr;
}

// The static_cast relies on the kind written by SetNodeConfig. A storage node passes too, since
// FillStorageTree ties it to the root folder of the storage.
TAccountFolder* FolderOf(const QTreeWidgetItem* Item) {
  if (!Item || Item->data(0, kKindRole).toInt() != nkFolder) return nullptr;
  return static_cast<TAccountFolder*>(ConfigOf(Item));
}

// Rebuilds the whole tree, which destroys the old nodes; a QTreeWidgetItem pointer kept from
// before the call is no longer valid.
void FillStorageTree(const QList<TConfigStorage*>& Storages, QTreeWidget* Tree, const QString& Path,
                     int Offset, const vx::ImageList* Images) {
  Tree->setUpdatesEnabled(false);
  Tree->clear();
  for (TConfigStorage* s : Storages) {
    auto* item = new QTreeWidgetItem(Tree, {s->Name()});
    // Offset picks the numbering of the picture list. With 2 (SmallImgs) a registry storage gets
    // 2, a file storage 3 and a folder 5; with 0 (StoragesImgs) they get 0, 1 and 3. Offset and
    // Images therefore have to be chosen together.
    const int image = Offset + (isRegistry(s) ? 0 : 1);
    SetNodeConfig(item, s->RootFolder());
    item->setData(0, vx::ImageIndexRole, image);
    if (Images) item->setIcon(0, Images->Icon(image));
    // A storage node accepts drops and can be dragged, but its caption cannot be edited in place.
    item->setFlags((item->flags() | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled) &
                   ~Qt::ItemIsEditable);
    addFolderItems(item, s->RootFolder(), Offset + 3, Images);
  }
  SelectPath(Tree, Path);
  Tree->expandAll();
  Tree->setUpdatesEnabled(true);
}

// Builds the path from the current node upwards, for example "Private\Sales\North", and an empty
// string without a current node. SelectPath splits at the backslash again, so a name that contains
// one cannot be found by it.
QString SelectedPath(const QTreeWidget* Tree) {
  QStringList parts;
  for (const QTreeWidgetItem* i = Tree->currentItem(); i; i = i->parent())
    parts.prepend(i->text(0));
  return parts.join(QLatin1Char('\\'));
}

// Follows the path as far as it exists, ignoring case. If "Private\Sales\North" is wanted and
// North is gone, Sales stays selected; if the storage itself is unknown, the first one is
// selected. An empty path selects nothing.
void SelectPath(QTreeWidget* Tree, const QString& Path) {
  if (Path.isEmpty() || Tree->topLevelItemCount() == 0) return;
  const QStringList parts = Path.split(QLatin1Char('\\'));
  const auto select = [Tree](QTreeWidgetItem* item) {
    Tree->setCurrentItem(item);
    Tree->scrollToItem(item);
  };
  QTreeWidgetItem* node = nullptr;
  for (int i = 0; i < Tree->topLevelItemCount() && !node; ++i)
    if (Tree->topLevelItem(i)->text(0).compare(parts.first(), Qt::CaseInsensitive) == 0)
      node = Tree->topLevelItem(i);
  if (!node) {
    select(Tree->topLevelItem(0));
    return;
  }
  // Each level becomes current before the next is looked up, which leaves the deepest node found
  // selected when a part is missing. In the manager every such step also refreshes the account
  // list.
  select(node);
  for (qsizetype p = 1; p < parts.size(); ++p) {
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < node->childCount() && !next; ++i)
      if (node->child(i)->text(0).compare(parts[p], Qt::CaseInsensitive) == 0)
        next = node->child(i);
    if (!next) return;
    node = next;
    select(node);
  }
}

// In-place rename of folders (tree) and accounts (list): the configuration
// renames the key; a name it refuses is reported and the old caption stays.
class TConnListDelegate : public QStyledItemDelegate {
 public:
  // The update is queued because this connection is made before the view's own: a direct call
  // would run while fEditor still points to the closing editor, and the actions would stay
  // disabled.
  TConnListDelegate(TConnListFrm* frm, QObject* parent) : QStyledItemDelegate(parent), fFrm(frm) {
    connect(this, &QAbstractItemDelegate::closeEditor, frm,
            [frm] { QTimer::singleShot(0, frm, &TConnListFrm::ActionListUpdate); });
  }
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    // The editor is remembered so that editing can tell which view is in edit mode; the queued
    // update then switches off the actions that must not run meanwhile.
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    fFrm->fEditor = editor;
    QTimer::singleShot(0, fFrm, &TConnListFrm::ActionListUpdate);
    return editor;
  }
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
    // The comparison keeps the pointer when a newer editor has taken its place by the time the old
    // one is destroyed.
    if (fFrm->fEditor == editor) fFrm->fEditor = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    auto* item = static_cast<TConfig*>(index.data(kConfigRole).value<void*>());
    // A row without a configuration object, such as "New connection", has nothing to rename.
    if (!edit || !item) return;
    // The caption is read back from the object instead of the editor, so the view shows the name
    // the configuration really holds.
    if (fFrm->renameItem(item, edit->text())) model->setData(index, item->Name(), Qt::EditRole);
  }

 private:
  TConnListFrm* fFrm;
};

namespace {

// The tree: drops of folders, storages and accounts by the manager's rules.
// The drop itself runs once the drag has ended, so that its question is not
// asked from inside the drag.
class TConnTree : public QTreeWidget {
 public:
  TConnTree(TConnListFrm* frm, QWidget* parent) : QTreeWidget(parent), fFrm(frm) {}

 protected:
  // Lets in drags that start in this tree or in one of the accounts views. A drag from another
  // program has no source object and is refused.
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (e->source() == this ||
        fFrm->AccountsStack->isAncestorOf(qobject_cast<QWidget*>(e->source())))
      e->acceptProposedAction();
    else
      e->ignore();
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    // The base class sets its own verdict on the event, so the answer of CanDrop has to come after
    // it.
    QTreeWidget::dragMoveEvent(e);  // auto-scroll and the drop indicator
    QTreeWidgetItem* target = itemAt(e->position().toPoint());
    if (fFrm->CanDrop(e->source(), target))
      e->accept();
    else
      e->ignore();
  }
  void dropEvent(QDropEvent* e) override {
    QTreeWidgetItem* target = itemAt(e->position().toPoint());
    const QObject* source = e->source();
    if (!fFrm->CanDrop(source, target)) {
      e->ignore();
      return;
    }
    // A copy for the source view: nothing there is removed by Qt.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    // By the time the timer fires the source may be gone, hence the QPointer, and the tree may
    // have been rebuilt. `target` is therefore only compared with the nodes now in the tree and is
    // used once it has been found there.
    QPointer<QObject> src(const_cast<QObject*>(source));
    QTimer::singleShot(0, fFrm, [frm = fFrm, src, target] {
      if (!src) return;
      for (QTreeWidgetItemIterator it(frm->TreeView); *it; ++it)
        if (*it == target) {
          frm->DropOnTree(src, target);
          return;
        }
    });
  }

 private:
  TConnListFrm* fFrm;
};

// The accounts views: a drag never starts from "New connection".
template <class View>
class TAccountsView : public View {
 public:
  using View::View;

 protected:
  // One selected cell in row 0 stops the whole drag. Rows are compared and not pointers, since
  // "New connection" is in row 0 whenever the list has rows.
  void startDrag(Qt::DropActions actions) override {
    const QModelIndexList rows = this->selectionModel()->selectedIndexes();
    for (const QModelIndex& i : rows)
      if (i.row() == 0) return;
    View::startDrag(actions);
  }
};

}  // namespace

TConnListFrm::TConnListFrm(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName(QStringLiteral("ConnListFrm"));
  setWindowTitle(QStringLiteral("Connections"));
  setMinimumSize(300, 200);
  setSizeGripEnabled(false);

  // The pictures come first because buildActions takes its icons from SmallImgs.
  SmallImgs = new vx::ImageList(16, 16, this);
  fillSmallImages(SmallImgs);
  LargeImgs = new vx::ImageList(32, 32, this);
  LargeImgs->Add(picture(QStyle::SP_DriveNetIcon, 32, Badge::Plus));
  LargeImgs->Add(picture(QStyle::SP_DriveNetIcon, 32));
  // The order is the one FillStorageTree counts on with offset 0: registry, file, then the folder
  // picture at place 3.
  StoragesImgs = new vx::ImageList(24, 24, this);
  StoragesImgs->Add(picture(QStyle::SP_ComputerIcon, 24));
  StoragesImgs->Add(picture(QStyle::SP_FileIcon, 24));
  StoragesImgs->Add(picture(QStyle::SP_DirOpenIcon, 24));
  StoragesImgs->Add(picture(QStyle::SP_DirIcon, 24));

  SaveDialog = new TSaveDialogWrapper(this);
  SaveDialog->SetFilter(kAccountFilter);
  SaveDialog->SetFilterIndex(1);
  SaveDialog->SetOverwritePrompt(true);
  SaveDialog->SetDefaultExt(QStringLiteral("dwc"));
  OpenDialog = new QFileDialog(this);
  OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
  OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog->setFileMode(QFileDialog::ExistingFile);
  OpenDialog->setDefaultSuffix(QStringLiteral("dwc"));
  {
    QStringList names, masks;
    TSaveDialogWrapper::ParseFilter(kAccountFilter, names, masks);
    OpenDialog->setNameFilters(names);
  }

  // The tool bar, the views and the menus below all add these actions, so they must exist by now.
  buildActions();

  ToolBar2 = new QToolBar(this);
  ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
  ToolBar2->setIconSize(QSize(16, 16));
  ToolBar2->addAction(ActNewStorage);
  ToolBar2->addAction(ActOpenStorage);
  ToolBar2->addAction(ActDeleteStorage);
  ToolBar2->addSeparator();
  ToolBar2->addAction(ActNewFolder);
  ToolBar2->addAction(ActDeleteFolder);
  ToolBar2->addSeparator();
  ToolBar2->addAction(ActNewAccount);
  ToolBar2->addAction(ActDeleteAccount);
  ToolBar2->addAction(ActImport);
  ToolBar2->addAction(ActExport);
  // The tool button of an action exists only after addAction, so its name can be given no earlier.
  ToolBar2->widgetForAction(ActImport)->setObjectName(QStringLiteral("tbImport"));
  ToolBar2->widgetForAction(ActExport)->setObjectName(QStringLiteral("tbExport"));
  ToolBar2->addSeparator();
  ViewStyleMenu = new QMenu(this);
  ViewStyleMenu->setObjectName(QStringLiteral("ViewStyleMenu"));
  const char* const styles[] = {"Small icons", "Large icons", "List", "Table"};
  // The index is the style number SetViewStyle takes. The tree is rebuilt afterwards because the
  // style may have switched to the other picture list, whose numbers differ.
  for (int i = 0; i < 4; ++i) {
    QAction* a = ViewStyleMenu->addAction(QLatin1String(styles[i]));
    a->setCheckable(true);
    a->setData(i);
    connect(a, &QAction::triggered, this, [this, i] {
      SetViewStyle(i);
      RebuildTree();
    });
  }
  // A click toggles the mark of a checkable item by itself, so the marks are set anew from
  // fViewStyle each time the menu opens.
  connect(ViewStyleMenu, &QMenu::aboutToShow, this, [this] {
    const QList<QAction*> items = ViewStyleMenu->actions();
    for (QAction* a : items) a->setChecked(a->data().toInt() == fViewStyle);
  });
  ViewBtn = new QToolButton(ToolBar2);
  ViewBtn->setObjectName(QStringLiteral("ViewBtn"));
  ViewBtn->setToolTip(QStringLiteral("Change view style"));
  ViewBtn->setIcon(SmallImgs->Icon(imgViewStyle));
  ViewBtn->setMenu(ViewStyleMenu);
  ViewBtn->setPopupMode(QToolButton::InstantPopup);
  ToolBar2->addWidget(ViewBtn);

  TreeView = new TConnTree(this, this);
  TreeView->setObjectName(QStringLiteral("TreeView"));
  TreeView->setHeaderHidden(true);
  TreeView->setDragEnabled(true);
  TreeView->setAcceptDrops(true);
  TreeView->setDragDropMode(QAbstractItemView::DragDrop);
  TreeView->setDropIndicatorShown(true);
  // No click or key opens an editor by itself, here or in the accounts views; renaming starts from
  // RenameFolder and RenameAccount.
  TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A view does not take ownership of its delegate, so the view is also given as its parent.
  TreeView->setItemDelegate(new TConnListDelegate(this, TreeView));
  TreeView->setContextMenuPolicy(Qt::CustomContextMenu);

  AccountsModel = new QStandardItemModel(0, 4, this);
  AccountsModel->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Host"),
                                            QStringLiteral("Base"), QStringLiteral("User")});
  AccountsList = new TAccountsView<QListView>(this);
  AccountsList->setObjectName(QStringLiteral("AccountsList"));
  AccountsTable = new TAccountsView<QTreeView>(this);
  AccountsTable->setObjectName(QStringLiteral("AccountsTable"));
  AccountsTable->setRootIsDecorated(false);
  AccountsTable->setUniformRowHeights(true);
  AccountsTable->setAllColumnsShowFocus(true);
  AccountsList->setModel(AccountsModel);
  AccountsTable->setModel(AccountsModel);
  // Both accounts views share one model and one selection, so the selected accounts stay selected
  // when the view style changes to the other view.
  AccountsSelection = new QItemSelectionModel(AccountsModel, this);
  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(AccountsList),
                               static_cast<QAbstractItemView*>(AccountsTable)}) {
    // setModel has given the view a selection model of its own, and setSelectionModel does not
    // delete the one it replaces.
    QItemSelectionModel* own = v->selectionModel();
    v->setSelectionModel(AccountsSelection);
    delete own;
    v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setDragEnabled(true);
    v->setDragDropMode(QAbstractItemView::DragOnly);
    v->setDefaultDropAction(Qt::CopyAction);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setItemDelegate(new TConnListDelegate(this, v));
    v->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter sees Return before the view does; see eventFilter.
    v->installEventFilter(this);
    // A shortcut with widget context works only on a widget that holds the action, so these two
    // are added to the accounts views and ActDeleteFolder to the tree.
    v->addAction(ActDeleteAccount);
    v->addAction(ActRenameAccount);
    connect(v, &QAbstractItemView::doubleClicked, this, &TConnListFrm::ListDoubleClick);
    connect(v, &QWidget::customContextMenuRequested, this,
            [this, v](const QPoint& pos) { PopupMenu1->popup(v->viewport()->mapToGlobal(pos)); });
  }
  // Each item is laid out at its own size: one size for all is the first
  // row's, and cuts every longer caption.
  AccountsList->setResizeMode(QListView::Adjust);
  TreeView->addAction(ActDeleteFolder);
  AccountsStack = new QStackedWidget(this);
  AccountsStack->addWidget(AccountsList);
  AccountsStack->addWidget(AccountsTable);

  Splitter = new QSplitter(Qt::Horizontal, this);
  Splitter->setObjectName(QStringLiteral("Splitter"));
  Splitter->addWidget(TreeView);
  Splitter->addWidget(AccountsStack);
  Splitter->setStretchFactor(1, 1);
  Splitter->setChildrenCollapsible(false);

  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFixedHeight(42);
  Label1 = new QLabel(panel);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setTextInteractionFlags(Qt::TextSelectableByMouse);
  MakeOkCancel(this, panel, OkBtn, CancelBtn,
               {.OkName = QStringLiteral("OkBtn"), .CancelTakesEnter = true});
  auto* bottom = new QHBoxLayout(panel);
  bottom->setContentsMargins(8, 0, 0, 0);
  bottom->addWidget(Label1, 1);
  bottom->addWidget(OkBtn);
  bottom->addWidget(CancelBtn);
  bottom->addWidget(new QSizeGrip(panel), 0, Qt::AlignBottom | Qt::AlignRight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ToolBar2);
  layout->addWidget(Splitter, 1);
  layout->addWidget(panel);

  // Needs TreeView for the context menu and creates the pb items. It must run before the signals
  // below are connected, since ActionListUpdate uses those items.
  buildMenus();

  connect(TreeView, &QTreeWidget::currentItemChanged, this, &TConnListFrm::TreeViewChange);
  connect(AccountsSelection, &QItemSelectionModel::selectionChanged, this,
          &TConnListFrm::AccountsSelectionChanged);
  connect(AccountsSelection, &QItemSelectionModel::currentChanged, this,
          &TConnListFrm::ActionListUpdate);

  // The stored size, never larger than the screen.
  QScreen* screen =
      AOwner && AOwner->screen() ? AOwner->screen() : QGuiApplication::primaryScreen();
  // Without a known screen the design size is the upper limit. On a screen with 1280 x 720
  // available, a stored size of 1600 x 400 becomes 1280 x 400.
  const QSize avail =
      screen ? screen->availableGeometry().size() : QSize(kDesignWidth, kDesignHeight);
  const int width =
      GlobalConfig ? GlobalConfig->ReadInteger("ConList\\Width", kDesignWidth) : kDesignWidth;
  const int height =
      GlobalConfig ? GlobalConfig->ReadInteger("ConList\\Height", kDesignHeight) : kDesignHeight;
  resize(std::min(avail.width(), width), std::min(avail.height(), height));
  const int treeWidth = GlobalConfig
                            ? GlobalConfig->ReadInteger("ConList\\TreeWidth", kDesignTreeWidth)
                            : kDesignTreeWidth;
  // The accounts get what the tree leaves, 569 - 121 = 448 at the design size, and at least 1 when
  // the stored tree width exceeds the window.
  Splitter->setSizes({treeWidth, std::max(1, this->width() - treeWidth)});

  // Must come before the tree is filled, because it may set FImageOffset, which picks the
  // pictures. Filling the tree selects the stored path and, through TreeViewChange, fills the
  // account list as well.
  SetViewStyle(GlobalConfig ? GlobalConfig->ReadInteger("ConList\\ViewStyle", 1) : 1);
  if (GlobalConfig)
    FillStorageTree(GlobalConfig->Storages(), TreeView,
                    GlobalConfig->ReadString("ConList\\SelPath", QStringLiteral("Private")),
                    FImageOffset, FImageOffset == 2 ? SmallImgs : StoragesImgs);
  // Needed for the case that no node was selected above and so no signal has set the actions.
  ActionListUpdate();
}

TConnListFrm::~TConnListFrm() = default;

void TConnListFrm::buildActions() {
  // One row per action: `action` is the address of the member to fill, an image of -1 means no
  // icon, and a null `run` leaves the connection to the code after the loop.
  struct Def {
    QAction** action;
    const char* name;
    const char* caption;
    const char* hint;
    int image;
    void (TConnListFrm::*run)();
  };
  const Def defs[] = {
      {&ActNewAccount, "ActNewAccount", "&New...", "Create new account", imgNewConnection,
       &TConnListFrm::NewAccount},
      {&ActDeleteAccount, "ActDeleteAccount", "&Delete", "Delete account", imgDeleteAccount,
       &TConnListFrm::DeleteAccounts},
      {&ActRenameAccount, "ActRenameAccount", "&Rename", "Rename account", -1,
       &TConnListFrm::RenameAccount},
      {&ActCopyAccount, "ActCopyAccount", "&Copy...", "Copy account", -1,
       &TConnListFrm::CopyAccounts},
      {&ActPropertiesAccount, "ActPropertiesAccount", "&Properties...", "", -1,
       &TConnListFrm::PropertiesAccount},
      {&ActNewStorage, "ActNewStorage", "New storage...", "Create new file storage", imgFile,
       &TConnListFrm::NewStorage},
      {&ActOpenStorage, "ActOpenStorage", "Open storage...", "Open existing file storage",
       imgOpenStorage, &TConnListFrm::OpenStorage},
      {&ActDeleteStorage, "ActDeleteStorage", "Delete storage", "Delete file storage",
       imgDeleteStorage, &TConnListFrm::DeleteStorage},
      {&ActNewFolder, "ActNewFolder", "New folder...", "Create new folder", imgNewFolder,
       &TConnListFrm::NewFolder},
      {&ActRenameFolder, "ActRenameFolder", "Rename folder", "Rename folder", -1,
       &TConnListFrm::RenameFolder},
      {&ActDeleteFolder, "ActDeleteFolder", "Delete folder", "Delete folder", imgDeleteFolder,
       &TConnListFrm::DeleteFolder},
      {&ActExport, "ActExport", "Export...", "Export to file", imgExport, nullptr},
      {&ActImport, "ActImport", "Import...", "Import from file", imgImport, nullptr},
  };
  for (const Def& d : defs) {
    auto* a = new QAction(QLatin1String(d.caption), this);
    a->setObjectName(QLatin1String(d.name));
    // Without a hint the tool tip is the caption less its mnemonic mark: "&Properties..." gives
    // "Properties...".
    a->setToolTip(QLatin1String(d.hint).isEmpty() ? a->text().remove(QLatin1Char('&'))
                                                  : QString::fromLatin1(d.hint));
    a->setStatusTip(QLatin1String(d.hint));
    if (d.image >= 0) a->setIcon(SmallImgs->Icon(d.image));
    if (d.run) connect(a, &QAction::triggered, this, [this, run = d.run] { guarded(run); });
    *d.action = a;
  }
  // Del and F2 act on the view that has the focus.
  ActDeleteAccount->setShortcut(QKeySequence::Delete);
  // Del is given to two actions. The widget context keeps them apart, since each fires only on the
  // widget it was added to.
  ActDeleteAccount->setShortcutContext(Qt::WidgetShortcut);
  ActRenameAccount->setShortcut(Qt::Key_F2);
  ActRenameAccount->setShortcutContext(Qt::WidgetShortcut);
  ActDeleteFolder->setShortcut(QKeySequence::Delete);
  ActDeleteFolder->setShortcutContext(Qt::WidgetShortcut);
  // Export and import are connected here because their functions take the dialog, and export also
  // the name of its invoker. The name "tbExport" is neither of the two special ones, so the
  // operator is asked what to export.
  connect(ActExport, &QAction::triggered, this,
          [this] { ActExportExecute(this, QStringLiteral("tbExport")); });
  connect(ActImport, &QAction::triggered, this, [this] { ActImportExecute(this); });
}

void TConnListFrm::buildMenus() {
  // Copies icon and text once and connects nothing; later changes of the original action, such as
  // being disabled, do not show in the copy.
  const auto item = [this](QAction* act, const char* name) {
    auto* a = new QAction(act->icon(), act->text(), this);
    a->setObjectName(QLatin1String(name));
    return a;
  };
  // Menu items that stand for an action but show or hide on their own.
  const auto proxy = [&item](QAction* act, const char* name) {
    QAction* a = item(act, name);
    connect(a, &QAction::triggered, act, &QAction::trigger);
    return a;
  };
  // The export and import items: what they do depends on the menu.
  pbAVExport = item(ActExport, "pbAVExport");
  pbAVImport = item(ActImport, "pbAVImport");
  pbTVExport = item(ActExport, "pbTVExport");
  pbTVImport = item(ActImport, "pbTVImport");
  connect(pbAVExport, &QAction::triggered, this,
          [this] { ActExportExecute(this, QStringLiteral("pbAVExport")); });
  connect(pbTVExport, &QAction::triggered, this,
          [this] { ActExportExecute(this, QStringLiteral("pbTVExport")); });
  for (QAction* a : {pbAVImport, pbTVImport})
    connect(a, &QAction::triggered, this, [this] { ActImportExecute(this); });
  pbRenameFolder = proxy(ActRenameFolder, "pbRenameFolder");
  pbDeleteStorage = proxy(ActDeleteStorage, "pbDeleteStorage");
  pbDeleteFolder = proxy(ActDeleteFolder, "pbDeleteFolder");

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  PopupMenu1->addAction(ActNewAccount);
  PopupMenu1->addAction(ActDeleteAccount);
  PopupMenu1->addAction(ActRenameAccount);
  PopupMenu1->addAction(ActCopyAccount);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(pbAVExport);
  PopupMenu1->addAction(pbAVImport);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(ActPropertiesAccount);

  TreeMenu = new QMenu(this);
  TreeMenu->setObjectName(QStringLiteral("TreeMenu"));
  TreeMenu->addAction(ActNewFolder);
  TreeMenu->addAction(pbRenameFolder);
  TreeMenu->addAction(pbDeleteStorage);
  TreeMenu->addAction(pbDeleteFolder);
  TreeMenu->addSeparator();
  TreeMenu->addAction(pbTVExport);
  TreeMenu->addAction(pbTVImport);
  connect(TreeView, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // The menu acts on the current node, so the node under the pointer becomes current first. A
    // click on the empty area keeps the old one.
    if (QTreeWidgetItem* item = TreeView->itemAt(pos)) TreeView->setCurrentItem(item);
    ActionListUpdate();
    TreeMenu->popup(TreeView->viewport()->mapToGlobal(pos));
  });
}

// --- Selection and the account list -----------------------------------------

TAccountFolder* TConnListFrm::CurrentFolder() const {
  // With a storage node current this is the root folder of the storage; without a current node it
  // is null.
  return FolderOf(TreeView->currentItem());
}

// Null for row 0, which is "New connection", for rows outside the list and without a current
// folder. The stored pointer is only compared with the accounts of the folder and never followed,
// so a row whose account has been deleted does no harm.
TAccount* TConnListFrm::accountAt(int row) const {
  TAccountFolder* folder = CurrentFolder();
  if (row <= 0 || row >= AccountsModel->rowCount() || !folder) return nullptr;
  // Only an account still in the folder: a row may outlive its account until
  // the next refresh.
  const auto* item =
      static_cast<const TConfig*>(AccountsModel->index(row, 0).data(kConfigRole).value<void*>());
  for (TAccount* a : folder->Items()->Accounts())
    if (static_cast<const TConfig*>(a) == item) return a;
  return nullptr;
}

// Starts at 1 because row 0 stands for no account. accountAt scans the folder for each row, so the
// time grows with the square of the number of accounts.
int TConnListFrm::rowOf(const TAccount* account) const {
  for (int row = 1; row < AccountsModel->rowCount(); ++row)
    if (accountAt(row) == account) return row;
  return -1;
}

// A selected row yields an index for each of its four columns; the set folds them into one number
// and sorts. Rows 3 and 1 selected give eight indexes and the result 1, 3.
QList<int> TConnListFrm::selectedRows() const {
  std::set<int> rows;
  for (const QModelIndex& i : AccountsSelection->selectedIndexes()) rows.insert(i.row());
  return QList<int>(rows.begin(), rows.end());
}

// The current row counts only while it is selected, since a Ctrl click can deselect it and leave
// it current. Otherwise the topmost selected row is taken. Null means no selection or "New
// connection", and done treats both alike.
TAccount* TConnListFrm::Account() const {
  const QModelIndex current = AccountsSelection->currentIndex();
  if (current.isValid() && AccountsSelection->isRowSelected(current.row()))
    return accountAt(current.row());
  const QList<int> rows = selectedRows();
  return rows.isEmpty() ? nullptr : accountAt(rows.first());
}

// The account that single-item actions would use comes first, the rest follow in row order: with
// rows 2, 4 and 5 selected and 4 current the result is 4, 2, 5.
QList<TAccount*> TConnListFrm::GetSelectedItems() const {
  QList<TAccount*> result;
  if (TAccount* first = Account()) result << first;
  for (int row : selectedRows())
    if (TAccount* a = accountAt(row); a && !result.contains(a)) result << a;
  return result;
}

// Accounts that are not in the list are skipped. The first one found becomes current, so Account
// returns it; the others are only added to the selection.
void TConnListFrm::SelectAccounts(const QList<TAccount*>& Accounts) {
  AccountsSelection->clearSelection();
  bool first = true;
  for (TAccount* a : Accounts) {
    const int row = rowOf(a);
    if (row < 0) continue;
    const QModelIndex index = AccountsModel->index(row, 0);
    if (first)
      AccountsSelection->setCurrentIndex(index,
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    else
      AccountsSelection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    first = false;
  }
}

// Builds the cells for one account, or for "New connection" when `account` is null. The caller
// hands them to the model, which then owns them.
QList<QStandardItem*> TConnListFrm::accountRow(TAccount* account) const {
  QIcon icon;
  const int image = account ? imgAccount : imgNewConnection;
  // The icon carries both sizes, so the list can switch between 16 and 32 pixels without new rows.
  icon.addPixmap(QPixmap::fromImage(SmallImgs->Image(image)));
  icon.addPixmap(QPixmap::fromImage(LargeImgs->Image(image)));
  auto* name = new QStandardItem(icon, account ? account->Name() : kNewConnection);
  name->setData(QVariant::fromValue(static_cast<void*>(static_cast<TConfig*>(account))),
                kConfigRole);
  name->setData(image, vx::ImageIndexRole);
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (account) flags |= Qt::ItemIsDragEnabled;
  // Only the name of a real account can be edited; the other cells show values that are changed in
  // the properties dialog.
  name->setFlags(flags | (account ? Qt::ItemIsEditable : Qt::NoItemFlags));
  QList<QStandardItem*> row{name};
  if (account) {
    // "anonymous" is shown for an empty user and is not stored in the account.
    const QString user = account->User();
    for (const QString& text :
         {account->Server(), account->Base(), user.isEmpty() ? QStringLiteral("anonymous") : user})
      row << new QStandardItem(text);
  } else {
    for (int i = 0; i < 3; ++i) row << new QStandardItem;
  }
  for (int i = 1; i < row.size(); ++i) row[i]->setFlags(flags);
  return row;
}

// Reads the accounts of the current folder anew and restores the selection of one row. The old
// selection has to be read before the rows are removed.
void TConnListFrm::RefreshAccountList() {
  const bool hadSelection = AccountsSelection->hasSelection();
  TAccount* remembered = Account();
  // Keeps AccountsSelectionChanged quiet while rows come and go; the update at the end makes up
  // for it.
  fRefreshing = true;
  AccountsView()->setUpdatesEnabled(false);
  AccountsModel->removeRows(0, AccountsModel->rowCount());
  if (TAccountFolder* folder = CurrentFolder()) {
    AccountsModel->appendRow(accountRow(nullptr));
    for (TAccount* a : folder->Items()->Accounts()) AccountsModel->appendRow(accountRow(a));
    // An account still in the folder is selected again. If something was selected but its account
    // is gone, after a deletion or a change of folder, row 0 is selected. With no selection
    // before, there is none afterwards.
    const int row = remembered ? rowOf(remembered) : (hadSelection ? 0 : -1);
    if (row >= 0)
      AccountsSelection->setCurrentIndex(
          AccountsModel->index(row, 0),
          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  AccountsView()->setUpdatesEnabled(true);
  fRefreshing = false;
  ActionListUpdate();
}

// Takes storage and file path from the new current node; the label stays empty for a storage that
// is not a file. FStorage must be set here because the account dialogs ask it whether passwords
// can be saved.
void TConnListFrm::TreeViewChange() {
  FStorage = StorageOf(TreeView->currentItem());
  auto* file = dynamic_cast<TXmlConfigStorage*>(FStorage);
  Label1->setText(file ? QDir::toNativeSeparators(QFileInfo(file->FileName()).absoluteFilePath())
                       : QString());
  RefreshAccountList();
}

void TConnListFrm::AccountsSelectionChanged() {
  if (fRefreshing) return;
  // "New connection" is never part of a multiple selection.
  if (selectedRows().size() > 1 && AccountsSelection->isRowSelected(0)) {
    // With "New connection" selected, a Ctrl click on row 2 makes two rows; this leaves row 2
    // alone. The deselection emits the signal again, and that nested call updates the actions.
    AccountsSelection->select(AccountsModel->index(0, 0),
                              QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    return;  // the deselection comes back here
  }
  ActionListUpdate();
}

bool TConnListFrm::editing(const QAbstractItemView* view) const {
  return fEditor && view->viewport()->isAncestorOf(fEditor);
}

// Sets the actions from the selection, the current node and an open editor. During an in-place
// rename the account actions and OK are off, so the object being renamed cannot be deleted or
// chosen through them.
void TConnListFrm::ActionListUpdate() {
  const bool treeEditing = editing(TreeView);
  const bool account =
      Account() && !editing(AccountsList) && !editing(AccountsTable) && !treeEditing;
  for (QAction* a :
       {ActDeleteAccount, ActRenameAccount, ActCopyAccount, ActPropertiesAccount, pbAVExport})
    a->setEnabled(account);
  OkBtn->setEnabled(account);
  const QTreeWidgetItem* node = treeEditing ? nullptr : TreeView->currentItem();
  // A top-level node is a storage and any deeper one a folder. The registry storage is neither
  // deleted nor renamed here, so its node gets none of these items.
  const bool fileStorage = node && !node->parent() && !isRegistry(StorageOf(node));
  const bool folder = node && node->parent();
  ActDeleteStorage->setEnabled(fileStorage);
  pbDeleteStorage->setVisible(fileStorage);
  ActDeleteFolder->setEnabled(folder);
  ActRenameFolder->setEnabled(folder);
  pbDeleteFolder->setVisible(folder);
  pbRenameFolder->setVisible(folder);
}

QWidget* TConnListFrm::AccountsView() const {
  return AccountsStack->currentWidget();
}

// Sets up the accounts view and, for the two icon styles, the tree's sizes and pictures. Nodes
// already in the tree keep their old pictures until the caller fills it again.
void TConnListFrm::SetViewStyle(int Style) {
  // A stored value outside the range is pulled in: 7 becomes 3, the table.
  fViewStyle = std::clamp(Style, 0, 3);
  switch (fViewStyle) {
    case 0:
    case 1: {
      const int size = fViewStyle == 0 ? 16 : 32;
      AccountsList->setViewMode(QListView::IconMode);
      AccountsList->setMovement(QListView::Static);
      AccountsList->setIconSize(QSize(size, size));
      AccountsList->setGridSize(QSize());
      AccountsList->setWordWrap(true);
      AccountsStack->setCurrentWidget(AccountsList);
      // Styles 2 and 3 do not touch the offset or the tree's sizes, so the tree keeps the look it
      // had.
      FImageOffset = fViewStyle == 0 ? 2 : 0;
      TreeView->setIndentation(fViewStyle == 0 ? 22 : 35);
      TreeView->setIconSize(fViewStyle == 0 ? QSize(16, 16) : QSize(24, 24));
      TreeView->viewport()->update();
      break;
    }
    case 2:
      AccountsList->setViewMode(QListView::ListMode);
      AccountsList->setFlow(QListView::TopToBottom);
      AccountsList->setWrapping(true);
      AccountsList->setMovement(QListView::Static);
      AccountsList->setIconSize(QSize(16, 16));
      AccountsStack->setCurrentWidget(AccountsList);
      break;
    default:
      AccountsStack->setCurrentWidget(AccountsTable);
      break;
  }
  if (GlobalConfig) GlobalConfig->WriteInteger("ConList\\ViewStyle", fViewStyle);
}

// The path is read before FillStorageTree clears the tree, so the same node is selected again if
// it still exists under its name.
void TConnListFrm::RebuildTree() {
  if (!GlobalConfig) return;
  FillStorageTree(GlobalConfig->Storages(), TreeView, SelectedPath(TreeView), FImageOffset,
                  FImageOffset == 2 ? SmallImgs : StoragesImgs);
}

// --- Actions ----------------------------------------------------------------

void TConnListFrm::guarded(void (TConnListFrm::*action)()) {
  // Used for actions started by a click, a key or done. The actions may therefore throw to stop;
  // the state of the buttons is updated after a failure too, since part of the work may be done.
  try {
    (this->*action)();
  } catch (const EAbort&) {
    // The person cancelled: an abort is silent by design.
  } catch (const std::exception& e) {
    vx::showError(messageOf(e));
  }
  ActionListUpdate();
}

// True only when the name really changed. The unchanged name and the refused one both give false,
// which tells the delegate to leave the caption alone.
bool TConnListFrm::renameItem(TConfig* item, const QString& name) {
  if (name == item->Name()) return false;
  try {
    item->SetName(name);
    return true;
  } catch (const std::exception& e) {
    vx::showError(messageOf(e));
    return false;
  }
}

// Writes the dialog's values into the account. The name is left to the callers, since a new
// account gets it from AddAccount and an existing one from SetName.
void TConnListFrm::setProperties(TAccount* account, const TConnPropDlg& dlg) const {
  account->SetBase(dlg.Base());
  account->SetSSL(dlg.SSL());
  account->SetTLS(dlg.TLS());
  account->SetPort(dlg.Port());
  account->SetLdapVersion(dlg.LdapVersion());
  account->SetUser(dlg.User());
  account->SetServer(dlg.Server());
  account->SetPassword(dlg.Password());
  account->SetTimeLimit(dlg.TimeLimit());
  account->SetSizeLimit(dlg.SizeLimit());
  account->SetPagedSearch(dlg.PagedSearch());
  account->SetPageSize(dlg.PageSize());
  account->SetDereferenceAliases(dlg.DereferenceAliases());
  account->SetChaseReferrals(dlg.ChaseReferrals());
  account->SetReferralHops(dlg.ReferralHops());
  account->SetOperationalAttrs(dlg.OperationalAttrs());
  account->SetAuthMethod(dlg.AuthMethod());
  account->SetDirectoryType(int(dlg.DirectoryType()));
}

// The account is created after OK, so Cancel leaves the folder as it was. The refresh restores the
// earlier selection and does not select the new account.
void TConnListFrm::NewAccount() {
  TAccountFolder* folder = CurrentFolder();
  if (!folder) return;
  TConnPropDlg dlg(this, folder, EM_ADD);
  dlg.SetPasswordEnable(FStorage && FStorage->PasswordCanSave());
  if (dlg.exec() != QDialog::Accepted) return;
  TAccount* account = folder->Items()->AddAccount(dlg.Name(), true);
  setProperties(account, dlg);
  RefreshAccountList();
}

// Loads the dialog from the account and writes it back through setProperties on OK. A new property
// has to be added in both places, or OK would overwrite it with the dialog's default.
void TConnListFrm::PropertiesAccount() {
  TAccount* account = Account();
  TAccountFolder* folder = CurrentFolder();
  if (!account || !folder) return;
  TConnPropDlg dlg(this, folder, EM_MODIFY);
  dlg.SetName(account->Name());
  dlg.SetBase(account->Base());
  dlg.SetSSL(account->SSL());
  dlg.SetTLS(account->TLS());
  dlg.SetPort(account->Port());
  dlg.SetLdapVersion(account->LdapVersion());
  dlg.SetUser(account->User());
  dlg.SetServer(account->Server());
  dlg.SetPassword(account->Password());
  dlg.SetPasswordEnable(FStorage && FStorage->PasswordCanSave());
  dlg.SetTimeLimit(account->TimeLimit());
  dlg.SetSizeLimit(account->SizeLimit());
  dlg.SetPagedSearch(account->PagedSearch());
  dlg.SetPageSize(account->PageSize());
  dlg.SetDereferenceAliases(account->DereferenceAliases());
  dlg.SetChaseReferrals(account->ChaseReferrals());
  dlg.SetReferralHops(account->ReferralHops());
  dlg.SetOperationalAttrs(account->OperationalAttrs());
  dlg.SetAuthMethod(account->AuthMethod());
  dlg.SetDirectoryType(TDirectoryType(account->DirectoryType()));
  // Those accepted for the server and port the account names now; a removal
  // applies to them, whatever the dialog changes the server to.
  MoveAccountCertificates(account);
  const QString host = account->Server();
  const int port = account->Port();
  const QList<QByteArray> accepted = ::AcceptedCertificates(host, port);
  dlg.SetAcceptedCertificates(accepted);
  if (dlg.exec() != QDialog::Accepted) return;
  // Writes the list only when the dialog has changed it.
  if (dlg.AcceptedCertificates() != accepted)
    ::SetAcceptedCertificates(host, port, dlg.AcceptedCertificates());
  // The name goes first: if the configuration refuses it, the exception leaves before any of the
  // account's other properties has changed.
  account->SetName(dlg.Name());
  setProperties(account, dlg);
  RefreshAccountList();
}

void TConnListFrm::DeleteAccounts() {
  const QList<TAccount*> accounts = GetSelectedItems();
  TAccountFolder* folder = CurrentFolder();
  if (accounts.isEmpty() || !folder) return;
  const QString question =
      accounts.size() == 1 ? QStringLiteral("Delete account \"%1\"?").arg(accounts.first()->Name())
                           : QStringLiteral("Delete selected?");
  if (vx::interaction().question(vx::MessageKind::Confirmation, QString(), question,
                                 vx::btYes | vx::btNo, vx::ModalResult::No) != vx::ModalResult::Yes)
    return;
  // The loop runs over the list made by GetSelectedItems, so removing accounts from the folder
  // does not disturb it. Until the refresh the rows point to deleted accounts, which accountAt
  // tolerates.
  for (TAccount* a : accounts) folder->Items()->DeleteItem(a);
  RefreshAccountList();
}

void TConnListFrm::RenameAccount() {
  const int row = rowOf(Account());
  if (row < 0) return;
  auto* view = qobject_cast<QAbstractItemView*>(AccountsView());
  const QModelIndex index = AccountsModel->index(row, 0);
  view->setCurrentIndex(index);
  // An explicit call opens the editor although edit triggers are off. The delegate then does the
  // renaming.
  view->edit(index);
}

void TConnListFrm::CopyAccounts() {
  const QList<TAccount*> accounts = GetSelectedItems();
  if (accounts.isEmpty()) return;
  TAccountCopyDlg dlg(this);
  dlg.SetTargetFolder(CurrentFolder());
  const QString first = accounts.first()->Name();
  // A single account may get a new name in the dialog. For several the name box is disabled and
  // only shows which are meant: "A, B" for two, "A,..., D" for four.
  if (accounts.size() == 1) {
    dlg.setWindowTitle(
        QStringLiteral("Copy %1 to...")
            .arg((FStorage ? FStorage->Name() : QString()) + QLatin1Char('.') + first));
    dlg.SetAccountName(first);
    dlg.NameEd->selectAll();
  } else {
    dlg.setWindowTitle(QStringLiteral("Copy selection to..."));
    dlg.NameEd->setEnabled(false);
    QFont font = dlg.NameEd->font();
    font.setItalic(true);
    dlg.NameEd->setFont(font);
    dlg.SetAccountName(accounts.size() == 2
                           ? first + QStringLiteral(", ") + accounts[1]->Name()
                           : first + QStringLiteral(",..., ") + accounts.last()->Name());
  }
  if (dlg.exec() != QDialog::Accepted) return;
  TAccountFolder* target = dlg.TargetFolder();
  // One account under a new name is copied by itself. Everything else keeps its names, and all
  // copies share FAccountAction, set to caAskOnce before the first.
  if (accounts.size() == 1 && dlg.AccountName() != first) {
    FAccountAction = caAsk;
    (void)CopyAccount(target, dlg.AccountName(), false, accounts.first(), FAccountAction);
  } else {
    FAccountAction = caAskOnce;
    for (TAccount* a : accounts) (void)CopyAccount(target, a->Name(), false, a, FAccountAction);
  }
  // The list changes only if the copies went into the folder on display; otherwise the selection
  // is dropped.
  if (target == CurrentFolder())
    RefreshAccountList();
  else
    AccountsSelection->clearSelection();
}

// Adds a storage for the file, opened or new, and rebuilds the tree with the earlier node
// selected. `Encoding` counts only for a new file.
void TConnListFrm::AddStorage(const QString& FileName, TFileEncode Encoding, bool Open) {
  if (!GlobalConfig || FileName.isEmpty()) return;
  // An open file is selected, not opened a second time: two storages on one
  // file would write over each other.
  if (TXmlConfigStorage* open = OpenStorageOfFile(FileName)) {
    for (int i = 0; i < TreeView->topLevelItemCount(); ++i)
      if (StorageOf(TreeView->topLevelItem(i)) == open)
        TreeView->setCurrentItem(TreeView->topLevelItem(i));
    return;
  }
  std::unique_ptr<TXmlConfigStorage> storage;
  if (Open) {
    storage = std::make_unique<TXmlConfigStorage>(FileName);
  } else {
    storage = std::make_unique<TXmlConfigStorage>(QString());
    storage->SetFileName(FileName);
    storage->SetEncoding(Encoding);
  }
  // The configuration takes over ownership here; until then an exception frees the storage.
  GlobalConfig->AddStorage(storage.release());
  RebuildTree();
}

void TConnListFrm::NewStorage() {
  if (!SaveDialog->Execute(this)) return;
  AddStorage(SaveDialog->FileName(), SaveDialog->Encoding(), false);
}

void TConnListFrm::OpenStorage() {
  if (OpenDialog->exec() != QDialog::Accepted || OpenDialog->selectedFiles().isEmpty()) return;
  // The encoding is not used when a file is opened, so any value would do.
  AddStorage(OpenDialog->selectedFiles().first(), feUTF8, true);
}

void TConnListFrm::DeleteStorage() {
  QTreeWidgetItem* node = TreeView->currentItem();
  if (!node || node->parent() || !GlobalConfig) return;
  TConfigStorage* storage = StorageOf(node);
  if (isRegistry(storage)) return;
  const int index = int(GlobalConfig->Storages().indexOf(storage));
  // The storage at index 0 is never deleted, and -1 means that it is not in the list.
  if (index <= 0) return;
  GlobalConfig->DeleteStorage(index);  // throws when the file cannot be written
  // Runs only after the storage has been deleted, so a failure leaves the node in place. Its
  // removal makes another node current and thereby refreshes the account list.
  delete node;
}

void TConnListFrm::NewFolder() {
  QTreeWidgetItem* node = TreeView->currentItem();
  TAccountFolder* parent = CurrentFolder();
  if (!node || !parent) return;
  QString name;
  if (!InputDlg(QStringLiteral("Create folder"), QStringLiteral("Folder name:"), name, QChar(),
                false, QStringLiteral("\\<>"), this))
    return;
  // Trimmed before the lookup, so that " Sales " is found to clash with "Sales".
  name = name.trimmed();
  if (parent->Items()->FolderByName(name))
    throw Exception(QStringLiteral("Folder with name \"%1\" already exists.").arg(name));
  TAccountFolder* folder = parent->Items()->AddFolder(name, true);
  // The node is added by hand instead of rebuilding the tree, so picture, configuration pointer
  // and flags must match those set by addFolderItems.
  auto* item = new QTreeWidgetItem(node, {folder->Name()});
  const int image = FImageOffset + 3;
  SetNodeConfig(item, folder);
  item->setData(0, vx::ImageIndexRole, image);
  item->setIcon(0, (FImageOffset == 2 ? SmallImgs : StoragesImgs)->Icon(image));
  item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
                 Qt::ItemIsDropEnabled);
  node->setExpanded(true);
}

void TConnListFrm::RenameFolder() {
  QTreeWidgetItem* node = TreeView->currentItem();
  if (node && node->parent()) TreeView->editItem(node);
}

void TConnListFrm::DeleteFolder() {
  QTreeWidgetItem* node = TreeView->currentItem();
  if (!node || !node->parent()) return;
  TAccountFolder* folder = FolderOf(node);
  // A root folder has no parent folder to be deleted from; it goes with its storage.
  if (!folder || !folder->ParentFolder()) return;
  const bool empty = folder->Items()->Folders().isEmpty() && folder->Items()->Accounts().isEmpty();
  const QString question =
      (empty ? QStringLiteral("Delete folder \"%1\"?")
             : QStringLiteral("The folder \"%1\" is not empty. Delete anyway?"))
          .arg(folder->Name());
  if (vx::interaction().question(vx::MessageKind::Confirmation, QString(), question,
                                 vx::btYes | vx::btNo, vx::ModalResult::No) != vx::ModalResult::Yes)
    return;
  // The parent folder deletes the object. The node still points to it until it is deleted in the
  // next step, so nothing may use the node in between.
  folder->ParentFolder()->Items()->DeleteItem(folder);
  delete node;
}

// --- Drag and drop ----------------------------------------------------------

bool TConnListFrm::CanDrop(const QObject* Source, const QTreeWidgetItem* Target) const {
  if (!Target) return false;
  const QTreeWidgetItem* selected = TreeView->currentItem();
  if (Source == TreeView) {
    // The dragged node is the current one. With A\B\C and B dragged, A is refused because B is
    // already there, and B and C because a folder cannot go into itself.
    return selected && Target != selected->parent() && !isDescendantOrSelf(Target, selected);
  }
  if (Source == AccountsList || Source == AccountsTable)
    return Target != selected && !GetSelectedItems().isEmpty();
  return false;
}

void TConnListFrm::DropOnTree(const QObject* Source, QTreeWidgetItem* Target) {
  // Asked again because the drop is carried out later, when the current node or the selection may
  // have changed.
  if (!CanDrop(Source, Target)) return;
  TAccountFolder* target = FolderOf(Target);
  auto* view = qobject_cast<QAbstractItemView*>(const_cast<QObject*>(Source));
  if (!target || !view) return;
  try {
    if (Source == TreeView) {
      QTreeWidgetItem* dragged = TreeView->currentItem();
      TAccountFolder* folder = FolderOf(dragged);
      // A storage's root folder cannot leave its storage: a storage is copied.
      const bool storage = !dragged->parent();
      bool move = false;
      // ConfirmDragDrop sets `move`; false ends the drop before anything is copied.
      if (!ConfirmDragDrop(view, Target->text(0), move, storage)) return;
      FFolderAction = caAskOnce;
      FAccountAction = caAskOnce;
      (void)CopyFolder(folder, target, move && !storage, FFolderAction, FAccountAction);
      // Folders have come or gone, so the nodes are made anew. Dropped accounts leave the tree as
      // it is and need only the list refreshed.
      RebuildTree();
    } else {
      const QList<TAccount*> accounts = GetSelectedItems();
      bool move = false;
      if (!ConfirmDragDrop(view, Target->text(0), move)) return;
      // One account uses caAsk; several share one variable that starts as caAskOnce.
      FAccountAction = accounts.size() == 1 ? caAsk : caAskOnce;
      for (TAccount* a : accounts) (void)CopyAccount(target, a->Name(), move, a, FAccountAction);
      RefreshAccountList();
    }
  } catch (const std::exception& e) {
    vx::showError(messageOf(e));
    // Some objects may have been copied or moved before the failure, so the tree is read again
    // from the configuration.
    RebuildTree();
  }
  ActionListUpdate();
}

// --- Choosing and closing ---------------------------------------------------

void TConnListFrm::ListDoubleClick(const QModelIndex& index) {
  if (!index.isValid()) return;
  // Row 0 creates an account and leaves the dialog open, while a real account closes it with OK. A
  // row whose account is gone does nothing.
  if (index.row() == 0)
    guarded(&TConnListFrm::NewAccount);
  else if (accountAt(index.row()))
    accept();
}

bool TConnListFrm::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* view = qobject_cast<QAbstractItemView*>(watched);
    const int key = static_cast<QKeyEvent*>(e)->key();
    // Return in an open editor belongs to the editor and is passed on.
    if (view && (key == Qt::Key_Return || key == Qt::Key_Enter) && !editing(view)) {
      const QModelIndex current = view->currentIndex();
      if (current.isValid() && AccountsSelection->isRowSelected(current.row()))
        ListDoubleClick(current);
      else
        accept();
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}

// OK and Cancel both end here. The layout is stored first, even if the dialog then stays open.
void TConnListFrm::done(int r) {
  if (GlobalConfig) {
    GlobalConfig->WriteInteger("ConList\\Width", width());
    GlobalConfig->WriteInteger("ConList\\Height", height());
    GlobalConfig->WriteInteger("ConList\\TreeWidth", Splitter->sizes().value(0, kDesignTreeWidth));
    // Without a current node the path stored earlier is kept.
    if (TreeView->currentItem())
      GlobalConfig->WriteString("ConList\\SelPath", SelectedPath(TreeView));
  }
  // OK without an account means "New connection": the account dialog opens and the manager stays,
  // because QDialog::done is not called.
  if (r == QDialog::Accepted && !Account()) {
    guarded(&TConnListFrm::NewAccount);
    return;
  }
  QDialog::done(r);
}
