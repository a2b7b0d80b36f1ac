#pragma once

#include <QFile>
#include <QString>
#include <span>

namespace vxtest {

// The people of the search benchmarks: one folder below dc=example,dc=com per
// size, "ou=s<size>", holding that many inetOrgPerson entries uid=u<n> with
// cn, sn "Number <n>", givenName, mail, telephoneNumber and title.
inline QString benchSizeOu(int size) {
  return QStringLiteral("ou=s%1,dc=example,dc=com").arg(size);
}

// Writes the root entry, ou=bench and the folders of people as LDIF.
inline void writeBenchPeople(QFile& f, std::span<const int> sizes) {
  f.write(
      "dn: dc=example,dc=com\nobjectClass: top\nobjectClass: dcObject\nobjectClass: "
      "organization\ndc: example\no: Example\n\n");
  f.write("dn: ou=bench,dc=example,dc=com\nobjectClass: organizationalUnit\nou: bench\n\n");
  for (int n : sizes) {
    const QString ou = benchSizeOu(n);
    f.write(QStringLiteral("dn: %1\nobjectClass: organizationalUnit\nou: s%2\n\n")
                .arg(ou)
                .arg(n)
                .toUtf8());
    for (int i = 0; i < n; ++i) {
      f.write(QStringLiteral("dn: uid=u%1,%2\nobjectClass: inetOrgPerson\nuid: u%1\ncn: User "
                             "%1\nsn: Number %1\ngivenName: User\nmail: u%1@example.com\n"
                             "telephoneNumber: +1 555 %1\ntitle: Employee\n\n")
                  .arg(i)
                  .arg(ou)
                  .toUtf8());
    }
  }
}

}  // namespace vxtest
