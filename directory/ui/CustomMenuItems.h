#pragma once

// Platform menu items built from a connection's "New" action menu.

#include <QAction>
#include <QString>
#include <functional>

class QMenu;
class TCustomActionItem;
class TCustomActionMenu;

class TCustomMenuItem : public QAction {
  Q_OBJECT
 public:
  explicit TCustomMenuItem(QObject* owner);
  ~TCustomMenuItem() override;

  const QString& TemplateName() const { return fTemplateName; }
  // Stores the name; a template of that name gives the item its icon.
  void SetTemplateName(const QString& value);
  int ActionId() const { return fActionId; }
  // The icon as an index into the main window's shared image list.
  int ImageIndex() const { return fImageIndex; }

  // Fills the item from an action item, sub-items included.
  void CloneFrom(const TCustomActionItem* item);
  // Copies this item, sub-items and click handler included, into menuItem.
  void Clone(TCustomMenuItem* menuItem) const;

  // Called with the item when it is triggered.
  std::function<void(TCustomMenuItem*)> OnClick;

 private:
  QMenu* subMenu(bool create);

  QString fTemplateName;
  int fActionId = 0;
  int fImageIndex = -1;
};

// Replaces the sub-items of menu with items built from the action menu; items
// whose action id is above 1 get the menu's click handler. The template menu,
// when set, follows after a separator.
void AssignItems(const TCustomActionMenu& actionMenu, QMenu* menu);
