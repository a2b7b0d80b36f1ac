#include "directory/ui/QtInteraction.h"

#include <QCheckBox>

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
  if (!buttons) buttons = mbOK;
  auto dlg = checked ? CreateCheckBoxDialog(text, MsgDlgTypeOf(kind), buttons, captions, {},
                                            checkBoxText, *checked)
                     : CreateCustomDialog(text, MsgDlgTypeOf(kind), buttons, captions);
  if (!caption.isEmpty()) dlg->setWindowTitle(caption);
  const ModalResult r = dlg->execModal();
  if (checked) *checked = dlg->checkBox()->isChecked();
  return r;
}

void QtInteraction::message(MessageKind kind, const QString& caption, const QString& text) {
  auto dlg = CreateCustomDialog(text, MsgDlgTypeOf(kind), mbOK);
  if (!caption.isEmpty()) dlg->setWindowTitle(caption);
  dlg->execModal();
}

bool QtInteraction::acceptCertificate(const QString& host, const QStringList& problems,
                                      const QByteArray& der) {
  // The third button opens the viewer and leaves the question open.
  QWidget* parentForViewer = nullptr;
  TButtonHandler view = [&parentForViewer, der](QAbstractButton*) {
    ShowCertificate(der, cctCertificate, parentForViewer);
  };
  auto dlg = CreateCustomDialog(CertificateQuestion(problems), mtWarning, mbYes | mbNo | mbHelp,
                                {QString(), QString(), QStringLiteral("&View")},
                                {TButtonHandler(), TButtonHandler(), view});
  parentForViewer = dlg.get();
  dlg->setWindowTitle(host);
  return dlg->execModal() == ModalResult::Yes;
}

}  // namespace vx
