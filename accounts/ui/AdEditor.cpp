/*
 * Carries what the Active Directory editors share: reading an existing entry, storing field text,
 * the Apply button and the groups page. Each change of the entry starts a timer, and Idle then
 * asks the derived CanApply whether Apply is enabled. Apply runs the derived Save and then
 * AfterApply, where a created entry can be reopened as an existing one. The groups page loads its
 * helper on first opening, and from then on WriteEntry writes through that helper.
 */
#include "accounts/ui/AdEditor.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "accounts/ui/ADMembership.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/ui/CloseGuard.h"
#include "directory/ui/Misc.h"

namespace {

// The memo's lines with CR LF between them; a typed "$" is a line break too.
QString memoToValue(const QString& text) {
  QString v = text.trimmed();
  // Existing CR LF pairs are reduced first. Otherwise the last step would turn "a\r\nb" into
  // "a\r\r\nb".
  v.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  v.replace(u'$', u'\n');
  v.replace(QLatin1String("\n"), QLatin1String("\r\n"));
  return v;
}

void showError(const std::exception& e) {
  ShowEditorError(messageOf(e));
}

}  // namespace

TAdEditorDlg::TAdEditorDlg(QObject* AOwner, const QString& dn, TConnection* AConnection,
                           TEditMode Mode)
    : TEditorDlg(AOwner, AConnection, dn),
      ParentDn(dn),
      Connection(AConnection),
      fIsNew(Mode == EM_ADD),
      fIdle(new QTimer(this)) {
  fIdle->setSingleShot(true);
  // With no delay the timer fires when control returns to the event loop, so a burst of changes
  // costs one check. It also keeps the virtual CanApply from being called before the derived
  // dialog is constructed.
  fIdle->setInterval(0);
  connect(fIdle, &QTimer::timeout, this, &TAdEditorDlg::Idle);
  Entry()->OnChange = [this](TLdapAttributeData*) { ScheduleIdle(); };
  if (!fIsNew) Entry()->Read();
}

TAdEditorDlg::~TAdEditorDlg() {
  // The callback captures this object, so it must not be called once destruction has begun.
  Entry()->OnChange = nullptr;
}

QLayout* TAdEditorDlg::ButtonRow(bool withApply) {
  QHBoxLayout* row = OkCancelRow(this, OKBtn, CancelBtn);
  if (withApply) {
    ApplyBtn = NamedButton(this, "ApplyBtn", QStringLiteral("Appl&y"));
    ApplyBtn->setEnabled(false);
    connect(ApplyBtn, &QPushButton::clicked, this, &TAdEditorDlg::ApplyBtnClick);
    row->addWidget(ApplyBtn);
  }
  return row;
}

void TAdEditorDlg::ScheduleIdle() {
  // A running timer is not restarted, so a steady stream of changes cannot put the check off.
  if (!fIdle->isActive()) fIdle->start();
}

void TAdEditorDlg::Idle() {
  // Editors whose button row was made without Apply have no button to enable.
  if (ApplyBtn) ApplyBtn->setEnabled(CanApply());
}

QString TAdEditorDlg::FirstValue(const QString& attribute) const {
  // The leading :: reaches the free function, which this method's name would otherwise hide.
  return ::FirstValue(Entry(), attribute);
}

void TAdEditorDlg::StoreText(const QString& attribute, const QString& text) {
  Entry()->GetNamedAttribute(attribute)->SetAsString(text.trimmed());
}

void TAdEditorDlg::Bind(QWidget* Field, QWidget*) {
  // The object name serves as the attribute name, so a field must be named exactly after its
  // attribute before it is bound. The name is copied now, and renaming the widget later has no
  // effect.
  const QString name = Field->objectName();
  if (auto* edit = qobject_cast<QLineEdit*>(Field)) {
    connect(edit, &QLineEdit::textChanged, this, [this, name](const QString& text) {
      // While PageSetup is set, filling the field does not count as an edit.
      if (!PageSetup) StoreText(name, text);
    });
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(Field)) {
    connect(memo, &QPlainTextEdit::textChanged, this, [this, memo, name] {
      if (!PageSetup)
        Entry()->GetNamedAttribute(name)->SetAsString(memoToValue(memo->toPlainText()));
    });
  }
}

void TAdEditorDlg::ShowValue(QLineEdit* edit) {
  edit->setText(FirstValue(edit->objectName()));
}

void TAdEditorDlg::ShowValue(QPlainTextEdit* memo) {
  memo->setPlainText(
      FirstValue(memo->objectName()).replace(QLatin1String("\r\n"), QLatin1String("\n")));
}

bool TAdEditorDlg::Unsaved() const {
  // State is a set of bits, and only the modified one matters here.
  return Entry()->State() & esModified;
}

QString TAdEditorDlg::NewDn(const QString& name) const {
  // Escaping keeps a comma in the name from starting a new component. "PC1" below
  // "OU=Lab,DC=example,DC=com" gives "CN=PC1,OU=Lab,DC=example,DC=com".
  return QStringLiteral("CN=") + EscapeDnString(name) + u',' + ParentDn;
}

void TAdEditorDlg::WriteEntry(TMembershipPage* Page) {
  if (TMembershipHelper* helper = Page->Helper())
    helper->Write();
  else
    Entry()->Write();
  // This is reached only when the write raised nothing. After a failure the entry still counts as
  // new, and the next attempt goes through the creation path again.
  if (fIsNew) {
    fIsNew = false;
    fCreated = true;
  }
}

