/*
 * Edits or creates one Active Directory user in a tabbed dialog over an entry held in memory.
 * Handlers of the widgets put changes into that entry and Save sends them; group membership stays
 * with its page's helper, and the cannot-change-password option is compared with fCanNotChangePwd
 * and written after the entry. PageSetup and fOptionsSetup are raised while code fills widgets, so
 * that the handlers do not store what was just loaded. Options, photo and membership are read when
 * their page is shown. A new user goes through prepareNewUser, Save and becomeExisting to
 * AfterApply, which reads it back.
 */
#include "accounts/ui/ADUserDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "accounts/ADObjects.h"
#include "accounts/ADSecurity.h"
#include "accounts/User.h"
#include "accounts/ui/ADMembership.h"
#include "accounts/ui/AdAdvancedDlg.h"
#include "accounts/ui/TemplatePages.h"
#include "browser/ui/TemplatePanel.h"
#include "directory/ADHelper.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/Misc.h"
#include "directory/ui/Misc.h"

namespace {

const QString kMidnight = QStringLiteral("Midnight");

// A combo box that tells its owner before it drops down.
class TDropDownCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // May be left empty. It runs before the list is shown, so items it adds already appear in that
  // same drop-down.
  std::function<void()> OnDropDown;
  void showPopup() override {
    if (OnDropDown) OnDropDown();
    QComboBox::showPopup();
  }
};

// Today at 00:00, where the expiry pickers start.
TDateTime today() {
  const QDate d = QDate::currentDate();
  return vx::encodeDate(d.year(), d.month(), d.day());
}

// Hands the new grid back through Grid. It sits at the top of the page's column, so the callers
// can put a stretch or further rows below it.
QVBoxLayout* pageLayout(QWidget* Page, QGridLayout*& Grid) {
  auto* v = new QVBoxLayout(Page);
  Grid = new QGridLayout;
  v->addLayout(Grid);
  return v;
}

}  // namespace

// The editor's fields as the name derivation fills them: as if typed.
class TADUserDlg::TFields : public TNameFields {
 public:
  explicit TFields(TADUserDlg* Dlg) : fDlg(Dlg) {}

  // Text, SetText and the modified flags use the result without a null check, so a new TNameField
  // value needs its own case here.
  QLineEdit* edit(TNameField Field) const {
    switch (Field) {
      case TNameField::GivenName: return fDlg->givenName;
      case TNameField::Sn: return fDlg->sn;
      case TNameField::DisplayName: return fDlg->displayName;
      case TNameField::Cn: return fDlg->cn;
      case TNameField::SamAccountName: return fDlg->samAccountName;
      case TNameField::LogonName: return fDlg->userPrincipalName;
      case TNameField::HomeDirectory: return fDlg->homeDirectory;
      case TNameField::ProfilePath: return fDlg->profilePath;
      case TNameField::ScriptPath: return fDlg->scriptPath;
      case TNameField::NTDomain: return fDlg->NTDomain;
    }
    return nullptr;
  }
  QString Text(TNameField Field) const override { return edit(Field)->text(); }
  // QLineEdit::setText clears the modified flag, so the flag has to be set after the text, not
  // before it.
  void SetText(TNameField Field, const QString& Text) override {
    QLineEdit* e = edit(Field);
    e->setText(Text);
    e->setModified(true);
  }
  bool Modified(TNameField Field) const override { return edit(Field)->isModified(); }
  void ClearModified(TNameField Field) override { edit(Field)->setModified(false); }
  // The blank first item has index 0 and counts as a selection; only -1, the state build leaves,
  // means that no drive was chosen.
  bool HomeDriveSelected() const override { return fDlg->homeDrive->currentIndex() >= 0; }
  // Drive must be spelled like the items, for example "H:". A text that is not in the list leaves
  // the selection as it was.
  void SelectHomeDrive(const QString& Drive) override {
    const int i = fDlg->homeDrive->findText(Drive);
    if (i >= 0) fDlg->homeDrive->setCurrentIndex(i);
  }

 private:
  TADUserDlg* fDlg;
};

// The order matters: build creates the widgets that all later steps use, the template pages need
// the check list and the tab widget, and fADH must be set before Load or prepareNewUser asks it
// for the domain names. TFields may be made before build because it only keeps the pointer and
// reaches for the edits later.
TADUserDlg::TADUserDlg(QObject* AOwner, const QString& adn, TConnection* AConnection,
                       TEditMode Mode)
    : TAdEditorDlg(AOwner, adn, AConnection, Mode), fFields(std::make_unique<TFields>(this)) {
  build();
  fNames = std::make_unique<TNameDerivation>(
      Connection->Account(),
      GlobalConfig ? GlobalConfig->ReadString(TranscodeTableKey, DefaultTranscodeTable)
                   : DefaultTranscodeTable);
  setupTemplatePages();
  fADH = Connection->Helper();
  if (!fIsNew) {
    Load();
    // The caption takes the name from the edit, so Load has to come first.
    setWindowTitle(PropertiesCaption(cn->text()));
    cn->setEnabled(false);
    // An expiry of 0 means never, and Load then leaves the pickers alone. They get today's date as
    // a starting point while "Never" stays selected; ShowExpiry stores nothing in the entry.
    if (GetAccountExpires(Entry()) == 0) ShowExpiry(today());
    fTemplatePages->Autoload();
  } else {
    prepareNewUser();
  }
  ScheduleIdle();
}

