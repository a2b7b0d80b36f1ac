/*
 * Moves accounts between the open storages and XML files. An export picks a file, collects
 * accounts into a new storage on it and then writes that storage; the items come from the
 * manager's selection, its current folder or the selection dialog. An import loads a file as a
 * temporary storage, shows it in the same dialog beside a target tree and copies the checked nodes
 * across. The trees' nodes refer to objects of their storages, so a storage has to outlive the
 * dialog showing it. Failures are caught here and shown as messages.
 */
#include "sync/ui/AccountExport.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSizeGrip>
#include <QSplitter>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "directory/Config.h"
#include "directory/ui/Misc.h"
#include "directory/ui/SaveDialogWrapper.h"
#include "directory/ui/Validator.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"
#include "sync/ui/ConnList.h"
#include "sync/ui/ImageLists.h"
#include "sync/ui/WaitCursor.h"

namespace {

constexpr int kImageAccount = 1;

const QString kPasswordWarning =
    QStringLiteral("Warning: exported passwords will not be encrypted!");

// A panel with a 24-pixel header whose label sits at its bottom, and a tree.
QWidget* treePanel(QWidget* parent, const QString& header, QTreeWidget* tree) {
  auto* panel = new QWidget(parent);
  auto* head = new QWidget(panel);
  head->setFixedHeight(24);
  auto* label = new QLabel(header, head);
  auto* hl = new QVBoxLayout(head);
  hl->setContentsMargins(0, 0, 0, 2);
  hl->addStretch();
  hl->addWidget(label);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(head);
  layout->addWidget(tree, 1);
  label->setBuddy(tree);
  return panel;
}

QTreeWidget* readOnlyTree(QWidget* parent, const char* name, const vx::ImageList* images) {
  auto* tree = new QTreeWidget(parent);
  tree->setObjectName(QLatin1String(name));
  tree->setHeaderHidden(true);
  // Turns off editing of the captions only; check boxes still react to the mouse and the space
  // bar.
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setIconSize(QSize(images->Width(), images->Height()));
  return tree;
}

// An export is never written onto a file that an open storage holds: the
// storage would write over it, or keep showing what the file no longer has.
bool refuseOpenFile(const QString& file) {
  if (!OpenStorageOfFile(file)) return false;
  vx::showError(
      QStringLiteral("The file \"%1\" is open as an account storage. Export to another file.")
          .arg(QDir::toNativeSeparators(file)));
  return true;
}

// Runs the manager's save dialog; the new, empty storage on the chosen file.
std::unique_ptr<TXmlConfigStorage> chooseExportFile(TConnListFrm* Frm) {
  // A cancelled dialog and a refused file both give nullptr, and the callers end quietly on it,
  // since the refusal has already been shown.
  if (!Frm->SaveDialog->Execute(Frm)) return nullptr;
  if (refuseOpenFile(Frm->SaveDialog->FileName())) return nullptr;
  // The file name is set after construction. ImportFile passes a name to the constructor in order
  // to load that file, while an export has to start empty.
  auto target = std::make_unique<TXmlConfigStorage>(QString());
  target->SetFileName(Frm->SaveDialog->FileName());
  target->SetEncoding(Frm->SaveDialog->Encoding());
  return target;
}

// Runs one step of an export under the hourglass; its failure is shown once
// the cursor is back. False after a failure.
bool exportStep(const std::function<void()>& step) {
  QString problem;
  {
    // The inner block ends the hourglass before showError opens its box. Only a std::exception
    // becomes a message; anything else passes to the caller.
    vx::WaitCursor wait;
    try {
      step();
    } catch (const std::exception& e) {
      problem = messageOf(e);
    }
  }
  if (problem.isEmpty()) return true;
  vx::showError(problem);
  return false;
}

// Writes the export file. A failure is reported here: the storage's
// destructor only repeats the write and logs.
bool finishExport(TXmlConfigStorage& target, bool secret) {
  return exportStep([&] { SaveExportFile(target, secret); });
}

// Imports one node of the source tree into `Folder`, then its children into
// the folder it became. False when a clash question was cancelled.
bool importNode(QTreeWidgetItem* Node, TAccountFolder* Folder, TCopyAction& FolderAction,
                TCopyAction& AccountAction) {
  // An unchecked node is skipped but its children are still visited with the same Folder. If
  // folder A is unchecked and account B inside it is checked, B lands directly in the folder that
  // A would have gone into.
  if (TPrepareDialog::IsChecked(Node)) {
    TConfig* item = ConfigOf(Node);
    if (auto* account = dynamic_cast<TAccount*>(item)) {
      if (!CopyAccount(Folder, account->Name(), false, account, AccountAction)) return false;
    } else if (auto* folder = dynamic_cast<TAccountFolder*>(item)) {
      // A storage's root folder is imported under the storage's name, so a whole storage becomes
      // an ordinary folder in the target.
      QString name = folder->RootFolder() ? folder->Storage()->Name() : folder->Name();
      TConfig* existing = nullptr;
      if (ResolveNameClash(name, Folder, eoFolders, FolderAction, existing) == caAbort)
        return false;
      // A folder handed back by the clash check is reused and the children merge into it;
      // otherwise a new one is added. Folder is this call's own copy of the pointer, so the change
      // reaches the children below but not the node's siblings.
      auto* into = dynamic_cast<TAccountFolder*>(existing);
      Folder = into ? into : Folder->Items()->AddFolder(name, true);
    }
  }
  // The two actions are passed by reference, so they carry over from node to node. A false from
  // any depth ends the whole walk; what was imported before it stays.
  for (int i = 0; i < Node->childCount(); ++i)
    if (!importNode(Node->child(i), Folder, FolderAction, AccountAction)) return false;
  return true;
}

}  // namespace

