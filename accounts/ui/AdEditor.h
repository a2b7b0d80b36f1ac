#pragma once

// What the Active Directory editors add to the account editors' frame: the
// connection, edit boxes bound to the attributes of their names, Apply beside
// OK and Cancel, an idle step that completes rows and enables Apply, and the
// Membership page.

#include <QString>
#include <functional>
#include <memory>

#include "accounts/ui/EditorDlg.h"
#include "directory/AccountEditors.h"

class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
class TConnection;
class TMemberList;
class TMembershipHelper;
class TMembershipPage;

class TAdEditorDlg : public TEditorDlg {
  Q_OBJECT
 public:
  ~TAdEditorDlg() override;

  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  // nullptr in an editor without one.
  QPushButton* ApplyBtn = nullptr;

 protected:
  // With EM_ADD dn is the parent of the entry to create, with EM_MODIFY the
  // entry, which is read here (directory errors pass to the caller).
  TAdEditorDlg(QObject* AOwner, const QString& dn, TConnection* AConnection, TEditMode Mode);

  // After a successful Apply (not OK): a created entry's editor turns into
  // the editor of the existing entry.
  virtual void AfterApply() {}
  // Whether Apply is to be enabled now.
  virtual bool CanApply() const { return false; }
  // A new entry holds its object classes from the start: only what Apply
  // would write counts there, so that an editor left empty closes at once.
  [[nodiscard]] bool EditedBesideFields() const override {
    return fIsNew ? CanApply() : Unsaved() || CanApply();
  }
  // Runs while idle: after changes, scrolling and showing.
  virtual void Idle();
  void ScheduleIdle();

  // OK, Cancel and (withApply) Apply at the right of a row of their own.
  QLayout* ButtonRow(bool withApply);
  // A bound edit box shows the first value of the attribute of its object
  // name; a change outside PageSetup stores the trimmed text (empty deletes
  // it). A bound memo's lines are stored with CR LF between them (a "$" typed
  // in it is a line break as well).
  void Bind(QWidget* Field, QWidget* Parent) override;
  void ShowValue(QLineEdit* edit);
  void ShowValue(QPlainTextEdit* memo);
  // The trimmed text into the attribute; empty deletes it.
  void StoreText(const QString& attribute, const QString& text);
  QString FirstValue(const QString& attribute) const;
  bool Unsaved() const;
  // "CN=<escaped name>,<parent>".
  QString NewDn(const QString& name) const;
  // Writes the memberships and the entry through the page's helper once the
  // page was opened, else the entry; a created entry is an existing one now.
  void WriteEntry(TMembershipPage* Page);
  // After Apply of a created entry: the entry is read again and shown by
  // Load, and the Membership page comes to the front with a new helper.
  void ReopenCreated(QTabWidget* Pages, TMembershipPage* Page, const std::function<void()>& Load);

  QString ParentDn;
  TConnection* Connection;
  bool fIsNew;
  bool PageSetup = false;

 private:
  void ApplyBtnClick();
  QTimer* fIdle;
  bool fCreated = false;
};

// The "Membership" page of the user, group and computer editors: the groups
// the entry belongs to, Add and Remove, and (users and computers) the primary
// group with "Set...". The helper is made when the page is first shown.
class TMembershipPage : public QWidget {
  Q_OBJECT
 public:
  TMembershipPage(QWidget* parent, bool PrimaryGroup, int PathWidth);
  ~TMembershipPage() override;

  // Creates the helper for the entry once (wait cursor; directory errors are
  // shown); later calls do nothing.
  void Open(TLdapEntry* Entry);
  // The helper; nullptr until the page was opened.
  TMembershipHelper* Helper() const { return fHelper.get(); }
  // Forgets the helper (the entry was read again); the next Open makes a new one.
  void Close();

  QLineEdit* edPrimaryGroup = nullptr;
  QPushButton* SetPrimaryBtn = nullptr;
  QTreeWidget* MembershipList = nullptr;
  QPushButton* AddBtn = nullptr;
  QPushButton* RemoveBtn = nullptr;

 signals:
  // The operator changed something.
  void changed();

 private:
  void AddClick();
  void RemoveClick();
  void SetClick();
  void updateRemove();

  std::unique_ptr<TMemberList> fRows;
  std::unique_ptr<TMembershipHelper> fHelper;
};
