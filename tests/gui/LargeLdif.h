#pragma once

#include <QFile>
#include <QString>

namespace vxtest {

// An LDIF file of one unit and `people` persons below it: large enough that
// its load shows progress and can be ended with Esc.
inline bool writeLargeLdif(const QString& path, int people = 20000) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write("dn: ou=Big,dc=example,dc=com\nobjectClass: organizationalUnit\nou: Big\n\n");
  for (int i = 0; i < people; ++i)
    f.write(QString("dn: cn=u%1,ou=Big,dc=example,dc=com\nobjectClass: person\ncn: u%1\n"
                    "sn: s%1\n\n")
                .arg(i)
                .toUtf8());
  return f.error() == QFileDevice::NoError;
}

}  // namespace vxtest
