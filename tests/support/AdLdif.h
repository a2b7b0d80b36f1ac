#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUuid>

#include "directory/AdGuid.h"

// LDIF of Active-Directory-like units, containers and users for the fixture's
// slapd (tests/fixtures/vx-ad.schema). RDNs are written in upper case, as a
// domain controller returns them.
namespace vxtest {

// The 16 bytes a domain controller stores for a GUID: the program's own
// order, which tests/directory/AdGuidTest.cpp holds against fixed bytes.
using vx::adGuidBytes;

inline QString ldifValue(const QString& name, const QByteArray& bytes) {
  bool plain = !bytes.isEmpty() && bytes[0] != ' ' && bytes[0] != ':' && bytes[0] != '<';
  for (char c : bytes)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) plain = false;
  if (plain) return name + ": " + QString::fromLatin1(bytes) + "\n";
  return name + ":: " + QString::fromLatin1(bytes.toBase64()) + "\n";
}

inline QString adUnitLdif(const QString& dn, const QString& ou, const QUuid& guid = QUuid()) {
  QString s = "dn: " + dn +
              "\nobjectClass: top\nobjectClass: organizationalUnit\n"
              "objectClass: adObject\nobjectCategory: organizationalUnit\n" +
              ldifValue("ou", ou.toUtf8());
  if (!guid.isNull()) s += ldifValue("objectGUID", adGuidBytes(guid));
  return s + "\n";
}

inline QString adContainerLdif(const QString& dn, const QString& cn) {
  return "dn: " + dn + "\nobjectClass: top\nobjectClass: container\nobjectCategory: container\n" +
         ldifValue("cn", cn.toUtf8()) + "\n";
}

// A user; `attrs` in order, binary values allowed. The guid is left out when null.
inline QString adUserLdif(const QString& dn, const QUuid& guid,
                          const QList<QPair<QString, QByteArray>>& attrs) {
  QString s = "dn: " + dn +
              "\nobjectClass: top\nobjectClass: person\nobjectClass: organizationalPerson\n"
              "objectClass: inetOrgPerson\nobjectClass: user\nobjectCategory: person\n";
  if (!guid.isNull()) s += ldifValue("objectGUID", adGuidBytes(guid));
  for (const auto& a : attrs) s += ldifValue(a.first, a.second);
  return s + "\n";
}

}  // namespace vxtest