// --- The selection dialog ---------------------------------------------------

TPrepareDialog::TPrepareDialog(TConnListFrm* AOwner, bool Exporting)
    : QDialog(AOwner), FExporting(Exporting), fOwner(AOwner) {
  setObjectName(QStringLiteral("PrepareDialog"));
  setWindowTitle(Exporting ? QStringLiteral("Export accounts") : QStringLiteral("Import accounts"));
  resize(500, 400);

  SourceTree = readOnlyTree(this, "SourceTree", AOwner->SmallImgs);
  QWidget* source = treePanel(this,
                              Exporting ? QStringLiteral("Select items to export:")
                                        : QStringLiteral("Select items to import:"),
                              SourceTree);
  QWidget* content = source;
  // TargetTree is made only for an import and cbPasswords only for an export. Other methods test
  // these pointers to tell the two modes apart, so neither may be created in the other mode.
  if (!Exporting) {
    TargetTree = readOnlyTree(this, "TargetTree", AOwner->SmallImgs);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(source);
    splitter->addWidget(treePanel(this, QStringLiteral("Import to:"), TargetTree));
    splitter->setChildrenCollapsible(false);
    // The dialog's 500 pixels less the two side margins of 8 leave 484, or 242 for each tree.
    splitter->setSizes({(500 - 16) / 2, (500 - 16) / 2});
    content = splitter;
  }

  auto* bottom = new QWidget(this);
  bottom->setFixedHeight(40);
  auto* bl = new QHBoxLayout(bottom);
  bl->setContentsMargins(0, 0, 0, 0);
  if (Exporting) {
    cbPasswords = new QCheckBox(QStringLiteral("Include passwords"), bottom);
    cbPasswords->setObjectName(QStringLiteral("cbPasswords"));
    cbPasswords->setToolTip(kPasswordWarning);
    connect(cbPasswords, &QCheckBox::clicked, this, &TPrepareDialog::PasswordsClick);
    bl->addWidget(cbPasswords, 1);
  } else {
    bl->addStretch(1);
  }
  MakeOkCancel(this, bottom, OkBtn, CancelBtn,
               {.OkName = QStringLiteral("OkBtn"), .CancelTakesEnter = true});
  bl->addWidget(OkBtn);
  bl->addWidget(CancelBtn);
  bl->addWidget(new QSizeGrip(bottom), 0, Qt::AlignBottom | Qt::AlignRight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 0, 8, 0);
  layout->setSpacing(0);
  layout->addWidget(content, 1);
  layout->addWidget(bottom);

  // This signal also comes when code changes a check state, so setChecked and Fill raise fToggling
  // around their own changes; without it every change would start another cascade.
  connect(SourceTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
    // The view has toggled the box already; the rest of the tree follows.
    if (fToggling) return;
    setChecked(item, IsChecked(item));
  });
}

TPrepareDialog::~TPrepareDialog() {
  hideBalloon();
}

void TPrepareDialog::addAccounts(QTreeWidgetItem* Node) {
  // Subfolders are handled before this node gets its accounts, so the recursion meets only folder
  // nodes. With two subfolders and three accounts, rows 0 and 1 are the folders and rows 2 to 4
  // the accounts.
  const int folders = Node->childCount();
  for (int i = 0; i < folders; ++i) addAccounts(Node->child(i));
  auto* folder = FolderOf(Node);
  if (!folder) return;
  for (TAccount* a : folder->Items()->Accounts()) {
    auto* item = new QTreeWidgetItem(Node, {a->Name()});
    SetNodeConfig(item, a);
    item->setData(0, vx::ImageIndexRole, kImageAccount);
    item->setIcon(0, fOwner->SmallImgs->Icon(kImageAccount));
  }
}

