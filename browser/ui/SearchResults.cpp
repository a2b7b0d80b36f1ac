/*
 * Shows each search's hits as table rows that are built from the list's entries whenever the view
 * asks for a cell. The view owns the list and lends the model a plain pointer, so the model is
 * emptied before a list is replaced or freed. Sorting, moving and deleting work on the entries
 * themselves; the model is then reset, which loses selection and focus, and after an operation on
 * the selection both are worked out again from a snapshot of entry pointers taken beforehand. The
 * tab control keeps one view per page and passes changes of the active page on to the status label
 * and to listeners.
 */
#include "browser/ui/SearchResults.h"

#include <QHash>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "browser/Search.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/MainWindowServices.h"
#include "directory/ui/ImageList.h"
#include "directory/ui/Sorter.h"

namespace {

// A lower bound rather than a fixed width: SetSearchList widens the DN column when long DNs need
// it and the view has room.
constexpr int kDnWidth = 400;
constexpr int kMinColumnWidth = 40;

}  // namespace

// ---------------------------------------------------------------------------

TSearchListModel::TSearchListModel(QObject* parent) : QAbstractTableModel(parent) {}

TSearchListModel::~TSearchListModel() = default;

// The pointer is exchanged inside a model reset, so attached views drop every index that referred
// to the former list.
void TSearchListModel::SetList(TSearchList* List) {
  beginResetModel();
  fList = List;
  endResetModel();
}

// A reset does not carry indexes over to the new row order. Selection and current row are lost,
// and a caller that wants them kept has to restore them, as followEntryOp does.
void TSearchListModel::Reload() {
  beginResetModel();
  endResetModel();
}

// Unlike Reload, this leaves the selection, the focus and the scroll position alone, so it suits a
// change that keeps the number and order of rows.
void TSearchListModel::RowChanged(int Row) {
  emit dataChanged(index(Row, 0), index(Row, columnCount() - 1));
}

int TSearchListModel::rowCount(const QModelIndex& parent) const {
  // The model is flat: a valid parent is a row, and rows have no children.
  return parent.isValid() || !fList ? 0 : fList->Count();
}

int TSearchListModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // The DN column exists even without a list. With two requested attributes the columns are 0 for
  // the DN, then 1 and 2.
  return 1 + (fList ? int(fList->Columns().size()) : 0);
}

QVariant TSearchListModel::data(const QModelIndex& index, int role) const {
  if (!fList || !index.isValid() || index.row() >= fList->Count()) return {};
  switch (role) {
    case Qt::DisplayRole:
      // The list numbers its attribute cells from 0, so view column 3 is cell 2.
      return index.column() == 0 ? fList->RowCaption(index.row())
                                 : fList->RowCell(index.row(), index.column() - 1);
    case Qt::DecorationRole: {
      if (index.column() != 0) return {};
      auto* connection = dynamic_cast<TConnection*>(fList->Session());
      vx::ImageList* images = MainFrm().Images();
      if (!connection || !images) return {};
      // The view calls this while painting, and an exception must not travel through Qt's event
      // handling.
      try {
        const int image = connection->GetImageIndex(fList->Entries()->Items(index.row()));
        if (image >= 0) return images->Icon(image);
      } catch (...) {
        // An entry whose kind cannot be worked out shows no icon.
      }
      return {};
    }
    default:
      return {};
  }
}

QVariant TSearchListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == 0) return QStringLiteral("DN");
  return fList ? fList->Columns().value(section - 1) : QVariant();
}

// ---------------------------------------------------------------------------

TSearchListView::TSearchListView(QWidget* parent)
    : QTreeView(parent), fModel(new TSearchListModel(this)), FSorter(new TListViewSorter(this)) {
  setObjectName(QStringLiteral("SearchListView"));
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  setModel(fModel);
  header()->setStretchLastSection(false);
  header()->resizeSection(0, 150);
  FSorter->SetListView(this);
  // The sorter counts view columns and the list counts attributes, so a click on the DN header
  // reaches Sort as column -1.
  FSorter->OnSort = [this](int column, bool asc) {
    if (!FSearchList) return;
    FSearchList->Sort(column - 1, asc);
    fModel->Reload();
  };
}

TSearchListView::~TSearchListView() {
  // While this is still a tree view: the sorter lets go of it, and the model
  // must not show a list that is gone.
  FSorter->SetListView(nullptr);
  // The model is a child object and outlives the members of this class, FSearchList among them,
  // until the base class deletes the children.
  fModel->SetList(nullptr);
}

