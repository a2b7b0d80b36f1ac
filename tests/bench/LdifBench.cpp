// LDIF reading and writing at 10k and 100k generated entries (a tenth with a
// 4 KB photo), against slapadd -q and slapcat of the same file, and the export
// dialog's path from a private slapd against ldapsearch with paging.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=ON
//   cmake --build build-bench --target vx_bench_LdifBench
//   QT_QPA_PLATFORM=offscreen build-bench/tests/vx_bench_LdifBench [entries...]
//
// The slapd is configured by the test fixture's script (it needs its state
// folder for the certificates) and reloaded offline with slapadd.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

#include "directory/LDAPClasses.h"
#include "directory/Ldif.h"
#include "directory/ui/Export.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

// The suffix entry is generated too, since slapadd loads into an empty database. The export and
// ldapsearch start one level lower, at kOu.
const QString kBase = QStringLiteral("dc=example,dc=com");
const QString kOu = QStringLiteral("ou=bench,dc=example,dc=com");

double seconds(const QElapsedTimer& t) {
  return double(t.nsecsElapsed()) / 1e9;
}

using Entries = std::vector<std::unique_ptr<TLdapEntry>>;

// Returns count + 2 entries, the suffix and the unit ahead of the people, so that parents precede
// children when the file is loaded.
Entries generate(int count) {
  Entries out;
  // The returned pointer is borrowed. It stays valid as the vector grows, because the vector moves
  // its unique_ptrs and not the entries.
  auto add = [&out](const QString& dn) {
    out.push_back(std::make_unique<TLdapEntry>(nullptr, dn));
    return out.back().get();
  };
  // Adds a value without replacing earlier ones, which is how objectClass gets several.
  auto set = [](TLdapEntry* e, const char* name, const QByteArray& v) {
    e->GetNamedAttribute(QString::fromLatin1(name))->AddValue(v);
  };
  TLdapEntry* top = add(kBase);
  for (const char* oc : {"top", "dcObject", "organization"}) set(top, "objectClass", oc);
  set(top, "dc", "example");
  set(top, "o", "Example");
  TLdapEntry* ou = add(kOu);
  set(ou, "objectClass", "organizationalUnit");
  set(ou, "ou", "bench");
  // A fixed seed yields the same photo bytes in each run, so files and times can be compared
  // between runs.
  QRandomGenerator rnd(7);
  for (int i = 0; i < count; ++i) {
    // The number makes the DN unique. The names hold non-ASCII letters, which LDIF has to carry in
    // base64, so the encoder and decoder get work on text as well as on photos.
    const QByteArray n = QByteArray::number(i);
    TLdapEntry* e = add("uid=u" + QString::fromLatin1(n) + "," + kOu);
    for (const char* oc : {"top", "person", "organizationalPerson", "inetOrgPerson"})
      set(e, "objectClass", oc);
    set(e, "uid", "u" + n);
    set(e, "cn", "Jérôme Ünal " + n);
    set(e, "sn", "Ünal " + n);
    set(e, "givenName", "Jérôme");
    set(e, "mail", "u" + n + "@example.com");
    set(e, "telephoneNumber", "+1 555 " + n);
    set(e, "description", "Employee number " + n + " of the benchmark unit, with some text.");
    // Users 0, 10, 20 and so on: 1000 photos for 10000 people, about 4 MB before base64 adds a
    // third.
    if (i % 10 == 0) {
      QByteArray photo("\xff\xd8\xff\xe0", 4);
      photo.resize(4096);
      // Starts at 4 to keep the fixed first bytes; the rest is random, so photos differ from one
      // another.
      for (qsizetype k = 4; k < photo.size(); ++k) photo[k] = char(rnd.bounded(256));
      set(e, "jpegPhoto", photo);
    }
  }
  return out;
}

// Opening and closing the file are inside the timing, so data still buffered at the last record is
// paid for as well.
double writeFile(const Entries& entries, const QString& file) {
  QElapsedTimer t;
  t.start();
  TLDIFFile ldif(file, fmWrite);
  ldif.SetUnixWrite(true);
  for (const auto& e : entries) ldif.WriteRecord(e.get());
  ldif.Close();
  return seconds(t);
}

double readFile(const QString& file, int expected) {
  // Never connected; it just gives the entries a session to refer to. Declared before the list, it
  // is destroyed after the entries that point to it.
  TLDAPSession none;
  QElapsedTimer t;
  t.start();
  Entries read;
  TLDIFFile ldif(file, fmRead);
  while (!ldif.Eof()) {
    auto e = std::make_unique<TLdapEntry>(&none, QString());
    ldif.ReadRecord(e.get());
    // A read that yields no DN is not counted as a record, so that it does not upset the
    // comparison with the expected number.
    if (!e->dn().isEmpty()) read.push_back(std::move(e));
  }
  // Taken before the entries are freed, so the figure covers reading and building them. A wrong
  // count is reported but the time is still returned.
  const double s = seconds(t);
  if (int(read.size()) != expected) fprintf(stderr, "read %zu records\n", read.size());
  return s;
}

