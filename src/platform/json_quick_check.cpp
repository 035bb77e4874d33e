// The check a large text passes before its document is built: one quick pass that vouches for
// a well-formed text and builds nothing.
//
// It hands no events to anyone and keeps nothing but the names of the objects still open (as
// views into the text; only a name written with escapes is decoded into a copy): a string is only
// looked at (sixteen bytes at a time where the processor allows), a number is converted only when
// it could be out of range. It follows nlohmann's lexer where the fast reader
// does, and gives up wherever that reader would hand over, so whatever it vouches for, the fast
// reader reads whole and nlohmann's parser would accept; what it does not vouch for the full
// reading words and places, fault for fault.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/json_lexing.hpp"
#include "platform/json_names.hpp"
#include "platform/strict_json.hpp"

namespace brimvale::json_detail {
namespace {

using Byte = unsigned char;
using lexing::is_digit;
using lexing::plain_bytes;

// A number literal without an exponent shorter than this is neither beyond the range of a double
// nor rounded to zero (that takes more than 300 digits), so it needs no conversion to be vouched for.
constexpr std::size_t plain_number_digits = 300;

// The helpers below take the reading place and the end of the text and give the place after what
// they read, or nullptr for what they do not vouch for: the place lives in a register, not in
// memory that every byte read might alias.

const Byte* skip_space(const Byte* p, const Byte* end) {
  while (p != end && *p <= ' ' && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  return p;
}

bool is_digit_at(const Byte* p, const Byte* end) { return p != end && is_digit(static_cast<char>(*p)); }

// Past the digits from `p` on; eight at a time.
const Byte* skip_digits(const Byte* p, const Byte* end) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      // The top bit of a byte is set when it lies below '0' or, once 0x46 is added, above '9'.
      // A borrow or carry only reaches the bytes after a non-digit, so the first flag is exact.
      const std::uint64_t non_digits =
          ((w - 0x3030303030303030ULL) | (w + 0x4646464646464646ULL)) & 0x8080808080808080ULL;
      if (non_digits != 0) return p + std::countr_zero(non_digits) / 8;
      p += 8;
    }
  }
  while (is_digit_at(p, end)) ++p;
  return p;
}

// Past the escape at `p` (on the backslash).
const Byte* escape(const Byte* p, const Byte* end) {
  const char* after =
      lexing::read_escape(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(end)).after;
  return reinterpret_cast<const Byte*>(after);
}

struct StringEnd {
  const Byte* after = nullptr;  // past the closing quote; nullptr when not vouched for
  bool escaped = false;         // whether the string holds an escape
};

// A byte of a string that is not taken without a second look, at `p`, other than the closing
// quote: an escape or a multi-byte character (past it), or a control character (nullptr).
const Byte* special(const Byte* p, const Byte* end) {
  if (*p == '\\') return escape(p, end);
  if (*p < 0x20) return nullptr;
  const std::size_t length = lexing::utf8_length(p, 0, static_cast<std::size_t>(end - p));
  return length == 0 ? nullptr : p + length;
}

// The rest of a string after its opening quote at `p - 1`.
StringEnd string_rest(const Byte* p, const Byte* end) {
  StringEnd out;
#ifdef BRIMVALE_JSON_SSE2
  // Sixteen bytes at a time: a mask of the quotes, the backslashes and the other bytes that need
  // a second look, whose bits are taken in order without reading the block again.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
    const auto backslashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)));
    // As signed bytes, control characters and the bytes of multi-byte characters are below a space.
    const auto others = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, space)));
    unsigned pending = quotes | backslashes | others;
    const Byte* next = p + 16;
    while (pending != 0) {
      const int at = std::countr_zero(pending);
      if ((quotes >> at) & 1u) {
        out.after = p + at + 1;
        return out;
      }
      if ((backslashes >> at) & 1u) out.escaped = true;
      const Byte* after = special(p + at, end);
      if (after == nullptr) return {};
      if (after >= next) {
        next = after;
        break;
      }
      pending &= ~0u << (after - p);
    }
    p = next;
  }
#endif
  for (;;) {
    while (p != end && plain_bytes[*p]) ++p;
    if (p == end) return {};
    if (*p == '"') {
      out.after = p + 1;
      return out;
    }
    if (*p == '\\') out.escaped = true;
    p = special(p, end);
    if (p == nullptr) return {};
  }
}

const Byte* literal(const Byte* p, const Byte* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size()) return nullptr;
  if (std::string_view(reinterpret_cast<const char*>(p), word.size()) != word) return nullptr;
  return p + word.size();
}

