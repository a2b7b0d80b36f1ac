/*
 * Edits one directory connection in three tabbed pages and can try it out before it is stored. The
 * constructor builds the pages, then connects the rules between the controls, then fills in
 * defaults through the public setters, so those rules already act on the defaults. A caller
 * overwrites the defaults with its own values, shows the dialog and reads the getters back;
 * nothing here writes to an account. Number boxes hold free text that is parsed when read, so they
 * are checked when the user leaves them and again on OK. The test and fetch buttons both fill a
 * temporary session from the controls as they stand.
 */
#include "sync/ui/ConnPropDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "directory/Config.h"
#include "directory/LDAPClasses.h"
#include "directory/LdapCert.h"
#include "directory/ui/CertificateViewer.h"
#include "directory/ui/CloseGuard.h"
#include "directory/ui/FormGrid.h"
#include "directory/ui/OnScreen.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"
#include "platform/StrToInt.h"
#include "sync/ui/WaitCursor.h"

namespace {

// Put into the attribute list when the user ticks the box while the list is empty. It is comma
// text, because it goes through the same setter as a stored value.
const QString kDefaultOperationalAttrs = QStringLiteral(
    "createTimestamp,modifyTimestamp,creatorsName,modifiersName,subschemaSubentry,"
    "structuralObjectClass,hasSubordinates,entryCSN,entryUUID");

// The base box: its list opens only once naming contexts were fetched.
class BaseCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // Off until a fetch has brought names; setBaseDropDown switches it together with the dialog's
  // own copy of the flag.
  bool dropDown = false;
  // Ignoring the request leaves the box a plain edit field, so the arrow does not open an empty
  // list.
  void showPopup() override {
    if (dropDown && count() > 0) QComboBox::showPopup();
  }
};

using vx::WaitCursor;

// Compares code points instead of asking QChar::isLetter, which would also accept accented and
// non-Latin letters. An underscore is refused too.
bool asciiHostChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
         u == '.';
}

// An IPv6 address being typed: a ":" or a leading "[", and no letter beyond
// the hexadecimal ones. Host names with a port ("host:389") are not.
bool looksLikeIpv6(const QString& text) {
  // A colon alone is not proof, since a host with a port has one as well; the letters decide
  // below.
  if (!text.contains(QLatin1Char(':')) && !text.startsWith(QLatin1Char('['))) return false;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    // Digits, dots and brackets do not matter here. In "host:389" the "h" is no hexadecimal digit,
    // so the answer is no.
    if (letter && vx::hexDigit(c) < 0) return false;
  }
  // "2001:db8::1" arrives here, as its letters d and b are hexadecimal. So does a lone "[", which
  // lets the user go on typing a bracketed address.
  return true;
}

// No input validator is set: the box accepts whatever is typed, and numberOf finds out whether it
// is a number when the value is read.
QLineEdit* numberBox(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QLatin1String(name));
  return e;
}

// Returns its argument with its own type, so that a control can be created, named and assigned in
// one expression.
template <class W>
W* named(W* w, const char* name) {
  w->setObjectName(QLatin1String(name));
  return w;
}

}  // namespace

