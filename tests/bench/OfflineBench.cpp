// The offline directory at 10k and 100k entries, flat under one unit and in
// three levels: load, 100k reads by DN, one search, save. Beside it, in the
// same run, slapadd -q of the same file into an empty mdb and slapcat of it.
//   vx_bench_OfflineBench [folder for the files]
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "directory/Config.h"
#include "directory/DBConnection.h"

namespace {

// Each shape goes through measure: writeFile generates the LDIF and collects the user DNs, the
// timed steps run on one connection over that file, and then the same LDIF feeds slapadd and
// slapcat as the yardstick. Later steps lean on earlier ones: the reads draw from the collected
// DNs, and slapcat dumps the database slapadd has just filled. main prints a row per shape and
// turns the timings into the exit code, 0 only if both the growth in size and the comparison with
// the tools stay within bounds.
const QString kBase = QStringLiteral("dc=example,dc=com");

struct Shape {
  const char* name;
  int entries;
  bool levels;
};

// Times are in milliseconds. hits adds the reads that returned attributes to the search matches,
// as evidence that the work was done: with every read answered, 10k entries give 100000 + 1111 =
// 101111, since S1* matches 1, 10-19, 100-199 and 1000-1999.
struct Figures {
  double load = 0, reads = 0, search = 0, save = 0, slapadd = 0, slapcat = 0;
  int hits = 0;
};

double ms(const QElapsedTimer& t) {
  return double(t.nsecsElapsed()) / 1e6;
}

// An empty result means PATH does not hold the tool; /usr/sbin is the fallback because an ordinary
// user's PATH often leaves it out.
QString tool(const char* name) {
  const QString found = QStandardPaths::findExecutable(name);
  return found.isEmpty() ? QStringLiteral("/usr/sbin/") + name : found;
}

// Users flat below one unit, or below 10 x 10 units of two levels; the DNs of
// the users in `dns`.
void writeFile(const QString& path, const Shape& s, QStringList& dns) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) std::abort();
  auto unit = [&](const QString& dn, const QString& ou) {
    f.write(("dn: " + dn + "\nobjectClass: organizationalUnit\nou: " + ou + "\n\n").toUtf8());
  };
  f.write(("dn: " + kBase + "\nobjectClass: dcObject\nobjectClass: organization\ndc: example\n"
           "o: Example\n\n")
              .toUtf8());
  QStringList parents;
  unit("ou=Staff," + kBase, "Staff");
  if (!s.levels) {
    parents << "ou=Staff," + kBase;
  } else {
    for (int i = 0; i < 10; ++i) {
      const QString l1 = QStringLiteral("ou=D%1,ou=Staff,").arg(i) + kBase;
      unit(l1, QStringLiteral("D%1").arg(i));
      for (int j = 0; j < 10; ++j) {
        const QString l2 = QStringLiteral("ou=T%1,").arg(j) + l1;
        unit(l2, QStringLiteral("T%1").arg(j));
        parents << l2;
      }
    }
  }
  for (int i = 0; i < s.entries; ++i) {
    // Taking the index modulo the number of parents spreads the users evenly: with 100
    // second-level units, user 123 gets index 23, which is ou=T3 below ou=D2.
    const QString dn = QStringLiteral("cn=User %1,").arg(i) + parents[i % parents.size()];
    dns << dn;
    f.write(QStringLiteral("dn: %1\nobjectClass: inetOrgPerson\ncn: User %2\nsn: S%2\n"
                           "givenName: Given\nmail: user%2@example.com\n"
                           "telephoneNumber: +7 912 %2\ndescription: A person of the bench\n\n")
                .arg(dn)
                .arg(i)
                .toUtf8());
  }
}

// The time covers the process from start to exit, without a timeout. A nonzero exit code gives -1,
// which is below any elapsed time, so main's comparison against it fails.
double runTool(const QString& program, const QStringList& args) {
  QElapsedTimer t;
  t.start();
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  p.waitForFinished(-1);
  if (p.exitCode() != 0) {
    std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAll().constData());
    return -1;
  }
  return ms(t);
}

