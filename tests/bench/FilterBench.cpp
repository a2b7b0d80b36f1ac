// Filter evaluation over entry trees of 10k and 100k users, flat under one
// unit and three levels deep, against the same filters on a private slapd
// (loaded with slapadd, no indexes) through ldapsearch with its output
// discarded. Also the two ways of comparing values ignoring case.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=ON
//   cmake --build build-bench --target vx_bench_FilterBench
//   build-bench/tests/vx_bench_FilterBench
//
// Needs the state folder of the test fixture (certificates), not a running one.

#include <QCollator>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "directory/Ast.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

// The makeEntries list starts with this DN, so it becomes the first child of the tree's root and
// the search base for both sides.
const QString kTop = QStringLiteral("ou=bench,dc=example,dc=com");

// Label and filter text. With 10000 users, substring has 299 numbers containing 42 to find, and
// the three-way "and" leaves 2500 users (even and below 5000). The three-way "or" misses just the
// users from 5000 up with i % 4 == 3, so it gives 8750.
const char* const kFilters[][2] = {
    {"presence", "(mail=*)"},
    {"equality", "(sn=Number 4242)"},
    {"substring", "(sn=*42*)"},
    {"and of three", "(&(objectClass=inetOrgPerson)(employeeType=even)(departmentNumber=low))"},
    {"or of three", "(|(employeeType=even)(departmentNumber=low)(title=Pair))"},
    {"not", "(!(employeeType=even))"},
};

// Attribute names and values stay in list order, so the LDIF text and the tree are built from the
// same sequence.
struct Entry {
  QString dn;
  QList<std::pair<QString, QString>> values;
};

// The units and users of one shape, parents before children.
std::vector<Entry> makeEntries(int users, bool deep) {
  std::vector<Entry> out;
  out.push_back({kTop, {{"objectClass", "organizationalUnit"}, {"ou", "bench"}}});
  QStringList units{kTop};
  if (deep) {
    // In the deep shape users sit under the 100 second-level units, none directly under kTop. That
    // makes 1 + 10 + 100 units besides the users, 10111 entries for 10000 users.
    units.clear();
    for (int a = 0; a < 10; ++a) {
      const QString ua = QStringLiteral("ou=a%1,%2").arg(a).arg(kTop);
      out.push_back({ua, {{"objectClass", "organizationalUnit"}, {"ou", QString("a%1").arg(a)}}});
      for (int b = 0; b < 10; ++b) {
        const QString ub = QStringLiteral("ou=b%1,%2").arg(b).arg(ua);
        out.push_back({ub, {{"objectClass", "organizationalUnit"}, {"ou", QString("b%1").arg(b)}}});
        units << ub;
      }
    }
  }
  // Users after their unit, as an export lists them.
  for (int i = 0; i < users; ++i) {
    // Spreads the users in consecutive blocks: with 10000 users and 100 units, 0 to 99 go to the
    // first unit and 9999 to index 99. As i stays below users, the index stays below units.size().
    // In the flat shape it is 0 throughout.
    const QString parent = units[qsizetype(i) * units.size() / users];
    // The last three values split the users in different ways so that combined filters are not
    // redundant: parity of i, lower or upper half, and pairs of neighbours (0 and 1 are Pair, 2
    // and 3 Single).
    out.push_back({QStringLiteral("uid=u%1,%2").arg(i).arg(parent),
                   {{"objectClass", "inetOrgPerson"},
                    {"uid", QString("u%1").arg(i)},
                    {"cn", QString("User %1").arg(i)},
                    {"sn", QString("Number %1").arg(i)},
                    {"mail", QString("u%1@example.com").arg(i)},
                    {"employeeType", i % 2 ? "odd" : "even"},
                    {"departmentNumber", i < users / 2 ? "low" : "high"},
                    {"title", (i / 2) % 2 ? "Single" : "Pair"}}});
  }
  return out;
}

