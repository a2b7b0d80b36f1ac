#pragma once

// The schema browser: object classes, attribute types, syntaxes, matching
// rules and matching-rule uses of a server in a tree, the details of the
// selected item with links between items, a name search, and tabs that each
// keep their own back-and-forward history.

#include <QHash>
#include <QString>
#include <QWidget>
#include <memory>

#include "directory/ui/TreeNodeHistory.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTabBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TLDAPSchema;
class TLDAPSession;
class TLdapSchemaItem;
class TLDAPSchemaAttribute;
class TLDAPSchemaAttributes;
class TLDAPSchemaClass;
class TLDAPSchemaMatchingRule;
class TLDAPSchemaMatchingRuleUse;

class TSchemaDlg : public QWidget {
  Q_OBJECT
 public:
  // The kinds of schema items, in the order of the tree's roots.
  enum TItemKind { ikObjectClass, ikAttribute, ikSyntax, ikMatchingRule, ikMatchingRuleUse };

  // Reads the session's schema and shows the browser, a window of its own
  // owned by `owner` and deleted when closed. Raises "Can't load LDAP schema"
  // when the schema cannot be read (no window is made then).
  static TSchemaDlg* Create(TLDAPSession* ASession, QWidget* owner);
  // The same over a schema read or parsed already (without a session nothing
  // closes it but the user).
  static TSchemaDlg* Create(std::unique_ptr<TLDAPSchema> schema, QWidget* owner);
  ~TSchemaDlg() override;

  TLDAPSession* Session() const { return FSession; }
  TLDAPSchema* Schema() const { return FSchema.get(); }

  // Selects the next node whose names contain `SearchStr` (one whole name
  // with WholeWords), after the selected one when the text is the last one
  // searched, wrapping round; nullptr when none.
  QTreeWidgetItem* Search(const QString& SearchStr, bool WholeWords, bool InNewTab);

  // The schema item behind a node of Tree or a link row of View; nullptr for
  // roots and plain rows.
  static TLdapSchemaItem* ItemOf(const QTreeWidgetItem* node);
  // The history of tab `index` (nullptr before it showed an item).
  TTreeHistory* History(int index) const;

  // Opens the link of a row of View, in a new tab when asked.
  void OpenLink(QTreeWidgetItem* row, bool newTab);
  // Where the link text of a row of View lies, in viewport coordinates; empty
  // for a row without a link.
  QRect LinkRect(QTreeWidgetItem* row) const;

  QToolButton* UndoBtn = nullptr;  // "Back"
  QToolButton* RedoBtn = nullptr;  // "Forward"
  QLineEdit* SearchEdit = nullptr;
  QCheckBox* WholeWordsCbx = nullptr;
  QToolButton* btnSave = nullptr;   // "Export Schema"
  QToolButton* btnClose = nullptr;  // "Close"
  QTabBar* Tabs = nullptr;
  QTreeWidget* Tree = nullptr;
  QTreeWidget* View = nullptr;
  QLabel* StatusPanels[3] = {};
  QMenu* PopupMenu = nullptr;
  QAction* pmCopy = nullptr;
  QAction* pmOpen = nullptr;
  QAction* pmOpenNewTab = nullptr;
  QAction* pmUndo = nullptr;

  void UndoBtnClick();
  void RedoBtnClick();
  // "Export Schema": the subschema entry with its five schema attributes.
  void btnSaveClick();
  void btnCloseClick() { close(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class LinkDelegate;

  TSchemaDlg(std::unique_ptr<TLDAPSchema> schema, QWidget* owner);
  void BuildControls();
  void FillTree();
  void TreeChange(QTreeWidgetItem* node);
  void ShowItem(QTreeWidgetItem* node);
  void UpdateStatus(QTreeWidgetItem* node);
  void UpdateHistoryButtons();
  void TabChange(int index);
  void TabDoubleClick(int index);
  // The tab that shows `node`, made when needed.
  int TabForNode(QTreeWidgetItem* node);
  TTreeHistory* CurrentHistory();
  void SearchEditKeyDown();
  void UpdateMenu();
  void SessionDisconnect(void* Sender);
  void Unregister();

  // Rows of View.
  QTreeWidgetItem* AddRow(QTreeWidgetItem* parent, const QString& label, const QString& value);
  QTreeWidgetItem* AddHeading(QTreeWidgetItem* parent, const QString& label);
  QTreeWidgetItem* AddLink(QTreeWidgetItem* parent, const QString& label, TLdapSchemaItem* target,
                           const QString& fallback);
  void AddNames(const TLdapSchemaItem* item);
  // The attributes as sorted link rows, and those of every ancestor class.
  void AddInherited(QTreeWidgetItem* parent, const TLDAPSchemaClass* c, bool must);
  void AddAttributeLinks(QTreeWidgetItem* parent, const TLDAPSchemaAttributes* list);
  void ShowObjectClass(const TLDAPSchemaClass* c);
  void ShowAttribute(const TLDAPSchemaAttribute* a);
  void ShowMatchingRule(const TLDAPSchemaMatchingRule* r);
  void ShowMatchingRuleUse(const TLDAPSchemaMatchingRuleUse* u);

  TLDAPSession* FSession;
  std::unique_ptr<TLDAPSchema> FSchema;
  QString FLastSerched;
  QHash<const TLdapSchemaItem*, QTreeWidgetItem*> FNodes;  // first node of each item
  bool fRegistered = false;
  bool fShowing = false;
};
