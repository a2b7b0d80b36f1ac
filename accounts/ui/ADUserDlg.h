#pragma once

#include <QByteArray>
#include <memory>

#include "accounts/ADUser.h"
#include "accounts/ui/AdEditor.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QRadioButton;
class QTabWidget;
class QTimeEdit;
class TADHelper;
class TTemplatePages;

// The Active Directory user editor: names and logon names, the account
// options and expiry, profile, business and personal data with the photo, and
// the groups. A new user's names are derived from the first name and the
// surname when the surname field is left. Writes on OK and Apply; a created
// user's editor goes on as the editor of the existing user.
class TADUserDlg : public TAdEditorDlg {
  Q_OBJECT
 public:
  TADUserDlg(QObject* AOwner, const QString& adn, TConnection* AConnection, TEditMode Mode);
  ~TADUserDlg() override;

  QTabWidget* PageControl = nullptr;
  QWidget* AccountSheet = nullptr;
  QWidget* OptionsSheet = nullptr;
  QWidget* ProfileSheet = nullptr;
  QWidget* OfficeSheet = nullptr;
  QWidget* PrivateSheet = nullptr;
  TMembershipPage* GroupSheet = nullptr;
  QWidget* TemplateSheet = nullptr;
  // The templates that extend "aduser", a check box each; the Templates page
  // is shown only when there are any.
  QListWidget* CheckListBox = nullptr;

  // Account
  QLineEdit* givenName = nullptr;
  QLineEdit* initials = nullptr;
  QLineEdit* sn = nullptr;
  QLineEdit* displayName = nullptr;
  QLineEdit* description = nullptr;
  QLineEdit* cn = nullptr;
  // The logon name: userPrincipalName before its "@".
  QLineEdit* userPrincipalName = nullptr;
  QComboBox* cbUPNDomain = nullptr;
  QLineEdit* NTDomain = nullptr;
  QLineEdit* samAccountName = nullptr;
  QLineEdit* edPassword1 = nullptr;
  QLineEdit* edPassword2 = nullptr;

  // Account options
  QListWidget* clbxAccountOptions = nullptr;
  QCheckBox* cbAccountLockout = nullptr;
  QGroupBox* gbAccountExpires = nullptr;
  QRadioButton* rbNever = nullptr;
  QRadioButton* rbOn = nullptr;
  QDateEdit* DatePicker = nullptr;
  // The check box of the time picker: unchecked, the expiry is at the end of
  // the day and the picker reads "Midnight".
  QCheckBox* TimeCheck = nullptr;
  QTimeEdit* TimePicker = nullptr;
  QPushButton* BtnAdditional = nullptr;

  // Profile
  QLineEdit* homeDirectory = nullptr;
  QComboBox* homeDrive = nullptr;
  QLineEdit* scriptPath = nullptr;
  QLineEdit* profilePath = nullptr;

  // Business and Personal
  QPlainTextEdit* streetAddress = nullptr;
  QPlainTextEdit* info = nullptr;
  QWidget* PhotoPanel = nullptr;
  QLabel* Image1 = nullptr;
  QPushButton* BtnOpenPhoto = nullptr;
  QPushButton* BtnDeletePhoto = nullptr;

  // The name derivation of the account's settings.
  const TNameDerivation& Names() const { return *fNames; }
  // Fills the empty names of a new user (run when the surname field is left).
  void SetNames();
  // Loads the photo file as "Open..." and a drop do; raises "Image format not
  // supported!" for a file that is no JPEG picture (the previous photo stays).
  void LoadPhoto(const QString& FileName);
  TTemplatePages* TemplatePages() const { return fTemplatePages.get(); }

 protected:
  void Save() override;
  void AfterApply() override;
  bool CanApply() const override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  class TFields;

  void build();
  QWidget* buildAccountSheet();
  QWidget* buildOptionsSheet();
  QWidget* buildProfileSheet();
  QWidget* buildOfficeSheet();
  QWidget* buildPrivateSheet();
  void setupTemplatePages();
  void prepareNewUser();
  void showPasswordFields(bool Show);
  // The editor of a user that exists now: after its add.
  void becomeExisting();
  // Fills the controls from the entry.
  void Load();
  // Load on leaving a template page: a "User cannot change password" not
  // written yet stays to be written.
  void Reload();
  void ReadOptions();
  void AccountOptionClick(QListWidgetItem* Item);
  void StoreOptions();
  void cbAccountLockoutClick();
  void ShowExpiry(TDateTime Value);
  void ExpiryChange();
  void TimeCheckChange();
  void upnChange();
  void upnDomainDropDown();
  void homeDriveChange(int Index);
  void PageChange(int Index);
  void ShowPhoto();
  void DeletePhoto();
  void OpenPhotoClick();
  void AdditionalClick();
  bool itemChecked(int Item) const;
  void setItemChecked(int Item, bool Checked);

  TADHelper* fADH = nullptr;
  std::unique_ptr<TNameDerivation> fNames;
  std::unique_ptr<TFields> fFields;
  std::vector<QLineEdit*> fEdits;
  std::vector<QPlainTextEdit*> fMemos;
  std::vector<QWidget*> fPasswordWidgets;
  // Set while the options are put into the check list.
  bool fOptionsSetup = false;
  bool fCanNotChangePwd = false;
  bool fPhotoShown = false;
  // The entry exists in the directory: set after the first successful add,
  // also when a later step of that write failed.
  bool fCreated = false;
  bool fTurnIntoEditor = false;
  // The current page is a template page.
  bool fOnTemplatePage = false;
  // Last: its pages go before the entry and the page control.
  std::unique_ptr<TTemplatePages> fTemplatePages;
};
