/*
 * Edits a user account on tabbed pages over a single directory entry. Five view objects share that
 * entry; the bound controls are filled from it by fillPage() and write back through EditChange()
 * as the text changes, so the entry is up to date before OK. Check boxes switch the Shadow, Samba
 * and Mail features with their pages, and template pages follow the built-in ones. Since a
 * template may change the entry too, leaving its page generates the names again and refills the
 * built-in pages. Save() validates, settles the DN, writes the entry and then applies the group
 * changes.
 */
#include "accounts/ui/UserDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "accounts/InetOrg.h"
#include "accounts/Posix.h"
#include "accounts/Postfix.h"
#include "accounts/Samba.h"
#include "accounts/User.h"
#include "accounts/ui/TemplatePages.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/Misc.h"
#include "directory/ui/Misc.h"
#include "platform/Interaction.h"

namespace {

const QString kJpegCaption = QStringLiteral("JPeg Image");

}  // namespace

// adn is the container of the new user when the mode is EM_ADD, and otherwise the DN of the entry
// itself; containerDn() tells the two apart.
TUserDlg::TUserDlg(QObject* AOwner, const QString& adn, TConnection* AConnection, TEditMode Mode)
    : TEditorDlg(AOwner, AConnection, adn), ParentDn(adn), Connection(AConnection), fMode(Mode) {
  setObjectName(QStringLiteral("UserDlg"));
  setWindowTitle(QStringLiteral("Create User"));
  fTranscodeList = TranscodeList(
      GlobalConfig ? GlobalConfig->ReadString(TranscodeTableKey, DefaultTranscodeTable)
                   : DefaultTranscodeTable);

  // The views exist before the pages, whose handlers call them, and before the template callbacks
  // further down.
  fPosixAccount = std::make_unique<TPosixAccount>(Entry());
  fInetOrgPerson = std::make_unique<TInetOrgPerson>(Entry());
  fShadowAccount = std::make_unique<TShadowAccount>(Entry());
  fSambaAccount = std::make_unique<TSamba3Account>(Entry());
  fMailAccount = std::make_unique<TMailUser>(Entry());

  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  // The order of these calls is the order of the tabs. The page constants are compared with tab
  // indexes, and an index above GroupPage is taken for a template page, so a new built-in page
  // needs its constant and its place here changed together.
  buildAccountSheet();
  buildShadowSheet();
  buildSambaSheet();
  buildMailSheet();
  buildOfficeSheet();
  buildPrivateSheet();
  buildGroupSheet();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl, 1);
  layout->addLayout(OkCancelRow(this, OKBtn, CancelBtn));

  // Comes after the layout is set, because setTabShown() adds its margins to the minimum width.
  setTabShown(ShadowSheet, false);
  setTabShown(SambaSheet, false);
  setTabShown(MailSheet, false);
  fTemplatePages = std::make_unique<TTemplatePages>(CheckListBox, PageControl, Entry());
  // Lower case, as removeBrought() lowers a class name before it looks it up here.
  fTemplatePages->KeptClasses = {QStringLiteral("top"), QStringLiteral("inetorgperson"),
                                 QStringLiteral("posixaccount")};
  // Answers for the two views whose classes are kept. Attributes of the Shadow, Samba and Mail
  // views are not held back, so they can go along with a template that brought them.
  fTemplatePages->KeepsAttribute = [this](const QString& Name) {
    return fInetOrgPerson->HasProperty(Name) || fPosixAccount->HasProperty(Name);
  };
  // A class of a feature switches the feature off, with its attributes and page.
  fTemplatePages->OnClassRemoved = [this](const QString& Class) {
    // Unticking emits toggled just when the box was ticked, so a class whose feature is already
    // off causes nothing further.
    const std::pair<TPropertyObject*, QCheckBox*> features[] = {
        {fMailAccount.get(), cbMail}, {fShadowAccount.get(), cbShadow},
        {fSambaAccount.get(), cbSamba}};
    for (const auto& [view, box] : features)
      if (Class.compare(view->ObjectClass(), Qt::CaseInsensitive) == 0) box->setChecked(false);
  };
  fTemplatePages->Fill(QStringLiteral("user"));

  TAccount* account = Connection->Account();
  if (fMode == EM_MODIFY) {
    // Everything below looks at the entry's values: the views' Activated(), the fields and the
    // template matching. The read therefore comes first.
    Entry()->Read();
    fStoredUid = fPosixAccount->uid();
    // An account without the person class has no use for the business and personal fields, so
    // their pages are hidden.
    if (!fInetOrgPerson->Activated()) {
      setTabShown(OfficeSheet, false);
      setTabShown(PrivateSheet, false);
    }
    fillPage(AccountSheet);
    fillPage(OfficeSheet);
    fillPage(PrivateSheet);
    fillMailList();
    // A box that becomes ticked runs its toggled handler, connected in buildAccountSheet(); one
    // that stays unticked emits nothing, and its page remains hidden as set above.
    cbShadow->setChecked(fShadowAccount->Activated());
    cbSamba->setChecked(fSambaAccount->Activated());
    cbMail->setChecked(fMailAccount->Activated());
    setWindowTitle(PropertiesCaption(fPosixAccount->uid()));
    fTemplatePages->Autoload();
  } else {
    fPosixAccount->New();
    fInetOrgPerson->New();
    // Without the key no group is preset: gid 0 is the root group, and the
    // operator is asked for the primary group instead.
    const int gid = account ? account->ReadInteger(UserKeys::Group, -1) : -1;
    // A configured 0 is still accepted here. A missing key reads as -1 and leaves the number
    // unset, which ValidateInput() reports when the user presses OK.
    if (gid >= 0) fPosixAccount->SetGidNumber(gid);
    // Not inside fillPage(), so the text change passes through EditChange() into the new entry.
    loginShell->setText(accountString(UserKeys::LoginShell));
    // Today's date is just a starting point for the picker; without the blocker it would run
    // DateTimePickerChange() as if the user had chosen an expiry date.
    const QSignalBlocker block(DateTimePicker);
    DateTimePicker->setDate(QDate::currentDate());
  }
  const int kind = account ? account->ReadInteger(UserKeys::LastMemberOf, 0) : 0;
  // A stored index that no longer fits, such as -1 or GroupKindCount, falls back to 0, the entry
  // for all groups.
  cbxGroups->setCurrentIndex(kind >= 0 && kind < GroupKindCount ? kind : 0);
  updateGroupButtons();

  // Connected after the pages are built and filled, so tab changes during construction run no page
  // code. The page being left is handled before the new one, which then shows what a template
  // changed. fCurrentPage is updated ahead of both, so a further tab change made by them starts
  // from the right page.
  connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) {
    const int from = fCurrentPage;
    fCurrentPage = index;
    if (from > GroupPage) PageControlChanging(from);
    PageControlChange(index);
  });
  sn->installEventFilter(this);
  uid->installEventFilter(this);
  JpegPanel->setAcceptDrops(true);
  JpegPanel->installEventFilter(this);
  setMinimumHeight(451);
}