const Byte* number(const Byte* p, const Byte* end) {
  const Byte* start = p;
  if (*p == '-') ++p;
  if (!is_digit_at(p, end)) return nullptr;
  p = *p == '0' ? p + 1 : skip_digits(p, end);
  if (p != end && *p == '.') {
    ++p;
    if (!is_digit_at(p, end)) return nullptr;
    p = skip_digits(p, end);
  }
  bool exponent = false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    exponent = true;
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (!is_digit_at(p, end)) return nullptr;
    p = skip_digits(p, end);
  }
  if (!exponent && static_cast<std::size_t>(p - start) < plain_number_digits) return p;
  // Beyond the range of a double is a fault; rounded to zero is nlohmann's to read: both are
  // left to the full reading.
  double value = 0;
  const auto* first = reinterpret_cast<const char*>(start);
  const auto* last = reinterpret_cast<const char*>(p);
  const auto [stop, ec] = std::from_chars(first, last, value);
  return ec == std::errc{} && stop == last && std::isfinite(value) ? p : nullptr;
}

// A value other than an array or object, at `p` (not the end).
const Byte* scalar(const Byte* p, const Byte* end) {
  switch (*p) {
    case '"': return string_rest(p + 1, end).after;
    case 't': return literal(p, end, "true");
    case 'f': return literal(p, end, "false");
    case 'n': return literal(p, end, "null");
    default: return (*p == '-' || is_digit(static_cast<char>(*p))) ? number(p, end) : nullptr;
  }
}

// The name `raw` (the bytes between its quotes, already checked) with its escapes decoded into `out`.
std::string_view decode(std::string_view raw, std::string& out) {
  out.clear();
  const char* const end = raw.data() + raw.size();
  for (const char* p = raw.data(); p != end;) {
    if (*p != '\\') {
      out += *p++;
      continue;
    }
    const lexing::Escape escape = lexing::read_escape(p, end);
    lexing::append_utf8(out, escape.code_point);
    p = escape.after;
  }
  return out;
}

class QuickCheck {
 public:
  QuickCheck(DuplicateRule refuse_duplicate, std::size_t max_depth)
      : refuse_duplicate_(refuse_duplicate), max_depth_(max_depth) {}

  bool run(std::string_view text) {
    const auto* p = reinterpret_cast<const Byte*>(text.data());
    const Byte* const end = p + text.size();
    // A byte-order mark is left to nlohmann's parser, as the fast reader leaves it.
    if (p != end && *p == 0xEF) return false;
    for (;;) {
      // A value starts here.
      p = skip_space(p, end);
      if (p == end) return false;
      const Byte c = *p;
      if (c == '{' || c == '[') {
        if (open_.size() >= max_depth_) return false;
        const bool array = c == '[';
        p = skip_space(p + 1, end);
        if (p != end && *p == (array ? ']' : '}')) {
          ++p;
        } else {
          open_.push_back(array ? 1 : 0);
          if (!array) {
            names_.open();
            p = member_name(p, end);
            if (p == nullptr) return false;
          }
          continue;
        }
      } else {
        p = scalar(p, end);
        if (p == nullptr) return false;
      }
      // A value has ended: close what it ended, up to the next value.
      for (;;) {
        p = skip_space(p, end);
        if (open_.empty()) return p == end;
        if (p == end) return false;
        const bool array = open_.back() != 0;
        const Byte next = *p;
        if (next == ',') {
          ++p;
          if (!array) {
            p = member_name(skip_space(p, end), end);
            if (p == nullptr) return false;
          }
          break;
        }
        if (next != (array ? ']' : '}')) return false;
        ++p;
        open_.pop_back();
        if (!array) names_.close();
      }
    }
  }

 private:
  // A member's name and the colon after it, from the opening quote. The name counts as the same
  // as another when both read the same once their escapes are decoded.
  const Byte* member_name(const Byte* p, const Byte* end) {
    if (p == end || *p != '"') return nullptr;
    const Byte* start = p + 1;
    const StringEnd name_end = string_rest(start, end);
    if (name_end.after == nullptr) return nullptr;
    const std::string_view raw(reinterpret_cast<const char*>(start),
                               static_cast<std::size_t>(name_end.after - 1 - start));
    // A name without escapes is its bytes in the text, which outlives the check.
    const bool added = name_end.escaped ? names_.add(decode(raw, decoded_)) : names_.add_lasting(raw);
    if (!added && refuse_duplicate_(open_.size(), name_end.escaped ? std::string_view(decoded_) : raw)) return nullptr;
    p = skip_space(name_end.after, end);
    if (p == end || *p != ':') return nullptr;
    return p + 1;
  }

  const DuplicateRule refuse_duplicate_;
  const std::size_t max_depth_;
  // The open arrays (1) and objects (0), outermost first.
  std::vector<char> open_;
  OpenNames names_;
  std::string decoded_;
};

}  // namespace

bool quick_check(std::string_view text, DuplicateRule refuse_duplicate, std::size_t max_depth) {
  return QuickCheck(refuse_duplicate, max_depth).run(text);
}

}  // namespace brimvale::json_detail
