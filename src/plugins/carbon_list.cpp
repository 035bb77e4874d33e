// Reading Carbon's "c.plugins --json" reply: loaded plugins by group, unloaded files, failed files.
#include <cstdint>
#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/strict_json.hpp"
#include "platform/unicode.hpp"
#include "plugins/plugins.hpp"
#include "plugins/plugins_detail.hpp"

namespace brimvale::plugins {
namespace {

using json = nlohmann::json;

const json& empty_array() {
  static const json empty = json::array();
  return empty;
}

// The array under `key` (ASCII case ignored), or an empty one.
const json& array_member(const json& value, std::string_view key) {
  const json* member = field_ci(value, key);
  return member && member->is_array() ? *member : empty_array();
}

bool is_one_of(std::string_view key, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (platform::equals_ignoring_ascii_case(key, name)) return true;
  }
  return false;
}

// Of a loaded plugin's entry, only what loaded_plugin reads is built.
bool entry_member(std::size_t depth, bool in_object, std::string_view key, std::size_t) {
  if (!in_object) return false;
  if (depth == 1) return is_one_of(key, {"name", "title", "version", "author", "totalhooktime"});
  return depth == 2 && is_one_of(key, {"Major", "Minor", "Patch"});
}

// Of a failure, only its file and the message of its first error are built.
bool failure_member(std::size_t depth, bool in_object, std::string_view key, std::size_t index) {
  if (depth == 1) return in_object && is_one_of(key, {"File", "Errors"});
  if (depth == 2) return !in_object && index == 0;
  return depth == 3 && in_object && is_one_of(key, {"Message"});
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

// A failed plugin as its entry gives it.
struct Failure {
  std::string stem;
  std::string error;
};

// What one member of an object gave, under its exact name. Members are looked up ignoring ASCII
// case, the first name in bytewise order winning, and a name given twice keeps its last value.
template <class Items>
struct Candidate {
  std::string key;
  Items items;
};

template <class Items>
Items& candidate_for(std::vector<Candidate<Items>>& candidates, std::string& key) {
  for (auto& c : candidates) {
    if (c.key == key) {
      c.items = Items{};
      return c.items;
    }
  }
  candidates.push_back({std::move(key), Items{}});
  return candidates.back().items;
}

template <class Items>
Items chosen(std::vector<Candidate<Items>>& candidates) {
  Candidate<Items>* first = nullptr;
  for (auto& c : candidates) {
    if (!first || c.key < first->key) first = &c;
  }
  return first ? std::move(first->items) : Items{};
}

// Reads the reply's sections as the parser meets them: each loaded plugin's entry and each failure
// is built alone (only the members it reads), turned into its record and let go; everything else
// is read for well-formedness only. Depths: 1 the top object's members; 2 the elements of a
// section's array; 3 a group's members; 4 the elements of a group's plugin array.
class CarbonReader final : public JsonEvents {
 public:
  CarbonReader() : entry_(entry_member), failure_(failure_member) {}

  bool null() override { return scalar([&](auto& b) { return b.null(); }); }
  bool boolean(bool v) override { return scalar([&](auto& b) { return b.boolean(v); }); }
  bool number_integer(number_integer_t v) override { return scalar([&](auto& b) { return b.number_integer(v); }); }
  bool number_unsigned(number_unsigned_t v) override {
    return scalar([&](auto& b) { return b.number_unsigned(v); });
  }
  bool number_float(number_float_t v, const string_t& s) override {
    return scalar([&](auto& b) { return b.number_float(v, s); });
  }
  bool binary(binary_t& v) override { return scalar([&](auto& b) { return b.binary(v); }); }
  bool string(string_t& v) override {
    if (building_) return building_->string(v);
    if (skip_ == 0 && depth_ == 2 && section_ == Section::unloaded) {
      if (!count_one()) return false;
      unloaded_->push_back(bare_plugin(plugin_stem(v), PluginStatus::unloaded));
    }
    return true;
  }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (building_) return building_->key(k);
    if (skip_ > 0) return true;
    if (depth_ == 1) {
      section_ = Section::other;
      if (platform::equals_ignoring_ascii_case(k, "Plugins")) {
        section_ = Section::plugins;
        loaded_ = &candidate_for(loaded_sections_, k);
      } else if (platform::equals_ignoring_ascii_case(k, "Unloaded")) {
        section_ = Section::unloaded;
        unloaded_ = &candidate_for(unloaded_sections_, k);
      } else if (platform::equals_ignoring_ascii_case(k, "Failed")) {
        section_ = Section::failed;
        failed_ = &candidate_for(failed_sections_, k);
      }
    } else if (depth_ == 3) {
      group_entries_ = nullptr;
      if (platform::equals_ignoring_ascii_case(k, "Plugins")) group_entries_ = &candidate_for(group_, k);
    }
    return true;
  }

  // Whether the reader stopped at a record beyond max_plugins.
  bool too_many() const { return too_many_; }

  // The list before sorting: loaded, then unloaded plugins, then failures, each failure taking
  // the place of every plugin of its name collected before it.
  std::vector<Plugin> take() {
    std::vector<Plugin> loaded = chosen(loaded_sections_);
    std::vector<Plugin> unloaded = chosen(unloaded_sections_);
    std::vector<Failure> failed = chosen(failed_sections_);
    // The last failure of each name: it alone stays, and every other plugin of that name goes.
    std::unordered_map<std::string_view, std::size_t> last_failure;
    last_failure.reserve(failed.size());
    for (std::size_t i = 0; i < failed.size(); ++i) last_failure[failed[i].stem] = i;
    const auto replaced = [&](const Plugin& p) { return last_failure.contains(p.name); };
    std::erase_if(loaded, replaced);
    std::erase_if(unloaded, replaced);
    // The larger part is kept where it is: a list of millions is never copied whole.
    std::vector<Plugin> plugins;
    if (loaded.empty()) {
      plugins = std::move(unloaded);
    } else {
      plugins = std::move(loaded);
      plugins.reserve(plugins.size() + unloaded.size() + last_failure.size());
      std::move(unloaded.begin(), unloaded.end(), std::back_inserter(plugins));
      unloaded = std::vector<Plugin>();
    }
    for (std::size_t i = 0; i < failed.size(); ++i) {
      if (last_failure[failed[i].stem] != i) continue;
      Plugin plugin = bare_plugin(failed[i].stem, PluginStatus::failed);
      plugin.error = std::move(failed[i].error);
      plugins.push_back(std::move(plugin));
    }
    return plugins;
  }

 private:
  enum class Section { other, plugins, unloaded, failed };

  template <class Event>
  bool scalar(Event event) {
    if (building_) return event(*building_);
    return true;  // no scalar outside an entry or a failure is read (an unloaded file is a string)
  }

  bool open(bool object) {
    const std::size_t at = depth_++;
    if (building_) return object ? building_->start_object(0) : building_->start_array(0);
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    bool read = false;
    if (at == 0) {
      read = object;
    } else if (at == 1) {
      read = !object && section_ != Section::other;
    } else if (at == 2) {
      if (section_ == Section::plugins && object) {
        group_.clear();
        group_entries_ = nullptr;
        read = true;
      } else if (section_ == Section::failed && object) {
        building_ = &failure_;
        return failure_.start_object(0);
      }
    } else if (at == 3) {
      read = !object && group_entries_ != nullptr;
    } else if (at == 4 && object) {
      building_ = &entry_;
      return entry_.start_object(0);
    }
    if (!read) skip_ = 1;
    return true;
  }

  bool close() {
    --depth_;
    if (building_) {
      building_->end_object();  // ends an array as well
      if (building_->done()) return finish_built();
      return true;
    }
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    if (depth_ == 2 && section_ == Section::plugins) {
      // A group ends: its chosen plugin array joins the loaded plugins.
      std::vector<Plugin> entries = chosen(group_);
      if (loaded_->empty()) {
        *loaded_ = std::move(entries);
      } else {
        std::move(entries.begin(), entries.end(), std::back_inserter(*loaded_));
      }
      group_.clear();
    }
    return true;
  }

  // Turns the entry or failure just built into its record; false (refused) when it is one too many.
  bool finish_built() {
    PrunedBuilder* built = std::exchange(building_, nullptr);
    const json value = built->take();
    if (built == &entry_) {
      auto plugin = loaded_plugin(value);
      if (!plugin) return true;
      if (!count_one()) return false;
      group_entries_->push_back(std::move(*plugin));
      return true;
    }
    std::string stem = plugin_stem(field_text(value, "File"));
    if (stem.empty()) return true;
    if (!count_one()) return false;
    std::string error;
    if (const json& errors = array_member(value, "Errors"); !errors.empty()) {
      error = field_text(errors.front(), "Message");
    }
    failed_->push_back({std::move(stem), error.empty() ? std::string(failed_to_compile_text) : std::move(error)});
    return true;
  }

  // Counts one more record about to be kept; false once that would pass max_plugins.
  bool count_one() {
    if (made_ == max_plugins) {
      too_many_ = true;
      return false;
    }
    ++made_;
    return true;
  }

  std::size_t depth_ = 0;
  std::size_t skip_ = 0;  // depth inside a value that is read for well-formedness only
  Section section_ = Section::other;
  PrunedBuilder entry_;
  PrunedBuilder failure_;
  PrunedBuilder* building_ = nullptr;  // the builder of the entry or failure being read
  std::vector<Candidate<std::vector<Plugin>>> loaded_sections_;
  std::vector<Candidate<std::vector<Plugin>>> unloaded_sections_;
  std::vector<Candidate<std::vector<Failure>>> failed_sections_;
  std::vector<Plugin>* loaded_ = nullptr;
  std::vector<Plugin>* unloaded_ = nullptr;
  std::vector<Failure>* failed_ = nullptr;
  std::vector<Candidate<std::vector<Plugin>>> group_;  // the open group's plugin arrays
  std::vector<Plugin>* group_entries_ = nullptr;
  std::size_t made_ = 0;  // records made so far, in every section
  bool too_many_ = false;
};

}  // namespace

Result<std::vector<Plugin>> parse_carbon_plugins(std::string_view reply) {
  std::string storage;
  CarbonReader reader;
  if (!scan_strict_json(trim_reply(reply, storage), reader)) {
    return fail(std::string(reader.too_many() ? too_many_plugins_text : unreadable_carbon_list_text));
  }
  std::vector<Plugin> plugins = reader.take();
  sort_plugins(plugins);
  return plugins;
}

}  // namespace brimvale::plugins
