/*
 * Keeps a queue of expected reads whose first sent_ requests are in flight. start queues them,
 * take hands over the front one and widens the window, and fill sends more. TReadAheadScope ties
 * such a queue in the session to one walk.
 */
#include "directory/ReadAhead.h"

#include <algorithm>
#include <utility>

#include "directory/LDAPClasses.h"

namespace vx {

TReadAhead::TReadAhead(Send send, Abandon abandon, int window, int open, int steady)
    : send_(std::move(send)),
      abandon_(std::move(abandon)),
      window_(window),
      open_(open),
      steady_(steady) {}

void TReadAhead::start(const QStringList& Dns, bool Operational) {
  clear();
  for (const QString& dn : Dns) {
    queue_.push_back({dn, false, 0});
    if (Operational) queue_.push_back({dn, true, 0});
  }
  fill();
}

void TReadAhead::fill() {
  while (!stalled_ && sent_ < open_ && size_t(sent_) < queue_.size()) {
    Request& r = queue_[size_t(sent_)];
    r.msgid = send_(r.dn, r.operational);
    if (r.msgid == 0) {
      stalled_ = true;
      return;
    }
    ++sent_;
  }
}

void TReadAhead::popFront() {
  if (queue_.front().msgid != 0) --sent_;
  queue_.pop_front();
}

int TReadAhead::take(const QString& Dn, bool Operational) {
  if (queue_.empty()) return 0;
  const Request& next = queue_.front();
  // Both name and read type must match the front, so a stray read leaves the order intact.
  if (next.operational != Operational || next.dn != Dn) return 0;
  const int msgid = next.msgid;
  popFront();
  calm_ = clean_ ? calm_ + 1 : 0;
  // With the defaults, the first take after a write leaves calm_ at 0 and the ninth brings it to
  // 8: open_ goes from 0 to 1, then 2, 4, 8 and 16 on the next takes.
  if (calm_ >= steady_) open_ = std::min(window_, std::max(1, open_ * 2));
  clean_ = true;
  fill();
  return msgid;
}

void TReadAhead::drop(const QString& Dn) {
  while (!queue_.empty() && queue_.front().dn == Dn) {
    if (queue_.front().msgid != 0) abandon_(queue_.front().msgid);
    popFront();
  }
  fill();
}

void TReadAhead::clear() {
  for (int i = 0; i < sent_; ++i) abandon_(queue_[size_t(i)].msgid);
  forget();
}

void TReadAhead::wrote() {
  clean_ = false;
  calm_ = 0;
  open_ = 0;
}

void TReadAhead::forget() {
  queue_.clear();
  sent_ = 0;
  stalled_ = false;
}

}  // namespace vx

TReadAheadScope::TReadAheadScope(TLDAPSession* Session, const QStringList& Dns)
    : fSession(Session) {
  fSession->ReadAhead(Dns);
}

TReadAheadScope::~TReadAheadScope() {
  fSession->EndReadAhead();
}
