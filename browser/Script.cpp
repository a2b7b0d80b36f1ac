/*
 * Lets template scripts call host objects and handle their events, and converts values between
 * script and host. A member name first goes through GetIDsOfNames, which numbers it and registers
 * new property names; Invoke then turns that number into a method call, a read or a write.
 * Failures in there come back as automation codes, while their message waits in one shared slot
 * for whoever builds the script error. In the other direction, an event source calls an installed
 * procedure that runs the script function through the host and then the handler that was there
 * before. The text helpers cut scripts into lines and find the word an error position points at.
 */
#include "browser/Script.h"

#include <QDateTime>
#include <QJSEngine>
#include <QLocale>
#include <cmath>

#include "browser/ScriptBridge.h"
#include "browser/ScriptObjects.h"
#include "browser/Templates.h"
#include "directory/Xml.h"
#include "platform/Interaction.h"
#include "platform/StrToInt.h"
#include "platform/SysErrors.h"

namespace {

// One slot for the whole program, not one per host: a later failure overwrites the message of an
// earlier one that was not taken.
QString gLastHostMessage;

// Digits are not in the set, so a run stops at them: "item2" yields "item".
bool isIdentifierChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == '-' || u == '.';
}

}  // namespace

// ---------------------------------------------------------------------------
// Codes, values, texts

QString ScriptCodeText(HRESULT Code) {
  switch (Code) {
    case DISP_E_UNKNOWNNAME:
      return QStringLiteral("Object doesn't support this property or method");
    case DISP_E_MEMBERNOTFOUND:
      return QStringLiteral("Member not found");
    case DISP_E_PARAMNOTFOUND:
      return QStringLiteral("Parameter not found");
    case DISP_E_TYPEMISMATCH:
      return QStringLiteral("Type mismatch");
    case DISP_E_EXCEPTION:
      return QStringLiteral("Exception occurred");
    case DISP_E_OVERFLOW:
      return QStringLiteral("Overflow");
    case DISP_E_BADINDEX:
      return QStringLiteral("Invalid index");
    case DISP_E_BADPARAMCOUNT:
      return QStringLiteral("Wrong number of arguments or invalid property assignment");
    case DISP_E_PARAMNOTOPTIONAL:
      return QStringLiteral("Argument not optional");
    case E_NOTIMPL:
      return QStringLiteral("Not implemented");
    case E_ABORT:
      return QStringLiteral("Operation aborted");
    case E_FAIL:
      return QStringLiteral("Unspecified error");
    // The unsigned cast and the zero padding give a fixed eight hex digits, although failure codes
    // are negative as HRESULT.
    default:
      return QStringLiteral("Automation error %1")
          .arg(quint32(Code), 8, 16, QLatin1Char('0'))
          .toUpper();
  }
}

// A valid QVariant that holds a nullptr_t, which is what keeps null apart from empty, the invalid
// QVariant.
TScriptValue VarNull() {
  return QVariant::fromValue(nullptr);
}

bool VarIsEmpty(const TScriptValue& V) {
  return !V.isValid();
}

// Tests the held type instead of QVariant::isNull(), which is also true for an invalid variant and
// would mix up null and empty.
bool VarIsNull(const TScriptValue& V) {
  return V.metaType() == QMetaType::fromType<std::nullptr_t>();
}

TScriptValue VarFromScriptlet(const TScriptletRef& S) {
  return S ? QVariant::fromValue(S) : VarNull();
}

// The exact type is checked first, so other values give a null reference and callers can use the
// result directly as a test.
TScriptletRef VarScriptlet(const TScriptValue& V) {
  return V.metaType() == QMetaType::fromType<TScriptletRef>() ? V.value<TScriptletRef>()
                                                              : TScriptletRef();
}

bool VarIsObject(const TScriptValue& V) {
  return V.metaType() == QMetaType::fromType<QJSValue>();
}

QJSValue VarObject(const TScriptValue& V) {
  return VarIsObject(V) ? V.value<QJSValue>() : QJSValue();
}

