#pragma once

#include <QLocale>
#include <QStringList>
#include <vector>

namespace vx {

// The order in which `texts` sort in the collation of `locale`: case-sensitive,
// never numeric ("10" before "9"), so "B" falls between "a" and "c". The result
// holds indexes into `texts`. The sort is stable in both directions: equal texts
// keep their relative order, also when descending. Each text's sort key is
// computed once, so long lists do not pay for the collator on every comparison.
std::vector<int> collatedOrder(const QStringList& texts, bool ascending,
                               const QLocale& locale = QLocale());

}  // namespace vx
