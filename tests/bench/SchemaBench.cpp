// Parses a synthetic schema and resolves every MUST, MAY and which-use list,
// at two sizes, to show that the cost grows linearly with the schema.
//   vx_bench_SchemaBench [repeats] [small|large]
// With a size named only that size runs (for instruction or allocation counts
// under valgrind, one size at a time).
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "directory/Schema.h"

namespace {

struct Synthetic {
  QStringList attributes;
  QStringList classes;
};

Synthetic makeSchema(int attributeCount, int classCount) {
  QRandomGenerator rng(42);
  Synthetic s;
  for (int i = 0; i < attributeCount; ++i) {
    s.attributes
        << QStringLiteral(
               "( 1.3.6.1.4.1.99999.1.%1 NAME ( 'attr%1' 'alias%1' ) DESC 'synthetic attribute %1' "
               "EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch "
               "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{256} )")
               .arg(i);
  }
  for (int i = 0; i < classCount; ++i) {
    // each class names 4 required and 16 optional attribute types, half of
    // them by their second name
    QStringList must, may;
    for (int k = 0; k < 4; ++k) must << QStringLiteral("attr%1").arg(rng.bounded(attributeCount));
    for (int k = 0; k < 16; ++k)
      may << QString::fromLatin1(k % 2 ? "alias%1" : "attr%1").arg(rng.bounded(attributeCount));
    s.classes << QStringLiteral(
                     "( 1.3.6.1.4.1.99999.2.%1 NAME 'class%1' DESC 'synthetic class' SUP top "
                     "STRUCTURAL MUST ( %2 ) MAY ( %3 ) )")
                     .arg(i)
                     .arg(must.join(QStringLiteral(" $ ")), may.join(QStringLiteral(" $ ")));
  }
  return s;
}

// Milliseconds for parsing and resolving everything; `checksum` keeps the
// work from being optimised away.
double run(const Synthetic& s, long long& checksum) {
  QElapsedTimer timer;
  timer.start();
  TLDAPSchema schema;
  schema.Attributes()->LoadFromStrings(s.attributes);
  schema.ObjectClasses()->LoadFromStrings(s.classes);
  for (int i = 0; i < schema.ObjectClasses()->Count(); ++i) {
    auto* c = schema.ObjectClasses()->GetItems(i);
    checksum += c->Must()->Count() + c->May()->Count();
  }
  for (int i = 0; i < schema.Attributes()->Count(); ++i)
    checksum += schema.Attributes()->GetItems(i)->WhichUse()->Count();
  return double(timer.nsecsElapsed()) / 1e6;
}

double best(const Synthetic& s, int repeats, long long& checksum) {
  double result = 1e300;
  for (int r = 0; r < repeats; ++r) result = std::min(result, run(s, checksum));
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  const char* only = argc > 2 ? argv[2] : "";
  if (!strcmp(only, "small") || !strcmp(only, "large")) {
    const bool big = !strcmp(only, "large");
    const Synthetic s = big ? makeSchema(15000, 3000) : makeSchema(1500, 300);
    long long checksum = 0;
    const double ms = best(s, repeats, checksum);
    std::printf("%s: %.2f ms [checksum %lld]\n", only, ms, checksum);
    return 0;
  }
  const Synthetic small = makeSchema(1500, 300);
  const Synthetic large = makeSchema(15000, 3000);
  long long checksum = 0;
  const double a = best(small, repeats, checksum);
  const double b = best(large, repeats, checksum);
  std::printf("1500 attribute types, 300 object classes:    %9.2f ms\n", a);
  std::printf("15000 attribute types, 3000 object classes:  %9.2f ms\n", b);
  std::printf("ratio %.2f (linear: about 10, limit 11)  [checksum %lld]\n", b / a, checksum);
  return b / a <= 11.0 ? 0 : 1;
}
