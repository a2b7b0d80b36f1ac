#pragma once

// What the tests of the Samba domain controller share (tests/fixtures/addc.sh).

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "directory/LDAPClasses.h"
#include "support/ScopedEnv.h"
#include "support/TestServers.h"

// Skips where the DC cannot run (not root); fails where it should have started.
#define VX_NEED_ADDC()                                                                   \
  do {                                                                                   \
    const QString vxWhy = vxtest::TestServers::addcUnavailable();                        \
    if (!vxWhy.isEmpty()) GTEST_SKIP() << vxWhy.toStdString();                           \
    ASSERT_TRUE(vxtest::TestServers::addc().isValid())                                   \
        << "no addc.env in the namespace: the domain controller did not start (addc_start)"; \
  } while (0)

namespace vxtest {

// The DC's Kerberos realm (Samba is its own KDC) and a ticket cache of the
// test's own, for Negotiate binds, for the life of the object.
class DcRealm {
 public:
  DcRealm()
      : config_("KRB5_CONFIG", TestServers::addc().value("ADDC_KRB5_CONFIG").toUtf8()),
        cache_("KRB5CCNAME", ("FILE:" + home_.filePath("krb5cc")).toUtf8()) {}
  bool isValid() const { return home_.isValid(); }

 private:
  QTemporaryDir home_;
  ScopedEnv config_;
  ScopedEnv cache_;
};

// A session to the DC over LDAPS, trusting the tests' CA, bound as `user`
// (the administrator when empty).
inline void openDcSession(TLDAPSession& l, const QString& user = {}, const QString& password = {}) {
  const TestServers& dc = TestServers::addc();
  l.SetServer(dc.ldapHost());
  l.SetPort(dc.ldapsPort());
  l.SetSSL(true);
  l.CaFile = dc.caFile();
  l.SetUser(user.isEmpty() ? dc.adminDn() : user);
  l.SetPassword(user.isEmpty() ? dc.adminPassword() : password);
  l.Base = dc.baseDn();
  l.Connect();
}

}  // namespace vxtest