void TSearchListView::SetSearchList(std::unique_ptr<TSearchList> List) {
  setUpdatesEnabled(false);
  // The model must let go first, because the assignment below destroys the old list.
  fModel->SetList(nullptr);
  FSearchList = std::move(List);
  // A new list starts unsorted.
  FSorter->SetListView(nullptr);
  FSorter->SetListView(this);
  fModel->SetList(FSearchList.get());
  if (FSearchList) {
    // The DN column takes what its longest DN needs while the view has room
    // for it beside the attribute columns, and never less than its own width.
    const int n = int(FSearchList->Attributes().size());
    const int room = viewport()->width();
    int longest = 0;
    for (int r = 0; r < fModel->rowCount(); ++r)
      longest = std::max(longest, fontMetrics().horizontalAdvance(
                                      fModel->index(r, 0).data(Qt::DisplayRole).toString()));
    // Example with room 1000 and 3 attributes: a longest DN of 600 pixels gives min(624, 880) =
    // 624, and the attribute columns get (1000 - 624) / 3 = 125 each. A longest DN of 1000 is held
    // at 880, which leaves 40 for each of the others. With room 450 the DN column stays at 400 and
    // the others at 40, so the columns are wider than the view.
    const int dn = std::max(kDnWidth, std::min(longest + 24, room - n * kMinColumnWidth));
    const int w = n > 0 ? std::max(kMinColumnWidth, (room - dn) / n) : kMinColumnWidth;
    for (int c = 1; c < fModel->columnCount(); ++c) header()->resizeSection(c, w);
    header()->resizeSection(0, dn);
  }
  setUpdatesEnabled(true);
}

int TSearchListView::RowCount() const {
  return FSearchList ? FSearchList->Count() : 0;
}

std::vector<int> TSearchListView::SelectedRows() const {
  std::vector<int> rows;
  if (!selectionModel()) return rows;
  for (const QModelIndex& i : selectionModel()->selectedRows()) rows.push_back(i.row());
  // The selection model reports rows in no promised order.
  std::sort(rows.begin(), rows.end());
  return rows;
}

TLdapEntry* TSearchListView::SelectedEntry() const {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty() || !FSearchList) return nullptr;
  // The focused row when it is selected, else the first selected.
  const QModelIndex current = currentIndex();
  // In extended selection the focused row can be unselected, for example after a Ctrl+click on it,
  // so it has to be tested.
  const int row = current.isValid() && selectionModel()->isRowSelected(current.row(), {})
                      ? current.row()
                      : rows.front();
  return FSearchList->Entries()->Items(row);
}

QStringList TSearchListView::SelectedDns() const {
  QStringList dns;
  if (!FSearchList) return dns;
  for (int row : SelectedRows()) dns << FSearchList->Entries()->Items(row)->dn();
  return dns;
}

TEntryOpResult TSearchListView::CopySelection(TLDAPSession* TargetSession, const QString& TargetDn,
                                              const QString& TargetRdn, bool Move,
                                              const TEntryOpHooks& Hooks) {
  if (!FSearchList) return {};
  // Taken before the operation, since afterwards the list no longer tells which rows were there or
  // selected.
  const TRowsBefore before = rowsBefore();
  TEntryOpResult r = CopyEntries(FSearchList->Session(), SelectedDns(), TargetSession, TargetDn,
                                 TargetRdn, Move, Hooks);
  // When the source connection is gone the rows are left as they are. Any other abort goes on, so
  // that the part already done shows. SourceGone may be an empty function, which would throw if
  // called, hence the test before the call.
  if (r.Aborted && Hooks.SourceGone && Hooks.SourceGone()) return r;
  followEntryOp(r, before);
  return r;
}

TEntryOpResult TSearchListView::DeleteSelection(const TEntryOpHooks& Hooks) {
  if (!FSearchList) return {};
  const TRowsBefore before = rowsBefore();
  TEntryOpResult r = DeleteEntries(FSearchList->Session(), SelectedDns(), Hooks);
  if (r.Aborted && Hooks.SourceGone && Hooks.SourceGone()) return r;
  followEntryOp(r, before);
  return r;
}

void TSearchListView::FollowChange(const QString& Dn, const QHash<QString, QString>& Renames) {
  if (!FSearchList) return;
  // Renames go first: Dn is the name after renaming, so the comparison below finds the row only
  // once its entry carries the new DN.
  if (!Renames.isEmpty()) {
    TEntryOpResult r;
    r.Moved = Renames;
    followEntryOp(r, rowsBefore());
  }
  const QString changed = NormalizedDn(Dn);
  TLdapEntryList* entries = FSearchList->Entries();
  // The loop does not stop at the first match, so an entry listed twice is read again in both
  // rows.
  for (int row = 0; row < entries->Count(); ++row) {
    TLdapEntry* e = entries->Items(row);
    if (NormalizedDn(e->dn()) != changed) continue;
    try {
      FSearchList->ReadEntry(e);
    } catch (const std::exception&) {
      // An entry that cannot be read now shows its DN alone.
    }
    fModel->RowChanged(row);
  }
}

