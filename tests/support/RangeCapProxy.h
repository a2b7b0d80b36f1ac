#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <mutex>

#include "support/LoopbackListener.h"

// A plain LDAP proxy on 127.0.0.1 in front of a server that hands out every
// value at once (slapd, a Samba DC), which hands out the values of an
// attribute as a Windows domain controller does with its MaxValRange: an
// attribute of more than `cap` values comes as "member;range=0-<cap-1>", and
// a request for "member;range=<low>-*" (or -<high>) gets at most `cap` values
// from <low> on, named "member;range=<low>-<last>", with "*" as the last for
// the final part. The server itself gets requests without range options.
// A faulty one answers each request after the first otherwise (`Fault`).
namespace vxtest {

class RangeCapProxy {
 public:
  enum class Fault {
    None,
    OneValue,  // one value from <low> on, "range=<low>-<low>"
    Empty,     // "range=<low>-<low+cap-1>" without values
    Skip,      // the values from <low+100> on, named so
    Overlap,   // the values from <low-100> on, named so
  };
  RangeCapProxy(const QString& host, int port, int cap, Fault fault = Fault::None);
  ~RangeCapProxy();
  RangeCapProxy(const RangeCapProxy&) = delete;
  RangeCapProxy& operator=(const RangeCapProxy&) = delete;

  // A search whose base is `asked` (as the client wrote it) goes to the
  // server with the base `instead`: the client gets another entry than it
  // asked for, as from a server that mixes its entries up.
  void answerFor(const QString& asked, const QString& instead);
  // 0 when it could not listen.
  int port() const { return listener_.port(); }
  // The attribute lists of every search request the clients sent, each
  // joined by ",", in order.
  QStringList searchedAttributes() const;
  void clear();

 private:
  void serve();
  void relay(int client);

  QString host_;
  int upstreamPort_;
  int cap_;
  Fault fault_;
  QByteArray swapFrom_, swapTo_;  // set before the client connects
  mutable std::mutex lock_;
  QStringList searched_;
  LoopbackListener listener_;
};

}  // namespace vxtest
