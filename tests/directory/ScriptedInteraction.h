#pragma once

#include <QStringList>
#include <deque>
#include <vector>

#include "platform/Interaction.h"

// An interaction that answers from a script and records what the core asked,
// installed for the lifetime of the object.
class ScriptedInteraction : public vx::IInteraction {
 public:
  ScriptedInteraction() { vx::setInteraction(this); }
  ~ScriptedInteraction() override { vx::setInteraction(nullptr); }

  // Answers for inputText, in order; a missing answer cancels.
  struct Answer {
    bool ok;
    QString text;
  };
  std::deque<Answer> inputs;
  bool acceptCert = false;

  QStringList prompts;       // "caption|prompt"
  QStringList messages;      // "kind|caption|text"
  QStringList certProblems;  // problems of the last certificate question
  QString certHost;
  QByteArray certDer;
  int certQuestions = 0;

  bool inputText(const QString& caption, const QString& prompt, QString& value, bool,
                 bool) override {
    prompts << caption + "|" + prompt;
    if (inputs.empty()) return false;
    Answer a = inputs.front();
    inputs.pop_front();
    if (a.ok) value = a.text;
    return a.ok;
  }
  // Answers for the questions, in order; when none is left the caller's
  // default answers (and a check box stays as it was).
  struct Reply {
    vx::ModalResult result;
    bool tick = false;
  };
  std::deque<Reply> replies;
  // "captions|text" of each question, with "|box caption" when a box was offered.
  QStringList questions;

  vx::ModalResult question(vx::MessageKind kind, const QString& caption, const QString& text,
                           unsigned buttons, vx::ModalResult def) override {
    return questionWithCaptions(kind, caption, text, buttons, {}, QString(), nullptr, def);
  }
  vx::ModalResult questionWithCheckBox(vx::MessageKind kind, const QString& caption,
                                       const QString& text, const QString& box, bool& checked,
                                       unsigned buttons, vx::ModalResult def) override {
    return questionWithCaptions(kind, caption, text, buttons, {}, box, &checked, def);
  }
  // The buttons offered by each question.
  std::vector<unsigned> buttons;

  vx::ModalResult questionWithCaptions(vx::MessageKind, const QString&, const QString& text,
                                       unsigned offered, const QStringList& captions,
                                       const QString& box, bool* checked,
                                       vx::ModalResult def) override {
    questions << captions.join('/') + "|" + text + (checked ? "|" + box : QString());
    buttons.push_back(offered);
    if (replies.empty()) return def;
    const Reply r = replies.front();
    replies.pop_front();
    if (checked) *checked = r.tick;
    return r.result;
  }
  void message(vx::MessageKind kind, const QString& caption, const QString& text) override {
    messages << QString::number(int(kind)) + "|" + caption + "|" + text;
  }
  bool acceptCertificate(const QString& host, const QStringList& problems,
                         const QByteArray& der) override {
    ++certQuestions;
    certHost = host;
    certProblems = problems;
    certDer = der;
    return acceptCert;
  }
  bool unattended() const override { return false; }
};
