#pragma once

#include <QString>
#include <QTreeWidgetItem>

namespace vxtest {

// The first child of the node whose column-0 text is `text`; nullptr when none.
inline QTreeWidgetItem* childByText(QTreeWidgetItem* parent, const QString& text) {
  for (int i = 0; i < parent->childCount(); ++i)
    if (parent->child(i)->text(0) == text) return parent->child(i);
  return nullptr;
}

}  // namespace vxtest
