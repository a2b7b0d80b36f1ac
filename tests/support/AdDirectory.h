#pragma once

// Test data of the "ad" slapd (TestServers::ad()): users and groups as a
// domain controller holds them, with SIDs in both forms: the binary objectSid
// as the first value and its text as a second, which the slapd finds
// "(objectSid=S-1-...)" by.

#include <QString>
#include <QStringList>

#include "accounts/ADSecurity.h"
#include "support/AdLdif.h"

namespace vxtest {

// The domain SID of the "ad" slapd's seed (tests/fixtures/ad-seed.ldif).
inline const QString kAdDomainSid = QStringLiteral("S-1-5-21-1004336348-1177238915-682003330");

inline QString adSidLdif(const QString& sid) {
  return ldifValue("objectSid", SidBytes(sid)) + "objectSid: " + sid + "\n";
}

// A group; sid and members may be empty.
inline QString adGroupLdif(const QString& dn, const QString& cn, qint32 groupType,
                           const QString& sid = {}, const QStringList& members = {}) {
  QString s = "dn: " + dn + "\nobjectClass: top\nobjectClass: group\nobjectCategory: group\ncn: " +
              cn + "\nsAMAccountName: " + cn + "\ngroupType: " + QString::number(groupType) + "\n";
  if (!sid.isEmpty()) s += adSidLdif(sid);
  for (const QString& m : members) s += "member: " + m + "\n";
  return s + "\n";
}

// A user with the object classes a domain controller gives it; `more` is
// LDIF lines of further attributes.
inline QString adAccountLdif(const QString& dn, const QString& cn, const QString& sid = {},
                             const QString& more = {}) {
  QString s = "dn: " + dn +
              "\nobjectClass: top\nobjectClass: person\nobjectClass: organizationalPerson\n"
              "objectClass: user\nobjectCategory: person\ncn: " +
              cn + "\nsAMAccountName: " + cn + "\n";
  if (!sid.isEmpty()) s += adSidLdif(sid);
  return s + more + "\n";
}

}  // namespace vxtest
