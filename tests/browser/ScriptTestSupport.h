#pragma once

// Runs template scripts for the tests: a host whose "host" object echoes into
// a list, and the outcome of a run as one comparable value.

#include <QStringList>
#include <memory>
#include <ostream>

#include "browser/Script.h"
#include "browser/ScriptObjects.h"

namespace vxtest {

// What a run gave: the echoed texts, or the script error.
struct ScriptOutcome {
  QStringList echoes;
  bool failed = false;
  QString message;   // first message
  QString message2;  // the host object's message
  int line = -1;
  QString identifier;
  bool userBreak = false;

  std::string describe() const {
    if (!failed) return "echo " + echoes.join(" | ").toStdString();
    return "error line " + std::to_string(line) + ": " + message.toStdString() + " / " +
           message2.toStdString() + (userBreak ? " (break)" : "");
  }
};

inline void PrintTo(const ScriptOutcome& o, std::ostream* os) {
  *os << o.describe();
}

// A JScript host with "host", whose echo lands in echoes.
class ScriptRunner {
 public:
  ScriptRunner() : script(std::make_unique<TJavaScript>()) {
    script->Name = QStringLiteral("test");
    host = CreateHostScriptlet(
        script.get(), {}, [this](TScriptlet*, const QString& text) { outcome.echoes << text; });
    script->AddScriptlet(host);
  }

  // Runs text as the script; the outcome of that run.
  ScriptOutcome run(const QString& text) {
    outcome = ScriptOutcome();
    script->SetText(text);
    try {
      script->Execute();
    } catch (const EScriptException& e) {
      record(e);
    }
    return outcome;
  }

  void record(const EScriptException& e) {
    outcome.failed = true;
    outcome.message = e.Message1();
    outcome.message2 = e.Message2();
    outcome.line = int(e.Line());
    outcome.identifier = e.Identifier();
    outcome.userBreak = e.UserBreak();
  }

  std::unique_ptr<TCustomScript> script;
  std::shared_ptr<THostScriptlet> host;
  ScriptOutcome outcome;
};

}  // namespace vxtest
