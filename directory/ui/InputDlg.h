#pragma once

// The one-line input dialog: a prompt, an edit (optionally masked), OK and
// Cancel. Forbidden characters are refused as they are typed and explained in
// a balloon; OK can be kept disabled while the edit is empty.
//
// Blocking: InputDlg(). Non-blocking: a TInputDlg, Setup(), open(), then
// Value() on finished(QDialog::Accepted).

#include <QDialog>
#include <QString>

#include "directory/ui/Validator.h"

class QLabel;
class QLineEdit;
class QPushButton;

class TInputDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TInputDlg(QWidget* parent = nullptr);

  // Sets the dialog up as InputDlg() does. `passwordChar` masks the input when
  // not null.
  void Setup(const QString& caption, const QString& prompt, const QString& value,
             QChar passwordChar, bool allowEmpty, const QString& invalidChars);
  QString Value() const;

  QLabel* Prompt;
  QLineEdit* Edit;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
  TValidateInput FValidator;

 protected:
  bool event(QEvent* e) override;

 private:
  void EditChange();
  bool fAllowEmpty = true;
};

// Asks for one line of text. True when the user confirmed with OK; `value` then
// holds the text. On Cancel `value` stays as it was. `parent` defaults to the
// active window (the dialog is centred on it).
bool InputDlg(const QString& caption, const QString& prompt, QString& value,
              QChar passwordChar = QChar(), bool allowEmpty = true,
              const QString& invalidChars = QString(), QWidget* parent = nullptr);
