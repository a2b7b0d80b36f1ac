#pragma once

// The POSIX user editor: one entry that is a posixAccount and inetOrgPerson,
// optionally a shadowAccount, sambaSamAccount and mailUser, edited through the
// object-class views. Every edit box is named after the attribute it edits
// and writes its trimmed text into the entry at every change; OK writes the
// entry (renaming it when the user name of an existing account changed) and
// then the group memberships changed on the Membership page; a rename also
// puts the new name in place of the old one in every group. Nothing reaches
// the directory before OK, except what the Samba views read and the RID
// counter they take.
//
// Pages: Account, Shadow, Samba, Mail, Business, Personal, Membership, in this
// order; the pages of entry templates are appended behind them.

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "accounts/ui/EditorDlg.h"
#include "directory/AccountEditors.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class TConnection;
class TDomainList;
class TGroupChanges;
class TInetOrgPerson;
class TMailUser;
class TMemberList;
class TPosixAccount;
class TSamba3Account;
class TShadowAccount;
class TTemplatePages;
class TTextListEditor;
struct TMemberNames;
struct TNameParts;

class TUserDlg : public TEditorDlg {
  Q_OBJECT
 public:
  // EM_ADD: adn is the container of the new user; EM_MODIFY: the user, read
  // here (directory errors pass to the caller).
  TUserDlg(QObject* AOwner, const QString& adn, TConnection* AConnection, TEditMode Mode);
  ~TUserDlg() override;

  // The built-in pages; template pages have higher indexes.
  enum TPage {
    AccountPage,
    ShadowPage,
    SambaPage,
    MailPage,
    OfficePage,
    PrivatePage,
    GroupPage,
  };

  // The name format expanded with the boxes' names and the account's NetBIOS
  // name (User.h).
  [[nodiscard]] QString ExpandNameFormat(const QString& Format) const;
  // The name with the TranscodeTable records applied.
  [[nodiscard]] QString TranscodeName(const QString& Name) const;
  // Raises the first failed check of the input, naming the field, with the
  // field's page brought to the front.
  void ValidateInput();
  // Takes a picture file as the photo (Open... and a drop on the picture);
  // anything but a JPEG picture is refused with a message.
  void LoadPicture(const QString& FileName);

  // However the dialog closes, the group kind of the Membership page is kept.
  void done(int Result) override;

  TSamba3Account* SambaAccount() const { return fSambaAccount.get(); }
  TTemplatePages* TemplatePages() const { return fTemplatePages.get(); }

  QTabWidget* PageControl;
  QWidget* AccountSheet;
  QWidget* ShadowSheet;
  QWidget* SambaSheet;
  QWidget* MailSheet;
  QWidget* OfficeSheet;
  QWidget* PrivateSheet;
  QWidget* GroupSheet;

  // Account
  QLineEdit* givenName;
  QLineEdit* initials;
  QLineEdit* sn;
  QLineEdit* displayName;
  QLineEdit* uid;
  QLineEdit* loginShell;
  QLineEdit* homeDirectory;
  QLineEdit* gecos;
  QCheckBox* cbShadow;
  QCheckBox* cbSamba;
  QCheckBox* cbMail;
  // The templates that extend the kind "user", a check box each; disabled
  // until they are listed.
  QListWidget* CheckListBox;

  // Shadow
  QGroupBox* RadioGroup1;
  QRadioButton* rbExpireNever;
  QRadioButton* rbExpireOn;
  QDateEdit* DateTimePicker;
  QLineEdit* ShadowMin;
  QLineEdit* ShadowWarning;
  QLineEdit* ShadowMax;
  QLineEdit* ShadowLastChange;
  QLineEdit* ShadowInactive;

  // Samba
  QComboBox* cbDomain;
  QLineEdit* sambaHomePath;
  QComboBox* sambaHomeDrive;
  QLineEdit* sambaLogonScript;
  QLineEdit* sambaProfilePath;
  QPlainTextEdit* description;
  QCheckBox* cbPwdCantChange;
  QPushButton* BtnAdvanced;
  QCheckBox* cbPwdMustChange;
  QCheckBox* cbAccntDisabled;

  // Mail; the address list with its label and buttons moves to the Business
  // page while that is shown.
  QLineEdit* maildrop;
  QWidget* MailAddresses;
  QListWidget* mail;
  QPushButton* AddMailBtn;
  QPushButton* EditMailBtn;
  QPushButton* DelMailBtn;

  // Business
  QLineEdit* o;
  QLineEdit* title;
  QPlainTextEdit* postalAddress;
  QLineEdit* physicalDeliveryOfficeName;
  QLineEdit* telephoneNumber;
  QLineEdit* l;
  QLineEdit* facsimileTelephoneNumber;
  QLineEdit* st;
  QLineEdit* postalCode;
  QLineEdit* pager;

  // Personal
  QPlainTextEdit* homePostalAddress;
  QLineEdit* homePhone;
  QLineEdit* otherFacsimiletelephoneNumber;
  QLineEdit* mobile;
  // "JPeg Image" while empty; the picture drops here.
  QLabel* JpegPanel;
  QPushButton* OpenPictureBtn;
  QPushButton* DeleteJpegBtn;

