// Connecting saved servers against the fake game server: password choice, one attempt at a time,
// the retry gate, the framework re-check, and attempts overtaken by a close.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "links/link_fixture.hpp"

namespace brimvale::links {
namespace {

using namespace test_support;
using test::FakeReply;
using test::FakeRequest;

// Adds nothing to LinkTest, so each test starts with a fresh store, hub, file log and fake server,
// whose password is right_password.
class ConnectLink : public LinkTest {};

// Each case sets a saved password on the server, one held on the link and one typed to the
// connect, then checks which goes into the handshake and what the link holds afterwards. For
// example, "saved password wins over the held one" saves right and holds "stale": the handshake
// carries right, and the link still holds "stale".
TEST_F(ConnectLink, PasswordChoice) {
  struct Case {
    std::string_view name;
    std::optional<std::string> saved, held, typed;
    // want_held below is what the link holds after the connect; want_error is only checked when
    // want_sent is empty.
    std::optional<std::string> want_sent;  // none: no attempt is made
    std::optional<std::string> want_held;
    std::string_view want_error;
  };
  const std::string right(right_password);
  const Case cases[] = {
      {"saved password", right, {}, {}, right, {}, {}},
      {"typed password is held", {}, {}, right, right, right, {}},
      {"held password when none is saved", {}, right, {}, right, right, {}},
      {"saved password wins over the held one", right, "stale", {}, right, "stale", {}},
      {"empty argument is no argument", right, {}, "", right, {}, {}},
      {"nothing to use", {}, {}, {}, {}, {}, no_password_text},
  };
  // The fake server is shared by all cases, so handshakes are counted against the number before
  // this case's connect.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case saves a new server, so link(profile) hands each case a fresh link with nothing
    // held and a fresh retry gate.
    const auto profile = save_server(c.saved);
    if (c.held) set_password(*link(profile), *c.held);
    const auto before = server_->handshakes().size();
    auto result = connect(profile, c.typed);
    const auto handshakes = server_->handshakes();
    if (c.want_sent) {
      ASSERT_TRUE(result) << result.error();
      // No framework reply is set up here, so the connect reports vanilla.
      EXPECT_EQ(*result, rcon::Framework::vanilla());
      ASSERT_EQ(handshakes.size(), before + 1);
      EXPECT_EQ(handshakes.back().password, *c.want_sent);
      EXPECT_TRUE(is_connected(*link(profile)));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.want_error);
      EXPECT_EQ(handshakes.size(), before);
      // A fresh link's next_connection_id is 1; a connect that fails for want of a password must
      // return before taking one.
      EXPECT_EQ(link(profile)->next_connection_id.load(), 1u) << "no id is taken before dialling";
    }
    EXPECT_EQ(get_password(*link(profile)), c.want_held);
  }
}

// The log gets one line for the attempt and one for its success, and neither these nor any other
// line contains the password.
TEST_F(ConnectLink, LogsTheAttemptWithoutThePassword) {
  const auto profile = save_server(std::string(right_password));
  ASSERT_TRUE(connect(profile));
  const auto port = std::to_string(server_->port());
  const auto log = log_text();
  // count also finds overlapping matches; a duplicated line would make it 2.
  EXPECT_EQ(count(log, "[INFO][brimvale_lib::links] Connecting to 127.0.0.1:" + port + "\n"), 1u) << log;
  EXPECT_EQ(count(log, "[INFO][brimvale_lib::links] Connected to 127.0.0.1:" + port + "\n"), 1u) << log;
  EXPECT_EQ(count(log, right_password), 0u);
}

// When the typed password equals the held one, the live connection is reused and the server sees
// no second connection. A different typed password closes the first connection and dials a new
// one, which takes id 2.
TEST_F(ConnectLink, TypedPasswordEqualToHeldKeepsTheConnection) {
  answer_oxide();
  const auto profile = save_server();
  const std::string right(right_password);
  ASSERT_TRUE(connect(profile, right));
  auto same = connect(profile, right);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, rcon::Framework::oxide("2.0.6000"));
  // The second connect still returns the Oxide framework found by the first, with no new
  // connection made.
  EXPECT_EQ(server_->stats().connections, 1);

  // The fake now refuses right_password, so the typed "other" is needed to get in.
  server_->set_password("other");
  auto changed = connect(profile, std::string("other"));
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(installed_id(*link(profile)), 2u);
  EXPECT_EQ(get_password(*link(profile)), "other");
  // Of the two connections only the new one is still open.
  EXPECT_TRUE(server_->wait_until([](const auto& s) { return s.open == 1; }, patience))
      << "the first was closed";
  const auto frames = server_->frames();
  // Opcode 8 is the WebSocket close frame; the link, not the server, closed connection 1.
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(),
                          [](const test::FakeFrame& f) { return f.connection == 1 && f.opcode == 8; }));
}