// AFolder may be null; accept then skips the search for an account of the same name. The order of
// the steps matters: pages, rules, defaults, and the validators last, when the boxes they attach
// to exist.
TConnPropDlg::TConnPropDlg(QWidget* AOwner, TAccountFolder* AFolder, TEditMode EditMode)
    : QDialog(AOwner), FFolder(AFolder), FEditMode(EditMode) {
  setWindowTitle(QStringLiteral("Connection properties"));
  // OK writes the account; closing another way with edits asks first.
  new TCloseGuard(this);
  resize(434, 377);

  auto* nameLabel = new QLabel(QStringLiteral("Connection name:"), this);
  NameEd = named(new QLineEdit(this), "NameEd");
  nameLabel->setBuddy(NameEd);

  PageControl = named(new QTabWidget(this), "PageControl");
  PageControl->addTab(buildGeneralPage(), QStringLiteral("General"));
  PageControl->addTab(buildOptionsPage(), QStringLiteral("&Options"));
  PageControl->addTab(buildAttributesPage(), QStringLiteral("&Attributes"));

  TestBtn = named(new QPushButton(QStringLiteral("Test connection"), this), "TestBtn");
  TestBtn->setAutoDefault(false);
  OKBtn = named(new QPushButton(QStringLiteral("OK"), this), "OKBtn");
  OKBtn->setDefault(true);
  CancelBtn = named(new QPushButton(QStringLiteral("&Cancel"), this), "CancelBtn");
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(OKBtn, QDialogButtonBox::AcceptRole);
  buttons->addButton(CancelBtn, QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(TestBtn);
  bottom->addStretch();
  bottom->addWidget(buttons);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(nameLabel);
  nameRow->addWidget(NameEd, 1);
  layout->addLayout(nameRow);
  layout->addWidget(PageControl, 1);
  layout->addLayout(bottom);
  NameEd->setFocus();

  // Has to follow the three build functions, whose controls it connects, and precede the setters
  // below, which rely on the signals to enable or disable dependent controls.
  connectRules();

  SetPort(389);
  SetLdapVersion(3);
  SetTimeLimit(0);
  SetSizeLimit(0);
  SetPagedSearch(true);
  SetPageSize(100);
  SetChaseReferrals(true);
  SetReferralHops(32);
  SetDereferenceAliases(0);
  SetDirectoryType(dtAutodetect);
  // The simple method is already checked at this point, so no signal comes; the setter applies the
  // rules itself, which switches SASL off.
  SetAuthMethod(0);

  // The caption comes from the label, so that the two texts can't drift apart. The host box has no
  // label member to read and gets its caption as a literal.
  FNameValidator.Attach(NameEd);
  FNameValidator.SetCaption(nameLabel->text());
  FNameValidator.FInvalidChars = QStringLiteral("<>\\");
  FHostValidator.Attach(ServerEd);
  FHostValidator.SetCaption(QStringLiteral("Host Name:"));
  FHostValidator.FCustomValidate = [this](QWidget* control) { return ValidateHost(control); };
  // A balloon belongs to the box the user is in.
  connect(qApp, &QApplication::focusChanged, this, &TConnPropDlg::HideHints);
}

TConnPropDlg::~TConnPropDlg() {
  // Before the validators go: deleting the controls may still move the focus.
  disconnect(qApp, &QApplication::focusChanged, this, &TConnPropDlg::HideHints);
}

// Creates and lays out the controls without any rules. The page has no parent yet; addTab in the
// constructor takes it over.
QWidget* TConnPropDlg::buildGeneralPage() {
  auto* page = new QWidget;
  auto* connection = new QGroupBox(QStringLiteral(" Connection: "), page);
  ServerEd = named(new QLineEdit(connection), "ServerEd");
  PortEd = numberBox(connection, "PortEd");
  VersionCombo = named(new QComboBox(connection), "VersionCombo");
  // The order is part of the contract: SetLdapVersion computes the index as version minus 2.
  VersionCombo->addItems({QStringLiteral("2"), QStringLiteral("3")});
  auto* base = new BaseCombo(connection);
  // The cast makes the helper return the type of the member. setBaseDropDown casts back, so the
  // object behind BaseEd must remain a BaseCombo.
  BaseEd = named(static_cast<QComboBox*>(base), "BaseEd");
  BaseEd->setEditable(true);
  // Without this, pressing Enter would add the typed text to the list, which is meant to hold the
  // fetched naming contexts.
  BaseEd->setInsertPolicy(QComboBox::NoInsert);
  FetchDnBtn = named(new QPushButton(QStringLiteral("Fetch DNs"), connection), "FetchDnBtn");
  FetchDnBtn->setAutoDefault(false);
  rbSimpleAuth =
      named(new QRadioButton(QStringLiteral("Simple authentication"), connection), "rbSimpleAuth");
  rbSimpleAuth->setChecked(true);
  rbGssApi = named(new QRadioButton(QStringLiteral("GSS-API"), connection), "rbGssApi");
  cbSSL = named(new QCheckBox(QStringLiteral("SSL"), connection), "cbSSL");
  cbTLS = named(new QCheckBox(QStringLiteral("TLS"), connection), "cbTLS");
  cbSASL = named(new QCheckBox(QStringLiteral("SASL"), connection), "cbSASL");

  auto* g = new QGridLayout(connection);
  g->addWidget(new QLabel(QStringLiteral("Host:"), connection), 0, 0);
  g->addWidget(ServerEd, 0, 1, 1, 3);
  g->addWidget(new QLabel(QStringLiteral("Port:"), connection), 1, 0);
  g->addWidget(PortEd, 1, 1);
  g->addWidget(new QLabel(QStringLiteral("Version:"), connection), 1, 2);
  g->addWidget(VersionCombo, 1, 3);
  g->addWidget(new QLabel(QStringLiteral("Base:"), connection), 2, 0);
  g->addWidget(BaseEd, 2, 1, 1, 2);
  g->addWidget(FetchDnBtn, 2, 3);
  auto* auth = new QHBoxLayout;
  auth->addWidget(rbSimpleAuth);
  auth->addWidget(rbGssApi);
  auth->addStretch();
  g->addLayout(auth, 3, 0, 1, 4);
  auto* transport = new QHBoxLayout;
  transport->addWidget(cbSSL);
  transport->addWidget(cbTLS);
  transport->addWidget(cbSASL);
  transport->addStretch();
  g->addLayout(transport, 4, 0, 1, 4);
  g->setColumnStretch(1, 1);
  g->setColumnStretch(3, 1);

  auto* account = new QGroupBox(QStringLiteral(" Account "), page);
  lbUser = new QLabel(QStringLiteral("Username:"), account);
  UserEd = named(new QLineEdit(account), "UserEd");
  lbPassword = named(new QLabel(QStringLiteral("Password:"), account), "lbPassword");
  PasswordEd = named(new QLineEdit(account), "PasswordEd");
  PasswordEd->setEchoMode(QLineEdit::Password);
  cbAnonymous =
      named(new QCheckBox(QStringLiteral("Anonymous connection"), account), "cbAnonymous");
  auto* a = new QGridLayout(account);
  a->addWidget(lbUser, 0, 0);
  a->addWidget(UserEd, 0, 1);
  a->addWidget(lbPassword, 1, 0);
  a->addWidget(PasswordEd, 1, 1);
  a->addWidget(cbAnonymous, 2, 1);

  auto* v = new QVBoxLayout(page);
  v->addWidget(connection);
  v->addWidget(account);
  v->addStretch();
  return page;
}

QWidget* TConnPropDlg::buildOptionsPage() {
  auto* page = new QWidget;
  auto* search = new QGroupBox(QStringLiteral("Search"), page);
  edTimeLimit = numberBox(search, "edTimeLimit");
  edSizeLimit = numberBox(search, "edSizeLimit");
  cbxPagedSearch = named(new QCheckBox(QStringLiteral("Paged search"), search), "cbxPagedSearch");
  edPageSize = numberBox(search, "edPageSize");
  cbDerefAliases = named(new QComboBox(search), "cbDerefAliases");
  // The position is the stored value: 0 is "Never" and 3 is "Always". Reordering the texts would
  // change the meaning of existing settings.
  cbDerefAliases->addItems({QStringLiteral("Never"), QStringLiteral("When searching"),
                            QStringLiteral("When finding"), QStringLiteral("Always")});
  auto* s = new QGridLayout(search);
  s->addWidget(new QLabel(QStringLiteral("Time limit:"), search), 0, 0);
  s->addWidget(edTimeLimit, 0, 1);
  s->addWidget(new QLabel(QStringLiteral("Size limit:"), search), 1, 0);
  s->addWidget(edSizeLimit, 1, 1);
  s->addWidget(cbxPagedSearch, 2, 0);
  s->addWidget(new QLabel(QStringLiteral("Page size:"), search), 3, 0);
  s->addWidget(edPageSize, 3, 1);
  s->addWidget(new QLabel(QStringLiteral("Dereference aliases:"), search), 4, 0);
  s->addWidget(cbDerefAliases, 4, 1);

  auto* referrals = new QGroupBox(QStringLiteral("Referrals"), page);
  cbReferrals = named(new QComboBox(referrals), "cbReferrals");
  // Index 0 stands for enabled; ChaseReferrals, its setter and ReferralsChange depend on that.
  cbReferrals->addItems({QStringLiteral("Enable"), QStringLiteral("Disable")});
  edReferralHops = numberBox(referrals, "edReferralHops");
  TFieldGrid(referrals, new QGridLayout(referrals))
      .Add({{QStringLiteral("Chase referrals:"), cbReferrals},
            {QStringLiteral("Referral hops:"), edReferralHops}});

  auto* directory = new QGroupBox(QStringLiteral("Directory"), page);
  cbDirectoryType = named(new QComboBox(directory), "cbDirectoryType");
  // The order must follow the values of TDirectoryType, as SetDirectoryType casts the value
  // straight to an index.
  cbDirectoryType->addItems({QStringLiteral("Autodetect"), QStringLiteral("Posix Directory"),
                             QStringLiteral("Active Directory")});
  TFieldGrid(directory, new QGridLayout(directory))
      .Add({QStringLiteral("Directory type:"), cbDirectoryType});

  auto* certificates = new QGroupBox(QStringLiteral("Accepted certificates"), page);
  lbxCertificates = named(new QListWidget(certificates), "lbxCertificates");
  btnViewCertificate = named(new QPushButton(QStringLiteral("&View..."), certificates),
                             "btnViewCertificate");
  btnRemoveCertificate = named(new QPushButton(QStringLiteral("Re&move"), certificates),
                               "btnRemoveCertificate");
  auto* c = new QGridLayout(certificates);
  c->addWidget(lbxCertificates, 0, 0, 3, 1);
  c->addWidget(btnViewCertificate, 0, 1);
  c->addWidget(btnRemoveCertificate, 1, 1);
  // A list row is also the index into fCertificates, because showCertificates adds one line per
  // certificate in the same order. The range check covers the case of no current row, which is -1.
  connect(btnViewCertificate, &QPushButton::clicked, this, [this] {
    const int row = lbxCertificates->currentRow();
    if (row < 0 || row >= fCertificates.size()) return;
    TCertificateDlg dlg(fCertificates.at(row), cctCertificate, this);
    dlg.exec();
  });
  connect(btnRemoveCertificate, &QPushButton::clicked, this, [this] {
    const int row = lbxCertificates->currentRow();
    if (row < 0 || row >= fCertificates.size()) return;
    // Changes the dialog's own list and rebuilds the lines from it, which keeps rows and indexes
    // in step.
    fCertificates.removeAt(row);
    showCertificates();
  });
  connect(lbxCertificates, &QListWidget::currentRowChanged, this, [this](int row) {
    btnViewCertificate->setEnabled(row >= 0);
    btnRemoveCertificate->setEnabled(row >= 0);
  });
  // Comes after both buttons exist, since it disables them as well as filling the list.
  showCertificates();

  auto* v = new QVBoxLayout(page);
  v->addWidget(search);
  v->addWidget(referrals);
  v->addWidget(directory);
  v->addWidget(certificates);
  v->addStretch();
  return page;
}

QWidget* TConnPropDlg::buildAttributesPage() {
  auto* page = new QWidget;
  cbxShowAttrs =
      named(new QCheckBox(QStringLiteral("&Show operational attributes:"), page), "cbxShowAttrs");
  lbxAttributes = named(new QListWidget(page), "lbxAttributes");
  // The list and its two buttons start disabled to match the unticked box; ShowAttrsClick enables
  // them.
  lbxAttributes->setEnabled(false);
  btnAdd = named(new QPushButton(QStringLiteral("&Add"), page), "btnAdd");
  btnRemove = named(new QPushButton(QStringLiteral("&Remove"), page), "btnRemove");
  for (QPushButton* b : {btnAdd, btnRemove}) {
    b->setEnabled(false);
    b->setAutoDefault(false);
  }
  auto* g = new QGridLayout(page);
  g->addWidget(cbxShowAttrs, 0, 0, 1, 2);
  g->addWidget(lbxAttributes, 1, 0, 3, 1);
  g->addWidget(btnAdd, 1, 1);
  g->addWidget(btnRemove, 2, 1);
  g->setRowStretch(3, 1);
  return page;
}

// The toggled and currentIndexChanged signals also fire when code changes a control, so setters
// trigger the same rules as the user does. They stay silent when the value is already the
// requested one, which is why some setters call the handler themselves.
void TConnPropDlg::connectRules() {
  // One of the two radio buttons is enough: they share a parent and exclude each other, so
  // choosing GSS-API unchecks this one and fires the signal.
  connect(rbSimpleAuth, &QRadioButton::toggled, this, &TConnPropDlg::MethodChange);
  connect(cbSSL, &QCheckBox::toggled, this, &TConnPropDlg::SSLClick);
  connect(cbTLS, &QCheckBox::toggled, this, &TConnPropDlg::TLSClick);
  connect(cbSASL, &QCheckBox::toggled, this, &TConnPropDlg::SASLClick);
  connect(cbAnonymous, &QCheckBox::toggled, this, &TConnPropDlg::AnonymousClick);
  connect(VersionCombo, &QComboBox::currentIndexChanged, this, &TConnPropDlg::VersionChange);
  connect(cbxPagedSearch, &QCheckBox::toggled, this, &TConnPropDlg::PagingChange);
  connect(cbReferrals, &QComboBox::currentIndexChanged, this, &TConnPropDlg::ReferralsChange);
  // Only the user's own choice warns, not the caller filling the dialog.
  connect(cbDirectoryType, &QComboBox::activated, this, &TConnPropDlg::DirectoryTypeChosen);
  connect(cbxShowAttrs, &QCheckBox::toggled, this, &TConnPropDlg::ShowAttrsClick);
  connect(btnAdd, &QPushButton::clicked, this, &TConnPropDlg::AddAttributeClick);
  connect(btnRemove, &QPushButton::clicked, this, &TConnPropDlg::RemoveAttributeClick);
  connect(lbxAttributes, &QListWidget::itemSelectionChanged, this, [this] {
    btnRemove->setEnabled(cbxShowAttrs->isChecked() && !lbxAttributes->selectedItems().isEmpty());
  });
  connect(TestBtn, &QPushButton::clicked, this, &TConnPropDlg::TestBtnClick);
  connect(FetchDnBtn, &QPushButton::clicked, this, &TConnPropDlg::FetchDnBtnClick);
  for (QLineEdit* box : {PortEd, edTimeLimit, edSizeLimit, edPageSize, edReferralHops})
    box->installEventFilter(this);
}

// --- properties ------------------------------------------------------------

int TConnPropDlg::numberOf(const QLineEdit* box) {
  // Callers must expect an exception for text that is not a number; checkNumber is built on that.
  // It follows that the getters for port, limits, page size and hops can throw too.
  return vx::strToInt(box->text());
}

QString TConnPropDlg::Name() const {
  return NameEd->text().trimmed();
}
void TConnPropDlg::SetName(const QString& Value) {
  NameEd->setText(Value);
}
QString TConnPropDlg::Server() const {
  return ServerEd->text().trimmed();
}
void TConnPropDlg::SetServer(const QString& Value) {
  ServerEd->setText(Value.trimmed());
}
int TConnPropDlg::Port() const {
  return numberOf(PortEd);
}
void TConnPropDlg::SetPort(int Value) {
  PortEd->setText(QString::number(Value));
}
int TConnPropDlg::LdapVersion() const {
  return vx::strToInt(VersionCombo->currentText());
}
void TConnPropDlg::SetLdapVersion(int Value) {
  // Version 3 gives index 1, the text "3". A version other than 2 or 3 leaves nothing selected
  // instead of showing a wrong one.
  VersionCombo->setCurrentIndex(Value == 2 || Value == 3 ? Value - 2 : -1);
}
QString TConnPropDlg::Base() const {
  return BaseEd->currentText().trimmed();
}
void TConnPropDlg::SetBase(const QString& Value) {
  // Sets the edit text without touching the list or its selection, so a base that was not fetched
  // can be shown.
  BaseEd->setEditText(Value.trimmed());
}
// The SASL box splits GSS-API into two values: 1 without it, 3 with it. Simple authentication is 0
// whatever that box says.
int TConnPropDlg::AuthMethod() const {
  if (rbSimpleAuth->isChecked()) return 0;
  return cbSASL->isChecked() ? 3 : 1;
}
// A value other than 0 and 3 selects GSS-API without SASL and reads back as 1. The last call is
// needed because a radio button already in the wanted state emits nothing, and the dependent
// controls would keep their old state.
void TConnPropDlg::SetAuthMethod(int Value) {
  (Value == 0 ? rbSimpleAuth : rbGssApi)->setChecked(true);
  cbSASL->setChecked(Value == 3);
  MethodChange();
}
bool TConnPropDlg::SSL() const {
  return cbSSL->isChecked();
}
void TConnPropDlg::SetSSL(bool Value) {
  // A real change runs SSLClick, which overwrites the port with 636 or 389. A port of one's own,
  // such as 1636, must therefore be set after this.
  cbSSL->setChecked(Value);
}
bool TConnPropDlg::TLS() const {
  return cbTLS->isChecked();
}
void TConnPropDlg::SetTLS(bool Value) {
  cbTLS->setChecked(Value);
}
QString TConnPropDlg::User() const {
  // Unlike name, server and base, user and password are returned untrimmed, since spaces may
  // belong to them. Both are empty while the anonymous box is ticked.
  return UserEd->text();
}
void TConnPropDlg::SetUser(const QString& Value) {
  UserEd->setText(Value);
}
QString TConnPropDlg::Password() const {
  return PasswordEd->text();
}
void TConnPropDlg::SetPassword(const QString& Value) {
  PasswordEd->setText(Value);
}
// The label stays in place of the hidden box and tells why there is none. It is greyed through its
// palette and not by disabling it, because AnonymousClick sets its enabled state and would undo
// that.
void TConnPropDlg::SetPasswordEnable(bool Value) {
  FPassEnable = Value;
  PasswordEd->setVisible(Value);
  lbPassword->setText(Value ? QStringLiteral("Password:")
                            : QStringLiteral("This storage can not store passwords"));
  QPalette p = palette();
  if (!Value) p.setColor(QPalette::WindowText, p.color(QPalette::Disabled, QPalette::WindowText));
  lbPassword->setPalette(p);
}
int TConnPropDlg::TimeLimit() const {
  return numberOf(edTimeLimit);
}
void TConnPropDlg::SetTimeLimit(int Value) {
  edTimeLimit->setText(QString::number(Value));
}
int TConnPropDlg::SizeLimit() const {
  return numberOf(edSizeLimit);
}
void TConnPropDlg::SetSizeLimit(int Value) {
  edSizeLimit->setText(QString::number(Value));
}
bool TConnPropDlg::PagedSearch() const {
  return cbxPagedSearch->isChecked();
}
void TConnPropDlg::SetPagedSearch(bool Value) {
  cbxPagedSearch->setChecked(Value);
  // The box starts unticked, so setting false emits no signal; this call still brings the page
  // size box into line.
  PagingChange();
}
int TConnPropDlg::PageSize() const {
  return numberOf(edPageSize);
}
void TConnPropDlg::SetPageSize(int Value) {
  edPageSize->setText(QString::number(Value));
}
int TConnPropDlg::DereferenceAliases() const {
  return cbDerefAliases->currentIndex();
}
void TConnPropDlg::SetDereferenceAliases(int Value) {
  // An index outside the list clears the selection, and the getter then returns -1.
  cbDerefAliases->setCurrentIndex(Value >= 0 && Value < cbDerefAliases->count() ? Value : -1);
}
bool TConnPropDlg::ChaseReferrals() const {
  return cbReferrals->currentIndex() == 0;
}
void TConnPropDlg::SetChaseReferrals(bool Value) {
  cbReferrals->setCurrentIndex(Value ? 0 : 1);
  // Index 0 is current from the moment the items were added, so setting true changes nothing and
  // emits nothing; the hops box is updated here instead.
  ReferralsChange();
}
int TConnPropDlg::ReferralHops() const {
  return numberOf(edReferralHops);
}
void TConnPropDlg::SetReferralHops(int Value) {
  edReferralHops->setText(QString::number(Value));
}
// Unticking the attribute box empties the list, so a disabled list yields empty text and needs no
// check here.
QString TConnPropDlg::OperationalAttrs() const {
  QStringList items;
  for (int i = 0; i < lbxAttributes->count(); ++i) items << lbxAttributes->item(i)->text();
  return ToCommaText(items);
}
// Does not tick the box that enables the list; showEvent does so when it finds entries.
void TConnPropDlg::SetOperationalAttrs(const QString& Value) {
  lbxAttributes->clear();
  lbxAttributes->addItems(FromCommaText(Value));
}
TDirectoryType TConnPropDlg::DirectoryType() const {
  const int i = cbDirectoryType->currentIndex();
  return i == 1 ? dtPosix : i == 2 ? dtActiveDirectory : dtAutodetect;
}
void TConnPropDlg::SetAcceptedCertificates(const QList<QByteArray>& Certificates) {
  fCertificates = Certificates;
  showCertificates();
}

// Rebuilds the lines from fCertificates, which must be done after each change to it, as the
// buttons take the row for an index. A field missing from the decoded certificate leaves its part
// of the line empty.
void TConnPropDlg::showCertificates() {
  lbxCertificates->clear();
  for (const QByteArray& der : fCertificates) {
    QString subject, fingerprint;
    for (const auto& f : CertificateFields(der, cctCertificate)) {
      if (f.first == QLatin1String("Subject")) subject = f.second;
      if (f.first == QLatin1String("SHA-256 fingerprint")) fingerprint = f.second;
    }
    lbxCertificates->addItem(subject + QStringLiteral("  (SHA-256 ") + fingerprint + u')');
  }
  // The rebuilt list has no current row, so neither button has anything to act on until the user
  // picks one.
  btnViewCertificate->setEnabled(false);
  btnRemoveCertificate->setEnabled(false);
}

void TConnPropDlg::SetDirectoryType(TDirectoryType Value) {
  cbDirectoryType->setCurrentIndex(int(Value));
}
bool TConnPropDlg::BaseDropDown() const {
  return fBaseDropDown;
}

// --- rules between the controls ------------------------------------------

// On a screen too small for the tallest page, with room for a window
// manager's title bar and borders, the pages scroll there and the dialog
// fits; elsewhere they show whole, as they were laid out.
void TConnPropDlg::fitPagesToScreen() {
  // Kept free for the window frame, whose real size is not known before the window is shown. An
  // available height of 480 leaves 440 for the dialog.
  constexpr int kFrameAllowance = 40;
  const QWidget* owner = parentWidget() ? parentWidget()->window() : this;
  const int room = AvailableArea(owner).height() - kFrameAllowance;
  // Before the first show the layout may still be pending, and the minimum size hint read next
  // would be out of date.
  layout()->activate();
  // The last condition covers a second show: pages already inside scroll areas must not be wrapped
  // again.
  if (room <= 0 || std::max(height(), minimumSizeHint().height()) <= room ||
      qobject_cast<QScrollArea*>(PageControl->widget(0)))
    return;
  for (int i = 0; i < PageControl->count(); ++i) {
    QWidget* page = PageControl->widget(i);
    const QString text = PageControl->tabText(i);
    // Removing a tab does not delete its page; the scroll area then becomes its owner. Inserting
    // at the same index keeps the order of the tabs and lets the loop go on counting.
    PageControl->removeTab(i);
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(page);
    PageControl->insertTab(i, area, text);
  }
  // Taking tabs out moves the current one, so the first page is chosen again.
  PageControl->setCurrentIndex(0);
  layout()->activate();
  // The height is computed anew because wrapped pages need less room. With a room of 440, a dialog
  // 377 high keeps its height and one of 600 shrinks to 440.
  resize(width(), std::min(std::max(height(), minimumSizeHint().height()), room));
}

// Settles what depends on the values the caller has filled in by now. The name is remembered so
// that accept can tell the edited account from another one of the same name.
void TConnPropDlg::showEvent(QShowEvent* e) {
  fitPagesToScreen();
  fShownName = Name();
  // An empty user name means an anonymous connection, or the current user's credentials under
  // GSS-API. Ticking the box also clears the password field, but AnonymousClick keeps its text for
  // when the box is unticked.
  if (UserEd->text().isEmpty()) cbAnonymous->setChecked(true);
  VersionChange();
  // The entries are already there, so ticking the box enables the list without putting the default
  // attributes in.
  if (lbxAttributes->count() > 0) cbxShowAttrs->setChecked(true);
  QDialog::showEvent(e);
}

// A balloon would stay behind when the window moves or loses activation. The event is still passed
// on, so the normal handling is unchanged.
bool TConnPropDlg::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::Move:
    case QEvent::WindowDeactivate:
      HideHints();
      break;
    default:
      break;
  }
  return QDialog::event(e);
}

