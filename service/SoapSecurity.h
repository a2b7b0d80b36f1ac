#pragma once

// WS-Security 1.0 header that authenticates every call to the service: a time
// stamp and a user-name token with the password in plain text (it only travels
// inside the verified TLS connection).

#include <QDateTime>
#include <QString>
#include <memory>

#include "service/Soap.h"

class QXmlStreamWriter;

namespace vx::soap {
inline const QString kSecextNs = QStringLiteral(
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd");
inline const QString kUtilityNs = QStringLiteral(
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd");
}  // namespace vx::soap

// Base of SOAP headers: the must-understand flag and the actor; neither is
// written while off or empty.
class TSOAPHeader : public TRemotable {
 public:
  static const TRemotableClass Class;
  const TRemotableClass* ClassType() const override { return &Class; }
  bool MustUnderstand = false;
  QString Actor;
  // Writes the header's element; the namespaces it declares first go on the
  // envelope's Header element.
  virtual void Write(QXmlStreamWriter& w) const = 0;
  // The envelope's Header element ("s" the envelope's prefix, "i" the
  // instance namespace's) holding this header alone, as Write() gives it.
  [[nodiscard]] virtual QString EnvelopeHeader() const;
  // The same as UTF-8 bytes, as the envelope travels.
  [[nodiscard]] virtual QByteArray EnvelopeHeaderUtf8() const;
};

class Created : public TXSDateTime {
 public:
  static const TRemotableClass Class;
  using TXSDateTime::TXSDateTime;
};

class Expires : public TXSDateTime {
 public:
  static const TRemotableClass Class;
  using TXSDateTime::TXSDateTime;
};

using Id = QString;

enum class tTimestampFault { wsu_MessageExpired };

class Timestamp : public TRemotable {
 public:
  static const TRemotableClass Class;
  const TRemotableClass* ClassType() const override { return &Class; }
  std::unique_ptr<::Created> Created;
  std::unique_ptr<::Expires> Expires;
};

class AttributedString : public TRemotable {
 public:
  static const TRemotableClass Class;
  const TRemotableClass* ClassType() const override { return &Class; }
  QString Text;
  const ::Id& Id() const { return FId; }
  void SetId(const ::Id& v) {
    FId = v;
    FId_Specified = true;
  }
  bool Id_Specified() const { return FId_Specified; }

 private:
  ::Id FId;
  bool FId_Specified = false;
};

class UsernameToken : public TRemotable {
 public:
  static const TRemotableClass Class;
  const TRemotableClass* ClassType() const override { return &Class; }
  QString Username;
  QString Password;
};

class Security : public TSOAPHeader {
 public:
  static const TRemotableClass Class;
  const TRemotableClass* ClassType() const override { return &Class; }
  std::unique_ptr<::Timestamp> Timestamp;
  std::unique_ptr<::UsernameToken> UsernameToken;

  // Sets Created to `now` and Expires to `now` + 5 minutes.
  void SetTimes(const QDateTime& now);
  void Write(QXmlStreamWriter& w) const override;
  // Every call of a session sends the same header but for its two time
  // stamps: the rest is written once and kept while the token and the flags
  // stay as they were. Not for two threads at once.
  [[nodiscard]] QString EnvelopeHeader() const override;
  [[nodiscard]] QByteArray EnvelopeHeaderUtf8() const override;

 private:
  struct Text {
    bool valid = false;
    bool mustUnderstand = false;
    bool token = false;
    QString actor, username, password;
    QString head, between, tail;  // around Created and Expires
    QByteArray headUtf8, betweenUtf8, tailUtf8;
  };
  // The kept text, made again when the token or the flags have changed;
  // false when the time stamps cannot be cut out of it.
  bool keepText(const QString& created, const QString& expires) const;
  bool textIsCurrent() const;
  mutable Text FText;
};

// The header for one session: must-understand off, the given credentials
// (the caller decides what is trimmed) and times taken from `now`.
std::unique_ptr<Security> NewSecurityHeader(const QString& login, const QString& password,
                                            const QDateTime& now);

// The registrations of this unit, made once.
void RegisterSoapSecurityTypes();
