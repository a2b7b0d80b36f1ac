/*
 * Edits a computer entry, with typed text going into the entry object at once through the change
 * handlers. FFlags holds the account bits, to which Save adds the kind of a new computer. Save
 * also sets the distinguished name and the optional first password before the base class writes.
 * After a creation, AfterApply reads the entry again and Load turns the same dialog into the
 * editor of an existing computer, which is why Load also switches the controls.
 */
#include "accounts/ui/AdComputerDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "accounts/ADObjects.h"
#include "accounts/ui/ADMembership.h"
#include "directory/LDAPClasses.h"
#include "directory/ui/Misc.h"
#include "platform/StrToInt.h"

namespace {

// These are bits of userAccountControl, which is stored as decimal text. A new workstation gets
// 0x20 | 0x1000 = 0x1020, written as "4128".
enum : quint32 {
  kPasswordNotRequired = 0x20,
  kWorkstationTrust = 0x1000,
  kServerTrust = 0x2000,
  kTrustedForDelegation = 0x80000
};

// A pre-Windows 2000 computer's first password: its NT name in lower case,
// at most 14 characters.
constexpr int kPasswordLength = 14;

QString upperAscii(QString s) {
  // Only a to z change, by the fixed distance of 32 between the cases. Letters such as an umlaut
  // stay as typed, unlike with toUpper().
  for (QChar& c : s)
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
  return s;
}

QCheckBox* checkBox(const QString& caption, const char* name, QWidget* parent) {
  auto* b = new QCheckBox(caption, parent);
  b->setObjectName(name);
  return b;
}

}  // namespace

TAdComputerDlg::TAdComputerDlg(QObject* AOwner, const QString& dn, TConnection* AConnection,
                               TEditMode Mode)
    : TAdEditorDlg(AOwner, dn, AConnection, Mode) {
  build();
  if (!fIsNew) {
    Load();
  } else {
    setWindowTitle(QStringLiteral("Create computer"));
    // The classes are added from the most general to the most specific.
    for (const char* c : {"top", "person", "organizationalPerson", "user", "computer"})
      Entry()->ObjectClass()->AddValue(QString::fromLatin1(c));
    FFlags = kPasswordNotRequired;
    // The membership page stays hidden until the computer exists. ReopenCreated shows it after the
    // first write.
    ShowPage(PageControl, MembershipSheet, false);
  }
  cn->setFocus();
  ScheduleIdle();
}

TAdComputerDlg::~TAdComputerDlg() = default;

void TAdComputerDlg::build() {
  setObjectName("AdComputerDlg");
  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  GeneralSheet = new QWidget(PageControl);
  GeneralSheet->setObjectName("GeneralSheet");
  // The two names have handlers of their own because their text is copied or reshaped on the way
  // to the entry. The fields made by BoundEdit need none here.
  cn = NamedEdit(GeneralSheet, "cn");
  cn->setMaxLength(63);
  connect(cn, &QLineEdit::textChanged, this, &TAdComputerDlg::cnChange);
  description = BoundEdit(GeneralSheet, "description");
  samAccountName = NamedEdit(GeneralSheet, "samAccountName");
  samAccountName->setMaxLength(15);
  connect(samAccountName, &QLineEdit::textChanged, this, &TAdComputerDlg::samAccountNameChange);
  location = BoundEdit(GeneralSheet, "location");
  cbxServerTrustAccount =
      checkBox(QStringLiteral("Assign this computer account as backup domain controller"),
               "cbxServerTrustAccount", GeneralSheet);
  cbxNTAccount =
      checkBox(QStringLiteral("Assign this computer account as a pre\u2013Windows 2000 computer"),
               "cbxNTAccount", GeneralSheet);
  FunctionPanel = new QWidget(GeneralSheet);
  FunctionPanel->setObjectName("FunctionPanel");
  edFunction = NamedEdit(FunctionPanel, "edFunction");
  edFunction->setEnabled(false);
  cbxTrustForDelegation = checkBox(QStringLiteral("Trust this computer for delegation "),
                                   "cbxTrustForDelegation", FunctionPanel);
  // clicked is not sent by setChecked, so showing the stored state in Load does not write the
  // flags back.
  connect(cbxTrustForDelegation, &QCheckBox::clicked, this, &TAdComputerDlg::DelegationClick);
  auto* function = new QGridLayout(FunctionPanel);
  function->setContentsMargins(0, 0, 0, 0);
  function->addWidget(new QLabel(QStringLiteral("Function:"), FunctionPanel), 0, 0);
  function->addWidget(edFunction, 0, 1);
  function->addWidget(cbxTrustForDelegation, 1, 0, 1, 2);
  FunctionPanel->setVisible(false);

  auto* general = new QGridLayout(GeneralSheet);
  TFieldGrid(nullptr, general)
      .Add({{QStringLiteral("Computer &name:"), cn},
            {QStringLiteral("D&escription:"), description},
            {QStringLiteral("NT name:"), samAccountName},
            {QStringLiteral("Location:"), location}});
  general->addWidget(cbxServerTrustAccount, 4, 0, 1, 2);
  general->addWidget(cbxNTAccount, 5, 0, 1, 2);
  general->addWidget(FunctionPanel, 6, 0, 1, 2);
  general->setRowStretch(7, 1);
  PageControl->addTab(GeneralSheet, QStringLiteral("&General"));

  MembershipSheet = new TMembershipPage(PageControl, true, 220);
  connect(MembershipSheet, &TMembershipPage::changed, this, &TAdComputerDlg::ScheduleIdle);
  PageControl->addTab(MembershipSheet, QStringLiteral("Membership"));
  connect(PageControl, &QTabWidget::currentChanged, this, &TAdComputerDlg::PageChange);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl, 1);
  layout->addLayout(ButtonRow(true));
  resize(sizeHint().expandedTo(QSize(400, 380)));
}

