/*
 * Shows a field mapping as a three-column table and lets the operator change it: column 0 carries
 * the assigned field, columns 1 and 2 the attribute's name and description. The mapping object is
 * the data and the table a copy of it, so edits are written back through cellChanged, which
 * fShowing silences while the code itself fills rows. A click in column 0 remembers the row and
 * opens a menu of the free fields; the choice updates mapping and caption together and emits
 * mappingChanged. Rows below the fixed count cannot be edited, while added ones are edited in
 * place and vanish when their name is left blank.
 */
#include "sync/ui/MappingGrid.h"

#include "platform/Interaction.h"
#include "sync/Conf.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {

// Column 0 looks like a fixed cell with a drop-down button.
class TFixedCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Column 0 is painted entirely here, without the base class, as a header section with text and
  // arrow.
  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    if (index.column() != 0) {
      QStyledItemDelegate::paint(p, option, index);
      return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QWidget* w = option.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    QStyleOptionHeader header;
    header.rect = opt.rect;
    // Only hover and enabled are carried over, so a selected row does not show its selection in
    // this column.
    header.state =
        opt.state & QStyle::State_MouseOver ? QStyle::State_MouseOver : QStyle::State_None;
    header.state |= QStyle::State_Enabled;
    style->drawControl(QStyle::CE_HeaderSection, &header, p, w);
    // The button is a square as high as the cell. With a height of 24 and a right edge at 119, the
    // text stops 24 pixels short of the edge and the arrow is 16 by 16, starting at x 99.
    const int button = opt.rect.height();
    QRect text = opt.rect.adjusted(4, 0, -button, 0);
    p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, opt.text);
    QStyleOption arrow;
    arrow.rect = QRect(opt.rect.right() - button + 4, opt.rect.top() + 4, button - 8, button - 8);
    arrow.state = QStyle::State_Enabled;
    style->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, p, w);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Adds the square of the arrow button, so that fitting the column to its contents leaves the
    // caption room beside it.
    if (index.column() == 0) s.rwidth() += s.height();
    return s;
  }
};

}  // namespace

TMappingGrid::TMappingGrid(QWidget* parent) : QWidget(parent) {
  setObjectName("MappingGrid");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  BtAddTag = new QPushButton(QStringLiteral("Добавить атрибут"), this);
  BtAddTag->setObjectName("BtAddTag");
  layout->addWidget(BtAddTag);
  GrdImp = new QTableWidget(0, 3, this);
  GrdImp->setObjectName("GrdImp");
  GrdImp->horizontalHeader()->hide();
  GrdImp->verticalHeader()->hide();
  GrdImp->setSelectionBehavior(QAbstractItemView::SelectRows);
  GrdImp->setSelectionMode(QAbstractItemView::SingleSelection);
  // The view opens no editor on a click or key of its own; editCell does it, after a double click
  // or for a new row.
  GrdImp->setEditTriggers(QAbstractItemView::NoEditTriggers);
  GrdImp->setMouseTracking(true);  // hover highlight of the fixed cells
  // Has to be set before the closeEditor connection below, which is made to whatever delegate the
  // table has at that moment.
  GrdImp->setItemDelegate(new TFixedCellDelegate(GrdImp));
  GrdImp->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(GrdImp);

  PupSt = new QMenu(this);
  PupSt->setObjectName("PupSt");
  auto* bar = new QWidget(PupSt);
  auto* hl = new QHBoxLayout(bar);
  hl->setContentsMargins(2, 2, 2, 2);
  BtNotAssigned = new QToolButton(bar);
  BtNotAssigned->setObjectName("BtNotAssigned");
  BtNotAssigned->setText(QStringLiteral("Не назначено   "));
  BtClearAll = new QToolButton(bar);
  BtClearAll->setObjectName("BtClearAll");
  BtClearAll->setText(QStringLiteral("Очистить все "));
  hl->addWidget(BtNotAssigned);
  hl->addWidget(BtClearAll);
  // The menu stays open after a button: the operator may go on choosing.
  connect(BtNotAssigned, &QToolButton::clicked, this, [this] {
    ClearRowAssignment();
    FillTagMenu();
  });
  connect(BtClearAll, &QToolButton::clicked, this, [this] {
    ClearAllAssignments();
    FillTagMenu();
  });
  // The bar sits in the menu as an action that is not listed in fFieldActions, so FillTagMenu
  // leaves it in place when it rebuilds the fields.
  auto* barAction = new QWidgetAction(PupSt);
  barAction->setDefaultWidget(bar);
  PupSt->addAction(barAction);
  PupSt->addSeparator();
  connect(BtAddTag, &QPushButton::clicked, this, &TMappingGrid::BtAddTagClick);
  connect(GrdImp, &QTableWidget::cellClicked, this, [this](int row, int col) {
    if (col == 0) OpenTagMenu(row);
  });
  connect(GrdImp, &QTableWidget::cellDoubleClicked, this, [this](int row, int col) {
    // Row numbers start at 0: with 5 fixed rows, row 4 stays locked and row 5 is the first that
    // can be edited.
    if (row >= fMapping->FixedCount() && (col == 1 || col == 2)) editCell(row, col);
  });
  // An accepted text is already in the cell when the editor closes. A cancelled edit comes here
  // too, so a new row abandoned with Escape is still empty and gets removed.
  connect(GrdImp->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
          [this](QWidget*, QAbstractItemDelegate::EndEditHint) {
            GrdImpEditCellDone(GrdImp->currentRow());
          });
  connect(PupSt, &QMenu::aboutToHide, this, [this] { GrdImp->viewport()->update(); });
  connect(GrdImp, &QTableWidget::itemChanged, this, &TMappingGrid::cellChanged);
}

