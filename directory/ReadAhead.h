#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>

class TLDAPSession;

namespace vx {

// The base reads of entries that a walk is about to read one after another,
// sent before it asks for them: while it handles one entry, the reads of the
// next ones travel and the server answers them. At most a window of them is in
// flight; each one taken sends the next. Only message ids are kept: libldap
// holds the answers until they are taken or abandoned.
//
// An entry read with its operational attributes too (a session that has some)
// has two reads, the user attributes first, as TLDAPSession::ReadEntry makes
// them.
class TReadAhead {
 public:
  static constexpr int kWindow = 16;
  // Sends one read of Dn; its message id, or 0 when it could not be sent.
  using Send = std::function<int(const QString& Dn, bool Operational)>;
  using Abandon = std::function<void(int MsgId)>;

  TReadAhead(Send send, Abandon abandon, int window = kWindow);
  ~TReadAhead() = default;
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // The walk reads these entries next, in this order. What was queued before
  // is abandoned.
  void start(const QStringList& Dns, bool Operational);
  // The message id of the read of Dn sent ahead, when it is the read expected
  // next; it is the caller's from now on, and the window is refilled. 0 for
  // any other read (another caller, or one that could not be sent ahead): the
  // caller sends its own, and the queue stays as it is unless Dn was next.
  [[nodiscard]] int take(const QString& Dn, bool Operational);
  // The read of Dn failed: what is left of that entry (its operational read)
  // is abandoned; the next entries go on.
  void drop(const QString& Dn);
  // Abandons every read in flight; nothing is queued after it.
  void clear();
  // The connection went with what was in flight: nothing is abandoned.
  void forget();

  [[nodiscard]] int inFlight() const { return sent_; }
  [[nodiscard]] bool empty() const { return queue_.empty(); }

 private:
  struct Request {
    QString dn;
    bool operational = false;
    int msgid = 0;  // 0 while not sent
  };
  void fill();
  void popFront();

  Send send_;
  Abandon abandon_;
  int window_;
  // In the walk's order; the first sent_ of them are in flight.
  std::deque<Request> queue_;
  int sent_ = 0;
  // A send failed: the connection is likely gone, and the reads are left to
  // the walk, which then meets the error as before.
  bool stalled_ = false;
};

}  // namespace vx

// The walk of one level: the entries it will read are read ahead while it
// lives; whatever is still in flight when it ends (the level done, a stop, an
// error) is abandoned, so that nothing is left for the next request.
class TReadAheadScope {
 public:
  TReadAheadScope(TLDAPSession* Session, const QStringList& Dns);
  ~TReadAheadScope();
  TReadAheadScope(const TReadAheadScope&) = delete;
  TReadAheadScope& operator=(const TReadAheadScope&) = delete;

 private:
  TLDAPSession* fSession;
};