bool TConnPropDlg::eventFilter(QObject* watched, QEvent* e) {
  // A number box is checked when the user leaves it for another control of
  // this dialog; not when another window takes the focus, nor for OK (which
  // checks all boxes) or Cancel. The new focus widget is already set here.
  if (e->type() == QEvent::FocusOut) {
    const auto reason = static_cast<QFocusEvent*>(e)->reason();
    auto* box = qobject_cast<QLineEdit*>(watched);
    QWidget* next = QApplication::focusWidget();
    // A popup such as the box's own context menu takes the focus for a moment and must not cause
    // an error message. The visibility test keeps a closing dialog quiet.
    if (box && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
        isVisible() && next != OKBtn && next != CancelBtn)
      (void)checkNumber(box);
  }
  return QDialog::eventFilter(watched, e);
}

// Reports a bad number and returns the user to it; true means that the matching getter can be
// read.
bool TConnPropDlg::checkNumber(QLineEdit* box) {
  try {
    (void)numberOf(box);
    return true;
  } catch (const Exception& e) {
    // Climbs from the box to the widget that is a tab. This works whether the tab is the page
    // itself or a scroll area that fitPagesToScreen put around it. The page has to be in front
    // before the box can take the focus.
    for (QWidget* w = box; w; w = w->parentWidget()) {
      const int page = PageControl->indexOf(w);
      if (page >= 0) {
        PageControl->setCurrentIndex(page);
        break;
      }
    }
    vx::showError(e.Message);
    box->setFocus();
    box->selectAll();
    return false;
  }
}