// Links each entry to its parent through a map from DN to node, in one pass. This depends on
// parents coming before children in the list, since an entry whose parent is not yet mapped lands
// directly under the root.
std::unique_ptr<TEntryNode> makeTree(const std::vector<Entry>& entries) {
  auto root = std::make_unique<TEntryNode>(nullptr, QString());
  QHash<QString, TEntryNode*> byDn;
  for (const Entry& e : entries) {
    // Texts of their own, as a file reader makes them, not shared with the list.
    auto* node = new TEntryNode(nullptr, QString(e.dn.constData(), e.dn.size()));
    // The values are marked unchanged, so the nodes look like entries that were read, not edited.
    for (const auto& [name, value] : e.values)
      node->GetNamedAttribute(QString(name.constData(), name.size()))
          ->AddValue(value)
          ->SetModOp(ModOpUnchanged);
    // The lookup is by exact text, so the parent DN must be spelled as it was inserted. kTop has
    // no mapped parent and falls back to the nameless root.
    TEntryNode* parent = byDn.value(ParentDn(e.dn), root.get());
    // The tree takes ownership here; the pointer kept in byDn merely borrows the node, which does
    // not move when more are added.
    parent->Children()->Add(std::unique_ptr<TEntryNode>(node));
    byDn.insert(e.dn, node);
  }
  return root;
}

// The suffix entry goes first because the list begins one level below it and slapadd needs the
// parent. Values are written as plain text after the colon, which suits the ASCII values generated
// here; a blank line ends each record.
bool writeLdif(const QString& path, const std::vector<Entry>& entries) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(
      "dn: dc=example,dc=com\nobjectClass: top\nobjectClass: dcObject\nobjectClass: "
      "organization\ndc: example\no: Example\n\n");
  for (const Entry& e : entries) {
    QByteArray r = "dn: " + e.dn.toUtf8() + '\n';
    for (const auto& [name, value] : e.values) r += name.toUtf8() + ": " + value.toUtf8() + '\n';
    f.write(r + '\n');
  }
  return true;
}

double seconds(QElapsedTimer& t) {
  return double(t.nsecsElapsed()) / 1e9;
}

// Our evaluation, parse and copies included, best of three; the hit count.
double ours(const TEntryNode* top, const char* filter, int& hits) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    // A new list per round keeps hits from adding up over the rounds. It is declared before the
    // timer starts and destroyed after the time is taken, so neither counts.
    TLdapEntryList result;
    QElapsedTimer t;
    t.start();
    ParseFilter(QString::fromLatin1(filter))->ExecuteFilter(nullptr, top, 2, &result);
    best = std::min(best, seconds(t));
    hits = result.Count();
  }
  return best;
}

// The slapd pointer is borrowed from main, where the object is declared first and so outlives this
// struct.
struct Server {
  QString uri, adminDn, adminPw;
  vxtest::OfflineSlapd* slapd = nullptr;
};

// The private slapd reloaded with these entries and no indexes.
bool reload(Server& s, const std::vector<Entry>& entries, const QString& dir) {
  QFile conf(s.slapd->config());
  if (!conf.open(QIODevice::ReadOnly)) return false;
  QByteArray unindexed;
  // Dropping the index lines makes slapd examine entries much as our evaluation does, instead of
  // answering from an index.
  for (const QByteArray& line : conf.readAll().split('\n'))
    if (!line.startsWith("index ")) unindexed += line + '\n';
  QFile out(dir + "/slapd.conf");
  if (!out.open(QIODevice::WriteOnly)) return false;
  out.write(unindexed);
  // Closed before the load, because another process reads the file and buffered bytes would not be
  // there yet.
  out.close();
  const QString ldif = dir + "/bench.ldif";
  if (!writeLdif(ldif, entries)) return false;
  // The server is started on the same stripped configuration the data was loaded with, and not at
  // all if the load failed.
  return s.slapd->load(ldif, dir + "/slapd.conf") && s.slapd->start(dir + "/slapd.conf");
}

double ldapsearch(const Server& s, const char* filter) {
  // The filter is in single quotes because the shell would otherwise act on its parentheses,
  // ampersand, bar and star. The five texts are filled in by one arg call, so a percent sign
  // inside one of them is not taken for a placeholder.
  const QString cmd = QStringLiteral("ldapsearch -x -LLL -H %1 -D '%2' -w %3 -b '%4' -s sub '%5' > /dev/null")
                          .arg(s.uri, s.adminDn, s.adminPw, kTop, QString::fromLatin1(filter));
  QProcess::execute("sh", {"-c", cmd});  // warms the server's cache
  double best = 1e9;
  // The time covers starting the shell and the tool, the bind, the search and the formatting of
  // the output, so it has a fixed cost that our side lacks.
  for (int round = 0; round < 3; ++round) {
    QElapsedTimer t;
    t.start();
    QProcess::execute("sh", {"-c", cmd});
    best = std::min(best, seconds(t));
  }
  return best;
}

