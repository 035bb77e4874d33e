// Routed commands of scheduled tasks: listing, saving with its checks, deleting, and runs by hand.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "api/dispatch.hpp"
#include "base/server_app.hpp"
#include "platform/runtime.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_rcon.hpp"
#include "tasks/tasks.hpp"

namespace brimvale::api {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Each test gets one saved profile named "Main" on a fake server that replies "ok" to any command.
class TaskCommands : public test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    server_ = test::FakeRconServer::create({.password = "right", .json_indent = -1});
    server_->set_default_reply(test::FakeReply{.message = "ok"});
    auto saved = call("profile_save", {{"name", "Main"}, {"host", "127.0.0.1"}, {"port", server_->port()},
                                       {"password", "right"}});
    ASSERT_TRUE(saved) << saved.error();
    server_id_ = saved->at("id").get<std::int64_t>();
  }

  void TearDown() override {
    // The app is released before the fake server, and the base teardown runs last.
    app_.reset();
    server_.reset();
    AppFixture::TearDown();
  }

  // A routed command run for another acting user than the fixture's.
  Result<json> call_as(std::string actor, std::string cmd, json args) {
    return platform::default_runtime().block_on(
        api_dispatch(app_, std::move(cmd), std::move(args), std::nullopt, std::move(actor)));
  }

  // A task with every field set, for the fixture's server; tests remove or alter single fields to
  // test refusals.
  json task(json trigger, json action, std::string name = "Nightly") {
    return {{"serverId", server_id_}, {"name", std::move(name)}, {"enabled", true}, {"trigger", std::move(trigger)},
            {"action", std::move(action)}, {"timezone", "Europe/Berlin"}};
  }

  // The version probes are skipped, so the list holds only the commands that tasks sent.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : server_->requests()) {
      if (r.message != "oxide.version" && r.message != "c.version") out.push_back(r.message);
    }
    return out;
  }

  std::unique_ptr<test::FakeRconServer> server_;
  std::int64_t server_id_ = 0;
};

// The times are unpadded and out of order on purpose. The save returns them as "03:30", "04:00"
// with an empty days list.
const json daily = {{"kind", "daily"}, {"times", {"4:00", "03:30"}}};
const json say = {{"kind", "say"}, {"message", "hi"}};

TEST_F(TaskCommands, SavedTasksAreListedAndDeleted) {
  EXPECT_EQ(*call("tasks_list"), json::array());
  // A blank name is replaced by "Chat message" for a say action.
  auto saved = call("task_save", {{"task", task(daily, say, "  ")}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->at("name"), "Chat message");
  EXPECT_EQ(saved->at("trigger"), (json{{"kind", "daily"}, {"times", {"03:30", "04:00"}}, {"days", json::array()}}));
  EXPECT_TRUE(saved->at("nextRun").is_number_integer());
  EXPECT_TRUE(saved->at("lastRun").is_null());
  EXPECT_NE(log_text().find("tester saved task \"Chat message\"\n"), std::string::npos) << log_text();

  auto listed = call("tasks_list");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, json::array({*saved}));

  const json id = {{"id", saved->at("id")}};
  EXPECT_EQ(*call("task_delete", id), nullptr);
  EXPECT_EQ(*call("tasks_list"), json::array());
  // Deleting a task that is already gone returns null again.
  EXPECT_EQ(*call("task_delete", id), nullptr) << "a task already gone is no failure";
}

