// Unicode text rules on top of ICU: White_Space, full lower-casing, code-point cuts.
#include "platform/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace brimvale::platform {

// Decodes UTF-8 one character at a time and builds the text rules on it. Trimming finds the ends
// by testing each decoded character against ICU's White_Space property. Lower-casing copies ASCII
// text letter by letter. Any other text goes through ICU in three steps, UTF-8 to UTF-16,
// root-locale lowering, then back to UTF-8, and each step first asks ICU for the length it needs.
// Counting and cutting code points look only at which bytes are continuation bytes (10xxxxxx), so
// they never decode.
std::size_t decode_utf8_at(std::string_view text, std::size_t pos, char32_t& cp) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  const std::size_t left = text.size() - pos;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  std::size_t len = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is ill-formed, so the function returns 0 rather than
  // reading past the end; `pos` itself must be below text.size().
  if (left < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    // Only the second byte gets the narrowed bounds. For example, E0 80 80 is refused because E0
    // needs A0..BF next. For C3 A9 the value is (0x03 << 6) | 0x29 = 0xE9.
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  cp = value;
  return len;
}

namespace {

// Length of the white-space character starting at `pos`, or 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t pos) noexcept {
  char32_t cp = 0;
  const std::size_t len = decode_utf8_at(text, pos, cp);
  return len != 0 && is_unicode_white_space(cp) ? len : 0;
}

// Returns text.size() when the text is empty or all white space. An ill-formed byte stops the scan
// like any other kept character.
std::size_t first_kept(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t len = white_space_at(text, pos);
    if (len == 0) break;
    pos += len;
  }
  return pos;
}

// One past the last byte that is not trailing white space. Scans forward so that ill-formed
// bytes are never mistaken for the tail of a white-space character.
std::size_t end_kept(std::string_view text) noexcept {
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    std::size_t len = decode_utf8_at(text, pos, cp);
    const bool space = len != 0 && is_unicode_white_space(cp);
    // An ill-formed byte moves the scan on by one and counts as kept. For "a" followed by C2 A0
    // (U+00A0), the result is 1.
    if (len == 0) len = 1;
    pos += len;
    if (!space) end = pos;
  }
  return end;
}

bool is_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Runs of ASCII, eight bytes at a time: most of what a game server sends.
    while (pos + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      // If any of the eight bytes has its high bit set, the loop stops. That one character is then
      // decoded on its own, and the fast scan resumes after it.
      if (word & 0x8080808080808080ull) break;
      pos += 8;
    }
    if (pos >= text.size()) break;
    char32_t cp = 0;
    const std::size_t len = decode_utf8_at(text, pos, cp);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

bool is_unicode_white_space(char32_t c) noexcept {
  // Values above U+10FFFF are refused before the cast, so ICU is only asked about real code
  // points.
  return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string trim_unicode(std::string_view text) {
  const std::size_t begin = first_kept(text);
  // Testing this first guarantees end_kept is past `begin`, because a kept character sits at
  // `begin`.
  if (begin == text.size()) return {};
  return std::string(text.substr(begin, end_kept(text) - begin));
}

std::string trim_start_unicode(std::string_view text) { return std::string(text.substr(first_kept(text))); }

std::string trim_end_unicode(std::string_view text) { return std::string(text.substr(0, end_kept(text))); }

std::string to_lower_unicode(std::string_view text) {
  if (is_ascii(text)) return to_lower_ascii(text);
  // ICU takes lengths as int32_t, so texts too long for that are refused before any conversion.
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 4))
    throw std::length_error("text too long to lower-case");

  UErrorCode status = U_ZERO_ERROR;
  std::int32_t wide_len = 0;
  // Asking with no buffer yields only the needed length, reported as U_BUFFER_OVERFLOW_ERROR,
  // which is why that status is let through. Ill-formed bytes become U+FFFD.
  u_strFromUTF8WithSub(nullptr, 0, &wide_len, text.data(), static_cast<std::int32_t>(text.size()), 0xFFFD,
                       nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  // The extra unit leaves room for ICU's terminator.
  std::vector<UChar> wide(static_cast<std::size_t>(wide_len) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), static_cast<std::int32_t>(wide.size()), &wide_len, text.data(),
                       static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));

  // The empty locale name is the root locale: no Turkish or Lithuanian special cases.
  status = U_ZERO_ERROR;
  // Full lower-casing can change the length, so it is measured before the output is allocated.
  const std::int32_t lower_len = u_strToLower(nullptr, 0, wide.data(), wide_len, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  std::vector<UChar> lower(static_cast<std::size_t>(lower_len) + 1);
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), wide.data(), wide_len, "", &status);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));

  std::int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &out_len, lower.data(), lower_len, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  std::string out(static_cast<std::size_t>(out_len), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_len, &out_len, lower.data(), lower_len, &status);
  // Filling the buffer exactly reports a missing terminator, which std::string does not need.
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  return out;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// Only A-Z fold; any other byte must match exactly, so non-ASCII letters in different cases
// differ.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Counts each byte that is not a continuation byte. "é" (C3 A9) counts 1, and each stray lead byte
// counts 1.
std::size_t count_code_points(std::string_view text) noexcept {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Cuts just before the lead byte of code point n+1. For "aé b" with n=2, the cut falls at byte 3,
// giving "aé". n=0 gives empty, and a shorter text is returned whole.
std::string cut_code_points(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) continue;
    if (seen == n) return std::string(text.substr(0, pos));
    ++seen;
  }
  return std::string(text);
}

}  // namespace brimvale::platform
