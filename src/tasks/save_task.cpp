// Saving a task from the editor: the rules in their fixed order, normalising, the next run, the write.
#include <algorithm>

#include <fmt/format.h>

#include "platform/unicode.hpp"
#include "tasks/tasks.hpp"

namespace brimvale::tasks {
namespace {

// Checks and normalises a task from the editor, then stores it. save_task trims and cuts the name,
// then looks up the zone, then checks the trigger, then the action, and stops at the first broken
// rule with that rule's sentence. Only after every check passes does it default the name, compute
// the next run and turn the trigger and action into their stored texts. write_row then inserts or
// updates under the store's lock, and get_task reads the row back, so the caller receives what the
// table now holds.
constexpr std::string_view pick_interval_text = "Pick between 1 minute and 1 week.";
constexpr std::string_view add_time_text = "Add at least one time of day.";
constexpr std::string_view write_message_text = "Write the chat message.";
constexpr std::string_view add_command_text = "Add at least one command.";
constexpr std::string_view restart_warning_text = "The restart warning can be at most 60 minutes.";
constexpr std::string_view restart_on_players_text = "A restart can't run every time a player joins or leaves.";

// One week in minutes: 7 × 24 × 60 = 10080. The check below also refuses an interval of 0.
constexpr std::uint32_t max_interval_minutes = 10080;
// One hour in seconds: 60 × 60 = 3600, which matches the 60 minutes named in restart_warning_text.
constexpr std::uint32_t max_restart_seconds = 3600;

// A text counts as blank when nothing is left after platform::trim_unicode. A message made only of
// spaces and newlines is therefore refused like an empty one.
bool blank(std::string_view text) { return platform::trim_unicode(text).empty(); }

// Normalises a daily trigger in place; the sentence of the first broken rule otherwise.
std::optional<std::string> normalise_daily(Trigger::Daily& daily) {
  // An empty list fails here; a list holding only blank entries passes this check and fails at the
  // later one with the same sentence.
  if (daily.times.empty()) return std::string(add_time_text);
  std::vector<std::string> times;
  for (const auto& entry : daily.times) {
    // Blank entries are dropped rather than refused, so an empty field left in the editor does not
    // stop the save.
    if (blank(entry)) continue;
    const auto time = parse_time_of_day(entry);
    // The first unreadable entry stops the save and is quoted as typed. For example, "25:00"
    // gives: "25:00" isn't a time like 04:00.
    if (!time) return fmt::format("\"{}\" isn't a time like 04:00.", entry);
    // Rewritten as zero-padded HH:MM, so "4:5" becomes "04:05". The padding makes string order
    // match clock order and lets different spellings of one time collapse to one entry.
    times.push_back(fmt::format("{:02}:{:02}", time->hour, time->minute));
  }
  if (times.empty()) return std::string(add_time_text);
  std::sort(times.begin(), times.end());
  // std::unique only removes adjacent repeats, which is why the sort comes first. For example,
  // {"4:00", "04:00", "3:30"} ends as {"03:30", "04:00"}.
  times.erase(std::unique(times.begin(), times.end()), times.end());
  daily.times = std::move(times);

  std::vector<std::uint8_t> days;
  for (const auto day : daily.days) {
    // Days outside 1..7 are dropped without failing the save, although the JSON readers accept
    // 0..255.
    if (day >= 1 && day <= 7) days.push_back(day);
  }
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  // All seven days are stored as the empty list, which means every day, so {1,…,7} and {} save the
  // same.
  if (days.size() == 7) days.clear();
  daily.days = std::move(days);
  return std::nullopt;
}

std::optional<std::string> check_trigger(Trigger& trigger) {
  // A daily trigger is normalised in place, which is why the trigger is taken by non-const
  // reference. Join and leave triggers have no rule.
  if (auto* daily = std::get_if<Trigger::Daily>(&trigger.value)) return normalise_daily(*daily);
  if (auto* interval = std::get_if<Trigger::Interval>(&trigger.value)) {
    if (interval->minutes < 1 || interval->minutes > max_interval_minutes) return std::string(pick_interval_text);
  }
  return std::nullopt;
}

std::optional<std::string> check_action(const Action& action, const Trigger& trigger) {
  if (const auto* say = std::get_if<Action::Say>(&action.value)) {
    if (blank(say->message)) return std::string(write_message_text);
  } else if (const auto* commands = std::get_if<Action::Commands>(&action.value)) {
    if (blank(commands->commands)) return std::string(add_command_text);
  } else if (const auto* restart = std::get_if<Action::Restart>(&action.value)) {
    // The warning length is checked before the trigger, so a too-long warning on a join trigger
    // reports the warning sentence.
    if (restart->seconds > max_restart_seconds) return std::string(restart_warning_text);
    if (trigger.is_join_or_leave()) return std::string(restart_on_players_text);
  }
  return std::nullopt;
}

// The order of the tests decides the name. A restart is named for its action whatever its trigger;
// join and leave then name the trigger; only daily and interval tasks fall through to the action's
// name. For example, a say action on a join trigger becomes "When a player joins".
std::string default_name(const Task& task) {
  if (std::holds_alternative<Action::Restart>(task.action.value)) return "Scheduled restart";
  if (std::holds_alternative<Trigger::Join>(task.trigger.value)) return "When a player joins";
  if (std::holds_alternative<Trigger::Leave>(task.trigger.value)) return "When a player leaves";
  if (std::holds_alternative<Action::Commands>(task.action.value)) return "Commands";
  return "Chat message";
}

// Inserts or updates the row; returns its id, or none when an update found no row.
std::optional<std::int64_t> write_row(SQLite::Database& db, const Task& task, const std::string& trigger,
                                      const std::string& action) {
  // One statement text serves both cases: ?1..?7 bind the same columns either way, and ?8 exists
  // only in the update. Neither column list includes last_run or last_result, so an update keeps
  // them and an insert leaves them null.
  SQLite::Statement statement(
      db, task.id ? "UPDATE web_tasks SET server_id = ?1, name = ?2, enabled = ?3, trigger = ?4,\n"
                    "    action = ?5, timezone = ?6, next_run = ?7 WHERE id = ?8"
                  : "INSERT INTO web_tasks (server_id, name, enabled, trigger, action, timezone, next_run)\n"
                    "    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  statement.bind(1, task.server_id);
  statement.bind(2, task.name);
  statement.bind(3, task.enabled ? 1 : 0);
  statement.bind(4, trigger);
  statement.bind(5, action);
  statement.bind(6, task.timezone);
  if (task.next_run) {
    statement.bind(7, *task.next_run);
  } else {
    // Binding with no value binds SQL NULL.
    statement.bind(7);
  }
  if (task.id) statement.bind(8, *task.id);
  const int changed = statement.exec();
  // An update that changed no row means the task is gone. The none returned here becomes
  // no_such_task_text in save_task.
  if (task.id) return changed > 0 ? task.id : std::nullopt;
  // The new id is read on the same connection while the store lock is still held, so no other
  // write through this store can come between the insert and the read.
  return db.getLastInsertRowid();
}

}  // namespace

Result<Task> save_task(TaskStore& store, Task task, std::int64_t now) {
  // The name is trimmed before it is cut, so leading spaces do not use up any of the 80 code
  // points.
  task.name = platform::cut_code_points(platform::trim_unicode(task.name), max_name_chars);

  if (auto zone = lookup_time_zone(task.timezone); !zone) return fail(zone.error());
  if (auto broken = check_trigger(task.trigger)) return fail(std::move(*broken));
  if (auto broken = check_action(task.action, task.trigger)) return fail(std::move(*broken));

  // The default is chosen after the checks, so it is based on a trigger and action that passed
  // them.
  if (task.name.empty()) task.name = default_name(task);
  // Computed after normalisation, so compute_next_run reads the sorted, de-duplicated times and
  // days.
  task.next_run = task.enabled ? compute_next_run(task, now) : std::nullopt;

  // The texts are built before the lock is taken, so the JSON work happens outside it.
  const std::string trigger = trigger_to_text(task.trigger);
  const std::string action = action_to_text(task.action);
  auto written = db::guarded(access_failed_prefix, [&] {
    return store.connection.with([&](SQLite::Database& db) { return write_row(db, task, trigger, action); });
  });
  if (!written) return fail(written.error());
  if (!*written) return fail(std::string(no_such_task_text));
  // The row is re-read in a second locked step. An update therefore returns the stored last run
  // and result, which the incoming task may not carry. A delete between the two steps fails here
  // with no_such_task_text.
  return get_task(store, **written);
}

}  // namespace brimvale::tasks