TADUserDlg::~TADUserDlg() {
  // Freeing the template pages changes the current page: nothing is to be
  // loaded into a dialog that goes.
  disconnect(PageControl, nullptr, this, nullptr);
  fTemplatePages.reset();
}

void TADUserDlg::build() {
  setObjectName("ADUserDlg");
  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  AccountSheet = buildAccountSheet();
  PageControl->addTab(AccountSheet, QStringLiteral("&Account"));
  OptionsSheet = buildOptionsSheet();
  PageControl->addTab(OptionsSheet, QStringLiteral("Account options"));
  ProfileSheet = buildProfileSheet();
  PageControl->addTab(ProfileSheet, QStringLiteral("&Profile"));
  OfficeSheet = buildOfficeSheet();
  PageControl->addTab(OfficeSheet, QStringLiteral("&Business"));
  PrivateSheet = buildPrivateSheet();
  PageControl->addTab(PrivateSheet, QStringLiteral("&Personal"));
  GroupSheet = new TMembershipPage(PageControl, true, 205);
  GroupSheet->setObjectName("GroupSheet");
  connect(GroupSheet, &TMembershipPage::changed, this, &TADUserDlg::ScheduleIdle);
  PageControl->addTab(GroupSheet, QStringLiteral("&Membership"));
  // The Templates page: a check list of the templates that extend "aduser",
  // each checked one adding its page after this one. Hidden without any.
  TemplateSheet = new QWidget(PageControl);
  TemplateSheet->setObjectName("TemplateSheet");
  CheckListBox = new QListWidget(TemplateSheet);
  CheckListBox->setObjectName("CheckListBox");
  CheckListBox->setSortingEnabled(true);
  CheckListBox->setEnabled(false);
  (new QVBoxLayout(TemplateSheet))->addWidget(CheckListBox);
  PageControl->addTab(TemplateSheet, QStringLiteral("&Templates"));
  ShowPage(PageControl, TemplateSheet, false);
  // Connected after the fixed pages are in: adding the first tab to an empty QTabWidget already
  // emits currentChanged, and PageChange would run on a half-built dialog.
  connect(PageControl, &QTabWidget::currentChanged, this, &TADUserDlg::PageChange);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl, 1);
  layout->addLayout(ButtonRow(true));
  resize(sizeHint().expandedTo(QSize(440, 480)));
}

QWidget* TADUserDlg::buildAccountSheet() {
  auto* page = new QWidget(PageControl);
  page->setObjectName("AccountSheet");
  QGridLayout* g;
  QVBoxLayout* v = pageLayout(page, g);
  givenName = BoundEdit(page, "givenName");
  initials = BoundEdit(page, "initials");
  sn = BoundEdit(page, "sn");
  // Leaving this field makes eventFilter derive the other names of a new user.
  sn->installEventFilter(this);
  displayName = BoundEdit(page, "displayName");
  description = BoundEdit(page, "description");
  cn = BoundEdit(page, "cn");
  cn->setEnabled(false);
  // The attribute's value is this text and the domain box together, so both report to upnChange,
  // which stores the joined value.
  userPrincipalName = NamedEdit(page, "userPrincipalName");
  userPrincipalName->installEventFilter(this);
  connect(userPrincipalName, &QLineEdit::textChanged, this, &TADUserDlg::upnChange);
  auto* upnDomain = new TDropDownCombo(page);
  upnDomain->OnDropDown = [this] { upnDomainDropDown(); };
  cbUPNDomain = upnDomain;
  cbUPNDomain->setObjectName("cbUPNDomain");
  cbUPNDomain->setEditable(true);
  connect(cbUPNDomain, &QComboBox::currentTextChanged, this, &TADUserDlg::upnChange);
  NTDomain = NamedEdit(page, "NTDomain");
  NTDomain->setEnabled(false);
  samAccountName = BoundEdit(page, "samAccountName");
  edPassword1 = NamedPasswordEdit(page, "edPassword1");
  edPassword2 = NamedPasswordEdit(page, "edPassword2");
  // The object name of each edit doubles as the attribute name that Load reads into it. The logon
  // name is split afterwards, and NTDomain gets its text from the helper.
  fEdits = {givenName, initials, sn, displayName, description, cn, userPrincipalName,
            samAccountName, NTDomain, edPassword1, edPassword2};

  TFieldGrid fields(nullptr, g);
  fields.Add({{QStringLiteral("&First name:"), givenName},
              {QStringLiteral("&Initials:"), initials},
              {QStringLiteral("&Second name:"), sn},
              {QStringLiteral("&Display name:"), displayName},
              {QStringLiteral("D&escription:"), description},
              {QStringLiteral("Username:"), cn}});
  auto* upn = new QHBoxLayout;
  upn->addWidget(userPrincipalName, 1);
  upn->addWidget(cbUPNDomain, 1);
  auto* upnLabel = new QLabel(QStringLiteral("&User logon name (user principal name):"), page);
  upnLabel->setBuddy(userPrincipalName);
  fields.AddWide(upnLabel);
  fields.AddWide(upn);
  auto* nt = new QHBoxLayout;
  nt->addWidget(NTDomain, 1);
  nt->addWidget(samAccountName, 1);
  auto* ntLabel = new QLabel(QStringLiteral("&NT Logon name:"), page);
  ntLabel->setBuddy(samAccountName);
  fields.AddWide(ntLabel);
  fields.AddWide(nt);
  // Keeps what Add returns for the row next to its field, so that showPasswordFields hides or
  // shows both together.
  for (const TFormRow& row : {TFormRow{QStringLiteral("Pass&word:"), edPassword1},
                              TFormRow{QStringLiteral("Confirm password:"), edPassword2}})
    fPasswordWidgets.insert(fPasswordWidgets.end(), {fields.Add(row), row.Field});
  showPasswordFields(false);
  v->addStretch(1);
  return page;
}

