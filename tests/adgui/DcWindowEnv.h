#pragma once

// What the window tests against the Samba domain controller share: the
// check that it runs, and the DC's own reading of what they wrote.

#include <QProcess>
#include <QString>
#include <QtTest>

#include "directory/LDAPClasses.h"
#include "tests/support/TestServers.h"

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

// ldapsearch at the DC over LDAPS with `args`, trusting the tests' CA; its
// output (with its messages when `merged`), or empty when it did not end.
inline QString dcLdapsearch(const QStringList& args, int* exitCode, bool merged = false) {
  const TestServers& dc = TestServers::addc();
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LDAPTLS_CACERT", dc.caFile());
  p.setProcessEnvironment(env);
  if (merged) p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("ldapsearch", QStringList{"-x", "-LLL", "-o", "ldif-wrap=no", "-H", dc.ldapUri()} + args);
  *exitCode = -1;
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) return {};
  *exitCode = p.exitCode();
  return QString::fromUtf8(p.readAll());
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
  int code = 0;
  const QString out = dcLdapsearch({"-D", dc.adminDn(), "-w", dc.adminPassword(), "-b", dn, "-s",
                                    "base", "(objectClass=*)", attribute},
                                   &code);
  if (code == 32) return {"<no entry>"};
  if (code != 0) return {"<no answer>"};
  QStringList values;
  for (const QString& line : out.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).compare(attribute, Qt::CaseInsensitive) == 0)
      values << line.mid(colon + 1).trimmed();
  }
  return values;
}

// A value as dcValues gives it, as text: base64 ones (": ..." for any text
// that is not ASCII, such as Cyrillic names) decoded from their UTF-8.
inline QString dcText(const QString& value) {
  return value.startsWith(QLatin1String(": "))
             ? QString::fromUtf8(QByteArray::fromBase64(value.mid(2).toLatin1()))
             : value;
}

// Why `dn` does not bind with `password` at the DC (simple bind over
// LDAPS, then a read of the root DSE: the DC knows no "Who am I?"); empty
// when it binds.
inline QString dcBindFailure(const QString& dn, const QString& password) {
  int code = 0;
  const QString out =
      dcLdapsearch({"-D", dn, "-w", password, "-b", "", "-s", "base", "dnsHostName"}, &code, true);
  return code == 0 ? QString() : out.isEmpty() ? QString("failed") : out.trimmed();
}

}  // namespace vxtest
