#include "directory/ui/QtInteraction.h"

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
                                    unsigned buttons, ModalResult) {
  auto dlg = CreateCustomDialog(text, MsgDlgTypeOf(kind), buttons ? buttons : unsigned(mbOK));
  if (!caption.isEmpty()) dlg->setWindowTitle(caption);
  return dlg->execModal();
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