TUserDlg::~TUserDlg() = default;

// --- The form -----------------------------------------------------------------

void TUserDlg::Bind(QWidget* Control, QWidget* Page) {
  // fillPage() walks this list to find the controls of a page. The object name of a control
  // doubles as the name of its attribute.
  fBound.emplace_back(Control, Page);
  if (auto* edit = qobject_cast<QLineEdit*>(Control)) {
    connect(edit, &QLineEdit::textChanged, this, [this, edit] { EditChange(edit); });
    // textChanged also fires for text set by code, textEdited just for input by the user. fTyped
    // thus tells entered fields from filled ones, which generateNames(), uidExit() and Save()
    // depend on.
    connect(edit, &QLineEdit::textEdited, this, [this, edit] { fTyped.insert(edit); });
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(Control)) {
    connect(memo, &QPlainTextEdit::textChanged, this, [this, memo] { EditChange(memo); });
  }
}

QWidget* TUserDlg::addSheet(const char* Name, const QString& Caption) {
  auto* sheet = new QWidget;
  sheet->setObjectName(QString::fromLatin1(Name));
  PageControl->addTab(sheet, Caption);
  return sheet;
}

void TUserDlg::setTabShown(QWidget* Page, bool Shown) {
  ShowPage(PageControl, Page, Shown);
  // The tabs stay in sight: the dialog is at least as wide as their row.
  const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
  // A tab row of 420 with margins of 9 on both sides gives 420 + 9 + 9 + 4 = 442. A row of 300
  // would give 322, so the floor of 394 applies.
  setMinimumWidth(std::max(
      394, PageControl->tabBar()->sizeHint().width() + margins.left() + margins.right() + 4));
}

void TUserDlg::buildAccountSheet() {
  AccountSheet = addSheet("AccountSheet", QStringLiteral("&Account"));
  TFieldGrid fields(AccountSheet);
  givenName = BoundEdit(AccountSheet, "givenName");
  initials = BoundEdit(AccountSheet, "initials");
  sn = BoundEdit(AccountSheet, "sn");
  displayName = BoundEdit(AccountSheet, "displayName");
  uid = BoundEdit(AccountSheet, "uid");
  loginShell = BoundEdit(AccountSheet, "loginShell");
  homeDirectory = BoundEdit(AccountSheet, "homeDirectory");
  gecos = BoundEdit(AccountSheet, "gecos");
  initials->setMaximumWidth(60);
  fields.Add({{QStringLiteral("&First name:"), givenName},
              {QStringLiteral("&Initials:"), initials, 1},
              {QStringLiteral("&Second name:"), sn, 0, 2},
              {QStringLiteral("&Display name:"), displayName, 0, 2},
              {QStringLiteral("&Username:"), uid, 0, 2},
              {QStringLiteral("&Login shell:"), loginShell, 0, 2},
              {QStringLiteral("&Home Directory:"), homeDirectory, 0, 2},
              {QStringLiteral("Gecos:"), gecos, 0, 2}});

  auto* properties = new QGroupBox(QStringLiteral("Account properties"), AccountSheet);
  cbShadow = new QCheckBox(QStringLiteral("Shadow Account"), properties);
  cbShadow->setObjectName(QStringLiteral("cbShadow"));
  cbSamba = new QCheckBox(QStringLiteral("Samba Account"), properties);
  cbSamba->setObjectName(QStringLiteral("cbSamba"));
  cbMail = new QCheckBox(QStringLiteral("Mail Account"), properties);
  cbMail->setObjectName(QStringLiteral("cbMail"));
  CheckListBox = new QListWidget(properties);
  CheckListBox->setObjectName(QStringLiteral("CheckListBox"));
  // Sorted rows do not follow the order in which the templates were added, which is why each row
  // carries its template index as data.
  CheckListBox->setSortingEnabled(true);
  // Stays disabled unless Fill() finds a template for users.
  CheckListBox->setEnabled(false);
  auto* boxes = new QVBoxLayout;
  boxes->addWidget(cbShadow);
  boxes->addWidget(cbSamba);
  boxes->addWidget(cbMail);
  boxes->addStretch(1);
  auto* row = new QHBoxLayout(properties);
  row->addLayout(boxes);
  row->addWidget(CheckListBox, 1);
  // toggled instead of clicked: the constructor and OnClassRemoved tick and untick these boxes
  // from code, and the pages have to follow then as well.
  connect(cbShadow, &QCheckBox::toggled, this, &TUserDlg::cbShadowClick);
  connect(cbSamba, &QCheckBox::toggled, this, &TUserDlg::cbSambaClick);
  connect(cbMail, &QCheckBox::toggled, this, &TUserDlg::cbMailClick);

  auto* layout = new QVBoxLayout(AccountSheet);
  layout->addLayout(fields.Grid());
  layout->addWidget(properties, 1);
}

