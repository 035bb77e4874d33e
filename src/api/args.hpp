// Routed-command arguments: the readers that take one named value out of `args`, the shared checks, and the
// actor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "rcon/message.hpp"

namespace brimvale::api {

// Every reader fails with this sentence, the key in place of {}: 'Missing or invalid "steamId".'.
// Why a value was refused (absent, null, wrong type, out of range, a bad element) is never told.
std::string missing_or_invalid_text(std::string_view key);

// "Not a valid Steam ID: {}" with the text as the page sent it.
std::string invalid_steam_id_text(std::string_view text);

// The name used for the acting user when the environment gives none.
inline constexpr std::string_view fallback_actor = "You";

// steam_info keeps at most this many entries of its `steamIds` list.
inline constexpr std::size_t max_steam_ids = 500;

// One element of the `plugins` argument as read: three texts, taken unchanged.
struct UpdateQueryArg {
  std::string name;
  std::string title;
  std::string version;

  friend bool operator==(const UpdateQueryArg&, const UpdateQueryArg&) = default;
};

// The plain members of the `task` argument; the trigger and the action are handed to the
// caller's own readers (see arg_task).
struct TaskFields {
  std::optional<std::int64_t> id;  // none: a new task
  std::int64_t server_id = 0;
  std::string name;
  bool enabled = false;
  std::string timezone;
  std::optional<std::int64_t> last_run;
  std::optional<std::string> last_result;
  std::optional<std::int64_t> next_run;

  friend bool operator==(const TaskFields&, const TaskFields&) = default;
};

// The `task` argument with its trigger and action converted by the caller's readers.
template <class Trigger, class Action>
struct TaskArg {
  TaskFields fields;
  Trigger trigger;
  Action action;
};

// All readers below take the routed command's `args` as sent; pass a null value when the call
// carried none. Only a JSON object has members: null, an array, a text, a number or a boolean
// behaves as an object without members. A member is found by its exact, case-sensitive name; an
// absent member and a null one are the same. Integers are accepted only as JSON integers (no
// fraction, no exponent, not a string) within the target range; texts only as JSON strings,
// unchanged (not trimmed; the empty text is a text); booleans only as true or false.
// Pure; any thread. Failure: missing_or_invalid_text(key).

// A copy of the member `key` of `args`, or null. Never fails.
nlohmann::json arg_value(const nlohmann::json& args, std::string_view key);

// "id": a signed 64-bit integer; none for null.
Result<std::optional<std::int64_t>> arg_id_opt(const nlohmann::json& args);
// "id": a signed 64-bit integer, required.
Result<std::int64_t> arg_id(const nlohmann::json& args);
// `key`: a required text.
Result<std::string> arg_str(const nlohmann::json& args, std::string_view key);
// `key`: a text; none for null.
Result<std::optional<std::string>> arg_str_opt(const nlohmann::json& args, std::string_view key);
// "port": 0 to 65,535, required (0 is refused later by the saved-server rules).
Result<std::uint16_t> arg_port(const nlohmann::json& args);
// "record": true or false, required.
Result<bool> arg_record(const nlohmann::json& args);
// "amount": 0 to 4,294,967,295, required (player_give applies its own limits after).
Result<std::uint32_t> arg_amount(const nlohmann::json& args);
// "since": a signed 64-bit integer (Unix seconds); none for null.
Result<std::optional<std::int64_t>> arg_since(const nlohmann::json& args);
// "timeoutMs": 0 to 2^64 - 1 milliseconds; none for null.
Result<std::optional<std::uint64_t>> arg_timeout_ms(const nlohmann::json& args);
// "steamIds": an array of strings, in order; an empty array is an empty list. The list is not
// cut here: steam_info applies cut_steam_ids right after reading it.
Result<std::vector<std::string>> arg_steam_ids(const nlohmann::json& args);
// "plugins": an array of objects, each with the string members "name", "title" and "version"
// (other members ignored), in order. One bad element fails the whole argument.
Result<std::vector<UpdateQueryArg>> arg_plugins(const nlohmann::json& args);

// Converts one JSON value for arg_task_fields; returns false when the value is refused. The
// converter keeps what it read (in the caller's state) only for the call that returns true.
using JsonReader = std::function<bool(const nlohmann::json&)>;

// "task": an object with "serverId" (integer), "name" (text), "enabled" (boolean), "trigger"
// (object, given to `read_trigger`), "action" (object, given to `read_action`) and "timezone"
// (text), all required, and "id", "lastRun", "nextRun" (integers) and "lastResult" (text), each
// none when absent or null; other members ignored. Members are read in that order, so
// `read_action` runs only after `read_trigger` succeeded. Any failure, a refused trigger or
// action included, gives missing_or_invalid_text("task"). Runs on the caller's thread.
Result<TaskFields> arg_task_fields(const nlohmann::json& args, const JsonReader& read_trigger,
                                   const JsonReader& read_action);

// arg_task_fields with the tasks module's readers, e.g.
// arg_task(args, tasks::trigger_from_json, tasks::action_from_json). Each reader takes a
// JSON value and returns something testable with `!` and unwrapped with `*` (a Result or an
// optional). A trigger already read is released when a later member fails.
template <class ReadTrigger, class ReadAction>
auto arg_task(const nlohmann::json& args, ReadTrigger&& read_trigger, ReadAction&& read_action)
    -> Result<TaskArg<std::remove_cvref_t<decltype(*read_trigger(std::declval<const nlohmann::json&>()))>,
                      std::remove_cvref_t<decltype(*read_action(std::declval<const nlohmann::json&>()))>>> {
  using Trigger = std::remove_cvref_t<decltype(*read_trigger(std::declval<const nlohmann::json&>()))>;
  using Action = std::remove_cvref_t<decltype(*read_action(std::declval<const nlohmann::json&>()))>;
  std::optional<Trigger> trigger;
  std::optional<Action> action;
  auto fields = arg_task_fields(
      args,
      [&](const nlohmann::json& value) {
        auto read = read_trigger(value);
        if (!read) return false;
        trigger.emplace(std::move(*read));
        return true;
      },
      [&](const nlohmann::json& value) {
        auto read = read_action(value);
        if (!read) return false;
        action.emplace(std::move(*read));
        return true;
      });
  if (!fields) return fail(fields.error());
  return TaskArg<Trigger, Action>{std::move(fields.value()), std::move(*trigger), std::move(*action)};
}

// Returns `text` unchanged when it is a Steam ID: 1 to 20 ASCII digits and nothing else.
// Failure: invalid_steam_id_text(text). Pure; any thread.
Result<std::string> check_steam_id(std::string_view text);

// True when every character of `text` is an ASCII letter or digit, a space, "-", "." or "_";
// true for the empty text (player_give checks the length first). Pure; any thread.
bool is_item_short_name(std::string_view text) noexcept;

// Drops the entries after the first max_steam_ids; the others keep their order. Never fails.
void cut_steam_ids(std::vector<std::string>& ids);

// Quoting free text as one console argument (shared with the scheduled-task runner).
using rcon::quote_arg;

// The acting user's name from the two environment values (none: unset). USERNAME counts unless
// it is unset or not valid UTF-8; then USER, under the same rule. A value that is blank after
// trimming White_Space, or no usable value, gives fallback_actor; otherwise the value is used
// exactly as given (untrimmed). A blank USERNAME gives "You" without looking at USER. Pure.
std::string choose_actor(const std::optional<std::string>& username, const std::optional<std::string>& user);

// choose_actor with the process environment's USERNAME and USER. Any thread (reads the
// environment; do not call while another thread changes it).
std::string current_actor();

}  // namespace brimvale::api