// Null selects the grid's own mapping, so fMapping is valid after this call. A mapping passed in
// stays the caller's and must outlive its use here.
void TMappingGrid::SetMapping(TSyncMapping* Mapping) {
  fMapping = Mapping ? Mapping : &fOwnMapping;
  ShowMapping();
}

int TMappingGrid::RowCount() const {
  return GrdImp->rowCount();
}

// The table takes ownership of the item and deletes the one it replaces. Placing it raises
// itemChanged, which is why callers set fShowing around it.
void TMappingGrid::setCell(int Row, int Col, const QString& Text, bool Editable) {
  auto* item = new QTableWidgetItem(Text);
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (Editable) flags |= Qt::ItemIsEditable;
  item->setFlags(flags);
  GrdImp->setItem(Row, Col, item);
}

void TMappingGrid::showRow(int Row) {
  const bool added = Row >= fMapping->FixedCount();
  // The caption starts out empty here; showCaptions fills it in for rows that have a field.
  setCell(Row, 0, QString(), false);
  setCell(Row, 1, fMapping->AttrName(Row), added);
  setCell(Row, 2, fMapping->Description(Row), added);
}

void TMappingGrid::showRows() {
  fShowing = true;
  GrdImp->clearContents();
  GrdImp->setRowCount(fMapping->RowCount());
  for (int i = 0; i < fMapping->RowCount(); ++i) showRow(i);
  fShowing = false;
  fitColumn(1, 5);
  fitColumn(2, 5);
}

void TMappingGrid::cellChanged(QTableWidgetItem* Item) {
  // Without the fShowing test, filling a row would damage the mapping: the name is placed first,
  // and writing back at that moment would store an empty description. Column 0 is skipped because
  // its captions are changed along with the assignments themselves.
  if (fShowing || !Item || Item->column() == 0) return;
  const int row = Item->row();
  const QTableWidgetItem* name = GrdImp->item(row, 1);
  const QTableWidgetItem* description = GrdImp->item(row, 2);
  fMapping->SetRow(row, name ? name->text() : QString(),
                   description ? description->text() : QString());
}

void TMappingGrid::fitColumn(int Col, int Padding) {
  if (Col == 2) return;  // the last column fills the rest
  GrdImp->resizeColumnToContents(Col);
  GrdImp->setColumnWidth(Col, GrdImp->columnWidth(Col) + Padding);
}

// Leaves the field captions empty; ShowAssignedTags has to follow once the assignments are in
// place.
void TMappingGrid::LoadTagRows(const QStringList& AddTags) {
  fMapping->LoadRows(AddTags);
  showRows();
}

void TMappingGrid::ShowMapping() {
  showRows();
  showCaptions();
}

void TMappingGrid::ShowAssignedTags() {
  // Assignments to rows that no longer exist go first, so the captions are drawn from what is
  // left.
  fMapping->DropMissingRows();
  showCaptions();
}

void TMappingGrid::showCaptions() {
  // Each pair is a field and its row. Captions are only written, not cleared, so rows without a
  // field keep what they show.
  for (const auto& pair : fMapping->Tags().GetPairs())
    if (QTableWidgetItem* item = GrdImp->item(pair.second, 0))
      item->setText(ColDict2Name(pair.first));
  fitColumn(0, 15);
}

// Reads the caption from the table, not from the mapping; a row outside the table gives an empty
// string.
QString TMappingGrid::FieldCaption(int Row) const {
  if (Row < 0 || Row >= GrdImp->rowCount()) return {};
  auto* item = GrdImp->item(Row, 0);
  return item ? item->text() : QString();
}

bool TMappingGrid::OpenTagMenu(int Row) {
  // A row without an attribute name has nothing to assign a field to, so no menu opens.
  if (AttrName(Row).isEmpty()) return false;
  // The popup returns at once and the choice comes later through a signal, so the row has to be
  // kept for the handlers.
  fRowPupSel = Row;
  FillTagMenu();
  const QRect cell = GrdImp->visualRect(GrdImp->model()->index(Row, 0));
  // The menu opens 16 pixels left of the cell's lower right corner, under the arrow.
  const QPoint at = GrdImp->viewport()->mapToGlobal(cell.bottomRight() - QPoint(16, 0));
  PupSt->popup(at);
  return true;
}

