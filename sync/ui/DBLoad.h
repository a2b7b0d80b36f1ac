#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;
class TDBAccount;
class TDBConnection;

// The progress window of reading an offline directory: the file name, the
// number of objects read, a bar that follows the position in the file, and
// Cancel (also Esc). Application-modal while it shows, so the events that the
// load lets through reach only it.
class TDBLoadDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TDBLoadDlg(QWidget* Owner = nullptr);

  // The load callback: takes the stop request, counts the object, moves the
  // bar to Value and lets pending events through.
  void LoadProgress(int Value, bool& Abort);
  void CancelBtnClick();

  QLabel* Message = nullptr;
  QLabel* PathLabel = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QPushButton* CancelBtn = nullptr;

  bool fAbort = false;
  int fNumObjects = 0;
  QString fFileName;

 public slots:
  // Esc and the window's close button ask the load to stop; the dialog stays
  // until the load has ended.
  void reject() override;
};

// Reads the offline directory of the account under the progress window;
// nullptr when the operator cancelled. Errors of the file or its records
// propagate (the window is gone and the cursor restored by then).
TDBConnection* LoadDBConnection(QWidget* Owner, TDBAccount* Account);