void TUserDlg::buildShadowSheet() {
  ShadowSheet = addSheet("ShadowSheet", QStringLiteral("Shadow"));
  RadioGroup1 = new QGroupBox(QStringLiteral("&Account expires"), ShadowSheet);
  RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
  rbExpireNever = new QRadioButton(QStringLiteral("Never"), RadioGroup1);
  rbExpireNever->setObjectName(QStringLiteral("rbExpireNever"));
  rbExpireNever->setChecked(true);
  rbExpireOn = new QRadioButton(QStringLiteral("On:"), RadioGroup1);
  rbExpireOn->setObjectName(QStringLiteral("rbExpireOn"));
  DateTimePicker = new QDateEdit(RadioGroup1);
  DateTimePicker->setObjectName(QStringLiteral("DateTimePicker"));
  DateTimePicker->setCalendarPopup(true);
  // Matches the choice of "Never" above, where no date applies.
  DateTimePicker->setEnabled(false);
  auto* expiry = new QGridLayout(RadioGroup1);
  expiry->addWidget(rbExpireNever, 0, 0);
  expiry->addWidget(rbExpireOn, 1, 0);
  expiry->addWidget(DateTimePicker, 1, 1);
  expiry->setColumnStretch(2, 1);
  // clicked comes from the user alone, so setting a radio button from code does not run the
  // handler.
  connect(rbExpireNever, &QRadioButton::clicked, this, &TUserDlg::RadioGroup1Click);
  connect(rbExpireOn, &QRadioButton::clicked, this, &TUserDlg::RadioGroup1Click);
  connect(DateTimePicker, &QDateEdit::dateChanged, this, &TUserDlg::DateTimePickerChange);

  auto* properties = new QGroupBox(QStringLiteral("Shadow Properties"), ShadowSheet);
  TFieldGrid fields(properties);
  ShadowMin = BoundEdit(ShadowSheet, "ShadowMin");
  ShadowWarning = BoundEdit(ShadowSheet, "ShadowWarning");
  ShadowMax = BoundEdit(ShadowSheet, "ShadowMax");
  ShadowLastChange = BoundEdit(ShadowSheet, "ShadowLastChange");
  // EditChange() leaves read-only boxes out, so what is shown here is not written back by it.
  ShadowLastChange->setReadOnly(true);
  ShadowInactive = BoundEdit(ShadowSheet, "ShadowInactive");
  fields.Add({{QStringLiteral("Min Shadow:"), ShadowMin},
              {QStringLiteral("Shadow warning:"), ShadowWarning},
              {QStringLiteral("Max Shadow:"), ShadowMax},
              {QStringLiteral("Last change:"), ShadowLastChange},
              {QStringLiteral("Shadow Inactive:"), ShadowInactive}});
  properties->setLayout(fields.Grid());

  auto* layout = new QVBoxLayout(ShadowSheet);
  layout->addWidget(RadioGroup1);
  layout->addWidget(properties);
  layout->addStretch(1);
}

void TUserDlg::buildSambaSheet() {
  SambaSheet = addSheet("SambaSheet", QStringLiteral("&Samba"));
  TFieldGrid fields(SambaSheet);
  cbDomain = new QComboBox(SambaSheet);
  cbDomain->setObjectName(QStringLiteral("cbDomain"));
  sambaHomePath = BoundEdit(SambaSheet, "sambaHomePath");
  sambaHomeDrive = new QComboBox(SambaSheet);
  sambaHomeDrive->setObjectName(QStringLiteral("sambaHomeDrive"));
  // Gives the 24 entries "C:" to "Z:", with "C:" at index 0.
  for (char d = 'C'; d <= 'Z'; ++d) sambaHomeDrive->addItem(QStringLiteral("%1:").arg(QChar(d)));
  // A combo box selects its first item when it is filled. Going back to -1 shows that no drive is
  // set, and as the signal is connected further down, nothing is written to the entry.
  sambaHomeDrive->setCurrentIndex(-1);
  sambaLogonScript = BoundEdit(SambaSheet, "sambaLogonScript");
  sambaProfilePath = BoundEdit(SambaSheet, "sambaProfilePath");
  description = BoundMemo(SambaSheet, "description");
  fields.Add({{QStringLiteral("&Domain:"), cbDomain},
              {QStringLiteral("&Home Share:"), sambaHomePath},
              {QStringLiteral("H&ome Drive:"), sambaHomeDrive},
              {QStringLiteral("S&cript:"), sambaLogonScript},
              {QStringLiteral("&Profile path:"), sambaProfilePath},
              {QStringLiteral("D&escription:"), description}});
  connect(cbDomain, &QComboBox::currentIndexChanged, this, &TUserDlg::cbDomainChange);
  connect(sambaHomeDrive, &QComboBox::currentIndexChanged, this, &TUserDlg::sambaHomeDriveChange);

  cbPwdCantChange = new QCheckBox(QStringLiteral("User can &not change the password"), SambaSheet);
  cbPwdCantChange->setObjectName(QStringLiteral("cbPwdCantChange"));
  BtnAdvanced = NamedButton(SambaSheet, "BtnAdvanced", QStringLiteral("&Advanced..."));
  cbPwdMustChange =
      new QCheckBox(QStringLiteral("User &must change the password on next logon"), SambaSheet);
  cbPwdMustChange->setObjectName(QStringLiteral("cbPwdMustChange"));
  cbAccntDisabled = new QCheckBox(QStringLiteral("Account is &disabled"), SambaSheet);
  cbAccntDisabled->setObjectName(QStringLiteral("cbAccntDisabled"));
  connect(cbPwdCantChange, &QCheckBox::toggled, this, &TUserDlg::cbPwdCantChangeClick);
  connect(cbPwdMustChange, &QCheckBox::toggled, this, &TUserDlg::cbPwdMustChangeClick);
  // Unlike the two boxes above, this one reacts to clicks alone, so ticking it from code does not
  // run the handler.
  connect(cbAccntDisabled, &QCheckBox::clicked, this, &TUserDlg::cbAccntDisabledClick);
  connect(BtnAdvanced, &QPushButton::clicked, this, &TUserDlg::BtnAdvancedClick);

  auto* cantChange = new QHBoxLayout;
  cantChange->addWidget(cbPwdCantChange, 1);
  cantChange->addWidget(BtnAdvanced);
  auto* layout = new QVBoxLayout(SambaSheet);
  layout->addLayout(fields.Grid());
  layout->addLayout(cantChange);
  layout->addWidget(cbPwdMustChange);
  layout->addWidget(cbAccntDisabled);
  layout->addStretch(1);
}

