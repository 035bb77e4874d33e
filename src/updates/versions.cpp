// Version texts: their parts, and whether one version is newer than another.
#include <charconv>
#include <cstdint>
#include <system_error>

#include "platform/unicode.hpp"
#include "updates/updates.hpp"

namespace brimvale::updates {
namespace {

// A part made only of ASCII digits whose value fits in 64 bits; none otherwise.
std::optional<std::uint64_t> numeric_part(std::string_view part) {
  if (part.empty()) return std::nullopt;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const char* end = part.data() + part.size();
  const auto [ptr, ec] = std::from_chars(part.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Negative when a < b, 0 when equal, positive when a > b.
int compare_parts(std::string_view a, std::string_view b) {
  const auto na = numeric_part(a);
  const auto nb = numeric_part(b);
  if (na && nb) return *na < *nb ? -1 : (*na > *nb ? 1 : 0);
  // std::string_view compares bytes as unsigned values, a proper prefix first.
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::vector<std::string> version_parts(std::string_view text) {
  const std::string trimmed = platform::trim_unicode(text);
  std::string_view rest = trimmed;
  while (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
  std::vector<std::string> parts;
  while (true) {
    const auto cut = rest.find_first_of(".-+");
    parts.emplace_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) return parts;
    rest.remove_prefix(cut + 1);
  }
}

bool is_newer_version(std::string_view latest, std::string_view installed) {
  if (platform::trim_unicode(installed).empty()) return false;
  const auto a = version_parts(latest);
  const auto b = version_parts(installed);
  const std::size_t count = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view pa = i < a.size() ? std::string_view(a[i]) : "0";
    const std::string_view pb = i < b.size() ? std::string_view(b[i]) : "0";
    if (const int c = compare_parts(pa, pb); c != 0) return c > 0;
  }
  return false;
}

}  // namespace brimvale::updates
