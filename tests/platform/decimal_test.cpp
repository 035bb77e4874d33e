// Whole decimal numbers: sign, digits and the 64-bit bounds.
#include "platform/decimal.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace brimvale::platform {
namespace {

// The accepted cases are a sign prefix, leading zeros and both exact int64 bounds. The rejected
// cases are one past either bound, empty text, a lone sign, two signs, surrounding blanks, a
// decimal point, an exponent and a non-ASCII digit.
TEST(ParseDecimalI64, SignDigitsAndBounds) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"0", 0},
      {"+7", 7},
      {"-12", -12},
      {"007", 7},
      {"9223372036854775807", max},
      {"-9223372036854775808", min},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // nullopt means the text was refused outright, so an overflow must not be clamped to max or
    // min.
    EXPECT_EQ(parse_decimal_i64(c.text), c.want);
  }
}

}  // namespace
}  // namespace brimvale::platform
