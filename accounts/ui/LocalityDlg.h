#pragma once

#include "accounts/ui/EditorDlg.h"
#include "directory/AccountEditors.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The editor of a locality entry: name (l), description, street (several
// lines, stored with "$" between them) and state. A new locality is written
// as l=<name> under the parent DN.
class TLocalityDlg : public TEditorDlg {
  Q_OBJECT
 public:
  // EM_ADD: dn is the parent; EM_MODIFY: the locality, read at once.
  TLocalityDlg(QObject* Owner, const QString& dn, TLDAPSession* Session, TEditMode Mode);

  QLabel* NameLabel;
  QLineEdit* l;
  QLineEdit* description;
  QPlainTextEdit* street;
  QLineEdit* st;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 protected:
  void Save() override;

 private:
  QString fParentDn;
  TEditMode fMode;
};
