/*
 * Holds the process-wide interaction and the implementation that answers when no person is there.
 * Errors pass through showError to whichever object interaction() yields; the unattended one turns
 * each text into a log line and returns a fixed or caller-given answer.
 */
#include "platform/Interaction.h"

#include <QtGlobal>

#include "platform/Exception.h"

namespace vx {

namespace {
// Not owned and not locked: the installed object must outlive its use or be replaced through
// setInteraction first.
IInteraction* g_interaction = nullptr;
}

IInteraction& interaction() {
  static UnattendedInteraction fallback;
  return g_interaction ? *g_interaction : fallback;
}

void setInteraction(IInteraction* i) { g_interaction = i; }

void showError(const QString& text) {
  interaction().message(MessageKind::Error, QStringLiteral("Error"), text);
}

void showError(const std::exception& e) {
  showError(messageOf(e));
}

UnattendedInteraction::UnattendedInteraction(LogFn log) : log_(std::move(log)) {}

// The text goes through "%s", so a percent sign in it is not taken as a format.
void UnattendedInteraction::log(const QString& line) const {
  if (log_)
    log_(line);
  else
    qWarning("%s", qUtf8Printable(line));
}

// The value is left untouched, so callers must test the result.
bool UnattendedInteraction::inputText(const QString& caption, const QString& prompt, QString&,
                                      bool, bool) {
  log(caption + ": " + prompt + " (no answer in automatic mode)");
  return false;
}

// The default is returned without checking that it is among the offered buttons.
ModalResult UnattendedInteraction::question(MessageKind, const QString& caption,
                                            const QString& text, unsigned,
                                            ModalResult defaultResult) {
  log(caption.isEmpty() ? text : caption + ": " + text);
  return defaultResult;
}

void UnattendedInteraction::message(MessageKind, const QString& caption, const QString& text) {
  log(caption.isEmpty() ? text : caption + ": " + text);
}

bool UnattendedInteraction::acceptCertificate(const QString& host, const QStringList& problems,
                                              const QByteArray&) {
  log("Server certificate of " + host + " refused: " + problems.join("; "));
  return false;
}

}  // namespace vx
