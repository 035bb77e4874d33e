// The current time as the stores and logs count it.
#pragma once

#include <chrono>
#include <cstdint>

namespace brimvale {

// The system clock in whole Unix seconds; 0 before 1970. Reads the clock on every call.
inline std::int64_t now_unix() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

// The system clock in Unix milliseconds; 0 before 1970.
inline std::int64_t now_unix_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

}  // namespace brimvale
