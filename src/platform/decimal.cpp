// Whole decimal numbers: sign and digits only, checked for overflow.
#include "platform/decimal.hpp"

#include <limits>

namespace brimvale::platform {

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Accumulated as a negative number, whose range reaches one further than the positive one.
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : text) {
    const std::int64_t digit = c - '0';
    if (value < (lowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == lowest) return std::nullopt;
  return -value;
}

}  // namespace brimvale::platform