// Empty and null are settled first, then plain types by their type id. Script objects and
// scriptlets have type ids registered at run time, which cannot be case labels, so they are tested
// after the switch.
QString VarToStr(const TScriptValue& V) {
  if (VarIsEmpty(V) || VarIsNull(V)) return QString();
  switch (V.metaType().id()) {
    case QMetaType::QString:
      return V.toString();
    case QMetaType::Bool:
      return V.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = V.toDouble();
      if (std::isnan(d)) return QStringLiteral("NaN");
      if (std::isinf(d)) return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
      if (d == std::trunc(d) && std::fabs(d) < 1e21) return QString::number(qint64(d));
      // The shortest digits that read back as the same double: 0.1 gives "0.1", without trailing
      // noise digits.
      return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    default:
      break;
  }
  if (VarIsObject(V)) return V.value<QJSValue>().toString();
  if (VarScriptlet(V)) return QStringLiteral("[object ") + VarScriptlet(V)->GetName() + ']';
  return V.toString();
}

// Numbers are range-checked and rounded; types without a case of their own are converted to text
// and parsed. Both routes end in the EConvertError below when they give no int.
int VarToInt(const TScriptValue& V) {
  switch (V.metaType().id()) {
    case QMetaType::Int:
      return V.toInt();
    case QMetaType::Bool:
      return V.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    // Wide integers may lose low digits as a double, but only far outside the int range, where
    // they are refused anyway.
    case QMetaType::ULongLong: {
      const double d = V.toDouble();
      // The range is checked before rounding, so 2147483647.4 is refused. lround takes halves away
      // from zero: 2.5 gives 3 and -2.5 gives -3.
      if (std::isfinite(d) && d >= -2147483648.0 && d <= 2147483647.0) return int(std::lround(d));
      break;
    }
    default: {
      int value = 0;
      if (vx::tryStrToInt(VarToStr(V), value)) return value;
    }
  }
  throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(VarToStr(V)));
}

// A text is judged by its length alone, so "0" and "false" are true. Scriptlets and script objects
// reach the default and are true without a look at their content.
bool VarToBool(const TScriptValue& V) {
  if (VarIsEmpty(V) || VarIsNull(V)) return false;
  switch (V.metaType().id()) {
    case QMetaType::Bool:
      return V.toBool();
    case QMetaType::QString:
      return !V.toString().isEmpty();
    case QMetaType::Int:
    case QMetaType::Double:
      return V.toDouble() != 0 && !std::isnan(V.toDouble());
    default:
      return true;
  }
}

// Breaks are not part of the lines. "a\r\n\nb" gives "a", "" and "b"; LF followed by CR is two
// breaks, so "a\n\rb" gives the same three lines.
QStringList SplitTextLines(const QString& Text) {
  QStringList lines;
  const qsizetype len = Text.size();
  qsizetype start = 0;
  for (qsizetype i = 0; i < len; ++i) {
    const QChar c = Text.at(i);
    if (c != u'\r' && c != u'\n') continue;
    lines.append(Text.mid(start, i - start));
    // Steps over the LF of a CR LF pair, which would otherwise add an empty line.
    if (c == u'\r' && i + 1 < len && Text.at(i + 1) == u'\n') ++i;
    start = i + 1;
  }
  // Text left after the last break is a line; when the text ends in a break, start equals len and
  // no extra empty line appears.
  if (start < len) lines.append(Text.mid(start));
  return lines;
}

// The last line gets a break too, so splitting "a" and joining it again gives "a\r\n".
QString JoinTextLines(const QStringList& Lines) {
  QString text;
  for (const QString& l : Lines) {
    text += l;
    text += QLatin1String("\r\n");
  }
  return text;
}

// Leaves letters outside a to z as they are, so name lookup does not depend on locale or on
// Unicode case rules. Method and property names are both keyed by this form.
QString ScriptUpperCase(const QString& Name) {
  QString upper = Name;
  for (QChar& c : upper)
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
  return upper;
}

// ---------------------------------------------------------------------------
// Errors

void SetLastHostMessage(const QString& Message) {
  gLastHostMessage = Message;
}

// The swap empties the slot, so a message is handed out once and cannot turn up beside a later,
// unrelated error.
QString TakeLastHostMessage() {
  QString m;
  m.swap(gLastHostMessage);
  return m;
}

// The message is stored on construction, before any catch block sees the exception.
EIntScriptException::EIntScriptException(HRESULT AErrCode, const QString& AErrMessage)
    : Exception(AErrMessage), FErrCode(AErrCode) {
  SetLastHostMessage(AErrMessage);
}

EScriptException::EScriptException(const TScriptError& AError, const QString& Code)
    : Exception(AError.Error),
      FPosition(AError.Position),
      FLine(AError.Line),
      FErr1(AError.Error),
      FErr2(AError.Error2),
      FCode(Code),
      FScriptError(AError.Details),
      fPositionKnown(AError.PositionKnown),
      fUserBreak(AError.UserBreak) {}