void TUserDlg::buildMailSheet() {
  MailSheet = addSheet("MailSheet", QStringLiteral("&Mail"));
  TFieldGrid fields(MailSheet);
  maildrop = BoundEdit(MailSheet, "maildrop");
  fields.Add({QStringLiteral("Maildrop:"), maildrop});

  MailAddresses = new QWidget(MailSheet);
  MailAddresses->setObjectName(QStringLiteral("MailAddresses"));
  mail = new QListWidget(MailAddresses);
  mail->setObjectName(QStringLiteral("mail"));
  auto* label = new QLabel(QStringLiteral("E-Mail Addresses:"), MailAddresses);
  label->setBuddy(mail);
  AddMailBtn = NamedButton(MailAddresses, "AddMailBtn", QStringLiteral("&Add"));
  EditMailBtn = NamedButton(MailAddresses, "EditMailBtn", QStringLiteral("&Edit"));
  DelMailBtn = NamedButton(MailAddresses, "DelMailBtn", QStringLiteral("&Remove"));
  fMailGrid = new QGridLayout(MailAddresses);
  fMailGrid->setContentsMargins(0, 0, 0, 0);
  // The grid holds just the label for now. moveMailAddresses() places the list and the buttons,
  // since their arrangement depends on the page.
  fMailGrid->addWidget(label, 0, 0, 1, 4);
  fMailList =
      new TTextListEditor(mail, AddMailBtn, EditMailBtn, DelMailBtn, QStringLiteral("Add Address"),
                          QStringLiteral("Edit Address"), QStringLiteral("SMTP Address:"));
  fMailList->OnPreset = [this] { return mailAddressPreset(); };
  fMailList->OnAdd = [this](const QString& address) { fMailAccount->AddAddress(address); };
  // The old address goes first. The other way round, an edit that leaves the text as it was could
  // remove the address it had just added.
  fMailList->OnEdit = [this](const QString& old, const QString& address) {
    fMailAccount->RemoveAddress(old);
    fMailAccount->AddAddress(address);
  };
  fMailList->OnRemove = [this](const QString& address) { fMailAccount->RemoveAddress(address); };
  connect(mail, &QListWidget::itemDoubleClicked, fMailList, &TTextListEditor::Edit);

  fMailHome = new QVBoxLayout(MailSheet);
  fMailHome->addLayout(fields.Grid());
  fMailHome->addWidget(MailAddresses, 1);
  // Runs while fOfficeMailHome is still unset, which moveMailAddresses() allows for.
  moveMailAddresses(MailSheet);
}

void TUserDlg::buildOfficeSheet() {
  OfficeSheet = addSheet("OfficeSheet", QStringLiteral("&Business"));
  TFieldGrid fields(OfficeSheet);
  o = BoundEdit(OfficeSheet, "o");
  title = BoundEdit(OfficeSheet, "title");
  postalAddress = BoundMemo(OfficeSheet, "postalAddress");
  physicalDeliveryOfficeName = BoundEdit(OfficeSheet, "physicalDeliveryOfficeName");
  telephoneNumber = BoundEdit(OfficeSheet, "telephoneNumber");
  l = BoundEdit(OfficeSheet, "l");
  facsimileTelephoneNumber = BoundEdit(OfficeSheet, "facsimileTelephoneNumber");
  st = BoundEdit(OfficeSheet, "st");
  postalCode = BoundEdit(OfficeSheet, "postalCode");
  pager = BoundEdit(OfficeSheet, "pager");
  fields.Add({{QStringLiteral("C&ompany:"), o, 0, 2},
              {QStringLiteral("P&osition:"), title, 0, 2},
              {QStringLiteral("&Street:"), postalAddress, 0, 2},
              {QStringLiteral("&Office:"), physicalDeliveryOfficeName},
              {QStringLiteral("P&hone:"), telephoneNumber, 1},
              {QStringLiteral("&City:"), l},
              {QStringLiteral("&Fax:"), facsimileTelephoneNumber, 1},
              {QStringLiteral("State/&Province:"), st},
              {QStringLiteral("P&ager:"), pager, 1},
              {QStringLiteral("&Zip Code:"), postalCode}});
  // Item 0 is the grid and item 1 the stretch; moveMailAddresses() inserts the address block at
  // index 1, between the two.
  fOfficeMailHome = new QVBoxLayout(OfficeSheet);
  fOfficeMailHome->addLayout(fields.Grid());
  fOfficeMailHome->addStretch(1);
}

