#pragma once

// The template pages of an account editor, for the templates that extend the
// editor's object kind. Either listed with check boxes (ticking one appends a
// page with a template panel bound to the editor's entry, unticking frees the
// page) or one page each with a check box over its panel (checking binds the
// panel to the entry, unchecking unbinds it). Unchecking removes the object
// classes and attributes that only the template brought. The panels share one
// event handler.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QListWidget;
class QListWidgetItem;
class QTabWidget;
class QWidget;
class TEventHandler;
class TLdapEntry;
class TTemplate;
class TTemplatePanel;

class TTemplatePages : public QObject {
  Q_OBJECT
 public:
  // The pages are appended to Pages; List, when given, holds one checkable
  // row a template. The editor frees this before its entry: the pages go
  // with it.
  TTemplatePages(QListWidget* List, QTabWidget* Pages, TLdapEntry* Entry);
  ~TTemplatePages() override;

  // What unticking keeps: object classes (lower case) and the editor's own
  // attribute names (compared ignoring case).
  QStringList KeptClasses;
  std::function<bool(const QString& Name)> KeepsAttribute;
  // Runs for each class an unticked template takes away (lower case), after
  // it left objectclass: the editor switches off its feature of that class.
  std::function<void(const QString& ObjectClass)> OnClassRemoved;

  // With TemplateExtensions on, lists the templates that extend Kind, selects
  // the first and enables the list. False when there are none (the list
  // stays disabled).
  bool Fill(const QString& Kind);
  // With TemplateExtensions on, a page for each template that extends Kind,
  // with its check box (captioned with the description, else the name) over
  // a panel not yet bound. False when there are none.
  bool FillPages(const QString& Kind);
  // With TemplateAutoload on, ticks every listed template that matches the
  // entry's objectclass, so its page shows at once.
  void Autoload();
  // After the entry was written or read again (Apply): the attributes the
  // panels were bound to may be gone, so every bound panel builds anew over
  // the entry as it stands. A panel whose build fails is unbound (its page
  // unticked), leaving the entry as it is.
  void Rebind();

  // The panel of a template page; nullptr for any other page.
  TTemplatePanel* PanelOf(QWidget* Page) const;
  bool IsTemplatePage(QWidget* Page) const { return PanelOf(Page) != nullptr; }
  int PageCount() const { return int(fSheets.size()); }

 private:
  void itemChanged(QListWidgetItem* Item);
  void check(QListWidgetItem* Item);
  void uncheck(QListWidgetItem* Item);
  bool listTemplates(const QString& Kind);
  void boxClicked(QCheckBox* Box, TTemplatePanel* Panel);
  // Takes from the entry what only the panel's template brought.
  void removeBrought(TTemplatePanel* panel);
  TTemplate* templateOf(QListWidgetItem* Item) const;

  QListWidget* fList;
  QTabWidget* fPages;
  TLdapEntry* fEntry;
  std::unique_ptr<TEventHandler> fEventHandler;
  // The listed templates; a row keeps its index.
  std::vector<std::shared_ptr<TTemplate>> fTemplates;
  // The ticked rows' pages; each page keeps its panel.
  QHash<QListWidgetItem*, QWidget*> fSheets;
  QHash<QWidget*, TTemplatePanel*> fPanels;
  // The check boxes of one-page-each templates.
  QHash<QCheckBox*, TTemplatePanel*> fBoxes;
  bool fBusy = false;
};
