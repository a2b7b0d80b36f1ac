#pragma once

#include "directory/TreeHistory.h"

class QTreeWidgetItem;

// The history of the nodes selected in a window's tree.
using TTreeHistory = TTreeHistoryT<QTreeWidgetItem>;
