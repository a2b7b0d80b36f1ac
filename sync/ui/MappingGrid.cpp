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

static void initMappingResources() {
  // The library is static: its resources register only when asked for.
  Q_INIT_RESOURCE(MappingTags);
}

namespace {

// Column 0 looks like a fixed cell with a drop-down button.
class TFixedCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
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
    header.state =
        opt.state & QStyle::State_MouseOver ? QStyle::State_MouseOver : QStyle::State_None;
    header.state |= QStyle::State_Enabled;
    style->drawControl(QStyle::CE_HeaderSection, &header, p, w);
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
  GrdImp->setEditTriggers(QAbstractItemView::NoEditTriggers);
  GrdImp->setMouseTracking(true);  // hover highlight of the fixed cells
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
  auto* barAction = new QWidgetAction(PupSt);
  barAction->setDefaultWidget(bar);
  PupSt->addAction(barAction);
  PupSt->addSeparator();
  connect(BtAddTag, &QPushButton::clicked, this, &TMappingGrid::BtAddTagClick);
  connect(GrdImp, &QTableWidget::cellClicked, this, [this](int row, int col) {
    if (col == 0) OpenTagMenu(row);
  });
  connect(GrdImp, &QTableWidget::cellDoubleClicked, this, [this](int row, int col) {
    if (row >= fIntTagCount && (col == 1 || col == 2)) editCell(row, col);
  });
  connect(GrdImp->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
          [this](QWidget*, QAbstractItemDelegate::EndEditHint) {
            GrdImpEditCellDone(GrdImp->currentRow());
          });
  connect(PupSt, &QMenu::aboutToHide, this, [this] { GrdImp->viewport()->update(); });
}