void TPrepareDialog::Fill(const QList<TConfigStorage*>& Storages, const QString& TargetPath) {
  // Blocks the itemChanged handler while flags and boxes are set. Calling setChecked in here would
  // not do, as it lowers the flag when it returns.
  fToggling = true;
  FillStorageTree(Storages, SourceTree, QStringLiteral("Private"), 2, fOwner->SmallImgs);
  for (int i = 0; i < SourceTree->topLevelItemCount(); ++i)
    addAccounts(SourceTree->topLevelItem(i));
  // Runs after addAccounts so that accounts get boxes too. Auto-tristate is removed because a
  // folder would then take its state from its children: with one of two accounts checked it would
  // be partially checked, and IsChecked would call it unchecked.
  for (QTreeWidgetItemIterator it(SourceTree); *it; ++it) {
    (*it)->setFlags(((*it)->flags() | Qt::ItemIsUserCheckable) &
                    ~(Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled |
                      Qt::ItemIsAutoTristate));
    (*it)->setCheckState(0, Qt::Checked);
  }
  SourceTree->expandAll();
  if (SourceTree->topLevelItemCount() > 0) SourceTree->scrollToItem(SourceTree->topLevelItem(0));
  fToggling = false;
  // The target tree shows the open storages, not the ones passed in. Without a configuration it
  // stays empty and accept refuses the import.
  if (TargetTree && GlobalConfig)
    FillStorageTree(GlobalConfig->Storages(), TargetTree, TargetPath, 2, fOwner->SmallImgs);
}

bool TPrepareDialog::IsChecked(const QTreeWidgetItem* Node) {
  return Node->checkState(0) == Qt::Checked;
}

// Gives the node and everything below it the same state. In an export, unchecking folder F and
// then checking account B inside it checks B, F and the storage above, but not B's siblings. In an
// import the parents stay unchecked, and importNode places B accordingly.
void TPrepareDialog::setChecked(QTreeWidgetItem* Node, bool Checked) {
  fToggling = true;
  SourceTree->setUpdatesEnabled(false);
  const Qt::CheckState state = Checked ? Qt::Checked : Qt::Unchecked;
  Node->setCheckState(0, state);
  const std::function<void(QTreeWidgetItem*)> down = [&](QTreeWidgetItem* n) {
    for (int i = 0; i < n->childCount(); ++i) {
      n->child(i)->setCheckState(0, state);
      down(n->child(i));
    }
  };
  down(Node);
  // An item exported needs its folders: they come along (export only).
  if (Checked && FExporting)
    for (QTreeWidgetItem* p = Node->parent(); p; p = p->parent()) p->setCheckState(0, Qt::Checked);
  SourceTree->setUpdatesEnabled(true);
  fToggling = false;
}

// Inverts the state, whereas the itemChanged handler passes on the state the view has already set.
// A null node is ignored.
void TPrepareDialog::Toggle(QTreeWidgetItem* Node) {
  if (Node) setChecked(Node, !IsChecked(Node));
}

// Holds checked folders as well as accounts, in tree order, so a folder comes before what it
// contains.
QList<TConfig*> TPrepareDialog::CheckedItems() const {
  QList<TConfig*> items;
  for (QTreeWidgetItemIterator it(SourceTree); *it; ++it)
    if (IsChecked(*it)) items << ConfigOf(*it);
  return items;
}

TAccountFolder* TPrepareDialog::TargetFolder() const {
  return TargetTree ? FolderOf(TargetTree->currentItem()) : nullptr;
}

bool TPrepareDialog::IncludePasswords() const {
  return cbPasswords && cbPasswords->isChecked();
}

void TPrepareDialog::PasswordsClick() {
  // The hint is made at the first click and kept for later ones. The slot hangs on clicked, so a
  // change of the box made by code shows no warning.
  if (!FBalloonHint) {
    FBalloonHint = new TValidateInput(this);
    FBalloonHint->Attach(cbPasswords);
  }
  if (cbPasswords->isChecked())
    FBalloonHint->ShowBalloon(kPasswordWarning);
  else
    FBalloonHint->HideHint();
}

void TPrepareDialog::hideBalloon() {
  if (FBalloonHint) FBalloonHint->HideHint();
}

// Takes the balloon away when the dialog moves, loses activation or is hidden. Each event still
// goes on to QDialog, so nothing is swallowed here.
bool TPrepareDialog::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::Move:
    case QEvent::WindowDeactivate:
    case QEvent::ApplicationStateChange:
    case QEvent::Hide:
      hideBalloon();
      break;
    default:
      break;
  }
  return QDialog::event(e);
}

