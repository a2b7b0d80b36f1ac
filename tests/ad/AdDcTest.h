#pragma once

// What the tests of the Samba domain controller share (tests/fixtures/addc.sh).

#include <gtest/gtest.h>

#include "directory/LDAPClasses.h"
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
