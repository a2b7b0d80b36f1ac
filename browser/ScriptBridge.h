#pragma once

// The glue between a host and its QJSEngine (used by browser/Script only):
// scriptlets reach the engine as handles, and the proxy code of the bridge
// turns each handle into a JS Proxy whose traps call the handle.

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "browser/Script.h"

class QJSEngine;

class TScriptBridge : public QObject {
  Q_OBJECT
 public:
  TScriptBridge(TCustomScript* Host, QJSEngine* Engine);

  TCustomScript* Host() const { return fHost; }
  void DetachHost() { fHost = nullptr; }
  QJSEngine* Engine() const { return fEngine; }

  // The scriptlet as the script sees it: a proxy.
  QJSValue Wrap(const TScriptletRef& Scriptlet);
  // A value for the proxy code: scriptlets as handles, which it wraps.
  QJSValue ToHandleValue(const TScriptValue& Value);
  // A value for script code called from C++: scriptlets as proxies.
  QJSValue ToScriptValue(const TScriptValue& Value);
  TScriptValue FromJS(const QJSValue& Value);

  // The error of a failed host call: the code's text as message, the code as
  // `number`, the host object's message beside it.
  QJSValue Error(HRESULT Code, const QString& HostMessage);
  // Calls a function; Threw tells whether it threw, and what.
  QJSValue Call(const QJSValue& Function, const QJSValueList& Args, bool& Threw, QJSValue& Thrown);
  const QJSValue& MethodMark() const { return fMark; }
  // What a member answers when its value is the scriptlet itself.
  const QJSValue& SelfMark() const { return fSelf; }
  // The engine loses an error thrown while it looks a member up for a call
  // (`host.nothing()` becomes "Property 'nothing' of object Error: ... is not a
  // function"): the last error of a lookup is kept, so the host can report the
  // error itself.
  void SetLookupError(const QJSValue& Error) { fLookupError = Error; }
  QJSValue TakeLookupError() { return std::exchange(fLookupError, QJSValue()); }

 private:
  QJSValue NewHandle(const TScriptletRef& Scriptlet);

  TCustomScript* fHost;
  QJSEngine* fEngine;
  QJSValue fMark;
  QJSValue fSelf;
  QJSValue fWrap;
  QJSValue fInvoke;
  QJSValue fLookupError;
};

// One scriptlet as the engine holds it. Owned by the engine: when the script
// lets go of the proxy, the handle and with it its reference to the
// scriptlet go too.
class TScriptletHandle : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString name READ name CONSTANT)
 public:
  TScriptletHandle(TScriptBridge* Bridge, TScriptletRef Scriptlet)
      : fBridge(Bridge), fScriptlet(std::move(Scriptlet)) {}
  const TScriptletRef& Scriptlet() const { return fScriptlet; }
  QString name() const { return fScriptlet->GetName(); }

  // Each answers a failure with the error the proxy code throws. get: a
  // property's value, or the bridge's method mark for a method; member: a
  // member number.
  Q_INVOKABLE QJSValue get(const QString& name);
  Q_INVOKABLE QJSValue member(const QString& name);
  Q_INVOKABLE QJSValue call(int member, const QJSValue& args);
  Q_INVOKABLE QJSValue put(const QString& name, const QJSValue& value);
  Q_INVOKABLE bool has(const QString& name);

 private:
  QJSValue Out(const TScriptValue& Value) const;

  QPointer<TScriptBridge> fBridge;
  TScriptletRef fScriptlet;
};

// Interrupts the engine when the script has run too long without calling a
// host object. The GUI thread arms it at the start of a run, pauses it during
// host calls and re-arms it when they return; its thread only ever calls
// QJSEngine::setInterrupted, which is thread-safe.
class TScriptWatchdog {
 public:
  explicit TScriptWatchdog(QJSEngine* Engine) : fEngine(Engine) {}
  ~TScriptWatchdog();
  TScriptWatchdog(const TScriptWatchdog&) = delete;
  TScriptWatchdog& operator=(const TScriptWatchdog&) = delete;

  void Arm(int Ms);
  void Disarm();
  void Pause() { fPaused.store(true); }
  void Resume(int Ms);
  bool Fired() const { return fFired.load(); }
  void ClearFired() { fFired.store(false); }

 private:
  void Loop();
  static qint64 Now();

  QJSEngine* fEngine;
  std::mutex fMutex;
  std::condition_variable fWake;
  bool fStop = false;
  bool fArmed = false;
  std::atomic<qint64> fDeadline{0};
  std::atomic<bool> fPaused{false};
  std::atomic<bool> fFired{false};
  std::thread fThread;
};