void TUserDlg::buildPrivateSheet() {
  PrivateSheet = addSheet("PrivateSheet", QStringLiteral("&Personal"));
  TFieldGrid fields(PrivateSheet);
  homePostalAddress = BoundMemo(PrivateSheet, "homePostalAddress");
  homePhone = BoundEdit(PrivateSheet, "homePhone");
  otherFacsimiletelephoneNumber = BoundEdit(PrivateSheet, "otherFacsimiletelephoneNumber");
  // Shown for information: EditChange() skips a read-only box.
  otherFacsimiletelephoneNumber->setReadOnly(true);
  mobile = BoundEdit(PrivateSheet, "mobile");
  fields.Add({{QStringLiteral("&Address:"), homePostalAddress},
              {QStringLiteral("&Phone:"), homePhone},
              {QStringLiteral("&Fax:"), otherFacsimiletelephoneNumber},
              {QStringLiteral("&Mobile:"), mobile}});

  JpegPanel = new QLabel(kJpegCaption, PrivateSheet);
  JpegPanel->setObjectName(QStringLiteral("JpegPanel"));
  JpegPanel->setFrameShape(QFrame::StyledPanel);
  JpegPanel->setAlignment(Qt::AlignCenter);
  // The fixed size is also the box that showPhoto() and LoadPicture() scale a picture into.
  JpegPanel->setFixedSize(160, 160);
  OpenPictureBtn = NamedButton(PrivateSheet, "OpenPictureBtn", QStringLiteral("Open..."));
  DeleteJpegBtn = NamedButton(PrivateSheet, "DeleteJpegBtn", QStringLiteral("Delete"));
  DeleteJpegBtn->setEnabled(false);
  connect(OpenPictureBtn, &QPushButton::clicked, this, &TUserDlg::OpenPictureBtnClick);
  connect(DeleteJpegBtn, &QPushButton::clicked, this, &TUserDlg::DeleteJpegBtnClick);
  auto* photoButtons = new QVBoxLayout;
  photoButtons->addWidget(OpenPictureBtn);
  photoButtons->addWidget(DeleteJpegBtn);
  photoButtons->addStretch(1);
  auto* photo = new QHBoxLayout;
  photo->addWidget(JpegPanel);
  photo->addLayout(photoButtons);
  photo->addStretch(1);
  // The four fields above fill rows 0 to 3, so the photo takes row 4. Another field in that list
  // means moving this row down.
  fields.Grid()->addWidget(new QLabel(QStringLiteral("Photo:"), PrivateSheet), 4, 0, Qt::AlignTop);
  fields.Grid()->addLayout(photo, 4, 1);

  auto* layout = new QVBoxLayout(PrivateSheet);
  layout->addLayout(fields.Grid());
  layout->addStretch(1);
}

void TUserDlg::buildGroupSheet() {
  GroupSheet = addSheet("GroupSheet", QStringLiteral("&Membership"));
  edGidNumber = new QLineEdit(GroupSheet);
  edGidNumber->setObjectName(QStringLiteral("edGidNumber"));
  // The number is set through the button beside it, which is also where ValidateInput() puts the
  // focus when no group is chosen.
  edGidNumber->setReadOnly(true);
  PrimaryGroupBtn = NamedButton(GroupSheet, "PrimaryGroupBtn", QStringLiteral("&Set..."));
  GroupList = new QTreeWidget(GroupSheet);
  GroupList->setObjectName(QStringLiteral("GroupList"));
  fGroupRows = new TMemberList(GroupList);
  // Freed after the list, not while the list is being taken down: its sorter
  // gives the list's header back its own settings.
  fGroupRows->setParent(this);
  GroupList->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Description")});
  GroupList->setSelectionMode(QAbstractItemView::SingleSelection);
  GroupList->header()->resizeSection(0, 160);
  GroupList->header()->resizeSection(1, 250);
  AddGroupBtn = NamedButton(GroupSheet, "AddGroupBtn", QStringLiteral("&Add"));
  RemoveGroupBtn = NamedButton(GroupSheet, "RemoveGroupBtn", QStringLiteral("&Remove"));
  RemoveGroupBtn->setEnabled(false);
  cbxGroups = new QComboBox(GroupSheet);
  cbxGroups->setObjectName(QStringLiteral("cbxGroups"));
  // The position in this list is what storeLastMemberOf() saves and the constructor reads back.
  // Reordering the items would give saved settings another meaning.
  cbxGroups->addItems({QStringLiteral("All groups"), QStringLiteral("Posix groups"),
                       QStringLiteral("Samba groups"), QStringLiteral("Mail groups")});
  // The four handlers here go through guarded() because Qt does not support exceptions that leave
  // a slot.
  connect(PrimaryGroupBtn, &QPushButton::clicked, this,
          [this] { guarded([this] { PrimaryGroupBtnClick(); }); });
  connect(AddGroupBtn, &QPushButton::clicked, this,
          [this] { guarded([this] { AddGroupBtnClick(); }); });
  connect(RemoveGroupBtn, &QPushButton::clicked, this,
          [this] { guarded([this] { RemoveGroupBtnClick(); }); });
  connect(cbxGroups, &QComboBox::currentIndexChanged, this,
          [this] { guarded([this] { cbxGroupsChange(); }); });

  auto* primaryLabel = new QLabel(QStringLiteral("&Primary group:"), GroupSheet);
  primaryLabel->setBuddy(edGidNumber);
  auto* memberLabel = new QLabel(QStringLiteral("M&ember:"), GroupSheet);
  memberLabel->setBuddy(GroupList);
  auto* primary = new QHBoxLayout;
  primary->addWidget(edGidNumber, 1);
  primary->addWidget(PrimaryGroupBtn);
  auto* listButtons = new QHBoxLayout;
  listButtons->addWidget(AddGroupBtn);
  listButtons->addWidget(RemoveGroupBtn);
  listButtons->addStretch(1);
  listButtons->addWidget(cbxGroups);
  auto* layout = new QVBoxLayout(GroupSheet);
  layout->addWidget(primaryLabel);
  layout->addLayout(primary);
  layout->addWidget(memberLabel);
  layout->addWidget(GroupList, 1);
  layout->addLayout(listButtons);
}

