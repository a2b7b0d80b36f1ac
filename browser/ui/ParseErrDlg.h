#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "browser/XmlLoader.h"

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The box in which faults of XML files and template scripts are shown: the
// kind, the source, the line and the message, the source text below with the
// caret on the faulty spot.
class TParseErrDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TParseErrDlg(QWidget* Owner);

  // Fills the box (what ShowParseError does before showing it).
  void SetError(const TParseError& Error);

  QFrame* Bevel1;
  QLabel* Image1;
  QLabel* Label1;
  QLabel* Label2;
  QPlainTextEdit* SrcMemo;
  QPushButton* btnClose;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FormActivate();

  int fLine = 0;
  int fPosition = 0;
  QString fIdentifier;
  bool fActivated = false;
};

// Shows the box modally and returns when it is closed. Kind: 0 warning,
// 1 error, 2 information; any other value shows no kind and no icon.
void ShowParseError(int Kind, QWidget* Owner, const QString& SourceName, const QString& Message,
                    const QString& Message2, const QString& SourceText, const QString& Identifier,
                    int Line, int Position);
void ShowParseError(const TParseError& Error, QWidget* Owner);

// What the window does with the loaders' reports: in automatic mode they are
// logged through the interaction (nobody is there to close a box); otherwise
// an XML fault shows in the parse-error box and a load error in an error box.
class TLoaderReportSink : public ILoaderReports {
 public:
  explicit TLoaderReportSink(QWidget* Owner) : fOwner(Owner) {}
  void ParseError(const TParseError& error) override;
  void LoadError(const QString& message) override;

 private:
  QPointer<QWidget> fOwner;
};
