#include "directory/CollatedOrder.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <algorithm>
#include <numeric>

namespace vx {

std::vector<int> collatedOrder(const QStringList& texts, bool ascending, const QLocale& locale) {
  QCollator collator(locale);
  collator.setCaseSensitivity(Qt::CaseSensitive);
  collator.setNumericMode(false);
  collator.setIgnorePunctuation(false);

  std::vector<QCollatorSortKey> keys;
  keys.reserve(texts.size());
  for (const QString& t : texts) keys.push_back(collator.sortKey(t));

  std::vector<int> order(texts.size());
  std::iota(order.begin(), order.end(), 0);
  // Sort keys compare as a total preorder, so this is a strict weak ordering in
  // either direction; stable_sort keeps ties where they were.
  if (ascending)
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return keys[a].compare(keys[b]) < 0; });
  else
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return keys[b].compare(keys[a]) < 0; });
  return order;
}

}  // namespace vx