void TMappingGrid::FillTagMenu() {
  // The button bar stays; the items below it are the fields still free.
  for (QAction* a : std::as_const(fFieldActions)) {
    PupSt->removeAction(a);
    delete a;
  }
  fFieldActions.clear();
  for (TColEnum field : MenuFields()) {
    // This also leaves out the field of the row itself; it returns to the list once the row is
    // cleared and the menu is filled again.
    if (fMapping->Tags().ContainsTag(field)) continue;
    auto* a = new QAction(ColDict2Name(field), PupSt);
    a->setData(int(field));
    connect(a, &QAction::triggered, this, [this, field] { PupStItemClick(field); });
    PupSt->addAction(a);
    fFieldActions << a;
  }
}

void TMappingGrid::PupStItemClick(TColEnum Field) {
  const int row = fRowPupSel;
  if (row < 0 || row >= GrdImp->rowCount()) return;
  // The row's former field is released first, so a row holds one field at most.
  fMapping->Tags().RemoveByCol(row);
  if (fMapping->Tags().ContainsTag(Field)) {
    // A field stands on one row only: it moves to this one.
    qint32 old = -1;
    // With a field on row 2 chosen for row 5, row 2 loses both the assignment and its caption
    // before the field is added to row 5.
    if (fMapping->Tags().GetCol(Field, old)) {
      fMapping->Tags().RemoveByCol(old);
      if (old >= 0 && old < GrdImp->rowCount()) GrdImp->item(old, 0)->setText(QString());
    }
  }
  fMapping->Tags().Add(Field, row);
  GrdImp->item(row, 0)->setText(ColDict2Name(Field));
  fitColumn(0, 10);
  // Emitted before the check below, which only warns: the assignment stands whatever the operator
  // reads there.
  emit mappingChanged();
  if (Field == TColEnum::vxid && IdAttributeProblem) {
    const QString attr = AttrName(row).trimmed();
    const QString problem = IdAttributeProblem(attr);
    if (!problem.isEmpty())
      vx::interaction().message(
          vx::MessageKind::Warning, QString(),
          QStringLiteral("Id сотрудника не будет записываться в каталог: %1. Назначьте поле "
                         "атрибуту, который хранит одно значение длиной от 36 знаков.")
              .arg(problem));
  }
}

void TMappingGrid::ClearRowAssignment() {
  const int row = fRowPupSel;
  if (row < 0 || row >= GrdImp->rowCount()) return;
  fMapping->Tags().RemoveByCol(row);
  GrdImp->item(row, 0)->setText(QString());
  fitColumn(0, 10);
  emit mappingChanged();
}

void TMappingGrid::ClearAllAssignments() {
  fMapping->Tags().clear();
  for (int r = 0; r < GrdImp->rowCount(); ++r)
    if (auto* item = GrdImp->item(r, 0)) item->setText(QString());
  fitColumn(0, 10);
  emit mappingChanged();
}

void TMappingGrid::editCell(int Row, int Col) {
  // Cell selection lasts for the edit only; GrdImpEditCellDone switches back to whole rows.
  GrdImp->setSelectionBehavior(QAbstractItemView::SelectItems);
  GrdImp->setCurrentCell(Row, Col);
  GrdImp->editItem(GrdImp->item(Row, Col));
}

void TMappingGrid::BtAddTagClick() {
  // The new row's index is also the old row count: after 7 rows it is 7, and the table grows to 8.
  // mappingChanged waits until the name has been entered or the row dropped.
  const int row = fMapping->AppendRow();
  fShowing = true;
  GrdImp->setRowCount(row + 1);
  showRow(row);
  fShowing = false;
  editCell(row, 1);
}

void TMappingGrid::GrdImpEditCellDone(int Row) {
  GrdImp->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Fixed rows are neither trimmed nor removed.
  if (Row < fMapping->FixedCount() || Row >= GrdImp->rowCount()) return;
  QTableWidgetItem* name = GrdImp->item(Row, 1);
  const QString trimmed = name ? name->text().trimmed() : QString();
  if (!trimmed.isEmpty()) {
    // Setting the text goes through cellChanged, so the mapping holds the trimmed name before
    // mappingChanged is emitted.
    if (name->text() != trimmed) name->setText(trimmed);
    emit mappingChanged();
    return;
  }
  // The row goes, with its assignment; the assignments of the rows below
  // follow their rows up.
  fMapping->RemoveRow(Row);
  // Mapping and table drop the same index one after the other, which keeps their row numbers
  // equal.
  GrdImp->removeRow(Row);
  emit mappingChanged();
}