// An unknown column is reported as 0, which would wrongly name the first word of the line; hence
// the check of fPositionKnown.
QString EScriptException::Identifier() const {
  return fPositionKnown ? ScriptIdentifierAt(FCode, FLine, FPosition) : QString();
}

QString ScriptIdentifierAt(const QString& Code, unsigned Line, int Position) {
  // CR LF, LF and CR each end a line, as the engine counts them.
  qsizetype start = 0;
  // Each round moves start past one line break; running out of text first means that the line does
  // not exist.
  for (unsigned l = 0; l < Line; ++l) {
    qsizetype i = start;
    while (i < Code.size() && Code.at(i) != u'\r' && Code.at(i) != u'\n') ++i;
    if (i >= Code.size()) return QString();
    if (Code.at(i) == u'\r' && i + 1 < Code.size() && Code.at(i + 1) == u'\n') ++i;
    start = i + 1;
  }
  if (Position < 0) return QString();
  qsizetype p = start + Position;
  // A column beyond the end of its line must not reach into the next one. Standing exactly on the
  // break or at the end of the text passes here and gives an empty run.
  for (qsizetype i = start; i < p; ++i)
    if (i >= Code.size() || Code.at(i) == u'\r' || Code.at(i) == u'\n') return QString();
  qsizetype end = p;
  while (end < Code.size() && isIdentifierChar(Code.at(end))) ++end;
  return Code.mid(p, end - p);
}

TParseError ScriptParseError(const EScriptException& Error, const QString& SourceName) {
  TParseError e;
  e.SourceName = SourceName;
  e.SourceText = Error.Code();
  e.Identifier = Error.Identifier();
  e.Line = int(Error.Line());
  e.Position = Error.Position();
  if (Error.UserBreak()) {
    e.Kind = 2;
    e.Message = QStringLiteral("User break!");
  } else {
    e.Kind = 1;
    e.Message = Error.Message1();
    e.Message2 = Error.Message2();
  }
  return e;
}

// ---------------------------------------------------------------------------
// Dispatch

int TPropertyList::Add(const QString& UpperName) {
  // The count before the append is the new index. Names, index and cache must grow together, as
  // one number addresses them all. Duplicates are not checked here: GetIDsOfNames calls IndexOf
  // first.
  const int i = Count();
  fNames.append(UpperName);
  fIndex.insert(UpperName, i);
  fCache.emplace_back();
  return i;
}

// Property numbers handed out earlier lose their meaning; Invoke answers them with DISP_E_BADINDEX
// until enough names are registered again.
void TPropertyList::Clear() {
  fNames.clear();
  fIndex.clear();
  fCache.clear();
}

TScriptlet::TScriptlet(TCustomScript* AScript) : fLink(AScript ? AScript->HostLink() : nullptr) {}

TScriptlet::~TScriptlet() = default;

// Index 0 gives -512 and 1023 gives 511; from there numbering continues downwards, 1024 giving
// -513 and 1025 giving -514. Numbers from 512 up stay free for methods.
int TScriptlet::PropertyNumber(int Index) {
  return Index < 1024 ? Index - 512 : -513 - (Index - 1024);
}

// The inverse of PropertyNumber: 511 gives 1023 and -514 gives 1025. A method number gives -1,
// which Invoke refuses.
int TScriptlet::PropertyIndex(int MemberNumber) {
  if (MemberNumber >= 512) return -1;
  if (MemberNumber >= -512) return MemberNumber + 512;
  return 1024 + (-513 - MemberNumber);
}

// The order of the AddMethod calls fixes the index that DoMethod receives, so a subclass must keep
// its own numbering in step with it.
void TScriptlet::AddMethod(const QString& Name) {
  fMethodIndex.insert(ScriptUpperCase(Name), int(FMethods.size()));
  FMethods.append(Name);
}

