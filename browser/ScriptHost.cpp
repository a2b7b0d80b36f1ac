// The host: engine, named items, runs, event bindings, the break poll.
#include <QJSEngine>
#include <QRegularExpression>

#include "browser/Script.h"
#include "browser/ScriptBridge.h"
#include "browser/ScriptObjects.h"
#include "browser/Templates.h"
#include "directory/Xml.h"
#include "platform/Interaction.h"

namespace {

// Runs a template's script in a QJSEngine and turns what goes wrong into TScriptError. Execute
// builds a new engine, bridge and watchdog, publishes the scriptlets as globals and evaluates the
// text; bound events come in later through RunFunction on the same engine. Script code runs inside
// a TRunGuard, which pushes a frame for the break poll and notices when the script has freed its
// host. Breaks come two ways: EnterHostCall asks the user during host calls, and the watchdog
// interrupts a script that makes none. An engine is not dropped while a run is on the stack;
// Terminate then leaves that to the outermost LeaveRun.
const QString kScriptFile = QStringLiteral("script");
// The two sources have different names so that ErrorOf can pick the stack frame that lies in the
// code being reported.
const QString kEventFile = QStringLiteral("event");

// Shared by all hosts. The first limit is tested only when a script enters a host call, the second
// only runs out between host calls.
int gAskAfterMs = 10000;
int gInterruptAfterMs = 20000;

// A JS function name for event code; event names that are none give an
// anonymous function.
QString functionNameFor(const QString& EventName) {
  static const QRegularExpression id(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*$"));
  return id.match(EventName).hasMatch() ? EventName : QString();
}

// The url the engine gives a file name in its stack traces.
bool isFile(const QString& url, const QString& file) {
  // Accepts the bare name, the name behind "file:", or a longer path ending in "/script", for
  // example.
  return url == file || url == QStringLiteral("file:") + file ||
         url.endsWith(QLatin1Char('/') + file);
}

// Line and column (1-based; column -1 when unknown) of the first frame in
// file, from the stack list of evaluate ("function:line:column:url").
bool frameIn(const QStringList& frames, const QString& file, int& line, int& column) {
  for (const QString& f : frames) {
    const QStringList parts = f.split(QLatin1Char(':'));
    if (parts.size() < 4 || !isFile(parts.mid(3).join(QLatin1Char(':')), file)) continue;
    line = parts.at(1).toInt();
    column = parts.at(2).toInt();
    return true;
  }
  return false;
}

// The same from an error's stack text: "function@url:line", one per line.
bool frameIn(const QString& stackText, const QString& file, int& line) {
  for (const QString& f : stackText.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QString where = f.mid(f.lastIndexOf(QLatin1Char('@')) + 1);
    const qsizetype colon = where.lastIndexOf(QLatin1Char(':'));
    if (colon < 0 || !isFile(where.left(colon), file)) continue;
    line = where.mid(colon + 1).toInt();
    return true;
  }
  return false;
}

// Tells a missing attribute from an empty one. Attributes are compared as "name=value" text, so
// "TYPE=..." is found for "type".
bool hasAttribute(const TXmlNode* element, const QString& name) {
  const QString prefix = name + QLatin1Char('=');
  for (const QString& a : element->Attributes())
    if (a.startsWith(prefix, Qt::CaseInsensitive)) return true;
  return false;
}

}  // namespace

// Everything one run needs around it: OnEnter and OnLeave, the break poll's
// clock. Holds the host's link, so that a host freed by the script it runs is
// not touched again.
class TCustomScript::TRunGuard {
 public:
  explicit TRunGuard(TCustomScript* s) : fLink(s->fLink) { s->EnterRun(); }
  ~TRunGuard() {
    // A freed host has taken its frames and run depth with it, so there is nothing left to unwind.
    if (fLink->Script) fLink->Script->LeaveRun();
  }
  bool HostAlive() const { return fLink->Script != nullptr; }

