// Reading Oxide's "oxide.plugins" reply: one numbered line per plugin, loaded or not.
#include <utility>

#include "platform/unicode.hpp"
#include "plugins/plugins_detail.hpp"
#include "plugins/plugins.hpp"

namespace brimvale::plugins {
namespace {

using platform::trim_start_unicode;
using platform::trim_unicode;

// Only the bytes '0' to '9' count, so a first word such as "1." or "#1" marks no plugin line;
// empty text is refused as well.
bool is_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Removes one trailing ".cs", case-sensitively: "Kits.cs" gives "Kits", while "Kits.CS" stays as
// it is.
std::string without_cs_suffix(std::string text) {
  if (text.ends_with(".cs")) text.resize(text.size() - 3);
  return text;
}

// The hook time as Oxide prints it ("0.05s"): trimmed, every trailing "s" removed, read as a float.
std::optional<double> read_hook_time(std::string_view part) {
  std::string text = trim_unicode(part);
  while (!text.empty() && text.back() == 's') text.pop_back();
  // Nothing left after the "s" are stripped (from "s" alone, say) gives none, as does any text
  // that is not a number, so hook_time stays unset.
  return read_decimal_float(text);
}

// `"Title" (version) by Author (0.05s / 1.2 MB) - File.cs`, after the opening quote.
std::optional<Plugin> read_loaded(std::string_view body) {
  // The title ends at the first `" (`, so a title that holds that sequence is cut there.
  const auto title_end = body.find("\" (");
  if (title_end == std::string_view::npos) return std::nullopt;
  Plugin plugin;
  plugin.title = std::string(body.substr(0, title_end));
  const std::string_view after_title = body.substr(title_end + 3);

  // For `"Kits" (1.2.3) by Bob (0.05s / 1.2 MB) - Kits.cs` the version is "1.2.3" and the tail is
  // `Bob (0.05s / 1.2 MB) - Kits.cs`, which yields the name "Kits".
  const auto version_end = after_title.find(") by ");
  if (version_end == std::string_view::npos) return std::nullopt;
  plugin.version = std::string(after_title.substr(0, version_end));
  const std::string_view tail = after_title.substr(version_end + 5);

  // The file name is split off at the last " - ", so an author may contain one.
  const auto file_start = tail.rfind(" - ");
  if (file_start == std::string_view::npos) return std::nullopt;
  plugin.name = without_cs_suffix(trim_unicode(tail.substr(file_start + 3)));
  const std::string_view left = tail.substr(0, file_start);

  const auto figures_start = left.rfind(" (");
  const std::string_view figures =
      figures_start == std::string_view::npos ? std::string_view() : left.substr(figures_start + 2);
  // Without a closing ")" after the last " (", the whole left part is the author, and hook_time
  // and memory stay unset.
  if (!figures.empty() && figures.ends_with(')')) {
    plugin.author = trim_unicode(left.substr(0, figures_start));
    const std::string_view inner = figures.substr(0, figures.size() - 1);
    // "0.05s / 1.2 MB" splits into the hook time "0.05s" and the memory "1.2 MB"; without " / "
    // the whole group is read as the hook time.
    const auto slash = inner.find(" / ");
    const std::string_view hook_part = slash == std::string_view::npos ? inner : inner.substr(0, slash);
    const std::string_view memory_part =
        slash == std::string_view::npos ? std::string_view() : inner.substr(slash + 3);
    plugin.hook_time = read_hook_time(hook_part);
    if (std::string memory = trim_unicode(memory_part); !memory.empty()) plugin.memory = std::move(memory);
  } else {
    plugin.author = trim_unicode(left);
  }
  // A loaded plugin never has an error set.
  plugin.status = PluginStatus::loaded;
  return plugin;
}

// `Name - Unloaded` or `Name.cs - why it failed`.
std::optional<Plugin> read_not_loaded(std::string_view rest) {
  // The first " - " ends the name, so a failure message may itself contain " - ". The name is kept
  // as written, ".cs" included.
  const auto dash = rest.find(" - ");
  if (dash == std::string_view::npos) return std::nullopt;
  Plugin plugin;
  plugin.name = trim_unicode(rest.substr(0, dash));
  // This form gives no title, version or author, so the title repeats the name and the other two
  // stay empty.
  plugin.title = plugin.name;
  std::string detail = trim_unicode(rest.substr(dash + 3));
  // "Unloaded" in any ASCII case means unloaded; any other text becomes the failure message.
  if (platform::equals_ignoring_ascii_case(detail, "unloaded")) {
    plugin.status = PluginStatus::unloaded;
  } else {
    plugin.status = PluginStatus::failed;
    plugin.error = std::move(detail);
  }
  return plugin;
}

std::optional<Plugin> read_line(std::string_view raw) {
  const std::string line = trim_unicode(raw);
  const auto space = line.find(' ');
  if (space == std::string::npos) return std::nullopt;
  if (!is_ascii_digits(std::string_view(line).substr(0, space))) return std::nullopt;
  const std::string rest = trim_start_unicode(std::string_view(line).substr(space + 1));
  // A leading quote marks the loaded form; the quote is dropped before read_loaded sees the rest.
  if (rest.starts_with('"')) return read_loaded(std::string_view(rest).substr(1));
  return read_not_loaded(rest);
}

}  // namespace

std::optional<std::string_view> PluginLines::next() noexcept {
  if (done_) return std::nullopt;
  std::string_view line;
  // The text after the last '\n' is still returned as a final line, even when empty: "a\n" gives
  // "a", then "", then none.
  if (const auto end = rest_.find('\n'); end == std::string_view::npos) {
    line = rest_;
    rest_ = {};
    done_ = true;
  } else {
    line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    // Only lines ended by '\n' lose a '\r'.
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return line;
}

std::optional<Plugin> parse_plugin_line(PluginLines& lines) {
  // Lines that read as no plugin are taken and dropped until one reads or the reply ends.
  while (auto line = lines.next()) {
    if (auto plugin = read_line(*line)) return plugin;
  }
  return std::nullopt;
}

Result<std::vector<Plugin>> parse_oxide_plugins(std::string_view reply) {
  std::vector<Plugin> plugins;
  PluginLines lines(reply);
  while (auto plugin = parse_plugin_line(lines)) {
    // The count is checked before the push, so exactly max_plugins plugins succeed, and the next
    // one fails without reading further lines.
    if (plugins.size() == max_plugins) return fail(std::string(too_many_plugins_text));
    plugins.push_back(std::move(*plugin));
  }
  sort_plugins(plugins);
  return plugins;
}

}  // namespace brimvale::plugins