void TConnPropDlg::HideHints() {
  FNameValidator.HideHint();
  FHostValidator.HideHint();
}

// Strips what can't be part of a host and returns 1, or returns 0 and leaves the box untouched.
// For "ho_st/" the text becomes "host", the removed characters read "/_" and the caret lands at 4,
// where the slash stood.
int TConnPropDlg::ValidateHost(QWidget*) {
  const QString text = ServerEd->text().trimmed();
  // Decided once from the whole text, before anything is removed, so that one answer applies to
  // each character in the loop.
  const bool ipv6 = looksLikeIpv6(text);
  const auto keep = [ipv6](QChar c) {
    return asciiHostChar(c) || (ipv6 && (c == u':' || c == u'[' || c == u']'));
  };
  // The removed characters are named from the right; the caret goes where
  // the rightmost of them stood.
  QString clean, removed;
  qsizetype caret = 0;
  for (QChar c : text) {
    if (keep(c)) {
      clean += c;
    } else {
      removed.prepend(c);
      caret = clean.size();
    }
  }
  if (removed.isEmpty()) return 0;
  ServerEd->setText(clean);
  // Must follow setText, which moves the caret to the end.
  ServerEd->setCursorPosition(int(caret));
  // Hands the characters to the validator, so that they are known to it when this returns 1.
  FHostValidator.FInvalidChars = removed;
  return 1;
}

