// Texts from outside the program as they cross to the window.
#include "platform/page_text.hpp"

#include "platform/unicode.hpp"

namespace brimvale::platform {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string page_text(std::string_view text) {
  if (text.size() <= page_text_bytes) return std::string(text);
  // Back to the first byte of the character that the limit falls in: at most three bytes, so text
  // that is not UTF-8 still keeps its first page_text_bytes - 3.
  std::size_t keep = page_text_bytes;
  for (int back = 0; back < 3 && is_continuation(text[keep]); ++back) --keep;
  const std::size_t more = count_code_points(text.substr(keep));
  std::string out;
  out.reserve(keep + 48);
  out.append(text.substr(0, keep));
  out += " \u2026 (";
  out += std::to_string(more);
  out += " more characters not shown)";
  return out;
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