void TAdEditorDlg::ReopenCreated(QTabWidget* Pages, TMembershipPage* Page,
                                 const std::function<void()>& Load) {
  if (!fCreated) return;
  // Cleared first, so that later Apply clicks do not reload.
  fCreated = false;
  // The helper was built before the entry is read again, so it is dropped first. Selecting the
  // page at the end lets the editor's page handler open it afresh.
  Page->Close();
  Entry()->Read();
  Load();
  ShowPage(Pages, Page, true);
  Pages->setCurrentWidget(Page);
}

void TAdEditorDlg::ApplyBtnClick() {
  try {
    TWaitCursor wait;
    Save();
    // The close guard is told only after Save has succeeded. An exception skips this and
    // AfterApply.
    CloseGuard()->Saved();
    AfterApply();
  } catch (const std::exception& e) {
    showError(e);
  }
  ScheduleIdle();
}

// ---------------------------------------------------------------------------
// TMembershipPage

TMembershipPage::TMembershipPage(QWidget* parent, bool PrimaryGroup, int PathWidth)
    : QWidget(parent) {
  setObjectName("MembershipSheet");
  auto* layout = new QGridLayout(this);
  // The row is counted because the primary group line is optional. Without it the list moves up,
  // and edPrimaryGroup is tested before use.
  int row = 0;
  if (PrimaryGroup) {
    edPrimaryGroup = NamedEdit(this, "edPrimaryGroup");
    edPrimaryGroup->setEnabled(false);
    auto* label = new QLabel(QStringLiteral("&Primary group:"), this);
    label->setBuddy(edPrimaryGroup);
    SetPrimaryBtn = NamedButton(this, "SetPrimaryBtn", QStringLiteral("&Set..."));
    connect(SetPrimaryBtn, &QPushButton::clicked, this, &TMembershipPage::SetClick);
    layout->addWidget(label, row, 0);
    layout->addWidget(edPrimaryGroup, row, 1);
    layout->addWidget(SetPrimaryBtn, row, 2);
    ++row;
  }
  MembershipList = new QTreeWidget(this);
  MembershipList->setObjectName("MembershipList");
  fRows = std::make_unique<TMemberList>(MembershipList);
  MembershipList->header()->resizeSection(0, 140);
  MembershipList->header()->resizeSection(1, PathWidth);
  auto* label = new QLabel(QStringLiteral("Member of:"), this);
  label->setBuddy(MembershipList);
  layout->addWidget(label, row++, 0, 1, 3);
  layout->addWidget(MembershipList, row++, 0, 1, 3);
  AddBtn = NamedButton(this, "AddGroupBtn", QStringLiteral("&Add"));
  RemoveBtn = NamedButton(this, "RemoveGroupBtn", QStringLiteral("&Remove"));
  RemoveBtn->setEnabled(false);
  connect(AddBtn, &QPushButton::clicked, this, &TMembershipPage::AddClick);
  connect(RemoveBtn, &QPushButton::clicked, this, &TMembershipPage::RemoveClick);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(AddBtn);
  buttons->addWidget(RemoveBtn);
  buttons->addStretch(1);
  layout->addLayout(buttons, row, 0, 1, 3);
  layout->setColumnStretch(1, 1);
}

// The helper and the sorter go while the list is still there.
TMembershipPage::~TMembershipPage() {
  // The helper was given the pointer held by fRows, so it has to go before it.
  fHelper.reset();
  fRows.reset();
}

void TMembershipPage::Open(TLdapEntry* Entry) {
  // Groups already loaded are kept together with their unsaved changes.
  if (fHelper) return;
  try {
    TWaitCursor wait;
    fHelper = std::make_unique<TMembershipHelper>(Entry, fRows.get());
  } catch (const std::exception& e) {
    // Rows from a partial load are removed. fHelper stays null after the exception, so the next
    // visit tries again.
    MembershipList->clear();
    showError(e);
    return;
  }
  if (edPrimaryGroup) edPrimaryGroup->setText(fHelper->PrimaryGroup());
  if (MembershipList->topLevelItemCount() > 0) {
    MembershipList->setCurrentItem(MembershipList->topLevelItem(0));
    MembershipList->setFocus();
  }
  updateRemove();
}

void TMembershipPage::Close() {
  // Membership changes not yet written are dropped with the helper.
  fHelper.reset();
  MembershipList->clear();
  updateRemove();
}

void TMembershipPage::updateRemove() {
  RemoveBtn->setEnabled(fHelper && MembershipList->topLevelItemCount() > 0);
}

void TMembershipPage::AddClick() {
  if (!fHelper) return;
  try {
    fHelper->Add();
  } catch (const std::exception& e) {
    showError(e);
  }
  updateRemove();
  // Sent after a failed or cancelled addition too. The owner then asks the helper whether anything
  // was modified.
  emit changed();
}

void TMembershipPage::RemoveClick() {
  if (!fHelper) return;
  fHelper->Delete();
  updateRemove();
  emit changed();
}

void TMembershipPage::SetClick() {
  if (!fHelper) return;
  try {
    // The shown name is refreshed only when the query reports true.
    if (fHelper->QueryPrimaryGroup() && edPrimaryGroup)
      edPrimaryGroup->setText(fHelper->PrimaryGroup());
  } catch (const std::exception& e) {
    showError(e);
  }
  updateRemove();
  emit changed();
}
