// Commands and pushed events on a connected link, against the fake game server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "links/link_fixture.hpp"

namespace brimvale::links {
namespace {

using namespace test_support;
using test::FakeReply;

// Each test gets a saved server with the right password, fake-server answers that report the Oxide
// framework, a link, and a receiver of its events made before any test connects. TearDown releases
// the receiver and then the link before the base teardown.
class LinkCommands : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    answer_oxide();
    profile_ = save_server(std::string(right_password));
    link_ = link(profile_);
    events_.emplace(link_->events.subscribe());
  }
  void TearDown() override {
    events_.reset();
    link_.reset();
    LinkTest::TearDown();
  }

  void connect_now() {
    auto result = connect(profile_);
    ASSERT_TRUE(result) << result.error();
  }

  // Runs the command to completion. start_command returns a future instead, so several commands
  // can wait at once.
  Result<rcon::RconMessage> command(std::string text, std::chrono::milliseconds timeout = patience) {
    return run(link_command(link_, std::move(text), timeout));
  }
  std::future<Result<rcon::RconMessage>> start_command(std::string text,
                                                       std::chrono::milliseconds timeout = patience) {
    return start(link_command(link_, std::move(text), timeout));
  }

  std::optional<std::string> event(std::chrono::milliseconds limit = patience) {
    return next_event(*events_, limit);
  }

  profiles::Profile profile_;
  std::shared_ptr<Link> link_;
  std::optional<platform::BroadcastReceiver<PushEvent>> events_;
};

// A link that never connected fails both command forms with not_connected_text. It pushes no event
// and logs no drop.
TEST_F(LinkCommands, NeverConnectedLinkFailsQuietly) {
  auto reply = command("status");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), rcon::not_connected_text);
  auto text = run(link_command_text(link_, "status"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), rcon::not_connected_text);
  EXPECT_EQ(event(200ms), std::nullopt);
  EXPECT_EQ(count(log_text(), "Connection dropped"), 0u);
}

TEST_F(LinkCommands, ReplyTextAndJson) {
  server_->on_command("status", FakeReply{.message = "hostname: Test\nplayers : 0\n", .type = "Generic"});
  connect_now();
  auto text = run(link_command_text(link_, "status"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "hostname: Test\nplayers : 0\n") << "the trailing line break stays";

  auto reply = command("status");
  ASSERT_TRUE(reply) << reply.error();
  auto json = reply_to_json(std::move(*reply));
  ASSERT_TRUE(json);
  EXPECT_EQ(
      json->dump(),
      R"({"Identifier":1003,"Message":"hostname: Test\nplayers : 0\n","Stacktrace":"","Type":"Generic"})")
      << "after the framework commands (1000, 1001) and the text command (1002)";
  EXPECT_TRUE(history_snapshot(*link_).empty()) << "answered commands do not enter the history";
  EXPECT_EQ(event(200ms), std::nullopt);
}

// The timed-out command leaves the connection up. When the held reply arrives, it is pushed as a
// message event with identifier 1002, after the two framework commands, and enters the history.
TEST_F(LinkCommands, TimeOutKeepsTheConnectionAndTheLateReplyIsPushed) {
  server_->on_command("slow", FakeReply{.message = "late", .held = true});
  connect_now();
  auto reply = command("slow", 50ms);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), rcon::timed_out_text);
  EXPECT_TRUE(is_connected(*link_));
  EXPECT_EQ(event(100ms), std::nullopt);

  server_->release_held();
  const auto late = event();
  ASSERT_TRUE(late);
  EXPECT_EQ(
      *late,
      R"({"event":"rcon://message","payload":{"Message":"late","Identifier":1002,"Type":"Generic","Stacktrace":""}})");
  const auto history = history_snapshot(*link_);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].msg->Message, "late");
}