// --- Attribute binding --------------------------------------------------------

void TUserDlg::fillPage(QWidget* Page) {
  // The old value is put back at the end, so a call made while PageSetup is already set does not
  // clear it too early.
  const bool setup = PageSetup;
  PageSetup = true;
  auto textOf = [this](const QString& name) { return FirstValue(Entry(), name); };
  for (const auto& [control, page] : fBound) {
    if (page != Page) continue;
    const QString text = textOf(control->objectName());
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      // Setting equal text would still move the cursor and drop the undo history, so an unchanged
      // field is left alone.
      if (edit->text() != text) edit->setText(text);
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
      const QString lines = MemoText(text);
      if (memo->toPlainText() != lines) memo->setPlainText(lines);
    }
  }
  // Bind() connects line edits and memos, so the combo box is filled separately. "H:" selects
  // index 5, counted from "C:" at 0; a missing or unlisted value gives -1 and clears the
  // selection.
  if (Page == SambaSheet)
    sambaHomeDrive->setCurrentIndex(
        sambaHomeDrive->findText(textOf(sambaHomeDrive->objectName()), Qt::MatchExactly));
  PageSetup = setup;
}

void TUserDlg::fillMailList() {
  mail->clear();
  // The addresses are read through the person view, while the list editor changes them through the
  // mail view. Both work on the same entry, so a refill shows those changes.
  mail->addItems(SplitCommaText(fInetOrgPerson->Mail()));
}

void TUserDlg::EditChange(QWidget* Control) {
  // Comes before the early returns, so the group buttons also follow text that fillPage() sets.
  updateGroupButtons();
  // During a fill the text has just come from the entry, and writing it back would turn reading
  // into editing.
  if (PageSetup) return;
  QString text;
  if (auto* edit = qobject_cast<QLineEdit*>(Control)) {
    if (edit->isReadOnly()) return;
    // Outer blanks are dropped for the entry but stay in the box: "  ab " is stored as "ab" until
    // a later fill shows it that way.
    text = edit->text().trimmed();
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(Control)) {
    // Lines are kept as a postal address keeps them, between "$".
    text = StoredText(memo).trimmed();
  }
  Entry()->GetNamedAttribute(Control->objectName())->SetAsString(text);
}

void TUserDlg::setBox(QLineEdit* Box, const QString& Text) {
  // setText() emits textChanged, so the value reaches the entry through EditChange(), but it emits
  // no textEdited. The field is therefore marked by hand, and a generated user name counts as
  // typed in uidExit() and Save().
  Box->setText(Text);
  fTyped.insert(Box);
}

TNameParts TUserDlg::nameParts() const {
  // Taken from the boxes and not from the entry, so callers need the boxes filled first.
  return {givenName->text(), sn->text(), uid->text(), accountString(UserKeys::NetbiosName)};
}

QString TUserDlg::accountString(const QString& Key) const {
  TAccount* account = Connection->Account();
  // Without an account every setting reads as an empty string.
  return account ? account->ReadString(Key, QString()) : QString();
}

QString TUserDlg::ExpandNameFormat(const QString& Format) const {
  // The leading :: is needed: inside the class the plain name finds this method, which takes one
  // argument, and hides the free function.
  return ::ExpandNameFormat(Format, nameParts());
}

QString TUserDlg::TranscodeName(const QString& Name) const {
  return ::TranscodeName(Name, fTranscodeList);
}

// --- Generated names --------------------------------------------------------

bool TUserDlg::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == JpegPanel) {
    // A handled drop is consumed here. Leaving a field is just noticed, and the event goes on to
    // the base class so that the focus moves as usual.
    if (PictureDropEvent(Event, [this](const QString& File) { LoadPicture(File); })) return true;
  } else if (IsFieldExit(Event)) {
    if (Watched == sn) snExit();
    if (Watched == uid) uidExit();
  }
  return QDialog::eventFilter(Watched, Event);
}

void TUserDlg::snExit() {
  guarded([this] { generateNames(); });
}

void TUserDlg::generateNames() {
  // The boxes are brought up to date with the entry first, because a template page may have
  // changed the names that the formats below are expanded from.
  fillPage(AccountSheet);
  fillPage(OfficeSheet);
  fillPage(PrivateSheet);
  fillMailList();
  // With a second name that was just loaded, nothing is generated, so opening an existing account
  // does not rewrite its display name.
  if (!fTyped.contains(sn)) return;
  QString userName;
  if (!givenName->text().isEmpty()) {
    userName = ExpandNameFormat(accountString(UserKeys::UserName)).toLower();
    setBox(displayName, ExpandNameFormat(accountString(UserKeys::DisplayName)));
  } else {
    // Without a first name the formats are not used for these two: a second name "Hill" gives
    // "hill" as display name and as the proposed user name.
    userName = sn->text().toLower();
    setBox(displayName, userName);
  }
  // A user name that is already there stays, together with its home directory. Changing the second
  // name later still renews the display name.
  if (uid->text().isEmpty()) {
    setBox(uid, TranscodeName(userName));
    // Has to follow the line above, since nameParts() reads the user name from its box.
    setBox(homeDirectory, ExpandNameFormat(accountString(UserKeys::HomeDir)));
    if (cbSamba->isChecked()) SambaSetup();
  }
}

