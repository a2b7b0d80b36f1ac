/*
 * Keeps an editable list of the groups one Active Directory object belongs to. The constructor
 * builds FMembers from memberOf plus the primary group; adding or removing a row is only recorded
 * in its line's counter, so the directory stays untouched until Write. Write turns nonzero
 * counters into changes of the groups' member attribute and stores a changed primary group on the
 * object.
 */
#include "accounts/ui/ADMembership.h"

#include <QTreeWidget>
#include <memory>

#include "accounts/ADObjects.h"
#include "accounts/ui/EditorDlg.h"
#include "browser/ui/PickupDlg.h"
#include "directory/LDAPClasses.h"
#include "directory/ui/ImageList.h"
#include "directory/ui/MainWindowView.h"
#include "directory/ui/Misc.h"
#include "platform/Interaction.h"

namespace {

// Beside the member list's own roles: the row's line in Members().
constexpr int kLineRole = Qt::UserRole + 10;

const QString kGroupFilter = QStringLiteral("(objectclass=group)");
// Global security groups: the kind a primary group has to be.
const QString kPrimaryGroupFilter = QStringLiteral("(&(objectclass=group)(groupType=-2147483646))");

// imageIndex -1: each entry's own icon.
std::unique_ptr<TPickupDlg> groupPicker(QWidget* owner, TLDAPSession* session,
                                        const QString& filter, int imageIndex) {
  auto dlg = std::make_unique<TPickupDlg>(owner);
  dlg->setWindowTitle(QStringLiteral("Choose Groups"));
  dlg->SetColumnNames(QStringLiteral("Name,Description"));
  dlg->SetImageIndex(imageIndex);
  dlg->Populate(session, filter, {QStringLiteral("cn"), QStringLiteral("description")});
  return dlg;
}

}  // namespace

TMembershipHelper::TMembershipHelper(TLdapEntry* Entry, TMemberList* List)
    : FEntry(Entry), FList(List->List()), fRows(List) {
  if (TLdapAttribute* a = FEntry->Attributes()->AttributeOf(QStringLiteral("memberOf")))
    for (int i = 0; i < a->ValueCount(); ++i)
      if (a->Values(i)->IsPresent()) FMembers.push_back({a->Values(i)->AsString(), 0});
  FPrimaryGroup = FOldPrimaryGroup = GetPrimaryGroupDn(FEntry);
  // Active Directory leaves the primary group out of memberOf, so it gets its own line. The
  // counter is 0 because the membership already exists and must not be written as an addition.
  if (!FPrimaryGroup.isEmpty() && lineOf(FPrimaryGroup) < 0)
    FMembers.push_back({FPrimaryGroup, 0});
  FillList();
}

QWidget* TMembershipHelper::owner() const {
  return FList ? FList->window() : nullptr;
}

int TMembershipHelper::lineOf(const QString& dn) const {
  for (size_t i = 0; i < FMembers.size(); ++i)
    if (SameDn(FMembers[i].Dn, dn)) return int(i);
  return -1;
}

void TMembershipHelper::addRow(int line) {
  const QString& dn = FMembers[size_t(line)].Dn;
  QTreeWidgetItem* item = fRows->AddRow(RdnValue(dn), dn, ParentDn(dn));
  // The row keeps its index into FMembers because sorting moves rows. Lines are appended but not
  // erased, so a stored index stays valid.
  item->setData(0, kLineRole, line);
  if (vx::ImageList* images = MainView().Images()) item->setIcon(0, images->Icon(GroupImageIndex));
}

void TMembershipHelper::FillList() {
  FList->setUpdatesEnabled(false);
  FList->clear();
  for (size_t i = 0; i < FMembers.size(); ++i)
    if (FMembers[i].Counter >= 0) addRow(int(i));
  fRows->Resort();
  FList->setUpdatesEnabled(true);
}

void TMembershipHelper::Add(const QString& dn) {
  int line = lineOf(dn);
  if (line >= 0 && FMembers[size_t(line)].Counter >= 0) return;
  fModified = true;
  if (line < 0) {
    FMembers.push_back({dn, 1});
    line = int(FMembers.size()) - 1;
  } else {
    // A removed line stands at -1, so this brings it back to 0, and Write skips a group that was
    // removed and then added again.
    ++FMembers[size_t(line)].Counter;
  }
  addRow(line);
}

