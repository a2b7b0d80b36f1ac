/*
 * Keeps the form of a mailing list and its entry in memory in step. Group works on the same
 * Entry() that Save writes, so names, addresses, texts and members pass through it into the entry
 * as the user changes them. Save therefore has no fields to collect: it checks the name and the
 * addresses, then writes. The member rows in fMembers and the members in Group are two copies of
 * one list, and a change to one has to be made to the other.
 */
#include "accounts/ui/MailGroupDlg.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "accounts/Postfix.h"
#include "browser/ui/PickupDlg.h"
#include "directory/LDAPClasses.h"

namespace {

bool isMailGroup(TLdapEntry* entry) {
  return entry->ObjectClass()->IndexOf(QStringLiteral("mailGroup")) >= 0;
}

}  // namespace

TMailGroupDlg::TMailGroupDlg(QObject* Owner, const QString& dn, TLDAPSession* Session,
                             TEditMode Mode)
    : TEditorDlg(Owner, Session, dn),
      EditMode(Mode),
      ParentDn(dn),
      Session(Session),
      Group(std::make_unique<TMailGroup>(Entry())) {
  setObjectName(QStringLiteral("MailGroupDlg"));
  setWindowTitle(QStringLiteral("Create mailing list"));
  edName = NamedEdit(this, "edName");
  edDescription = NamedEdit(this, "edDescription");
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));

  auto* membersPage = new QWidget(PageControl);
  UserList = new QTreeWidget(membersPage);
  UserList->setObjectName(QStringLiteral("UserList"));
  // TMemberList works on UserList, so the tree has to exist first.
  fMembers = std::make_unique<TMemberList>(UserList);
  AddUserBtn = NamedButton(membersPage, "AddUserBtn", QStringLiteral("&Add"));
  RemoveUserBtn = NamedButton(membersPage, "RemoveUserBtn", QStringLiteral("&Remove"));
  RemoveUserBtn->setEnabled(false);
  (new QVBoxLayout(membersPage))->addLayout(ListWithButtons(UserList, {AddUserBtn, RemoveUserBtn}));
  PageControl->addTab(membersPage, QStringLiteral("&Members"));

  auto* mailPage = new QWidget(PageControl);
  mail = new QListWidget(mailPage);
  mail->setObjectName(QStringLiteral("mail"));
  AddMailBtn = NamedButton(mailPage, "AddMailBtn", QStringLiteral("&Add"));
  EditMailBtn = NamedButton(mailPage, "EditMailBtn", QStringLiteral("&Edit"));
  DelMailBtn = NamedButton(mailPage, "DelMailBtn", QStringLiteral("&Remove"));
  edMailRoutingAddress = NamedEdit(mailPage, "edMailRoutingAddress");
  auto* mailLayout = new QVBoxLayout(mailPage);
  mailLayout->addLayout(ListWithButtons(mail, {AddMailBtn, EditMailBtn, DelMailBtn}), 1);
  AddLabelled(mailLayout, {{QStringLiteral("Mail &routing address:"), edMailRoutingAddress}});
  PageControl->addTab(mailPage, QStringLiteral("E-Mail Addresses"));

  auto* layout = new QVBoxLayout(this);
  AddLabelled(layout, {{QStringLiteral("&Group name:"), edName},
                       {QStringLiteral("&Description:"), edDescription}});
  layout->addWidget(PageControl, 1);
  layout->addLayout(OkCancelRow(this, OkBtn, CancelBtn));
  OkBtn->setObjectName(QStringLiteral("OkBtn"));
  // A new list has neither name nor address yet. load and edNameChange enable OK once both are
  // there.
  OkBtn->setEnabled(false);

  auto* addresses =
      new TTextListEditor(mail, AddMailBtn, EditMailBtn, DelMailBtn, QStringLiteral("Add Address"),
                          QStringLiteral("Edit Address"), QStringLiteral("SMTP Address:"));
  addresses->OnAdd = [this](const QString& address) { Group->AddMail(address); };
  // Removed first, then added: in the other order, an address confirmed without a change could be
  // taken out again by the removal.
  addresses->OnEdit = [this](const QString& old, const QString& address) {
    Group->RemoveMail(old);
    Group->AddMail(address);
  };
  addresses->OnRemove = [this](const QString& address) { Group->RemoveMail(address); };
  // OK depends on the number of addresses as well as on the name, so a change of the address list
  // runs the same check as typing a name.
  addresses->OnChange = [this] { edNameChange(); };
  connect(mail, &QListWidget::itemDoubleClicked, addresses, &TTextListEditor::Edit);

  // The entry is loaded or set up before the edits are connected, so that setText in load does not
  // send the values just read back through edNameChange and the setters.
  if (EditMode == EM_MODIFY)
    load();
  else
    Group->New();
  connect(edName, &QLineEdit::textChanged, this, &TMailGroupDlg::edNameChange);
  connect(edDescription, &QLineEdit::textChanged, this,
          [this](const QString& text) { Group->SetDescription(text); });
  connect(edMailRoutingAddress, &QLineEdit::textChanged, this,
          [this](const QString& text) { Group->SetMailRoutingAddress(text); });
  connect(AddUserBtn, &QPushButton::clicked, this, Guarded([this] { AddUserBtnClick(); }));
  connect(RemoveUserBtn, &QPushButton::clicked, this, &TMailGroupDlg::RemoveUserBtnClick);
  resize(sizeHint().expandedTo(QSize(420, 380)));
}