// Equality ignoring case: case folding, as the evaluator does, and the
// locale's collation, over the same values.
void compareCaseMethods(const TEntryNode* top) {
  QStringList values;
  // An explicit stack walks the tree without recursion. The visiting order does not matter, as the
  // values are just compared one by one.
  std::vector<const TEntryNode*> stack{top};
  while (!stack.empty()) {
    const TEntryNode* n = stack.back();
    stack.pop_back();
    // Units carry no cn and are skipped, which leaves one value per user.
    if (TLdapAttribute* a = n->Attributes()->AttributeOf("cn")) values << a->AsString();
    for (int i = 0; i < n->Children()->Count(); ++i)
      stack.push_back(static_cast<const TEntryNode*>(n->Children()->Items(i)));
  }
  // Differs in case from the stored "User 4242", so an equality that ignores case finds one match.
  // Equal counts from both loops show that the methods agree here.
  const QString assertion = QStringLiteral("USER 4242");
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // The counts are printed below, which also keeps the compiler from dropping the loops as having
  // no effect.
  int a = 0, b = 0;
  QElapsedTimer t;
  t.start();
  for (const QString& v : values) a += v.compare(assertion, Qt::CaseInsensitive) == 0;
  const double fold = seconds(t);
  t.restart();
  for (const QString& v : values) b += collator.compare(v, assertion) == 0;
  const double coll = seconds(t);
  // Seconds times 1e9 over the number of values gives nanoseconds per value: 0.005 s over 100000
  // values is 50 ns. The list must not be empty.
  printf("equality over %lld values (locale %s): folding %.1f ns, collation %.1f ns per value "
         "(%d and %d equal)\n",
         qlonglong(values.size()), qPrintable(collator.locale().name()),
         fold * 1e9 / double(values.size()), coll * 1e9 / double(values.size()), a, b);
}

}  // namespace

// For both shapes and both sizes, builds one entry list, turns it into our tree and into the
// slapd's database, then times each filter on the two and prints a row. Building and loading are
// outside the timings. A failed start or reload ends the run with 1.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);

  vxtest::OfflineSlapd slapd(QStringLiteral("filterbench"));
  if (!slapd.isValid()) {
    fprintf(stderr, "slapd did not start\n");
    return 1;
  }
  Server server;
  server.slapd = &slapd;
  server.uri = slapd.uri();
  server.adminDn = slapd.facts().adminDn();
  server.adminPw = slapd.facts().adminPassword();
  QTemporaryDir tmp;

  for (bool deep : {false, true}) {
    // Our times at 10000 users, kept per shape for the growth column. The smaller size has to run
    // first, or the division below would use zeros.
    double small[std::size(kFilters)] = {};
    for (int users : {10000, 100000}) {
      const auto entries = makeEntries(users, deep);
      const auto root = makeTree(entries);
      const auto* top = static_cast<const TEntryNode*>(root->Children()->Items(0));
      if (!reload(server, entries, tmp.path())) {
        fprintf(stderr, "slapd reload failed\n");
        return 1;
      }
      printf("\n%s, %d users (%zu entries):\n", deep ? "three levels" : "flat", users,
             entries.size());
      printf("  %-14s %8s %10s %10s %8s %8s\n", "filter", "hits", "ours s", "slapd s",
             "ratio", "x10k");
      for (size_t f = 0; f < std::size(kFilters); ++f) {
        int hits = 0;
        const double o = ours(top, kFilters[f][1], hits);
        const double l = ldapsearch(server, kFilters[f][1]);
        if (users == 10000) small[f] = o;
        // The ratio is our time over ldapsearch's, so below 1 ours is faster. The last column
        // divides our time at 100000 users by that at 10000; about 10 means linear growth.
        printf("  %-14s %8d %10.4f %10.4f %8.2f %8s\n", kFilters[f][0], hits, o, l, o / l,
               users == 10000 ? "" : qPrintable(QString::number(o / small[f], 'f', 1)));
      }
      if (users == 100000 && !deep) compareCaseMethods(top);
    }
  }
  return 0;
}
