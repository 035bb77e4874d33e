// Pieces shared by the plugin list readers; private to src/plugins.
#pragma once

#include <optional>
#include <string_view>

namespace brimvale::plugins {

// `text` read whole as a decimal float: an optional sign, digits with an optional fraction and
// exponent, or the words for infinity and NaN (any case). Nothing else may surround it: no white
// space, no hexadecimal form. None when it does not read.
std::optional<double> read_decimal_float(std::string_view text) noexcept;

}  // namespace brimvale::plugins
