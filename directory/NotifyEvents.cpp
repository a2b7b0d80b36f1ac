#include "directory/NotifyEvents.h"

#include <algorithm>

TCustomEvents::TCustomEvents() : FAlive(std::make_shared<bool>(true)) {}

TCustomEvents::~TCustomEvents() {
  *FAlive = false;
}

void TCustomEvents::AddItem(const TNotifyEvent& method) {
  Items.push_back(Item{method, FNextSerial++});
}

int TCustomEvents::IndexOf(const TNotifyEvent& method) const {
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i].event == method) return static_cast<int>(i);
  return -1;
}

void TCustomEvents::DeleteItem(const TNotifyEvent& method) {
  const int i = IndexOf(method);
  if (i >= 0) Items.erase(Items.begin() + i);
}

void TNotifyEvents::Execute(void* Sender) {
  // Walk a snapshot of the serials, last added first, and look each one up
  // again before calling: handlers removed meanwhile are skipped, the rest
  // run once whatever the list went through.
  std::vector<unsigned long long> pending;
  pending.reserve(Items.size());
  for (auto it = Items.rbegin(); it != Items.rend(); ++it) pending.push_back(it->serial);
  const std::shared_ptr<bool> alive = FAlive;
  for (unsigned long long serial : pending) {
    auto it = std::find_if(Items.begin(), Items.end(),
                           [serial](const Item& item) { return item.serial == serial; });
    if (it == Items.end()) continue;
    const TNotifyEvent handler = it->event;  // the call may change Items
    handler(Sender);
    if (!*alive) return;
  }
}
