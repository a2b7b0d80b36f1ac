#pragma once

#include <QStringList>
#include <deque>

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
  vx::ModalResult question(vx::MessageKind, const QString&, const QString&, unsigned,
                           vx::ModalResult def) override {
    return def;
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