void TUserDlg::uidExit() {
  // Just passing through the field changes nothing, so Samba and mail values of an existing
  // account are kept until its user name is edited.
  if (!fTyped.contains(uid)) return;
  guarded([this] {
    if (cbSamba->isChecked()) SambaSetup();
    if (cbMail->isChecked()) MailSetup();
  });
}

// --- Pages ----------------------------------------------------------------------

void TUserDlg::PageControlChange(int Index) {
  switch (Index) {
    // The photo is decoded and the membership shown when their page is opened, which keeps that
    // work out of opening the dialog.
    case PrivatePage:
      showPhoto();
      break;
    case OfficePage:
      moveMailAddresses(OfficeSheet);
      break;
    case MailPage:
      moveMailAddresses(MailSheet);
      break;
    case GroupPage:
      guarded([this] { showMembership(); });
      break;
    default:
      break;
  }
}

// A template page may have changed the entry: the names, the features that
// are on and the built-in pages follow it.
void TUserDlg::PageControlChanging(int Index) {
  (void)Index;
  guarded([this] {
    // The names come first because the setups below may use the user name, and the fills come last
    // so that the pages show what all of them left in the entry.
    generateNames();
    if (cbShadow->isChecked()) ShadowSetup();
    if (cbSamba->isChecked()) SambaSetup();
    if (cbMail->isChecked()) MailSetup();
    for (QWidget* page :
         {AccountSheet, ShadowSheet, SambaSheet, MailSheet, OfficeSheet, PrivateSheet})
      fillPage(page);
  });
}

void TUserDlg::moveMailAddresses(QWidget* Page) {
  // The Mail and Business pages share one address block, so it is taken out of its old place
  // before it is put in the new one. Removing a widget from a layout that does not hold it does
  // nothing.
  fMailHome->removeWidget(MailAddresses);
  // Built after the Mail page.
  if (fOfficeMailHome) fOfficeMailHome->removeWidget(MailAddresses);
  fMailGrid->removeWidget(mail);
  for (QWidget* b : {AddMailBtn, EditMailBtn, DelMailBtn}) fMailGrid->removeWidget(b);
  if (Page == OfficeSheet) {
    // The list with the buttons in a column beside it.
    fMailGrid->addWidget(mail, 1, 0, 4, 1);
    fMailGrid->addWidget(AddMailBtn, 1, 1);
    fMailGrid->addWidget(EditMailBtn, 2, 1);
    fMailGrid->addWidget(DelMailBtn, 3, 1);
    // The grid remembers stretch factors, so both branches set both columns; otherwise the factor
    // of the previous arrangement would remain.
    fMailGrid->setColumnStretch(0, 1);
    fMailGrid->setColumnStretch(3, 0);
    fOfficeMailHome->insertWidget(1, MailAddresses, 1);
  } else {
    // The list over the buttons in a row.
    fMailGrid->addWidget(mail, 1, 0, 1, 4);
    fMailGrid->addWidget(AddMailBtn, 2, 0);
    fMailGrid->addWidget(EditMailBtn, 2, 1);
    fMailGrid->addWidget(DelMailBtn, 2, 2);
    fMailGrid->setColumnStretch(0, 0);
    fMailGrid->setColumnStretch(3, 1);
    fMailHome->insertWidget(1, MailAddresses, 1);
  }
  // A widget that gets a new parent is hidden by Qt, which happens when the block moves to the
  // other page.
  MailAddresses->show();
}

// --- Photo ------------------------------------------------------------------------