// Both framework replies are held, so the first connect is still detecting when the second one
// starts. The server sees a single connection and next_connection_id ends at 2, so only one dial
// happened and both callers got the same framework.
TEST_F(ConnectLink, ConcurrentConnectsOpenOneConnection) {
  server_->on_command("c.version", FakeReply{.message = "Command not found: c.version", .held = true});
  server_->on_command("oxide.version", FakeReply{.message = std::string(oxide_reply), .held = true});
  const auto profile = save_server(std::string(right_password));
  auto a = start_connect(profile);
  auto b = start_connect(profile);
  // Two requests arrive before anything is released; releasing them lets both callers finish.
  ASSERT_TRUE(server_->wait_for_requests(2));
  server_->release_held();
  auto first = a.get();
  auto second = b.get();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, rcon::Framework::oxide("2.0.6000"));
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(server_->stats().connections, 1);
  EXPECT_EQ(link(profile)->next_connection_id.load(), 2u);
}

// Each dial takes an id, even one that fails: the two HTTP 503 failures take ids 1 and 2, the
// successful dial takes 3, and reusing the live connection takes none, which leaves 4 next.
TEST_F(ConnectLink, EveryDialTakesAConnectionId) {
  const auto profile = save_server(std::string(right_password));
  server_->set_handshake(test::HandshakeMode::http_status, 503);
  for (int i = 0; i < 2; ++i) {
    auto failed = connect(profile);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not connect: server answered with HTTP 503 Service Unavailable");
  }
  server_->set_handshake(test::HandshakeMode::normal);
  ASSERT_TRUE(connect(profile));
  ASSERT_TRUE(connect(profile)) << "reusing the live connection takes no id";
  EXPECT_EQ(installed_id(*link(profile)), 3u);
  EXPECT_EQ(link(profile)->next_connection_id.load(), 4u);
  const auto status = status_snapshot(*link(profile));
  // connect_link records only a refused password in the status, so the 503 failures leave neither
  // a failure count nor a retry time.
  EXPECT_EQ(status.failures, 0u) << "only a refused password is counted here";
  EXPECT_EQ(status.next_retry, 0);
}

// A refused password shuts the retry gate: next_retry becomes retry_never and last_error keeps the
// refusal text, while the caller gets stop_text. Connects without a typed password then fail at
// once, with no traffic and no log line.
TEST_F(ConnectLink, RefusedPasswordShutsTheGateUntilTheProfileIsSaved) {
  auto profile = save_server(std::string("wrong"));
  auto refused = connect(profile);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), stop_text);
  auto status = status_snapshot(*link(profile));
  EXPECT_EQ(status.next_retry, retry_never);
  EXPECT_EQ(status.failures, 1u);
  EXPECT_EQ(status.last_error, std::string(rcon::password_refused_text));

  // A background caller records its own failure on top; the gate stays shut.
  record_connect_failure(*link(profile), std::string(stop_text), 1000);
  EXPECT_EQ(status_snapshot(*link(profile)).next_retry, retry_never);
  EXPECT_EQ(status_snapshot(*link(profile)).failures, 2u);

  const auto log_before = log_text();
  const auto connections = server_->stats().connections;
  auto again = connect(profile);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), stop_text);
  EXPECT_EQ(server_->stats().connections, connections) << "no network traffic while the gate is shut";
  EXPECT_EQ(log_text(), log_before) << "and no log record";

  // What saving the server with a password does to its link.
  profiles::ProfileInput input{
      .id = profile.id, .name = "Test", .host = "127.0.0.1", .port = server_->port()};
  input.password = std::string(right_password);
  ASSERT_TRUE(profiles::save_profile(*app_->profiles, input));
  // Closing, dropping the held password and resetting the gate, in that order, bring the link to
  // where a freshly saved server would be, so the next connect uses the saved right_password.
  close_link(*link(profile));
  set_password(*link(profile), std::nullopt);
  reset_retry(*link(profile));
  auto reopened = connect(profile);
  ASSERT_TRUE(reopened) << reopened.error();
}

