#pragma once

#include "accounts/ui/EditorDlg.h"
#include "directory/AccountEditors.h"

class QLineEdit;
class QListWidget;
class QPushButton;

// The editor of an ipHost entry: a host name, further names (more cn values),
// an IP address and a description. A new host is written as cn=<name> under
// the parent DN.
class THostDlg : public TEditorDlg {
  Q_OBJECT
 public:
  // EM_ADD: dn is the parent; EM_MODIFY: the host, read at once.
  THostDlg(QObject* Owner, const QString& dn, TLDAPSession* Session, TEditMode Mode);

  QLineEdit* cn;
  QLineEdit* ipHostNumber;
  QLineEdit* description;
  QListWidget* cnList;
  QPushButton* AddHostBtn;
  QPushButton* EditHostBtn;
  QPushButton* DelHostBtn;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 protected:
  void Save() override;

 private:
  void load();
  // The first value of the attribute named after the edit becomes its text.
  void editChange(QLineEdit* Edit);

  QString fParentDn;
  TEditMode fMode;
};
