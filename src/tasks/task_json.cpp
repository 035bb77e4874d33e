// Task records in JSON: the window's objects and the compact texts of the trigger and action columns.
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/page_text.hpp"
#include "platform/strict_json.hpp"
#include "tasks/tasks.hpp"

namespace brimvale::tasks {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// Converts tasks to and from JSON in two shapes. task_to_json builds the window's object with
// nlohmann::json, which sorts its keys. trigger_to_text and action_to_text build the same trigger
// and action objects with ordered_json, so the stored column text starts with "kind" and keeps the
// field order. trigger_object and action_object are templates over both JSON types, so both shapes
// share one field list. On the way in, window objects go straight to read_trigger and read_action,
// while stored texts first pass parse_strict_json; both readers start from kind_of and fail with a
// sentence naming the first bad member.
template <class J>
J optional_value(const auto& value) {
  // An empty optional becomes JSON null, so task_to_json writes every key even when there is no
  // value.
  return value ? J(*value) : J(nullptr);
}

// Writes the variant's fields after "kind" into `out` (json keeps keys sorted; ordered_json keeps
// them in the order written, which the stored texts need).
template <class J>
J trigger_object(const Trigger& trigger) {
  J out = J::object();
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, Trigger::Daily>) {
          out["kind"] = "daily";
          out["times"] = t.times;
          J days = J::array();
          for (const auto day : t.days) days.push_back(static_cast<unsigned>(day));
          out["days"] = std::move(days);
        } else if constexpr (std::is_same_v<T, Trigger::Interval>) {
          out["kind"] = "interval";
          out["minutes"] = t.minutes;
        } else if constexpr (std::is_same_v<T, Trigger::Join>) {
          out["kind"] = "join";
        } else {
          out["kind"] = "leave";
        }
      },
      trigger.value);
  return out;
}

template <class J>
J action_object(const Action& action) {
  J out = J::object();
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Action::Restart>) {
          // The fields are written in declared order, which ordered_json keeps. For example:
          // {"kind":"restart","seconds":30,"message":"Back soon"}.
          out["kind"] = "restart";
          out["seconds"] = a.seconds;
          out["message"] = a.message;
        } else if constexpr (std::is_same_v<T, Action::Say>) {
          out["kind"] = "say";
          out["message"] = a.message;
        } else {
          out["kind"] = "commands";
          out["commands"] = a.commands;
        }
      },
      action.value);
  return out;
}

// An indent of -1 gives one line with no spaces between tokens, for example
// {"kind":"interval","minutes":15}.
std::string compact(const ordered& value) {
  // Only the quotation mark, the backslash and controls below U+0020 are escaped (lower-case hex);
  // every other character stays UTF-8. Texts that are not UTF-8 cannot reach here through the
  // readers, but would be written with U+FFFD rather than fail.
  return value.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

// ---- readers ----

const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  // A member that is present but null counts as missing, so "minutes": null fails with the same
  // sentence as a missing "minutes".
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> kind_of(const json& value) {
  if (!value.is_object()) return fail("expected an object");
  const json* kind = member(value, "kind");
  // "kind" is looked up by name, so it may stand anywhere among the members. Its value must be a
  // string; a number or an array fails.
  if (!kind || !kind->is_string()) return fail("missing string member \"kind\"");
  return kind->get<std::string>();
}

template <class Int>
Result<Int> read_unsigned(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v) return fail(fmt::format("missing member \"{}\"", key));
  // nlohmann keeps non-negative integers as unsigned and negative ones as signed, so both branches
  // are needed. Floats, even whole ones such as 15.0, and booleans fall through to the failure.
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n <= std::numeric_limits<Int>::max()) return static_cast<Int>(n);
  } else if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    // For Int = uint32_t, both -1 and 4294967296 fail with: member "minutes" is not an integer
    // from 0 to 4294967295.
    if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<Int>::max()) return static_cast<Int>(n);
  }
  return fail(fmt::format("member \"{}\" is not an integer from 0 to {}", key, std::numeric_limits<Int>::max()));
}

Result<std::string> read_string(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v || !v->is_string()) return fail(fmt::format("missing string member \"{}\"", key));
  return v->get<std::string>();
}