// A typed password gets past a shut gate, and a success leaves the gate as it was. While
// connected, a plain connect reuses the connection; once it is closed, the gate stops plain
// connects again.
TEST_F(ConnectLink, TypedPasswordPassesTheShutGate) {
  const auto profile = save_server(std::string("wrong"));
  ASSERT_FALSE(connect(profile));
  auto typed = connect(profile, std::string(right_password));
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_EQ(status_snapshot(*link(profile)).next_retry, retry_never) << "a success leaves the gate";

  auto while_connected = connect(profile);
  EXPECT_TRUE(while_connected) << "the gate only stops a link that is not connected";
  close_link(*link(profile));
  auto after_disconnect = connect(profile);
  ASSERT_FALSE(after_disconnect);
  EXPECT_EQ(after_disconnect.error(), stop_text);
}

// The saved password is read before the live connection is looked at: an unreadable one fails the
// connect but leaves the connection as it was.
TEST_F(ConnectLink, UnreadableSavedPasswordFailsEvenWhenConnected) {
  const auto profile = save_server(std::string(right_password));
  ASSERT_TRUE(connect(profile));
  {
    // A separate database handle, with a busy timeout of 5000 ms, writes past the profiles API;
    // the block closes it before the connect.
    SQLite::Database db(dir() / "fenmark.db", SQLite::OPEN_READWRITE, 5000);
    SQLite::Statement update(db, "UPDATE servers SET password = 'dpapi:00' WHERE id = ?1");
    update.bind(1, profile.id);
    update.exec();
  }
  auto result = connect(profile);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), profiles::password_unreadable_text);
  EXPECT_TRUE(is_connected(*link(profile)));
}

// The server drops the link, then stops listening. The next connect fails with a refused dial, yet
// the framework from before the drop is kept, the status records no failure and one WARN line is
// logged.
TEST_F(ConnectLink, FailedDialLeavesTheLinkAsItWas) {
  answer_oxide();
  const auto profile = save_server(std::string(right_password));
  ASSERT_TRUE(connect(profile));
  auto events = link(profile)->events.subscribe();
  server_->drop();
  const auto dropped = next_event(events);
  // The link learns of the drop from its reader and pushes a status event; waiting for that event
  // makes is_connected reliable.
  ASSERT_TRUE(dropped && dropped->find("rcon://status") != std::string::npos);
  ASSERT_FALSE(is_connected(*link(profile)));

  const auto port = server_->port();
  // Destroying the fake frees its port; the port was saved beforehand for the log line.
  server_.reset();  // nothing listens on the port any more
  auto result = connect(profile);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not connect: " + std::string(rcon::connect_refused_text));
  EXPECT_EQ(get_framework(*link(profile)), rcon::Framework::oxide("2.0.6000")) << "kept from before the drop";
  const auto status = status_snapshot(*link(profile));
  EXPECT_EQ(status.failures, 0u);
  EXPECT_EQ(status.next_retry, 0);
  EXPECT_EQ(count(log_text(), "[WARN][brimvale_lib::links] Connect to 127.0.0.1:" + std::to_string(port) +
                                  " failed: Could not connect: connection refused"),
            1u);
}

TEST_F(ConnectLink, NoPasswordInTextsOrLog) {
  const std::string secret = "pw-Zebra#42";
  const auto profile = save_server(secret);
  std::vector<std::string> texts;
  server_->set_password(secret);
  server_->set_handshake(test::HandshakeMode::http_status, 500);
  auto status_failure = connect(profile);
  ASSERT_FALSE(status_failure);
  texts.push_back(status_failure.error());
  server_->set_handshake(test::HandshakeMode::normal);
  ASSERT_TRUE(connect(profile));
  server_->close({.code = 1000, .reason = "bye"});
  ASSERT_TRUE(server_->wait_until([](const auto& s) { return s.open == 0; }, patience));
  // The link learns of the close on its own reader; until then a connect finds it connected.
  ASSERT_TRUE(eventually([&] { return !is_connected(*link(profile)); }));
  // The server now refuses the saved password, so this connect ends in a refusal.
  server_->set_password("another");
  auto refused = connect(profile);
  ASSERT_FALSE(refused);
  texts.push_back(refused.error());
  // last_error is set here because a refusal is always recorded.
  texts.push_back(*status_snapshot(*link(profile)).last_error);
  texts.push_back(log_text());
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find("Zebra"), std::string::npos);
    EXPECT_EQ(text.find("ws://"), std::string::npos);
  }
}

