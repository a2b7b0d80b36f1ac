#pragma once

#include <memory>

#include "accounts/ui/EditorDlg.h"
#include "directory/AccountEditors.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class TConnection;
class TDomainList;
class TSamba3Computer;

// The editor of a Samba machine account: a new one gets its name (upper
// case, "$" appended), a Samba domain of the directory, a uid number from the
// connection's allocator and the primary group 65534, and is written as
// uid=<NAME>$ under the container; of an existing one only the description
// changes.
class TComputerDlg : public TEditorDlg {
  Q_OBJECT
 public:
  // EM_ADD: adn is the container; EM_MODIFY: the account, read at once.
  TComputerDlg(QObject* AOwner, const QString& adn, TConnection* AConnection, TEditMode AMode);
  ~TComputerDlg() override;

  QLineEdit* edComputername;
  QComboBox* cbDomain;
  QLineEdit* edDescription;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 protected:
  void Save() override;

 private:
  void edComputernameChange();

  TConnection* Connection;
  std::unique_ptr<TDomainList> DomList;
  std::unique_ptr<TSamba3Computer> Account;
  QString fContainer;
  TEditMode fMode;
};
