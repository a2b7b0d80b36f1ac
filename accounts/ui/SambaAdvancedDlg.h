#pragma once

// "Advanced Samba settings" of a user's Samba account: four more account
// flags, when Samba stops accepting the account (sambaKickoffTime) and the
// workstations the user may log on from (sambaUserWorkstations). OK sets them
// into the view's entry; the user editor writes the entry later. Cancel
// changes nothing.

#include <QDialog>
#include <QString>

#include "platform/DateTime.h"

class QCheckBox;
class QDateEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTimeEdit;
class TLDAPSession;
class TSamba3Account;

class TSambaAdvancedDlg : public QDialog {
  Q_OBJECT
 public:
  // The session serves the workstation picker; neither it nor the view is
  // owned.
  TSambaAdvancedDlg(QWidget* AOwner, TLDAPSession* Session, TSamba3Account* SambaAccount);

  void accept() override;

  QRadioButton* rbNever;
  QRadioButton* rbAt;
  QDateEdit* DatePicker;
  QTimeEdit* TimePicker;
  QCheckBox* cbNoExpire;
  QCheckBox* cbDomTrust;
  QCheckBox* cbHomeReq;
  QCheckBox* cbServerTrust;
  QListWidget* wsList;
  QPushButton* AddBtn;
  QPushButton* RemoveBtn;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 private:
  void rbClick();
  void AddBtnClick();
  void RemoveBtnClick();
  void wsListSelectItem();
  void addWorkstation(const QString& Name);

  TLDAPSession* fSession;
  TSamba3Account* fSambaAccount;
};