// The hook leaves the first two oxide.version requests to the fake's default reply and answers the
// third with Oxide. The connect's own detection gives vanilla; the second re-check then finds
// Oxide, stores it, pushes one framework event, logs once and stops, so exactly three detections
// run.
TEST_F(ConnectLink, LateFrameworkFoundByTheRecheck) {
  std::atomic<int> detections{0};
  server_->set_hook([&](const FakeRequest& r) -> std::optional<std::vector<FakeReply>> {
    // The framework finishes loading after the first two detections (the connect's and one re-check).
    if (r.message == "oxide.version" && ++detections >= 3) {
      return std::vector<FakeReply>{{.message = std::string(oxide_reply)}};
    }
    return std::nullopt;
  });
  const auto profile = save_server(std::string(right_password));
  auto events = link(profile)->events.subscribe();
  auto options = connect_options();
  // Six waits are given, but the re-checks end after the second finds Oxide; the other four must
  // never run.
  options.recheck_waits = {10ms, 20ms, 40ms, 80ms, 160ms, 300ms};
  auto result = connect(profile, {}, options);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, rcon::Framework::vanilla());

  EXPECT_EQ(next_event(events),
            R"({"event":"rcon://framework","payload":{"kind":"oxide","version":"2.0.6000"}})");
  EXPECT_EQ(get_framework(*link(profile)), rcon::Framework::oxide("2.0.6000"));
  EXPECT_EQ(count(log_text(), "[INFO][brimvale_lib::links] Found Oxide or Carbon on a later check\n"), 1u);
  EXPECT_EQ(next_event(events, 500ms), std::nullopt) << "one event, and the checks stop";
  EXPECT_EQ(detections.load(), 3);
}

// On a vanilla server the connect's detection and six re-checks make seven detections, each
// sending c.version and oxide.version: 14 requests, no 15th, and no event, since nothing was
// found.
TEST_F(ConnectLink, VanillaServerIsDetectedSevenTimesInAll) {
  const auto profile = save_server(std::string(right_password));
  auto options = connect_options();
  // Six waits of 1 ms each, so all the re-checks finish quickly.
  options.recheck_waits = std::vector<std::chrono::milliseconds>(6, 1ms);
  auto events = link(profile)->events.subscribe();
  ASSERT_TRUE(connect(profile, {}, options));
  EXPECT_TRUE(server_->wait_for_requests(14));
  EXPECT_FALSE(server_->wait_for_requests(15, 300ms));
  int carbon_checks = 0;
  for (const auto& r : server_->requests()) carbon_checks += r.message == "c.version";
  EXPECT_EQ(carbon_checks, 7);
  EXPECT_EQ(next_event(events, 100ms), std::nullopt);
}

