#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QJSEngine>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "browser/XmlLoader.h"
#include "platform/Exception.h"

// Template scripts: a JScript host over QJSEngine.
//
// A host (TCustomScript) runs one template's script text with named items,
// the scriptlets: objects of the system that the script uses by name. Each
// scriptlet reaches the script as a JS Proxy over its own dispatch
// (GetIDsOfNames / Invoke with member numbers), so names are resolved when
// used, without regard to case. Failures inside a scriptlet are thrown into
// the engine as errors carrying an automation code: the error's message is the
// fixed text of the code, the scriptlet's own message travels beside it and
// becomes the second message of the script error. No C++ exception crosses
// the engine; errors of the engine become EScriptException once the engine
// call returns.
//
// How a template panel uses a host:
//   std::unique_ptr<TCustomScript> script;          // empty at the start of a build
//   AddTemplateScript(*tmpl, scriptElement, script);  // for each `script` element
//   script->OnQueryContinue = AskContinueScript;       // the break question
//   script->AddScriptlet(CreateWinControlScriptlet(script.get(), panel, "form"));
//   script->AddScriptlet(CreateObjectScriptlet(script.get(), session, "session"));
//   script->AddScriptlet(CreateObjectScriptlet(script.get(), entry, "entry"));
//   script->Execute();                                  // throws EScriptException
//   script->AddEventHandlerCode(CreateComponentScriptlet(script.get(), widget, {}),
//                               event->Name(), event->Code());
// and shows an EScriptException with ShowScriptError (browser/ui/WidgetScriptlets.h).
// Errors of event code that runs later, from a control's event, have no caller
// to reach: they go to OnEventError, else to the parse-error box
// (ReportParseError, browser/XmlLoader.h).
//
// Break poll: a script that runs for long cannot be stopped from the keyboard,
// since the GUI thread is inside it. After 10 s of script time in one run the
// host asks OnQueryContinue at the next call into a host object; a run that
// makes no such call is interrupted after 20 s. Both end the run as a user
// break (EScriptException::UserBreak()).

class TCustomScript;
class TLdapEntry;
class TObjectScriptlet;
class TScriptBridge;
class TScriptlet;
class TScriptletEventHandler;
class TScriptWatchdog;
class TTemplate;
class TXmlNode;

// ---------------------------------------------------------------------------
// Automation codes

