// Tests of due runs, the start-up pass and the tick loop, on an injected clock against the fake server.
#include <atomic>
#include <future>
#include <limits>
#include <memory>

#include "platform/lane.hpp"
#include "platform/runtime.hpp"
#include "scheduler/scheduler_fixture.hpp"
#include "support/lane_held.hpp"
#include "support/schema.hpp"

namespace brimvale::scheduler {
namespace {

using namespace test_support;
using tasks::Action;
using tasks::Trigger;

// 2026-03-04 (a Wednesday) 04:00:00 UTC.
constexpr std::int64_t four_am = 1772596800;
// Seconds in a day. Most tasks here run daily at 04:00, so the next run after four_am is four_am +
// day.
constexpr std::int64_t day = 86400;

const Trigger daily_at_four{Trigger::Daily{{"04:00"}, {}}};
// As the held-reply test shows, this action reaches the server as `restart 300 "Back soon"`.
const Action restart{Action::Restart{300, "Back soon"}};

class DueRun : public SchedulerTest {
 protected:
  // Sets the test clock to the tick time as well, so run_options' clock and the `now` handed to
  // run_due_task agree.
  void run_due(const tasks::Task& task, std::int64_t now) {
    set_clock(now);
    run(run_due_task(app_, task, now, run_options()));
  }
};

// The row is claimed before the command goes out. The held reply keeps the run in flight, so the
// claim can be seen mid-run. For a task due at four_am and ticked at four_am + 3, last_run is
// four_am + 3 and next_run is already four_am + 86400.
TEST_F(DueRun, ClaimsWithRunningThenRecordsTheOutcomeAtTheTicksTime) {
  const auto server = save_server(std::string(right_password));
  const auto task = add_task(server, daily_at_four, restart, four_am);
  server_->on_command("restart 300 \"Back soon\"", test::FakeReply{.message = "ok", .held = true});
  set_clock(four_am + 3);
  auto running = start(run_due_task(app_, task, four_am + 3, run_options()));

  // The link's two framework look-ups, oxide.version and c.version, come before the task's
  // command. sent() hides them.
  ASSERT_TRUE(server_->wait_for_requests(3));  // two framework look-ups, then the restart
  auto mid = reload(task);
  EXPECT_EQ(mid.last_result, "Running\u2026");
  EXPECT_EQ(mid.last_run, four_am + 3);
  EXPECT_EQ(mid.next_run, four_am + day);
  server_->release_held();
  running.get();

  auto done = reload(task);
  EXPECT_EQ(done.last_result, "Done");
  // last_run stays at the tick time, not the time the run finished.
  EXPECT_EQ(done.last_run, four_am + 3);
  EXPECT_EQ(done.next_run, four_am + day);
  EXPECT_EQ(sent(), std::vector<std::string>{"restart 300 \"Back soon\""});
}

// A run is skipped when now minus due exceeds 120. Due at four_am: a tick at +120 runs, a tick at
// +121 is skipped. Missed days are handled once, and the next run is counted from now, so four_am
// + 60 gives four_am + day. The lowest int64 due time, whose lateness does not fit in an int64,
// must still read as skipped.
TEST_F(DueRun, MoreThan120SecondsLateIsRecordedAsSkipped) {
  const auto server = save_server(std::string(right_password));
  struct Case {
    std::string_view name;
    std::int64_t due, now;
    std::string want;
    std::optional<std::int64_t> next;
  };
  const Case cases[] = {
      {"120 seconds late still runs", four_am, four_am + 120, "Done", four_am + day},
      {"121 seconds late is skipped", four_am, four_am + 121, "Skipped: Brimvale wasn't running at the time",
       four_am + day},
      {"missed for days: handled once, next from now", four_am - 3 * day, four_am + 60,
       "Skipped: Brimvale wasn't running at the time", four_am + day},
      {"due far in the past", std::numeric_limits<std::int64_t>::min(), four_am,
       "Skipped: Brimvale wasn't running at the time", four_am + day},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = sent().size();
    // Each case gets a fresh task, so one case's claim cannot change another's row.
    const auto task = add_task(server, daily_at_four, restart, c.due);
    run_due(task, c.now);
    const auto after = reload(task);
    EXPECT_EQ(after.last_result, c.want);
    EXPECT_EQ(after.last_run, c.now);
    EXPECT_EQ(after.next_run, c.next);
    // Only the case that ran sends a command; skipped cases send none but still record their
    // result and next run.
    EXPECT_EQ(sent().size() - before, c.want == "Done" ? 1u : 0u);
  }
}

// A claim only goes through while the row still matches the copy the run was given. Of two runs
// started with the same copy, only one changes the row and sends "once".
TEST_F(DueRun, ARunStartsOnlyForTheClaimThatChangedTheRow) {
  const auto server = save_server(std::string(right_password));
  const auto task = add_task(server, Trigger{Trigger::Interval{1}}, Action{Action::Commands{"once"}}, four_am);
  set_clock(four_am);
  // Two ticks (or a slow write and a retry) hand the same due row over twice.
  auto a = start(run_due_task(app_, task, four_am, run_options()));
  auto b = start(run_due_task(app_, task, four_am, run_options()));
  a.get();
  b.get();
  EXPECT_EQ(sent(), std::vector<std::string>{"once"});

  // Disabled, edited or deleted after the due query read it: nothing runs and the row stays.
  const auto disabled = add_task(server, Trigger{Trigger::Interval{1}}, Action{Action::Commands{"off"}}, four_am);
  // The raw SQL disables the row behind the store, so the in-memory copy still says enabled. exec
  // reports one changed row.
  ASSERT_TRUE(test::open_raw(dir() / "fenmark.db").exec("UPDATE web_tasks SET enabled = 0 WHERE id = " +
                                                          std::to_string(*disabled.id)) == 1);
  run_due(disabled, four_am);
  // No result was written, so the claim did not match the changed row.
  EXPECT_EQ(reload(disabled).last_result, std::nullopt);

  const auto edited = add_task(server, Trigger{Trigger::Interval{1}}, Action{Action::Commands{"edited"}}, four_am);
  // Moving next_run away from four_am makes the copy handed to the run stale.
  tasks::set_next_run(*app_->tasks, *edited.id, four_am + 600);
  run_due(edited, four_am);
  EXPECT_EQ(reload(edited).next_run, four_am + 600);

  const auto deleted = add_task(server, Trigger{Trigger::Interval{1}}, Action{Action::Commands{"gone"}}, four_am);
  ASSERT_TRUE(tasks::delete_task(*app_->tasks, *deleted.id));
  run_due(deleted, four_am);
  // Neither the disabled, the edited nor the deleted task sent anything.
  EXPECT_EQ(sent(), std::vector<std::string>{"once"});
}

// The end of a run writes its outcome without putting back the next run it claimed with. The edit
// moves the task to 06:00 while it runs, so next_run becomes four_am + 7200, not four_am + day.
TEST_F(DueRun, TheEndOfARunLeavesAnEditMadeWhileItRan) {
  const auto server = save_server(std::string(right_password));
  const auto task = add_task(server, daily_at_four, Action{Action::Commands{"slow"}}, four_am);
  server_->on_command("slow", test::FakeReply{.message = "ok", .held = true});
  set_clock(four_am);
  auto running = start(run_due_task(app_, task, four_am, run_options()));
  ASSERT_TRUE(server_->wait_for_requests(3));
  tasks::Task edit = reload(task);
  edit.trigger = Trigger{Trigger::Daily{{"06:00"}, {}}};
  ASSERT_TRUE(tasks::save_task(*app_->tasks, edit, four_am));
  server_->release_held();
  running.get();
  const auto after = reload(task);
  EXPECT_EQ(after.last_result, "Done");
  EXPECT_EQ(after.next_run, four_am + 2 * 3600) << "the edit's next run, not the one the run started with";
}

// A run reads and writes its row on the store lane: while that lane is held, nothing is claimed
// or sent; once it is free, the run goes on as usual.
TEST_F(DueRun, TheRowIsClaimedOnTheStoreLane) {
  const auto server = save_server(std::string(right_password));
  const auto task = add_task(server, daily_at_four, Action{Action::Commands{"held"}}, four_am);
  set_clock(four_am);
  // Holding the store lane blocks every read and write the run makes through that lane until
  // release.
  test::LaneHeld held(platform::store_lane());
  auto running = start(run_due_task(app_, task, four_am, run_options()));
  // A run still pending after a second shows it cannot get past the held lane.
  EXPECT_EQ(running.wait_for(1s), std::future_status::timeout);
  EXPECT_EQ(reload(task).last_result, std::nullopt) << "claimed past the store lane";
  held.release();
  running.get();
  EXPECT_EQ(reload(task).last_result, "Done");
  EXPECT_EQ(sent(), std::vector<std::string>{"held"});
}

// A connect failure is written as "Failed: " plus the run's error. The next run still moves to the
// next day.
TEST_F(DueRun, AFailedRunIsRecordedAndLogged) {
  const auto server = save_server(std::string("wrong"));
  const auto task = add_task(server, daily_at_four, Action{Action::Say{"hi"}}, four_am);
  run_due(task, four_am + 1);
  const auto after = reload(task);
  const std::string failure = "Couldn't connect: " + std::string(links::stop_text);
  EXPECT_EQ(after.last_result, "Failed: " + failure);
  EXPECT_EQ(after.next_run, four_am + day);
  EXPECT_NE(log_text().find("Task \"Task\" failed: " + failure), std::string::npos) << log_text();
}

// Rows already due are left for the first tick. Future rows are recomputed from now: four_am + 7
// days becomes four_am + day, the next 04:00 after four_am + 60. A missing next run on
// Interval{60} becomes four_am + 3600. Disabled and join rows are left as they are. An unknown
// zone clears next_run.
TEST_F(DueRun, TheStartUpPassRecomputesWhatIsNotYetDue) {
  const auto server = save_server();
  const auto past = add_task(server, daily_at_four, restart, four_am - 10);
  const auto future = add_task(server, daily_at_four, restart, four_am + 7 * day);
  const auto missing = add_task(server, Trigger{Trigger::Interval{60}}, restart, std::nullopt);
  const auto disabled = add_task(server, daily_at_four, restart, four_am + 7 * day, false);
  const auto join = add_task(server, Trigger{Trigger::Join{}}, Action{Action::Say{"hi"}}, 5);
  const auto bad_zone = add_task(server, daily_at_four, restart, four_am + day);
  // Raw SQL gets around whatever checks save_task makes, so the row can hold a zone name that
  // cannot be resolved.
  test::open_raw(dir() / "fenmark.db")
      .exec("UPDATE web_tasks SET timezone = 'Gone/Zone' WHERE id = " + std::to_string(*bad_zone.id));

  reconcile_next_runs(*app_->tasks, four_am + 60);
  EXPECT_EQ(reload(past).next_run, four_am - 10) << "already due: the first tick takes it";
  EXPECT_EQ(reload(future).next_run, four_am + day);
  EXPECT_EQ(reload(missing).next_run, four_am + 3600);
  EXPECT_EQ(reload(disabled).next_run, four_am + 7 * day);
  EXPECT_EQ(reload(join).next_run, 5);
  EXPECT_EQ(reload(bad_zone).next_run, std::nullopt) << "not due again until saved";
}

// Only a result exactly equal to running_text becomes interrupted_text; "Running…" plus " x" is
// kept. next_run follows the same rules as the recompute test. last_run is never touched.
TEST_F(DueRun, TheStartUpPassMarksARunCutOffByTheLastExitAsInterrupted) {
  const auto server = save_server();
  struct Case {
    std::string_view name;
    tasks::Trigger trigger;
    std::optional<std::int64_t> next_run;
    bool enabled;
    std::string result;
    std::string want_result;
    std::optional<std::int64_t> want_next;
  };
  const std::string running(running_text), interrupted(interrupted_text);
  const Case cases[] = {
      {"daily, next run ahead", daily_at_four, four_am + 7 * day, true, running, interrupted, four_am + day},
      {"daily, already due again", daily_at_four, four_am - 10, true, running, interrupted, four_am - 10},
      {"interval", Trigger{Trigger::Interval{60}}, std::nullopt, true, running, interrupted, four_am + 3600},
      {"switched off meanwhile", daily_at_four, four_am + 7 * day, false, running, interrupted, four_am + 7 * day},
      {"a finished run", daily_at_four, four_am + 7 * day, true, "Done", "Done", four_am + day},
      {"a result that only starts like it", daily_at_four, four_am + 7 * day, true, running + " x", running + " x",
       four_am + day},
  };
  std::vector<tasks::Task> saved;
  for (const auto& c : cases) {
    saved.push_back(add_task(server, c.trigger, restart, c.next_run, c.enabled));
    // Writes the result and a last run an hour before start-up, as a run cut off by the previous
    // exit would leave it.
    tasks::record_task_run(*app_->tasks, *saved.back().id, four_am - 3600, c.result, c.next_run);
  }
  reconcile_next_runs(*app_->tasks, four_am + 60);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto after = reload(saved[i]);
    EXPECT_EQ(after.last_result, cases[i].want_result);
    EXPECT_EQ(after.last_run, four_am - 3600);
    EXPECT_EQ(after.next_run, cases[i].want_next);
  }
}

TEST_F(DueRun, TheStartUpPassKeepsItsWritesUntilTheyGoThrough) {
  // A store that waits only briefly for a file another connection holds.
  auto quick = tasks::open_tasks_store(dir() / "fenmark.db", 50ms);
  ASSERT_TRUE(quick) << quick.error();
  app_->tasks = std::move(*quick);
  const auto server = save_server();
  const std::string running(running_text), interrupted(interrupted_text);
  const auto cut_off = add_task(server, daily_at_four, restart, four_am + 7 * day);
  const auto started_again = add_task(server, daily_at_four, restart, four_am + 7 * day);
  const auto idle = add_task(server, daily_at_four, restart, four_am + 7 * day);
  for (const auto& task : {cut_off, started_again}) {
    tasks::record_task_run(*app_->tasks, *task.id, four_am - 3600, running, four_am + 7 * day);
  }

  // Held by another process from before the start: each write's failure is a warn record, once
  // (the pass is tried at every tick, and a file held for hours must not fill the log), and
  // nothing is written.
  auto holder = test::open_raw(dir() / "fenmark.db");
  // BEGIN IMMEDIATE takes the file's write lock and keeps it until the rollback, so every write of
  // the pass fails.
  holder.exec("BEGIN IMMEDIATE");
  // The pass object keeps its state across tries: whether it is done, and which failure texts it
  // has already logged.
  StartupPass pass;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    // run returns false while a write fails. The set of cut-off runs is still known, so the rows
    // were read even though nothing could be written.
    EXPECT_FALSE(pass.run(*app_->tasks, four_am + 60));
    EXPECT_TRUE(pass.cut_off_runs_known());
    const auto log = log_text();
    // Three tries, but each message appears once: a repeated failure with the same text is not
    // logged again.
    EXPECT_EQ(count(log, "[WARN][brimvale_lib::scheduler] Could not mark interrupted task runs: database is locked"),
              1u)
        << log;
    EXPECT_EQ(count(log, "[WARN][brimvale_lib::scheduler] Could not update the next runs of tasks: database is locked"),
              1u)
        << log;
    EXPECT_EQ(reload(cut_off).last_result, running);
    EXPECT_EQ(reload(cut_off).next_run, four_am + 7 * day);
  }
  holder.exec("ROLLBACK");

