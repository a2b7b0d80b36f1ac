#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// A hostile stand-in for a PostgreSQL server on loopback: it asks every client
// for its password in clear text and records what arrives. Without a
// certificate it refuses TLS (as a server that cannot, or a man in the middle,
// would); with one it takes TLS with that certificate. It never lets a client
// in.
namespace vxtest {

class PgStandIn {
 public:
  // `certDir` and `cert`: the server offers TLS with certDir/cert.pem and
  // certDir/cert.key; empty: it refuses TLS.
  explicit PgStandIn(const QString& certDir = {}, const QString& cert = {});
  ~PgStandIn();
  PgStandIn(const PgStandIn&) = delete;
  PgStandIn& operator=(const PgStandIn&) = delete;

  // Listens on 127.0.0.1 on a free port; false when it cannot.
  bool start();
  int port() const { return port_; }

  // The passwords that reached it, in order.
  QStringList passwords() const;
  // Clients that connected, and of them those that completed a TLS handshake.
  int connections() const { return connections_; }
  int tlsSessions() const { return tlsSessions_; }

 private:
  void serve();
  void handle(int fd);

  QString certFile_, keyFile_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> tlsSessions_{0};
  mutable std::mutex lock_;
  QStringList passwords_;
  std::thread thread_;
  struct Tls;
  std::unique_ptr<Tls> tls_;
};

}  // namespace vxtest