// A line the server sends on its own, with identifier 0, gives one event with a null Stacktrace
// and one history entry. That entry's t, in milliseconds since the epoch, lies between one
// millisecond before before and five seconds after it. history_to_json gives each entry two
// fields.
TEST_F(LinkCommands, ConsoleLineBecomesOneEntryAndOneEvent) {
  connect_now();
  const auto before = std::chrono::system_clock::now();
  server_->push(
      {.message = "say \"hi\"\nthere", .identifier = 0, .type = "Generic", .stacktrace = std::nullopt});
  const auto pushed = event();
  ASSERT_TRUE(pushed);
  EXPECT_EQ(
      *pushed,
      R"({"event":"rcon://message","payload":{"Message":"say \"hi\"\nthere","Identifier":0,"Type":"Generic","Stacktrace":null}})");
  auto history = history_snapshot(*link_);
  ASSERT_EQ(history.size(), 1u);
  const auto before_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
  EXPECT_GE(history[0].t, before_ms - 1);
  EXPECT_LE(history[0].t, before_ms + 5000);
  EXPECT_EQ(history[0].msg, (rcon::RconMessage{.Message = "say \"hi\"\nthere", .Type = "Generic"}));
  auto json = history_to_json(std::move(history));
  ASSERT_TRUE(json);
  EXPECT_EQ(json->at(0).size(), 2u) << json->dump();
}

// A line of 20 MiB, in frames of 1016 bytes as the game server sends it, is pushed cut and kept
// whole; the small line after it follows it, whatever the forwarder's pace (the cut event takes
// little of the receiver's ring, so neither pushes the other out).
TEST_F(LinkCommands, AHugeLineIsPushedCutAndKeptWholeAndTheNextLineFollows) {
  connect_now();
  const std::string huge(std::size_t{20} << 20, 'x');
  server_->push_fragmented({.message = huge}, 1016);
  server_->push_console("small");
  const auto first = event(60s);  // twenty megabytes in frames of 1016 bytes: slow on a loaded machine
  ASSERT_TRUE(first);
  // The 256 bytes over page_text_bytes leave room for the JSON wrapper and the suffix.
  ASSERT_LT(first->size(), platform::page_text_bytes + 256) << first->substr(0, 80);
  ASSERT_TRUE(first->starts_with(R"({"event":"rcon://message")")) << *first;
  const auto cut = nlohmann::json::parse(*first)["payload"]["Message"].get<std::string>();
  // 20 MiB is 20971520 characters. With 20905984 not shown, 65536 are kept, which page_text_bytes
  // must equal for this to hold.
  EXPECT_EQ(cut, std::string(platform::page_text_bytes, 'x') + " \u2026 (20905984 more characters not shown)");
  const auto second = event();
  ASSERT_TRUE(second);
  EXPECT_EQ(nlohmann::json::parse(*second)["payload"]["Message"], "small");

  const auto history = history_snapshot(*link_);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_TRUE(history[0].msg->Message == huge) << "the history keeps the whole line";
  EXPECT_EQ(history[1].msg->Message, "small");
}

// A server close gives one disconnected event with its reason and one WARN line. The framework
// found at connect stays, and later commands fail as not connected.
TEST_F(LinkCommands, ServerCloseIsReportedOnceAndKeepsTheFramework) {
  connect_now();
  server_->close({.code = 1000, .reason = "restart"});
  EXPECT_EQ(
      event(),
      R"({"event":"rcon://status","payload":{"state":"disconnected","reason":"Server closed the connection: restart"}})");
  EXPECT_FALSE(is_connected(*link_));
  EXPECT_EQ(get_framework(*link_), rcon::Framework::oxide("2.0.6000"));
  EXPECT_EQ(event(200ms), std::nullopt);
  EXPECT_EQ(count(log_text(),
                  "[WARN][brimvale_lib::links] Connection dropped: Server closed the connection: restart\n"),
            1u);
  auto reply = command("status");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), rcon::not_connected_text);
}

TEST_F(LinkCommands, WaitingCommandsAndTheReaderReportOneDrop) {
  server_->on_command("slow", FakeReply{.message = "never", .held = true});
  connect_now();
  auto a = start_command("slow");
  auto b = start_command("slow");
  // Four requests: the two framework queries made while connecting and the two held commands.
  ASSERT_TRUE(server_->wait_for_requests(4));
  server_->drop();
  for (auto* waiting : {&a, &b}) {
    auto reply = waiting->get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), rcon::not_connected_text);
  }
  // Both waiting commands and the reader see the drop, yet only one status event and one log line
  // follow.
  const auto first = event();
  ASSERT_TRUE(first);
  EXPECT_NE(first->find(R"("state":"disconnected")"), std::string::npos) << *first;
  EXPECT_EQ(event(300ms), std::nullopt);
  EXPECT_EQ(count(log_text(), "Connection dropped"), 1u);
}

