/*
 * Asks the user questions and shows messages in modal Qt dialogs; each call returns only once its
 * dialog is closed. The plain and check-box questions both pass through questionWithCaptions,
 * which builds the dialog, runs it and copies the check box back to the caller. The question with
 * a list builds its own QDialog, and messages and the certificate question go straight to the
 * custom dialog builder. Nothing is kept between calls: answers leave through the return value and
 * the reference or pointer arguments.
 */
#include "directory/ui/QtInteraction.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "directory/LdapCert.h"
#include "directory/ui/CertificateViewer.h"
#include "directory/ui/InputDlg.h"
#include "directory/ui/Misc.h"

namespace vx {

bool QtInteraction::inputText(const QString& caption, const QString& prompt, QString& value,
                              bool password, bool emptyAllowed) {
  return InputDlg(caption, prompt, value, password ? QChar(u'*') : QChar(), emptyAllowed);
}

ModalResult QtInteraction::question(MessageKind kind, const QString& caption, const QString& text,
                                    unsigned buttons, ModalResult defaultResult) {
  // The null pointer for `checked` picks the dialog without a check box, so the empty check-box
  // text is never used.
  return questionWithCaptions(kind, caption, text, buttons, {}, QString(), nullptr, defaultResult);
}

ModalResult QtInteraction::questionWithCheckBox(MessageKind kind, const QString& caption,
                                                const QString& text, const QString& checkBoxText,
                                                bool& checked, unsigned buttons,
                                                ModalResult defaultResult) {
  return questionWithCaptions(kind, caption, text, buttons, {}, checkBoxText, &checked,
                              defaultResult);
}

ModalResult QtInteraction::questionWithCaptions(MessageKind kind, const QString& caption,
                                                const QString& text, unsigned buttons,
                                                const QStringList& captions,
                                                const QString& checkBoxText, bool* checked,
                                                ModalResult) {
  // A mask of 0 becomes a single OK button, so that the dialog has one to close it with.
  if (!buttons) buttons = mbOK;
  // `checked`, not `checkBoxText`, decides which dialog is made; its value on entry is the first
  // state of the box.
  auto dlg = checked ? CreateCheckBoxDialog(text, MsgDlgTypeOf(kind), buttons, captions, {},
                                            checkBoxText, *checked)
                     : CreateCustomDialog(text, MsgDlgTypeOf(kind), buttons, captions);
  if (!caption.isEmpty()) dlg->setWindowTitle(caption);
  const ModalResult r = dlg->execModal();
  // Written back whichever button closed the dialog, so a caller that wants to ignore the box
  // after a cancel must look at the result too.
  if (checked) *checked = dlg->checkBox()->isChecked();
  return r;
}

ModalResult QtInteraction::questionWithList(MessageKind kind, const QString& caption,
                                            const QString& text, const QStringList& items,
                                            unsigned buttons, ModalResult defaultResult) {
  QDialog dlg(QApplication::activeWindow());
  dlg.setWindowTitle(caption);
  auto* layout = new QVBoxLayout(&dlg);
  // Made without a parent: addLayout below hands it to the outer layout, which then owns it.
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(&dlg);
  // A kind other than the three named gets the question icon.
  const QStyle::StandardPixmap pixmap = kind == MessageKind::Error     ? QStyle::SP_MessageBoxCritical
                                        : kind == MessageKind::Warning ? QStyle::SP_MessageBoxWarning
                                        : kind == MessageKind::Information
                                            ? QStyle::SP_MessageBoxInformation
                                            : QStyle::SP_MessageBoxQuestion;
  const int size = dlg.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &dlg);
  icon->setPixmap(dlg.style()->standardIcon(pixmap, nullptr, &dlg).pixmap(size, size));
  icon->setAlignment(Qt::AlignTop);
  auto* label = new QLabel(text, &dlg);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  top->addWidget(icon);
  top->addWidget(label, 1);
  layout->addLayout(top);
  // Every item, in a list that scrolls; selectable, so that a path can be copied.
  auto* list = new QListWidget(&dlg);
  list->setObjectName(QStringLiteral("items"));
  list->addItems(items);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  layout->addWidget(list, 1);
  auto* box = new QDialogButtonBox(&dlg);
  // The click handlers write to this local by reference, which holds because exec() returns before
  // the function does.
  ModalResult result = defaultResult;
  // Pairs each button bit with Qt's standard button and the answer it gives. The order on the
  // screen is that of the platform's style, not of this table.
  const std::pair<unsigned, std::pair<QDialogButtonBox::StandardButton, ModalResult>> kinds[] = {
      {btYes, {QDialogButtonBox::Yes, ModalResult::Yes}},
      {btNo, {QDialogButtonBox::No, ModalResult::No}},
      {btOk, {QDialogButtonBox::Ok, ModalResult::Ok}},
      {btCancel, {QDialogButtonBox::Cancel, ModalResult::Cancel}}};
  for (const auto& [bit, button] : kinds) {
    if (!(buttons & bit)) continue;
    QPushButton* b = box->addButton(button.first);
    // Copied out of the loop variable, as the handler runs long after this turn of the loop and
    // needs a value of its own.
    const ModalResult r = button.second;
    QObject::connect(b, &QPushButton::clicked, &dlg, [&dlg, &result, r] {
      result = r;
      // No and Cancel accept the dialog as well: Accepted means only that a button was clicked,
      // and `result` tells which.
      dlg.accept();
    });
    // The safe answer is the one Enter gives.
    if (r == defaultResult) {
      b->setDefault(true);
      b->setFocus();
    }
  }
  layout->addWidget(box);
  // The width follows the font: with an average character of 7 pixels it is 630. The height is
  // what the layout asks for.
  dlg.resize(dlg.fontMetrics().averageCharWidth() * 90, dlg.sizeHint().height());
  // Escape or closing the window rejects the dialog and gives the default: with Yes and No shown
  // and No as the default, Escape answers No.
  return dlg.exec() == QDialog::Accepted ? result : defaultResult;
}

// With OK as the only button there is no answer to return, so the result is dropped. An empty
// caption leaves the title the dialog was made with.
void QtInteraction::message(MessageKind kind, const QString& caption, const QString& text) {
  auto dlg = CreateCustomDialog(text, MsgDlgTypeOf(kind), mbOK);
  if (!caption.isEmpty()) dlg->setWindowTitle(caption);
  dlg->execModal();
}

bool QtInteraction::acceptCertificate(const QString& host, const QStringList& problems,
                                      const QByteArray& der) {
  // The third button opens the viewer and leaves the question open.
  QWidget* parentForViewer = nullptr;
  // The handler is needed before the dialog exists, so it holds the parent variable by reference
  // and reads it at the click; `der` is held as a copy.
  TButtonHandler view = [&parentForViewer, der](QAbstractButton*) {
    ShowCertificate(der, cctCertificate, parentForViewer);
  };
  // Captions and handlers go by position: the third of each belongs to the help button, which
  // serves here as the view button.
  auto dlg = CreateCustomDialog(CertificateQuestion(problems), mtWarning, mbYes | mbNo | mbHelp,
                                {QString(), QString(), QStringLiteral("&View")},
                                {TButtonHandler(), TButtonHandler(), view});
  // Has to be set before execModal, during which the view button may be clicked; `dlg` keeps the
  // dialog alive until the return.
  parentForViewer = dlg.get();
  dlg->setWindowTitle(host);
  return dlg->execModal() == ModalResult::Yes;
}

}  // namespace vx
