/*
 * Builds nested menus from a tree of action items, going down recursively. AssignItems empties the
 * target, fills one item per root entry with CloneFrom, then hands out the click handler; the
 * template menu is copied from an existing menu item with Clone. Sub-items belong to the menu that
 * holds them, so deleting an item frees its whole branch.
 */
#include "directory/ui/CustomMenuItems.h"

#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>

#include "directory/CustomMenus.h"
#include "directory/TemplateCatalog.h"

TCustomMenuItem::TCustomMenuItem(QObject* owner) : QAction(owner) {
  connect(this, &QAction::triggered, this, [this] {
    if (OnClick) OnClick(this);
  });
}

// A QAction does not own its sub-menu: the item frees it.
TCustomMenuItem::~TCustomMenuItem() {
  delete menu();
}

QMenu* TCustomMenuItem::subMenu(bool create) {
  if (!menu() && create) setMenu(new QMenu());
  return menu();
}

void TCustomMenuItem::SetTemplateName(const QString& value) {
  fTemplateName = value;
  ITemplateCatalog& catalog = TemplateParser();
  const int i = catalog.IndexOf(value);
  // An unknown name keeps the icon the item had, though the name is stored.
  if (i < 0) return;
  if (const ITemplate* t = catalog.GetTemplate(i)) {
    QImage image;
    if (image.loadFromData(t->Icon())) setIcon(QIcon(QPixmap::fromImage(image)));
  }
}

namespace {

void clearSubItems(QMenu* menu) {
  if (!menu) return;
  // Works on a copy of the action list, since removal changes the menu's own. Actions with another
  // parent are detached but not deleted.
  const auto actions = menu->actions();
  for (QAction* a : actions) {
    menu->removeAction(a);
    if (a->parent() == menu) delete a;
  }
}

}  // namespace

void TCustomMenuItem::CloneFrom(const TCustomActionItem* item) {
  setText(item->Caption());
  setShortcut(QKeySequence(ShortCutToKey(item->ShortCut())));
  setEnabled(item->Enabled());
  setVisible(item->Enabled());  // a disabled item is hidden
  fImageIndex = item->ImageIndex();
  fActionId = item->ActionId();
  SetTemplateName(item->TemplateName());
  clearSubItems(menu());
  if (item->Count() == 0) return;
  QMenu* sub = subMenu(true);
  for (int i = 0; i < item->Count(); ++i) {
    auto* child = new TCustomMenuItem(sub);
    child->CloneFrom(item->GetItem(i));
    sub->addAction(child);
  }
}

void TCustomMenuItem::Clone(TCustomMenuItem* menuItem) const {
  menuItem->setText(text());
  menuItem->setShortcut(shortcut());
  menuItem->setEnabled(isEnabled());
  menuItem->setVisible(isEnabled());
  menuItem->fImageIndex = fImageIndex;
  menuItem->fActionId = fActionId;
  // The icon is copied directly, which spares the catalog lookup of SetTemplateName.
  menuItem->setIcon(icon());
  menuItem->fTemplateName = fTemplateName;
  menuItem->OnClick = OnClick;
  clearSubItems(menuItem->menu());
  if (!menu()) return;
  QMenu* sub = menuItem->subMenu(true);
  for (QAction* a : menu()->actions()) {
    auto* source = qobject_cast<TCustomMenuItem*>(a);
    // Separators and other plain actions aren't copied.
    if (!source) continue;
    auto* child = new TCustomMenuItem(sub);
    source->Clone(child);
    sub->addAction(child);
  }
}

namespace {

// Ids up to 1 get no handler, but the walk still goes below them: a parent with id 1 and children
// 2 and 5 gives handlers to both children.
void giveClickHandler(TCustomMenuItem* item, const TNotifyEvent& handler) {
  if (item->ActionId() > 1) item->OnClick = [handler](TCustomMenuItem* sender) { handler(sender); };
  if (QMenu* sub = item->menu())
    for (QAction* a : sub->actions())
      if (auto* child = qobject_cast<TCustomMenuItem*>(a)) giveClickHandler(child, handler);
}

}  // namespace

void AssignItems(const TCustomActionMenu& actionMenu, QMenu* menu) {
  clearSubItems(menu);
  const TCustomActionItem* root = actionMenu.Items();
  for (int i = 0; i < root->Count(); ++i) {
    auto* item = new TCustomMenuItem(menu);
    item->CloneFrom(root->GetItem(i));
    menu->addAction(item);
    giveClickHandler(item, actionMenu.OnClick());
  }
  // An unset template menu, or one of another type, adds neither separator nor item. The copy
  // keeps the handlers Clone carried over, so giveClickHandler isn't run on it.
  if (auto* templates = qobject_cast<TCustomMenuItem*>(actionMenu.TemplateMenu())) {
    menu->addSeparator();
    auto* item = new TCustomMenuItem(menu);
    templates->Clone(item);
    menu->addAction(item);
  }
}
