// The median of a benchmark's turns with the lowest and highest, which is how the
// benchmarks report ratios measured on a noisy machine.
#pragma once

#include <algorithm>
#include <vector>

namespace lumora::bench {

struct Spread {
  double median = 0, low = 0, high = 0;
};

inline Spread spreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  double median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  return {median, values.front(), values.back()};
}

}  // namespace lumora::bench
