#pragma once

// The result tabs of the search window. Each tab holds one search's hits
// (TSearchList) in a list view over a model that builds every row from its
// entry when the view asks for it: column "DN" (the readable DN), then the
// first value of each requested attribute. A header click sorts the entries
// themselves. Closing a tab frees its list and every entry.

#include <QAbstractTableModel>
#include <QStringList>
#include <QTabWidget>
#include <QTreeView>
#include <memory>
#include <vector>

#include "browser/EntryCopy.h"

class QLabel;
class TListViewSorter;
class TSearchList;
class TLdapEntry;
class TLDAPSession;

class TSearchListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TSearchListModel(QObject* parent = nullptr);
  ~TSearchListModel() override;

  // Shows the list (not owned); nullptr shows nothing.
  void SetList(TSearchList* List);
  [[nodiscard]] TSearchList* List() const { return fList; }
  // The rows were reordered or removed.
  void Reload();
  // The entry of the row changed.
  void RowChanged(int Row);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  TSearchList* fList = nullptr;
};

class TSearchListView : public QTreeView {
  Q_OBJECT
 public:
  explicit TSearchListView(QWidget* parent = nullptr);
  ~TSearchListView() override;

  [[nodiscard]] TSearchList* SearchList() const { return FSearchList.get(); }
  // Frees the earlier list and shows this one: the DN column 400 pixels wide,
  // the others sharing the rest (at least 40 each).
  void SetSearchList(std::unique_ptr<TSearchList> List);
  [[nodiscard]] TSearchListModel* Model() const { return fModel; }
  [[nodiscard]] int RowCount() const;

  // The selected rows in row order.
  [[nodiscard]] std::vector<int> SelectedRows() const;
  [[nodiscard]] TLdapEntry* SelectedEntry() const;
  // The DNs of the selected rows, in row order.
  [[nodiscard]] QStringList SelectedDns() const;

  // The selected rows' subtrees copied or moved below TargetDn of the target
  // (browser/EntryCopy.h); rows of moved entries take their new DN, or leave
  // when moved to another connection. Throws as CopyEntries.
  TEntryOpResult CopySelection(TLDAPSession* TargetSession, const QString& TargetDn,
                               const QString& TargetRdn, bool Move, const TEntryOpHooks& Hooks);
  // The selected rows' subtrees deleted; their rows leave.
  // After both the list is rebuilt: of its rows only those the user selected
  // stay selected, and the focus stays on its row or, when that has gone,
  // rests on the row at the first selected one removed (or the last row).
  // Both let the rows follow also what was done before a hook ended the
  // operation, unless the hooks' SourceGone says the list's connection has
  // gone.
  TEntryOpResult DeleteSelection(const TEntryOpHooks& Hooks);

  // Another window changed the entry Dn (its DN now) of the list's session,
  // and renamed the entries of Renames (old DN -> new DN): the rows of
  // renamed entries and of those below them take their new DNs, and the rows
  // of Dn are read again with the list's attributes (showing no values when
  // that read fails).
  void FollowChange(const QString& Dn, const QHash<QString, QString>& Renames = {});

 private:
  // The rows of an operation on the selection, taken before it runs.
  struct TRowsBefore {
    std::vector<const TLdapEntry*> Entries;  // every row's entry, in row order
    std::vector<char> Selected;              // per row
    const TLdapEntry* Current = nullptr;
  };
  [[nodiscard]] TRowsBefore rowsBefore() const;
  void followEntryOp(const TEntryOpResult& Result, const TRowsBefore& Before);

  std::unique_ptr<TSearchList> FSearchList;
  TSearchListModel* fModel;
  TListViewSorter* FSorter;
};

// A result tab: its list view fills it.
class TResultTabSheet : public QWidget {
  Q_OBJECT
 public:
  explicit TResultTabSheet(QWidget* parent = nullptr);
  [[nodiscard]] TSearchListView* ListView() const { return FListView; }

 private:
  TSearchListView* FListView;
};

class TResultPageControl : public QTabWidget {
  Q_OBJECT
 public:
  // Status is the label that shows the count of the active tab's list.
  explicit TResultPageControl(QLabel* Status, QWidget* parent = nullptr);

  // A new tab at the end, not activated.
  TResultTabSheet* AddPage(const QString& Caption);
  // Removes and frees the tab with its list.
  void RemovePage(TResultTabSheet* Page);
  [[nodiscard]] TResultTabSheet* ActivePage() const;
  [[nodiscard]] TResultTabSheet* Page(int Index) const;
  // The active tab's list view; nullptr without a tab.
  [[nodiscard]] TSearchListView* ActiveList() const;

 signals:
  // The active tab changed or its list did.
  void activeListChanged();

 private:
  void showCount();
  QLabel* fStatus;
};
