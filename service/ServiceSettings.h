#pragma once

#include <QByteArray>
#include <QString>

namespace vx {

// How the client reaches and trusts the access-control service. The service
// runs on this machine and is reached at 127.0.0.1 with a certificate usually
// issued for the machine's name, so the trust is configured: a CA file, the name
// the certificate must carry, or a pinned SHA-256 fingerprint of it. The
// certificate is verified in every case.
struct ServiceSettings {
  // Host, optionally with ":port" (VX_SERVICE_ADDRESS, default "127.0.0.1").
  QString Address = QStringLiteral("127.0.0.1");
  // PEM file of the CAs to trust instead of the system's (VX_SERVICE_CA).
  QString CaFile;
  // Name expected in the certificate instead of the host (VX_SERVICE_PEER_NAME).
  QString PeerName;
  // SHA-256 of the server certificate (DER), hex with or without colons
  // (VX_SERVICE_PIN). Set, it must match, and it stands in for the chain and name.
  QString Pin;
  // XML namespace of the service's operations; the SOAP actions derive from it
  // (VX_SERVICE_NAMESPACE).
  QString Namespace = defaultNamespace();
  // Namespace of the operator contract, the service framework's placeholder
  // (VX_SERVICE_OPERATOR_NAMESPACE).
  QString OperatorNamespace = defaultOperatorNamespace();
  // Time-outs in ms (VX_SERVICE_CONNECT_TIMEOUT, VX_SERVICE_SEND_TIMEOUT,
  // VX_SERVICE_RECEIVE_TIMEOUT).
  int ConnectTimeout = 2000;
  int SendTimeout = 180000;
  int ReceiveTimeout = 300000;
  // Largest reply taken, in bytes, headers included (VX_SERVICE_MAX_REPLY_SIZE).
  qint64 MaxReplySize = qint64(64) * 1024 * 1024;

  static QString defaultNamespace() { return QStringLiteral("http://quellmark.com/vexmora"); }
  static QString defaultOperatorNamespace() { return QStringLiteral("http://tempuri.org/"); }
  static ServiceSettings fromEnvironment();
  // The pin as raw bytes; empty when no pin is set or it is malformed.
  QByteArray pinBytes() const;
};

}  // namespace vx