 private:
  std::shared_ptr<TScriptHostLink> fLink;
};

TCustomScript::TCustomScript() : fLink(std::make_shared<TScriptHostLink>()) {
  fLink->Script = this;
}

TCustomScript::~TCustomScript() {
  // Comes first: guards still on the stack test this link, and their callers return without
  // touching a member once it is null.
  fLink->Script = nullptr;
  if (fRunDepth > 0) {
    // Freed by the script it runs: the engine is still on the stack, so it
    // goes when control is back in the event loop.
    while (!FEventHandlers.empty()) FEventHandlers.pop_back();
    // Its thread holds a plain pointer to the engine, so it is stopped and joined before the
    // engine is given away.
    fWatchdog.reset();
    // Handles that the script still holds then answer undefined instead of reaching the host.
    if (fBridge) fBridge->DetachHost();
    if (FScript) FScript.release()->deleteLater();
    if (fBridge) fBridge.release()->deleteLater();
    return;
  }
  Terminate();
}

void TCustomScript::SetBreakTimes(int AskAfter, int InterruptAfter) {
  gAskAfterMs = AskAfter;
  gInterruptAfterMs = InterruptAfter;
}

int TCustomScript::AskAfterMs() {
  return gAskAfterMs;
}

int TCustomScript::InterruptAfterMs() {
  return gInterruptAfterMs;
}

QJSValue TCustomScript::Script() const {
  return FScript ? FScript->globalObject() : QJSValue();
}

void TCustomScript::SetState(TScriptState State) {
  if (fState == State) return;
  // Stored before the notification, so a callback that reads the state sees the new one.
  fState = State;
  DoStateChange(State);
}

void TCustomScript::AddScriptlet(const TScriptletRef& Scriptlet) {
  // The first scriptlet of a name wins; the comparison is case-sensitive. Without an engine it is
  // only listed, and Execute publishes it.
  if (!Scriptlet || FindScriptlet(Scriptlet->GetName())) return;
  FScriptlets.push_back(Scriptlet);
  if (FScript && fBridge)
    FScript->globalObject().setProperty(Scriptlet->GetName(), fBridge->Wrap(Scriptlet));
}

void TCustomScript::RemoveScriptlet(const TScriptletRef& Scriptlet) {
  if (!Scriptlet) return;
  for (auto it = FScriptlets.begin(); it != FScriptlets.end(); ++it) {
    // Matched by name, not by pointer.
    if ((*it)->GetName() == Scriptlet->GetName()) {
      FScriptlets.erase(it);
      return;
    }
  }
}

TScriptletRef TCustomScript::FindScriptlet(const QString& Name) const {
  for (const TScriptletRef& s : FScriptlets)
    if (s->GetName() == Name) return s;
  return nullptr;
}

void TCustomScript::Execute() {
  Terminate();
  FScript = CreateEngine();
  if (!FScript) return;
  fBridge = std::make_unique<TScriptBridge>(this, FScript.get());
  fWatchdog = std::make_unique<TScriptWatchdog>(FScript.get());
  SetState(ssInitialized);
  for (const TScriptletRef& s : FScriptlets)
    FScript->globalObject().setProperty(s->GetName(), fBridge->Wrap(s));
  // A copy, so that an error is reported with the text that ran even if a callback changes Text
  // meanwhile.
  const QString code = Text();
  SetState(ssStarted);
  QStringList stack;
  QJSValue result;
  bool threw = false;
  {
    TRunGuard run(this);
    result = FScript->evaluate(code, kScriptFile, 1, &stack);
    if (!run.HostAlive()) return;
    // Must be read inside the block: the guard's LeaveRun lifts the interrupt when the outermost
    // run ends. The stack list also catches thrown values that are no Error objects.
    threw = !stack.isEmpty() || FScript->isInterrupted();
  }
  if (!threw) {
    SetState(ssConnected);
    return;
  }
  // Set before DoError, which may leave by exception.
  SetState(ssInitialized);
  TScriptError error = ErrorOf(result, stack, kScriptFile);
  DoError(error, code);
}

void TCustomScript::RunFunction(const QJSValue& Function, const QJSValueList& Args,
                                const QString& Code, const QString& Source,
                                const QString& EventName, bool ReportEvent) {
  if (!FScript || !fBridge) return;
  bool threw = false;
  QJSValue thrown;
  {
    TRunGuard run(this);
    fBridge->Call(Function, Args, threw, thrown);
    if (!run.HostAlive()) return;
  }
  if (!threw) return;
  // No stack list here: the line comes from the error's own stack text, and the column stays
  // unknown.
  const TScriptError error = ErrorOf(thrown, {}, Source);
  // OnError has precedence. Without it an event's error is reported rather than thrown, since
  // DoError would throw.
  if (ReportEvent && !OnError) {
    ReportEventError(EScriptException(error, Code), EventName);
    return;
  }
  DoError(error, Code);
}

TScriptError TCustomScript::ErrorOf(const QJSValue& AThrown, const QStringList& AStack,
                                    const QString& Source) {
  QJSValue Thrown = AThrown;
  QStringList Stack = AStack;
  if (fBridge) {
    // Taken even when it is not used, so that it cannot be matched with a later error.
    const QJSValue lookup = fBridge->TakeLookupError();
    if (Thrown.isError() && lookup.isError() &&
        Thrown.property(QStringLiteral("name")).toString() == QLatin1String("TypeError") &&
        Thrown.property(QStringLiteral("message")).toString().contains(lookup.toString())) {
      Thrown = lookup;
      // These frames belong to the TypeError; the line must come from the lookup error's own
      // stack.
      Stack.clear();
    }
  }
  TScriptError e;
  e.Details = Thrown;
  // LeaveRun sets this, so callers let their TRunGuard end before they ask for the error.
  e.UserBreak = fRunBreak;
  if (Thrown.isError()) {
    e.Error = Thrown.property(QStringLiteral("message")).toString();
    if (e.Error.isEmpty()) e.Error = Thrown.toString();
    const QJSValue host = Thrown.property(QStringLiteral("vxHostMessage"));
    if (!host.isUndefined()) e.Error2 = host.toString();
  } else {
    e.Error = Thrown.toString();
  }
  // The message a failing host object kept belongs to this error only when the
  // error is that host object's; any other is dropped.
  TakeLastHostMessage();
  int line = 0, column = -1;
  if (!frameIn(Stack, Source, line, column) && Thrown.isError())
    frameIn(Thrown.property(QStringLiteral("stack")).toString(), Source, line);
  e.Line = line > 0 ? unsigned(line - 1) : 0;
  if (column > 0) {
    e.Position = column - 1;
    e.PositionKnown = true;
  }
  return e;
}

void TCustomScript::DoError(const TScriptError& Error, const QString& Code) {
  // With OnError set this returns normally, so callers must not count on it to end their work.
  if (!OnError) throw EScriptException(Error, Code);
  OnError(this, Error);
}

void TCustomScript::ReportEventError(const EScriptException& Error, const QString& EventName) {
  if (OnEventError)
    OnEventError(Error, EventName);
  else
    ReportParseError(ScriptParseError(Error, EventName));
}

void TCustomScript::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TCustomScript::DoLeave() {
  if (OnLeave) OnLeave(this);
}

// Without a handler Allow keeps the caller's value, so the script goes on.
void TCustomScript::DoQueryContinue(bool& Allow) {
  if (OnQueryContinue) OnQueryContinue(this, Allow);
}

void TCustomScript::DoStateChange(TScriptState State) {
  if (OnStateChange) OnStateChange(this, State);
}

void TCustomScript::AddEventHandler(const std::shared_ptr<TObjectScriptlet>& Scriptlet,
                                    const QString& EventName, const QString& ProcName) {
  if (!Scriptlet) return;
  // A new binding by name replaces the installed one; an empty ProcName therefore just unbinds.
  RemoveEventHandler(Scriptlet->EventSource(), EventName);
  if (ProcName.isEmpty()) return;
  auto handler = std::make_unique<TScriptletEventHandler>(this, Scriptlet, Script());
  handler->SetEventName(EventName);
  handler->SetProcName(ProcName);
  FEventHandlers.push_back(std::move(handler));
}

void TCustomScript::AddEventHandlerCode(const std::shared_ptr<TObjectScriptlet>& Scriptlet,
                                        const QString& EventName, const QString& EventCode) {
  if (!FScript || !Scriptlet) return;
  // The head stays on the code's first line, so line numbers need no correction, only columns on
  // that line. For "onclick" it is 21 characters long: column 26 gives position 25, less 21 is 4
  // in the event code.
  const QString prefix =
      QStringLiteral("(function ") + functionNameFor(EventName) + QStringLiteral("() {");
  QStringList stack;
  QJSValue proc;
  {
    TRunGuard run(this);
    // The line break before the closing brackets keeps a trailing // comment in the code from
    // swallowing them. Evaluating gives the function without calling it.
    proc = FScript->evaluate(prefix + EventCode + QStringLiteral("\n})"), kEventFile, 1, &stack);
    if (!run.HostAlive()) return;
  }
  if (!stack.isEmpty() || !proc.isCallable()) {
    TScriptError error = ErrorOf(proc, stack, kEventFile);
    // The code's first line follows the function's head.
    if (error.Line == 0 && error.PositionKnown)
      error.Position = qMax(0, error.Position - int(prefix.size()));
    DoError(error, EventCode);
    return;
  }
  auto handler = std::make_unique<TScriptletEventHandler>(this, Scriptlet, proc);
  handler->SetCode(EventCode, kEventFile);
  handler->SetEventName(EventName);
  FEventHandlers.push_back(std::move(handler));
}

void TCustomScript::RemoveEventHandler(TScriptEventSource* Object, const QString& EventName) {
  if (!Object) return;
  QString name, type;
  if (!Object->FindEvent(EventName, name, type)) return;
  // Only the binding now installed on the event is removed. If the owner is not one of this host's
  // handlers, the loop finds nothing and the event is left alone.
  const void* installed = Object->Handler(name).Owner;
  if (!installed) return;
  for (auto it = FEventHandlers.begin(); it != FEventHandlers.end(); ++it) {
    if ((*it)->BindingTag() == installed) {
      // Taken out of the list first: freeing it may run script code no more,
      // but the list must be whole whatever happens.
      std::unique_ptr<TScriptletEventHandler> h = std::move(*it);
      FEventHandlers.erase(it);
      return;
    }
  }
}

void TCustomScript::Terminate() {
  // The last binding first: each puts back what it replaced, so chains of
  // bindings on one event unwind to the handler from before the script.
  while (!FEventHandlers.empty()) FEventHandlers.pop_back();
  if (fRunDepth > 0) {
    // Called from the running script: the engine goes when the run ends.
    fTerminatePending = true;
    return;
  }
  DropEngine();
}

void TCustomScript::DropEngine() {
  // The watchdog goes first because its thread may still interrupt the engine. The state changes
  // last, so its callback finds the host already without one.
  fWatchdog.reset();
  FScript.reset();
  fBridge.reset();
  fFrames.clear();
  SetState(ssUninitialized);
}

// ---------------------------------------------------------------------------
// Runs and the break poll

void TCustomScript::EnterRun() {
  // Only an outermost run starts clean. A nested run keeps a break already requested, so that one
  // break ends the whole chain of runs.
  if (fRunDepth++ == 0) {
    fBreakRequested = false;
    fRunBreak = false;
    TakeLastHostMessage();
    if (fBridge) fBridge->TakeLookupError();
  }
  fFrames.emplace_back();
  // A nested run has its own clock, so time spent in the outer run does not count against it.
  fFrames.back().Since.start();
  if (fWatchdog) fWatchdog->Arm(gInterruptAfterMs);
  DoEnter();
}

void TCustomScript::LeaveRun() {
  DoLeave();
  fFrames.pop_back();
  // Read before ClearFired below, which would lose a break made by the watchdog.
  fRunBreak = fBreakRequested || (fWatchdog && fWatchdog->Fired());
  if (fWatchdog) {
    // Back in an outer run, that run is inside a host call.
    if (fFrames.empty())
      fWatchdog->Disarm();
    else
      fWatchdog->Pause();
  }
  if (--fRunDepth > 0) return;
  // Lifted only here: the interrupt has to stay on until the outer runs have stopped too.
  if (FScript) FScript->setInterrupted(false);
  if (fWatchdog) fWatchdog->ClearFired();
  if (fTerminatePending) {
    fTerminatePending = false;
    DropEngine();
  }
}

// False makes the bridge fail the call with E_ABORT. The call is counted even then, because
// THostCall calls LeaveHostCall in either case.
bool TCustomScript::EnterHostCall() {
  if (fFrames.empty()) return true;
  const size_t frame = fFrames.size() - 1;
  // A host call made within another one of the same run neither pauses nor asks again; it only
  // learns of a break.
  if (fFrames[frame].Calls++ > 0) return !fBreakRequested;
  // The interrupt waits while host objects work; the question is asked here.
  if (fWatchdog) fWatchdog->Pause();
  if (fBreakRequested) return false;
  const TRunFrame& f = fFrames[frame];
  // Time under PauseClock is not charged: 12 s since the start with 3 s paused count as 9 s, below
  // the default 10 s, so no question comes yet.
  if (f.Since.elapsed() - f.PausedMs < gAskAfterMs) return true;
  bool allow = true;
  PauseClock();
  DoQueryContinue(allow);  // may run nested scripts: fFrames may move
  ResumeClock();
  // The frame is found again by index, as f may dangle after the callback. A yes starts a full new
  // period.
  if (fFrames.size() > frame) {
    fFrames[frame].Since.restart();
    fFrames[frame].PausedMs = 0;
  }
  if (allow) return true;
  // The flag refuses further host calls; the interrupt stops the script itself, which could
  // otherwise catch the error and carry on.
  fBreakRequested = true;
  if (FScript) FScript->setInterrupted(true);
  return false;
}

void TCustomScript::LeaveHostCall() {
  if (fFrames.empty()) return;
  if (--fFrames.back().Calls > 0) return;
  // Each return to the script grants the full interrupt time again. After a break the engine is
  // already interrupted, so the watchdog stays paused.
  if (fWatchdog && !fBreakRequested) fWatchdog->Resume(gInterruptAfterMs);
}

void TCustomScript::PauseClock() {
  // Pairs may nest; only the outermost is measured. The frame is kept by index because nested runs
  // may move the vector.
  if (fPauseDepth++ > 0 || fFrames.empty()) return;
  fPauseFrame = fFrames.size() - 1;
  fPaused.start();
}

void TCustomScript::ResumeClock() {
  // Ignores a call without its PauseClock, and a pause that began outside any run, for which the
  // timer was never started.
  if (fPauseDepth == 0 || --fPauseDepth > 0 || !fPaused.isValid()) return;
  // The paused frame may have ended meanwhile; its time is then dropped.
  if (fPauseFrame < fFrames.size()) fFrames[fPauseFrame].PausedMs += fPaused.elapsed();
  fPaused.invalidate();
}

// ---------------------------------------------------------------------------
// Languages

std::unique_ptr<QJSEngine> TJavaScript::CreateEngine() {
  return std::make_unique<QJSEngine>();
}

void TVisualBasicScript::Execute() {
  // Still ends whatever was bound before. No engine is created, so RunFunction returns at once for
  // such a host.
  Terminate();
  vx::interaction().message(
      vx::MessageKind::Warning, QStringLiteral("Warning"),
      QStringLiteral("VBScript is not supported: the script of template %1 is not run.").arg(Name));
}

void TVisualBasicScript::AddEventHandlerCode(const std::shared_ptr<TObjectScriptlet>&,
                                             const QString&, const QString&) {}

std::unique_ptr<TCustomScript> CreateTemplateScript(const TTemplate& Template,
                                                    const TXmlNode* Element) {
  const QString type = Element->AttributeValue(QStringLiteral("type"));
  std::unique_ptr<TCustomScript> script;
  // A missing type means JavaScript, but one that is present must match exactly, case included;
  // anything else throws.
  if (!hasAttribute(Element, QStringLiteral("type")) || type == QLatin1String("text/javascript"))
    script = std::make_unique<TJavaScript>();
  else if (type == QLatin1String("text/vbscript"))
    script = std::make_unique<TVisualBasicScript>();
  else
    throw Exception(QStringLiteral("Unsupported script type: ") + type);
  script->SetText(Template.ScriptText(Element));
  script->Name = Template.Name();
  script->AddScriptlet(CreateHostScriptlet(script.get()));
  return script;
}

void AddTemplateScript(const TTemplate& Template, const TXmlNode* Element,
                       std::unique_ptr<TCustomScript>& Script) {
  if (!Script) {
    Script = CreateTemplateScript(Template, Element);
    return;
  }
  // LF CR, as template files have always had their script parts joined.
  Script->SetText(Script->Text() + QStringLiteral("\n\r") + Element->Content());
}