// SASL belongs to GSS-API, SSL and TLS to simple authentication. The side not chosen is cleared as
// well as disabled, because the getters read the ticks of disabled boxes too. Clearing a ticked
// SSL also puts the port back to 389.
void TConnPropDlg::MethodChange() {
  const bool gss = rbGssApi->isChecked();
  cbSASL->setEnabled(gss);
  if (gss) {
    cbSSL->setChecked(false);
    cbTLS->setChecked(false);
    cbAnonymous->setText(QStringLiteral("Use current user credentials"));
  } else {
    cbSASL->setChecked(false);
    cbAnonymous->setText(QStringLiteral("Anonymous connection"));
  }
  cbSSL->setEnabled(!gss);
  cbTLS->setEnabled(!gss);
}

// Each change of the box replaces the port by the standard one for the new state, even if the user
// had typed another. SSL and TLS exclude each other; the mutual calls end at once, because
// unticking does not touch the other box.
void TConnPropDlg::SSLClick(bool checked) {
  PortEd->setText(checked ? QStringLiteral("636") : QStringLiteral("389"));
  if (checked) cbTLS->setChecked(false);
}

void TConnPropDlg::TLSClick(bool checked) {
  // If SSL was ticked, this also runs SSLClick and resets the port to 389, the port on which a TLS
  // upgrade starts.
  if (checked) cbSSL->setChecked(false);
}

