#pragma once

#include <memory>

#include "accounts/ui/EditorDlg.h"
#include "directory/AccountEditors.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class TMailGroup;

// The editor of a mailing list (a mailGroup entry): its name, addresses,
// routing address, description and members, which are mail users and other
// mailing lists chosen in the entry picker. A new list is written as
// cn=<name> under the parent DN.
class TMailGroupDlg : public TEditorDlg {
  Q_OBJECT
 public:
  // EM_ADD: dn is the parent; EM_MODIFY: the list, read at once.
  TMailGroupDlg(QObject* Owner, const QString& dn, TLDAPSession* Session, TEditMode Mode);
  ~TMailGroupDlg() override;

  QLineEdit* edName;
  QLineEdit* edDescription;
  QTabWidget* PageControl;
  QTreeWidget* UserList;
  QPushButton* AddUserBtn;
  QPushButton* RemoveUserBtn;
  QListWidget* mail;
  QPushButton* AddMailBtn;
  QPushButton* EditMailBtn;
  QPushButton* DelMailBtn;
  QLineEdit* edMailRoutingAddress;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;

  TMemberList* Members() const { return fMembers.get(); }

 protected:
  void Save() override;

 private:
  void load();
  void edNameChange();
  void AddUserBtnClick();
  void RemoveUserBtnClick();

  TEditMode EditMode;
  QString ParentDn;
  TLDAPSession* Session;
  std::unique_ptr<TMailGroup> Group;
  std::unique_ptr<TMemberList> fMembers;
};
