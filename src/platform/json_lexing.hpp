// The text rules of nlohmann's JSON lexer that the fast reader and the quick check both follow.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define BRIMVALE_JSON_SSE2 1
#endif

namespace brimvale::json_detail::lexing {

// Bytes a string takes without a second look: anything but the quote, the backslash, control
// characters and the bytes of multi-byte characters.
inline constexpr std::array<bool, 256> plain_bytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
  plain['"'] = false;
  plain['\\'] = false;
  return plain;
}();

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 character at `i`, or 0 (nlohmann's lexer takes exactly these).
inline std::size_t utf8_length(const unsigned char* bytes, std::size_t i, std::size_t size) {
  const unsigned char b = bytes[i];
  auto in = [&](std::size_t k, unsigned char low, unsigned char high) {
    return i + k < size && bytes[i + k] >= low && bytes[i + k] <= high;
  };
  if (b >= 0xC2 && b <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (b == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (b >= 0xF1 && b <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (b == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

// The first quote or backslash from `p` on, or `end`: where a string of a text already checked
// ends or has an escape. Sixteen bytes at a time where the processor allows.
inline const char* find_quote_or_backslash(const char* p, const char* end) {
#ifdef BRIMVALE_JSON_SSE2
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (p != end && *p != '"' && *p != '\\') ++p;
  return p;
}

// The four hexadecimal digits from `p` on, or -1.
inline int code_unit(const char* p, const char* end) {
  if (end - p < 4) return -1;
  int value = 0;
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_value(p[k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// An escape in a string, read from its backslash.
struct Escape {
  const char* after = nullptr;  // past the escape; nullptr for one nlohmann's lexer refuses
  std::uint32_t code_point = 0;  // the character it stands for
};

// The escape at `p` (on the backslash): one of the eight characters after a backslash, or \u and
// four hexadecimal digits, a high surrogate only with a low one written the same way after it.
inline Escape read_escape(const char* p, const char* end) {
  if (end - p < 2) return {};
  switch (p[1]) {
    case '"': return {p + 2, '"'};
    case '\\': return {p + 2, '\\'};
    case '/': return {p + 2, '/'};
    case 'b': return {p + 2, '\b'};
    case 'f': return {p + 2, '\f'};
    case 'n': return {p + 2, '\n'};
    case 'r': return {p + 2, '\r'};
    case 't': return {p + 2, '\t'};
    case 'u': {
      const int first = code_unit(p + 2, end);
      if (first < 0) return {};
      p += 6;
      if (first >= 0xDC00 && first <= 0xDFFF) return {};  // a low surrogate with no high one before it
      if (first < 0xD800 || first > 0xDBFF) return {p, static_cast<std::uint32_t>(first)};
      if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return {};
      const int second = code_unit(p + 2, end);
      if (second < 0xDC00 || second > 0xDFFF) return {};
      return {p + 6, 0x10000 + ((static_cast<std::uint32_t>(first) - 0xD800) << 10) +
                         (static_cast<std::uint32_t>(second) - 0xDC00)};
    }
    default:
      return {};
  }
}

inline void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace brimvale::json_detail::lexing