Result<Trigger> read_trigger(const json& value) {
  auto kind = kind_of(value);
  if (!kind) return fail(kind.error());
  if (*kind == "daily") {
    Trigger::Daily daily;
    const json* times = member(value, "times");
    // An empty "times" array is accepted here; normalise_daily refuses it only when the task is
    // saved.
    if (!times || !times->is_array()) return fail("missing array member \"times\"");
    for (const auto& t : *times) {
      if (!t.is_string()) return fail("\"times\" holds a value that is not a string");
      daily.times.push_back(t.get<std::string>());
    }
    // "days" is found directly rather than through member, so a present but null "days" is not an
    // array and fails here.
    auto days = value.find("days");
    if (days != value.end()) {
      if (!days->is_array()) return fail("\"days\" is not an array");
      for (const auto& d : *days) {
        // 256 marks a value as unusable. It stays unless the value is a non-negative integer, so a
        // string, a float or a negative day fails the check below.
        std::uint64_t n = 256;
        if (d.is_number_unsigned()) n = d.get<std::uint64_t>();
        else if (d.is_number_integer() && d.get<std::int64_t>() >= 0) n = d.get<std::uint64_t>();
        // Limiting days to 0..255 keeps the uint8_t cast from wrapping. The weekday range 1..7 is
        // applied only when the task is saved.
        if (n > 255) return fail("\"days\" holds a value that is not an integer from 0 to 255");
        daily.days.push_back(static_cast<std::uint8_t>(n));
      }
    }
    return Trigger{std::move(daily)};
  }
  if (*kind == "interval") {
    auto minutes = read_unsigned<std::uint32_t>(value, "minutes");
    if (!minutes) return fail(minutes.error());
    return Trigger{Trigger::Interval{*minutes}};
  }
  if (*kind == "join") return Trigger{Trigger::Join{}};
  if (*kind == "leave") return Trigger{Trigger::Leave{}};
  // Kinds are matched exactly, so "Daily" is an unknown kind.
  return fail(fmt::format("unknown trigger kind \"{}\"", *kind));
}

Result<Action> read_action(const json& value) {
  auto kind = kind_of(value);
  if (!kind) return fail(kind.error());
  if (*kind == "restart") {
    auto seconds = read_unsigned<std::uint32_t>(value, "seconds");
    if (!seconds) return fail(seconds.error());
    auto message = read_string(value, "message");
    if (!message) return fail(message.error());
    // A restart needs both fields. An empty message string is still accepted here.
    return Action{Action::Restart{*seconds, std::move(*message)}};
  }
  if (*kind == "say") {
    auto message = read_string(value, "message");
    if (!message) return fail(message.error());
    return Action{Action::Say{std::move(*message)}};
  }
  if (*kind == "commands") {
    auto commands = read_string(value, "commands");
    if (!commands) return fail(commands.error());
    return Action{Action::Commands{std::move(*commands)}};
  }
  return fail(fmt::format("unknown action kind \"{}\"", *kind));
}

}  // namespace

json task_to_json(const Task& task) {
  json out = json::object();
  // Keys are inserted in any order; nlohmann::json sorts them, so the window receives them in
  // ascending order.
  out["id"] = optional_value<json>(task.id);
  out["serverId"] = task.server_id;
  out["name"] = task.name;
  out["enabled"] = task.enabled;
  out["trigger"] = trigger_object<json>(task.trigger);
  out["action"] = action_object<json>(task.action);
  out["timezone"] = task.timezone;
  out["lastRun"] = optional_value<json>(task.last_run);
  // The user's own texts go as they are; a recorded result may hold a server's reply.
  out["lastResult"] = optional_value<json>(platform::page_optional_text(task.last_result));
  out["nextRun"] = optional_value<json>(task.next_run);
  return out;
}

json tasks_to_json(const std::vector<Task>& tasks) {
  json out = json::array();
  for (const auto& task : tasks) out.push_back(task_to_json(task));
  return out;
}

// The window's objects are already parsed, so they skip the strict reader's refusal of duplicate
// members that stored texts get.
Result<Trigger> trigger_from_json(const json& value) { return read_trigger(value); }
Result<Action> action_from_json(const json& value) { return read_action(value); }

Result<Trigger> trigger_from_text(std::string_view text) {
  // A parse failure is passed on as the JSON reader's own sentence, without a prefix.
  auto value = parse_strict_json(text);
  if (!value) return fail(value.error());
  return read_trigger(*value);
}

Result<Action> action_from_text(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) return fail(value.error());
  return read_action(*value);
}

// The ordered_json form is what keeps "kind" first in the stored text; the json form would sort it
// among the other keys.
std::string trigger_to_text(const Trigger& trigger) { return compact(trigger_object<ordered>(trigger)); }
std::string action_to_text(const Action& action) { return compact(action_object<ordered>(action)); }

}  // namespace brimvale::tasks