// FSearchList must be set; the callers check it. The stored pointers serve as identities and are
// later only compared, never dereferenced, because an entry may have left the list by then.
TSearchListView::TRowsBefore TSearchListView::rowsBefore() const {
  TRowsBefore b;
  TLdapEntryList* entries = FSearchList->Entries();
  b.Entries.assign(entries->begin(), entries->end());
  b.Selected.assign(b.Entries.size(), 0);
  for (int row : SelectedRows()) b.Selected[size_t(row)] = 1;
  const QModelIndex current = currentIndex();
  if (current.isValid() && size_t(current.row()) < b.Entries.size())
    b.Current = b.Entries[size_t(current.row())];
  return b;
}

// Rows are found again by their entries, which stay the same objects while
// the list drops or renames them. A row left selected by its index alone
// would pass the selection on to the row that moved up into its place.
void TSearchListView::followEntryOp(const TEntryOpResult& Result, const TRowsBefore& Before) {
  if (Result.Deleted.isEmpty() && Result.Moved.isEmpty()) return;  // the rows are as they were
  FollowEntryOp(FSearchList->Entries(), Result);
  QHash<const TLdapEntry*, int> rowOf;
  TLdapEntryList* entries = FSearchList->Entries();
  for (int row = 0; row < entries->Count(); ++row) rowOf.insert(entries->Items(row), row);
  // This is -1 when there was no current row or its entry has left the list; only then does the
  // loop below look for a substitute.
  int focus = rowOf.value(Before.Current, -1);
  int left = 0;  // rows before row i of Before that are still there
  for (size_t i = 0; i < Before.Entries.size() && focus < 0; ++i) {
    const bool stays = rowOf.contains(Before.Entries[i]);
    // Example: of rows A to E, B and D are selected, D has the focus and both are deleted. A
    // stays, so left is 1 when B is found missing, and the focus goes to new row 1, which is C. If
    // only the last row E goes, left is 4 and the cap gives row 3. An emptied list gives -1,
    // meaning no focus.
    if (Before.Selected[i] && !stays) focus = std::min(left, int(rowOf.size()) - 1);
    left += stays ? 1 : 0;
  }
  fModel->Reload();
  QItemSelection selection;
  for (size_t i = 0; i < Before.Entries.size(); ++i) {
    const int row = Before.Selected[i] ? rowOf.value(Before.Entries[i], -1) : -1;
    if (row >= 0) selection.select(fModel->index(row, 0), fModel->index(row, 0));
  }
  // Only the cell in column 0 was collected per row; the Rows flag widens it to the whole row,
  // which SelectedRows needs in order to report it.
  selectionModel()->select(selection,
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (focus >= 0) {
    const QModelIndex index = fModel->index(focus, 0);
    // NoUpdate moves the focus without selecting the row, so a following delete does not take in a
    // neighbour the user never chose.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(index);
  }
  viewport()->update();
}

// ---------------------------------------------------------------------------

TResultTabSheet::TResultTabSheet(QWidget* parent)
    : QWidget(parent), FListView(new TSearchListView(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FListView);
}

TResultPageControl::TResultPageControl(QLabel* Status, QWidget* parent)
    : QTabWidget(parent), fStatus(Status) {
  setObjectName(QStringLiteral("ResultPages"));
  setTabsClosable(true);
  setDocumentMode(true);
  connect(this, &QTabWidget::tabCloseRequested, this,
          [this](int index) { RemovePage(Page(index)); });
  connect(this, &QTabWidget::currentChanged, this, [this] {
    showCount();
    emit activeListChanged();
  });
}

TResultTabSheet* TResultPageControl::AddPage(const QString& Caption) {
  auto* page = new TResultTabSheet(this);
  // Adding the first tab would emit currentChanged from inside addTab. The signal is held back,
  // and its handler's work is done below once the tab is in place.
  const bool blocked = blockSignals(true);
  addTab(page, Caption);
  blockSignals(blocked);
  // The first tab becomes current by itself.
  if (count() == 1) {
    showCount();
    emit activeListChanged();
  }
  return page;
}

void TResultPageControl::RemovePage(TResultTabSheet* Page) {
  const int index = indexOf(Page);
  if (index < 0) return;
  // removeTab takes the page out without freeing it. Doing this before the delete lets the
  // currentChanged handler run while the page still exists.
  removeTab(index);
  delete Page;
}

TResultTabSheet* TResultPageControl::ActivePage() const {
  return qobject_cast<TResultTabSheet*>(currentWidget());
}

TResultTabSheet* TResultPageControl::Page(int Index) const {
  return qobject_cast<TResultTabSheet*>(widget(Index));
}

TSearchListView* TResultPageControl::ActiveList() const {
  TResultTabSheet* page = ActivePage();
  return page ? page->ListView() : nullptr;
}

void TResultPageControl::showCount() {
  TSearchListView* view = ActiveList();
  // Without a tab, or while the active tab has no list yet, the label keeps its text.
  if (fStatus && view && view->SearchList()) fStatus->setText(RetrievedText(view->RowCount()));
}
