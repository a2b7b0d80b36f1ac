#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <atomic>
#include <memory>

#include "service/ServiceSettings.h"

class QThread;

namespace vx {

struct HttpsRequest {
  QUrl Url;  // https only
  QList<std::pair<QByteArray, QByteArray>> Headers;
  QByteArray Body;
  int ConnectTimeout = 2000;    // ms until the TCP connection stands
  int SendTimeout = 180000;     // ms for the TLS handshake and writing the request
  int ReceiveTimeout = 300000;  // ms of silence allowed while the reply comes in
};

struct HttpsResponse {
  int Status = 0;
  QByteArray Reason;
  QList<std::pair<QByteArray, QByteArray>> Headers;
  QByteArray Body;
  QByteArray header(const QByteArray& name) const;
};

// One POST per connection over TLS, on a thread of its own, so that any thread
// may call it and wait. The server certificate is always verified: chain and
// name against the configured CAs and peer name, or the pinned fingerprint.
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

  // Ends the pending request (its connection is closed, its post() throws) and
  // refuses every later one; callable from any thread.
  void abort();

 private:
  ServiceSettings trust_;
  std::atomic<bool> aborted_{false};
  QThread* thread_;
  class Worker;
  Worker* worker_;
};

}  // namespace vx