// Through the change handlers, so a stored NT name is written back in its
// normal form (upper case, one "$"); the name shown is not copied into it.
void TAdComputerDlg::Load() {
  fLoading = true;
  ShowLockedName(cn, FirstValue(QStringLiteral("cn")));
  fLoading = false;
  ShowValue(description);
  QString nt = FirstValue(QStringLiteral("samAccountName"));
  while (nt.endsWith(u'$')) nt.chop(1);
  samAccountName->setText(nt);
  ShowValue(location);
  const QString flags = FirstValue(QStringLiteral("userAccountControl"));
  // A missing value counts as no flags at all, which leaves the function field empty.
  FFlags = flags.isEmpty() ? 0 : quint32(vx::strToInt(flags));
  // The server bit is tested first and decides if both are set.
  edFunction->setText(FFlags & kServerTrust        ? QStringLiteral("Domain controller")
                      : FFlags & kWorkstationTrust ? QStringLiteral("Workstation or server")
                                                   : QString());
  cbxTrustForDelegation->setChecked(FFlags & kTrustedForDelegation);
  cbxServerTrustAccount->setVisible(false);
  cbxNTAccount->setVisible(false);
  FunctionPanel->setVisible(true);
  samAccountName->setEnabled(false);
}

void TAdComputerDlg::cnChange(const QString& Text) {
  // The NT name follows the computer name as it is typed. Its field cuts the text at 15
  // characters, so a name of 20 is stored as the first 15 plus "$".
  if (!fLoading) samAccountName->setText(Text);
  StoreText(QStringLiteral("cn"), Text);
}

void TAdComputerDlg::samAccountNameChange(const QString& Text) {
  // The field keeps what was typed and only the stored value is reshaped: "pc-01 " becomes
  // "PC-01$". An empty name is stored as empty, since a lone "$" would look like a name.
  const QString name = upperAscii(Text.trimmed());
  StoreText(QStringLiteral("samAccountName"), name.isEmpty() ? QString() : name + u'$');
}

void TAdComputerDlg::DelegationClick() {
  // Only the delegation bit changes, and the other bits read from the entry are kept. From 0x1000
  // it gives 0x81000, stored as "528384".
  if (cbxTrustForDelegation->isChecked())
    FFlags |= kTrustedForDelegation;
  else
    FFlags &= ~quint32(kTrustedForDelegation);
  Entry()
      ->GetNamedAttribute(QStringLiteral("userAccountControl"))
      ->SetAsString(QString::number(FFlags));
}

void TAdComputerDlg::PageChange(int Index) {
  // Open returns at once when the groups are loaded, so it may be called on every visit.
  if (PageControl->widget(Index) == MembershipSheet) MembershipSheet->Open(Entry());
}

bool TAdComputerDlg::CanApply() const {
  // A changed group list is enough by itself. The helper is null until the membership page has
  // been opened.
  if (MembershipSheet->Helper() && MembershipSheet->Helper()->Modified()) return true;
  return Unsaved() && !cn->text().isEmpty() && !samAccountName->text().isEmpty();
}

void TAdComputerDlg::Save() {
  // Trimming comes before the test, so a name of blanks is refused although CanApply, which looks
  // at the raw text, lets it through.
  const QString name = cn->text().trimmed();
  if (name.isEmpty())
    throw Exception(QStringLiteral("You have to enter a name for this computer!"));
  if (fIsNew) {
    const bool password = cbxNTAccount->isChecked();
    // Before anything is sent: the password must not travel in clear.
    if (password) CheckPasswordTransport(Entry()->Session());
    Entry()->Setdn(NewDn(name));
    StoreText(QStringLiteral("name"), name);
    // The kind goes into a local value and FFlags stays as it was. If the write fails, the user
    // can choose the other kind without both bits being set.
    const quint32 flags =
        FFlags | (cbxServerTrustAccount->isChecked() ? kServerTrust : kWorkstationTrust);
    Entry()
        ->GetNamedAttribute(QStringLiteral("userAccountControl"))
        ->SetAsString(QString::number(flags));
    // A password of an earlier, failed attempt goes when the box is unticked.
    const int pwd = Entry()->Attributes()->IndexOf(QStringLiteral("unicodePwd"));
    if (pwd >= 0) Entry()->Attributes()->Remove(pwd);
    // The password comes from the field, which lacks the stored "$". The 15 characters of
    // "WORKSTATION-012" give "workstation-01".
    if (password) SetAdPassword(Entry(), samAccountName->text().left(kPasswordLength).toLower());
  }
  WriteEntry(MembershipSheet);
}

void TAdComputerDlg::AfterApply() {
  // This acts only after a write that created the computer. On later Apply clicks it returns
  // without reloading.
  ReopenCreated(PageControl, MembershipSheet, [this] { Load(); });
}
