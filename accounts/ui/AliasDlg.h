#pragma once

#include <functional>

#include "accounts/ui/EditorDlg.h"
#include "directory/AccountEditors.h"
#include "directory/EncodedDn.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TConnection;

// The editor of an alias entry (top, alias, extensibleObject): the entry it
// points to, the folder that holds it and its naming attribute and value.
// Every DN is shown readably and kept escaped (TEncodedDn). An alias whose DN
// changes is renamed in the directory.
class TAliasDlg : public TEditorDlg {
  Q_OBJECT
 public:
  // EM_MODIFY: dn is the alias, read without dereferencing it. EM_ADD: dn is
  // the entry to point to with ObjectPath, otherwise the folder.
  TAliasDlg(QObject* Owner, const QString& dn, TConnection* Connection, TEditMode Mode,
            bool ObjectPath);

  QLineEdit* edObjectDN;
  QPushButton* btnObjDN;
  QLabel* Label1;
  QLineEdit* edAliasDir;
  QPushButton* btnAliasDir;
  QComboBox* cbAliasNameAttr;
  QLineEdit* edAliasNameValue;
  QLineEdit* edAliasDN;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

  // After a successful write, with the alias.
  std::function<void(TLdapEntry*)> OnWrite;

 protected:
  void Save() override;

 private:
  void load();
  // Proposes the naming attribute and value from the entry DN.
  void edObjectDNChange();
  // The alias DN from folder, attribute and value.
  void edAliasDNChange();
  void pick(TEncodedDn& Field, const QString& Caption);

  QString fdn;
  TConnection* fConnection;
  TEditMode fMode;
  TEncodedDn fObjectDn;
  TEncodedDn fAliasDir;
  TEncodedDn fAliasDn;
  TEncodedDn fAliasAttr;
  TEncodedDn fAliasValue;
  // The user typed a naming value of his own.
  bool fValueTyped = false;
};
