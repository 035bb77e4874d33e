// Plugin actions: the action word, the plugin-name check and the console command they make.
#include <fmt/format.h>

#include "plugins/plugins.hpp"

namespace brimvale::plugins {
namespace {

// Longer names are refused by check_plugin_name.
constexpr std::size_t max_plugin_name_bytes = 64;

std::string_view action_word(PluginAction action) {
  switch (action) {
    case PluginAction::reload:
      return "reload";
    case PluginAction::load:
      return "load";
    case PluginAction::unload:
      return "unload";
  }
  // Reached only for a value outside the three enumerators, which is then treated as reload.
  return "reload";
}

bool is_name_char(char c) {
  // Only ASCII letters, digits, underscore and hyphen, so a checked name cannot add a space or
  // another word to the console line plugin_command builds.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

Result<PluginAction> parse_plugin_action(std::string_view text) {
  for (PluginAction action : {PluginAction::reload, PluginAction::load, PluginAction::unload}) {
    if (text == action_word(action)) return action;
  }
  return fail(fmt::format("Unknown plugin action: {}", text));
}

Result<std::string> check_plugin_name(std::string_view name) {
  // "*" is the one accepted value that is not a plugin name.
  if (name == "*") return std::string(name);
  bool valid = !name.empty() && name.size() <= max_plugin_name_bytes;
  for (char c : name) valid = valid && is_name_char(c);
  if (!valid) return fail(fmt::format("Not a valid plugin name: {}", name));
  return std::string(name);
}

std::string plugin_command(PluginFramework framework, PluginAction action, std::string_view name) {
  // Every framework but oxide gets "c". For example, oxide, unload and "Foo" give "oxide.unload
  // Foo", and any other framework with reload gives "c.reload Foo".
  const std::string_view prefix = framework == PluginFramework::oxide ? "oxide" : "c";
  return fmt::format("{}.{} {}", prefix, action_word(action), name);
}

}  // namespace brimvale::plugins