// The time includes starting the shell. A failing command prints a message and its time still
// enters the result, so the table is meaningful just when nothing was reported.
double run(const QString& command) {
  QElapsedTimer t;
  t.start();
  if (QProcess::execute("sh", {"-c", command}) != 0)
    fprintf(stderr, "failed: %s\n", qPrintable(command));
  return seconds(t);
}

template <typename F>
double best(int rounds, F f) {
  // The function returns its own seconds, so it can prepare or clean up outside the measured part.
  // With no rounds the result would stay at 1e9.
  double b = 1e9;
  for (int i = 0; i < rounds; ++i) b = std::min(b, f());
  return b;
}

}  // namespace

// For each size, generates the entries once and sends them through our writer and reader, then
// through slapadd and slapcat, and last through a running slapd for ldapsearch and the export
// dialog. The order matters: the written file feeds the reading and the load, and the loaded
// database feeds what follows.
int main(int argc, char** argv) {
  // Set before QApplication is constructed, as the platform is chosen there. A value already in
  // the environment is kept.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                  : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  QList<int> sizes;
  for (int i = 1; i < argc; ++i) sizes << atoi(argv[i]);
  if (sizes.isEmpty()) sizes = {10000, 100000};

  vxtest::OfflineSlapd slapd(QStringLiteral("ldifbench"));
  if (!slapd.isValid()) {
    fprintf(stderr, "slapd did not start\n");
    return 1;
  }
  const TestServers& srv = slapd.facts();
  const QString uri = slapd.uri();
  // Files in memory when the system offers it, so that the disk of a shared
  // machine does not decide; the same for our files and the tools'.
  QTemporaryDir tmp(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                        ? QStringLiteral("/dev/shm/vx-ldifbench-XXXXXX")
                        : QString());

  printf("%8s %9s %9s %9s %9s %9s %9s %9s\n", "entries", "MB", "write", "slapcat", "read",
         "slapadd", "export", "ldapsrch");
  for (int count : sizes) {
    const Entries entries = generate(count);
    const int total = int(entries.size());
    const QString file = tmp.filePath(QStringLiteral("bench-%1.ldif").arg(count));
    const double write = best(3, [&] { return writeFile(entries, file); });
    const double read = best(3, [&] { return readFile(file, total); });

    // Empties the database, since slapadd would meet entries that already exist in the second
    // round. It runs before each load, outside the returned time.
    const QString reset = QStringLiteral("rm -rf %1/db && mkdir -p %1/db").arg(slapd.folder());
    const double slapadd = best(3, [&] {
      run(reset);
      return run(QStringLiteral("/usr/sbin/slapadd -q -f %1 -l %2").arg(slapd.config(), file));
    });
    const QString catFile = tmp.filePath("slapcat.ldif");
    const double slapcat = best(3, [&] {
      return run(QStringLiteral("/usr/sbin/slapcat -f %1 > %2").arg(slapd.config(), catFile));
    });
    // Started after the last load and dump, so the offline tools work on the database without a
    // server on it.
    if (!slapd.start()) {
      fprintf(stderr, "slapd did not start\n");
      return 1;
    }
    const QString searchFile = tmp.filePath("ldapsearch.ldif");
    const QString search =
        QStringLiteral("ldapsearch -x -LLL -H %1 -D '%2' -w %3 -b %4 -E pr=1000/noprompt "
                       "'(objectClass=*)' > %5")
            .arg(uri, srv.adminDn(), srv.adminPassword(), kOu, searchFile);
    run(search);  // warms the server's cache
    const double ldapsearch = best(3, [&] { return run(search); });

    TLDAPSession s;
    s.SetServer("127.0.0.1");
    s.SetPort(srv.ldapPort());
    s.SetUser(srv.adminDn());
    s.SetPassword(srv.adminPassword());
    s.Connect();
    s.PageSize = 1000;
    const QString exportFile = tmp.filePath("export.ldif");
    const double exported = best(3, [&] {
      // Gives each round the same start, with no file of that name left from the one before.
      QFile::remove(exportFile);
      auto* dlg = new TExportDlg(kOu, &s, {}, true);
      dlg->show();
      dlg->edFileName->setText(exportFile);
      QElapsedTimer t;
      t.start();
      // The click runs the handler before it returns, so the time and the result label can be read
      // right after it. Building and showing the dialog is not counted.
      dlg->OKBtn->click();
      const double sec = seconds(t);
      // The suffix entry lies outside kOu, so one fewer is expected: 10000 people make 10002
      // entries, of which 10001 are exported.
      if (!dlg->ResultLabel->text().startsWith("Success: " + QString::number(total - 1)))
        fprintf(stderr, "export: %s\n", qPrintable(dlg->ResultLabel->text()));
      delete dlg;
      return sec;
    });
    s.Disconnect();
    // Stopped before the next size deletes and reloads the database folder.
    slapd.stop();

    printf("%8d %9.1f %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f\n", count,
           double(QFileInfo(file).size()) / 1e6, write, slapcat, read, slapadd, exported,
           ldapsearch);
    // Shows each row as soon as it is done even when the output goes to a pipe or file, where it
    // would otherwise be held back.
    fflush(stdout);
  }
  return 0;
}
