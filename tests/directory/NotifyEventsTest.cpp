#include <gtest/gtest.h>

#include <QString>
#include <memory>

#include "directory/NotifyEvents.h"

namespace {

// Records calls into a shared log; some handlers change the list they run in.
struct Listener {
  Listener(QString n, QString* l) : name(std::move(n)), log(l) {}
  void Notify(void* sender) {
    *log += name;
    lastSender = sender;
  }
  void NotifyAndLeave(void*) {
    *log += name;
    events->Delete(this, &Listener::NotifyAndLeave);
  }
  void NotifyAndRemoveOther(void*) {
    *log += name;
    events->Delete(other, &Listener::Notify);
  }
  void NotifyAndRemoveMany(void*) {
    *log += name;
    for (Listener* l : victims) events->Delete(l, &Listener::Notify);
  }
  void NotifyAndAdd(void*) {
    *log += name;
    events->Add(other, &Listener::Notify);
  }
  void NotifyAndDestroy(void*) {
    *log += name;
    owned.reset();
  }

  QString name;
  QString* log;
  void* lastSender = nullptr;
  TNotifyEvents* events = nullptr;
  Listener* other = nullptr;
  std::vector<Listener*> victims;
  std::unique_ptr<TNotifyEvents> owned;
};

TEST(NotifyEvents, RunsLastAddedFirstWithTheSender) {
  QString log;
  Listener a("A", &log), b("B", &log), c("C", &log);
  TNotifyEvents events;
  events.Add(&a, &Listener::Notify);
  events.Add(&b, &Listener::Notify);
  events.Add(&c, &Listener::Notify);
  int sender = 0;
  events.Execute(&sender);
  EXPECT_EQ(log, "CBA");
  EXPECT_EQ(a.lastSender, &sender);
  EXPECT_EQ(events.Count(), 3);
}

TEST(NotifyEvents, AddAndDeleteMatchObjectAndMethodAsAPair) {
  QString log;
  Listener a("A", &log), b("B", &log);
  TNotifyEvents events;
  events.Add(&a, &Listener::Notify);
  events.Add(&b, &Listener::Notify);
  events.Add(&a, &Listener::Notify);  // twice: runs twice
  events.Execute(nullptr);
  EXPECT_EQ(log, "ABA");

  // Never added: the same object with another method, another object.
  events.Delete(&a, &Listener::NotifyAndLeave);
  Listener z("Z", &log);
  events.Delete(&z, &Listener::Notify);
  EXPECT_EQ(events.Count(), 3);

  // One Delete removes the first occurrence only.
  events.Delete(&a, &Listener::Notify);
  EXPECT_EQ(events.Count(), 2);
  log.clear();
  events.Execute(nullptr);
  EXPECT_EQ(log, "AB");
  EXPECT_TRUE(TNotifyEvent(&a, &Listener::Notify) == TNotifyEvent(&a, &Listener::Notify));
  EXPECT_FALSE(TNotifyEvent(&a, &Listener::Notify) == TNotifyEvent(&b, &Listener::Notify));
}

// Handlers that change the list while it runs: every handler present at the
// start runs once unless it was removed before its turn; nothing is skipped
// and nothing runs twice.
TEST(NotifyEvents, HandlersMayChangeTheListWhileItRuns) {
  {  // Removing itself does not stop the handlers added before it.
    QString log;
    Listener a("A", &log), b("B", &log), c("C", &log);
    TNotifyEvents events;
    b.events = &events;
    events.Add(&a, &Listener::Notify);
    events.Add(&b, &Listener::NotifyAndLeave);
    events.Add(&c, &Listener::Notify);
    events.Execute(nullptr);
    EXPECT_EQ(log, "CBA");
    EXPECT_EQ(events.Count(), 2);
  }
  {  // Removing one that has not run yet: it does not run, the others all do.
    QString log;
    Listener a("A", &log), b("B", &log), c("C", &log), d("D", &log);
    TNotifyEvents events;
    c.events = &events;
    c.other = &b;
    events.Add(&a, &Listener::Notify);
    events.Add(&b, &Listener::Notify);
    events.Add(&c, &Listener::NotifyAndRemoveOther);
    events.Add(&d, &Listener::Notify);
    events.Execute(nullptr);
    EXPECT_EQ(log, "DCA");
  }
  {  // Removing several, including ones that already ran.
    QString log;
    Listener a("A", &log), b("B", &log), c("C", &log), d("D", &log), e("E", &log);
    TNotifyEvents events;
    c.events = &events;
    c.victims = {&a, &d, &e};
    events.Add(&a, &Listener::Notify);
    events.Add(&b, &Listener::Notify);
    events.Add(&c, &Listener::NotifyAndRemoveMany);
    events.Add(&d, &Listener::Notify);
    events.Add(&e, &Listener::Notify);
    events.Execute(nullptr);
    EXPECT_EQ(log, "EDCB");
    EXPECT_EQ(events.Count(), 2);
  }
  {  // A handler added during the run waits for the next one.
    QString log;
    Listener a("A", &log), b("B", &log);
    TNotifyEvents events;
    a.events = &events;
    a.other = &b;
    events.Add(&a, &Listener::NotifyAndAdd);
    events.Execute(nullptr);
    EXPECT_EQ(log, "A");
    log.clear();
    events.Execute(nullptr);
    EXPECT_EQ(log, "BA");
  }
}

TEST(NotifyEvents, HandlerMayDestroyTheList) {
  QString log;
  Listener a("A", &log), b("B", &log);
  b.owned = std::make_unique<TNotifyEvents>();
  TNotifyEvents* events = b.owned.get();
  events->Add(&a, &Listener::Notify);
  events->Add(&b, &Listener::NotifyAndDestroy);
  events->Execute(nullptr);
  EXPECT_EQ(log, "B");
  EXPECT_EQ(b.owned, nullptr);
}

}  // namespace