void TPrepareDialog::accept() {
  // Only an import has a target tree, so an export always passes this check.
  if (TargetTree && !TargetFolder()) {
    vx::showError(QStringLiteral("Select the storage or folder to import to."));
    return;
  }
  QDialog::accept();
}

// --- Export -----------------------------------------------------------------

bool ExportItems(TConnListFrm* Frm, const QList<TConfig*>& ItemList, bool IncludePasswords) {
  std::unique_ptr<TXmlConfigStorage> target = chooseExportFile(Frm);
  if (!target) return false;
  // Set on the storage before any item is added; the same choice is given again to the final
  // write.
  target->SetPasswordCanSave(IncludePasswords);
  // After a failure what was added so far is still written.
  (void)exportStep([&] { WriteExportItems(*target, ItemList); });
  // The result tells only whether the file was written. A failure while adding items has been
  // shown by then but does not turn it to false.
  return finishExport(*target, IncludePasswords);
}

bool ExportFolder(TConnListFrm* Frm, TAccountFolder* Folder) {
  if (!Folder) return false;
  std::unique_ptr<TXmlConfigStorage> target = chooseExportFile(Frm);
  if (!target) return false;
  // The manager keeps these actions between operations, so they are reset before the copy; an
  // earlier answer must not decide this one.
  Frm->FFolderAction = caNone;
  Frm->FAccountAction = caNone;
  (void)exportStep([&] {
    (void)CopyFolder(Folder, target->RootFolder(), false, Frm->FFolderAction, Frm->FAccountAction);
  });
  return finishExport(*target, false);
}

void ActExportExecute(TConnListFrm* Frm, const QString& Invoker) {
  // The invoking control's name picks the source: the selected accounts, the current folder or,
  // for any other name, the selection dialog. Only the dialog can include passwords; the other two
  // ways leave them out.
  if (Invoker == QLatin1String("pbAVExport")) {
    const QList<TAccount*> accounts = Frm->GetSelectedItems();
    if (accounts.isEmpty()) return;
    (void)ExportItems(Frm, QList<TConfig*>(accounts.begin(), accounts.end()), false);
  } else if (Invoker == QLatin1String("pbTVExport")) {
    (void)ExportFolder(Frm, Frm->CurrentFolder());
  } else {
    if (!GlobalConfig) return;
    TPrepareDialog dlg(Frm, true);
    dlg.Fill(GlobalConfig->Storages(), QString());
    if (dlg.exec() != QDialog::Accepted) return;
    (void)ExportItems(Frm, dlg.CheckedItems(), dlg.IncludePasswords());
  }
}

// --- Import -----------------------------------------------------------------

void ImportFile(TConnListFrm* Frm, const QString& FileName) {
  // Declared before the dialog and so destroyed after it: the source tree's nodes and the import
  // walk use objects that belong to this storage.
  std::unique_ptr<TXmlConfigStorage> source;
  try {
    // The cursor is restored as the exception leaves this block, before the message is shown.
    vx::WaitCursor wait;
    source = std::make_unique<TXmlConfigStorage>(FileName);
  } catch (const std::exception& e) {
    vx::showError(messageOf(e));
    return;
  }
  TPrepareDialog dlg(Frm, false);
  dlg.Fill({source.get()}, SelectedPath(Frm->TreeView));
  if (dlg.exec() != QDialog::Accepted) return;
  TAccountFolder* target = dlg.TargetFolder();
  if (!target) return;
  // Fresh for each import and shared by all top-level nodes, so one import's answers do not reach
  // the next.
  TCopyAction folderAction = caAskOnce;
  TCopyAction accountAction = caAskOnce;
  // Turns false only when a clash question is cancelled, which also ends the loop. An exception
  // leaves it true, so the manager's tree is rebuilt and shows what was imported before the
  // failure.
  bool whole = true;
  try {
    for (int i = 0; i < dlg.SourceTree->topLevelItemCount() && whole; ++i)
      whole = importNode(dlg.SourceTree->topLevelItem(i), target, folderAction, accountAction);
  } catch (const std::exception& e) {
    vx::showError(messageOf(e));
  }
  // After a cancelled question the tree stays as it is.
  if (whole) Frm->RebuildTree();
}

void ActImportExecute(TConnListFrm* Frm) {
  QFileDialog* open = Frm->OpenDialog;
  // Only the first selected file is imported; a cancelled dialog or an empty selection does
  // nothing.
  if (open->exec() != QDialog::Accepted || open->selectedFiles().isEmpty()) return;
  ImportFile(Frm, open->selectedFiles().first());
}
