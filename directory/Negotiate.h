#pragma once

#include <QString>
#include <memory>

// The Kerberos credentials of one Negotiate (SASL GSSAPI) bind, held for as
// long as the bind runs on this thread.
// - With a user name or a password: initial credentials for that principal are
//   got from the KDC into a private memory cache, which the GSSAPI mechanism
//   of this thread uses until the object ends. A name without a realm gets the
//   default realm; a password alone is for the principal of the default cache,
//   else for the login name (as kinit chooses). The user's own caches are
//   never written.
// - With neither: the default credential cache must hold a usable ticket (the
//   logged-on user's credentials).
// Failures throw ErrLDAP with a message that names the cause (unknown
// principal, wrong password, no KDC, clock skew, no ticket, ...).
class TNegotiateCredentials {
 public:
  TNegotiateCredentials(const QString& user, const QString& password);
  ~TNegotiateCredentials();
  TNegotiateCredentials(const TNegotiateCredentials&) = delete;
  TNegotiateCredentials& operator=(const TNegotiateCredentials&) = delete;

 private:
  struct Private;
  std::unique_ptr<Private> d;
};
