// Texts from outside the program as they cross to the window.
#include "platform/page_text.hpp"

#include <charconv>
#include <cstdint>

#include "platform/unicode.hpp"

namespace brimvale::platform {
namespace {

constexpr std::string_view marker_lead = " \u2026 (";
constexpr std::string_view marker_tail = " more characters not shown)";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What stands before the words of a cut at the end of `text`, when it ends with such words (a
// count of digits that fits 64 bits between them); the count itself is never used.
std::optional<std::string_view> split_marker(std::string_view text) {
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
  return rest;
}

}  // namespace

std::string page_text(std::string_view text) {
  if (text.size() <= page_text_bytes) return std::string(text);
  // Whatever the text says of itself (it may end with words that look like an earlier cut, with
  // any count), only its size decides: the window never gets more than the kept start and the
  // words this cut writes. Callers cut a text once, where it leaves for the window.
  // Back to the first byte of the character that the limit falls in: at most three bytes, so text
  // that is not UTF-8 still keeps its first page_text_bytes - 3.
  std::size_t keep = page_text_bytes;
  for (int back = 0; back < 3 && is_continuation(text[keep]); ++back) --keep;
  const std::uint64_t more = count_code_points(text.substr(keep));
  std::string out;
  out.reserve(keep + 48);
  out.append(text.substr(0, keep));
  out += marker_lead;
  out += std::to_string(more);
  out += marker_tail;
  return out;
}

std::optional<std::string_view> page_text_kept(std::string_view text) {
  if (text.size() > page_text_max_bytes) return std::nullopt;
  const auto body = split_marker(text);
  if (!body || body->size() > page_text_bytes || body->size() + 3 < page_text_bytes) return std::nullopt;
  return body;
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
