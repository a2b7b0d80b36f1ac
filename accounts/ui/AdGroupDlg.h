#pragma once

#include "accounts/ui/AdEditor.h"

class QGroupBox;
class QRadioButton;
class QTabWidget;
class QTreeWidgetItem;
class TLdapAttributeData;
class TTemplatePages;

// The Active Directory group editor: name, description, pre-Windows 2000
// name, e-mail, notes, scope and type, the members, and the groups the group
// belongs to, and a page for each template that extends "adgroup". Scope,
// type and name are set when the group is created; an existing group keeps
// them. Writes on OK and Apply.
class TAdGroupDlg : public TAdEditorDlg {
  Q_OBJECT
 public:
  // The last two arguments are those of the other group editors; unused here.
  TAdGroupDlg(QObject* AOwner, const QString& dn, TConnection* AConnection, TEditMode Mode,
              bool APosixGroup = false, int AGroupOfUniqueNames = 0);
  ~TAdGroupDlg() override;

  QLineEdit* cn;
  QLineEdit* description;
  QTabWidget* PageControl;
  QWidget* MemberSheet;
  QTreeWidget* MemberList;
  QPushButton* AddMemberBtn;
  QPushButton* RemoveMemberBtn;
  QWidget* OptionsSheet;
  QLineEdit* samAccountName;
  QLineEdit* mail;
  QPlainTextEdit* info;
  QGroupBox* ScopeBox;
  QRadioButton* rbLocal;
  QRadioButton* rbGlobal;
  QRadioButton* rbUniversal;
  QGroupBox* TypeBox;
  QRadioButton* rbSecurity;
  QRadioButton* rbDistribution;
  TMembershipPage* MembershipSheet;

  // Completes the member rows in view that were not completed yet: their icon
  // by the member's kind and the path of its parent. A member that cannot be
  // read gets the unknown icon and is not read again.
  void InitiateAction();

  TTemplatePages* TemplatePages() const { return fTemplatePages.get(); }

 protected:
  void Save() override;
  void AfterApply() override;
  bool CanApply() const override;
  void Idle() override;
  void showEvent(QShowEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void build();
  void Load();
  void loadMembers();
  void setupTemplatePages();
  void completeRow(QTreeWidgetItem* Row);
  QTreeWidgetItem* addMemberRow(TLdapAttributeData* Value, const QString& Caption);
  void AddMemberClick();
  void RemoveMemberClick();
  void TypeClick();
  void cnChange(const QString& Text);
  void PageChange(int Index);
  quint32 chosenGroupType() const;

  std::unique_ptr<TMemberList> fMembers;
  // Declared last: its pages go before the entry.
  std::unique_ptr<TTemplatePages> fTemplatePages;
};
