// Scheduled tasks: the task records and their two JSON forms, the web_tasks store, times of day,
// time zones and next runs, and the validation that saves a task.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "db/database.hpp"

namespace date {
class time_zone;
}

namespace brimvale::tasks {

// ---- the model ---------------------------------------------------------------------------

// The trigger and action variants, declared apart so their default member values are usable
// inside Trigger and Action (see those for their meaning).
struct DailyTrigger {
  std::vector<std::string> times;
  std::vector<std::uint8_t> days;
  friend bool operator==(const DailyTrigger&, const DailyTrigger&) = default;
};
struct IntervalTrigger {
  std::uint32_t minutes = 0;
  friend bool operator==(const IntervalTrigger&, const IntervalTrigger&) = default;
};
struct JoinTrigger {
  friend bool operator==(const JoinTrigger&, const JoinTrigger&) = default;
};
struct LeaveTrigger {
  friend bool operator==(const LeaveTrigger&, const LeaveTrigger&) = default;
};
struct RestartAction {
  std::uint32_t seconds = 0;
  std::string message;
  friend bool operator==(const RestartAction&, const RestartAction&) = default;
};
struct SayAction {
  std::string message;
  friend bool operator==(const SayAction&, const SayAction&) = default;
};
struct CommandsAction {
  std::string commands;
  friend bool operator==(const CommandsAction&, const CommandsAction&) = default;
};

// When a task runs.
struct Trigger {
  // At each time of day ("HH:MM", 24-hour) in the task's zone, on the listed ISO weekdays
  // (1 = Monday .. 7 = Sunday); an empty list means every day.
  using Daily = DailyTrigger;
  // Every `minutes`, counted from the Unix epoch.
  using Interval = IntervalTrigger;
  // Once for each player who joins / leaves the task's server.
  using Join = JoinTrigger;
  using Leave = LeaveTrigger;

  std::variant<Daily, Interval, Join, Leave> value;

  bool is_join_or_leave() const noexcept {
    return std::holds_alternative<Join>(value) || std::holds_alternative<Leave>(value);
  }
  friend bool operator==(const Trigger&, const Trigger&) = default;
};

// What a task does.
struct Action {
  // The console command "restart" with the warning in seconds and the message.
  using Restart = RestartAction;
  // One chat message.
  using Say = SayAction;
  // Console commands, one per line.
  using Commands = CommandsAction;

  std::variant<Restart, Say, Commands> value;
  friend bool operator==(const Action&, const Action&) = default;
};

// One scheduled task, as stored in one row of web_tasks. Every user works on its own copy.
struct Task {
  std::optional<std::int64_t> id;  // none: not saved yet
  std::int64_t server_id = 0;
  std::string name;
  bool enabled = true;
  Trigger trigger;
  Action action;
  std::string timezone;  // IANA name exactly as typed
  std::optional<std::int64_t> last_run;
  std::optional<std::string> last_result;
  std::optional<std::int64_t> next_run;  // none for join, leave and disabled tasks

