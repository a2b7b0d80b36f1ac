#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

// The core never opens a window itself. Everything it needs to ask or tell a
// person goes through this interface: the widget layer installs a dialog-based
// implementation, automatic mode (-a) an unattended one that answers without a
// person and logs what would have been shown.
namespace vx {

// Modal results, as the callers test them (never the captions).
enum class ModalResult { None, Ok, Cancel, Abort, Retry, Ignore, Yes, No, All, NoToAll, YesToAll, Close };

enum class MessageKind { Information, Warning, Error, Confirmation };

// Standard buttons offered by question(); combine with |.
enum Buttons : unsigned {
  btOk = 1u << 0,
  btCancel = 1u << 1,
  btYes = 1u << 2,
  btNo = 1u << 3,
  btAbort = 1u << 4,
  btRetry = 1u << 5,
  btIgnore = 1u << 6,
  btAll = 1u << 7,
  btNoToAll = 1u << 8,
  btYesToAll = 1u << 9,
  btClose = 1u << 10,
};

class IInteraction {
 public:
  virtual ~IInteraction() = default;

  // A one-line text prompt (password prompt when `password` is set). Returns false
  // when the person cancelled or nobody is there to answer.
  virtual bool inputText(const QString& caption, const QString& prompt, QString& value,
                         bool password, bool emptyAllowed) = 0;

  // A question with the given buttons; returns the chosen one. Unattended: the
  // default button, or the "safe" answer the caller passes as defaultResult.
  virtual ModalResult question(MessageKind kind, const QString& caption, const QString& text,
                               unsigned buttons, ModalResult defaultResult) = 0;

  // A message that needs no answer (error box, warning, information).
  virtual void message(MessageKind kind, const QString& caption, const QString& text) = 0;

  // The server certificate could not be trusted: `problems` lists every reason.
  // Returns true to accept it for this connection. `der` is the certificate, for a viewer.
  virtual bool acceptCertificate(const QString& host, const QStringList& problems,
                                 const QByteArray& der) = 0;

  // True when no person is there (automatic mode).
  virtual bool unattended() const = 0;

  // A question with a check box below the text (such as "Do not perform this
  // check in the future."); `checked` holds the box's state before and after.
  // The default asks question() and leaves the box as it was.
  virtual ModalResult questionWithCheckBox(MessageKind kind, const QString& caption,
                                           const QString& text, const QString& checkBoxText,
                                           bool& checked, unsigned buttons,
                                           ModalResult defaultResult) {
    (void)checkBoxText;
    (void)checked;
    return question(kind, caption, text, buttons, defaultResult);
  }

  // A question about the items of a list, every one of them shown (in a
  // list that scrolls where there are many). The default asks question()
  // with the items on lines of their own below the text.
  virtual ModalResult questionWithList(MessageKind kind, const QString& caption,
                                       const QString& text, const QStringList& items,
                                       unsigned buttons, ModalResult defaultResult) {
    QString all = text;
    for (const QString& item : items) all += QStringLiteral("\n    ") + item;
    return question(kind, caption, all, buttons, defaultResult);
  }

  // A question whose buttons carry other captions ("Overwrite" for Yes...):
  // `captions` go to the offered buttons in the order Yes, No, Ok, Cancel,
  // Abort, Retry, Ignore, All, NoToAll, YesToAll, Close, an empty one keeping
  // the standard caption. The results stay those of the standard buttons. With
  // `checked` given, a check box `checkBoxText` sits below the text and
  // `*checked` holds its state before and after. The default drops the
  // captions and asks questionWithCheckBox() or question().
  virtual ModalResult questionWithCaptions(MessageKind kind, const QString& caption,
                                           const QString& text, unsigned buttons,
                                           const QStringList& captions, const QString& checkBoxText,
                                           bool* checked, ModalResult defaultResult) {
    (void)captions;
    if (checked)
      return questionWithCheckBox(kind, caption, text, checkBoxText, *checked, buttons,
                                  defaultResult);
    return question(kind, caption, text, buttons, defaultResult);
  }
};

// The process-wide interaction. Until the program installs one, an unattended
// implementation that logs through qWarning stands in.
IInteraction& interaction();
// Installs `i` (not owned); nullptr restores the unattended default.
void setInteraction(IInteraction* i);

// The one way to show an error to the person (or the log, unattended): an error
// box titled "Error" through interaction(). The text is shown as it stands.
void showError(const QString& text);
// The same with the text of an exception (messageOf).
void showError(const std::exception& e);

// Answers without a person: refuses doubtful certificates, gives up on prompts,
// takes the default of questions and hands every text to the log function.
class UnattendedInteraction : public IInteraction {
 public:
  using LogFn = std::function<void(const QString&)>;
  explicit UnattendedInteraction(LogFn log = {});

  bool inputText(const QString& caption, const QString& prompt, QString& value, bool password,
                 bool emptyAllowed) override;
  ModalResult question(MessageKind kind, const QString& caption, const QString& text,
                       unsigned buttons, ModalResult defaultResult) override;
  void message(MessageKind kind, const QString& caption, const QString& text) override;
  bool acceptCertificate(const QString& host, const QStringList& problems,
                         const QByteArray& der) override;
  bool unattended() const override { return true; }

 private:
  void log(const QString& line) const;
  LogFn log_;
};

}  // namespace vx
