#include "browser/ScriptBridge.h"

#include <QDateTime>
#include <QJSEngine>
#include <chrono>

namespace {

const QString kBridgeFile = QStringLiteral("vxhost");

// The proxy code. A scriptlet is a Proxy whose traps ask its handle: names
// are looked up when used, in any case. Methods become functions, kept per
// name; property values that are scriptlets become proxies of their own (the
// scriptlet keeps the same wrapper for a property, but a new proxy comes with
// each read: proxies kept for identity cost a third of the time of a loop
// over search hits and hold what the script has let go). toString and
// valueOf serve the engine's conversions and never reach the scriptlet,
// which could take any name for one of its properties. All proxies share one
// handler; their state is their target, which the traps never expose.
const char kProxyCode[] = R"JS(
(function (MARK, SELF) {
  'use strict';
  var HANDLE = Symbol('scriptlet');
  function unwrap(v) {
    if (v !== null && typeof v === 'object') {
      var h = v[HANDLE];
      if (h !== undefined) return h;
    }
    return v;
  }
  function unwrapAll(a) {
    var r = [];
    for (var i = 0; i < a.length; i++) r.push(unwrap(a[i]));
    return r;
  }
  // A host call answers a failure with the error to throw.
  function out(t, v) {
    if (v === null || typeof v !== 'object') return v;
    if (v === SELF) return t.self;
    if (v instanceof Error) throw v;
    return wrap(v);
  }
  function State(h) {
    this.h = h;
    this.methods = null;
    this.self = null;
  }
  function method(t, n) {
    var h = t.h;
    var d = out(t, h.member(n));
    var f = function () { return out(t, h.call(d, unwrapAll(arguments))); };
    if (t.methods === null) t.methods = Object.create(null);
    t.methods[n] = f;
    return f;
  }
  var traps = {
    get: function (t, n) {
      if (typeof n === 'symbol') return n === HANDLE ? t.h : undefined;
      if (t.methods !== null) {
        var f = t.methods[n];
        if (f !== undefined) return f;
      }
      if (n === 'toString') return function () { return '[object ' + t.h.name + ']'; };
      if (n === 'valueOf') return function () { return t.self; };
      var v = t.h.get(n);
      return v === MARK ? method(t, n) : out(t, v);
    },
    set: function (t, n, v) {
      if (typeof n === 'symbol') return false;
      out(t, t.h.put(n, unwrap(v)));
      return true;
    },
    has: function (t, n) { return typeof n === 'symbol' ? n === HANDLE : t.h.has(n); },
    deleteProperty: function () { return false; },
    defineProperty: function () { return false; },
    ownKeys: function () { return []; },
    getOwnPropertyDescriptor: function () { return undefined; }
  };
  function wrap(h) {
    var t = new State(h);
    t.self = new Proxy(t, traps);
    return t.self;
  }
  function invoke(f, args) {
    try { return { v: f.apply(undefined, args) }; } catch (e) { return { e: e }; }
  }
  return { wrap: wrap, invoke: invoke };
})
)JS";

// Around a call into a host object: the host's break poll, and its answer.
class THostCall {
 public:
  explicit THostCall(TScriptBridge* bridge) : fHost(bridge ? bridge->Host() : nullptr) {
    fGoOn = fHost && fHost->EnterHostCall();
  }
  ~THostCall() {
    if (fHost) fHost->LeaveHostCall();
  }
  bool GoOn() const { return fGoOn; }