void TConnPropDlg::SASLClick(bool checked) {
  if (!checked) return;
  cbSSL->setChecked(false);
  cbTLS->setChecked(false);
}

// Ticking parks user and password and empties the boxes, so the getters report an anonymous login;
// unticking brings them back. The texts have to be saved before the boxes are cleared.
void TConnPropDlg::AnonymousClick(bool checked) {
  if (checked) {
    FUser = UserEd->text();
    FPass = PasswordEd->text();
    UserEd->clear();
    PasswordEd->clear();
  } else {
    UserEd->setText(FUser);
    PasswordEd->setText(FPass);
    // The parked copies are dropped once the boxes hold the texts again, so the password is not
    // kept twice.
    FUser.clear();
    FPass.clear();
  }
  for (QWidget* w : std::initializer_list<QWidget*>{UserEd, PasswordEd, lbUser, lbPassword})
    w->setEnabled(!checked);
}

void TConnPropDlg::VersionChange() {
  // The fetch runs with protocol version 3, so the button is offered just for that choice; with no
  // version selected it is disabled.
  FetchDnBtn->setEnabled(VersionCombo->currentText() == QLatin1String("3"));
}

void TConnPropDlg::PagingChange() {
  edPageSize->setEnabled(cbxPagedSearch->isChecked());
}

