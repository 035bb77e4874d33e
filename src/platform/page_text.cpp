// Texts from outside the program as they cross to the window.
#include "platform/page_text.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "platform/unicode.hpp"

namespace brimvale::platform {
namespace {

constexpr std::string_view marker_lead = " \u2026 (";
constexpr std::string_view marker_tail = " more characters not shown)";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A text that ends with the words of a cut: what stands before them and the count they give.
struct Marked {
  std::string_view body;
  std::uint64_t more = 0;
};

std::optional<Marked> split_marker(std::string_view text) {
  if (!text.ends_with(marker_tail)) return std::nullopt;
  std::string_view rest = text.substr(0, text.size() - marker_tail.size());
  std::size_t digits = 0;
  while (digits < rest.size() && is_digit(rest[rest.size() - 1 - digits])) ++digits;
  std::uint64_t more = 0;
  const char* first = rest.data() + rest.size() - digits;
  const auto [end, error] = std::from_chars(first, rest.data() + rest.size(), more);
  if (digits == 0 || error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  rest.remove_suffix(digits);
  if (!rest.ends_with(marker_lead)) return std::nullopt;
  rest.remove_suffix(marker_lead.size());
  return Marked{rest, more};
}

}  // namespace

std::string page_text(std::string_view text) {
  if (text.size() <= page_text_bytes) return std::string(text);
  // A text cut before, or a sentence built around one, already says how much of it was left out:
  // that count stays part of what is left out now, and the words that give it are never counted
  // as characters of the text, so a text that passes here twice reads as cut once.
  std::string_view body = text;
  std::uint64_t earlier = 0;
  if (const auto marked = split_marker(text)) {
    if (marked->body.size() <= page_text_bytes) return std::string(text);
    body = marked->body;
    earlier = marked->more;
  }
  // Back to the first byte of the character that the limit falls in: at most three bytes, so text
  // that is not UTF-8 still keeps its first page_text_bytes - 3.
  std::size_t keep = page_text_bytes;
  for (int back = 0; back < 3 && is_continuation(body[keep]); ++back) --keep;
  const std::uint64_t left = count_code_points(body.substr(keep));
  const std::uint64_t more = earlier > std::numeric_limits<std::uint64_t>::max() - left
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : earlier + left;
  std::string out;
  out.reserve(keep + 48);
  out.append(body.substr(0, keep));
  out += marker_lead;
  out += std::to_string(more);
  out += marker_tail;
  return out;
}

std::optional<std::string_view> page_text_kept(std::string_view text) {
  const auto marked = split_marker(text);
  if (!marked || marked->body.size() > page_text_bytes || marked->body.size() + 3 < page_text_bytes) {
    return std::nullopt;
  }
  return marked->body;
}

std::optional<std::string> page_optional_text(const std::optional<std::string>& text) {
  return text ? std::optional(page_text(*text)) : std::nullopt;
}

std::string_view page_view(std::string_view text, std::string& scratch) {
  if (text.size() <= page_text_bytes) return text;
  scratch = page_text(text);
  return scratch;
}

}  // namespace brimvale::platform
