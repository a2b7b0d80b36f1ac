#pragma once

// The template pages of an account editor: the templates that extend the
// editor's object kind, listed with check boxes. Ticking one appends a page
// with a template panel bound to the editor's entry; unticking it removes the
// object classes and attributes that only the template brought and frees the
// page. The panels share one event handler.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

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
  // The pages are appended to Pages; List holds one checkable row a template.
  // The editor frees this before its entry: the pages go with it.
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
  // With TemplateAutoload on, ticks every listed template that matches the
  // entry's objectclass, so its page shows at once.
  void Autoload();

  // The panel of a template page; nullptr for any other page.
  TTemplatePanel* PanelOf(QWidget* Page) const;
  bool IsTemplatePage(QWidget* Page) const { return PanelOf(Page) != nullptr; }
  int PageCount() const { return int(fSheets.size()); }

 private:
  void itemChanged(QListWidgetItem* Item);
  void check(QListWidgetItem* Item);
  void uncheck(QListWidgetItem* Item);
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
  bool fBusy = false;
};
