#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "service/ServiceSettings.h"

namespace vx {

struct HttpsRequest {
  QUrl Url;  // https only
  QList<std::pair<QByteArray, QByteArray>> Headers;
  QByteArray Body;
  int ConnectTimeout = 2000;    // ms until the TCP connection stands
  int SendTimeout = 180000;     // ms for the TLS handshake and writing the request
  int ReceiveTimeout = 300000;  // ms the whole reply may take, from the end of the request
};

struct HttpsResponse {
  int Status = 0;
  QByteArray Reason;
  QList<std::pair<QByteArray, QByteArray>> Headers;
  QByteArray Body;
  QByteArray header(const QByteArray& name) const;
};

// POSTs over one kept-alive HTTPS connection. The exchange runs on the calling
// thread, blocking, so a call costs no more than its round trip; any thread may
// call, and calls from several threads run one after the other. The connection
// belongs to no thread: each caller in turn blocks in it.
//
// Each wait blocks once, for all the time it may take, except on the main
// thread of a program with windows: there it lets their events through every
// 40 ms (QCoreApplication::processEvents), and a call made from one of them
// while this thread's call waits fails at once. Every wait and send first asks
// the kernel to acknowledge at once what comes in: a server that writes a
// reply's head and body apart, without TCP_NODELAY, holds the body until the
// head is acknowledged.
//
// The TLS configuration and the trusted CAs are read once, at the first call.
// Every new connection, a resumed one too, passes the certificate check
// before a byte of a request goes out: chain and name against the configured
// CAs and peer name, or the pinned fingerprint, and the validity period of the
// certificates at that moment (a resumed TLS session shows no certificate to
// the library's own check, but it can still have expired).
//
// Keep-alive and re-sending, the whole rule:
// - A connection is kept after a complete reply, unless the reply asks to close
//   it ("Connection: close", HTTP/1.0 without keep-alive), its body ends only
//   with the connection, or more bytes came than the reply holds.
// - Any failure of a call (time-out, abort, malformed or oversized reply, lost
//   connection) closes its connection.
// - Before a request is written, a kept connection that was found closed (the
//   server ended it while it was idle, or sent something unasked) is dropped,
//   and the request goes over a new one, which offers the last TLS session for
//   resumption.
// - Once any byte of a request was written, a failure of its connection fails
//   the call: the request is never written again, because assignments and
//   moves are not idempotent. The caller decides what to do.
class HttpsClient {
 public:
  explicit HttpsClient(const ServiceSettings& trust);
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // Blocks until the reply is complete; throws ESoapHttpError on any failure
  // (connection, certificate, time-out, malformed reply). HTTP errors are
  // returned with their status.
  HttpsResponse post(const HttpsRequest& request);

  // post() in two steps on the same connection, so that the caller can work
  // while the server answers: begin() writes the request and returns once its
  // last byte went out; finish() reads the reply (its time-out counted from
  // the end of the request, as post() counts it) and returns what post()
  // would have, or throws what post() would have thrown, a failure of begin()
  // too. Every rule above holds for the pair as for one post(); while
  // finish() waits, events go through as they do for post().
  //
  // One request at a time is pending. A post() or begin() made meanwhile
  // first reads the pending reply and keeps it (or its failure) for finish(),
  // so that requests and replies keep their order on the connection; a
  // begin() drops a kept reply nobody finished. finish() without a pending
  // request throws ESoapHttpError.
  void begin(const HttpsRequest& request);
  HttpsResponse finish();
  // Forgets the pending request without reading its reply: its connection is
  // closed, as after a failure.
  void discard();

  // Ends the pending request (its connection is closed, its post() throws) and
  // refuses every later one; callable from any thread.
  void abort();

  struct Session;  // the TLS set-up and the kept connection
  struct Pending;  // the request begin() wrote, or the reply kept for finish()

 private:
  // Reads the pending reply, if one is still on the connection, into FPending.
  void settle();

  std::atomic<bool> FAborted{false};
  std::mutex FCallLock;  // one request at a time; guards the session but for its live descriptor
  std::atomic<std::thread::id> FCaller{};  // the thread whose call holds FCallLock
  std::unique_ptr<Session> FSession;
  std::unique_ptr<Pending> FPending;  // guarded by FCallLock
};

}  // namespace vx
