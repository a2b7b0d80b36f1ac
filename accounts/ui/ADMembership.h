#pragma once

// The groups of one Active Directory object (a user, a computer, or a group's
// own memberships) in a list of an editor: read from the object's memberOf and
// its primary group, changed by the operator, and written to the groups and
// the object in the order a domain controller requires.

#include <QString>
#include <vector>

class QTreeWidget;
class QWidget;
class TLdapEntry;
class TMemberList;

// The icon of the group rows in the shared pictures.
constexpr int GroupImageIndex = 39;

class TMembershipHelper {
 public:
  // One group line: its DN and what is to be done with it (0 as read or
  // written, +1 added, -1 removed).
  struct TLine {
    QString Dn;
    int Counter = 0;
  };

  // Reads the memberships from the entry (it is read already) and its primary
  // group from the directory, and fills the list (not owned): caption, parent
  // DN, group icon, sorted as the editors' member lists sort. Raises the
  // search's ErrLDAP.
  TMembershipHelper(TLdapEntry* Entry, TMemberList* List);
  TMembershipHelper(const TMembershipHelper&) = delete;
  TMembershipHelper& operator=(const TMembershipHelper&) = delete;

  const std::vector<TLine>& Members() const { return FMembers; }
  const QString& PrimaryGroup() const { return FPrimaryGroup; }
  bool Modified() const { return fModified; }

  // Adds one group; nothing when it is listed already.
  void Add(const QString& dn);
  // Lets the operator pick groups ("Choose Groups") and adds them.
  void Add();
  // Removes the group of the selected row; the primary group is refused with
  // a message.
  void Delete();
  // Lets the operator pick another primary group among the global security
  // groups; true when a different one was chosen (it is added as a member).
  bool QueryPrimaryGroup();
  // Writes the changes: each group's member (one modify per group), the
  // object (with primaryGroupID when the primary group changed), and last the
  // removal from the old primary group. A line counts as done once its group
  // is written, so a retry after a failure sends only what is left. Raises
  // ErrLDAP.
  void Write();
  void FillList();

 private:
  int lineOf(const QString& dn) const;
  void addRow(int line);
  void updateGroup(const QString& groupDn, bool add);
  QWidget* owner() const;

  TLdapEntry* FEntry;
  std::vector<TLine> FMembers;
  QTreeWidget* FList;
  TMemberList* fRows;
  QString FPrimaryGroup;
  QString FOldPrimaryGroup;
  bool fModified = false;
};