  // Another failure is told again.
  holder.exec("CREATE TRIGGER refuse BEFORE UPDATE ON web_tasks BEGIN SELECT RAISE(ABORT, 'not now'); END");
  // The trigger makes every update fail with a different text, so each message is logged once
  // more.
  EXPECT_FALSE(pass.run(*app_->tasks, four_am + 65));
  EXPECT_EQ(count(log_text(), "[WARN][brimvale_lib::scheduler] Could not mark interrupted task runs: not now"), 1u)
      << log_text();
  EXPECT_EQ(count(log_text(), "[WARN][brimvale_lib::scheduler] Could not update the next runs of tasks: not now"), 1u)
      << log_text();
  holder.exec("DROP TRIGGER refuse");

  // Meanwhile this process ran two tasks: their "Running…" is their own.
  ASSERT_TRUE(tasks::claim_due_run(*app_->tasks, *started_again.id, four_am + 7 * day, four_am + 70, running,
                                   four_am + 8 * day));
  ASSERT_TRUE(tasks::claim_due_run(*app_->tasks, *idle.id, four_am + 7 * day, four_am + 70, running,
                                   four_am + 8 * day));
  EXPECT_TRUE(pass.run(*app_->tasks, four_am + 80));
  EXPECT_EQ(reload(cut_off).last_result, interrupted);
  EXPECT_EQ(reload(cut_off).last_run, four_am - 3600);
  // The row was read at four_am + 60 or later, so the next 04:00 is four_am + day.
  EXPECT_EQ(reload(cut_off).next_run, four_am + day) << "computed at the try that read the tasks";
  for (const auto& task : {started_again, idle}) {
    SCOPED_TRACE(*task.id);
    EXPECT_EQ(reload(task).last_result, running);
    EXPECT_EQ(reload(task).next_run, four_am + 8 * day) << "changed since the read: kept";
  }
  // Done: nothing is tried again.
  EXPECT_TRUE(pass.run(*app_->tasks, four_am + 90));
  EXPECT_EQ(count(log_text(), "Could not mark interrupted task runs"), 2u);
}

