/*
 * Collects search hits, computes their cell texts on demand and shows the subset that passes a
 * filter. Populate records a column set and adds hits to FEntries; ApplyFilter, run on show, on
 * typing and after a sort, rebuilds FShowed from them, and the table model reads its rows straight
 * from that vector. For this reason FShowed changes only between beginReset and endReset.
 * Upper-cased cell texts are cached by entry index in fHaystacks, so whatever alters the entries,
 * their order or the columns must drop or rearrange that cache. done copies the selected rows out
 * before the dialog closes.
 */
#include "browser/ui/PickupDlg.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>
#include <algorithm>
#include <unordered_map>

#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/ui/ImageList.h"
#include "directory/ui/MainWindowView.h"
#include "directory/ui/Misc.h"

namespace {

TLdapAttributeSortType columnType(const QString& name) {
  if (name == QLatin1String("*DN*")) return AT_DN;
  if (name == QLatin1String("*RDN*")) return AT_RDN;
  if (name == QLatin1String("*PATH*")) return AT_Path;
  return AT_Attribute;
}

QString columnValue(TLdapEntry* entry, const TPopulateColumn& column) {
  switch (column.DataType) {
    case AT_DN:
      return entry->dn();
    case AT_RDN:
      return FirstRdn(entry->dn());
    case AT_Path:
      // Built from the parent's DN, so the path names where the entry lives and leaves out the
      // entry itself.
      return DnToPath(ParentDn(entry->dn()));
    case AT_Attribute:
      break;
  }
  const TLdapAttribute* a = entry->Attributes()->AttributeOf(column.Attribute);
  // Only the first value is shown; a missing attribute or one without values gives an empty
  // string, which CellText skips.
  return a && a->ValueCount() > 0 ? a->Values(0)->AsString() : QString();
}

}  // namespace

// The rows of the shown entries, asked for as the view paints them.
class TPickupModel : public QAbstractTableModel {
 public:
  explicit TPickupModel(TPickupDlg* Dlg) : QAbstractTableModel(Dlg), fDlg(Dlg) {}

  int rowCount(const QModelIndex& parent) const override {
    // A valid parent is a row, and rows have no children; answering otherwise would make the tree
    // view nest the table in itself.
    return parent.isValid() ? 0 : int(fDlg->FShowed.size());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : fDlg->fColumnCount;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || size_t(index.row()) >= fDlg->FShowed.size()) return {};
    TLdapEntry* entry = fDlg->FShowed[size_t(index.row())];
    if (role == Qt::DisplayRole) return fDlg->CellText(entry, index.column());
    if (role == Qt::DecorationRole && index.column() == 0) {
      const vx::ImageList* images = fDlg->Images();
      const int image = images ? fDlg->RowImageIndex(entry) : -1;
      if (image >= 0) return images->Icon(image);
    }
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section < captions.size() ? captions[section] : QString();
  }

  void beginReset() { beginResetModel(); }
  void endReset() { endResetModel(); }
  void captionsChanged() { emit headerDataChanged(Qt::Horizontal, 0, fDlg->fColumnCount - 1); }

  QStringList captions;

 private:
  TPickupDlg* fDlg;
};

TPickupDlg::TPickupDlg(QWidget* Owner)
    : TListViewDlg(Owner, new QTreeView), FEntries(std::make_unique<TLdapEntryList>()) {
  fModel = new TPickupModel(this);
  ListView->setModel(fModel);
  ListView->header()->setDefaultSectionSize(160);

  FilterLbl = new QLabel(QStringLiteral("&Filter:"), Panel);
  FilterLbl->setObjectName(QStringLiteral("FilterLbl"));
  FilterEdit = new QLineEdit(Panel);
  FilterEdit->setObjectName(QStringLiteral("FilterEdit"));
  FilterLbl->setBuddy(FilterEdit);
  fBottomRow->insertWidget(0, FilterLbl);
  fBottomRow->insertWidget(1, FilterEdit, 1);
  connect(FilterEdit, &QLineEdit::textChanged, this, &TPickupDlg::FilterEditChange);

  SetImages(MainView().Images());
}

// The view outlives this part of the dialog; it must not ask for rows of
// entries that are gone.
TPickupDlg::~TPickupDlg() {
  ListView->setModel(nullptr);
  // Deleted here, not left to the QObject parent: that would run after FShowed and the other
  // members it reads are destroyed.
  delete fModel;
}

void TPickupDlg::Populate(TLDAPSession* Session, const QString& Filter,
                          const QStringList& Attributes, const QString& Base) {
  TPopulateColumns set;
  for (const QString& name : Attributes) set.push_back({name, columnType(name)});
  FPopulates.push_back(std::move(set));

  // The column count is the widest set so far: sets of 2 and then 3 columns give 3, a later set of
  // 1 changes nothing.
  if (fColumnCount < Attributes.size()) {
    fModel->beginReset();
    fColumnCount = int(Attributes.size());
    fModel->endReset();
  }
  ApplyColumnNames();

  QStringList fetch = Attributes;
  if (FImageIndex == -1) fetch << QStringLiteral("objectclass");
  // Cleared even if the search adds nothing: a wider column set changes the cells while the entry
  // count, the only thing Haystack checks, stays the same.
  fHaystacks.clear();
  Session->Search(Filter, Base.isEmpty() ? Session->Base : Base, 2, fetch, false, FEntries.get());
}