TEST_F(TaskCommands, SaveRefusesBeforeStoringAnything) {
  struct Case {
    std::string_view name;
    json args;
    std::string want;
  };
  // The first three changes of an otherwise valid task, along with "Join" in capitals, all give
  // the generic task error. The server id plus 100 names no saved server, and 0 minutes fails the
  // interval rule.
  json no_zone = task(daily, say);
  no_zone.erase("timezone");
  json number_enabled = task(daily, say);
  number_enabled["enabled"] = 1;
  json other_server = task(daily, say);
  other_server["serverId"] = server_id_ + 100;
  const Case cases[] = {
      {"no task", json::object(), "Missing or invalid \"task\"."},
      {"no time zone", {{"task", no_zone}}, "Missing or invalid \"task\"."},
      {"enabled as a number", {{"task", number_enabled}}, "Missing or invalid \"task\"."},
      {"capital kind", {{"task", task({{"kind", "Join"}}, say)}}, "Missing or invalid \"task\"."},
      {"deleted server", {{"task", other_server}}, "That saved server no longer exists."},
      {"rule of the save", {{"task", task({{"kind", "interval"}, {"minutes", 0}}, say)}},
       "Pick between 1 minute and 1 week."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call("task_save", c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  EXPECT_EQ(*call("tasks_list"), json::array());
  // A string id is refused, while an unknown numeric id reaches the lookup and is reported as
  // gone.
  EXPECT_EQ(call("task_delete", {{"id", "1"}}).error(), "Missing or invalid \"id\".");
  EXPECT_EQ(call("task_run_now", {{"id", 12345}}).error(), "That task no longer exists.");
}

TEST_F(TaskCommands, RunByHandUsesTheActorForJoinTasksAndKeepsTheNextRun) {
  // A disabled join task can still be run by hand.
  json join = task({{"kind", "join"}}, {{"kind", "commands"}, {"commands", "say hello {player} on {server}"}});
  join["enabled"] = false;
  auto saved = call("task_save", {{"task", join}});
  ASSERT_TRUE(saved) << saved.error();
  // In the command sent, the actor becomes a quoted string with its inner quotes and semicolon
  // removed, and {server} becomes the profile name.
  auto ran = call_as("Ann \"the\" Admin;", "task_run_now", {{"id", saved->at("id")}});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(*ran, "Done");
  EXPECT_EQ(sent(), std::vector<std::string>{"say hello \"Ann the Admin\" on Main"});
  auto after = tasks::get_task(*app_->tasks, saved->at("id").get<std::int64_t>());
  EXPECT_EQ(after->last_result, "Done (run by hand)");
  EXPECT_TRUE(after->last_run.has_value());
  // Running the disabled join task by hand gives it no next run.
  EXPECT_EQ(after->next_run, std::nullopt);
  // The audit line keeps the actor exactly as given.
  EXPECT_NE(log_text().find("Ann \"the\" Admin; ran task \"Nightly\" by hand"), std::string::npos);

  // A daily task's {player} is empty, and an advance made while the run waits is kept.
  auto timed = call("task_save", {{"task", task(daily, {{"kind", "commands"}, {"commands", "say [{player}]"}})}});
  ASSERT_TRUE(timed) << timed.error();
  const auto id = timed->at("id").get<std::int64_t>();
  // In a daily task {player} is empty and is sent as "". The held reply makes the run wait until
  // release_held().
  server_->on_command("say [\"\"]", test::FakeReply{.message = "ok", .held = true});
  auto running = std::async(std::launch::async, [&] { return call("task_run_now", {{"id", id}}); });
  // This waits up to 30 seconds until the fake has counted four requests, so the run is underway
  // before next_run is moved.
  ASSERT_TRUE(server_->wait_until([](const test::FakeRconStats& s) { return s.requests >= 4; }, 30s));
  tasks::set_next_run(*app_->tasks, id, 4242);  // as a due run claiming the task meanwhile would
  server_->release_held();
  auto result = running.get();
  ASSERT_TRUE(result) << result.error();
  // The run by hand did not overwrite the next run set while it waited.
  EXPECT_EQ(tasks::get_task(*app_->tasks, id)->next_run, 4242);
}

TEST_F(TaskCommands, RunByHandRecordsAFailureBeforeReportingIt) {
  auto saved = call("task_save", {{"task", task(daily, say)}});
  ASSERT_TRUE(saved) << saved.error();
  const auto next_run = saved->at("nextRun");
  server_.reset();  // the server is unreachable now
  auto ran = call("task_run_now", {{"id", saved->at("id")}});
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().starts_with("Couldn't connect: ")) << ran.error();
  auto after = tasks::get_task(*app_->tasks, saved->at("id").get<std::int64_t>());
  // The stored result is the reported error with "Failed: " in front.
  EXPECT_EQ(after->last_result, "Failed: " + ran.error());
  // A failed run by hand leaves the scheduled next run as saved.
  EXPECT_EQ(after->next_run, next_run.get<std::int64_t>());
}

}  // namespace
}  // namespace brimvale::api