QStringList TMappingGrid::FixedTagLines() {
  initMappingResources();
  QFile f(":/Tags");
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n");
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QList<TColEnum> TMappingGrid::MenuFields() {
  QList<TColEnum> fields;
  for (TColEnum c : AllColEnums())
    if (c != TColEnum::block) fields << c;
  return fields;
}

void TMappingGrid::SetTags(TTagColDict* Tags) {
  fTags = Tags ? Tags : &fOwnTags;
}

int TMappingGrid::RowCount() const {
  return GrdImp->rowCount();
}

void TMappingGrid::setCell(int Row, int Col, const QString& Text, bool Editable) {
  auto* item = new QTableWidgetItem(Text);
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (Editable) flags |= Qt::ItemIsEditable;
  item->setFlags(flags);
  GrdImp->setItem(Row, Col, item);
}

void TMappingGrid::setRow(int Row, const QString& Line) {
  const qsizetype eq = Line.indexOf('=');
  const QString name = eq < 0 ? Line : Line.left(eq);
  const QString description = eq < 0 ? QString() : Line.mid(eq + 1);
  const bool added = Row >= fIntTagCount;
  setCell(Row, 0, QString(), false);
  setCell(Row, 1, name, added);
  setCell(Row, 2, description, added);
}

void TMappingGrid::fitColumn(int Col, int Padding) {
  if (Col == 2) return;  // the last column fills the rest
  GrdImp->resizeColumnToContents(Col);
  GrdImp->setColumnWidth(Col, GrdImp->columnWidth(Col) + Padding);
}

void TMappingGrid::LoadTagRows(const QStringList& AddTags) {
  const QStringList fixed = FixedTagLines();
  fIntTagCount = int(fixed.size());
  GrdImp->clearContents();
  GrdImp->setRowCount(fIntTagCount + int(AddTags.size()));
  for (int i = 0; i < fIntTagCount; ++i) setRow(i, fixed[i]);
  for (int i = 0; i < AddTags.size(); ++i) setRow(fIntTagCount + i, AddTags[i]);
  fitColumn(1, 5);
  fitColumn(2, 5);
  fRowsLoaded = true;
}

void TMappingGrid::ShowAssignedTags() {
  for (const auto& pair : fTags->GetPairs()) {
    if (pair.second < 0 || pair.second >= GrdImp->rowCount()) {
      fTags->RemoveByCol(pair.second);
      continue;
    }
    GrdImp->item(pair.second, 0)->setText(ColDict2Name(pair.first));
  }
  fitColumn(0, 15);
}

QString TMappingGrid::AttrName(int Row) const {
  if (Row < 0 || Row >= GrdImp->rowCount()) return {};
  auto* item = GrdImp->item(Row, 1);
  return item ? item->text() : QString();
}

QString TMappingGrid::FieldCaption(int Row) const {
  if (Row < 0 || Row >= GrdImp->rowCount()) return {};
  auto* item = GrdImp->item(Row, 0);
  return item ? item->text() : QString();
}

QStringList TMappingGrid::AddedTagLines() const {
  QStringList lines;
  for (int r = fIntTagCount; r < GrdImp->rowCount(); ++r) {
    auto* desc = GrdImp->item(r, 2);
    lines << AttrName(r) + "=" + (desc ? desc->text() : QString());
  }
  return lines;
}

void TMappingGrid::SaveToConf(TConf& Conf) const {
  fTags->SaveAsList(&Conf.Tags);
  Conf.AddTags = AddedTagLines();
}

bool TMappingGrid::OpenTagMenu(int Row) {
  if (AttrName(Row).isEmpty()) return false;
  fRowPupSel = Row;
  FillTagMenu();
  const QRect cell = GrdImp->visualRect(GrdImp->model()->index(Row, 0));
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
    if (fTags->ContainsTag(field)) continue;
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
  fTags->RemoveByCol(row);
  if (fTags->ContainsTag(Field)) {
    // A field stands on one row only: it moves to this one.
    qint32 old = -1;
    if (fTags->GetCol(Field, old)) {
      fTags->RemoveByCol(old);
      if (old >= 0 && old < GrdImp->rowCount()) GrdImp->item(old, 0)->setText(QString());
    }
  }
  fTags->Add(Field, row);
  GrdImp->item(row, 0)->setText(ColDict2Name(Field));
  fitColumn(0, 10);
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
  fTags->RemoveByCol(row);
  GrdImp->item(row, 0)->setText(QString());
  fitColumn(0, 10);
  emit mappingChanged();
}

void TMappingGrid::ClearAllAssignments() {
  fTags->clear();
  for (int r = 0; r < GrdImp->rowCount(); ++r)
    if (auto* item = GrdImp->item(r, 0)) item->setText(QString());
  fitColumn(0, 10);
  emit mappingChanged();
}

void TMappingGrid::editCell(int Row, int Col) {
  GrdImp->setSelectionBehavior(QAbstractItemView::SelectItems);
  GrdImp->setCurrentCell(Row, Col);
  GrdImp->editItem(GrdImp->item(Row, Col));
}

void TMappingGrid::BtAddTagClick() {
  const int row = GrdImp->rowCount();
  GrdImp->setRowCount(row + 1);
  setRow(row, QString());
  editCell(row, 1);
}

void TMappingGrid::GrdImpEditCellDone(int Row) {
  GrdImp->setSelectionBehavior(QAbstractItemView::SelectRows);
  if (Row < fIntTagCount || Row >= GrdImp->rowCount()) return;
  QTableWidgetItem* name = GrdImp->item(Row, 1);
  const QString trimmed = name ? name->text().trimmed() : QString();
  if (!trimmed.isEmpty()) {
    if (name->text() != trimmed) name->setText(trimmed);
    emit mappingChanged();
    return;
  }
  // The row goes, with its assignment; the assignments of the rows below
  // follow their rows up.
  const auto pairs = fTags->GetPairs();
  fTags->clear();
  for (const auto& p : pairs) {
    if (p.second == Row) continue;
    fTags->Add(p.first, p.second > Row ? p.second - 1 : p.second);
  }
  GrdImp->removeRow(Row);
  emit mappingChanged();
}
