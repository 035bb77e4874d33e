// Test fixture for scheduled runs against the fake game server: the link fixture plus a task
// store, a clock the test sets, quick run options and helpers to save and read tasks.
#pragma once

#include <atomic>
#include <memory>

#include "links/link_fixture.hpp"
#include "scheduler/scheduler.hpp"
#include "tasks/tasks.hpp"

namespace brimvale::scheduler::test_support {

using namespace links::test_support;

class SchedulerTest : public links::test_support::LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    auto store = tasks::open_tasks_store(dir() / "fenmark.db");
    ASSERT_TRUE(store) << store.error();
    app_->tasks = std::move(*store);
    // Every command answers at once unless a test says otherwise.
    server_->set_default_reply(test::FakeReply{.message = "ok"});
  }

  // Run options on the test's clock, with limits that only a fault reaches unless a test gives
  // a command limit it means to run out.
  RunOptions run_options(std::chrono::milliseconds command_timeout = 10s) {
    RunOptions options;
    options.now = [clock = clock_] { return clock->load(); };
    options.connect = connect_options();
    options.connect.now = {};
    options.command_timeout = command_timeout;
    return options;
  }

  void set_clock(std::int64_t unix_seconds) { clock_->store(unix_seconds); }

  // A task on `server` written straight into the store with the given next run.
  tasks::Task add_task(const profiles::Profile& server, tasks::Trigger trigger, tasks::Action action,
                       std::optional<std::int64_t> next_run, bool enabled = true, std::string zone = "UTC") {
    tasks::Task task;
    task.server_id = server.id;
    task.name = "Task";
    task.enabled = enabled;
    task.trigger = std::move(trigger);
    task.action = std::move(action);
    task.timezone = std::move(zone);
    auto saved = tasks::save_task(*app_->tasks, task, 0);
    EXPECT_TRUE(saved) << saved.error();
    if (!saved) return task;
    tasks::set_next_run(*app_->tasks, *saved->id, next_run);
    return *tasks::get_task(*app_->tasks, *saved->id);
  }

  tasks::Task reload(const tasks::Task& task) {
    auto found = tasks::get_task(*app_->tasks, *task.id);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : task;
  }

  // The commands the fake received, without the framework look-ups of a connect.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : server_->requests()) {
      if (r.message != "oxide.version" && r.message != "c.version") out.push_back(r.message);
    }
    return out;
  }

  std::shared_ptr<std::atomic<std::int64_t>> clock_ = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
};

}  // namespace brimvale::scheduler::test_support
