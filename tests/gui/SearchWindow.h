#pragma once

// Opens the search window as a user does: the node of the unit (its text,
// the RDN; the root when empty) is focused in the main tree and "Поиск" is
// clicked. The new window, or nullptr when the node or the window is missing.

#include <QList>
#include <QString>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include "browser/ui/SearchFrm.h"
#include "browser/ui/SearchResults.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "tests/gui/TreeItems.h"

namespace vxtest {

inline TSearchFrm* openSearchOn(TMainFrm* main, const QString& unit) {
  QTreeWidgetItem* root = main->DirectoryTree()->Root();
  QTreeWidgetItem* node = unit.isEmpty() ? root : childByText(root, unit);
  if (!node) return nullptr;
  main->LDAPTree->setCurrentItem(node);
  const QList<TSearchFrm*> before = main->findChildren<TSearchFrm*>();
  QTest::mouseClick(main->SearchBtn, Qt::LeftButton);
  for (TSearchFrm* f : main->findChildren<TSearchFrm*>())
    if (!before.contains(f)) return f;
  return nullptr;
}

// Enter in the name field searches by name, as the user starts a search; the
// one row found is selected. Its list, or nullptr when the search found not
// exactly one row.
inline TSearchListView* findOneByName(TSearchFrm* search, const QString& name) {
  search->edName->setText(name);
  QTest::keyClick(search->edName, Qt::Key_Return);
  TSearchListView* view = search->ActiveList();
  if (!view || view->RowCount() != 1) return nullptr;
  view->selectionModel()->select(view->model()->index(0, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  return view;
}

}  // namespace vxtest
