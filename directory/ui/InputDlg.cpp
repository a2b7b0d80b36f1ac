/*
 * Asks for one line of text in a modal or non-modal dialog. The constructor builds the widgets and
 * attaches the validator, Setup then fills in the texts and rules of one question, and Value reads
 * the answer. EditChange ties the OK button to the text throughout.
 */
#include "directory/ui/InputDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TInputDlg::TInputDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Dialog"));
  setMinimumWidth(313);

  Prompt = new QLabel(this);
  Edit = new QLineEdit(this);
  Edit->setMinimumWidth(281);
  Prompt->setBuddy(Edit);
  OKBtn = new QPushButton(QStringLiteral("OK"), this);
  CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
  OKBtn->setDefault(true);

  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(OKBtn, QDialogButtonBox::AcceptRole);
  buttons->addButton(CancelBtn, QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 12);
  layout->addWidget(Prompt);
  layout->addWidget(Edit);
  layout->addSpacing(8);
  layout->addWidget(buttons);
  setSizeGripEnabled(false);

  // The validator sees every change first and corrects it in place. OK follows
  // the edit's text after any change, the corrected ones included, so it never
  // stays enabled on an edit emptied by a refused character.
  FValidator.Attach(Edit);
  connect(Edit, &QLineEdit::textChanged, this, &TInputDlg::EditChange);
}

void TInputDlg::Setup(const QString& caption, const QString& prompt, const QString& value,
                      QChar passwordChar, bool allowEmpty, const QString& invalidChars) {
  // The rules are stored before the text is set, so the handlers that run on that change already
  // work with the new ones.
  fAllowEmpty = allowEmpty;
  FValidator.FInvalidChars = invalidChars;
  FValidator.SetCaption(prompt);
  setWindowTitle(caption);
  // A colon is added unless the prompt has one: "Name" and "Name:" both show as "Name:".
  Prompt->setText(prompt.endsWith(QLatin1Char(':')) ? prompt : prompt + QLatin1Char(':'));
  if (!passwordChar.isNull()) {
    Edit->setEchoMode(QLineEdit::Password);
    // The style sheet property takes the character as its code, so an asterisk is passed as 42.
    Edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: %1; }")
                            .arg(passwordChar.unicode()));
  } else {
    // Takes back the mask of an earlier Setup when the same dialog is used again.
    Edit->setEchoMode(QLineEdit::Normal);
    Edit->setStyleSheet(QString());
  }
  Edit->setText(value);
  // Setting a text equal to the present one emits no textChanged. A new dialog with an empty value
  // and allowEmpty off would keep OK enabled without this call.
  EditChange();
}

QString TInputDlg::Value() const {
  return Edit->text();
}

void TInputDlg::EditChange() {
  OKBtn->setEnabled(fAllowEmpty || !Edit->text().isEmpty());
}

// The validator's hint is closed when the dialog moves, changes size, loses activation or is
// hidden, as it would otherwise stay behind at its old place. The event itself is still passed on
// to QDialog.
bool TInputDlg::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowDeactivate:
    case QEvent::ApplicationStateChange:
    case QEvent::Hide:
      FValidator.HideHint();
      break;
    default:
      break;
  }
  return QDialog::event(e);
}

bool InputDlg(const QString& caption, const QString& prompt, QString& value, QChar passwordChar,
              bool allowEmpty, const QString& invalidChars, QWidget* parent) {
  // Without a parent or an active window the dialog simply has no parent.
  TInputDlg dlg(parent ? parent : QApplication::activeWindow());
  dlg.Setup(caption, prompt, value, passwordChar, allowEmpty, invalidChars);
  if (dlg.exec() != QDialog::Accepted) return false;
  // Written after OK only, so the caller's text survives every other way of closing.
  value = dlg.Value();
  return true;
}
