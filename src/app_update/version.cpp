// Semantic versions: reading and precedence.
#include <algorithm>
#include <charconv>

#include "app_update/app_update.hpp"

namespace brimvale::app_update {
namespace {

// Digits are ASCII '0' to '9' only, so locale and non-ASCII digits never count.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Digits only, and no leading zero except "0" itself: "007" gives nullopt, "0" gives 0. from_chars
// fails on values above the uint64 range, so "18446744073709551616" also gives nullopt instead of
// wrapping.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Always returns at least one part, and separators next to each other or at either end yield empty
// parts: "1..2" gives "1", "", "2", and "" gives one empty part. Callers rely on number() and
// identifiers_ok rejecting those empties.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Each identifier must be non-empty and use only ASCII letters, digits and '-'. With
// numeric_without_zeros, an all-digit identifier must also pass number(), so pre-release "01"
// fails while build metadata "001" passes.
bool identifiers_ok(const std::vector<std::string_view>& ids, bool numeric_without_zeros) {
  return std::all_of(ids.begin(), ids.end(), [&](std::string_view id) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
    return !numeric_without_zeros || !all_digits(id) || number(id).has_value();
  });
}

}  // namespace

// One leading 'v' is dropped, and text keeps the rest, build metadata included. Metadata after the
// first '+' is checked but not stored. The pre-release is cut at the first '-' only after '+' is
// removed, so "v1.2.3-rc.1+b-7" gives text "1.2.3-rc.1+b-7", pre {"rc", "1"} and 1, 2, 3.
std::optional<SemVer> parse_semver(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  SemVer v;
  v.text = std::string(text);
  std::string_view core = text;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    if (!identifiers_ok(split(core.substr(plus + 1), '.'), false)) return std::nullopt;
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    const auto ids = split(core.substr(dash + 1), '.');
    if (!identifiers_ok(ids, true)) return std::nullopt;
    for (auto id : ids) v.pre.emplace_back(id);
    core = core.substr(0, dash);
  }
  const auto numbers = split(core, '.');
  if (numbers.size() != 3) return std::nullopt;
  auto major = number(numbers[0]), minor = number(numbers[1]), patch = number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Returns -1, 0 or 1. Build metadata is never stored, so "1.0.0+a" and "1.0.0+b" compare equal.
int compare_semver(const SemVer& a, const SemVer& b) {
  auto three_way = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const bool an = all_digits(a.pre[i]), bn = all_digits(b.pre[i]);
    if (an && bn) {
      // Numeric identifiers compare by value, so "rc.2" sorts before "rc.10", though "10" sorts
      // before "2" as text.
      if (int c = three_way(*number(a.pre[i]), *number(b.pre[i]))) return c;
    } else if (an != bn) {
      return an ? -1 : 1;  // numeric identifiers sort below alphanumeric ones
    } else if (int c = a.pre[i].compare(b.pre[i])) {
      return c < 0 ? -1 : 1;
    }
  }
  // When every shared identifier is equal, the longer list is greater: 1.0.0-alpha <
  // 1.0.0-alpha.1.
  return three_way(a.pre.size(), b.pre.size());
}

}  // namespace brimvale::app_update
