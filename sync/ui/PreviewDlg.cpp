/*
 * Shows a list of pending changes in a read-only table, with a line below giving their number and,
 * if there is one, the file name. The constructor builds the empty window; ShowChanges may be
 * called repeatedly, each call replacing the rows and the line.
 */
#include "sync/ui/PreviewDlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

TPreviewDlg::TPreviewDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("PreviewDlg");
  setWindowTitle(QStringLiteral("Предпросмотр"));
  resize(900, 500);
  auto* v = new QVBoxLayout(this);
  Grid = new QTableWidget(this);
  Grid->setObjectName("PreviewGrid");
  // The header labels, the cells array and the column loop in ShowChanges all rely on these seven
  // columns in the same order.
  Grid->setColumnCount(7);
  Grid->setHorizontalHeaderLabels({QStringLiteral("Действие"),
                                   QStringLiteral("Сотрудник или группа"), QStringLiteral("DN"),
                                   QStringLiteral("Идентификатор"), QStringLiteral("Поле"),
                                   QStringLiteral("Было"), QStringLiteral("Стало")});
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grid->horizontalHeader()->setStretchLastSection(true);
  Grid->verticalHeader()->hide();
  v->addWidget(Grid);
  FileLabel = new QLabel(this);
  FileLabel->setObjectName("PreviewFile");
  FileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  v->addWidget(FileLabel);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  v->addWidget(buttons);
}

void TPreviewDlg::ShowChanges(const TSyncChanges& Changes, const QString& CsvFile) {
  // Sorting must be off while filling: otherwise a row could move as soon as its sort cell is set,
  // and its remaining cells would land in another row.
  Grid->setSortingEnabled(false);
  Grid->clearContents();
  Grid->setRowCount(int(Changes.size()));
  for (int r = 0; r < Changes.size(); ++r) {
    const TSyncChange& c = Changes[r];
    const QString cells[] = {ChangeKindCaption(c.Kind), c.Name, c.Dn, c.Id, c.Field, c.Old, c.New};
    // The table takes ownership of the items and frees them when they are replaced or cleared.
    for (int col = 0; col < 7; ++col) Grid->setItem(r, col, new QTableWidgetItem(cells[col]));
  }
  // In the run's order until a header is clicked.
  Grid->setSortingEnabled(true);
  Grid->sortByColumn(-1, Qt::AscendingOrder);
  Grid->resizeColumnsToContents();
  FileLabel->setText(
      CsvFile.isEmpty()
          ? QStringLiteral("Изменений: %1").arg(Changes.size())
          : QStringLiteral("Изменений: %1. Файл: %2").arg(Changes.size()).arg(CsvFile));
}