  friend bool operator==(const Task&, const Task&) = default;
};

// The values a run fills into a task's texts for "{player}", "{steamid}" and "{server}".
struct Placeholders {
  std::string player;
  std::string steamid;
  std::string server;
};

// ---- JSON forms --------------------------------------------------------------------------
// Pure; any thread.

// The window's object: all ten keys, absent optionals as null, keys in ascending order; trigger and
// action as nested objects led by "kind". The user's texts go whole; lastResult, which may hold a
// server's reply, as platform::page_text cuts it (a save never writes it back). Never fails for
// these records.
nlohmann::json task_to_json(const Task& task);
// An array of task_to_json objects in list order.
nlohmann::json tasks_to_json(const std::vector<Task>& tasks);

// A trigger / action object from the window: "kind" anywhere among the members, matched exactly
// ("daily", "interval", "join", "leave" / "restart", "say", "commands"); every field required
// except a daily trigger's "days" (absent: every day); null is no value; "minutes", "seconds"
// must be integers 0..4,294,967,295 and each day 0..255; other members are ignored. Failure: a
// sentence for the log, never shown to the user.
Result<Trigger> trigger_from_json(const nlohmann::json& value);
Result<Action> action_from_json(const nlohmann::json& value);

// The stored texts of the trigger and action columns: exactly one object and nothing but white
// space after it; a member given twice is refused; otherwise as the readers above. Failure: the
// JSON reader's sentence.
Result<Trigger> trigger_from_text(std::string_view text);
Result<Action> action_from_text(std::string_view text);

// Compact stored texts: "kind" first, then the fields in declared order; strings escaped only as
// JSON requires (short escapes where they exist, else \u00xx), everything else written as UTF-8.
std::string trigger_to_text(const Trigger& trigger);
std::string action_to_text(const Action& action);

// ---- the store ---------------------------------------------------------------------------

inline constexpr std::string_view no_such_task_text = "That task no longer exists.";
inline constexpr std::string_view access_failed_prefix = "Could not access tasks: ";

// Parsed stored texts kept by their text, with the bytes of text they hold.
template <class T>
struct ParsedTextCache {
  std::unordered_map<std::string, T> values;
  std::size_t bytes = 0;  // sum of the kept texts' lengths
};

// The task store: its own connection to the database file behind its own mutex, and the
// triggers and actions it has already read. Built by open_tasks_store; kept for the run.
struct TaskStore {
  TaskStore(SQLite::Database db, std::chrono::milliseconds busy_budget) : connection(std::move(db), busy_budget) {}

  db::LockedConnection connection;

