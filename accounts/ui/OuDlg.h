#pragma once

#include <QList>

#include "accounts/ui/EditorDlg.h"
#include "directory/AccountEditors.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The editor of an organizational unit with its postal data. Only the fields
// the user changed are written, so values the form does not show stay. A
// new unit is written as ou=<name> under the parent DN.
class TOuDlg : public TEditorDlg {
  Q_OBJECT
 public:
  // EM_ADD: dn is the parent; EM_MODIFY: the unit, read at once.
  TOuDlg(QObject* Owner, const QString& dn, TLDAPSession* Session, TEditMode Mode);

  QLabel* NameLabel;
  QLineEdit* ou;
  QGroupBox* GroupBox1;
  QLineEdit* description;
  QPlainTextEdit* postalAddress;
  QLineEdit* l;
  QLineEdit* st;
  QLineEdit* postalCode;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 protected:
  void Save() override;

 private:
  QList<QLineEdit*> edits() const;

  QString ParentDn;
  TEditMode fMode;
};