// The re-check on connection 1 finds Oxide, but its reply is held until that connection has been
// dropped and connection 2 installed. Its result must then be thrown away, with no event, no log
// line, and the framework staying the vanilla of the second connect.
TEST_F(ConnectLink, RecheckOfAReplacedConnectionStoresNothing) {
  std::atomic<int> first_connection_checks{0};
  server_->set_hook([&](const FakeRequest& r) -> std::optional<std::vector<FakeReply>> {
    // The re-check finds Oxide, but its answer is held until the connection has been replaced,
    // however slowly the test gets there.
    if (r.connection == 1 && r.message == "oxide.version" && ++first_connection_checks >= 2) {
      return std::vector<FakeReply>{{.message = std::string(oxide_reply), .held = true}};
    }
    return std::nullopt;
  });
  const auto profile = save_server(std::string(right_password));
  auto events = link(profile)->events.subscribe();
  auto options = connect_options();
  options.recheck_waits = {100ms};
  ASSERT_TRUE(connect(profile, {}, options));

  // The first connection stays alive in our hands but leaves the link, and a second is installed.
  std::shared_ptr<rcon::RconConnection> first;
  {
    // slot is guarded by connection_mutex; the copy keeps connection 1 alive after the link lets
    // go of it.
    std::lock_guard lock(link(profile)->connection_mutex);
    first = link(profile)->slot->connection;
  }
  // Reports the drop of connection 1, the id installed at that moment, so the link lets go of it
  // and pushes a status event.
  link_dropped(*link(profile), 1, "Connection lost.");
  ASSERT_EQ(next_event(events),
            R"({"event":"rcon://status","payload":{"state":"disconnected","reason":"Connection lost."}})");
  ASSERT_TRUE(connect(profile));
  EXPECT_EQ(installed_id(*link(profile)), 2u);

  // The second oxide.version on connection 1 is the re-check's request, which the hook holds.
  ASSERT_TRUE(eventually([&] { return first_connection_checks.load() >= 2; }));
  // Exactly one reply is held: the re-check's.
  EXPECT_EQ(server_->release_held(), 1);
  // The re-check lets go of the connection once its detection has ended.
  ASSERT_TRUE(eventually([&] { return first.use_count() == 1; }));
  EXPECT_EQ(next_event(events, 300ms), std::nullopt);
  EXPECT_EQ(get_framework(*link(profile)), rcon::Framework::vanilla());
  EXPECT_EQ(count(log_text(), "later check"), 0u);
}

// Holds the framework replies on the server's next connection until released.
void hold_next_detection(test::FakeRconServer& server) {
  // The number of the next connection is fixed when the hook is set, as the count so far plus one.
  // Every request on that connection gets a held "Command not found"; other connections fall
  // through to the defaults. Setting the hook replaces any earlier one.
  server.set_hook(
      [held = server.stats().connections + 1](const FakeRequest& r) -> std::optional<std::vector<FakeReply>> {
        if (r.connection == held)
          return std::vector<FakeReply>{{.message = "Command not found", .held = true}};
        return std::nullopt;
      });
}

// A close while an attempt is detecting beats the attempt: whether the link is closed or the
// server deleted, the attempt fails as not connected, stores no framework, records no failure,
// closes the connection it opened and logs no "Connected to" line.
TEST_F(ConnectLink, CloseDuringAnAttemptWins) {
  struct Case {
    std::string_view name;
    std::function<void(LinkHub&, const profiles::Profile&)> close;
  };
  const Case cases[] = {
      {"disconnect", [](LinkHub& hub, const profiles::Profile& p) { close_link(*find_link(hub, p.id)); }},
      {"saved server deleted", [](LinkHub& hub, const profiles::Profile& p) { remove_link(hub, p.id); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hook is set before save_server and connect, so it targets the connection this case is
    // about to open.
    hold_next_detection(*server_);
    const auto profile = save_server(std::string(right_password));
    // Holds on to the link itself, since remove_link takes it out of the hub and a later
    // link(profile) would create a new one.
    const auto held = link(profile);
    // Requests and log lines pile up across cases, so both are measured from where this case
    // starts.
    const auto requests = static_cast<int>(server_->requests().size());
    const auto connected_lines = count(log_text(), "Connected to");
    auto attempt = start_connect(profile);
    // Both framework commands have reached the server, though neither has been answered.
    ASSERT_TRUE(server_->wait_for_requests(requests + 2)) << "the attempt is detecting the framework";
    c.close(*app_->links, profile);
    server_->release_held();
    auto result = attempt.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), rcon::not_connected_text);
    EXPECT_FALSE(is_connected(*held));
    EXPECT_EQ(get_framework(*held), std::nullopt);
    EXPECT_EQ(status_snapshot(*held).failures, 0u);
    EXPECT_TRUE(server_->wait_until([](const auto& s) { return s.open == 0; }, patience))
        << "the new connection was closed";
    EXPECT_EQ(count(log_text(), "Connected to"), connected_lines);
  }
}

// A typed password arrives while the first attempt is still held in detection. The link closes,
// the first attempt fails as not connected and the second succeeds on a new connection. The hook
// holds only the first connection, so the second's detection gets an answer.
TEST_F(ConnectLink, ConnectWithAnotherPasswordOvertakesTheAttempt) {
  hold_next_detection(*server_);
  const auto profile = save_server(std::string(right_password));
  auto first = start_connect(profile);
  ASSERT_TRUE(server_->wait_for_requests(2));
  // Nothing is held yet, so a typed password counts as a new one and closes the link first.
  auto second = start_connect(profile, std::string(right_password));
  // close_count rises only after the second connect has closed the link; releasing earlier could
  // let the first attempt finish before the close.
  ASSERT_TRUE(eventually([&] { return close_count(*link(profile)) == 1; }));
  server_->release_held();
  auto overtaken = first.get();
  ASSERT_FALSE(overtaken);
  EXPECT_EQ(overtaken.error(), rcon::not_connected_text);
  auto later = second.get();
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(installed_id(*link(profile)), 2u);
  EXPECT_EQ(server_->stats().connections, 2);
  EXPECT_EQ(get_password(*link(profile)), std::string(right_password));
}

}  // namespace
}  // namespace brimvale::links
