#pragma once

#include "accounts/ui/AdEditor.h"

// The Active Directory container editor: name and description. OK is enabled
// while the name is not empty and writes the entry.
class TAdContainerDlg : public TAdEditorDlg {
  Q_OBJECT
 public:
  TAdContainerDlg(QObject* AOwner, const QString& adn, TConnection* AConnection, TEditMode Mode);

  QLineEdit* cn;
  QLineEdit* description;

 protected:
  void Save() override;
};