  // Membership
  QLineEdit* edGidNumber;
  QPushButton* PrimaryGroupBtn;
  QTreeWidget* GroupList;
  QPushButton* AddGroupBtn;
  QPushButton* RemoveGroupBtn;
  QComboBox* cbxGroups;

  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  // OK: the checks, the entry (renamed when the user name changed), then the
  // groups. Each step is done once: after a failure a second OK goes on from
  // the step that failed.
  void Save() override;

 private:
  // The form
  void buildAccountSheet();
  void buildShadowSheet();
  void buildSambaSheet();
  void buildMailSheet();
  void buildOfficeSheet();
  void buildPrivateSheet();
  void buildGroupSheet();
  void Bind(QWidget* Control, QWidget* Page) override;
  QWidget* addSheet(const char* Name, const QString& Caption);
  void setTabShown(QWidget* Page, bool Shown);

  // Attribute binding
  void fillPage(QWidget* Page);
  void fillMailList();
  void EditChange(QWidget* Control);
  // Sets a box as the operator would: the entry follows, and the box counts
  // as typed into.
  void setBox(QLineEdit* Box, const QString& Text);
  TNameParts nameParts() const;
  QString accountString(const QString& Key) const;

  // Generated names and the other handlers of the Account page
  void snExit();
  void uidExit();
  void generateNames();

  // Pages
  void PageControlChange(int Index);
  void PageControlChanging(int Index);
  void moveMailAddresses(QWidget* Page);

  // Photo
  void showPhoto();
  void OpenPictureBtnClick();
  void DeleteJpegBtnClick();

  // Saving
  QString containerDn() const;
  void storeLastMemberOf();

  // Shadow, Samba and Mail pages (UserDlgPages.cpp)
  void cbShadowClick(bool Checked);
  void cbSambaClick(bool Checked);
  void cbMailClick(bool Checked);
  void ShadowSetup();
  void SambaSetup();
  void MailSetup();
  void showExpiry();
  void RadioGroup1Click();
  void DateTimePickerChange();
  void writeShadowExpire();
  void writeKickoffTime();
  TDomainList* domains();
  void selectDomain(const QString& Name);
  void cbDomainChange();
  void sambaHomeDriveChange();
  void cbPwdMustChangeClick(bool Checked);
  void cbPwdCantChangeClick(bool Checked);
  void cbAccntDisabledClick(bool Checked);
  void BtnAdvancedClick();
  QString mailAddressPreset();

  // Membership page (UserDlgGroups.cpp)
  // The names the groups know the user by until OK: for an existing user
  // those stored when the editor opened, whatever the boxes say meanwhile.
  TMemberNames heldNames() const;
  void showMembership();
  void fillGroupList();
  // "&Add" while there is a user name, "&Remove" while there are rows; both
  // off while the list is only part of the groups.
  void updateGroupButtons();
  void addGroupRow(TLdapEntry* Group);
  QStringList listedGroups() const;
  void cbxGroupsChange();
  void AddGroupBtnClick();
  void RemoveGroupBtnClick();
  void PrimaryGroupBtnClick();
  // Reads, before OK writes anything, what the groups need for the user's
  // DN after the save; raises when they cannot all be read.
  void prepareGroupChanges(const QString& NewDn);
  void ApplyGroupChanges();

  // Runs a handler; an error it raises is shown and the dialog stays open.
  void guarded(const std::function<void()>& Handler);

  QString ParentDn;
  std::unique_ptr<TPosixAccount> fPosixAccount;
  std::unique_ptr<TShadowAccount> fShadowAccount;
  std::unique_ptr<TSamba3Account> fSambaAccount;
  std::unique_ptr<TMailUser> fMailAccount;
  std::unique_ptr<TInetOrgPerson> fInetOrgPerson;
  TConnection* Connection;
  TEditMode fMode;
  std::unique_ptr<TGroupChanges> origGroups;
  // The uid of an existing user as read.
  QString fStoredUid;
  bool fGroupsLoaded = false;
  // The server gave only part of the groups the list shows.
  bool fGroupsPartial = false;
  // The rows of GroupList, sorted by a header click.
  TMemberList* fGroupRows = nullptr;
  TTextListEditor* fMailList = nullptr;
  // True while controls are filled from the entry: edits then write nothing.
  bool PageSetup = false;
  std::unique_ptr<TDomainList> DomList;
  QStringList fTranscodeList;
  // The boxes bound to the attribute of their name, with their pages.
  std::vector<std::pair<QWidget*, QWidget*>> fBound;
  // The boxes typed into since the dialog opened (or set as if typed).
  QSet<QObject*> fTyped;
  QGridLayout* fMailGrid = nullptr;
  QVBoxLayout* fMailHome = nullptr;
  QVBoxLayout* fOfficeMailHome = nullptr;
  int fCurrentPage = 0;
  bool fPhotoShown = false;
  // Declared last: its pages go before the views and the entry.
  std::unique_ptr<TTemplatePages> fTemplatePages;
};
