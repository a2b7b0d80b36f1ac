#pragma once

#include "platform/Interaction.h"

// The interaction of the windowed program: the input dialog for prompts,
// message dialogs (with captioned buttons and a check box when asked) for
// questions and messages, and the certificate question
// with a button that opens the certificate viewer.
namespace vx {

class QtInteraction : public IInteraction {
 public:
  bool inputText(const QString& caption, const QString& prompt, QString& value, bool password,
                 bool emptyAllowed) override;
  ModalResult question(MessageKind kind, const QString& caption, const QString& text,
                       unsigned buttons, ModalResult defaultResult) override;
  ModalResult questionWithCheckBox(MessageKind kind, const QString& caption, const QString& text,
                                   const QString& checkBoxText, bool& checked, unsigned buttons,
                                   ModalResult defaultResult) override;
  ModalResult questionWithCaptions(MessageKind kind, const QString& caption, const QString& text,
                                   unsigned buttons, const QStringList& captions,
                                   const QString& checkBoxText, bool* checked,
                                   ModalResult defaultResult) override;
  ModalResult questionWithList(MessageKind kind, const QString& caption, const QString& text,
                               const QStringList& items, unsigned buttons,
                               ModalResult defaultResult) override;
  void message(MessageKind kind, const QString& caption, const QString& text) override;
  bool acceptCertificate(const QString& host, const QStringList& problems,
                         const QByteArray& der) override;
  bool unattended() const override { return false; }
};

}  // namespace vx
