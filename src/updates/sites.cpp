// The plugin sites: their addresses, the uMod slug, query encoding and the records of their replies.

#include <nlohmann/json.hpp>

#include "updates/updates.hpp"

namespace brimvale::updates {
namespace {

using json = nlohmann::json;

// Only the 62 ASCII letters and digits count; a UTF-8 byte of a non-ASCII character falls outside
// every range, so plugin_slug treats it as a separator and form_encode percent-encodes it.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A required string member: false when missing or not a string.
bool read_required(const json& object, const char* key, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// An optional string member: null or missing is absent; false for any other kind.
bool read_optional(const json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  // Null and missing both return true and leave `out` untouched, so an absent optional member
  // stays none rather than failing the record.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

UpdateSites update_sites_from(const std::function<std::optional<std::string>(std::string_view)>& lookup,
                              std::vector<std::string>& ignored) {
  UpdateSites sites;
  // The umod variable is read before the codefling one, so `ignored` gets their names in that
  // order, appended after whatever the caller already put there.
  const auto apply = [&](std::string_view variable, std::string& site) {
    const auto value = lookup(variable);
    if (!value) return;
    // A variable that is set but not a loopback origin keeps the real site's origin and only has
    // its name recorded.
    if (auto origin = platform::loopback_http_origin(*value)) {
      site = std::move(*origin);
    } else {
      ignored.emplace_back(variable);
    }
  };
  apply(umod_base_variable, sites.umod);
  apply(codefling_base_variable, sites.codefling);
  return sites;
}

std::string plugin_slug(std::string_view title) {
  std::string slug;
  // Separators are skipped while the slug is empty and merged into one "-", and a trailing one is
  // trimmed after the loop; for example, "Better Chat 2!" gives "better-chat-2-" in the loop and
  // "better-chat-2" once trimmed.
  for (char c : title) {
    if (is_ascii_alnum(c)) {
      slug += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

std::string form_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Each byte becomes one or three characters, so the input size is only a lower bound for the
  // reserve.
  out.reserve(text.size());
  for (char c : text) {
    if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // The cast keeps a byte at 0x80 or above from becoming negative, which would give a bad
      // index into `hex`; for example, 0xC3 gives 12 and 3, so "%C3".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
  return out;
}

std::optional<UmodPlugin> read_umod_plugin(const json& value) {
  if (!value.is_object()) return std::nullopt;
  UmodPlugin plugin;
  // Members are read in this order and the first bad one stops the rest; the partly filled record
  // is dropped.
  if (!read_required(value, "name", plugin.name) || !read_required(value, "url", plugin.url) ||
      !read_optional(value, "latest_release_version", plugin.latest_release_version)) {
    return std::nullopt;
  }
  return plugin;
}

std::optional<std::vector<UmodPlugin>> read_umod_search(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto data = value.find("data");
  if (data == value.end() || !data->is_array()) return std::nullopt;
  std::vector<UmodPlugin> plugins;
  plugins.reserve(data->size());
  for (const json& element : *data) {
    auto plugin = read_umod_plugin(element);
    // One malformed element refuses the whole search rather than being skipped, so lookup_umod
    // treats the reply as holding no match.
    if (!plugin) return std::nullopt;
    plugins.push_back(std::move(*plugin));
  }
  return plugins;
}

std::optional<std::vector<CodeflingFile>> read_codefling_files(const json& value) {
  // Only a top-level array is read, so a reply that is a JSON object yields none.
  if (!value.is_array()) return std::nullopt;
  std::vector<CodeflingFile> files;
  files.reserve(value.size());
  for (const json& element : value) {
    if (!element.is_object()) return std::nullopt;
    CodeflingFile file;
    if (!read_required(element, "url", file.url) || !read_optional(element, "version", file.version) ||
        !read_optional(element, "fileName", file.file_name)) {
      return std::nullopt;
    }
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace brimvale::updates
