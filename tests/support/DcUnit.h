#pragma once

// A top-level unit of a test's own on the Samba domain controller
// (TestServers::addc()), removed with everything below it at the end: the
// tests of the DC run side by side on one directory.

#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "support/TestServers.h"

namespace vxtest {

// An LDIF line, always base64 (Cyrillic names, binary photos).
inline QString dcLdifLine(const QString& name, const QByteArray& v) {
  return name + ":: " + QString::fromLatin1(v.toBase64()) + "\n";
}
inline QString dcLdifLine(const QString& name, const QString& v) {
  return dcLdifLine(name, v.toUtf8());
}

// samba-tool against the DC as its administrator; false with its output.
inline bool dcSambaTool(const QStringList& args, QString* output) {
  const TestServers& dc = TestServers::addc();
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("samba-tool", args + QStringList{"-H", "ldap://" + dc.ldapHost(), "-U",
                                           "Administrator%" + dc.adminPassword()});
  p.waitForFinished(120000);
  if (output) *output = QString::fromUtf8(p.readAll());
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The SID of an account ("S-1-5-21-..."); empty when it cannot be read.
inline QString dcSid(const QString& sam) {
  QString out;
  if (!dcSambaTool({"user", "show", sam, "--attributes=objectSid"}, &out)) return {};
  for (const QString& line : out.split('\n'))
    if (line.startsWith("objectSid: ")) return line.mid(11).trimmed();
  return {};
}

// Adds the ACEs of `sddl` ("(OD;;RP;<guid>;;<sid>)") to an entry's DACL.
inline bool dcAddAces(const QString& dn, const QString& sddl, QString* output) {
  return dcSambaTool({"dsacl", "set", "--objectdn=" + dn, "--sddl=" + sddl}, output);
}

class DcUnit {
 public:
  explicit DcUnit(const QString& prefix)
      : tag_(QUuid::createUuid().toString(QUuid::Id128).left(8)),
        name_(prefix + " " + tag_),
        dn_("OU=" + name_ + "," + TestServers::addc().baseDn()) {}
  ~DcUnit() {
    if (!created_) return;
    const TestServers& dc = TestServers::addc();
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("LDAPTLS_CACERT", dc.caFile());
    p.setProcessEnvironment(e);
    p.start("ldapdelete",
            {"-r", "-x", "-H", dc.ldapUri(), "-D", dc.adminDn(), "-w", dc.adminPassword(), dn_});
    p.waitForFinished(60000);
  }
  DcUnit(const DcUnit&) = delete;
  DcUnit& operator=(const DcUnit&) = delete;

  // Eight characters that make names of this unit unique (sAMAccountName).
  const QString& tag() const { return tag_; }
  const QString& name() const { return name_; }
  const QString& dn() const { return dn_; }
  QString rdn() const { return "OU=" + name_; }

  // Adds the unit itself; false with ldapmodify's output.
  bool create(QString* output) {
    created_ = ldapModify(TestServers::addc(), unitLdif(dn_, name_), output);
    return created_;
  }
  // Renames the unit (its "ou" follows, as on a domain controller); the unit
  // removed at the end is the renamed one.
  bool rename(const QString& name, QString* output) {
    const QString dn = "OU=" + name + "," + TestServers::addc().baseDn();
    if (!ldapModify(TestServers::addc(),
                    "dn: " + dn_ + "\nchangetype: modrdn\n" + dcLdifLine("newrdn", "OU=" + name) +
                        "deleteoldrdn: 1\n\n",
                    output, false))
      return false;
    name_ = name;
    dn_ = dn;
    return true;
  }

  static QString unitLdif(const QString& dn, const QString& name) {
    return "dn: " + dn + "\nobjectClass: organizationalUnit\n" + dcLdifLine("ou", name) + "\n";
  }
  static QString userLdif(const QString& dn, const QString& sam,
                          const QList<QPair<QString, QString>>& attrs, int uac = 512,
                          const QByteArray& photo = {}) {
    QString s = "dn: " + dn + "\nobjectClass: user\nsAMAccountName: " + sam +
                "\nuserAccountControl: " + QString::number(uac) + "\n";
    for (const auto& a : attrs) s += dcLdifLine(a.first, a.second);
    if (!photo.isEmpty()) s += dcLdifLine("thumbnailPhoto", photo);
    return s + "\n";
  }

 private:
  QString tag_;
  QString name_;
  QString dn_;
  bool created_ = false;
};

}  // namespace vxtest
