#pragma once

#include <memory>
#include <type_traits>
#include <typeinfo>
#include <vector>

// A notify handler: a method bound to an object, taking the Sender. Two
// handlers are equal when both the object and the method are the same, so a
// party can remove exactly what it added.
class TNotifyEvent {
 public:
  TNotifyEvent() = default;

  template <class T, class U>
  TNotifyEvent(T* object, void (U::*method)(void* Sender))
      : FImpl(std::make_shared<Method<U>>(static_cast<U*>(object), method)) {
    static_assert(std::is_base_of_v<U, T>, "the method must belong to the object's class");
  }

  void operator()(void* Sender) const {
    if (FImpl) FImpl->call(Sender);
  }
  explicit operator bool() const { return FImpl != nullptr; }
  bool operator==(const TNotifyEvent& other) const {
    if (!FImpl || !other.FImpl) return FImpl == other.FImpl;
    return FImpl->same(*other.FImpl);
  }

 private:
  struct Impl {
    virtual ~Impl() = default;
    virtual void call(void* sender) const = 0;
    virtual bool same(const Impl& other) const = 0;
  };
  template <class U>
  struct Method final : Impl {
    Method(U* o, void (U::*m)(void*)) : object(o), method(m) {}
    void call(void* sender) const override { (object->*method)(sender); }
    bool same(const Impl& other) const override {
      auto* o = dynamic_cast<const Method*>(&other);
      return o && o->object == object && o->method == method;
    }
    U* object;
    void (U::*method)(void*);
  };
  std::shared_ptr<const Impl> FImpl;
};

// A list of handlers that any number of parties join and leave.
class TCustomEvents {
 public:
  TCustomEvents();
  ~TCustomEvents();
  TCustomEvents(const TCustomEvents&) = delete;
  TCustomEvents& operator=(const TCustomEvents&) = delete;

  int Count() const { return static_cast<int>(Items.size()); }

 protected:
  struct Item {
    TNotifyEvent event;
    unsigned long long serial;  // tells apart two additions of the same pair
  };

  // Appends the handler; the same pair may be added more than once.
  void AddItem(const TNotifyEvent& method);
  // Position of the first item equal to the handler; -1 when none.
  int IndexOf(const TNotifyEvent& method) const;
  // Removes the first item equal to the handler; nothing when absent.
  void DeleteItem(const TNotifyEvent& method);

  std::vector<Item> Items;
  unsigned long long FNextSerial = 0;
  // Cleared by the destructor so that a running Execute notices when a
  // handler destroyed the list.
  std::shared_ptr<bool> FAlive;
};

class TNotifyEvents : public TCustomEvents {
 public:
  void Add(const TNotifyEvent& Event) { AddItem(Event); }
  template <class T, class U>
  void Add(T* object, void (U::*method)(void*)) {
    AddItem(TNotifyEvent(object, method));
  }

  // Removes one occurrence (the first added).
  void Delete(const TNotifyEvent& Event) { DeleteItem(Event); }
  template <class T, class U>
  void Delete(T* object, void (U::*method)(void*)) {
    DeleteItem(TNotifyEvent(object, method));
  }

  // Calls the handlers with Sender, last added first. A handler may add or
  // remove handlers (itself included) or destroy the list: every handler that
  // was in the list when Execute began and is still in it when its turn comes
  // runs exactly once; handlers added meanwhile wait for the next call.
  void Execute(void* Sender);
};