  // Triggers and actions already read, by their stored text, so the scheduler's frequent lists do
  // not read the same texts again. Reading a text is a pure function of it, so an edited row is a
  // new key and is read afresh; an unreadable text is never kept. Used only while holding the
  // connection's lock. Each cache is emptied before it would pass parsed_cache_limit entries or
  // parsed_cache_bytes of text (a value holds about as much again), and a text longer than that
  // is never kept: texts come from the window and the file, and edits leave old texts behind.
  struct ParsedTexts {
    ParsedTextCache<Trigger> triggers;
    ParsedTextCache<Action> actions;
  } parsed;
  static constexpr std::size_t parsed_cache_limit = 20000;
  static constexpr std::size_t parsed_cache_bytes = 4 * 1024 * 1024;
};

// Opens the store on the database file at `path` and creates the table web_tasks when missing
// (no migrations: an existing table is left as it is). `busy_budget`: how long an operation waits
// for a file that another connection holds (tests shorten it). Failure: the database library's
// text (fatal at set-up). Any thread; at set-up on the main thread.
Result<std::unique_ptr<TaskStore>> open_tasks_store(
    const std::filesystem::path& path,
    std::chrono::milliseconds busy_budget = std::chrono::milliseconds(db::busy_timeout_ms));

// Every operation below may be called from any thread; each takes the store lock for its one
// statement (or, where said, one transaction) and never across a wait. "Fails" means
// access_failed_prefix + the database library's text, an unreadable row included.

// The task `id`. Failure: no_such_task_text when no row has it, else as above.
Result<Task> get_task(TaskStore& store, std::int64_t id);
// Every task, by server id, then id. One unreadable row fails the whole list.
Result<std::vector<Task>> list_tasks(TaskStore& store);
// Enabled tasks whose next run is set and at or before `now`, in table order.
Result<std::vector<Task>> due_tasks(TaskStore& store, std::int64_t now);
// Deletes the task `id`; a missing id succeeds.
Result<void> delete_task(TaskStore& store, std::int64_t id);
// Writes the next run of `id`; failures and a missing row are dropped.
void set_next_run(TaskStore& store, std::int64_t id, std::optional<std::int64_t> next_run);
// Writes last run, result and next run of `id` together; failures and a missing row are dropped.
void record_task_run(TaskStore& store, std::int64_t id, std::int64_t last_run, std::string_view result,
                     std::optional<std::int64_t> next_run);

// Writes only last run and result of `id`, leaving the next run as it now is: the end of a run
// must not undo an advance or an edit made while it ran. Failures and a missing row are dropped.
void record_run_result(TaskStore& store, std::int64_t id, std::int64_t last_run, std::string_view result);

// A task whose run shows the result `from` (exactly), with the last run it had when read.
struct RunShowing {
  std::int64_t id = 0;
  std::optional<std::int64_t> last_run;
};
// Every task whose result is exactly `from`, in id order. Reads only the id, result and last run,
// so a row whose trigger or action cannot be read does not fail it. Failure: the library's text.
Result<std::vector<RunShowing>> runs_showing(TaskStore& store, std::string_view from);

// Writes `to` as the result of each of `runs` whose row still shows `from` and the same last run
// (a run started since keeps its own result), leaving last run and next run as they are; all in
// one transaction. Failure: the library's text; nothing is written then.
Result<void> replace_run_results(TaskStore& store, const std::vector<RunShowing>& runs, std::string_view from,
                                 std::string_view to);

// Claims the due run of `id` whose next run was read as `due`: writes last run, result and the
// new next run only while the row is still enabled and still holds `due` as its next run. True
// when exactly that one row changed; false when another claim, an edit, a disable or a delete
// came first, or the write failed. A run starts only on true.
bool claim_due_run(TaskStore& store, std::int64_t id, std::optional<std::int64_t> due, std::int64_t last_run,
                   std::string_view result, std::optional<std::int64_t> next_run);

// One next-run write of the start-up pass: `next_run` replaces the row's value only while the row
// still holds `seen`, so a task saved meanwhile keeps what its save computed.
struct NextRunWrite {
  std::int64_t id = 0;
  std::optional<std::int64_t> seen;
  std::optional<std::int64_t> next_run;
};
// Runs every write in one transaction (one lock). Failure: the library's text; the transaction is
// then rolled back and the stored values stay.
Result<void> set_next_runs(TaskStore& store, const std::vector<NextRunWrite>& writes);

// ---- times of day, zones, next runs --------------------------------------------------------

// "Unknown time zone: {}" with the name exactly as given.
std::string unknown_time_zone_text(std::string_view name);

struct TimeOfDay {
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// Reads "H:M" after trimming Unicode White_Space: split at the first ':', each side a signed
// 8-bit decimal (one optional sign, then ASCII digits, leading zeros allowed), hour 0..23,
// minute 0..59. None otherwise. Pure.
std::optional<TimeOfDay> parse_time_of_day(std::string_view text);

// Loads the system's IANA zone database once for the run; later calls (and lookups before it)
// use what that one load found. A database that cannot be read leaves an empty list: every lookup
// then fails with unknown_time_zone_text. Returns how many zones were loaded. Any thread.
std::size_t load_time_zones();

// The zone named `name` (not trimmed), matched ignoring ASCII case against the loaded list (an
// exact spelling wins). Failure: unknown_time_zone_text(name). Never builds a path from the name.
// Any thread, concurrently.
Result<const date::time_zone*> lookup_time_zone(std::string_view name);

// The first instant strictly after `after` (Unix seconds) at which `task` is due; none for join
// and leave tasks, an unknown zone, no readable time, no allowed day, an interval of 0, or any
// value out of range. A wall time skipped by a spring-forward change is read with the offset in
// force before it (02:30 in a 02:00-to-03:00 gap is due at 03:30); one that occurs twice is due at
// its first occurrence only. Pure; any thread.
std::optional<std::int64_t> compute_next_run(const Task& task, std::int64_t after);

// ---- saving ------------------------------------------------------------------------------

inline constexpr std::size_t max_name_chars = 80;

// Checks and normalises `task` (name trimmed and cut to 80 code points, then defaulted; zone
// looked up; trigger and action rules; times normalised, sorted and de-duplicated; days kept in
// 1..7, sorted, de-duplicated, all seven stored as none), computes its next run from `now` when
// enabled, inserts it (no id) or updates it (keeping last run and result), and returns the stored
// task. Failure: the first broken rule's sentence, no_such_task_text for an update of a missing
// row, or access_failed_prefix + text; nothing is written on a rule failure. Locks the store for
// the write and again for the reload. Any thread.
Result<Task> save_task(TaskStore& store, Task task, std::int64_t now);

}  // namespace brimvale::tasks
