#pragma once

#include <QDialog>
#include <QString>

#include "sync/SyncChanges.h"

class QLabel;
class QTableWidget;

// What a preview found the run would change: one row per change, sortable by
// any column, and the file the same rows went to.
class TPreviewDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TPreviewDlg(QWidget* parent = nullptr);

  void ShowChanges(const TSyncChanges& Changes, const QString& CsvFile);

  QTableWidget* Grid = nullptr;
  QLabel* FileLabel = nullptr;
};
