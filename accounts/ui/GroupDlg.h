#pragma once

#include <memory>

#include "accounts/ui/EditorDlg.h"
#include "directory/AccountEditors.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class TConnection;
class TDomainList;
class TDomainRec;
class TGroupOfUniqueNames;
class TPosixGroup;
class TSamba3Group;
class TTemplatePages;

// The editor of a group of a POSIX directory: a posixGroup (members as
// memberUid user names), a groupOfUniqueNames or a groupOfNames (members as
// DNs), optionally mapped to a Samba domain group. A new group is written as
// cn=<name> under the parent DN, with the next free gid of the connection.
class TGroupDlg : public TEditorDlg {
  Q_OBJECT
 public:
  // EM_ADD: dn is the parent; APosixGroup makes the group a posixGroup,
  // AGroupOfUniqueNames 1 a groupOfUniqueNames, 2 a groupOfNames.
  // EM_MODIFY: dn is the group, read at once; its classes decide.
  TGroupDlg(QObject* AOwner, const QString& dn, TConnection* AConnection, TEditMode Mode,
            bool APosixGroup, int AGroupOfUniqueNames);
  ~TGroupDlg() override;

  // Completes the member rows on screen that do not know their user's entry
  // yet: each looks its posixAccount up by uid. A failed look-up leaves the
  // row without a path and is not tried again.
  void InitiateAction();

  QLineEdit* edName;
  QLineEdit* edDescription;
  QTabWidget* PageControl;
  QTreeWidget* UserList;
  QPushButton* AddBtn;
  QPushButton* RemoveBtn;
  QWidget* SambaSheet;
  QCheckBox* cbSambaGroup;
  QLineEdit* edDisplayName;
  QComboBox* cbSambaDomain;
  QLineEdit* edRid;
  QGroupBox* RadioGroup1;
  QButtonGroup* GroupType;
  QComboBox* cbBuiltin;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

  TMemberList* Members() const { return fMembers.get(); }
  TTemplatePages* TemplatePages() const { return fTemplatePages.get(); }

 protected:
  void Save() override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

 private:
  enum { rgDomain = 0, rgLocal = 1, rgBuiltin = 2 };

  QWidget* buildMembersPage();
  QWidget* buildSambaPage();
  void load();
  void loadMembers();
  void loadSambaGroup();
  void connectEdits();
  void setupTemplatePages();
  // The completion after the list, its scroll position or its size changed.
  void scheduleCompletion();

  void edNameChange();
  void edDescriptionChange();
  void enableOk();
  void AddBtnClick();
  void RemoveBtnClick();
  void PageControlChange();
  void readDomains();
  void cbSambaGroupClick();
  void setMappingControls(bool Enabled);
  void cbSambaDomainChange();
  void RadioGroupClick();
  void cbBuiltinChange();
  void edRidChange();
  void edDisplayNameChange();
  TDomainRec* selectedDomain() const;

  QString ParentDn;
  TConnection* Connection;
  TEditMode fMode;
  std::unique_ptr<TPosixGroup> PosixGroup;
  std::unique_ptr<TSamba3Group> SambaGroup;
  std::unique_ptr<TGroupOfUniqueNames> GroupOfUniqueNames;
  bool IsSambaGroup = false;
  std::unique_ptr<TDomainList> DomList;
  bool fDomainsRead = false;
  bool fCompletionPending = false;
  std::unique_ptr<TMemberList> fMembers;
  // Declared last: its pages go before the views and the entry.
  std::unique_ptr<TTemplatePages> fTemplatePages;
};
