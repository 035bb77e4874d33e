// The spread of a set of measured times: count, least, median, 99th percentile and most.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace brimvale::bench_support {

struct Spread {
  std::size_t count = 0;
  double min = 0, median = 0, p99 = 0, max = 0;
};

// A steady-clock duration in milliseconds.
inline double ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// All zero for no values.
inline Spread spread_of(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.count = values.size();
  s.min = values.front();
  s.median = values[values.size() / 2];
  s.p99 = values[values.size() * 99 / 100];
  s.max = values.back();
  return s;
}

}  // namespace brimvale::bench_support