void TConnPropDlg::ReferralsChange() {
  edReferralHops->setEnabled(cbReferrals->currentIndex() == 0);
}

// Index 0 is autodetection and needs no warning. The message has a single button and does not undo
// the choice.
void TConnPropDlg::DirectoryTypeChosen(int index) {
  if (index <= 0) return;
  // A stored true means that the warning has been switched off, whatever the key suggests. Without
  // a configuration the warning is shown and the tick in it is not remembered.
  if (GlobalConfig && GlobalConfig->ReadBool(QStringLiteral("WarnDTAuto"), false)) return;
  bool dontShow = false;
  (void)vx::interaction().questionWithCheckBox(
      vx::MessageKind::Warning, QString(),
      QStringLiteral("Manually setting of this option is not recommended! Unless you are certain "
                     "that there is a problem with autodetection it is recommended to let "
                     "Dirwright detect the directory type."),
      QStringLiteral("Do not show this message in the future."), dontShow, vx::btOk,
      vx::ModalResult::Ok);
  if (dontShow && GlobalConfig) GlobalConfig->WriteBool(QStringLiteral("WarnDTAuto"), true);
}

// Unticking discards the entries, so that no attributes are reported. Ticking again starts from
// the defaults and not from the former list.
void TConnPropDlg::ShowAttrsClick(bool checked) {
  lbxAttributes->setEnabled(checked);
  btnAdd->setEnabled(checked);
  if (checked) {
    if (lbxAttributes->count() == 0) SetOperationalAttrs(kDefaultOperationalAttrs);
  } else {
    lbxAttributes->clear();
  }
  // Computed last, because filling or clearing the list above changes the selection.
  btnRemove->setEnabled(checked && !lbxAttributes->selectedItems().isEmpty());
}

// A cancelled prompt and a blank name both leave the list as it was.
void TConnPropDlg::AddAttributeClick() {
  QString name;
  if (!vx::interaction().inputText(QStringLiteral("Add attribute..."),
                                   QStringLiteral("Attribute name:"), name, false, true))
    return;
  name = name.trimmed();
  if (name.isEmpty()) return;
  lbxAttributes->addItem(name);
  // Making the new entry current also selects it, and the selection signal then enables the Remove
  // button.
  lbxAttributes->setCurrentRow(lbxAttributes->count() - 1);
}

