#pragma once

#include <QString>

// What the connections and the bookmarks need of the main window. The main
// window installs itself at start-up; until then a stand-in without a tree
// answers.

class IMainWindow {
 public:
  virtual ~IMainWindow() = default;
  // Walks the directory tree from the node of the current connection's base
  // down the RDNs of dn; with select true it expands the nodes it passes and
  // selects the node reached. No failure is reported.
  virtual void LocateEntry(const QString& dn, bool select) = 0;
};

// The main window; a stand-in that has no tree until one is installed.
IMainWindow& MainFrm();
// Installs the main window (not owned); nullptr restores the stand-in.
void SetMainFrm(IMainWindow* window);