// Methods are looked up first and hide a property of the same name. MemberNumber is set only on
// S_OK.
HRESULT TScriptlet::GetIDsOfNames(const QString& Name, int& MemberNumber) {
  const QString upper = ScriptUpperCase(Name);
  const auto method = fMethodIndex.constFind(upper);
  if (method != fMethodIndex.constEnd()) {
    MemberNumber = 512 + *method;
    return S_OK;
  }
  int i = FProperties.IndexOf(upper);
  if (i < 0) {
    try {
      // Asked only for names not yet registered; once accepted, a name keeps its number without
      // being checked again.
      if (!IsPropertyName(upper)) return DISP_E_UNKNOWNNAME;
    } catch (const EIntScriptException& e) {
      // Stored again although the constructor did so: another host exception created in the
      // meantime would have replaced it.
      SetLastHostMessage(e.Message);
      return e.ErrCode();
    } catch (const std::exception& e) {
      SetLastHostMessage(messageOf(e));
      return E_FAIL;
    }
    i = FProperties.Add(upper);
  }
  MemberNumber = PropertyNumber(i);
  return S_OK;
}

// A number of the wrong kind, such as a method call with a property number, keeps the initial
// DISP_E_BADINDEX. Flags with neither the method nor the get bit are treated as a write.
HRESULT TScriptlet::Invoke(int MemberNumber, unsigned Flags, const TScriptArgs& Args,
                           TScriptValue* Result) {
  HRESULT answer = DISP_E_BADINDEX;
  try {
    if (Flags & DISPATCH_METHOD) {
      const int i = MemberNumber - 512;
      if (MemberNumber >= 512 && i < MethodCount()) {
        answer = S_OK;
        TScriptValue r;
        DoMethod(i, Args, r);
        // Copied only after DoMethod returned, so a failing call leaves the caller's Result as it
        // was.
        if (Result) *Result = r;
      }
    } else {
      const int i = PropertyIndex(MemberNumber);
      if (i >= 0 && i < PropertyCount()) {
        answer = S_OK;
        if (Flags & DISPATCH_PROPERTYGET) {
          TScriptValue r;
          DoGetProperty(i, Args, r);
          if (Result) *Result = r;
        } else if (Args.isEmpty()) {
          // A write needs at least the new value, which travels as the last argument.
          answer = DISP_E_BADPARAMCOUNT;
        } else {
          // Args still includes the value at its end, so an indexed write of one index arrives
          // with two arguments.
          DoSetProperty(i, Args, Args.last());
        }
      }
    }
  } catch (const EIntScriptException& e) {
    SetLastHostMessage(e.Message);
    answer = e.ErrCode();
  } catch (const std::exception& e) {
    SetLastHostMessage(messageOf(e));
    answer = E_FAIL;
  }
  return answer;
}

// With this default a scriptlet has no properties but those it registers itself; a subclass
// overrides it to accept names on first use.
bool TScriptlet::IsPropertyName(const QString&) {
  return false;
}

void TScriptlet::DoMethod(int, const TScriptArgs&, TScriptValue& Result) {
  Result = TScriptValue();
}

void TScriptlet::DoGetProperty(int, const TScriptArgs&, TScriptValue& Result) {
  Result = TScriptValue();
}

void TScriptlet::DoSetProperty(int, const TScriptArgs&, const TScriptValue&) {}

void TScriptlet::CheckArgCount(const TScriptArgs& Args, int Min, int Max) {
  if (Args.size() > Max)
    throw EIntScriptException(DISP_E_BADPARAMCOUNT, QStringLiteral("Too many arguments!"));
  if (Args.size() < Min)
    throw EIntScriptException(DISP_E_BADPARAMCOUNT, QStringLiteral("Not enough arguments!"));
}

// An undefined argument counts as missing and raises DISP_E_PARAMNOTOPTIONAL, while null passes as
// a value.
TScriptValue TScriptlet::GetScriptArg(const TScriptArgs& Args, int Index) {
  if (Index < 0)
    throw EIntScriptException(DISP_E_BADPARAMCOUNT,
                              QStringLiteral("Invalid Argument Index: %1").arg(Index));
  if (Index >= Args.size())
    throw EIntScriptException(DISP_E_BADPARAMCOUNT, QStringLiteral("Not enough arguments!"));
  const TScriptValue& v = Args.at(Index);
  if (VarIsEmpty(v))
    throw EIntScriptException(DISP_E_PARAMNOTOPTIONAL, QStringLiteral("Empty argument!"));
  return v;
}

// ---------------------------------------------------------------------------
// Events

TScriptEventTable::TScriptEventTable(const std::vector<TEvent>& Events, QObject* Parent)
    : TScriptEventSource(Parent), fEvents(Events) {}