// Defined here, where TMailGroup is a complete type: the header only declares it, and the
// unique_ptr needs the full class to delete it.
TMailGroupDlg::~TMailGroupDlg() = default;

// Members are known by DN, so their rows are made from the DN alone, without reading the members'
// entries: uid=info,ou=people gets the caption info.
void TMailGroupDlg::load() {
  Entry()->Read();
  edName->setText(Group->Cn());
  edMailRoutingAddress->setText(Group->MailRoutingAddress());
  edDescription->setText(Group->Description());
  mail->addItems(SplitCommaText(Group->AddressesAsCommaText()));
  for (const QString& dn : SplitCommaText(Group->MembersAsCommaText()))
    fMembers->AddRow(RdnValue(dn), dn, ParentPath(dn));
  RemoveUserBtn->setEnabled(UserList->topLevelItemCount() > 0);
  OkBtn->setEnabled(!edName->text().isEmpty() && mail->count() > 0);
  ShowLockedName(edName, edName->text());
  fMembers->Resort();
}

// Runs on typing in the name and on changes of the addresses. For a new list the DN follows the
// name at once: staff under ou=lists becomes cn=staff,ou=lists. In EM_MODIFY ParentDn is the
// list's own DN, so it must not be used to build one.
void TMailGroupDlg::edNameChange() {
  const QString name = edName->text();
  OkBtn->setEnabled(!name.isEmpty() && mail->count() > 0);
  if (EditMode == EM_ADD)
    Entry()->Setdn(QStringLiteral("cn=") + EscapeDnString(name) + u',' + ParentDn);
  // The comparison keeps a mere address change from setting cn again.
  if (Group->Cn() != name) Group->SetCn(name);
}

void TMailGroupDlg::AddUserBtnClick() {
  TPickupDlg picker(this);
  picker.setWindowTitle(QStringLiteral("Choose Accounts"));
  picker.SetColumnNames(QStringLiteral("Name,Description"));
  picker.SetMultiSelect(true);
  // Two searches fill the same picker. Users have no description column to show, hence the empty
  // second attribute.
  picker.Populate(Session, QStringLiteral("(objectclass=mailUser)"),
                  {QStringLiteral("uid"), QString()});
  picker.Populate(Session, QStringLiteral("(objectclass=mailGroup)"),
                  {QStringLiteral("cn"), QStringLiteral("Description")});
  if (picker.exec() != QDialog::Accepted) return;
  for (int i = 0; i < picker.SelCount(); ++i) {
    TLdapEntry* member = picker.Selected(i);
    // Skips entries that are members already, so picking one again adds neither a second row nor a
    // second value.
    if (fMembers->HasDn(member->dn())) continue;
    // The two kinds of entry picked above keep their names in different attributes: cn for a
    // mailing list, uid for a user.
    const QString caption =
        FirstValue(member, isMailGroup(member) ? QStringLiteral("cn") : QStringLiteral("uid"));
    fMembers->AddRow(caption, member->dn(), ParentPath(member->dn()));
    Group->AddMember(member->dn());
  }
  RemoveUserBtn->setEnabled(UserList->topLevelItemCount() > 0);
}

// The callback takes the DN from the row and removes that member from Group too, so that the tree
// and the entry stay alike. A false result means there is nothing to update.
void TMailGroupDlg::RemoveUserBtnClick() {
  if (!fMembers->RemoveSelected(
          [this](QTreeWidgetItem* row) { Group->RemoveMember(TMemberList::Dn(row)); }))
    return;
  OkBtn->setEnabled(true);
  RemoveUserBtn->setEnabled(UserList->topLevelItemCount() > 0);
}

// The DN was already set by edNameChange. Both checks throw ahead of Write, so a list without name
// or address does not reach the directory.
void TMailGroupDlg::Save() {
  if (edName->text().isEmpty())
    throw Exception(QStringLiteral("You have to enter a name for this group!"));
  if (mail->count() == 0)
    throw Exception(QStringLiteral("You have to enter at least one mail address for this group!"));
  Entry()->Write();
}
