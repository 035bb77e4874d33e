// Whole decimal numbers in texts that game servers write.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brimvale::platform {

// `text` as a signed 64-bit integer when it is exactly an optional "+" or "-" followed by one or
// more ASCII digits, within the type's range; none for anything else (empty, a lone sign, any other
// character, white space included, overflow). Pure; any thread.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text) noexcept;

}  // namespace brimvale::platform