// Ignores case but returns the table's own spelling. Handler, SetHandler and Fire compare names
// exactly, so callers must go on with EventName and not with the name they asked for.
bool TScriptEventTable::FindEvent(const QString& Name, QString& EventName,
                                  QString& TypeName) const {
  for (const TEvent& e : fEvents) {
    if (e.Name.compare(Name, Qt::CaseInsensitive) == 0) {
      EventName = e.Name;
      TypeName = e.TypeName;
      return true;
    }
  }
  return false;
}

TScriptEventBinding TScriptEventTable::Handler(const QString& EventName) const {
  auto it = fHandlers.find(EventName);
  return it == fHandlers.end() ? TScriptEventBinding() : it->second;
}

// A binding without a procedure removes the entry, even if it has an Owner; this is how restoring
// an empty old handler clears the event. HandlerChanged runs after the map is updated, so it sees
// the new state.
void TScriptEventTable::SetHandler(const QString& EventName, const TScriptEventBinding& Handler) {
  if (Handler.Proc)
    fHandlers[EventName] = Handler;
  else
    fHandlers.erase(EventName);
  HandlerChanged(EventName);
}

bool TScriptEventTable::HasHandler(const QString& EventName) const {
  return fHandlers.count(EventName) > 0;
}

void TScriptEventTable::Fire(const QString& EventName, const TScriptEventArgs& Args) const {
  auto it = fHandlers.find(EventName);
  if (it == fHandlers.end()) return;
  // A copy: the handler may replace itself while it runs.
  const TScriptEventProc proc = it->second.Proc;
  if (proc) proc(Args);
}

bool ScriptEventKindOf(const QString& TypeName, TScriptEventKind& Kind) {
  static const struct {
    const char* name;
    TScriptEventKind kind;
  } kinds[] = {{"TNotifyEvent", TScriptEventKind::Notify},
               {"TKeyPressEvent", TScriptEventKind::KeyPress},
               {"TKeyEvent", TScriptEventKind::Key},
               {"TMouseEvent", TScriptEventKind::Mouse},
               {"TMouseMoveEvent", TScriptEventKind::MouseMove}};
  for (const auto& k : kinds) {
    if (TypeName == QLatin1String(k.name)) {
      Kind = k.kind;
      return true;
    }
  }
  return false;
}

// Shared between the handler object and the installed procedure, so it can outlive the handler
// object. Its address serves as the Owner tag.
struct TScriptletEventHandler::TBinding {
  TScriptletEventHandler* Handler = nullptr;  // nullptr: a plain pass-through
  TScriptEventBinding Old;
  TScriptEventKind Kind = TScriptEventKind::Notify;
};

TScriptletEventHandler::TScriptletEventHandler(TCustomScript* AScript,
                                               std::shared_ptr<TObjectScriptlet> AScriptlet,
                                               QJSValue ADispatch)
    : fScript(AScript), fScriptlet(std::move(AScriptlet)), fDispatch(std::move(ADispatch)) {
  // A compiled event procedure is callable and used as it is. With an object that is not callable,
  // fProc stays undefined until SetProcName finds a function in it.
  if (fDispatch.isCallable()) fProc = fDispatch;
}

TScriptletEventHandler::~TScriptletEventHandler() {
  Unbind();
}

// False also when the source has been destroyed, since fSource is then null, or when a later
// handler was chained over this one.
bool TScriptletEventHandler::IsInstalled() const {
  return fBinding && fSource && fSource->Handler(fEventName).Owner == fBinding.get();
}

void TScriptletEventHandler::Unbind() {
  if (!fBinding) return;
  // Emptying fBinding first makes a nested Unbind return at once. The local reference keeps the
  // binding alive when SetHandler drops the installed procedure that shares it.
  std::shared_ptr<TBinding> b = std::move(fBinding);
  b->Handler = nullptr;
  // Put the old handler back when ours is the one installed; otherwise a later
  // handler calls ours, which now only passes the event on.
  if (fSource && fSource->Handler(fEventName).Owner == b.get())
    fSource->SetHandler(fEventName, b->Old);
  fSource = nullptr;
}

