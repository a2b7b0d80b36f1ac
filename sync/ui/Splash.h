#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QProgressBar;

// The program's emblem, drawn (no picture files are shipped).
QPixmap ProgramEmblem(const QSize& size);

// The small borderless window shown while the main window loads.
class TFrmSplash : public QWidget {
  Q_OBJECT
 public:
  explicit TFrmSplash(QWidget* parent = nullptr);
  QProgressBar* Prgb;
};

// The splash of the current start, while it exists (else nullptr).
extern TFrmSplash* FrmSplash;

// The first-start notice about moving from the previous version.
class TFrmStart : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmStart(QWidget* parent = nullptr);

  // The help page behind the link.
  QString HelpUrl;

  // Closes the notice; the link then opens HelpUrl in the default browser.
  void RzURLLabel1Click();

 protected:
  bool eventFilter(QObject* obj, QEvent* ev) override;
};

extern TFrmStart* FrmStart;