class Loop : public SchedulerTest {
 protected:
  // Aborting before the base tear-down stops the ticks before the fixture's own tear-down runs.
  void TearDown() override {
    handle_.abort();
    SchedulerTest::TearDown();
  }

  // 10 ms ticks and 10 ms watch passes keep these tests quick.
  void start_loop() {
    SchedulerOptions options;
    options.run = run_options();
    options.tick = 10ms;
    options.watch_every = 10ms;
    handle_ = start_scheduler(app_, std::move(options));
  }

  std::optional<std::string> result_of(const tasks::Task& task) { return reload(task).last_result; }

  platform::TaskHandle handle_;
};

// The loop starts at four_am + 120. The in-time task is exactly 120 seconds late and runs. The
// 03:58 task, due at four_am - 121, is 241 seconds late and is skipped. Its next run is the next
// 03:58 after now, four_am - 120 + day.
TEST_F(Loop, StartedLateTheFirstTickRunsOrSkipsByThe120SecondRule) {
  const auto server = save_server(std::string(right_password));
  const auto in_time = add_task(server, daily_at_four, Action{Action::Commands{"in time"}}, four_am);
  const auto late = add_task(server, Trigger{Trigger::Daily{{"03:58"}, {}}}, Action{Action::Commands{"late"}},
                             four_am - 121);
  set_clock(four_am + 120);
  start_loop();
  ASSERT_TRUE(eventually([&] { return result_of(in_time) == "Done"; }));
  ASSERT_TRUE(eventually([&] { return result_of(late) == std::string(skipped_text); }));
  EXPECT_EQ(reload(late).next_run, four_am - 120 + day);
  EXPECT_EQ(sent(), std::vector<std::string>{"in time"});
}

