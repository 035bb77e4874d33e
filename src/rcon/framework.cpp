// Framework detection: reading versions out of the replies.
#include "rcon/framework.hpp"

#include <nlohmann/json.hpp>

#include "platform/unicode.hpp"

namespace brimvale::rcon {
namespace {

// The code point at `i`, moving `i` past it; an ill-formed byte counts as one unit that is no
// separator.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // A byte that does not decode advances one byte and yields U+FFFD, which is_separator rejects,
  // so stray bytes stay inside the current piece.
  char32_t c = 0;
  const std::size_t len = platform::decode_utf8_at(s, i, c);
  i += len > 0 ? len : 1;
  return len > 0 ? c : 0xFFFD;
}

bool is_separator(char32_t c) {
  return c == ',' || c == '(' || c == ')' || platform::is_unicode_white_space(c);
}

bool qualifies(std::string_view piece, std::string& out) {
  while (!piece.empty() && piece.front() == 'v') piece.remove_prefix(1);
  if (piece.empty() || piece.front() < '0' || piece.front() > '9') return false;
  if (piece.find('.') == std::string_view::npos) return false;
  out = std::string(piece);
  return true;
}

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace

nlohmann::json framework_to_json(const Framework& framework) {
  switch (framework.kind) {
    case Framework::Kind::Oxide:
      return {{"kind", "oxide"}, {"version", framework.version}};
    case Framework::Kind::Carbon:
      return {{"kind", "carbon"}, {"version", framework.version}};
    case Framework::Kind::Vanilla:
      break;
  }
  return {{"kind", "vanilla"}};
}

// Each piece runs from `start` to the first byte of the next separator, e.g. "Version: 2.0.6 (x)"
// tries "Version:", then "2.0.6", which it returns.
std::string version_token(std::string_view text) {
  std::size_t i = 0, start = 0;
  std::string out;
  while (i < text.size()) {
    const std::size_t at = i;
    if (is_separator(next_code_point(text, i))) {
      if (qualifies(text.substr(start, at - start), out)) return out;
      start = i;
    }
  }
  // The text after the last separator is the final piece tried.
  if (qualifies(text.substr(start), out)) return out;
  return {};
}

std::string extract_version(std::string_view text, std::string_view keyword) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // Lines are split on LF only, so a CR before it is removed here.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The keyword is matched against the lower-cased line, so callers pass it in lower case.
    if (contains(platform::to_lower_unicode(line), keyword)) {
      std::string found = version_token(line);
      // A naming line without a version falls back to the first version anywhere in the text.
      return found.empty() ? version_token(text) : found;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return version_token(text);
}

bool mentions_keyword(std::string_view text, std::string_view keyword) {
  // Requiring a found version keeps Carbon and Oxide results from ever having an empty version.
  return contains(platform::to_lower_unicode(text), keyword) && !extract_version(text, keyword).empty();
}

Framework decide_framework(std::string_view c, std::string_view o) {
  // The c.version reply wins; an oxide.version reply naming carbon still means Carbon, and a
  // failed command's empty text matches nothing.
  if (mentions_keyword(c, "carbon")) return Framework::carbon(extract_version(c, "carbon"));
  if (mentions_keyword(o, "carbon")) return Framework::carbon(extract_version(o, "carbon"));
  if (mentions_keyword(o, "oxide")) return Framework::oxide(extract_version(o, "oxide"));
  return Framework::vanilla();
}

}  // namespace brimvale::rcon
