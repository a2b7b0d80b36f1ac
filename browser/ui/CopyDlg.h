#pragma once

// The target picker of copy and move: a stored account or an open connection,
// the parent entry in that directory's tree and, for one entry, its new name.

#include <QDialog>
#include <QString>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TConfig;
class TConnection;
class TDwComboBox;
class TLDAPSession;

struct TTargetData {
  TConnection* Connection = nullptr;
  QString Dn;
  QString Rdn;
  // Set when the dialog opened the target itself: it goes once the operation
  // is done. The caller's and the main window's connections are never here.
  std::unique_ptr<TConnection> OwnedConnection;
};

class TCopyDlg : public QDialog {
  Q_OBJECT
 public:
  // dn is the first selected entry's DN, Count the number selected,
  // Connection the caller's.
  TCopyDlg(QWidget* AOwner, const QString& dn, int Count, bool Move, TConnection* Connection);
  ~TCopyDlg() override;

  // The chosen item's connection; nullptr while it holds none.
  [[nodiscard]] TConnection* TargetConnection() const;
  // The selected node's DN.
  [[nodiscard]] QString TargetDn() const;
  // The first entry's RDN attribute, "=", the name box's text.
  [[nodiscard]] QString TargetRdn() const;
  // Hands over the chosen connection when the dialog opened it (nullptr
  // otherwise); the dialog then no longer frees it.
  [[nodiscard]] std::unique_ptr<TConnection> TakeTargetConnection();

  TDwComboBox* cbConnections;
  QLabel* Label1;
  QLabel* Label2;
  QLineEdit* edName;
  QTreeWidget* TreeView;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
  [[nodiscard]] int MainConnectionIdx() const { return fMainConnectionIdx; }

 private:
  enum TItemKind { ikStorage, ikFolder, ikAccount, ikConnection };
  struct TItem {
    QString Text;
    TItemKind Kind;
    void* Object;           // storage, folder, account or connection
    const TConfig* Config;  // for the indent and image: the account or folder
    int Image;
  };
  void fillItems();
  void addFolder(class TAccountFolder* Folder);
  int findAccountIndex(const class TAccount* Account) const;
  void cbConnectionsChange();
  void drawItem(class QPainter* Canvas, int Index, const QRect& Rect);
  void expandNode(QTreeWidgetItem* Node, TLDAPSession* Session);
  void treeViewExpanding(QTreeWidgetItem* Node);
  void edNameChange();

  std::vector<TItem> fItems;
  std::vector<std::unique_ptr<TConnection>> fOpened;
  QString RdnAttribute;
  int fMainConnectionIdx = -1;
  TConnection* fCaller;
  QTreeWidgetItem* ddRoot = nullptr;
};

// Shows the dialog modally; true with Target filled when it closed with OK.
bool ExecuteCopyDialog(QWidget* Owner, const QString& Dn, int Count, TTargetData& Target,
                       TConnection* Connection, bool Move);