void TPickupDlg::ApplyColumnNames() {
  QStringList& captions = fModel->captions;
  while (captions.size() < fColumnCount) captions << QString();
  // Surplus names are ignored and columns without a name keep the caption they have, blank at
  // first.
  const int n = std::min(int(FColumnNames.size()), fColumnCount);
  for (int i = 0; i < n; ++i) captions[i] = FColumnNames[i];
  if (fColumnCount > 0) fModel->captionsChanged();
}

QString TPickupDlg::CellText(TLdapEntry* Entry, int Column) const {
  QString text;
  // Every set is applied to every entry, whichever search found it. With sets {cn, *PATH*} and
  // {uid}, column 0 of an entry with cn Ann and uid ann1 reads "Ann, ann1", and column 1 holds the
  // path alone.
  for (const TPopulateColumns& set : FPopulates) {
    if (size_t(Column) >= set.size()) continue;
    const QString value = columnValue(Entry, set[size_t(Column)]);
    if (value.isEmpty()) continue;
    if (!text.isEmpty()) text += QStringLiteral(", ");
    text += value;
  }
  return text;
}

int TPickupDlg::RowImageIndex(TLdapEntry* Entry) const {
  int image = FImageIndex;
  if (OnGetImageIndex) OnGetImageIndex(Entry, image);
  if (image != -1) return image;
  // A session that is no connection has no icons of its own.
  if (auto* connection = dynamic_cast<TConnection*>(Entry->Session()))
    return connection->GetImageIndex(Entry);
  return -1;
}

void TPickupDlg::showEvent(QShowEvent* Event) {
  TListViewDlg::showEvent(Event);
  ApplyFilter();
}

void TPickupDlg::FilterEditChange() {
  ApplyFilter();
}

const QString& TPickupDlg::Haystack(size_t EntryIndex) {
  if (fHaystacks.size() != size_t(FEntries->Count())) {
    fHaystacks.assign(size_t(FEntries->Count()), QString());
  }
  QString& h = fHaystacks[EntryIndex];
  if (h.isNull()) {
    TLdapEntry* entry = FEntries->Items(int(EntryIndex));
    h = QStringLiteral("");  // not null once made
    for (int c = 0; c < fColumnCount; ++c) {
      // The separator keeps a word from matching across two cells: AB and CD are stored apart, so
      // BC is not found.
      h += QChar(1);
      h += CellText(entry, c);
    }
    h = h.toUpper();
  }
  return h;
}

void TPickupDlg::ApplyFilter() {
  if (fColumnCount == 0) return;
  const QStringList words = FromCommaText(FilterEdit->text().toUpper());
  TWaitCursor wait;
  fModel->beginReset();
  FShowed.clear();
  const int n = FEntries->Count();
  FShowed.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    bool shown = true;
    if (!words.isEmpty()) {
      const QString& h = Haystack(size_t(i));
      // All words must occur, each in whatever column; one miss hides the entry.
      for (const QString& w : words) {
        if (!h.contains(w)) {
          shown = false;
          break;
        }
      }
    }
    if (shown) FShowed.push_back(FEntries->Items(i));
  }
  fModel->endReset();
  ListViewChange();
}

void TPickupDlg::SortRequest(int Column, bool Asc) {
  QStringList keys;
  for (const TPopulateColumns& set : FPopulates)
    if (size_t(Column) < set.size()) keys << set[size_t(Column)].Attribute;
  // The cells made for the filter move with their entries.
  std::unordered_map<TLdapEntry*, QString> made;
  // An index is worthless after the sort, so each finished string is keyed by its entry and put
  // back at the entry's new index below.
  for (size_t i = 0; i < fHaystacks.size(); ++i)
    if (!fHaystacks[i].isNull()) made.emplace(FEntries->Items(int(i)), std::move(fHaystacks[i]));
  FEntries->Sort(keys, Asc);
  fHaystacks.assign(made.empty() ? 0 : size_t(FEntries->Count()), QString());
  for (size_t i = 0; i < fHaystacks.size(); ++i) {
    auto it = made.find(FEntries->Items(int(i)));
    if (it != made.end()) fHaystacks[i] = std::move(it->second);
  }
  ApplyFilter();
}

void TPickupDlg::done(int Result) {
  FSelected.clear();
  if (Result == QDialog::Accepted) {
    QModelIndexList rows = ListView->selectionModel()->selectedRows();
    // selectedRows promises no display order, so the rows are sorted before their entries are
    // copied.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& r : rows) FSelected.push_back(FShowed.at(size_t(r.row())));
  }
  TListViewDlg::done(Result);
}
