// Unicode text rules shared by every module: validity, trimming, case mapping and cuts by code point.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brimvale::platform {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut-off sequence. The empty text is valid. Pure; any thread.
bool is_valid_utf8(std::string_view text) noexcept;

// Reads one well-formed UTF-8 sequence at `pos` (< text.size()): returns its length in bytes and
// sets `cp`, or returns 0 when the bytes there are ill-formed (overlong, surrogate, cut off).
std::size_t decode_utf8_at(std::string_view text, std::size_t pos, char32_t& cp) noexcept;

// True when `c` has the Unicode White_Space property (tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Pure; any thread.
bool is_unicode_white_space(char32_t c) noexcept;

// `text` without the White_Space characters at both ends / at the start / at the end. Bytes that
// are not well-formed UTF-8 are never white space and stay. Pure; any thread.
std::string trim_unicode(std::string_view text);
std::string trim_start_unicode(std::string_view text);
std::string trim_end_unicode(std::string_view text);

// The full Unicode lower-case mapping (root locale, no language rules): a character may become
// several, and a capital sigma that ends a word becomes the final small sigma. Ill-formed bytes
// become U+FFFD. Pure; any thread. Throws only for texts beyond 512 MiB (std::length_error).
std::string to_lower_unicode(std::string_view text);

// Only the ASCII letters A to Z folded to a to z; every other byte unchanged. Pure; any thread.
std::string to_lower_ascii(std::string_view text);

// True when `a` and `b` are equal once ASCII letters are folded. Pure; any thread.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// The number of code points (Unicode scalar values) in well-formed UTF-8 `text`; for ill-formed
// input, the number of bytes that are not continuation bytes. Pure; any thread.
std::size_t count_code_points(std::string_view text) noexcept;

// The first `n` code points of `text` (all of it when shorter), never cutting inside a
// character. Pure; any thread.
std::string cut_code_points(std::string_view text, std::size_t n);

}  // namespace brimvale::platform
