#pragma once

// The dialog in which the connection manager's operator chooses where the
// selected accounts go: a new name (for a single account) and a target folder
// in any open storage. The dialog only collects the choice; the caller copies.

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class QPushButton;
class TAccountFolder;
class TConfigStorage;
namespace vx {
class ImageList;
}

class TAccountCopyDlg : public QDialog {
  Q_OBJECT
 public:
  // Item data of StorageCbx: the storage of the item, and its folder (the
  // root folder for a storage's own item).
  static constexpr int StorageRole = Qt::UserRole + 1;
  static constexpr int FolderRole = Qt::UserRole + 2;
  // The ConfigIndent of the item's object, in pixels.
  static constexpr int IndentRole = Qt::UserRole + 3;

  // Fills StorageCbx from GlobalConfig's storages: each storage, then its
  // folders depth first.
  explicit TAccountCopyDlg(QWidget* AOwner = nullptr);

  [[nodiscard]] QString AccountName() const;
  void SetAccountName(const QString& Value);
  // The selected item's folder (a storage item stands for its root folder);
  // nullptr when nothing is selected.
  [[nodiscard]] TAccountFolder* TargetFolder() const;
  // Selects the item of that folder (the storage's own item for a root folder).
  void SetTargetFolder(TAccountFolder* Value);

  // Refuses an empty name and a missing target folder with a message.
  void accept() override;

  QLineEdit* NameEd;
  QComboBox* StorageCbx;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
  // 0 the first storage, 1 any other storage, 2 a folder.
  vx::ImageList* Images;

 private:
  void addItem(int image, const QString& text, TConfigStorage* storage, TAccountFolder* folder);
  void addFolders(TConfigStorage* storage, TAccountFolder* folder);
};
