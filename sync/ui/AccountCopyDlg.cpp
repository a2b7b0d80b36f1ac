/*
 * Builds a flat drop-down out of the tree of storages and folders, and hands the chosen folder
 * back to the caller. The constructor adds an item for each storage and then its folders
 * recursively; an item carries its storage, folder, indent and image number as item data. The
 * delegate reads the indent to show the depth, while TargetFolder and SetTargetFolder translate
 * between a row and the folder pointer kept in it. The pointers are not owned, so the storages
 * must stay open while the dialog is in use.
 */
#include "sync/ui/AccountCopyDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "directory/Config.h"
#include "directory/ui/Misc.h"
#include "platform/Interaction.h"
#include "sync/ui/ImageLists.h"

namespace {

// Positions in Images: the constructor has to add the pictures in this same order.
enum { kImageFirstStorage = 0, kImageStorage = 1, kImageFolder = 2 };

// Draws the drop-down items indented by their depth below their storage.
class IndentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The option is const, so a copy is shifted. With an indent of 20, a rectangle whose left edge
    // is at 4 is drawn from 24; the right edge stays where it was.
    QStyleOptionViewItem o = option;
    o.rect.setLeft(o.rect.left() + index.data(TAccountCopyDlg::IndentRole).toInt());
    QStyledItemDelegate::paint(painter, o, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Asks for the width that paint takes away on the left; without it a deep folder's name could
    // be cut short.
    s.rwidth() += index.data(TAccountCopyDlg::IndentRole).toInt();
    return s;
  }
};

QImage standardImage(QStyle::StandardPixmap which) {
  return QApplication::style()->standardIcon(which).pixmap(16, 16).toImage();
}

}  // namespace

TAccountCopyDlg::TAccountCopyDlg(QWidget* AOwner) : QDialog(AOwner) {
  setWindowTitle(QStringLiteral("Copy"));
  resize(289, 98);

  Images = new vx::ImageList(16, 16, this);
  Images->Add(standardImage(QStyle::SP_ComputerIcon));
  Images->Add(standardImage(QStyle::SP_FileIcon));
  Images->Add(standardImage(QStyle::SP_DirIcon));

  NameEd = new QLineEdit(this);
  NameEd->setObjectName(QStringLiteral("NameEd"));
  StorageCbx = new QComboBox(this);
  StorageCbx->setObjectName(QStringLiteral("StorageCbx"));
  StorageCbx->setItemDelegate(new IndentDelegate(StorageCbx));
  StorageCbx->setIconSize(QSize(16, 16));
  OkBtn = new QPushButton(QStringLiteral("Ok"), this);
  OkBtn->setObjectName(QStringLiteral("OkBtn"));
  OkBtn->setDefault(true);
  CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("New name: "), NameEd);
  form->addRow(QStringLiteral("Storage:"), StorageCbx);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(OkBtn, QDialogButtonBox::AcceptRole);
  buttons->addButton(CancelBtn, QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addLayout(form);
  layout->addWidget(buttons);

  // Without a configuration the list stays empty, TargetFolder gives nullptr and accept refuses to
  // close the dialog.
  if (GlobalConfig) {
    const QList<TConfigStorage*>& storages = GlobalConfig->Storages();
    for (qsizetype i = 0; i < storages.size(); ++i) {
      TConfigStorage* s = storages[i];
      addItem(i == 0 ? kImageFirstStorage : kImageStorage, s->Name(), s, s->RootFolder());
      addFolders(s, s->RootFolder());
    }
  }
  // A combo box selects the first item added to an empty list by itself. Clearing that makes the
  // operator, or SetTargetFolder, choose a target on purpose.
  StorageCbx->setCurrentIndex(-1);
}

void TAccountCopyDlg::addItem(int image, const QString& text, TConfigStorage* storage,
                              TAccountFolder* folder) {
  StorageCbx->addItem(Images->Icon(image), text);
  // The item was appended, so it is the last row; the roles below are set on that row.
  const int row = StorageCbx->count() - 1;
  StorageCbx->setItemData(row, QVariant::fromValue(static_cast<void*>(storage)), StorageRole);
  StorageCbx->setItemData(row, QVariant::fromValue(static_cast<void*>(folder)), FolderRole);
  StorageCbx->setItemData(row, ConfigIndent(folder), IndentRole);
  StorageCbx->setItemData(row, image, vx::ImageIndexRole);
}

// Adds a folder before its subfolders, so each one stands under its parent: A holding B, followed
// by C, gives the rows A, B, C. The storage is passed down unchanged because every item records
// it. The root folder itself is not added here, as the storage's own item stands for it.
void TAccountCopyDlg::addFolders(TConfigStorage* storage, TAccountFolder* folder) {
  for (TAccountFolder* sub : folder->Items()->Folders()) {
    addItem(kImageFolder, sub->Name(), storage, sub);
    addFolders(storage, sub);
  }
}

QString TAccountCopyDlg::AccountName() const {
  return NameEd->text();
}

void TAccountCopyDlg::SetAccountName(const QString& Value) {
  NameEd->setText(Value);
}

TAccountFolder* TAccountCopyDlg::TargetFolder() const {
  const int row = StorageCbx->currentIndex();
  if (row < 0) return nullptr;
  return static_cast<TAccountFolder*>(StorageCbx->itemData(row, FolderRole).value<void*>());
}

// Compares pointers, not names, so folders of the same name in different storages stay apart. A
// folder that has no item leaves the selection as it was.
void TAccountCopyDlg::SetTargetFolder(TAccountFolder* Value) {
  for (int row = 0; row < StorageCbx->count(); ++row) {
    if (StorageCbx->itemData(row, FolderRole).value<void*>() == Value) {
      StorageCbx->setCurrentIndex(row);
      return;
    }
  }
}

// Shows one problem at a time, the name first, and keeps the dialog open. The name is required
// whatever is being copied, so a caller that needs none still has to fill the field.
void TAccountCopyDlg::accept() {
  QString problem;
  if (NameEd->text().isEmpty())
    problem = QStringLiteral("You have to enter a name for this connection!");
  else if (!TargetFolder())
    problem = QStringLiteral("Select the storage or folder to copy to.");
  if (!problem.isEmpty()) {
    vx::showError(problem);
    return;
  }
  QDialog::accept();
}