double slapadd(const QString& dir, const QString& ldif, double& slapcat) {
  const QString db = dir + "/db";
  // The shapes share this folder and many DNs, so the previous database is removed first; back_mdb
  // needs the directory to exist, hence the mkpath.
  QDir(db).removeRecursively();
  QDir().mkpath(db);
  const QString conf = dir + "/slapd.conf";
  QFile f(conf);
  if (!f.open(QIODevice::WriteOnly)) std::abort();
  f.write(("include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n"
           "include /etc/ldap/schema/inetorgperson.schema\nmodulepath /usr/lib/ldap\n"
           "moduleload back_mdb\ndatabase mdb\nmaxsize 4294967296\nsuffix \"" +
           kBase + "\"\ndirectory " + db + "\n")
              .toUtf8());
  // Flushes the configuration to disk before another process reads it.
  f.close();
  const double add = runTool(tool("slapadd"), {"-q", "-f", conf, "-l", ldif});
  slapcat = runTool(tool("slapcat"), {"-f", conf, "-l", dir + "/slapcat.ldif"});
  return add;
}

Figures measure(const QString& dir, const Shape& s) {
  Figures r;
  QStringList dns;
  const QString path = dir + QStringLiteral("/%1.ldif").arg(s.name);
  writeFile(path, s, dns);
  TDBAccount account(QStringLiteral("bench"));
  account.SetFileName(path);

  QElapsedTimer t;
  t.start();
  // Construction is the load being timed. The account is declared earlier, so it outlives the
  // connection that was given its address.
  auto conn = std::make_unique<TDBConnection>(&account);
  r.load = ms(t);

  // The fixed seed repeats the same sequence of DNs for a given size, which keeps separate runs
  // comparable.
  QRandomGenerator rng(27);
  t.restart();
  for (int i = 0; i < 100000; ++i) {
    TLdapEntry e(conn.get(), dns[int(rng.bounded(quint32(dns.size())))]);
    e.Read();
    r.hits += e.Attributes()->Count() > 0;
  }
  r.reads = ms(t);

  t.restart();
  TLdapEntryList found;
  conn->Search(QStringLiteral("(&(objectClass=inetOrgPerson)(sn=S1*))"), kBase,
               LDAP_SCOPE_SUBTREE, {}, false, &found);
  r.search = ms(t);
  r.hits += found.Count();

  t.restart();
  conn->SaveToFile(dir + "/saved.ldif");
  r.save = ms(t);
  conn.reset();

  r.slapadd = slapadd(dir, path, r.slapcat);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir temp;
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
  // The order matters: the ratio loop below takes neighbours as a pair, the 10k shape first and
  // its 100k counterpart second.
  const Shape shapes[] = {
      {"flat-10k", 10000, false},
      {"flat-100k", 100000, false},
      {"levels-10k", 10000, true},
      {"levels-100k", 100000, true},
  };
  Figures f[4];
  std::printf("%-12s %10s %12s %10s %10s %10s %10s\n", "file", "load ms", "100k reads", "search",
              "save", "slapadd -q", "slapcat");
  for (int i = 0; i < 4; ++i) {
    f[i] = measure(dir, shapes[i]);
    std::printf("%-12s %10.1f %12.1f %10.1f %10.1f %10.1f %10.1f   [%d]\n", shapes[i].name,
                f[i].load, f[i].reads, f[i].search, f[i].save, f[i].slapadd, f[i].slapcat,
                f[i].hits);
  }
  bool ok = true;
  for (int i = 0; i < 4; i += 2) {
    const Figures& a = f[i];
    const Figures& b = f[i + 1];
    std::printf("%s -> %s ratios: load %.2f, reads %.2f, search %.2f, save %.2f (limit 11)\n",
                shapes[i].name, shapes[i + 1].name, b.load / a.load, b.reads / a.reads,
                b.search / a.search, b.save / a.save);
    // Ten times the entries may cost about ten times the time, plus a tenth of slack: a load going
    // from 50 to 520 ms is 10.4 and passes, 560 ms is 11.2 and fails.
    ok = ok && b.load / a.load <= 11 && b.reads / a.reads <= 11 && b.search / a.search <= 11 &&
         b.save / a.save <= 11;
    for (const Figures* x : {&a, &b})
      ok = ok && x->load <= x->slapadd && x->save <= x->slapcat;
  }
  std::printf(ok ? "within the limits\n" : "OUTSIDE the limits\n");
  return ok ? 0 : 1;
}