QWidget* TADUserDlg::buildOptionsSheet() {
  auto* page = new QWidget(PageControl);
  page->setObjectName("OptionsSheet");
  auto* v = new QVBoxLayout(page);
  clbxAccountOptions = new QListWidget(page);
  clbxAccountOptions->setObjectName("clbxAccountOptions");
  // The row number of an item is its option index: itemChecked, setItemChecked and
  // AccountOptionClick rely on the list keeping the order of AccountOptionTexts, so it must not be
  // sorted.
  for (const QString& text : AccountOptionTexts()) {
    auto* item = new QListWidgetItem(text, clbxAccountOptions);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  // itemChanged also fires when code sets a check state. It is connected after the items are
  // filled, and later fills raise fOptionsSetup to keep the handler quiet.
  connect(clbxAccountOptions, &QListWidget::itemChanged, this, &TADUserDlg::AccountOptionClick);
  cbAccountLockout = new QCheckBox(QStringLiteral("Account is locked out"), page);
  cbAccountLockout->setObjectName("cbAccountLockout");
  cbAccountLockout->setEnabled(false);
  // clicked comes from the user only, unlike toggled, so Load can set the box without changing
  // lockoutTime.
  connect(cbAccountLockout, &QCheckBox::clicked, this, &TADUserDlg::cbAccountLockoutClick);
  auto* optionsLabel = new QLabel(QStringLiteral("Account options:"), page);
  optionsLabel->setBuddy(clbxAccountOptions);

  gbAccountExpires = new QGroupBox(QStringLiteral("&Account expires"), page);
  rbNever = new QRadioButton(QStringLiteral("Never"), gbAccountExpires);
  rbNever->setObjectName("rbNever");
  rbOn = new QRadioButton(QStringLiteral("On:"), gbAccountExpires);
  rbOn->setObjectName("rbOn");
  rbNever->setChecked(true);
  DatePicker = new QDateEdit(gbAccountExpires);
  DatePicker->setObjectName("DatePicker");
  DatePicker->setCalendarPopup(true);
  TimeCheck = new QCheckBox(QStringLiteral("At:"), gbAccountExpires);
  TimeCheck->setObjectName("TimeCheck");
  TimePicker = new QTimeEdit(gbAccountExpires);
  TimePicker->setObjectName("TimePicker");
  // Qt shows a special value text only while the editor stands at its minimum. TimeCheckChange
  // uses that to show the midnight text, so the minimum must stay 00:00.
  TimePicker->setMinimumTime(QTime(0, 0));
  for (QWidget* w : {static_cast<QWidget*>(DatePicker), static_cast<QWidget*>(TimeCheck),
                     static_cast<QWidget*>(TimePicker)})
    w->setEnabled(false);
  // One connection serves both radio buttons: they exclude each other, so choosing "On:" also
  // toggles "Never". By then rbOn already has its new state, which ExpiryChange reads.
  connect(rbNever, &QRadioButton::toggled, this, &TADUserDlg::ExpiryChange);
  connect(DatePicker, &QDateEdit::dateChanged, this, &TADUserDlg::ExpiryChange);
  connect(TimePicker, &QTimeEdit::timeChanged, this, &TADUserDlg::ExpiryChange);
  connect(TimeCheck, &QCheckBox::toggled, this, &TADUserDlg::TimeCheckChange);
  auto* expires = new QGridLayout(gbAccountExpires);
  expires->addWidget(rbNever, 0, 0);
  expires->addWidget(rbOn, 1, 0);
  expires->addWidget(DatePicker, 1, 1);
  expires->addWidget(TimeCheck, 1, 2);
  expires->addWidget(TimePicker, 1, 3);
  expires->setColumnStretch(1, 1);

  BtnAdditional = NamedButton(page, "BtnAdditional", QStringLiteral("&Additional..."));
  connect(BtnAdditional, &QPushButton::clicked, this, Guarded([this] { AdditionalClick(); }));
  v->addWidget(cbAccountLockout);
  v->addWidget(optionsLabel);
  v->addWidget(clbxAccountOptions, 1);
  v->addWidget(gbAccountExpires);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(BtnAdditional);
  v->addLayout(row);
  return page;
}

QWidget* TADUserDlg::buildProfileSheet() {
  auto* page = new QWidget(PageControl);
  page->setObjectName("ProfileSheet");
  QGridLayout* g;
  QVBoxLayout* v = pageLayout(page, g);
  homeDirectory = BoundEdit(page, "homeDirectory");
  homeDrive = new QComboBox(page);
  homeDrive->setObjectName("homeDrive");
  // The blank entry lets the user take the drive away again: homeDriveChange then stores an empty
  // text.
  homeDrive->addItem(QString());
  for (char c = 'C'; c <= 'Z'; ++c) homeDrive->addItem(QString(QChar(c)) + u':');
  // A combo box selects its first item by itself when it is filled, so the selection is cleared
  // here. This comes before the connect, and nothing is stored.
  homeDrive->setCurrentIndex(-1);
  connect(homeDrive, &QComboBox::currentIndexChanged, this, &TADUserDlg::homeDriveChange);
  scriptPath = BoundEdit(page, "scriptPath");
  profilePath = BoundEdit(page, "profilePath");
  fEdits.insert(fEdits.end(), {homeDirectory, scriptPath, profilePath});
  TFieldGrid(nullptr, g)
      .Add({{QStringLiteral("&Home Directory:"), homeDirectory},
            {QStringLiteral("H&ome Drive:"), homeDrive},
            {QStringLiteral("S&cript:"), scriptPath},
            {QStringLiteral("&Profile path:"), profilePath}});
  v->addStretch(1);
  return page;
}

QWidget* TADUserDlg::buildOfficeSheet() {
  auto* page = new QWidget(PageControl);
  page->setObjectName("OfficeSheet");
  QGridLayout* g;
  QVBoxLayout* v = pageLayout(page, g);
  streetAddress = BoundMemo(page, "streetAddress");
  fMemos.push_back(streetAddress);
  // A null name marks the row of the street memo, which already exists. Every other row creates a
  // line edit named after its attribute: {"l", "&City:"} gives an edit "l" that Load fills from
  // the attribute l.
  const std::pair<const char*, const char*> fields[] = {
      {"o", "C&ompany:"},
      {"title", "P&osition:"},
      {nullptr, "&Street:"},
      {"physicalDeliveryOfficeName", "&Office:"},
      {"telephoneNumber", "P&hone:"},
      {"l", "&City:"},
      {"facsimileTelephoneNumber", "&Fax:"},
      {"st", "State/&Province:"},
      {"postalCode", "&Zip Code:"},
      {"pager", "P&ager:"},
      {"mail", "E-Mail Address:"},
      {"wWWHomePage", "Web page:"},
  };
  TFieldGrid form(nullptr, g);
  for (const auto& [name, caption] : fields) {
    QWidget* field = streetAddress;
    if (name) {
      QLineEdit* e = BoundEdit(page, name);
      fEdits.push_back(e);
      field = e;
    }
    form.Add({QString::fromUtf8(caption), field});
  }
  v->addStretch(1);
  return page;
}

QWidget* TADUserDlg::buildPrivateSheet() {
  auto* page = new QWidget(PageControl);
  page->setObjectName("PrivateSheet");
  QGridLayout* g;
  QVBoxLayout* v = pageLayout(page, g);
  info = BoundMemo(page, "info");
  fMemos.push_back(info);
  QLineEdit* homePhone = BoundEdit(page, "homePhone");
  QLineEdit* otherFax = BoundEdit(page, "otherFacsimiletelephoneNumber");
  // Display only, but it still belongs in fEdits so that Load fills it.
  otherFax->setEnabled(false);
  QLineEdit* mobile = BoundEdit(page, "mobile");
  fEdits.insert(fEdits.end(), {homePhone, otherFax, mobile});
  TFieldGrid fields(nullptr, g);
  fields.Add({{QStringLiteral("&Info:"), info},
              {QStringLiteral("&Phone:"), homePhone},
              {QStringLiteral("&Fax:"), otherFax},
              {QStringLiteral("&Mobile:"), mobile}});

  PhotoPanel = new QWidget(page);
  PhotoPanel->setObjectName("PhotoPanel");
  PhotoPanel->setAcceptDrops(true);
  // Dropped picture files arrive in eventFilter, which passes them to LoadPhoto.
  PhotoPanel->installEventFilter(this);
  PhotoPanel->setMinimumSize(120, 140);
  Image1 = new QLabel(QStringLiteral("JPeg Image"), PhotoPanel);
  Image1->setObjectName("Image1");
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setFrameShape(QFrame::StyledPanel);
  auto* panel = new QVBoxLayout(PhotoPanel);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->addWidget(Image1);
  BtnOpenPhoto = NamedButton(page, "BtnOpenPhoto", QStringLiteral("Open..."));
  BtnDeletePhoto = NamedButton(page, "BtnDeletePhoto", QStringLiteral("Delete"));
  // ShowPhoto enables the button once the entry holds a picture that can be decoded.
  BtnDeletePhoto->setEnabled(false);
  connect(BtnOpenPhoto, &QPushButton::clicked, this, Guarded([this] { OpenPhotoClick(); }));
  connect(BtnDeletePhoto, &QPushButton::clicked, this, &TADUserDlg::DeletePhoto);
  auto* photoRow = new QHBoxLayout;
  photoRow->addWidget(PhotoPanel);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(BtnOpenPhoto);
  buttons->addWidget(BtnDeletePhoto);
  buttons->addStretch(1);
  photoRow->addLayout(buttons);
  photoRow->addStretch(1);
  v->addLayout(photoRow);
  v->addStretch(1);
  return page;
}

// What unchecking a template never takes away: the classes and the
// attributes the editor's own pages show.
void TADUserDlg::setupTemplatePages() {
  // Static, so the lambda below can use the list after this method has returned. An attribute that
  // gets a field on a fixed page belongs in here too.
  static const QStringList own = {
      "accountExpires", "cn", "description", "displayName", "facsimileTelephoneNumber",
      "givenName", "homeDirectory", "homeDrive", "homePhone", "info", "initials", "jpegPhoto",
      "l", "mail", "memberOf", "mobile", "o", "objectSid", "otherFacsimiletelephoneNumber",
      "pager", "physicalDeliveryOfficeName", "postalCode", "primaryGroupId", "profilePath",
      "samAccountName", "scriptPath", "sn", "st", "streetAddress", "telephoneNumber", "title",
      "userAccountControl", "userPrincipalName", "wWWHomePage"};
  fTemplatePages = std::make_unique<TTemplatePages>(CheckListBox, PageControl, Entry());
  fTemplatePages->KeptClasses = {QStringLiteral("top"), QStringLiteral("person"),
                                 QStringLiteral("organizationalperson"), QStringLiteral("user")};
  // LDAP attribute names ignore case, so a template's "samaccountname" has to match
  // "samAccountName".
  fTemplatePages->KeepsAttribute = [](const QString& Name) {
    return own.contains(Name, Qt::CaseInsensitive);
  };
  if (fTemplatePages->Fill(QStringLiteral("aduser")))
    ShowPage(PageControl, TemplateSheet, true);
}

void TADUserDlg::prepareNewUser() {
  setWindowTitle(QStringLiteral("Create User"));
  // Membership waits until the user exists; becomeExisting brings the page back.
  ShowPage(PageControl, GroupSheet, false);
  for (const char* c : {"top", "person", "organizationalPerson", "user"})
    Entry()->ObjectClass()->AddValue(QString::fromLatin1(c));
  // Its place in the add request: after objectclass, before userAccountControl.
  Entry()->GetNamedAttribute(QStringLiteral("unicodePwd"));
  // Gives ReadOptions and StoreOptions a value to start from: the option checks are read out of it
  // and stored back into it.
  Entry()->GetNamedAttribute(QStringLiteral("userAccountControl"))->SetAsString(QStringLiteral("512"));
  cn->setEnabled(true);
  showPasswordFields(true);
  // Adding the first item changes the text of the domain box, which calls upnChange. Without the
  // flag the entry would get a logon name made of the domain alone.
  PageSetup = true;
  if (fADH && !fADH->NTDomain().isEmpty()) NTDomain->setText(fADH->NTDomain() + u'\\');
  if (fADH)
    for (const QString& root : fADH->DNSRoot()) cbUPNDomain->addItem(u'@' + root);
  // The items carry a leading "@", so the configured value must too: a root corp.example is found
  // as "@corp.example". An unknown or missing preset falls back to the first domain, and an empty
  // list to no selection.
  const int preset = cbUPNDomain->findText(
      Connection->Account() ? Connection->Account()->ReadString(QStringLiteral("Ad\\UPNDomain"))
                            : QString());
  cbUPNDomain->setCurrentIndex(preset >= 0 ? preset : (cbUPNDomain->count() > 0 ? 0 : -1));
  PageSetup = false;
  // Only sets the starting date: "Never" stays selected, and ShowExpiry keeps the change out of
  // the entry.
  ShowExpiry(today());
}

void TADUserDlg::showPasswordFields(bool Show) {
  for (QWidget* w : fPasswordWidgets) w->setVisible(Show);
}

// ---------------------------------------------------------------------------
// Loading

void TADUserDlg::Load() {
  // While the flag is up, upnChange, homeDriveChange and ExpiryChange return before they store, so
  // filling the widgets does not write the loaded values back as changes.
  PageSetup = true;
  for (QLineEdit* e : fEdits) e->setText(FirstValue(e->objectName()));
  for (QPlainTextEdit* m : fMemos) m->setPlainText(MemoText(FirstValue(m->objectName())));
  homeDrive->setCurrentIndex(homeDrive->findText(FirstValue(QStringLiteral("homeDrive"))));
  const QString upn = userPrincipalName->text();
  const qsizetype at = upn.indexOf(u'@');
  if (at >= 0) {
    cbUPNDomain->setEditText(upn.mid(at));
    userPrincipalName->setText(upn.left(at));
  } else {
    cbUPNDomain->setEditText(QString());
  }
  if (fADH && !fADH->NTDomain().isEmpty()) NTDomain->setText(fADH->NTDomain() + u'\\');
  PageSetup = false;
  // Reading the options can throw, so it happens only when they are visible; otherwise PageChange
  // reads them when the page is opened.
  if (PageControl->currentWidget() == OptionsSheet) ReadOptions();
  // If the options were not read just now, this takes the check as it stands for the saved state,
  // which hides a pending change. Reload corrects that.
  fCanNotChangePwd = itemChecked(OptCannotChangePassword);
  const QString lockout = FirstValue(QStringLiteral("lockoutTime"));
  // A missing value and "0" both mean not locked. The box is enabled only for a locked account, so
  // the dialog can unlock but not lock.
  cbAccountLockout->setChecked(!lockout.isEmpty() && lockout != u"0");
  cbAccountLockout->setEnabled(cbAccountLockout->isChecked());
  const TDateTime expires = GetAccountExpires(Entry());
  if (expires != 0) {
    // Selecting "On:" runs ExpiryChange; with the flag up it enables the pickers but does not
    // store their old date.
    PageSetup = true;
    rbOn->setChecked(true);
    ShowExpiry(expires);
    PageSetup = false;
  }
}

void TADUserDlg::Reload() {
  // Load overwrites fCanNotChangePwd with the check on screen. Say the directory holds false and
  // the user has ticked the option without saving: Load makes it true, and CanApply and Save would
  // see no difference. Putting false back keeps the change pending.
  const bool written = fCanNotChangePwd;
  Load();
  // Shown, the options were read from the directory: the check is what it holds.
  if (PageControl->currentWidget() != OptionsSheet) fCanNotChangePwd = written;
}

// ---------------------------------------------------------------------------
// Names

void TADUserDlg::SetNames() {
  fNames->SetNames(*fFields);
}

void TADUserDlg::upnChange() {
  if (PageSetup) return;
  // The domain text brings its own "@", so "jdoe" and "@corp.example" join to the full name. Two
  // empty boxes store an empty text.
  StoreText(QStringLiteral("userPrincipalName"),
            userPrincipalName->text() + cbUPNDomain->currentText());
}

void TADUserDlg::upnDomainDropDown() {
  // Fills the list once, when it is first opened. Without a helper there are no domains to offer.
  if (cbUPNDomain->count() > 0 || !fADH) return;
  // The first item added to an empty combo box replaces the edit text, and upnChange stores that
  // domain. Setting the saved text again restores both the box and the entry.
  const QString text = cbUPNDomain->currentText();
  for (const QString& root : fADH->DNSRoot()) cbUPNDomain->addItem(u'@' + root);
  cbUPNDomain->setEditText(text);
}

void TADUserDlg::homeDriveChange(int Index) {
  if (PageSetup) return;
  // The blank item and no selection both store an empty text.
  StoreText(QStringLiteral("homeDrive"), Index >= 0 ? homeDrive->itemText(Index) : QString());
}

bool TADUserDlg::eventFilter(QObject* Watched, QEvent* Event) {
  // Leaving a field does not consume the event, which goes on to the base class; a handled picture
  // drop ends here.
  if (IsFieldExit(Event)) {
    if (Watched == sn && fIsNew) {
      Guarded([this] { SetNames(); })();
    } else if (Watched == userPrincipalName && userPrincipalName->text().isEmpty()) {
      // Clearing the domain first keeps the two halves consistent for the check in Save. It can
      // also make upnChange store an empty text, so the attribute is deleted after it.
      cbUPNDomain->setEditText(QString());
      Entry()->GetNamedAttribute(QStringLiteral("userPrincipalName"))->Delete();
    }
  } else if (Watched == PhotoPanel &&
             PictureDropEvent(Event, [this](const QString& File) {
               Guarded([this, File] { LoadPhoto(File); })();
             })) {
    return true;
  }
  return TAdEditorDlg::eventFilter(Watched, Event);
}

// ---------------------------------------------------------------------------
// Account options

bool TADUserDlg::itemChecked(int Item) const {
  return clbxAccountOptions->item(Item)->checkState() == Qt::Checked;
}

void TADUserDlg::setItemChecked(int Item, bool Checked) {
  clbxAccountOptions->item(Item)->setCheckState(Checked ? Qt::Checked : Qt::Unchecked);
}

void TADUserDlg::ReadOptions() {
  // Each setItemChecked below can emit itemChanged; the flag stops AccountOptionClick from storing
  // the options while only some of them are up to date.
  fOptionsSetup = true;
  const QString control = FirstValue(QStringLiteral("userAccountControl"));
  setItemChecked(OptMustChangePassword, FirstValue(QStringLiteral("pwdLastSet")) == u"0");
  // Options from index 2 on are read from userAccountControl. "Must change" comes from pwdLastSet,
  // where "0" means yes, and "cannot change" from GetCannotChangePassword.
  for (int i = 2; i < AccountOptionCount; ++i) setItemChecked(i, AccountOptionSet(control, i));
  bool cannot = false;
  try {
    // A user not created yet has no descriptor to read.
    cannot = !fIsNew && GetCannotChangePassword(Entry());
  } catch (...) {
    // On failure the check returns to the last known state, so it does not look like a change to
    // save. The flag must be lowered before rethrowing, or later clicks on the options would be
    // ignored.
    setItemChecked(OptCannotChangePassword, fCanNotChangePwd);
    fOptionsSetup = false;
    throw;
  }
  setItemChecked(OptCannotChangePassword, cannot);
  // The check and this field now agree; CanApply and Save detect a change by comparing them.
  fCanNotChangePwd = cannot;
  fOptionsSetup = false;
  ScheduleIdle();
}

void TADUserDlg::AccountOptionClick(QListWidgetItem* Item) {
  if (fOptionsSetup) return;
  const int index = clbxAccountOptions->row(Item);
  // The option clicked last gives way: with "cannot change" ticked, ticking "must change" unticks
  // "must change" again. The flag is needed because that emits itemChanged once more. Returning
  // before StoreOptions leaves the entry as it was before the click.
  if (itemChecked(OptMustChangePassword) && itemChecked(OptCannotChangePassword)) {
    fOptionsSetup = true;
    setItemChecked(index == OptMustChangePassword ? OptMustChangePassword : OptCannotChangePassword,
                   false);
    fOptionsSetup = false;
    ShowEditorError(QStringLiteral("The options \"%1\" and \"%2\" can not be selected simultaneously!")
                        .arg(AccountOptionTexts()[OptMustChangePassword],
                             AccountOptionTexts()[OptCannotChangePassword]));
    return;
  }
  StoreOptions();
  ScheduleIdle();
}

void TADUserDlg::StoreOptions() {
  // Each attribute is set only if its value differs, so a click does not put an unchanged one into
  // the entry. The "cannot change" option is applied separately by Save through
  // SetCannotChangePassword.
  const QString pwdLastSet = FirstValue(QStringLiteral("pwdLastSet"));
  const QString newPwdLastSet = PwdLastSetFor(itemChecked(OptMustChangePassword), pwdLastSet);
  if (newPwdLastSet != pwdLastSet)
    Entry()->GetNamedAttribute(QStringLiteral("pwdLastSet"))->SetAsString(newPwdLastSet);
  std::array<bool, AccountOptionCount> checked{};
  for (int i = 0; i < AccountOptionCount; ++i) checked[size_t(i)] = itemChecked(i);
  const QString control = FirstValue(QStringLiteral("userAccountControl"));
  const QString newControl = StoreAccountOptions(control, checked);
  if (newControl != control)
    Entry()->GetNamedAttribute(QStringLiteral("userAccountControl"))->SetAsString(newControl);
}

void TADUserDlg::cbAccountLockoutClick() {
  // Only clearing the box acts: it stores "0", which Load reads as not locked.
  if (cbAccountLockout->isChecked()) return;
  Entry()->GetNamedAttribute(QStringLiteral("lockoutTime"))->SetAsString(QStringLiteral("0"));
}

// ---------------------------------------------------------------------------
// Expiry

void TADUserDlg::ShowExpiry(TDateTime Value) {
  // Load calls this with the flag already up, so the former value is restored instead of lowering
  // the flag outright.
  const bool setup = PageSetup;
  PageSetup = true;
  const TExpiryPickers p = ExpiryPickersOf(Value);
  DatePicker->setDate(p.Date);
  // The box comes before the time because unchecking it resets the picker to 00:00.
  TimeCheck->setChecked(p.TimeChecked);
  TimePicker->setTime(p.Time);
  // Called directly because toggled is emitted only when the box changes; with an equal state the
  // special text and the enabled states would not be updated.
  TimeCheckChange();
  PageSetup = setup;
}

void TADUserDlg::TimeCheckChange() {
  // Unchecked, the picker stands at 00:00, its minimum, which reads "Midnight".
  const bool at = TimeCheck->isChecked();
  const bool setup = PageSetup;
  // Resetting the time would call ExpiryChange on its own. With the flag up, the change is stored
  // at most once, by the call at the end, and not at all if the caller had the flag raised.
  PageSetup = true;
  if (!at) TimePicker->setTime(QTime(0, 0));
  TimePicker->setSpecialValueText(at ? QString() : kMidnight);
  TimePicker->setEnabled(at && rbOn->isChecked());
  PageSetup = setup;
  ExpiryChange();
}

void TADUserDlg::ExpiryChange() {
  // The enabled states follow the buttons even during setup; only storing is held back. An expiry
  // of 0 means never.
  const bool on = rbOn->isChecked();
  DatePicker->setEnabled(on);
  TimeCheck->setEnabled(on);
  TimePicker->setEnabled(on && TimeCheck->isChecked());
  if (PageSetup) return;
  SetAccountExpires(Entry(), on ? ExpiryOfPickers({DatePicker->date(), TimePicker->time(),
                                                   TimeCheck->isChecked()})
                                : 0);
}

// ---------------------------------------------------------------------------
// Photo

void TADUserDlg::ShowPhoto() {
  // Makes PageChange decode the picture only on the first visit to the page; LoadPhoto and
  // DeletePhoto redraw it themselves.
  fPhotoShown = true;
  const QByteArray jpeg = GetJpegPhoto(Entry());
  QImage image;
  // Missing bytes and bytes that do not decode as JPEG are treated alike: the placeholder text
  // returns and there is nothing to delete.
  if (jpeg.isEmpty() || !image.loadFromData(jpeg, "JPEG")) {
    Image1->setPixmap(QPixmap());
    Image1->setText(QStringLiteral("JPeg Image"));
    BtnDeletePhoto->setEnabled(false);
    return;
  }
  Image1->setPixmap(QPixmap::fromImage(image).scaled(PhotoPanel->size(), Qt::KeepAspectRatio,
                                                     Qt::SmoothTransformation));
  BtnDeletePhoto->setEnabled(true);
}

// The file's bytes are stored as they are; only a JPEG picture is taken.
void TADUserDlg::LoadPhoto(const QString& FileName) {
  try {
    const QByteArray bytes = ReadFileBytes(FileName);
    QImage image;
    // Both tests must pass before the entry is touched: the format is detected from the file's
    // content, so a PNG renamed to .jpg is refused, and a damaged JPEG fails to decode.
    if (QImageReader::imageFormat(FileName) != "jpeg" || !image.loadFromData(bytes, "JPEG"))
      throw Exception(QStringLiteral("Image format not supported!"));
    SetJpegPhoto(Entry(), bytes);
  } catch (...) {
    // Shows what the entry holds, then lets the caller's Guarded wrapper deal with the error.
    ShowPhoto();
    throw;
  }
  ShowPhoto();
}

void TADUserDlg::OpenPhotoClick() {
  const QString file = QFileDialog::getOpenFileName(
      this, QString(), QString(),
      QStringLiteral("All image files (*.gif *.jpg *.jpeg *.png *.bmp *.tif *.tiff *.emf *.wmf);;"
                     "All files (*);;GIF Image (*.gif);;JPEG Image File (*.jpg);;"
                     "JPEG Image File (*.jpeg);;Portable Network Graphics (*.png);;"
                     "Bitmaps (*.bmp);;TIFF Images (*.tif);;TIFF Images (*.tiff);;"
                     "Enhanced Metafiles (*.emf);;Metafiles (*.wmf)"));
  // A cancelled dialog returns an empty name and leaves the picture alone. A chosen file that is
  // not a JPEG is refused by LoadPhoto.
  if (!file.isEmpty()) LoadPhoto(file);
}

void TADUserDlg::DeletePhoto() {
  SetJpegPhoto(Entry(), QByteArray());
  ShowPhoto();
}

// ---------------------------------------------------------------------------
// Pages and buttons

void TADUserDlg::PageChange(int Index) {
  QWidget* page = PageControl->widget(Index);
  // A template page may have changed what the fixed pages show; the pages
  // read the options when they are shown.
  const bool left = fOnTemplatePage;
  // The signal is connected before the template pages are created, so the pointer can still be
  // null here.
  fOnTemplatePage = fTemplatePages && fTemplatePages->IsTemplatePage(page);
  // The new page is already current at this point, so Reload reads the options itself when that
  // page is the options page. The test for !left below avoids a second read.
  if (left) Guarded([this] { Reload(); })();
  if (TTemplatePanel* panel = fTemplatePages ? fTemplatePages->PanelOf(page) : nullptr)
    panel->RefreshData();
  else if (page == OptionsSheet && !left)
    Guarded([this] { ReadOptions(); })();
  else if (page == PrivateSheet && !fPhotoShown)
    ShowPhoto();
  else if (page == GroupSheet)
    GroupSheet->Open(Entry());
}

void TADUserDlg::AdditionalClick() {
  std::unique_ptr<TAdAdvancedDlg> dlg;
  {
    // The block ends the wait cursor once the dialog is built, before exec waits for the user.
    TWaitCursor wait;
    dlg = std::make_unique<TAdAdvancedDlg>(this, Entry());
  }
  dlg->exec();
  ScheduleIdle();
}

bool TADUserDlg::CanApply() const {
  // Membership and the "cannot change" option are kept outside the entry, so Unsaved alone would
  // miss them. The helper can be null.
  if (GroupSheet->Helper() && GroupSheet->Helper()->Modified()) return true;
  if (itemChecked(OptCannotChangePassword) != fCanNotChangePwd) return true;
  return Unsaved() && !cn->text().isEmpty();
}

// ---------------------------------------------------------------------------
// Writing

void TADUserDlg::Save() {
  // All checks come before the first change to the entry or the directory, and each brings up the
  // account page so that the user sees the field concerned.
  if (cn->text().trimmed().isEmpty()) {
    PageControl->setCurrentWidget(AccountSheet);
    RaiseMustHaveValue(QStringLiteral("Username"));
  }
  if (fIsNew && edPassword1->text() != edPassword2->text()) {
    PageControl->setCurrentWidget(AccountSheet);
    throw Exception(QStringLiteral("Passwords do not match!"));
  }
  // Either both halves are filled or neither is. "jdoe" with an empty domain compares false with
  // true and throws, with the focus on the half that is empty.
  if (userPrincipalName->text().isEmpty() != cbUPNDomain->currentText().isEmpty()) {
    PageControl->setCurrentWidget(AccountSheet);
    (userPrincipalName->text().isEmpty() ? static_cast<QWidget*>(userPrincipalName)
                                         : static_cast<QWidget*>(cbUPNDomain))
        ->setFocus();
    throw Exception(QStringLiteral("User logon name is incomplete!"));
  }
  if (fIsNew) {
    // The password must not travel in clear: refused before anything is sent.
    CheckPasswordTransport(Connection);
    Entry()->Setdn(NewDn(cn->text().trimmed()));
    SetAdPassword(Entry(), edPassword1->text());
  }
  if (TMembershipHelper* helper = GroupSheet->Helper())
    helper->Write();
  else
    Entry()->Write();
  fTemplatePages->Rebind();
  // Must follow the write directly: SetCannotChangePassword below can throw, and the next attempt
  // has to see an existing user.
  if (fIsNew) becomeExisting();
  // Comes last because the user must exist before its descriptor can be changed. fCanNotChangePwd
  // is updated only after success, so a failure keeps the change pending and CanApply true.
  const bool cannot = itemChecked(OptCannotChangePassword);
  if (cannot != fCanNotChangePwd) {
    SetCannotChangePassword(Entry(), cannot);
    fCanNotChangePwd = cannot;
  }
}

// What follows a failure after the add works on the user that exists: no
// second add, no password sent again.
void TADUserDlg::becomeExisting() {
  fIsNew = false;
  // Tells AfterApply that this apply created the user, since fIsNew is already false by then.
  fCreated = true;
  showPasswordFields(false);
  edPassword1->clear();
  edPassword2->clear();
  ShowLockedName(cn, cn->text());
  ShowPage(PageControl, GroupSheet, true);
}

void TADUserDlg::AfterApply() {
  // Runs its steps once, after the apply that created the user; later applies return here.
  if (!fCreated) return;
  fCreated = false;
  GroupSheet->Close();
  // The entry is read back before the panels and fields are filled from it. Selecting the
  // membership page comes last, because PageChange then opens it on the fresh entry.
  Entry()->Read();
  fTemplatePages->Rebind();
  Load();
  PageControl->setCurrentWidget(GroupSheet);
}
