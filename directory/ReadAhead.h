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
// Reads are not sent ahead of a write the walk makes first (the id written
// back to the entry before): the server would get the requests in another
// order than the walk makes them, and a slow server would be met at another
// request than before. So each write shuts the window, and it opens again,
// doubling from one, once `steady` reads in a row were taken without a write
// between them: a walk that writes at most entries reads one entry at a time,
// as it always did; a walk that only reads has the whole window in flight.
//
// An entry read with its operational attributes too (a session that has some)
// has two reads, the user attributes first, as TLDAPSession::ReadEntry makes
// them.
class TReadAhead {
 public:
  static constexpr int kWindow = 16;
  static constexpr int kSteady = 8;
  // Sends one read of Dn; its message id, or 0 when it could not be sent.
  using Send = std::function<int(const QString& Dn, bool Operational)>;
  using Abandon = std::function<void(int MsgId)>;

  // `window`: the most in flight; `open`: in flight from the start (0: the
  // window opens with the reads taken).
  TReadAhead(Send send, Abandon abandon, int window = kWindow, int open = 0,
             int steady = kSteady);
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
  // A write is about to go out: nothing more is sent ahead until reads
  // without writes between them open the window again. What is in flight
  // stays (it went out before the write, and is not sent twice).
  void wrote();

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
  int open_;
  int steady_;
  // Reads taken in a row without a write between them.
  int calm_ = 0;
  // No write went out since the last read taken.
  bool clean_ = false;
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
