#pragma once

// The directory tree of the main window with its value list, for the tests of
// the tree's "New" and "Properties..." items.

#include <QAction>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "sync/ui/LdapTreeView.h"

namespace vxtest {

struct TreeWindow {
  QWidget panel;
  QTreeWidget* tree = new QTreeWidget(&panel);
  QTreeWidget* values = new QTreeWidget;
  std::unique_ptr<TLdapTreeView> view;

  TreeWindow() {
    auto* l = new QVBoxLayout(&panel);
    l->addWidget(tree);
    view = std::make_unique<TLdapTreeView>(tree, values);
  }
  ~TreeWindow() {
    view.reset();
    delete values;
  }
  TreeWindow(const TreeWindow&) = delete;
  TreeWindow& operator=(const TreeWindow&) = delete;

  QMenu* newMenu() const { return view->PopupMenu1->findChild<QMenu*>("NewMenu"); }
  QAction* properties() const { return view->PopupMenu1->findChild<QAction*>("PropertiesItem"); }
  QAction* password() const { return view->PopupMenu1->findChild<QAction*>("PasswordItem"); }
  // Focuses the node and prepares the menu as opening it does.
  void focus(QTreeWidgetItem* node) {
    tree->setCurrentItem(node);
    view->UpdatePopup();
  }
};

}  // namespace vxtest
