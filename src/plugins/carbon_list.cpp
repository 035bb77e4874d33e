// Reading Carbon's "c.plugins --json" reply: loaded plugins by group, unloaded files, failed files.
#include <cstdint>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/strict_json.hpp"
#include "platform/unicode.hpp"
#include "plugins/plugins.hpp"
#include "plugins/plugins_detail.hpp"

namespace brimvale::plugins {
namespace {

using json = nlohmann::json;

// Carbon's list is read as a plain value: a member given twice keeps its last value.
bool keep_last_duplicate(std::size_t, std::string_view) { return false; }

const json& empty_array() {
  static const json empty = json::array();
  return empty;
}

// The array under `key` (ASCII case ignored), or an empty one.
const json& array_member(const json& value, std::string_view key) {
  const json* member = field_ci(value, key);
  return member && member->is_array() ? *member : empty_array();
}

// A string as it is, a number as the JSON writer writes it; none for anything else.
std::optional<std::string> text_or_number(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return value->dump();
  return std::nullopt;
}

std::optional<std::int64_t> as_int64(const json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return value->get<std::int64_t>();
}

// A string as it is; an object as its Major, Minor and Patch integers joined with ".".
std::string version_of(const json* value) {
  if (!value) return {};
  if (value->is_string()) return value->get<std::string>();
  if (!value->is_object()) return {};
  std::string version;
  for (std::string_view part : {"Major", "Minor", "Patch"}) {
    const auto number = as_int64(field_ci(*value, part));
    if (!number) continue;
    if (!version.empty()) version += '.';
    version += std::to_string(*number);
  }
  return version;
}

// A number of seconds, or a text of ":"-separated parts such as "1:02:03" (hours, minutes, seconds).
std::optional<double> hook_time_of(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  double total = 0;
  std::string_view rest = text;
  while (true) {
    const auto colon = rest.find(':');
    const auto part = read_decimal_float(rest.substr(0, colon));
    if (!part) return std::nullopt;
    total = total * 60 + *part;
    if (colon == std::string_view::npos) return total;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<Plugin> loaded_plugin(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const json* name_value = field_ci(entry, "name");
  auto name = text_or_number(name_value);
  if (!name || name->empty()) return std::nullopt;
  Plugin plugin;
  plugin.name = std::move(*name);
  auto title = text_or_number(field_ci(entry, "title"));
  plugin.title = title && !title->empty() ? std::move(*title) : plugin.name;
  plugin.version = version_of(field_ci(entry, "version"));
  plugin.author = text_or_number(field_ci(entry, "author")).value_or(std::string());
  plugin.hook_time = hook_time_of(field_ci(entry, "totalhooktime"));
  plugin.status = PluginStatus::loaded;
  return plugin;
}

Plugin bare_plugin(std::string stem, PluginStatus status) {
  Plugin plugin;
  plugin.name = stem;
  plugin.title = std::move(stem);
  plugin.status = status;
  return plugin;
}

}  // namespace

Result<std::vector<Plugin>> parse_carbon_plugins(std::string_view reply) {
  auto parsed = parse_strict_json(platform::trim_unicode(reply), keep_last_duplicate);
  if (!parsed) return fail(std::string(unreadable_carbon_list_text));
  const json& top = *parsed;

  std::vector<Plugin> plugins;
  for (const json& group : array_member(top, "Plugins")) {
    for (const json& entry : array_member(group, "Plugins")) {
      if (auto plugin = loaded_plugin(entry)) plugins.push_back(std::move(*plugin));
    }
  }
  for (const json& file : array_member(top, "Unloaded")) {
    if (file.is_string()) {
      plugins.push_back(bare_plugin(plugin_stem(file.get_ref<const std::string&>()), PluginStatus::unloaded));
    }
  }
  for (const json& failure : array_member(top, "Failed")) {
    std::string stem = plugin_stem(field_text(failure, "File"));
    if (stem.empty()) continue;
    std::erase_if(plugins, [&](const Plugin& p) { return p.name == stem; });
    std::string error;
    if (const json& errors = array_member(failure, "Errors"); !errors.empty()) {
      error = field_text(errors.front(), "Message");
    }
    Plugin plugin = bare_plugin(std::move(stem), PluginStatus::failed);
    plugin.error = error.empty() ? std::string(failed_to_compile_text) : std::move(error);
    plugins.push_back(std::move(plugin));
  }
  sort_plugins(plugins);
  return plugins;
}

}  // namespace brimvale::plugins
