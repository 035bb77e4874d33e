// Plugins of a game server: reading Oxide's and Carbon's plugin lists, and building plugin actions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"

namespace brimvale::plugins {

// The two frameworks that have plugins.
enum class PluginFramework { oxide, carbon };

inline constexpr std::string_view no_plugin_framework_text =
    "This server doesn't run Oxide or Carbon, so it has no plugins.";
inline constexpr std::string_view unreadable_carbon_list_text = "Could not read Carbon's plugin list.";
inline constexpr std::string_view only_reload_all_text = "Only reload can apply to every plugin at once.";
// Most plugins a list may hold, counting every entry that gives one (in Carbon's list: loaded,
// unloaded and failed entries together): far beyond any real server's, and it keeps what a list
// of tiny entries costs the program and the window within bounds. A longer list is refused with
// too_many_plugins_text.
inline constexpr std::size_t max_plugins = 10000;
inline constexpr std::string_view too_many_plugins_text =
    "The server's plugin list has more than 10,000 plugins, so it was not read.";
// A failed Carbon plugin whose failure carries no message.
inline constexpr std::string_view failed_to_compile_text = "Failed to compile";

// The console command that lists plugins: "oxide.plugins" or "c.plugins --json".
std::string_view plugin_list_command(PluginFramework framework) noexcept;

// ---- the list ----------------------------------------------------------------------------

enum class PluginStatus { loaded, unloaded, failed };

// One plugin as a server's list describes it.
struct Plugin {
  std::optional<double> hook_time;  // seconds spent in the plugin's hooks
  std::string name;                 // file name without folder and ".cs"
  std::string title;
  std::string version;  // empty when the list gives none
  std::string author;   // empty when the list gives none
  std::optional<std::string> memory;
  std::optional<std::string> error;  // set exactly for failed plugins
  PluginStatus status = PluginStatus::loaded;

  friend bool operator==(const Plugin&, const Plugin&) = default;
};

// The lines of an "oxide.plugins" reply, split at "\n" (a "\r" before it removed), read one
// after the other. The reply must outlive the cursor.
class PluginLines {
 public:
  explicit PluginLines(std::string_view reply) noexcept : rest_(reply) {}
  // The next line, or none when every line has been taken.
  std::optional<std::string_view> next() noexcept;

 private:
  std::string_view rest_;
  bool done_ = false;
};

// The next plugin of the remaining lines, skipping lines that describe none (headers, free text,
// empty lines, lines that do not follow either form), or none at the end. Never fails.
std::optional<Plugin> parse_plugin_line(PluginLines& lines);

// Every plugin of an "oxide.plugins" reply, sorted by plugin_order; at worst empty. Lines it cannot
// read are skipped, so the only failure is a reply with more than max_plugins plugin lines:
// too_many_plugins_text, as soon as the reader meets the one too many. Pure; any thread.
Result<std::vector<Plugin>> parse_oxide_plugins(std::string_view reply);

// Every plugin of a "c.plugins --json" reply (loaded, then unloaded, then failed ones replacing
// any earlier entry of the same name), sorted by plugin_order. A JSON value of another shape gives
// an empty list. Failure: unreadable_carbon_list_text when the trimmed reply is not one JSON
// value within the program's limits for outside JSON; too_many_plugins_text, as soon as the reader
// meets it, when the sections read list more than max_plugins entries that give a plugin (a
// failure that replaces an earlier entry counts as well, and so do the entries of a section given
// twice). Reads the reply as it goes, building only one entry at a time; linear in the reply's
// size. Pure; any thread.
Result<std::vector<Plugin>> parse_carbon_plugins(std::string_view reply);

// The member of the object `value` whose key equals `key` ignoring ASCII case (the first such
// key in bytewise order), or null when `value` is no object or no key matches.
const nlohmann::json* field_ci(const nlohmann::json& value, std::string_view key);

// field_ci as text: a string unchanged, a number as the JSON writer writes it, else empty.
std::string field_text(const nlohmann::json& value, std::string_view key);

// `path` after its last "/" or "\", without one trailing ".cs" (case-sensitive).
std::string plugin_stem(std::string_view path);

// Whether `a` sorts before `b`: titles lower-cased (full Unicode mapping) compared as bytes,
// then names as bytes. Lists are sorted stably with it.
bool plugin_order(const Plugin& a, const Plugin& b);

// Sorts stably by plugin_order, lower-casing each title once.
void sort_plugins(std::vector<Plugin>& plugins);

// The JSON array of a list: per plugin "name", "title", "version", "author", "hookTime" (null
// when none or not finite), "memory", "status" ("loaded", "unloaded", "failed") and "error", the
// server's texts as platform::page_text cuts them. Pure.
nlohmann::json plugins_json(const std::vector<Plugin>& plugins);
// The same array as compact JSON text (write_json of plugins_json), written directly. Pure.
std::vector<std::uint8_t> plugins_text(const std::vector<Plugin>& plugins);

// ---- actions -----------------------------------------------------------------------------

enum class PluginAction { reload, load, unload };

// The action whose word ("reload", "load", "unload") equals `text` exactly.
// Failure: "Unknown plugin action: {}" with `text`.
Result<PluginAction> parse_plugin_action(std::string_view text);

// `name` unchanged when it is "*" or 1 to 64 bytes of ASCII letters, digits, "_" and "-", the only
// names that may reach a console line. Failure: "Not a valid plugin name: {}" with `name`.
Result<std::string> check_plugin_name(std::string_view name);

// "{prefix}.{action} {name}" with the prefix "oxide" or "c", e.g. "c.unload MyPlugin".
std::string plugin_command(PluginFramework framework, PluginAction action, std::string_view name);

}  // namespace brimvale::plugins
