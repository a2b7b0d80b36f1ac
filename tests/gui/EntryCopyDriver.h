#pragma once

// What the window tests of copy and move do in the search window, its list
// and the copy dialog, as a user does it.

#include <QItemSelectionModel>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QtTest>

#include "browser/Search.h"
#include "browser/ui/CopyDlg.h"
#include "browser/ui/DwControls.h"
#include "browser/ui/SearchFrm.h"
#include "browser/ui/SearchResults.h"
#include "directory/LDAPClasses.h"
#include "tests/gui/ModalDriver.h"
#include "tests/gui/TreeItems.h"

namespace vxtest {

// Every entry of the subtree of `base`, by the custom filter sheet.
inline void searchSubtree(TSearchFrm* search, const QString& base) {
  search->PageControl->setCurrentWidget(search->CustomSheet);
  search->cbBasePath->setEditText(base);
  search->cbSearchLevel->setCurrentIndex(2);
  search->Memo1->setPlainText("(objectClass=*)");
  search->ActStartExecute();
}

inline QStringList rowDns(TSearchListView* view) {
  QStringList out;
  for (int i = 0; view && view->SearchList() && i < view->RowCount(); ++i)
    out << view->SearchList()->Entries()->Items(i)->dn();
  return out;
}

inline void selectDn(TSearchListView* view, const QString& dn) {
  view->clearSelection();
  const int row = view->SearchList()->Entries()->IndexOf(dn);
  QVERIFY2(row >= 0, qPrintable(dn));
  view->selectionModel()->select(view->model()->index(row, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Picks the node of `rdn` below the dialog's root, names the entry when
// `name` is given, and presses OK; with `server`, in the tree of that item
// of the target server list first.
inline void pickInDialog(const QString& rdn, const QString& name = {}, const QString& server = {}) {
  whenModalOf<TCopyDlg>([rdn, name, server](TCopyDlg* d) {
    for (int i = 0; !server.isEmpty() && i < d->cbConnections->ItemCount(); ++i)
      if (d->cbConnections->ItemText(i) == server) d->cbConnections->SetItemIndex(i);
    if (!server.isEmpty() && d->cbConnections->ItemText(d->cbConnections->ItemIndex()) != server)
      return d->reject();
    QTreeWidgetItem* node = childByText(d->TreeView->topLevelItem(0), rdn);
    if (!node) return d->reject();
    d->TreeView->setCurrentItem(node);
    if (!name.isEmpty()) d->edName->setText(name);
    QTest::mouseClick(d->OKBtn, Qt::LeftButton);
  });
}

}  // namespace vxtest
