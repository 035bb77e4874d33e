// Routed-command arguments: readers, Steam ID and short-name checks, console quoting, the actor.
#include "api/args.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/unicode.hpp"

namespace brimvale::api {
namespace {

using nlohmann::json;

// The member `key` of `args`, or nullptr when `args` is no object, has no such member, or holds
// null there.
const json* find_arg(const json& args, std::string_view key) {
  // A non-object `args` gives nullptr just like a missing member. So do members holding null, so
  // optional readers treat {"id": null} as not given.
  if (!args.is_object()) return nullptr;
  const auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

// A JSON integer (no fraction or exponent) that fits `Int`. The JSON reader keeps non-negative
// literals as unsigned and negative ones as signed; floating-point values never count.
template <class Int>
std::optional<Int> to_integer(const json& value) {
  // Non-negative literals land here. For example, 70000 read as std::uint16_t fails std::in_range
  // and yields nullopt, so "port": 70000 is reported as missing or invalid.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (std::in_range<Int>(number)) return static_cast<Int>(number);
    return std::nullopt;
  }
  // Only negative literals reach this branch; -1 asked as std::uint32_t fails the range test.
  // Floats such as 3.0 match neither branch and fall through to nullopt.
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (std::in_range<Int>(number)) return static_cast<Int>(number);
  }
  return std::nullopt;
}

// An absent key and a present but non-integer or out-of-range value produce the same message, so
// callers cannot tell them apart.
template <class Int>
Result<Int> required_integer(const json& args, std::string_view key) {
  const json* value = find_arg(args, key);
  if (!value) return fail(missing_or_invalid_text(key));
  auto number = to_integer<Int>(*value);
  if (!number) return fail(missing_or_invalid_text(key));
  return *number;
}

// Absent or null succeeds with an empty optional. A value that is present but is not a fitting
// integer fails, so "since": "5" is rejected rather than ignored.
template <class Int>
Result<std::optional<Int>> optional_integer(const json& args, std::string_view key) {
  const json* value = find_arg(args, key);
  if (!value) return std::optional<Int>{};
  auto number = to_integer<Int>(*value);
  if (!number) return fail(missing_or_invalid_text(key));
  return number;
}

// A member of an object argument's value (`task`, an element of `plugins`): same lookup rules.
const json* member(const json& object, std::string_view key) { return find_arg(object, key); }

// On failure `out` is left untouched; callers rely only on the returned flag.
bool read_text(const json& object, std::string_view key, std::string& out) {
  const json* value = member(object, key);
  if (!value || !value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

// Absent leaves `out` as it was rather than resetting it, so the caller's default value survives.
bool read_optional_text(const json& object, std::string_view key, std::optional<std::string>& out) {
  const json* value = member(object, key);
  if (!value) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

bool read_int64(const json& object, std::string_view key, std::int64_t& out) {
  const json* value = member(object, key);
  if (!value) return false;
  auto number = to_integer<std::int64_t>(*value);
  if (!number) return false;
  out = *number;
  return true;
}

// Absent returns true and leaves `out` unchanged. A present non-integer sets `out` to nullopt and
// returns false.
bool read_optional_int64(const json& object, std::string_view key, std::optional<std::int64_t>& out) {
  const json* value = member(object, key);
  if (!value) return true;
  out = to_integer<std::int64_t>(*value);
  return out.has_value();
}

bool read_bool(const json& object, std::string_view key, bool& out) {
  const json* value = member(object, key);
  if (!value || !value->is_boolean()) return false;
  out = value->get<bool>();
  return true;
}

// An empty reader makes the field fail. Otherwise the reader receives the nested object, and its
// answer decides the result.
bool read_nested(const json& object, std::string_view key, const JsonReader& read) {
  const json* value = member(object, key);
  return value && value->is_object() && read && read(*value);
}

bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

// This text is the single error shape for every reader here, naming only the top-level key.
std::string missing_or_invalid_text(std::string_view key) {
  return fmt::format("Missing or invalid \"{}\".", key);
}

std::string invalid_steam_id_text(std::string_view text) {
  return fmt::format("Not a valid Steam ID: {}", text);
}

// Absent or null gives JSON null, so the caller cannot distinguish the two.
json arg_value(const json& args, std::string_view key) {
  const json* value = find_arg(args, key);
  return value ? *value : json(nullptr);
}

Result<std::optional<std::int64_t>> arg_id_opt(const json& args) {
  return optional_integer<std::int64_t>(args, "id");
}

Result<std::int64_t> arg_id(const json& args) { return required_integer<std::int64_t>(args, "id"); }

Result<std::string> arg_str(const json& args, std::string_view key) {
  const json* value = find_arg(args, key);
  if (!value || !value->is_string()) return fail(missing_or_invalid_text(key));
  return value->get<std::string>();
}

Result<std::optional<std::string>> arg_str_opt(const json& args, std::string_view key) {
  const json* value = find_arg(args, key);
  if (!value) return std::optional<std::string>{};
  if (!value->is_string()) return fail(missing_or_invalid_text(key));
  return std::optional<std::string>(value->get<std::string>());
}

// Any value from 0 to 65535 passes; 0 is not rejected here.
Result<std::uint16_t> arg_port(const json& args) { return required_integer<std::uint16_t>(args, "port"); }

Result<bool> arg_record(const json& args) {
  const json* value = find_arg(args, "record");
  if (!value || !value->is_boolean()) return fail(missing_or_invalid_text("record"));
  return value->get<bool>();
}

Result<std::uint32_t> arg_amount(const json& args) { return required_integer<std::uint32_t>(args, "amount"); }

Result<std::optional<std::int64_t>> arg_since(const json& args) {
  return optional_integer<std::int64_t>(args, "since");
}

Result<std::optional<std::uint64_t>> arg_timeout_ms(const json& args) {
  return optional_integer<std::uint64_t>(args, "timeoutMs");
}

// One non-string element fails the whole list. An empty array succeeds with an empty vector. No
// length limit applies here; cut_steam_ids trims separately.
Result<std::vector<std::string>> arg_steam_ids(const json& args) {
  constexpr std::string_view key = "steamIds";
  const json* value = find_arg(args, key);
  if (!value || !value->is_array()) return fail(missing_or_invalid_text(key));
  std::vector<std::string> ids;
  ids.reserve(value->size());
  for (const auto& element : *value) {
    if (!element.is_string()) return fail(missing_or_invalid_text(key));
    ids.push_back(element.get<std::string>());
  }
  return ids;
}

// Each element needs string name, title and version. A single bad element fails the whole list
// with the "plugins" message, not the element's field.
Result<std::vector<UpdateQueryArg>> arg_plugins(const json& args) {
  constexpr std::string_view key = "plugins";
  const json* value = find_arg(args, key);
  if (!value || !value->is_array()) return fail(missing_or_invalid_text(key));
  std::vector<UpdateQueryArg> queries;
  queries.reserve(value->size());
  for (const auto& element : *value) {
    UpdateQueryArg query;
    if (!element.is_object() || !read_text(element, "name", query.name) ||
        !read_text(element, "title", query.title) || !read_text(element, "version", query.version)) {
      return fail(missing_or_invalid_text(key));
    }
    queries.push_back(std::move(query));
  }
  return queries;
}

Result<TaskFields> arg_task_fields(const json& args, const JsonReader& read_trigger,
                                   const JsonReader& read_action) {
  constexpr std::string_view key = "task";
  const json* task = find_arg(args, key);
  if (!task || !task->is_object()) return fail(missing_or_invalid_text(key));
  TaskFields fields;
  // The && chain stops at the first failing field, and any failure gives one "task" message.
  // Optional fields left absent keep the defaults of `fields`.
  const bool ok = read_optional_int64(*task, "id", fields.id) &&
                  read_int64(*task, "serverId", fields.server_id) && read_text(*task, "name", fields.name) &&
                  read_bool(*task, "enabled", fields.enabled) &&
                  read_nested(*task, "trigger", read_trigger) && read_nested(*task, "action", read_action) &&
                  read_text(*task, "timezone", fields.timezone) &&
                  read_optional_int64(*task, "lastRun", fields.last_run) &&
                  read_optional_text(*task, "lastResult", fields.last_result) &&
                  read_optional_int64(*task, "nextRun", fields.next_run);
  if (!ok) return fail(missing_or_invalid_text(key));
  return fields;
}

// Only 1 to 20 ASCII digits are accepted. "+1", "" and a 21-digit string fail, and the failure
// message echoes the text given.
Result<std::string> check_steam_id(std::string_view text) {
  const bool valid =
      !text.empty() && text.size() <= 20 && std::all_of(text.begin(), text.end(), is_ascii_digit);
  if (!valid) return fail(invalid_steam_id_text(text));
  return std::string(text);
}

// All-of over an empty range is true, so "" counts as a short name. Any character outside letters,
// digits, space, '-', '.' and '_' rejects the whole text.
bool is_item_short_name(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == ' ' || c == '-' ||
           c == '.' || c == '_';
  });
}

// Keeps the first max_steam_ids entries in their given order and drops the rest.
void cut_steam_ids(std::vector<std::string>& ids) {
  if (ids.size() > max_steam_ids) ids.resize(max_steam_ids);
}

// A username that is not valid UTF-8 falls back to `user`.
std::string choose_actor(const std::optional<std::string>& username, const std::optional<std::string>& user) {
  const auto usable = [](const std::optional<std::string>& value) {
    return value && platform::is_valid_utf8(*value);
  };
  // Once `username` is usable it is chosen even if blank. For example, username "  " with user
  // "ana" picks "  ", trims it to empty, and returns fallback_actor without trying "ana".
  const std::optional<std::string>& chosen = usable(username) ? username : user;
  if (!usable(chosen) || platform::trim_unicode(*chosen).empty()) return std::string(fallback_actor);
  return *chosen;
}

// Reads the USERNAME then USER environment variables; an unset variable becomes nullopt before
// choose_actor applies its rules.
std::string current_actor() {
  const auto read = [](const char* name) -> std::optional<std::string> {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
  };
  return choose_actor(read("USERNAME"), read("USER"));
}

}  // namespace brimvale::api
