/*
 * Reads an offline directory while a modal window shows the progress and offers Cancel. The
 * constructor of the connection does the reading and reports through LoadProgress, which also lets
 * clicks in. A click just sets fAbort; the reader gets the flag with its next report, and
 * LoadDBConnection turns it into a null result.
 */
#include "sync/ui/DBLoad.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <climits>
#include <memory>

#include "directory/Config.h"
#include "directory/DBConnection.h"
#include "platform/SysErrors.h"

TDBLoadDlg::TDBLoadDlg(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("DBLoadDlg");
  setWindowModality(Qt::ApplicationModal);
  setFixedSize(441, 124);
  Message = new QLabel(this);
  Message->setObjectName("Message");
  Message->setGeometry(16, 24, 417, 16);
  PathLabel = new QLabel(this);
  PathLabel->setObjectName("PathLabel");
  PathLabel->setGeometry(16, 40, 417, 16);
  QFont bold = PathLabel->font();
  bold.setBold(true);
  PathLabel->setFont(bold);
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setGeometry(16, 59, 417, 16);
  ProgressBar->setTextVisible(false);
  CancelBtn = new QPushButton("&Cancel", this);
  CancelBtn->setObjectName("CancelBtn");
  CancelBtn->setGeometry(356, 89, 75, 25);
  connect(CancelBtn, &QPushButton::clicked, this, &TDBLoadDlg::CancelBtnClick);
}

void TDBLoadDlg::CancelBtnClick() {
  fAbort = true;
}

void TDBLoadDlg::reject() {
  CancelBtnClick();
}

void TDBLoadDlg::LoadProgress(int Value, bool& Abort) {
  // Taken before the events run below, so a click handled there reaches the reader with the next
  // report.
  Abort = fAbort;
  ++fNumObjects;
  Message->setText(QString("Parsing file %1: %2 objects loaded").arg(fFileName).arg(fNumObjects));
  ProgressBar->setValue(Value);
  QCoreApplication::processEvents();
}

TDBConnection* LoadDBConnection(QWidget* Owner, TDBAccount* Account) {
  auto dlg = std::make_unique<TDBLoadDlg>(Owner);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  // Declared after dlg, so on the way out, by return or exception, the cursor is restored before
  // the window goes.
  struct Restore {
    ~Restore() { QApplication::restoreOverrideCursor(); }
  } restore;
  dlg->show();
  dlg->fFileName = Account->FileName();
  QFile file(dlg->fFileName);
  if (!file.open(QIODevice::ReadOnly))
    throw EFOpenError::forFile(dlg->fFileName, file.errorString());
  // The bar's range is an int, so a larger file is capped at INT_MAX.
  dlg->ProgressBar->setRange(0, int(std::min<qint64>(file.size(), INT_MAX)));
  file.close();
  TDBLoadDlg* progress = dlg.get();
  auto connection = std::make_unique<TDBConnection>(
      Account, [progress](int value, bool& abort) { progress->LoadProgress(value, abort); });
  // A Cancel that came too late to stop the reader still counts: the finished connection is
  // dropped.
  if (dlg->fAbort) return nullptr;
  return connection.release();
}
