// Tests of running a task's action against the fake game server: connecting, commands, outcomes.
#include "scheduler/scheduler_fixture.hpp"

namespace brimvale::scheduler {
namespace {

using namespace test_support;
using tasks::Action;
using tasks::Placeholders;
using tasks::Trigger;

class RunTask : public SchedulerTest {
 protected:
  // Each run wraps the action in the same task: "Nightly" on this server, an Interval{5} trigger,
  // UTC. Options without a clock are replaced whole by the fixture's run_options, so runs read the
  // test clock. Options that already carry a clock, such as run_options(2s), are kept with their
  // own command limit.
  Result<std::string> run_action(const profiles::Profile& server, Action action, Placeholders values = {},
                                 RunOptions options = {}) {
    tasks::Task task;
    task.server_id = server.id;
    task.name = "Nightly";
    task.trigger = Trigger{Trigger::Interval{5}};
    task.action = std::move(action);
    task.timezone = "UTC";
    if (!options.now) options = run_options();
    return run(run_task(app_, std::move(task), std::move(values), std::move(options)));
  }
};

// Splitting is by line. In the first case, "status\r\n\r\nsay hi\n" yields two commands: the blank
// line and the trailing break add none, so the outcome reads "Done, 2 commands". A single line
// reads plain "Done". "{player}" with empty values leaves no command, so it reads "Done, 0
// commands".
TEST_F(RunTask, ConnectsWithTheSavedPasswordAndSendsEachCommand) {
  const auto server = save_server(std::string(right_password));
  struct Case {
    std::string_view name;
    Action action;
    std::string want;
    std::vector<std::string> commands;
    std::string_view record;
  };
  const Case cases[] = {
      {"two of three lines", Action{Action::Commands{"status\r\n\r\nsay hi\n"}}, "Done, 2 commands",
       {"status", "say hi"}, "Task \"Nightly\" ran on Test (2 commands)"},
      {"one line", Action{Action::Commands{"status"}}, "Done", {"status"}, "Task \"Nightly\" ran on Test (1 command)"},
      {"nothing left after filling", Action{Action::Commands{"{player}"}}, "Done, 0 commands", {},
       "Task \"Nightly\" ran on Test (0 commands)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // sent() keeps every command since the start of the test, so each case compares only what was
    // sent after this mark.
    const auto before = sent().size();
    auto outcome = run_action(server, c.action);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, c.want);
    const auto all = sent();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.commands);
    // The trailing newline makes the record match a whole log line, not just its start.
    EXPECT_NE(log_text().find(std::string(c.record) + "\n"), std::string::npos) << log_text();
  }
  EXPECT_TRUE(links::is_connected(*link(server)));
  // All three runs reuse the same open link instead of connecting again.
  EXPECT_EQ(server_->stats().sessions, 1) << "one connection served every run";
}

// Each placeholder value reaches the server as one argument. In the player value, quotes and the
// semicolon are dropped and the result is wrapped in quotes. The spaces and dash are dropped from
// the Steam ID, so "7656 1198-0001" becomes 765611980001. A "{server}" inside a value is not
// filled a second time. A value inside a template that is already quoted is not quoted again.
TEST_F(RunTask, PlaceholdersReachTheServerAsOneArgumentEach) {
  const auto server = save_server(std::string(right_password));
  auto outcome = run_action(server, Action{Action::Commands{"kick {player} {steamid}\nsay \"bye {player}\""}},
                            Placeholders{"Ann \"Lee\"; quit {server}", "7656 1198-0001", "My Server"});
  ASSERT_TRUE(outcome) << outcome.error();
  auto said = run_action(server, Action{Action::Say{"{player} joined {server}"}},
                         Placeholders{"Ann Lee", "", "My Server"});
  ASSERT_TRUE(said) << said.error();
  EXPECT_EQ(sent(), (std::vector<std::string>{"kick \"Ann Lee quit {server}\" 765611980001",
                                              "say \"bye Ann Lee quit {server}\"",
                                              "say \"Ann Lee joined My Server\""}));
}

TEST_F(RunTask, TheFirstFailingCommandEndsTheRun) {
  const auto server = save_server(std::string(right_password));
  // Zero copies means "two" gets no reply, so it waits out the 2 s command limit.
  server_->on_command("two", test::FakeReply{.message = "late", .copies = 0});
  // "two" runs this limit out; "one" must beat it, on a loaded machine too.
  auto outcome = run_action(server, Action{Action::Commands{"one\ntwo\nthree"}}, {}, run_options(2s));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "The server did not respond in time.");
  // The run stops at the timeout: "three" is never sent.
  EXPECT_EQ(sent(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(RunTask, ConnectFailuresAreRecordedAndAShutGateIsNotTried) {
  const auto server = save_server(std::string("wrong"));
  auto first = run_action(server, Action{Action::Say{"hi"}});
  ASSERT_FALSE(first);
  // A wrong password shuts the gate for good (retry_never), and the failure text is kept as the
  // link's last error.
  EXPECT_EQ(first.error(), "Couldn't connect: " + std::string(links::stop_text));
  const auto status = links::status_snapshot(*link(server));
  EXPECT_EQ(status.next_retry, links::retry_never);
  EXPECT_EQ(status.last_error, std::string(links::stop_text));
  // This count is taken after the failed attempt, so a second handshake would show up as a
  // difference.
  const int handshakes = server_->stats().handshakes;

  auto second = run_action(server, Action{Action::Say{"hi"}});
  ASSERT_FALSE(second);
  // The second run is refused by the gate with the stored text alone, without the "Couldn't
  // connect: " prefix.
  EXPECT_EQ(second.error(), std::string(links::stop_text));
  EXPECT_EQ(server_->stats().handshakes, handshakes) << "no new attempt";
  EXPECT_TRUE(sent().empty());
}

TEST_F(RunTask, AnOfflineServerIsRetriedOnlyWhenTheGateOpens) {
  const auto server = save_server(std::string(right_password));
  server_.reset();  // nobody listens on the port now
  auto first = run_action(server, Action{Action::Say{"hi"}});
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("Couldn't connect: ")) << first.error();
  const auto status = links::status_snapshot(*link(server));
  EXPECT_EQ(status.failures, 1u);
  // One failure sets the next retry 15 seconds after the test clock's current value.
  EXPECT_EQ(status.next_retry, clock_->load() + 15);

  auto shut = run_action(server, Action{Action::Say{"hi"}});
  ASSERT_FALSE(shut);
  EXPECT_EQ(shut.error(), *status.last_error) << "the link's own text, no attempt";

  // Without a recorded text the gate answers that the server is offline.
  links::reset_retry(*link(server));
  {
    // The status is shared with the link's own code, so the test takes its mutex before pushing
    // the retry 100 seconds ahead.
    std::lock_guard lock(link(server)->status_mutex);
    link(server)->status.next_retry = clock_->load() + 100;
  }
  auto offline = run_action(server, Action{Action::Say{"hi"}});
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), "The server is offline.");
}

TEST_F(RunTask, AMissingServerEndsTheRunWithItsText) {
  // No profile with id 999 was saved, so the run fails when it looks up the server.
  profiles::Profile gone;
  gone.id = 999;
  auto outcome = run_action(gone, Action{Action::Say{"hi"}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "That saved server no longer exists.");
}

}  // namespace
}  // namespace brimvale::scheduler
