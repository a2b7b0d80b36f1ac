// A template script reading one attribute of each hit of a search, against
// the same loop in C++, over a private slapd.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=ON
//   cmake --build build-bench --target vx_bench_ScriptBench
//   build-bench/tests/vx_bench_ScriptBench [entries]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "browser/Script.h"
#include "browser/ScriptObjects.h"
#include "directory/LDAPClasses.h"
#include "support/TestServers.h"

namespace {

// Both constants are also pasted between single quotes into the script text, so neither may
// contain a single quote.
const QString kOu = QStringLiteral("ou=bench,dc=example,dc=com");
const QString kFilter = QStringLiteral("(objectClass=inetOrgPerson)");

// The suffix entry and the unit come before the users, so each parent precedes its children. The
// first arg fills every %1 with the number and the second puts the unit's DN in %2: i = 7 gives
// uid=u7 under kOu with the cn "User 7".
bool writeLdif(const QString& path, int entries) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(
      "dn: dc=example,dc=com\nobjectClass: top\nobjectClass: dcObject\nobjectClass: "
      "organization\ndc: example\no: Example\n\n");
  f.write(("dn: " + kOu + "\nobjectClass: organizationalUnit\nou: bench\n\n").toUtf8());
  for (int i = 0; i < entries; ++i)
    f.write(QStringLiteral("dn: uid=u%1,%2\nobjectClass: inetOrgPerson\nuid: u%1\ncn: User %1\n"
                           "sn: Number %1\nmail: u%1@example.com\ntitle: Employee\n\n")
                .arg(i)
                .arg(kOu)
                .toUtf8());
  return true;
}

double seconds(const QElapsedTimer& t) {
  return double(t.nsecsElapsed()) / 1e9;
}

// Runs a script with "session" and "host"; the text it echoes.
QString runScript(TLDAPSession* session, const QString& text, double& elapsed) {
  // The engine is built anew for each call, and its set-up stays outside the timed span, which
  // covers Execute alone.
  TJavaScript script;
  QString echoed;
  // Each echo overwrites the one before, so the caller gets the last text, or a null string if the
  // script echoes nothing.
  script.AddScriptlet(
      CreateHostScriptlet(&script, {}, [&](TScriptlet*, const QString& t) { echoed = t; }));
  script.AddScriptlet(CreateObjectScriptlet(&script, session, "session"));
  script.SetText(text);
  QElapsedTimer t;
  t.start();
  script.Execute();
  elapsed = seconds(t);
  return echoed;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int entries = argc > 1 ? atoi(argv[1]) : 10000;
  TCustomScript::SetBreakTimes(600000, 600000);

  vxtest::OfflineSlapd slapd(QStringLiteral("scriptbench"));
  QTemporaryDir tmp;
  const QString ldif = tmp.filePath("bench.ldif");
  // The order matters: the file must exist before the load, and the load comes before the start
  // because it is done offline. The first step to fail skips the rest.
  if (!slapd.isValid() || !writeLdif(ldif, entries) || !slapd.load(ldif) || !slapd.start()) {
    fprintf(stderr, "slapd did not start\n");
    return 1;
  }
  const vxtest::TestServers& srv = slapd.facts();
  TLDAPSession session;
  session.SetServer("127.0.0.1");
  session.SetPort(srv.ldapPort());
  session.SetUser(srv.adminDn());
  session.SetPassword(srv.adminPassword());
  session.Connect();
  session.PageSize = 1000;

  // Scope 2 is LDAP_SCOPE_SUBTREE, so the script asks for the same subtree as the C++ search
  // below.
  const QString search =
      QStringLiteral("var r = session.Search('%1', '%2', 2, '', 0);\n").arg(kFilter, kOu);
  // Being declared with var, this text can stand twice in one script: the second copy resets total
  // to 0 and walks the same r again.
  const QString loop = QStringLiteral(
      "var n = r.COUNT, total = 0;\n"
      "for (var i = 0; i < n; i++) total += r[i].ATTRIBUTESBYNAME.cn.VALUE.length;\n");
  double bestCppSearch = 1e9, bestCppLoop = 1e9, bestScriptSearch = 1e9, bestScript = 1e9,
         bestScriptTwice = 1e9;
  QString cppTotal, scriptTotal;
  for (int round = 0; round < 3; ++round) {
    QElapsedTimer t;
    t.start();
    TLdapEntryList list;
    session.Search(kFilter, kOu, LDAP_SCOPE_SUBTREE, {}, false, &list);
    bestCppSearch = std::min(bestCppSearch, seconds(t));
    t.restart();
    // Counts UTF-16 units, as length does in JavaScript, so the two totals can be compared. With
    // 10000 entries the cn values "User 0" to "User 9999" give 50000 + 38890 = 88890.
    qint64 total = 0;
    for (int i = 0; i < list.Count(); ++i)
      total += list.Items(i)->AttributesByName(QStringLiteral("cn"))->AsString().size();
    bestCppLoop = std::min(bestCppLoop, seconds(t));
    cppTotal = QString::number(total);

    double e = 0;
    // The search alone is the baseline that is later subtracted from the scripts that also loop.
    runScript(&session, search, e);
    bestScriptSearch = std::min(bestScriptSearch, e);
    scriptTotal = runScript(&session, search + loop + "host.echo(total);", e);
    bestScript = std::min(bestScript, e);
    runScript(&session, search + loop + loop + "host.echo(total);", e);
    bestScriptTwice = std::min(bestScriptTwice, e);
  }
  // Equal totals show that both loops read the same values; the strings compared are those of the
  // last round.
  if (cppTotal != scriptTotal) {
    fprintf(stderr, "totals differ: %s and %s\n", qPrintable(cppTotal), qPrintable(scriptTotal));
    return 1;
  }
  // The script's loop is not timed directly but taken as a difference of best times: 0.30 s with
  // the loop and 0.12 s without leave 0.18 s, or 18 us per hit for 10000 hits.
  const double scriptLoop = bestScript - bestScriptSearch;
  // The third script differs from the second only by one more pass over the same result, so this
  // is the cost of that repeated pass.
  const double secondPass = bestScriptTwice - bestScript;
  printf("%d hits, one attribute each (best of 3):\n", entries);
  printf("  C++ search        : %.3f s\n", bestCppSearch);
  printf("  C++ loop          : %.4f s (%.2f us per hit)\n", bestCppLoop,
         bestCppLoop * 1e6 / entries);
  printf("  script search     : %.3f s\n", bestScriptSearch);
  printf("  script loop       : %.3f s (%.2f us per hit, %.0f times the C++ loop)\n", scriptLoop,
         scriptLoop * 1e6 / entries, scriptLoop / bestCppLoop);
  printf("  script loop again : %.3f s (%.2f us per hit, wrappers kept)\n", secondPass,
         secondPass * 1e6 / entries);
  printf("  whole script      : %.3f s against %.3f s in C++ (%.2f)\n", bestScript,
         bestCppSearch + bestCppLoop, bestScript / (bestCppSearch + bestCppLoop));
  return 0;
}