void TScriptletEventHandler::SetEventName(const QString& Value) {
  if (!fScriptlet || !fScriptlet->HasObject()) return;
  fScriptlet->CheckAlive();
  // Must come before the name is cleared, as Unbind uses it, and before the current handler is
  // read below, or rebinding the same event would save our own procedure as the old one. If a
  // later step raises, the handler stays unbound.
  Unbind();
  fEventName.clear();
  if (Value.isEmpty()) return;
  TScriptEventSource* source = fScriptlet->EventSource();
  QString name, type;
  if (!source || !source->FindEvent(Value, name, type)) {
    // Only chooses the message: a published property that is no event is told apart from an
    // unknown name.
    if (fScriptlet->IsPublished(ScriptUpperCase(Value)))
      throw EIntScriptException(DISP_E_MEMBERNOTFOUND,
                                QStringLiteral("Property '%1' is not an event!").arg(Value));
    throw EIntScriptException(
        DISP_E_MEMBERNOTFOUND,
        QStringLiteral("'%1' does not support '%2' event!").arg(fScriptlet->GetName(), Value));
  }
  TScriptEventKind kind;
  if (!ScriptEventKindOf(type, kind))
    throw EIntScriptException(
        DISP_E_MEMBERNOTFOUND,
        QStringLiteral("Error setting %1 event: %2 event type is not supported!").arg(Value, type));
  auto b = std::make_shared<TBinding>();
  b->Handler = this;
  b->Old = source->Handler(name);
  b->Kind = kind;
  TScriptEventBinding installed;
  installed.Owner = b.get();
  installed.Proc = [b](const TScriptEventArgs& args) {
    // The script may unbind this event and so destroy the procedure it was called from. These
    // copies let the previous handler still run afterwards; with Handler null it is the only one
    // that runs.
    const std::shared_ptr<TBinding> keep = b;
    const TScriptEventProc old = keep->Old.Proc;
    if (keep->Handler) keep->Handler->Dispatch(keep->Kind, args);
    if (old) old(args);
  };
  // Set before SetHandler, so that IsInstalled already answers true if the source asks during
  // HandlerChanged.
  fBinding = b;
  fSource = source;
  fEventName = name;
  source->SetHandler(name, installed);
}

// The function is looked up now, not when the event fires, so giving the global name another
// function later does not change the binding. On failure the previous procedure stays.
void TScriptletEventHandler::SetProcName(const QString& Value) {
  const QJSValue proc = fDispatch.isObject() ? fDispatch.property(Value) : QJSValue();
  if (!proc.isCallable())
    throw EIntScriptException(DISP_E_MEMBERNOTFOUND,
                              QStringLiteral("Procedure \"%1\" could not be located.").arg(Value));
  fProc = proc;
  fProcName = Value;
}

void TScriptletEventHandler::Dispatch(TScriptEventKind Kind, const TScriptEventArgs& Args) {
  // The script may free this handler while it runs: everything needed is
  // taken first, and nothing of this object is touched after the call.
  TCustomScript* script = fScript;
  const std::shared_ptr<TObjectScriptlet> sender = fScriptlet;
  const QJSValue proc = fProc;
  const QString eventName = fEventName;
  const QString code = fCode;
  const QString source = fCodeFile;
  if (!script || !script->Bridge() || !proc.isCallable()) return;
  TScriptBridge* bridge = script->Bridge();
  // The sender is the first argument for every kind; the switch appends the fields of the event's
  // type in the order the script function receives them.
  QJSValueList args{bridge->Wrap(sender)};
  switch (Kind) {
    case TScriptEventKind::Notify:
      break;
    case TScriptEventKind::KeyPress:
      args << QJSValue(Args.Char.left(1));
      break;
    case TScriptEventKind::Key:
      args << QJSValue(Args.Key) << QJSValue(Args.Shift);
      break;
    case TScriptEventKind::Mouse:
      args << QJSValue(Args.Button) << QJSValue(Args.Shift) << QJSValue(Args.X) << QJSValue(Args.Y);
      break;
    case TScriptEventKind::MouseMove:
      args << QJSValue(Args.Shift) << QJSValue(Args.X) << QJSValue(Args.Y);
      break;
  }
  // The code is null until SetCode supplies one; error lines then refer to the script's text. The
  // last argument marks a run without a caller, so errors are reported instead of thrown.
  script->RunFunction(proc, args, code.isNull() ? script->Text() : code, source, eventName, true);
}

void AskContinueScript(TCustomScript*, bool& Allow) {
  // The question is whether to abort, so the answer is inverted: Yes gives false, and anything
  // else lets the script go on.
  Allow =
      vx::interaction().question(vx::MessageKind::Confirmation, QStringLiteral("Confirmation"),
                                 QStringLiteral("Do you want to abort the script?"),
                                 vx::btYes | vx::btNo, vx::ModalResult::No) != vx::ModalResult::Yes;
}