 private:
  TCustomScript* fHost;
  bool fGoOn = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// Bridge

TScriptBridge::TScriptBridge(TCustomScript* Host, QJSEngine* Engine)
    : fHost(Host), fEngine(Engine), fMark(Engine->newObject()), fSelf(Engine->newObject()) {
  const QJSValue factory = Engine->evaluate(QString::fromUtf8(kProxyCode), kBridgeFile, 1);
  const QJSValue parts = factory.call({fMark, fSelf});
  fWrap = parts.property(QStringLiteral("wrap"));
  fInvoke = parts.property(QStringLiteral("invoke"));
  Q_ASSERT(fWrap.isCallable() && fInvoke.isCallable());
}

QJSValue TScriptBridge::NewHandle(const TScriptletRef& Scriptlet) {
  return fEngine->newQObject(new TScriptletHandle(this, Scriptlet));
}

QJSValue TScriptBridge::Wrap(const TScriptletRef& Scriptlet) {
  if (!Scriptlet) return QJSValue(QJSValue::NullValue);
  return fWrap.call({NewHandle(Scriptlet)});
}

QJSValue TScriptBridge::ToHandleValue(const TScriptValue& Value) {
  if (TScriptletRef s = VarScriptlet(Value)) return NewHandle(s);
  return ToScriptValue(Value);
}

QJSValue TScriptBridge::ToScriptValue(const TScriptValue& Value) {
  if (VarIsEmpty(Value)) return QJSValue();
  if (VarIsNull(Value)) return QJSValue(QJSValue::NullValue);
  if (TScriptletRef s = VarScriptlet(Value)) return Wrap(s);
  if (VarIsObject(Value)) return Value.value<QJSValue>();
  switch (Value.metaType().id()) {
    case QMetaType::QString:
      return QJSValue(Value.toString());
    case QMetaType::Bool:
      return QJSValue(Value.toBool());
    case QMetaType::Int:
      return QJSValue(Value.toInt());
    case QMetaType::UInt:
      return QJSValue(Value.toUInt());
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return QJSValue(Value.toDouble());
    default:
      return fEngine->toScriptValue(Value);
  }
}

TScriptValue TScriptBridge::FromJS(const QJSValue& Value) {
  if (Value.isUndefined()) return TScriptValue();
  if (Value.isNull()) return VarNull();
  if (Value.isBool()) return Value.toBool();
  if (Value.isNumber()) {
    const double d = Value.toNumber();
    if (d >= -2147483648.0 && d <= 2147483647.0 && d == double(int(d))) return int(d);
    return d;
  }
  if (Value.isString()) return Value.toString();
  if (auto* h = qobject_cast<TScriptletHandle*>(Value.toQObject()))
    return VarFromScriptlet(h->Scriptlet());
  if (Value.isDate()) return Value.toDateTime();
  return QVariant::fromValue(Value);
}

QJSValue TScriptBridge::Error(HRESULT Code, const QString& HostMessage) {
  QJSValue error = fEngine->newErrorObject(QJSValue::GenericError, ScriptCodeText(Code));
  error.setProperty(QStringLiteral("number"), QJSValue(int(Code)));
  if (!HostMessage.isEmpty()) error.setProperty(QStringLiteral("vxHostMessage"), HostMessage);
  return error;
}

QJSValue TScriptBridge::Call(const QJSValue& Function, const QJSValueList& Args, bool& Threw,
                             QJSValue& Thrown) {
  QJSValue args = fEngine->newArray(uint(Args.size()));
  for (int i = 0; i < Args.size(); ++i) args.setProperty(quint32(i), Args.at(i));
  const QJSValue r = fInvoke.call({Function, args});
  // An interrupted engine ends the call before the catch could run.
  if (r.isError() || fEngine->isInterrupted()) {
    Threw = true;
    Thrown = r;
    return QJSValue();
  }
  Threw = r.hasOwnProperty(QStringLiteral("e"));
  if (Threw) {
    Thrown = r.property(QStringLiteral("e"));
    return QJSValue();
  }
  return r.property(QStringLiteral("v"));
}

// ---------------------------------------------------------------------------
// Handles: every way in from the script. Nothing thrown here may reach the
// engine; failures are thrown into it as script errors instead.

namespace {

// Runs a host-object call with the break poll. A failure gives the error for
// the proxy code to throw (thrown from here, the engine can lose it on its
// way through the proxy); success gives Value.
template <class F>
QJSValue hostCall(TScriptBridge* bridge, F&& f) {
  if (!bridge || !bridge->Host()) return QJSValue();
  THostCall call(bridge);
  if (!call.GoOn()) return bridge->Error(E_ABORT, QStringLiteral("User break!"));
  QJSValue value;
  HRESULT r = S_OK;
  try {
    r = f(value);
  } catch (const std::exception& e) {
    SetLastHostMessage(messageOf(e));
    r = E_FAIL;
  } catch (...) {
    SetLastHostMessage(QStringLiteral("Unknown error"));
    r = E_FAIL;
  }
  if (r == S_OK) return value;
  QString message = TakeLastHostMessage();
  // These codes keep no message of their own; any left is an older one's.
  if (r == DISP_E_UNKNOWNNAME || r == DISP_E_BADINDEX) message.clear();
  return bridge->Error(r, message);
}

}  // namespace

QJSValue TScriptletHandle::Out(const TScriptValue& Value) const {
  if (VarScriptlet(Value) == fScriptlet) return fBridge->SelfMark();
  return fBridge->ToHandleValue(Value);
}

QJSValue TScriptletHandle::get(const QString& name) {
  TScriptBridge* b = fBridge;
  const QJSValue r = hostCall(b, [&](QJSValue& out) -> HRESULT {
    int d = 0;
    HRESULT r = fScriptlet->GetIDsOfNames(name, d);
    if (r != S_OK) return r;
    if (TScriptlet::IsMethodNumber(d)) {
      out = b->MethodMark();
      return S_OK;
    }
    TScriptValue v;
    r = fScriptlet->Invoke(d, TScriptlet::DISPATCH_PROPERTYGET, {}, &v);
    if (r == S_OK) out = Out(v);
    return r;
  });
  if (b && r.isError()) b->SetLookupError(r);
  return r;
}

QJSValue TScriptletHandle::member(const QString& name) {
  return hostCall(fBridge, [&](QJSValue& out) -> HRESULT {
    int d = 0;
    const HRESULT r = fScriptlet->GetIDsOfNames(name, d);
    out = QJSValue(d);
    return r;
  });
}

QJSValue TScriptletHandle::call(int member, const QJSValue& args) {
  TScriptBridge* b = fBridge;
  return hostCall(b, [&](QJSValue& out) -> HRESULT {
    TScriptArgs list;
    const int n = args.property(QStringLiteral("length")).toInt();
    list.reserve(n);
    for (int i = 0; i < n; ++i) list.append(b->FromJS(args.property(quint32(i))));
    TScriptValue v;
    const HRESULT r = fScriptlet->Invoke(member, TScriptlet::DISPATCH_METHOD, list, &v);
    if (r == S_OK) out = Out(v);
    return r;
  });
}

QJSValue TScriptletHandle::put(const QString& name, const QJSValue& value) {
  TScriptBridge* b = fBridge;
  return hostCall(b, [&](QJSValue&) -> HRESULT {
    int d = 0;
    const HRESULT r = fScriptlet->GetIDsOfNames(name, d);
    if (r != S_OK) return r;
    return fScriptlet->Invoke(d, TScriptlet::DISPATCH_PROPERTYPUT, {b->FromJS(value)}, nullptr);
  });
}

bool TScriptletHandle::has(const QString& name) {
  if (!fBridge || !fBridge->Host()) return false;
  int d = 0;
  const bool found = fScriptlet->GetIDsOfNames(name, d) == S_OK;
  TakeLastHostMessage();
  return found;
}

// ---------------------------------------------------------------------------
// Watchdog

qint64 TScriptWatchdog::Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TScriptWatchdog::~TScriptWatchdog() {
  {
    std::lock_guard<std::mutex> lock(fMutex);
    fStop = true;
  }
  fWake.notify_all();
  if (fThread.joinable()) fThread.join();
}

void TScriptWatchdog::Arm(int Ms) {
  std::lock_guard<std::mutex> lock(fMutex);
  fDeadline.store(Now() + qint64(Ms) * 1000000);
  fPaused.store(false);
  if (!fThread.joinable()) fThread = std::thread([this] { Loop(); });
  if (!fArmed) {
    fArmed = true;
    fWake.notify_all();
  }
}

void TScriptWatchdog::Disarm() {
  std::lock_guard<std::mutex> lock(fMutex);
  fArmed = false;
}

void TScriptWatchdog::Resume(int Ms) {
  // The deadline first: the thread reads the pause flag before the deadline.
  fDeadline.store(Now() + qint64(Ms) * 1000000);
  fPaused.store(false);
}

void TScriptWatchdog::Loop() {
  std::unique_lock<std::mutex> lock(fMutex);
  while (!fStop) {
    if (!fArmed) {
      fWake.wait(lock);
      continue;
    }
    const bool paused = fPaused.load();
    const qint64 deadline = fDeadline.load();
    const qint64 now = Now();
    if (paused || now < deadline) {
      // While a host call runs the deadline moves on when it returns.
      const qint64 wait = paused ? 50000000 : deadline - now;
      fWake.wait_for(lock, std::chrono::nanoseconds(wait));
      continue;
    }
    fFired.store(true);
    fArmed = false;
    fEngine->setInterrupted(true);
  }
}
