// The scheduler: running a task's action on its server, the loop that starts due runs, and the
// player watch that runs join and leave tasks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "links/links.hpp"
#include "tasks/tasks.hpp"

namespace brimvale {
struct ServerApp;
}
namespace brimvale::platform {
class TaskHandle;
}

namespace brimvale::scheduler {

// Log target of every record of this module.
inline constexpr std::string_view log_target = "brimvale_lib::scheduler";

inline constexpr std::string_view server_offline_text = "The server is offline.";
// "Running" and U+2026.
inline constexpr std::string_view running_text = "Running\u2026";
inline constexpr std::string_view skipped_text = "Skipped: Brimvale wasn't running at the time";
// What the start-up pass writes over a run that was still "Running…" when the program ended.
inline constexpr std::string_view interrupted_text = "Interrupted: Brimvale closed during the run.";
// A due run started more than this many seconds after its due time is skipped.
inline constexpr std::int64_t late_limit_seconds = 120;
// sanitize_name keeps at most this many characters.
inline constexpr std::size_t max_placeholder_chars = 64;

// ---- texts of a run --------------------------------------------------------------------------

// A name fit for a console line: C0 and C1 controls, DEL, '"', ';' and '\' dropped (and bytes
// that are not UTF-8), at most the first 64 characters kept, then White_Space trimmed. Pure.
std::string sanitize_name(std::string_view text);

// `text` with "{player}", "{steamid}" and "{server}" (exact, case-sensitive) replaced in one pass
// from left to right; inserted text is never scanned again. Player and server become
// sanitize_name of their values, steamid its ASCII digits only. Outside a double-quoted span a
// value holding white space goes in as quote_arg of the value, so it stays one argument, and an
// empty value goes in as "", so the arguments after it keep their places; one-word values, and
// every value inside quotes, go in bare. Pure.
std::string fill_placeholders(std::string_view text, const tasks::Placeholders& values);

// The console commands of `action` with `values` filled in: "restart <seconds> <quoted message>",
// "say <quoted message>", or each non-empty line of a commands text (split at LF, a CR before it
// dropped, trimmed, filled; a line that fills to nothing when empty values count as nothing is
// left out; not quoted as a whole). Pure.
std::vector<std::string> action_commands(const tasks::Action& action, const tasks::Placeholders& values);

// ---- running a task ------------------------------------------------------------------------

// What a run waits for and how it tells the time; tests shrink the waits and fix the clock.
struct RunOptions {
  std::function<std::int64_t()> now;  // Unix seconds; empty: now_unix
  links::ConnectOptions connect;      // its empty `now` takes this `now`
  std::chrono::milliseconds command_timeout = links::command_text_timeout;

  std::int64_t current_time() const;
};

// Runs `task`'s action once on its saved server: loads the server (its failure text ends the
// run), connects its link when not connected and the retry gate allows (connect_link with the
// saved or held password; a failure is recorded on the link and answers "Couldn't connect: {}";
// a shut gate answers the link's last error, else server_offline_text), then sends the commands
// one after the other, each waiting for its reply; the first failure ends the run with its text.
// Success: "Done" for one command sent, else "Done, {n} commands"; an info record names the task,
// the server and the count. Does not write the task's row. Any executor; no lock across a wait.
// Pass arguments as named objects (g++ 12 may destroy a temporary inside co_await twice).
boost::asio::awaitable<Result<std::string>> run_task(std::shared_ptr<ServerApp> app, tasks::Task task,
                                                     tasks::Placeholders values, RunOptions options);

// ---- the loop ------------------------------------------------------------------------------

// The loop's periods and the run options; tests shrink the periods and inject the clock.
struct SchedulerOptions {
  RunOptions run;
  std::chrono::milliseconds tick{5000};          // due query spacing, on a grid from the start
  std::chrono::milliseconds watch_every{10000};  // player-watch pass spacing (steady clock)
  // Called on the loop once a tick has tried what is left of the start-up pass and started its
  // runs; tests count ticks.
  std::function<void()> after_tick;
};

// One due run, started detached by the loop for a task the due query returned at the tick's time
// `now`. When the task's next run is at most late_limit_seconds before `now`, it claims the run
// (claim_due_run with running_text and the next run after the later of due time and `now`), runs
// the action and records "Done..."/"Failed: {}" (leaving the next run as it now is; a failure is
// also logged at warn); later than that it claims the row with skipped_text and runs nothing.
// A claim that changes no row ends it. Any executor.
boost::asio::awaitable<void> run_due_task(std::shared_ptr<ServerApp> app, tasks::Task task, std::int64_t now,
                                          RunOptions options);

// The start-up pass, kept by the loop until its writes have gone through:
// - every task still showing running_text (its run was cut off when the program ended) gets
//   interrupted_text as its result, its last run and next run left to the rest of the pass; the
//   tasks are those that showed it at the first read, so a run this process starts meanwhile
//   keeps its own "Running…";
// - every enabled daily or interval task whose next run is missing or in the future gets
//   compute_next_run from the time of the try that read the tasks; one that is already due keeps
//   its value. Every such row is written, in one transaction, unless it was changed meanwhile.
// A failed write is a warn record, not repeated while the same write keeps failing the same
// way, and is tried again at the next try; a failed read is tried again without a record. Used by
// one loop at a time.
class StartupPass {
 public:
  // Tries what is left of the pass at `now` (Unix seconds). True once nothing is left. Blocking:
  // call it off the async workers (the loop runs it on the store lane).
  bool run(tasks::TaskStore& store, std::int64_t now);