using HRESULT = qint32;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
inline constexpr HRESULT E_ABORT = HRESULT(0x80004004u);
inline constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = HRESULT(0x80020003u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = HRESULT(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = HRESULT(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = HRESULT(0x80020006u);
inline constexpr HRESULT DISP_E_EXCEPTION = HRESULT(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = HRESULT(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = HRESULT(0x8002000Bu);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = HRESULT(0x8002000Eu);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = HRESULT(0x8002000Fu);

// The engine's text for a code: the first message of a script error that a
// host object caused ("Wrong number of arguments or invalid property assignment").
QString ScriptCodeText(HRESULT Code);

// ---------------------------------------------------------------------------
// Values

// An automation value: an invalid QVariant is empty (a JS undefined, an
// argument not given), VarNull() is null; scriptlets travel as TScriptletRef,
// script functions and other JS objects as QJSValue; the rest as QString,
// bool, int or double.
using TScriptValue = QVariant;
using TScriptletRef = std::shared_ptr<TScriptlet>;
// The arguments of a call, in the script's own order (0 = the first written).
using TScriptArgs = QList<TScriptValue>;

TScriptValue VarNull();
bool VarIsEmpty(const TScriptValue& V);
bool VarIsNull(const TScriptValue& V);
TScriptValue VarFromScriptlet(const TScriptletRef& S);
// The scriptlet of a value; nullptr for any other value.
TScriptletRef VarScriptlet(const TScriptValue& V);
// A script function (or another JS object), which has a source text.
bool VarIsObject(const TScriptValue& V);
QJSValue VarObject(const TScriptValue& V);
// As JS converts: numbers without needless digits, booleans as true/false,
// empty and null as "".
QString VarToStr(const TScriptValue& V);
// Numbers (and texts of numbers) as integers; raises "'%s' is not a valid
// integer value" otherwise.
int VarToInt(const TScriptValue& V);
// As JS tests a value: false, 0, "", empty and null are false.
bool VarToBool(const TScriptValue& V);

// The lines of a text: CR LF, LF and CR each end a line; a last line without
// a break counts, an empty text has none.
QStringList SplitTextLines(const QString& Text);
// Each line followed by CR LF.
QString JoinTextLines(const QStringList& Lines);

// ---------------------------------------------------------------------------
// Errors

// The last host-object message: kept when a host object fails, and taken into
// the second message of the script error that failure causes.
void SetLastHostMessage(const QString& Message);
QString TakeLastHostMessage();

// A host object's own failure, reported to the engine with ErrCode.
class EIntScriptException : public Exception {
 public:
  EIntScriptException(HRESULT AErrCode, const QString& AErrMessage);
  HRESULT ErrCode() const { return FErrCode; }

 private:
  HRESULT FErrCode;
};

// What the engine reports about an error.
struct TScriptError {
  QJSValue Details;   // the value thrown (an Error object, mostly)
  QString Error;      // the engine's description
  QString Error2;     // the message of the host object that failed; empty when none
  unsigned Line = 0;  // zero-based, in the code that ran
  int Position = 0;   // zero-based column; 0 when the engine gives none
  bool PositionKnown = false;
  bool UserBreak = false;  // the run was stopped by the break poll
};

// A syntax or run-time error of a script or of event code.
class EScriptException : public Exception {
 public:
  // Code: the whole text the error lies in (the script, or the event's code).
  EScriptException(const TScriptError& AError, const QString& Code);

  unsigned Line() const { return FLine; }
  int Position() const { return FPosition; }
  // The run of A-Z, a-z, "_", "-" and "." at Position of line Line of Code;
  // empty when the line lies past the end, or the column is unknown.
  QString Identifier() const;
  const QString& Message1() const { return FErr1; }
  const QString& Message2() const { return FErr2; }
  const QString& Code() const { return FCode; }
  const QJSValue& ScriptError() const { return FScriptError; }
  // The run ended by the break poll (the user's answer, or the interrupt).
  bool UserBreak() const { return fUserBreak; }

 private:
  int FPosition;
  unsigned FLine;
  QString FErr1;
  QString FErr2;
  QString FCode;
  QJSValue FScriptError;
  bool fPositionKnown;
  bool fUserBreak;
};

// The identifier rule of EScriptException on any text.
QString ScriptIdentifierAt(const QString& Code, unsigned Line, int Position);

// ---------------------------------------------------------------------------
// Scriptlet dispatch

// The property names a scriptlet has met, upper case, each with the wrapper
// made at its first read when its value is an object.
class TPropertyList {
 public:
  int Count() const { return int(fNames.size()); }
  const QString& Names(int Index) const { return fNames.at(Index); }
  int IndexOf(const QString& UpperName) const { return fIndex.value(UpperName, -1); }
  int Add(const QString& UpperName);
  TScriptletRef GetScriptlet(int Index) const { return fCache.at(size_t(Index)); }
  void PutScriptlet(int Index, const TScriptletRef& Scriptlet) {
    fCache.at(size_t(Index)) = Scriptlet;
  }
  void Clear();

 private:
  QStringList fNames;
  QHash<QString, int> fIndex;
  std::vector<TScriptletRef> fCache;
};

// The host of a scriptlet, as long as it lives.
struct TScriptHostLink {
  TCustomScript* Script = nullptr;
};

// Base of all scriptlets: numbers the method and property names and turns a
// call into one of three operations. Member numbers: method i is 512 + i;
// property i is i - 512 for the first 1,024 properties, and -513 downwards
// after them, so the two ranges never meet.
class TScriptlet : public std::enable_shared_from_this<TScriptlet> {
 public:
  enum : unsigned { DISPATCH_METHOD = 1, DISPATCH_PROPERTYGET = 2, DISPATCH_PROPERTYPUT = 4 };

  explicit TScriptlet(TCustomScript* AScript);
  virtual ~TScriptlet();
  TScriptlet(const TScriptlet&) = delete;
  TScriptlet& operator=(const TScriptlet&) = delete;

  const QString& GetName() const { return FName; }
  void SetName(const QString& Value) { FName = Value; }
  // The host; nullptr once it is gone.
  TCustomScript* Script() const { return fLink ? fLink->Script : nullptr; }
  const std::shared_ptr<TScriptHostLink>& HostLink() const { return fLink; }

  // S_OK with the member number, or DISP_E_UNKNOWNNAME. A property name met
  // for the first time is registered.
  [[nodiscard]] HRESULT GetIDsOfNames(const QString& Name, int& MemberNumber);
  // Runs a member; never throws. A failure's message is kept as the last
  // host-object message.
  [[nodiscard]] HRESULT Invoke(int MemberNumber, unsigned Flags, const TScriptArgs& Args,
                               TScriptValue* Result);

  int MethodCount() const { return int(FMethods.size()); }
  int PropertyCount() const { return FProperties.Count(); }
  static bool IsMethodNumber(int MemberNumber) { return MemberNumber >= 512; }
  static int PropertyNumber(int Index);
  static int PropertyIndex(int MemberNumber);

  // Fewer than Min or more than Max arguments raise DISP_E_BADPARAMCOUNT.
  static void CheckArgCount(const TScriptArgs& Args, int Min, int Max);
  // Argument Index (0 = first written); raises for a negative index, one past
  // the arguments and an empty argument.
  static TScriptValue GetScriptArg(const TScriptArgs& Args, int Index);

 protected:
  void AddMethod(const QString& Name);
  virtual bool IsPropertyName(const QString& UpperName);
  virtual void DoMethod(int Index, const TScriptArgs& Args, TScriptValue& Result);
  virtual void DoGetProperty(int Index, const TScriptArgs& Args, TScriptValue& Result);
  virtual void DoSetProperty(int Index, const TScriptArgs& Args, const TScriptValue& Value);

  QStringList FMethods;
  TPropertyList FProperties;

 private:
  std::shared_ptr<TScriptHostLink> fLink;
  QString FName;
  QHash<QString, int> fMethodIndex;  // upper-case names
};

// Upper case of the letters a to z only.
QString ScriptUpperCase(const QString& Name);

// ---------------------------------------------------------------------------
// Events

// The types of event that script code can handle.
enum class TScriptEventKind { Notify, KeyPress, Key, Mouse, MouseMove };

// Shift-state bits as the script sees them.
enum : int {
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,
  ssRight = 16,
  ssMiddle = 32,
  ssDouble = 64
};

// What an event hands its handler (the fields of its type).
struct TScriptEventArgs {
  QString Char;      // KeyPress: the typed character
  int Key = 0;       // Key: the virtual key code (Windows numbers)
  int Shift = 0;     // Key, Mouse, MouseMove
  int Button = 0;    // Mouse: 0 left, 1 right, 2 middle
  int X = 0, Y = 0;  // Mouse, MouseMove
};
using TScriptEventProc = std::function<void(const TScriptEventArgs&)>;

// The handler installed on an event: its procedure, and a tag of whoever
// installed it.
struct TScriptEventBinding {
  TScriptEventProc Proc;
  const void* Owner = nullptr;
};

// The events of an object: one handler per event, set and read by name.
class TScriptEventSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // The event of that name (case ignored): its own name and its type's name
  // ("TNotifyEvent"); false when the object has no such event.
  virtual bool FindEvent(const QString& Name, QString& EventName, QString& TypeName) const = 0;
  virtual TScriptEventBinding Handler(const QString& EventName) const = 0;
  virtual void SetHandler(const QString& EventName, const TScriptEventBinding& Handler) = 0;
};

// Event sources with a fixed list of events.
class TScriptEventTable : public TScriptEventSource {
  Q_OBJECT
 public:
  struct TEvent {
    QString Name;      // "OnClick"
    QString TypeName;  // "TNotifyEvent"
  };
  TScriptEventTable(const std::vector<TEvent>& Events, QObject* Parent = nullptr);

  bool FindEvent(const QString& Name, QString& EventName, QString& TypeName) const override;
  TScriptEventBinding Handler(const QString& EventName) const override;
  void SetHandler(const QString& EventName, const TScriptEventBinding& Handler) override;
  // Calls the handler of an event, if one is installed.
  void Fire(const QString& EventName, const TScriptEventArgs& Args = {}) const;
  bool HasHandler(const QString& EventName) const;

 protected:
  // Called after a handler was installed or removed.
  virtual void HandlerChanged(const QString& EventName) { (void)EventName; }

 private:
  std::vector<TEvent> fEvents;
  std::map<QString, TScriptEventBinding> fHandlers;
};

// The event type's kind, for the supported types ("TNotifyEvent",
// "TKeyPressEvent", "TKeyEvent", "TMouseEvent", "TMouseMoveEvent").
bool ScriptEventKindOf(const QString& TypeName, TScriptEventKind& Kind);

// Binds script code to one event of one object. The previous handler is kept
// and runs after the script; freeing the binding puts it back. A binding that
// someone else has chained over meanwhile stays in the chain as a plain
// pass-through to the previous handler. The binding dies with either side.
class TScriptletEventHandler {
 public:
  // Dispatch: a procedure made from event code (DispId 0), or the script's
  // global object, in which ProcName is looked up.
  TScriptletEventHandler(TCustomScript* AScript, std::shared_ptr<TObjectScriptlet> AScriptlet,
                         QJSValue ADispatch);
  ~TScriptletEventHandler();
  TScriptletEventHandler(const TScriptletEventHandler&) = delete;
  TScriptletEventHandler& operator=(const TScriptletEventHandler&) = delete;

  const QString& EventName() const { return fEventName; }
  // Binds the event (raising EIntScriptException when the object has no such
  // event, or it is no event, or of a type without a handler procedure).
  void SetEventName(const QString& Value);
  const QString& ProcName() const { return fProcName; }
  // Looks the name up among the script's global functions; raises
  // "Procedure "%s" could not be located." when there is none.
  void SetProcName(const QString& Value);
  TScriptEventSource* ObjectInstance() const { return fSource; }
  // True when this binding is the handler installed on its event now.
  bool IsInstalled() const;
  // The code the procedure comes from, for its errors (event code; empty: the
  // script's text) and the file the engine knows it by.
  void SetCode(const QString& Code, const QString& File) {
    fCode = Code;
    fCodeFile = File;
  }
  const std::shared_ptr<TObjectScriptlet>& Scriptlet() const { return fScriptlet; }
  // The tag of this binding on its event's handler.
  const void* BindingTag() const { return fBinding.get(); }

 private:
  struct TBinding;
  void Unbind();
  void Dispatch(TScriptEventKind Kind, const TScriptEventArgs& Args);

  TCustomScript* fScript;
  std::shared_ptr<TObjectScriptlet> fScriptlet;
  QJSValue fDispatch;
  QJSValue fProc;
  QString fEventName;
  QString fProcName;
  QPointer<TScriptEventSource> fSource;
  std::shared_ptr<TBinding> fBinding;
  QString fCode;
  QString fCodeFile = QStringLiteral("script");
};

// ---------------------------------------------------------------------------
// The host

enum TScriptState {
  ssUninitialized,
  ssInitialized,
  ssStarted,
  ssConnected,
  ssDisconnected,
  ssClosed
};

using TScriptErrorEvent =
    std::function<void(TCustomScript* Sender, const TScriptError& ScriptError)>;
using TScriptNotifyEvent = std::function<void(TCustomScript* Sender)>;
using TScriptContinueEvent = std::function<void(TCustomScript* Sender, bool& Allow)>;
using TScriptStateEvent = std::function<void(TCustomScript* Sender, TScriptState State)>;
using TScriptTextEvent = std::function<void(TScriptlet* Sender, const QString& Text)>;
using TScriptActionEvent =
    std::function<void(TScriptlet* Sender, const QString& Action, bool& Allow)>;

// The break question through the interaction: "Do you want to abort the
// script?"; Yes stops the script. For OnQueryContinue.
void AskContinueScript(TCustomScript* Sender, bool& Allow);

class TCustomScript {
 public:
  TCustomScript();
  virtual ~TCustomScript();
  TCustomScript(const TCustomScript&) = delete;
  TCustomScript& operator=(const TCustomScript&) = delete;

  const QStringList& Lines() const { return FLines; }
  void SetLines(const QStringList& Value) { FLines = Value; }
  // The lines, each followed by CR LF; setting splits at CR LF, LF and CR.
  QString Text() const { return JoinTextLines(FLines); }
  void SetText(const QString& Value) { FLines = SplitTextLines(Value); }
  // The name the host's messages give the script (the template's name).
  QString Name;

  TScriptErrorEvent OnError;
  TScriptNotifyEvent OnEnter;
  TScriptNotifyEvent OnLeave;
  TScriptContinueEvent OnQueryContinue;
  TScriptStateEvent OnStateChange;
  // Errors of bound event code run from an event (not from a call of the
  // host); unset, they go to ReportParseError with the event's name.
  std::function<void(const EScriptException& Error, const QString& EventName)> OnEventError;
  // After the script read or wrote an entry (entry.read(), entry.write(),
  // also when the call failed): the entry's attributes and values may be new
  // ones, and whatever held the old ones takes the entry's current ones.
  std::function<void(TLdapEntry* Entry)> OnEntryReplaced;

  // The engine; nullptr before Execute and after Terminate.
  QJSEngine* AScript() const { return FScript.get(); }
  // The engine's global object; undefined without an engine.
  QJSValue Script() const;
  TScriptState State() const { return FScript ? fState : ssUninitialized; }
  // The break poll asked, and the answer was to stop (until the next run).
  bool BreakRequested() const { return fBreakRequested; }

  // Named items, found by exact name; a second one of a name is not added.
  void AddScriptlet(const TScriptletRef& Scriptlet);
  void RemoveScriptlet(const TScriptletRef& Scriptlet);
  TScriptletRef FindScriptlet(const QString& Name) const;
  int ScriptletCount() const { return int(FScriptlets.size()); }

  // Binds the global function ProcName to an event of the scriptlet's object,
  // replacing this host's binding of that event; an empty ProcName only
  // removes it.
  void AddEventHandler(const std::shared_ptr<TObjectScriptlet>& Scriptlet, const QString& EventName,
                       const QString& ProcName);
  // Compiles EventCode as a function named EventName (its error lines count
  // from its own text) and binds it. A syntax error goes through DoError.
  virtual void AddEventHandlerCode(const std::shared_ptr<TObjectScriptlet>& Scriptlet,
                                   const QString& EventName, const QString& EventCode);
  // Frees this host's binding of that event, which puts the previous handler back.
  void RemoveEventHandler(TScriptEventSource* Object, const QString& EventName);
  int EventHandlerCount() const { return int(FEventHandlers.size()); }

  // Runs the script: a new engine with the named items as globals. Errors go
  // through DoError (EScriptException without OnError).
  virtual void Execute();
  // Drops the engine and frees every event binding.
  void Terminate();

  // The break poll's times in milliseconds, for every host (tests lower them).
  static void SetBreakTimes(int AskAfterMs, int InterruptAfterMs);
  static int AskAfterMs();
  static int InterruptAfterMs();

  // What scriptlets hold of their host: it tells them when the host is gone.
  const std::shared_ptr<TScriptHostLink>& HostLink() const { return fLink; }

  // Internal: the engine glue calls these.
  TScriptBridge* Bridge() const { return fBridge.get(); }
  // Calls a script function with arguments; errors of the call go through
  // DoError with Code as their text. Source names the code's file in the
  // engine's stack ("script", "event"). ReportEvent: nobody called, so an
  // error goes to OnEventError instead of being thrown.
  void RunFunction(const QJSValue& Function, const QJSValueList& Args, const QString& Code,
                   const QString& Source, const QString& EventName, bool ReportEvent);
  // Around every call into a host object: the break poll. False: the run is
  // to stop (a user break); LeaveHostCall follows in every case.
  [[nodiscard]] bool EnterHostCall();
  void LeaveHostCall();
  // Around a host call that waits for the user (a dialog, a hook): that time
  // is not the script's.
  void PauseClock();
  void ResumeClock();

 protected:
  // The engine of the language; nullptr for a language this system cannot run.
  virtual std::unique_ptr<QJSEngine> CreateEngine() = 0;
  virtual void DoError(const TScriptError& Error, const QString& Code);
  virtual void DoEnter();
  virtual void DoLeave();
  virtual void DoQueryContinue(bool& Allow);
  virtual void DoStateChange(TScriptState State);

 private:
  friend class TScriptletEventHandler;
  class TRunGuard;
  void SetState(TScriptState State);
  void EnterRun();
  void LeaveRun();
  TScriptError ErrorOf(const QJSValue& Thrown, const QStringList& Stack, const QString& Source);
  void ReportEventError(const EScriptException& Error, const QString& EventName);
  void DropEngine();

  std::shared_ptr<TScriptHostLink> fLink;
  std::unique_ptr<QJSEngine> FScript;
  std::unique_ptr<TScriptBridge> fBridge;
  std::unique_ptr<TScriptWatchdog> fWatchdog;
  std::vector<TScriptletRef> FScriptlets;
  std::vector<std::unique_ptr<TScriptletEventHandler>> FEventHandlers;
  QStringList FLines;
  TScriptState fState = ssUninitialized;
  bool fBreakRequested = false;
  int fRunDepth = 0;
  bool fTerminatePending = false;
  bool fRunBreak = false;
  // One per run in progress (runs nest when a host call opens a dialog).
  struct TRunFrame {
    QElapsedTimer Since;  // since the run started or the user said go on
    qint64 PausedMs = 0;  // of that, the time the user was asked something
    int Calls = 0;        // host calls in progress
  };
  std::vector<TRunFrame> fFrames;
  int fPauseDepth = 0;
  size_t fPauseFrame = 0;
  QElapsedTimer fPaused;
};

// Keeps the time the user takes out of the break poll's clock.
class TScriptClockPause {
 public:
  explicit TScriptClockPause(TCustomScript* AScript)
      : fLink(AScript ? AScript->HostLink() : nullptr) {
    if (fLink && fLink->Script) fLink->Script->PauseClock();
  }
  ~TScriptClockPause() {
    if (fLink && fLink->Script) fLink->Script->ResumeClock();
  }
  TScriptClockPause(const TScriptClockPause&) = delete;
  TScriptClockPause& operator=(const TScriptClockPause&) = delete;

 private:
  std::shared_ptr<TScriptHostLink> fLink;
};

class TJavaScript : public TCustomScript {
 protected:
  std::unique_ptr<QJSEngine> CreateEngine() override;
};

// VBScript cannot run here: Execute shows one warning, "VBScript is not
// supported: the script of template %s is not run.", and event code is not
// bound.
class TVisualBasicScript : public TCustomScript {
 public:
  void Execute() override;
  void AddEventHandlerCode(const std::shared_ptr<TObjectScriptlet>& Scriptlet,
                           const QString& EventName, const QString& EventCode) override;

 protected:
  std::unique_ptr<QJSEngine> CreateEngine() override { return nullptr; }
};

// The script of a template's `script` element: by its `type` ("text/javascript"
// or none: TJavaScript; "text/vbscript": TVisualBasicScript; any other raises
// "Unsupported script type: <type>"), with the text of its `src` file or its
// content, and the "host" scriptlet added. Named after the template.
std::unique_ptr<TCustomScript> CreateTemplateScript(const TTemplate& Template,
                                                    const TXmlNode* Element);
// One `script` element of a panel build: the first makes the script, the
// content of each later one is appended to its text after LF CR.
void AddTemplateScript(const TTemplate& Template, const TXmlNode* Element,
                       std::unique_ptr<TCustomScript>& Script);

// The parse-error box's report of a script error: kind 2 with "User break!"
// for a user break, else kind 1 with both messages.
TParseError ScriptParseError(const EScriptException& Error, const QString& SourceName);

Q_DECLARE_METATYPE(TScriptletRef)
