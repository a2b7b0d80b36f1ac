// The Membership page of the user editor: the primary group and the groups
// the user is in. Group entries change only after the user entry was written.
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "accounts/Posix.h"
#include "accounts/Samba.h"
#include "accounts/User.h"
#include "accounts/ui/UserDlg.h"
#include "browser/ui/PickupDlg.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/ui/ImageList.h"
#include "directory/ui/MainWindowView.h"
#include "platform/Interaction.h"
#include "platform/StrToInt.h"

namespace {

// The POSIX group's icon in the main window's pictures.
constexpr int kPosixGroupImage = 6;

// Matches an entry of any kind, so the lookups of a picked group by its DN do not depend on its
// object classes.
const QString kAnyObject = QStringLiteral("(objectclass=*)");

// The SID text before its last "-"; empty without one.
QString domainPart(const QString& Sid) {
  // "S-1-5-21-1-2-3-513" gives "S-1-5-21-1-2-3". Text without a dash gives an empty string, which
  // differs from every real domain SID.
  const qsizetype dash = Sid.lastIndexOf(u'-');
  return dash < 0 ? QString() : Sid.left(dash);
}

}  // namespace

// For a new user the name comes from the entry at each call, so it follows what is typed. For an
// existing user a newly typed name must not change which groups are searched, since the directory
// still holds the old one.
TMemberNames TUserDlg::heldNames() const {
  if (fMode == EM_MODIFY) return {fStoredUid, ParentDn};
  return {fPosixAccount->uid(), ParentDn};
}

void TUserDlg::showMembership() {
  // The flag is set only after the list was filled. A call without a user name, or one that
  // raised, therefore leaves it false, and the next call tries again.
  if (fGroupsLoaded) return;
  if (fPosixAccount->HasGidNumber())
    edGidNumber->setText(
        Connection->GetDn(QStringLiteral("(&(objectclass=posixGroup)(gidNumber=%1))")
                              .arg(fPosixAccount->gidNumber())));
  edGidNumber->setCursorPosition(0);
  if (uid->text().isEmpty()) return;
  fillGroupList();
  fGroupsLoaded = true;
}

void TUserDlg::fillGroupList() {
  GroupList->clear();
  TLdapEntryList groups;
  const TMemberNames held = heldNames();
  const QString missing = SearchEveryGroup(
      Connection, MemberGroupsFilter(cbxGroups->currentIndex(), held.Uid, held.Dn),
      {QStringLiteral("cn"), QStringLiteral("description"), QStringLiteral("objectclass")}, false,
      &groups);
  for (TLdapEntry* group : groups) addGroupRow(group);
  fGroupRows->Resort();
  // Changes made on part of the list would be taken for the whole.
  fGroupsPartial = !missing.isEmpty();
  // Needs fGroupsPartial already set, and runs before the message so that the buttons are right
  // while it is open.
  updateGroupButtons();
  if (fGroupsPartial)
    vx::interaction().message(
        vx::MessageKind::Warning, QStringLiteral("Warning"),
        QStringLiteral("Not every group that holds %1 can be read: %2. Groups cannot be added or "
                       "removed here.")
            .arg(held.Uid, missing));
}

// Works both states out afresh from the box, the rows and the flag, so it has to be called after a
// change to any of them.
void TUserDlg::updateGroupButtons() {
  AddGroupBtn->setEnabled(!uid->text().isEmpty() && !fGroupsPartial);
  RemoveGroupBtn->setEnabled(GroupList->topLevelItemCount() > 0 && !fGroupsPartial);
}

void TUserDlg::addGroupRow(TLdapEntry* Group) {
  QTreeWidgetItem* row = fGroupRows->AddRow(FirstValue(Group, QStringLiteral("cn")), Group->dn(),
                                            FirstValue(Group, QStringLiteral("description")));
  if (const vx::ImageList* images = MainView().Images()) {
    const int image = Connection->GetImageIndex(Group);
    // A negative index means no picture; the row then stays without an icon.
    if (image >= 0) row->setIcon(0, images->Icon(image));
  }
}

QStringList TUserDlg::listedGroups() const {
  QStringList dns;
  for (int i = 0; i < GroupList->topLevelItemCount(); ++i)
    dns << TMemberList::Dn(GroupList->topLevelItem(i));
  return dns;
}

void TUserDlg::cbxGroupsChange() {
  // Before the first load nothing needs doing: showMembership fills the list with the kind
  // selected by then.
  if (fGroupsLoaded) fillGroupList();
}