void TConnPropDlg::RemoveAttributeClick() {
  const int row = lbxAttributes->currentRow();
  // The current row can exist without being selected, so both are tested; otherwise an entry that
  // is not highlighted could be deleted.
  if (row < 0 || lbxAttributes->selectedItems().isEmpty()) return;
  // takeItem gives up the list's ownership, so the item has to be deleted here.
  delete lbxAttributes->takeItem(row);
  // The entry that moves up becomes current, or the new last one: removing row 2 of three leaves
  // two entries and selects row 1.
  if (lbxAttributes->count() > 0)
    lbxAttributes->setCurrentRow(std::min(row, lbxAttributes->count() - 1));
  btnRemove->setEnabled(!lbxAttributes->selectedItems().isEmpty());
}

// The flag exists twice: the dialog's copy answers BaseDropDown, the box's copy lets the list
// open. Both must change together, so set them through this method.
void TConnPropDlg::setBaseDropDown(bool dropDown) {
  fBaseDropDown = dropDown;
  static_cast<BaseCombo*>(BaseEd)->dropDown = dropDown;
}

// --- OK, test and naming contexts ------------------------------------------

void TConnPropDlg::accept() {
  // Checks the name, then the numbers, and stops at the first failure with the dialog open and the
  // focus on the box at fault. A caller that gets an accepted result can read the number getters
  // without an exception.
  try {
    const QString name = Name();
    ValidateConfigName(name);
    if (FFolder) {
      // In EM_MODIFY the account itself (its name when the dialog was shown)
      // may keep its name or change its letter case.
      const TAccount* same = FFolder->Items()->AccountByName(name);
      const bool itself = FEditMode == EM_MODIFY && same &&
                          same->Name().compare(fShownName, Qt::CaseInsensitive) == 0;
      if (same && !itself)
        throw Exception(QStringLiteral("Account with name \"%1\" already exists!").arg(name));
    }
  } catch (const Exception& e) {
    vx::showError(e.Message);
    NameEd->setFocus();
    return;
  }
  for (QLineEdit* box : {PortEd, edTimeLimit, edSizeLimit, edPageSize, edReferralHops})
    if (!checkNumber(box)) return;
  QDialog::accept();
}

// The version is a parameter because the fetch needs 3 regardless of the box. Port can throw on
// bad text, so both callers run this inside their try block.
void TConnPropDlg::configureSession(TLDAPSession& session, int version) const {
  session.SetServer(ServerEd->text());
  session.SetPort(Port());
  session.SetVersion(version);
  session.Base = BaseEd->currentText();
  session.SetUser(User());
  session.SetPassword(Password());
  session.SetAuthMethod(AuthMethod());
  session.SetSSL(SSL());
  session.SetTLS(TLS());
}

void TConnPropDlg::TestBtnClick() {
  try {
    TLDAPSession session;
    configureSession(session, LdapVersion());
    {
      // The inner block ends the wait cursor before the message box opens, and also when Connect
      // throws.
      WaitCursor wait;
      session.Connect();
    }
    vx::interaction().message(vx::MessageKind::Information,
                              QGuiApplication::applicationDisplayName(),
                              QStringLiteral("Connection is successful."));
  } catch (const EAbort&) {
    // The user cancelled the password or refused the certificate.
  } catch (const Exception& e) {
    vx::showError(e.Message);
  }
}

// Reads the naming contexts from the server into the list of the base box. What the user typed
// survives, whether the fetch succeeds, finds nothing or fails.
void TConnPropDlg::FetchDnBtnClick() {
  const QString typed = BaseEd->currentText();
  // Clearing removes the edit text along with the old list, so the text is put back at once. The
  // list stays locked until new names have arrived.
  BaseEd->clear();
  BaseEd->setEditText(typed);
  setBaseDropDown(false);
  try {
    TLDAPSession session;
    TLdapEntryList entries;
    configureSession(session, 3);
    {
      WaitCursor wait;
      session.Connect();
      // A base search with an empty DN reads the root entry of the server, where LDAP version 3
      // publishes its naming contexts.
      session.Search(QStringLiteral("objectClass=*"), QString(), LDAP_SCOPE_BASE,
                     {QStringLiteral("namingContexts")}, false, &entries);
    }
    QStringList contexts;
    // A server may leave the attribute out; such an entry is skipped. The values are gathered as
    // strings before the session is disconnected.
    for (TLdapEntry* entry : entries)
      if (TLdapAttribute* a = entry->Attributes()->AttributeOf(QStringLiteral("namingContexts")))
        for (int i = 0; i < a->ValueCount(); ++i) contexts << a->Values(i)->AsString();
    session.Disconnect();
    // With nothing found, the box keeps the typed text and its list stays locked.
    if (contexts.isEmpty()) return;
    BaseEd->addItems(contexts);
    // Adding items to an empty combo box makes the first one current and would replace the text,
    // so a typed base is restored. If none was typed, the first context is offered.
    if (typed.trimmed().isEmpty())
      BaseEd->setCurrentIndex(0);
    else
      BaseEd->setEditText(typed);
    // Must come before showPopup, which BaseCombo ignores while the flag is off.
    setBaseDropDown(true);
    BaseEd->showPopup();
  } catch (const EAbort&) {
    // The person cancelled: an abort is silent by design.
  } catch (const Exception& e) {
    vx::showError(e.Message);
  }
}