void TMembershipHelper::Add() {
  std::unique_ptr<TPickupDlg> dlg;
  {
    // The inner block ends the wait cursor after the search, before the dialog opens.
    TWaitCursor wait;
    dlg = groupPicker(owner(), FEntry->Session(), kGroupFilter, -1);
  }
  dlg->SetMultiSelect(true);
  if (dlg->exec() != QDialog::Accepted) return;
  for (int i = 0; i < dlg->SelCount(); ++i) Add(dlg->Selected(i)->dn());
  fModified = true;
}

void TMembershipHelper::Delete() {
  QTreeWidgetItem* item = FList->currentItem();
  if (!item || !item->isSelected()) item = FList->selectedItems().value(0);
  if (!item) return;
  const int line = item->data(0, kLineRole).toInt();
  if (SameDn(FMembers[size_t(line)].Dn, FPrimaryGroup)) {
    vx::showError(QStringLiteral("\"%1\" is currently primary group and can not be deleted.")
                      .arg(item->text(0)));
    return;
  }
  const int row = FList->indexOfTopLevelItem(item);
  delete FList->takeTopLevelItem(row);
  --FMembers[size_t(line)].Counter;
  fModified = true;
  const int count = FList->topLevelItemCount();
  if (count > 0) {
    // After the removal, row is the place of the row that followed; the min covers removal of the
    // last one. With three rows and row 2 removed, count is 2 and index 1 is selected.
    QTreeWidgetItem* next = FList->topLevelItem(std::min(row, count - 1));
    FList->setCurrentItem(next);
    next->setSelected(true);
  }
}

bool TMembershipHelper::QueryPrimaryGroup() {
  std::unique_ptr<TPickupDlg> dlg;
  {
    TWaitCursor wait;
    dlg = groupPicker(owner(), FEntry->Session(), kPrimaryGroupFilter, GroupImageIndex);
  }
  if (dlg->exec() != QDialog::Accepted || dlg->SelCount() == 0) return false;
  fModified = true;
  const QString dn = dlg->Selected(0)->dn();
  if (SameDn(dn, FPrimaryGroup)) return false;
  FPrimaryGroup = dn;
  // A domain controller accepts a primary group only if the object is already its member, so a
  // group not yet listed becomes a line that Write adds before it touches the object.
  Add(dn);
  return true;
}

// Looks at the group's current member values first, so a DN already there is not added twice and
// one already gone is not deleted.
void TMembershipHelper::updateGroup(const QString& groupDn, bool add) {
  TLdapEntry group(FEntry->Session(), groupDn);
  group.Read({QStringLiteral("member")});
  TLdapAttribute* member = group.GetNamedAttribute(QStringLiteral("member"));
  int found = -1;
  for (int i = 0; i < member->ValueCount(); ++i)
    if (member->Values(i)->IsPresent() && SameDn(member->Values(i)->AsString(), FEntry->dn()))
      found = i;
  if (add && found < 0) member->AddValue(FEntry->dn());
  if (!add && found >= 0) member->Values(found)->Delete();
  group.Write();
}

// The order matters. Moving from primary group A to a new group B and dropping A gives B +1 and A
// -1: B gets the member, primaryGroupID moves to B, and only then does A lose the member. If a
// group fails, its counter and those not yet reached keep their values.
void TMembershipHelper::Write() {
  int setAside = -1;
  for (size_t i = 0; i < FMembers.size(); ++i) {
    TLine& line = FMembers[i];
    if (line.Counter == 0) continue;
    if (line.Counter < 0 && SameDn(line.Dn, FOldPrimaryGroup)) {
      // The object must leave its old primary group only once it has another.
      setAside = int(i);
      continue;
    }
    updateGroup(line.Dn, line.Counter > 0);
    line.Counter = 0;
  }
  if (!SameDn(FPrimaryGroup, FOldPrimaryGroup)) {
    TLdapEntry group(FEntry->Session(), FPrimaryGroup);
    group.Read();
    // primaryGroupID holds the group's relative identifier, the last part of its SID, and not its
    // DN; for Domain Users that is 513.
    FEntry->GetNamedAttribute(QStringLiteral("primaryGroupID"))
        ->SetAsString(QString::number(GetObjectRid(&group)));
  }
  FEntry->Write();
  if (setAside >= 0) {
    updateGroup(FMembers[size_t(setAside)].Dn, false);
    FMembers[size_t(setAside)].Counter = 0;
  }
  fModified = false;
}
