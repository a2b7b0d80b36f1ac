#pragma once

// Export of accounts into a new account file (*.dwc) and import of the
// accounts of such a file into an open storage, for the connection manager.
// The selection dialog shows storages, folders and accounts with check boxes.

#include <QDialog>
#include <QList>
#include <QString>

#include "directory/TextFile.h"
#include "sync/AccountCopy.h"
#include "sync/AccountExport.h"

class QCheckBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TConfig;
class TConfigStorage;
class TConnListFrm;
class TValidateInput;
class TXmlConfigStorage;

class TPrepareDialog : public QDialog {
  Q_OBJECT
 public:
  // Export mode: the source tree fills the window and "Include passwords"
  // is offered; import mode adds the target tree "Import to:".
  TPrepareDialog(TConnListFrm* AOwner, bool Exporting);
  ~TPrepareDialog() override;

  // Fills the source tree with the storages, their folders and accounts, all
  // checked; in import mode the target tree with every open storage and its
  // folders, `TargetPath` selected.
  void Fill(const QList<TConfigStorage*>& Storages, const QString& TargetPath);

  // A checked node becomes unchecked, any other checked; its descendants
  // follow; in export mode a node that became checked checks its ancestors.
  void Toggle(QTreeWidgetItem* Node);
  [[nodiscard]] static bool IsChecked(const QTreeWidgetItem* Node);
  // The configuration nodes of the checked source nodes in tree order
  // (pre-order); a storage stands as its root folder.
  [[nodiscard]] QList<TConfig*> CheckedItems() const;
  // The folder of the selected target node (a storage: its root folder).
  [[nodiscard]] TAccountFolder* TargetFolder() const;
  [[nodiscard]] bool IncludePasswords() const;
  // Shows the password warning when the box has become ticked.
  void PasswordsClick();
  // Import mode refuses OK without a target folder.
  void accept() override;

  bool FExporting;
  TValidateInput* FBalloonHint = nullptr;
  QTreeWidget* SourceTree;
  QTreeWidget* TargetTree = nullptr;
  QCheckBox* cbPasswords = nullptr;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;

 protected:
  bool event(QEvent* e) override;

 private:
  void setChecked(QTreeWidgetItem* Node, bool Checked);
  void addAccounts(QTreeWidgetItem* Node);
  void hideBalloon();

  TConnListFrm* fOwner;
  bool fToggling = false;
};

// The export and import actions. `Invoker` is the object name of the menu
// item or button: "pbAVExport" exports the selected accounts without
// passwords, "pbTVExport" the current folder; anything else asks which items
// to export.
void ActExportExecute(TConnListFrm* Frm, const QString& Invoker);
void ActImportExecute(TConnListFrm* Frm);

// Asks for the file and writes the items (storages as root folders,
// folders, accounts; see TPrepareDialog::CheckedItems) into a new account
// file. Reports every failure itself; false when nothing was written.
bool ExportItems(TConnListFrm* Frm, const QList<TConfig*>& ItemList, bool IncludePasswords);
// Asks for the file and writes a copy of `Folder` (without passwords) into a
// new account file; a root folder arrives as the folder "Accounts".
bool ExportFolder(TConnListFrm* Frm, TAccountFolder* Folder);
// Lets the operator choose what to import from the account file and where
// to, imports it and rebuilds the manager's tree; Cancel in a name-clash
// question stops at once and leaves the tree as it is.
void ImportFile(TConnListFrm* Frm, const QString& FileName);