TEST_F(LinkCommands, StaleDropLeavesTheNewerConnection) {
  server_->on_command("slow", FakeReply{.message = "never", .held = true});
  connect_now();
  auto waiting = start_command("slow");
  // Three requests: the two framework queries and the held command.
  ASSERT_TRUE(server_->wait_for_requests(3));
  // The first connection leaves the link (as when its end was reported) while the command still
  // holds it; a reconnect installs a second one.
  link_dropped(*link_, 1, "Connection lost: test");
  ASSERT_EQ(
      event(),
      R"({"event":"rcon://status","payload":{"state":"disconnected","reason":"Connection lost: test"}})");
  connect_now();
  ASSERT_EQ(installed_id(*link_), 2u);

  // Now the first connection really ends: the command and its reader both report it.
  server_->drop(1);
  // The stale connection's end fails the command that held it. It pushes no event and leaves
  // connection 2 installed and usable.
  auto reply = waiting.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), rcon::not_connected_text);
  EXPECT_EQ(event(300ms), std::nullopt);
  EXPECT_TRUE(is_connected(*link_));
  EXPECT_EQ(installed_id(*link_), 2u);
  auto text = run(link_command_text(link_, "anything"));
  EXPECT_TRUE(text) << text.error();
}

TEST_F(LinkCommands, HistoryCapAndALaggingReceiver) {
  connect_now();
  auto lagging = link_->events.subscribe();
  server_->push_burst(1100, "line {n}");
  // Drain another receiver until the last line has gone through the link.
  bool seen_last = false;
  while (!seen_last) {
    const auto text = event();
    ASSERT_TRUE(text) << "the burst did not arrive";
    seen_last = text->find(R"("Message":"line 1100")") != std::string::npos;
  }
  const auto history = history_snapshot(*link_);
  ASSERT_EQ(history.size(), history_capacity);
  EXPECT_EQ(history.front().msg->Message, "line 101");
  EXPECT_EQ(history.back().msg->Message, "line 1100");

  // A receiver's ring is sized by bytes: it holds the whole burst of small lines...
  std::vector<PushEvent> held;
  // take_all moves everything queued into held and returns how many events were lost; none were
  // lost here.
  EXPECT_EQ(lagging.take_all(held), 0u);
  ASSERT_EQ(held.size(), 1100u);
  EXPECT_NE(held.front()->find(R"("Message":"line 1")"), std::string::npos) << *held.front();

  // ...and loses the oldest of a burst larger than event_ring_bytes, telling how many.
  const std::string wide(32 * 1024, 'w');
  // Twenty lines more than event_ring_bytes divided by the line size.
  const int lines = static_cast<int>(event_ring_bytes / wide.size()) + 20;
  server_->push_burst(lines, wide + " {n}");
  const std::string last = wide + " " + std::to_string(lines) + "\"";
  for (seen_last = false; !seen_last;) {
    const auto text = event();
    ASSERT_TRUE(text) << "the second burst did not arrive";
    seen_last = text->find(last) != std::string::npos;
  }
  held.clear();
  const std::uint64_t lost = lagging.take_all(held);
  EXPECT_GT(lost, 0u);
  // Every line of the burst is either lost or held.
  ASSERT_EQ(lost + held.size(), static_cast<std::size_t>(lines));
  EXPECT_NE(held.front()->find(wide + " " + std::to_string(lost + 1) + "\""), std::string::npos);
  EXPECT_NE(held.back()->find(last), std::string::npos);
}

TEST_F(LinkCommands, ConnectedCountAndRemoval) {
  LinkHub& hub = *app_->links;
  // These two links never connect, so only the profile's link is counted.
  get_or_create_link(hub, 1001);
  get_or_create_link(hub, 1002);
  connect_now();
  EXPECT_EQ(connected_count(hub), 1u);
  remove_link(hub, profile_.id);
  EXPECT_EQ(connected_count(hub), 0u);
  EXPECT_EQ(find_link(hub, profile_.id), nullptr);
  // After removal, this handle is the last one. Releasing it closes the server connection and ends
  // the event stream.
  link_.reset();
  EXPECT_TRUE(server_->wait_until([](const auto& s) { return s.open == 0; }, patience))
      << "removal closes it";
  EXPECT_EQ(event(), "closed") << "the receiver sees the end once the last holder lets go";
}

}  // namespace
}  // namespace brimvale::links