  // Whether the runs cut off by the last exit are known by now: until then no due run may start,
  // or its "Running…" could be taken for one of them.
  bool cut_off_runs_known() const noexcept { return cut_off_.has_value(); }

 private:
  // The writes still to make: none until read, emptied once made (an empty write goes nowhere).
  std::optional<std::vector<tasks::RunShowing>> cut_off_;
  std::optional<std::vector<tasks::NextRunWrite>> next_runs_;
  std::string cut_off_failure_;  // the failures last told
  std::string next_runs_failure_;
};

// The whole start-up pass in one try (StartupPass::run): true when all of it went through.
// Blocking.
bool reconcile_next_runs(tasks::TaskStore& store, std::int64_t now);

// A server's players as last seen: Steam ID text to display name.
using PlayerList = std::map<std::string, std::string>;

// Who came and who went between two lists, each with the name of the list it is in.
struct PlayerChanges {
  std::vector<std::pair<std::string, std::string>> joined;  // (steam id, name) from `now`
  std::vector<std::pair<std::string, std::string>> left;    // (steam id, name) from `before`
};
PlayerChanges compare_players(const PlayerList& before, const PlayerList& now);

// The baselines of the player watch, kept between passes. Used by one watch loop at a time.
class PlayerWatch {
 public:
  // One pass: lists the tasks; keeps the enabled join and leave tasks; forgets servers that have
  // none; then, for every server that has some, at once: a server whose link is missing or not
  // connected loses its baseline; otherwise "playerlist" is asked (a failure, an unreadable reply
  // or a list refused for its length skips the server this pass and keeps the old baseline), the
  // reply becomes the new baseline, and when there was an old one each joined or left player runs
  // each of the server's matching tasks in list order, recording "Done for {}" or "Failed for {}:
  // {}" with the time at the run's end (the player's name, or the Steam ID when the name shows
  // nothing: players::player_label; the run's placeholders still get the name as given). Returns
  // when every server is done. Never connects a server. A failed task list ends the pass quietly.
  boost::asio::awaitable<void> pass(std::shared_ptr<ServerApp> app, RunOptions options);

  // A copy of the baselines (for tests).
  std::map<std::int64_t, PlayerList> baselines() const { return baselines_; }

 private:
  std::map<std::int64_t, PlayerList> baselines_;
};

// The scheduler: the start-up pass, then a tick every `tick` (the first at once; missed ticks are
// not made up) that first tries what is left of the start-up pass and then starts a detached
// run_due_task for every due task (once the runs cut off by the last exit are known), and, as a
// task of its own, a player-watch pass every `watch_every`, one pass at a time, so a slow server
// never holds up due runs. Never ends by itself; aborting its task also ends the watch loop (due
// runs in flight finish). Failures of its own queries skip the step without a record; failed
// writes of the start-up pass are warn records.
boost::asio::awaitable<void> scheduler_loop(std::shared_ptr<ServerApp> app, SchedulerOptions options);

// Starts scheduler_loop detached on the process runtime and returns its handle (abort() stops it).
// The set-up calls it once with the default options.
platform::TaskHandle start_scheduler(std::shared_ptr<ServerApp> app, SchedulerOptions options = {});

}  // namespace brimvale::scheduler
