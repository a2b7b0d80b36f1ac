#pragma once

#include <QHash>
#include <QList>
#include <QString>

// What the connections and the bookmarks need of the main window. The main
// window installs itself at start-up; until then a stand-in without a tree
// answers.

class TLDAPSession;
class TConnection;

class IMainWindow {
 public:
  virtual ~IMainWindow() = default;
  // Walks the directory tree from the node of the current connection's base
  // down the RDNs of dn (as far as the tree has them); with select true it
  // expands the nodes it passes and selects the node reached. No failure is
  // reported. The windows reach the node itself through IMainWindowView
  // (directory/ui/MainWindowView.h).
  virtual void ShowEntry(const QString& dn, bool select) = 0;
  // Makes the tab of the connection the current one; false when the window
  // has no tab of it.
  virtual bool ShowConnection(const TLDAPSession* connection) {
    (void)connection;
    return false;
  }
  // Brings forward (or makes) the schema browser of the current connection
  // and selects there the next item with `name` as one of its whole names;
  // false when the schema cannot be read (the window has said why).
  [[nodiscard]] virtual bool FindInSchema(const QString& name) {
    (void)name;
    return false;
  }
  // Another window wrote the entry dn of the connection: what shows it reads
  // it again. No failure is reported.
  virtual void EntryWritten(const TLDAPSession* connection, const QString& dn) {
    (void)connection;
    (void)dn;
  }
  // Another window renamed entries of the connection (old DN -> new DN): what
  // shows them reads them again under their new DNs. No failure is reported.
  virtual void EntriesRenamed(const TLDAPSession* connection,
                              const QHash<QString, QString>& renames) {
    (void)connection;
    (void)renames;
  }
  // The connections of the window's tabs, in tab order (not handed over).
  virtual QList<TConnection*> Connections() const { return {}; }
  // Lets the operator pick an entry of the connection (one of the window's
  // tabs) in a modal tree; its DN, or empty when cancelled.
  virtual QString PickEntry(const QString& caption, const TLDAPSession* connection) {
    (void)caption;
    (void)connection;
    return {};
  }
};

// The main window; a stand-in that has no tree until one is installed.
IMainWindow& MainFrm();
// Installs the main window (not owned); nullptr restores the stand-in.
void SetMainFrm(IMainWindow* window);
