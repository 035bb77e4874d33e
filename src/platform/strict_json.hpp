// Strict JSON reading: one value, no duplicate member names, errors with line and column.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace brimvale {

// Reads `text` as exactly one JSON value followed only by white space. A member name given twice
// in one object is refused. Numbers keep the kind of their literal: "1" is an integer (signed,
// or unsigned above the signed range), "1.0" and "1e2" are floating point.
// On failure the sentence names what went wrong and where ("... at line L column C").
Result<nlohmann::json> parse_strict_json(std::string_view text);

// Decides whether a member name seen twice in one object is refused: `depth` is 1 for the
// members of the outermost object. A duplicate that is not refused keeps its last value.
using DuplicateRule = bool (*)(std::size_t depth, std::string_view name);

// As above, with duplicates refused only where `refuse_duplicate` says so.
Result<nlohmann::json> parse_strict_json(std::string_view text, DuplicateRule refuse_duplicate);

// Compact JSON text of `value`. Text that is not valid UTF-8 is written with U+FFFD in place of the
// bad bytes instead of failing, so no command or event fails on what a server sent.
std::string write_json(const nlohmann::json& value);

// Line and column, both from 1, of the byte at `index` in `text`, for error messages.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t index);

}  // namespace brimvale
