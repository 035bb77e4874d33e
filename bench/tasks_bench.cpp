// Cost of the task store's scans (the list both on a fresh store and once its texts were read), of a worst-case daily next run, and of the scheduler's start-up
// pass, on a real database file.
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "db/database.hpp"
#include "scheduler/scheduler.hpp"
#include "tasks/tasks.hpp"
#include "temp_folder.hpp"

namespace {

using namespace brimvale;

// 2026-03-02, a Monday, 05:00 UTC.
constexpr std::int64_t monday_five_am = 1772427600;

using bench_support::TempFolder;

// A database in WAL mode with `rows` tasks spread over 100 servers: one in a hundred due at
// `monday_five_am`, the rest due in a week, a tenth of them disabled. Mixed triggers, and an action
// text of its own for every task.
struct Fixture {
  explicit Fixture(int rows) {
    const auto path = folder.path() / "fenmark.db";
    if (!db::enable_wal(path)) throw std::runtime_error("cannot open the database");
    auto opened = tasks::open_tasks_store(path);
    if (!opened) throw std::runtime_error(opened.error());
    store = std::move(*opened);

    SQLite::Database raw(path.string(), SQLite::OPEN_READWRITE);
    SQLite::Transaction transaction(raw);
    SQLite::Statement insert(raw,
                             "INSERT INTO web_tasks (server_id, name, enabled, trigger, action, timezone, next_run) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    const std::string triggers[] = {
        tasks::trigger_to_text(tasks::Trigger{tasks::Trigger::Daily{{"04:00", "16:00"}, {1, 3, 5}}}),
        tasks::trigger_to_text(tasks::Trigger{tasks::Trigger::Interval{30}}),
    };
    for (int i = 0; i < rows; ++i) {
      insert.bind(1, i % 100);
      insert.bind(2, "Task number " + std::to_string(i));
      insert.bind(3, i % 10 == 9 ? 0 : 1);
      insert.bind(4, triggers[i % 2]);
      // Every task its own message, as users write them.
      const std::string n = std::to_string(i);
      insert.bind(5, (i / 2) % 2 ? tasks::action_to_text(tasks::Action{tasks::Action::Restart{300, "Restart " + n}})
                                 : tasks::action_to_text(tasks::Action{tasks::Action::Commands{"say Saving " + n + "\nserver.save"}}));
      insert.bind(6, i % 2 ? "UTC" : "Europe/Berlin");
      insert.bind(7, i % 100 == 0 ? monday_five_am : monday_five_am + 7 * 86400);
      insert.exec();
      insert.reset();
    }
    transaction.commit();
  }

  // A store on the same file with nothing read yet, as after a start.
  std::unique_ptr<tasks::TaskStore> fresh_store() const {
    auto opened = tasks::open_tasks_store(folder.path() / "fenmark.db");
    if (!opened) throw std::runtime_error(opened.error());
    return std::move(*opened);
  }

  TempFolder folder{"tasks_bench"};
  std::unique_ptr<tasks::TaskStore> store;
};

void add_spread(benchmark::internal::Benchmark* b) {
  b->Repetitions(9)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

void BM_DueTasks(benchmark::State& state) {
  Fixture fixture(static_cast<int>(state.range(0)));
  std::size_t due = 0;
  for (auto _ : state) {
    auto found = tasks::due_tasks(*fixture.store, monday_five_am);
    if (!found) state.SkipWithError(found.error().c_str());
    due = found ? found->size() : 0;
  }
  state.counters["due"] = static_cast<double>(due);
  state.SetLabel("target <= 5 ms at 10000 rows");
}
BENCHMARK(BM_DueTasks)->Arg(10000)->Unit(benchmark::kMillisecond)->Apply(add_spread);

void BM_ListTasks(benchmark::State& state) {
  Fixture fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto all = tasks::list_tasks(*fixture.store);
    if (!all) state.SkipWithError(all.error().c_str());
    benchmark::DoNotOptimize(all);
  }
  state.SetLabel("target <= 30 ms at 10000 rows");
}
BENCHMARK(BM_ListTasks)->Arg(10000)->Unit(benchmark::kMillisecond)->Apply(add_spread);

// The first list of a store: every trigger and action text read from JSON.
void BM_ListTasksFirst(benchmark::State& state) {
  Fixture fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto store = fixture.fresh_store();
    state.ResumeTiming();
    auto all = tasks::list_tasks(*store);
    if (!all) state.SkipWithError(all.error().c_str());
    benchmark::DoNotOptimize(all);
  }
  state.SetLabel("first list after a start, 10000 rows");
}
BENCHMARK(BM_ListTasksFirst)->Arg(10000)->Unit(benchmark::kMillisecond)->Apply(add_spread);

// Asked on a Monday after the day's times, in a zone with daylight saving, with `range(0)` times a
// day: every day (`range(1)` 0: eight dates of candidates) or Mondays only (1: the next run is
// the eighth date).
void BM_ComputeNextRunDaily(benchmark::State& state) {
  tasks::Task task;
  task.timezone = "Europe/Berlin";
  tasks::Trigger::Daily daily;
  const int times = static_cast<int>(state.range(0));
  for (int i = 0; i < times; ++i) {
    const int minute = i * (300 / times);  // all within 00:00..04:59, before 05:00 local
    daily.times.push_back(fmt::format("{:02}:{:02}", minute / 60, minute % 60));
  }
  if (state.range(1)) daily.days = {1};
  task.trigger = tasks::Trigger{std::move(daily)};
  tasks::load_time_zones();
  std::int64_t after = monday_five_am;
  for (auto _ : state) {
    auto next = tasks::compute_next_run(task, after);
    benchmark::DoNotOptimize(next);
  }
  state.SetLabel("target <= 10 us");
}
BENCHMARK(BM_ComputeNextRunDaily)->ArgsProduct({{1, 4, 24}, {0, 1}})->Unit(benchmark::kMicrosecond)->Apply(add_spread);

// Across the spring change: 02:30 every day, asked the day before, so the gap's day is visited.
void BM_ComputeNextRunSpringGap(benchmark::State& state) {
  tasks::Task task;
  task.timezone = "Europe/Berlin";
  task.trigger = tasks::Trigger{tasks::Trigger::Daily{{"02:30"}, {7}}};
  tasks::load_time_zones();
  const std::int64_t saturday_before = 1774699200;  // 2026-03-28 12:00 UTC
  for (auto _ : state) {
    auto next = tasks::compute_next_run(task, saturday_before);
    benchmark::DoNotOptimize(next);
  }
  state.SetLabel("target <= 10 us");
}
BENCHMARK(BM_ComputeNextRunSpringGap)->Unit(benchmark::kMicrosecond)->Apply(add_spread);

// The start-up pass: list, compute and write every enabled timed row in one transaction.
void BM_StartupPass(benchmark::State& state) {
  Fixture fixture(static_cast<int>(state.range(0)));
  tasks::load_time_zones();
  for (auto _ : state) scheduler::reconcile_next_runs(*fixture.store, monday_five_am - 3600);
  state.SetLabel("target <= 250 ms at 1000 tasks");
}
BENCHMARK(BM_StartupPass)->Arg(1000)->Unit(benchmark::kMillisecond)->Apply(add_spread);

}  // namespace

BENCHMARK_MAIN();
