/*
 * Turns ticks on templates into template panels that work on one directory entry. listTemplates()
 * gathers the templates of a kind and makes the event handler the panels share; Fill() then offers
 * them as list rows, FillPages() as ready-made pages. From there a tick runs itemChanged() or
 * boxClicked(), which binds a panel to the entry, and an untick takes the template's classes and
 * attributes out again through removeBrought(). Both handlers hold fBusy while they work, so a
 * tick they take back themselves does not run them a second time. An exception raised while a tick
 * is handled ends there as an error message.
 */
#include "accounts/ui/TemplatePages.h"

#include <QCheckBox>
#include <QListWidget>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "accounts/ui/EditorDlg.h"
#include "browser/Templates.h"
#include "browser/ui/TemplatePanel.h"
#include "directory/Config.h"
#include "directory/LDAPClasses.h"

namespace {

// A switch counts as on when there is no configuration at all, and true is also the default handed
// to the read.
bool globalBool(const char* Name) {
  return !GlobalConfig || GlobalConfig->ReadBool(QString::fromLatin1(Name), true);
}

}  // namespace

TTemplatePages::TTemplatePages(QListWidget* List, QTabWidget* Pages, TLdapEntry* Entry)
    : fList(List), fPages(Pages), fEntry(Entry) {
  if (!fList) return;
  connect(fList, &QListWidget::itemChanged, this, &TTemplatePages::itemChanged);
  // A click on the check box itself toggles in the view and emits no click;
  // a click on the name toggles here, so each click runs the handler once.
  connect(fList, &QListWidget::itemClicked, this, [this](QListWidgetItem* Item) {
    Item->setCheckState(Item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  });
}

TTemplatePages::~TTemplatePages() {
  // The pages go before the handler their controls are registered with, and
  // before the entry; the page control would free them only after both.
  for (QWidget* sheet : fPanels.keys()) delete sheet;
}

bool TTemplatePages::listTemplates(const QString& Kind) {
  // Must run before any panel exists: each successful run makes a new event handler, and panels
  // built earlier would keep the address of the freed one.
  if (!globalBool("TemplateExtensions") || !TheTemplateParser) return false;
  const TTemplateList* templates = TheTemplateParser->Extensions().GetTemplates(Kind);
  if (!templates || templates->isEmpty()) return false;
  fEventHandler = std::make_unique<TEventHandler>();
  // A template that names the kind twice is filed under it twice: it still
  // brings one page.
  for (TTemplate* t : *templates) {
    // The shared reference keeps the template alive while rows and panels work with the plain
    // pointer.
    std::shared_ptr<TTemplate> ref = t->SharedRef();
    if (std::find(fTemplates.begin(), fTemplates.end(), ref) == fTemplates.end())
      fTemplates.push_back(std::move(ref));
  }
  return true;
}

bool TTemplatePages::FillPages(const QString& Kind) {
  if (!listTemplates(Kind)) return false;
  for (const std::shared_ptr<TTemplate>& t : fTemplates) {
    auto* sheet = new QWidget;
    auto* box = new QCheckBox(t->Description().isEmpty() ? t->Name() : t->Description(), sheet);
    auto* panel = new TTemplatePanel(sheet);
    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(box);
    layout->addWidget(panel, 1);
    panel->SetEventHandler(fEventHandler.get());
    (void)panel->SetTemplate(t.get());  // no entry yet: nothing is built
    fPanels.insert(sheet, panel);
    fBoxes.insert(box, panel);
    fPages->addTab(sheet, t->Name());
    connect(box, &QCheckBox::toggled, this, [this, box, panel] { boxClicked(box, panel); });
  }
  return true;
}

void TTemplatePages::boxClicked(QCheckBox* Box, TTemplatePanel* Panel) {
  // Ends the nested call that setChecked(false) below causes through the toggled signal.
  if (fBusy) return;
  fBusy = true;
  try {
    if (Box->isChecked()) {
      if (!Panel->SetLdapEntry(fEntry)) Box->setChecked(false);  // the script said why
    } else {
      // The clean-up reads the attribute list of the panel, so it comes before the panel is
      // unbound.
      removeBrought(Panel);
      (void)Panel->SetLdapEntry(nullptr);
    }
  } catch (const std::exception& e) {
    (void)Panel->SetLdapEntry(nullptr);
    Box->setChecked(false);
    ShowEditorError(messageOf(e));
  }
  fBusy = false;
}

bool TTemplatePages::Fill(const QString& Kind) {
  if (!listTemplates(Kind)) return false;
  // Keeps the list's own signals quiet while the rows go in, so no handler sees a half-filled
  // list.
  const QSignalBlocker block(fList);
  for (size_t i = 0; i < fTemplates.size(); ++i) {
    TTemplate* t = fTemplates[i].get();
    auto* item = new QListWidgetItem(t->Name());
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    // The list may sort its rows, so the row number says nothing about the position in fTemplates;
    // templateOf() goes by this index instead.
    item->setData(Qt::UserRole, int(i));
    fList->addItem(item);
  }
  fList->setCurrentRow(0);
  fList->setEnabled(true);
  return true;
}

void TTemplatePages::Autoload() {
  // The handler exists once listTemplates() has found something, so a null pointer here means that
  // there is nothing to tick.
  if (!fEventHandler || !globalBool("TemplateAutoload")) return;
  TLdapAttribute* classes = fEntry->Attributes()->AttributeOf(QStringLiteral("objectclass"));
  if (!classes) return;
  for (auto it = fBoxes.cbegin(); it != fBoxes.cend(); ++it)
    if (it.value()->Template()->Matches(classes)) it.key()->setChecked(true);
  for (int i = 0; fList && i < fList->count(); ++i) {
    QListWidgetItem* item = fList->item(i);
    if (!templateOf(item)->Matches(classes)) continue;
    fList->setCurrentItem(item);
    // The change signal runs itemChanged(), which builds the page just as a click would.
    item->setCheckState(Qt::Checked);
  }
}

void TTemplatePages::Rebind() {
  // A copy of the keys, because a failed build removes its sheet from fPanels during the loop.
  const QList<QWidget*> sheets = fPanels.keys();
  for (QWidget* sheet : sheets) {
    TTemplatePanel* panel = fPanels.value(sheet);
    if (!panel->LdapEntry()) continue;
    bool built = false;
    try {
      built = panel->BuildPanel();
    } catch (const std::exception& e) {
      ShowEditorError(messageOf(e));
    }
    if (built) continue;
    // With fBusy set, the unticking below skips removeBrought(), and the entry keeps what the
    // template had put there.
    fBusy = true;
    if (QCheckBox* box = fBoxes.key(panel)) {
      (void)panel->SetLdapEntry(nullptr);
      box->setChecked(false);
    } else if (QListWidgetItem* item = fSheets.key(sheet)) {
      // Both maps let go of the sheet before it is deleted, so neither holds a dangling pointer.
      fSheets.remove(item);
      fPanels.remove(sheet);
      delete sheet;
      item->setCheckState(Qt::Unchecked);
    }
    fBusy = false;
  }
}

TTemplatePanel* TTemplatePages::PanelOf(QWidget* Page) const {
  return fPanels.value(Page, nullptr);
}

TTemplate* TTemplatePages::templateOf(QListWidgetItem* Item) const {
  return fTemplates.at(size_t(Item->data(Qt::UserRole).toInt())).get();
}

void TTemplatePages::itemChanged(QListWidgetItem* Item) {
  if (fBusy) return;
  const bool ticked = Item->checkState() == Qt::Checked;
  // fSheets records which rows have a page. A ticked row that is in it, or an unticked row that is
  // not, already has what it asks for.
  if (ticked == fSheets.contains(Item)) return;  // another change of the row
  fBusy = true;
  try {
    if (ticked)
      check(Item);
    else
      uncheck(Item);
  } catch (const std::exception& e) {
    ShowEditorError(messageOf(e));
  }
  fBusy = false;
}

void TTemplatePages::check(QListWidgetItem* Item) {
  TTemplate* t = templateOf(Item);
  // Owns the sheet, and with it the panel, until the tab widget takes it over; a failed build
  // frees both on the way out.
  auto sheet = std::make_unique<QWidget>();
  auto* panel = new TTemplatePanel(sheet.get());
  auto* layout = new QVBoxLayout(sheet.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel);
  (void)panel->SetLdapEntry(fEntry);
  panel->SetEventHandler(fEventHandler.get());
  bool built = false;
  try {
    built = panel->SetTemplate(t);
  } catch (...) {
    Item->setCheckState(Qt::Unchecked);
    throw;
  }
  if (!built) {
    // The script failed and said so; the row stays unticked.
    Item->setCheckState(Qt::Unchecked);
    return;
  }
  // The maps take the pointer first, since sheet.get() is null after release().
  fPanels.insert(sheet.get(), panel);
  fSheets.insert(Item, sheet.get());
  fPages->addTab(sheet.release(), t->Name());
}

void TTemplatePages::uncheck(QListWidgetItem* Item) {
  // The page leaves both maps before the clean-up, so PanelOf() no longer finds it even if the
  // clean-up throws. The panel itself lives until owner goes out of scope.
  QWidget* sheet = fSheets.take(Item);
  TTemplatePanel* panel = fPanels.take(sheet);
  // Freed whatever the clean-up raises.
  std::unique_ptr<QWidget> owner(sheet);
  removeBrought(panel);
}

void TTemplatePages::removeBrought(TTemplatePanel* panel) {
  TTemplate* t = panel->Template();
  TLdapAttributeList* attributes = fEntry->Attributes();
  QStringList removed;
  for (int i = 0; i < panel->Attributes().Count(); ++i) {
    const QString name = panel->Attributes().Items(i)->Name();
    // The objectclass attribute is shared with the rest of the entry, so single values are taken
    // out instead of the whole attribute. With "top" in KeptClasses, a template of "top" and
    // "mailUser" loses just "mailuser".
    if (name.compare(QLatin1String("objectclass"), Qt::CaseInsensitive) == 0) {
      TLdapAttribute* classes = attributes->AttributeOf(name);
      for (int k = 0; classes && k < t->ObjectclassCount(); ++k) {
        const QString oc = t->Objectclasses(k).toLower();
        if (KeptClasses.contains(oc)) continue;
        classes->DeleteValue(oc);
        removed << oc;
      }
    } else if (!KeepsAttribute || !KeepsAttribute(name)) {
      if (TLdapAttribute* a = attributes->AttributeOf(name)) a->Delete();
    }
  }
  // Waits until the loop is done, because the callback may change the entry while the attributes
  // are still being worked through.
  if (OnClassRemoved)
    for (const QString& oc : std::as_const(removed)) OnClassRemoved(oc);
}