void TUserDlg::showPhoto() {
  // Once only: after Delete the view still holds the picture it loaded.
  if (fPhotoShown) return;
  // Set before the picture is looked at, so a missing or unreadable one is not tried again on each
  // visit. In that case the caption stays and Delete remains disabled.
  fPhotoShown = true;
  const QByteArray bytes = fInetOrgPerson->JPegPhoto();
  QImage image;
  if (bytes.isEmpty() || !image.loadFromData(bytes)) return;
  // The proportions are kept: a picture of 640 by 480 is shown at 160 by 120 in the panel of 160
  // by 160.
  JpegPanel->setPixmap(QPixmap::fromImage(
      image.scaled(JpegPanel->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  DeleteJpegBtn->setEnabled(true);
}

void TUserDlg::LoadPicture(const QString& FileName) {
  guarded([&] {
    QImageReader reader(FileName);
    // Both checks throw before anything is changed, so a refused file leaves the current photo in
    // the panel and in the entry.
    if (reader.format() != "jpeg")
      throw Exception(
          QStringLiteral("Invalid picture type: \"%1\" is not a JPEG picture!").arg(FileName));
    const QByteArray bytes = ReadFileBytes(FileName);
    QImage image;
    if (!image.loadFromData(bytes, "JPEG"))
      throw Exception(QStringLiteral("The JPEG picture \"%1\" cannot be read!").arg(FileName));
    // A later visit to the page then keeps this picture instead of loading again.
    fPhotoShown = true;
    // The bytes of the file are stored as they are; just the copy in the panel is scaled.
    fInetOrgPerson->SetJPegPhoto(bytes);
    JpegPanel->setPixmap(QPixmap::fromImage(
        image.scaled(JpegPanel->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    DeleteJpegBtn->setEnabled(true);
  });
}

void TUserDlg::OpenPictureBtnClick() {
  const QString file =
      QFileDialog::getOpenFileName(this, QStringLiteral("Open"), QString(),
                                   QStringLiteral("JPEG pictures (*.jpg *.jpeg);;All files (*)"));
  // The name is empty when the file dialog was cancelled.
  if (!file.isEmpty()) LoadPicture(file);
}

void TUserDlg::DeleteJpegBtnClick() {
  fPhotoShown = true;
  JpegPanel->clear();
  JpegPanel->setText(kJpegCaption);
  // Empties the photo in the view; the directory follows when Save() writes the entry.
  fInetOrgPerson->SetJPegPhoto({});
  DeleteJpegBtn->setEnabled(false);
}

// --- Saving -----------------------------------------------------------------------

void TUserDlg::ValidateInput() {
  // The first failed check ends the validation: it brings up the page, puts the focus on the field
  // and throws. Changing the page runs the tab handler as well, which for MailSheet brings the
  // address block back there.
  auto check = [this](bool failed, QWidget* page, QWidget* control, const QString& message) {
    if (!failed) return;
    PageControl->setCurrentWidget(page);
    control->setFocus();
    throw Exception(message);
  };
  auto need = [&](bool missing, QWidget* page, QWidget* control, const QString& field) {
    check(missing, page, control, QStringLiteral("%1 must have a value!").arg(field));
  };
  need(uid->text().trimmed().isEmpty(), AccountSheet, uid, QStringLiteral("Username"));
  // The second name is required just for accounts with the person class.
  need(fInetOrgPerson->Activated() && sn->text().trimmed().isEmpty(), AccountSheet, sn,
       QStringLiteral("Second name"));
  need(homeDirectory->text().trimmed().isEmpty(), AccountSheet, homeDirectory,
       QStringLiteral("Home Directory"));
  need(!fPosixAccount->HasGidNumber(), GroupSheet, PrimaryGroupBtn,
       QStringLiteral("Primary group"));
  // The fields of a feature are checked while its box is ticked. When it is off its page is
  // hidden, and the user could not fill them in.
  if (cbSamba->isChecked())
    need(cbDomain->currentIndex() < 0, SambaSheet, cbDomain, QStringLiteral("Samba Domain"));
  if (cbMail->isChecked()) {
    check(mail->count() == 0, MailSheet, mail,
          QStringLiteral("At least one E-Mail address must be defined!"));
    need(maildrop->text().trimmed().isEmpty(), MailSheet, maildrop, QStringLiteral("Maildrop"));
  }
}

void TUserDlg::done(int Result) {
  // QDialog ends through done() for OK and Cancel alike, so the chosen group kind is remembered
  // either way.
  storeLastMemberOf();
  TEditorDlg::done(Result);
}

QString TUserDlg::containerDn() const {
  // For an existing user "uid=u1,ou=people,dc=example" the result is "ou=people,dc=example"; for a
  // new one the DN given is the container already.
  return fMode == EM_ADD ? ParentDn : ::ParentDn(ParentDn);
}

void TUserDlg::Save() {
  // Throws on a missing value, before the entry or the directory is touched.
  ValidateInput();
  TLdapEntry* entry = Entry();
  // The user name is escaped, since a comma in it would otherwise end the RDN early.
  const QString rdn = QStringLiteral("uid=") + EscapeDnString(fPosixAccount->uid(), u'\\');
  // An entry whose user name was not typed keeps its DN exactly as it is, so a mere difference in
  // spelling or escaping does not lead to a rename below.
  const QString newDn =
      (entry->State() & esNew) || fTyped.contains(uid) ? rdn + u',' + containerDn() : entry->dn();
  // Gets the coming DN passed in, because entry->dn() still holds the old one, or none that is
  // final, at this point.
  prepareGroupChanges(newDn);
  // Stays -1 for an existing entry and when no number is handed out; in both cases no uid number
  // is set and none is reported.
  int number = -1;
  if (entry->State() & esNew) {
    entry->Setdn(newDn);
    const QString name = fInetOrgPerson->DisplayName();
    // The common name comes from the display name, with the user name in its place when that is
    // empty.
    fPosixAccount->SetCn(name.isEmpty() ? fPosixAccount->uid() : name);
    number = Connection->GetUid();
    if (number != -1) {
      // With Samba on, the number goes in through the Samba view and not directly through the
      // posix view.
      if (cbSamba->isChecked())
        fSambaAccount->SetUidNumber(number);
      else
        fPosixAccount->SetUidNumber(number);
    }
  } else if (newDn != entry->dn()) {
    // A rename, not a copy and a delete: the entry keeps its operational
    // attributes, and a failure leaves exactly one entry.
    Connection->RenameEntry(entry->dn(), rdn, QString());
    // Tells the entry its new DN, so that Write() addresses the renamed entry.
    entry->Renamed(newDn);
  }
  entry->Write();
  if (number != -1) Connection->ReportSharedUid(number, entry->dn());
  // Comes last: if the write throws, the groups are not changed for a user that was not saved.
  ApplyGroupChanges();
}

void TUserDlg::storeLastMemberOf() {
  // Saved under the current account; without one the choice is dropped.
  if (TAccount* account = Connection->Account())
    account->WriteInteger(UserKeys::LastMemberOf, cbxGroups->currentIndex());
}

void TUserDlg::guarded(const std::function<void()>& Handler) {
  // Guarded() returns a callable, and the second pair of parentheses runs it at once.
  Guarded(Handler)();
}