void TUserDlg::AddGroupBtnClick() {
  TPickupDlg picker(this);
  picker.setWindowTitle(QStringLiteral("Choose Groups"));
  picker.SetColumnNames(QStringLiteral("Name,Description"));
  picker.SetMultiSelect(true);
  const TMemberNames held = heldNames();
  picker.Populate(Connection, NonMemberGroupsFilter(cbxGroups->currentIndex(), held.Uid, held.Dn),
                  {QStringLiteral("cn"), QStringLiteral("description")}, Connection->Base);
  if (picker.exec() != QDialog::Accepted) return;
  if (!origGroups) origGroups = std::make_unique<TGroupChanges>();
  // Takes the rows as they are before this click alters them, so it must run ahead of addGroupRow.
  origGroups->Make(listedGroups());
  for (int i = 0; i < picker.SelCount(); ++i) {
    TLdapEntry* group = picker.Selected(i);
    // The search asks the directory, which knows nothing of groups added here since. Such a group
    // is offered again, and this check prevents a second row and a second recorded addition.
    if (fGroupRows->HasDn(group->dn())) continue;
    addGroupRow(group);
    origGroups->Change(group->dn(), 1);
  }
  updateGroupButtons();
}

void TUserDlg::RemoveGroupBtnClick() {
  if (GroupList->selectedItems().isEmpty()) return;
  if (!origGroups) origGroups = std::make_unique<TGroupChanges>();
  origGroups->Make(listedGroups());
  // Each removed row is recorded with -1, the counterpart of the 1 in AddGroupBtnClick; the DN is
  // read from the row itself.
  fGroupRows->RemoveSelected(
      [this](QTreeWidgetItem* row) { origGroups->Change(TMemberList::Dn(row), -1); });
  updateGroupButtons();
}

void TUserDlg::PrimaryGroupBtnClick() {
  TPickupDlg picker(this);
  picker.setWindowTitle(QStringLiteral("Choose Groups"));
  picker.SetColumnNames(QStringLiteral("Name,Description"));
  picker.SetImageIndex(kPosixGroupImage);
  picker.Populate(Connection, QStringLiteral("(objectclass=posixGroup)"),
                  {QStringLiteral("cn"), QStringLiteral("description")}, Connection->Base);
  if (picker.exec() != QDialog::Accepted || picker.SelCount() == 0) return;
  const QString dn = picker.Selected(0)->dn();
  if (dn == edGidNumber->text()) return;
  const int gid = vx::strToInt(Connection->Lookup(dn, kAnyObject, QStringLiteral("gidNumber"), 0));
  if (fSambaAccount->Activated()) {
    // An account that has no SID yet belongs to the domain chosen for it.
    QString userDomain = fSambaAccount->DomainSID();
    if (userDomain.isEmpty() && fSambaAccount->DomainData())
      userDomain = fSambaAccount->DomainData()->SID;
    const QString groupSid = Connection->Lookup(dn, kAnyObject, QStringLiteral("sambasid"), 0);
    // With the user in S-1-5-21-1-2-3, a group SID ending in -513 under that domain passes, while
    // S-1-5-21-9-9-9-513 asks first. Anything but Yes leaves the entry and the box untouched,
    // because both are set only further down.
    if (domainPart(groupSid) != userDomain &&
        vx::interaction().question(
            vx::MessageKind::Warning, QStringLiteral("Warning"),
            QStringLiteral("Selected primary group is not a Samba group or it does not map to "
                           "user domain. Do you still want to continue?"),
            vx::btYes | vx::btNo, vx::ModalResult::No) != vx::ModalResult::Yes)
      return;
    fSambaAccount->SetGidNumber(gid);
  } else {
    fPosixAccount->SetGidNumber(gid);
  }
  edGidNumber->setText(dn);
  edGidNumber->setCursorPosition(0);
  // The box was filled by the program, so it has to be marked by hand to count as changed by the
  // operator.
  fTyped.insert(edGidNumber);
}

// The entry is not written yet, so the DN it will have is passed in. A new user has no earlier
// names: both sides are then the same and no rename results.
void TUserDlg::prepareGroupChanges(const QString& NewDn) {
  if (!origGroups) origGroups = std::make_unique<TGroupChanges>();
  const TMemberNames now{fPosixAccount->uid(), NewDn};
  origGroups->Prepare(Connection, fMode == EM_MODIFY ? heldNames() : now, now);
}

void TUserDlg::ApplyGroupChanges() {
  // Also without a change on the page: a rename carries every membership.
  if (!origGroups) origGroups = std::make_unique<TGroupChanges>();
  // Must run after the entry was saved, when its DN is the final one. If "anna" became "anne",
  // heldNames still gives "anna" with the old DN, and the difference between the two pairs is what
  // marks the rename.
  const TMemberNames now{fPosixAccount->uid(), Entry()->dn()};
  origGroups->Apply(Connection, fMode == EM_MODIFY ? heldNames() : now, now);
}
