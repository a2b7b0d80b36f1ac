/*
 * Builds a modal list dialog around a tree view that is either a QTreeWidget made here or a view
 * handed in by a derived class. Both constructors run build(), which lays out the widgets; the
 * selection hook and the sorter wait for the first showEvent, so the view needs its model by then.
 * From there ListViewChange decides whether OK is enabled, and header clicks travel from FSorter
 * through the virtual SortRequest.
 */
#include "browser/ui/ListViewDlg.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "browser/ui/SizeGrip.h"
#include "directory/Config.h"
#include "directory/ui/Misc.h"
#include "directory/ui/Sorter.h"

TListViewDlg::TListViewDlg(QWidget* Owner) : TListViewDlg(Owner, new QTreeWidget) {
  // The delegated constructor has already stored the view, and it is the QTreeWidget created in
  // that call, so a static cast is enough.
  auto* items = static_cast<QTreeWidget*>(ListView);
  items->setColumnCount(2);
  items->setHeaderLabels({QString(), QString()});
  items->setColumnWidth(0, 160);
  items->setColumnWidth(1, 320);
}

TListViewDlg::TListViewDlg(QWidget* Owner, QTreeView* View) : QDialog(Owner), ListView(View) {
  build();
}

TListViewDlg::~TListViewDlg() = default;

void TListViewDlg::build() {
  resize(504, 280);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  Panel = new QFrame(this);
  Panel->setObjectName(QStringLiteral("Panel"));
  outer->addWidget(Panel);

  auto* layout = new QVBoxLayout(Panel);
  layout->setContentsMargins(8, 8, 8, 8);
  ListView->setParent(Panel);
  ListView->setObjectName(QStringLiteral("ListView"));
  ListView->setRootIsDecorated(false);
  ListView->setItemsExpandable(false);
  ListView->setUniformRowHeights(true);
  ListView->setAllColumnsShowFocus(true);
  ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(ListView, 1);

  fBottomRow = new QHBoxLayout;
  fBottomRow->addStretch(1);
  MakeOkCancel(this, Panel, OKBtn, CancelBtn, {.CancelTakesEnter = true});
  OKBtn->setEnabled(false);
  fBottomRow->addWidget(OKBtn);
  fBottomRow->addWidget(CancelBtn);
  // Room for the size grip in the corner.
  fBottomRow->addSpacing(8);
  layout->addLayout(fBottomRow);

  connect(ListView, &QAbstractItemView::doubleClicked, this, &TListViewDlg::ListViewDblClick);
}

// The view's model may be set after construction (the picker's), so the
// selection is hooked when the dialog is shown.
void TListViewDlg::showEvent(QShowEvent* Event) {
  if (!fSizeGrip) fSizeGrip = new TSizeGrip(Panel);
  // FSorter doubles as the mark that the hooks are made; without the test a second show would
  // connect the selection signal twice.
  if (!FSorter) {
    FSorter = new TListViewSorter(this);
    FSorter->SetListView(ListView);
    FSorter->OnSort = [this](int Column, bool Asc) { SortRequest(Column, Asc); };
    if (QItemSelectionModel* sel = ListView->selectionModel())
      connect(sel, &QItemSelectionModel::selectionChanged, this, &TListViewDlg::ListViewChange);
  }
  ListViewChange();
  QDialog::showEvent(Event);
}

QString TListViewDlg::ColumnNames() const {
  return ToCommaText(FColumnNames);
}

void TListViewDlg::SetColumnNames(const QString& CommaText) {
  FColumnNames = FromCommaText(CommaText);
  ApplyColumnNames();
}

void TListViewDlg::ApplyColumnNames() {
  QTreeWidget* items = Items();
  // A dialog with another kind of view must override this method to show its captions.
  if (!items) return;
  QTreeWidgetItem* header = items->headerItem();
  // The shorter list wins: three names on two columns set two captions, and a single name leaves
  // the second caption as it was.
  const int n = std::min(int(FColumnNames.size()), items->columnCount());
  for (int i = 0; i < n; ++i) header->setText(i, FColumnNames[i]);
}

void TListViewDlg::SetImages(vx::ImageList* List) {
  fImages = List;
}

int TListViewDlg::ColumnCount() const {
  return ListView->model() ? ListView->model()->columnCount() : 0;
}

bool TListViewDlg::MultiSelect() const {
  return ListView->selectionMode() != QAbstractItemView::SingleSelection;
}

void TListViewDlg::SetMultiSelect(bool Value) {
  ListView->setSelectionMode(Value ? QAbstractItemView::ExtendedSelection
                                   : QAbstractItemView::SingleSelection);
}

QTreeWidget* TListViewDlg::Items() const {
  return qobject_cast<QTreeWidget*>(ListView);
}

void TListViewDlg::ListViewChange() {
  const QItemSelectionModel* sel = ListView->selectionModel();
  // A missing selection model counts as nothing selected.
  OKBtn->setEnabled(sel && sel->hasSelection());
}

void TListViewDlg::ListViewDblClick() {
  // Refreshed first, so the decision rests on the current selection: a double click that leaves no
  // row selected does not close the dialog.
  ListViewChange();
  if (OKBtn->isEnabled()) accept();
}

// Column and direction are not needed here because FSorter->Sort() takes neither; an override
// receives both.
void TListViewDlg::SortRequest(int, bool) {
  FSorter->Sort();
}
