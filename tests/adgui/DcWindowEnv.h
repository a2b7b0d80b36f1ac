#pragma once

// What the window tests against the Samba domain controller share: the
// program's folders and the start-up account on the DC, over LDAPS as the
// administrator, with the account's shipped defaults ("Chase referrals" on),
// trusting the tests' CA; and the DC's own reading of an entry.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include "directory/LDAPClasses.h"
#include "tests/gui/MainWindowEnv.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

// In initTestCase: skips where the DC cannot run (not root), fails where it
// should have started.
#define VX_QNEED_ADDC()                                                                  \
  do {                                                                                   \
    const QString vxWhy = vxtest::TestServers::addcUnavailable();                        \
    if (!vxWhy.isEmpty()) QSKIP(qPrintable(vxWhy));                                      \
    QVERIFY2(vxtest::TestServers::addc().isValid(),                                      \
             "no addc.env in the namespace: the domain controller did not start");      \
  } while (0)

namespace vxtest {

inline bool prepareDcWindow(const QTemporaryDir& home, VexmoraTestDb& db, const QString& dbPrefix,
                            const QString& base, QString* error) {
  const TestServers& dc = TestServers::addc();
  SetCertificateCaFile(dc.caFile());
  return prepareMainWindow(home, db, dbPrefix, error, base, dc);
}

// One attribute of `sam` as the DC itself reads its database (samba-tool
// turns SIDs into text); empty when it has none.
inline QString dcAttribute(const QString& sam, const QString& attribute) {
  const TestServers& dc = TestServers::addc();
  QProcess p;
  p.start("samba-tool", {"user", "show", sam, "-H", dc.value("ADDC_DIR") + "/dc/private/sam.ldb",
                         "-s", dc.value("ADDC_SMB_CONF"), "--attributes=" + attribute});
  if (!p.waitForFinished(120000)) return {};
  const QString prefix = attribute + ": ";
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n'))
    if (line.startsWith(prefix, Qt::CaseInsensitive)) return line.mid(prefix.size()).trimmed();
  return {};
}

// Every value of `attribute` of dn as ldapsearch reads it from the DC over
// LDAPS as its administrator; {"<no entry>"} when dn is not there. Values
// that are not plain text come as ": " and their base64.
inline QStringList dcValues(const QString& dn, const QString& attribute) {
  const TestServers& dc = TestServers::addc();
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LDAPTLS_CACERT", dc.caFile());
  p.setProcessEnvironment(env);
  p.start("ldapsearch", {"-x", "-LLL", "-o", "ldif-wrap=no", "-H", dc.ldapUri(), "-D",
                         dc.adminDn(), "-w", dc.adminPassword(), "-b", dn, "-s", "base",
                         "(objectClass=*)", attribute});
  if (!p.waitForFinished(120000)) return {"<no answer>"};
  if (p.exitCode() == 32) return {"<no entry>"};
  QStringList values;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).compare(attribute, Qt::CaseInsensitive) == 0)
      values << line.mid(colon + 1).trimmed();
  }
  return values;
}

// Why `dn` does not bind with `password` at the DC (simple bind over
// LDAPS); empty when it binds.
inline QString dcBindFailure(const QString& dn, const QString& password) {
  const TestServers& dc = TestServers::addc();
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LDAPTLS_CACERT", dc.caFile());
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  // A read of the root DSE: the DC knows no "Who am I?".
  p.start("ldapsearch", {"-x", "-LLL", "-H", dc.ldapUri(), "-D", dn, "-w", password, "-b", "",
                         "-s", "base", "dnsHostName"});
  if (!p.waitForFinished(120000)) return "no answer";
  const QString out = QString::fromUtf8(p.readAll()).trimmed();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? QString()
                                                                      : out.isEmpty() ? "failed" : out;
}

}  // namespace vxtest
