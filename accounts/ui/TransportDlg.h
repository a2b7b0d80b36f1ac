#pragma once

#include "accounts/ui/EditorDlg.h"
#include "directory/AccountEditors.h"

class QLineEdit;
class QPushButton;

// The editor of a mail transport table entry: a server name (cn) and its
// transport. OK waits until the transport has been typed in. A new entry is
// written as cn=<server> under the parent DN.
class TTransportDlg : public TEditorDlg {
  Q_OBJECT
 public:
  // EM_ADD: dn is the parent; otherwise the entry, read at once.
  TTransportDlg(QObject* Owner, const QString& dn, TLDAPSession* Session, TEditMode Mode);

  QLineEdit* cn;
  QLineEdit* transport;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 protected:
  void Save() override;

 private:
  void editChange(QLineEdit* Edit);

  QString dn;
  TEditMode fMode;
  bool fTransportTyped = false;
};