TEST_F(Loop, ARunThatOutlastsItsIntervalOverlapsTheNextOneAndAbortStopsTheTicks) {
  const auto server = save_server(std::string(right_password));
  // The interval is in minutes: Interval{1} gives next_run = four_am + 60 once the first run
  // claims the row.
  const auto task = add_task(server, Trigger{Trigger::Interval{1}}, Action{Action::Commands{"slow"}}, four_am);
  server_->on_command("slow", test::FakeReply{.message = "ok", .held = true});
  set_clock(four_am);
  start_loop();
  ASSERT_TRUE(eventually([&] { return sent().size() == 1; }));
  EXPECT_EQ(reload(task).next_run, four_am + 60);

  // The first run's reply is held, so the tick at four_am + 60 starts a second run alongside it.
  set_clock(four_am + 60);  // the first run still waits for its reply
  ASSERT_TRUE(eventually([&] { return sent().size() == 2; }));
  // Both runs wrote the running text, and neither has finished.
  EXPECT_EQ(reload(task).last_result, "Running\u2026");
  server_->release_held();
  ASSERT_TRUE(eventually([&] { return result_of(task) == "Done"; }));

  handle_.abort();
  EXPECT_TRUE(eventually([&] { return handle_.finished(); }));
}

TEST_F(Loop, ARunCutOffByTheLastExitReadsInterruptedWithinOneTickOfTheFilesRelease) {
  auto quick = tasks::open_tasks_store(dir() / "fenmark.db", 50ms);
  ASSERT_TRUE(quick) << quick.error();
  app_->tasks = std::move(*quick);
  const auto server = save_server();
  const auto task = add_task(server, daily_at_four, restart, four_am + 7 * day);
  tasks::record_task_run(*app_->tasks, *task.id, four_am - 3600, running_text, four_am + 7 * day);
  // Another process holds the file's write lock from before the start.
  auto holder = test::open_raw(dir() / "fenmark.db");
  holder.exec("BEGIN IMMEDIATE");

  set_clock(four_am);
  // Ticks are counted, not timed: each notes, once it has tried the pass, whether the run reads
  // "Interrupted" by then, however long a loaded machine takes over a tick.
  struct Ticks {
    // Both counters are atomic because after_tick runs on the loop's side while the test reads
    // them.
    std::atomic<int> done{0};
    std::atomic<int> marked_at{0};  // the first tick after which the run read "Interrupted"
  };
  auto ticks = std::make_shared<Ticks>();
  SchedulerOptions options;
  options.run = run_options();
  options.tick = 50ms;
  // A 10 s watch interval keeps player watch passes out of the ticks being counted.
  options.watch_every = 10s;
  // Captures the store and the id by value, so the hook reads the row each tick without touching
  // the fixture.
  options.after_tick = [ticks, store = app_->tasks, id = *task.id] {
    const int tick = ++ticks->done;
    const auto now = tasks::get_task(*store, id);
    if (ticks->marked_at == 0 && now && now->last_result == std::string(interrupted_text))
      ticks->marked_at = tick;
  };
  handle_ = start_scheduler(app_, std::move(options));
  // The start-up try fails, a warn record; the ticks try again.
  constexpr std::string_view failed = "Could not mark interrupted task runs: database is locked";
  ASSERT_TRUE(eventually([&] { return count(log_text(), failed) >= 1; })) << log_text();
  // Three ticks under the lock prove that a failed try leaves the row unchanged.
  ASSERT_TRUE(eventually([&] { return ticks->done >= 3; }));
  EXPECT_EQ(result_of(task), std::string(running_text));
  EXPECT_EQ(ticks->marked_at, 0);

  holder.exec("ROLLBACK");
  // The tick count at the release is the base for the bound below.
  const int released_at = ticks->done;
  ASSERT_TRUE(eventually([&] { return ticks->marked_at != 0; }));
  // The tick under way at the release may have tried before it; the next one tries after it.
  EXPECT_LE(ticks->marked_at, released_at + 2) << "more than one tick after the release";
  EXPECT_EQ(result_of(task), std::string(interrupted_text));
  // The next run was recomputed from the tick's time, four_am, so it is the next 04:00: four_am +
  // day.
  EXPECT_EQ(reload(task).next_run, four_am + day);
}

}  // namespace
}  // namespace brimvale::scheduler
