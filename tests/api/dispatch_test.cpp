// Routed commands against the fake game server: saved servers, connecting, the console, texts.
#include "api/dispatch.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/server_app.hpp"
#include "app/setup.hpp"
#include "extra/extra.hpp"
#include "links/link_fixture.hpp"
#include "links/links.hpp"
#include "log/log.hpp"
#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "rcon/message.hpp"
#include "tasks/tasks.hpp"
#include "support/fake_rcon.hpp"
#include "support/app_fixture.hpp"
#include "support/lock_meetings.hpp"
#include "support/long_texts.hpp"

namespace brimvale::api {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using links::test_support::eventually;

constexpr const char* actor = test::fixture_actor;

class Dispatch : public test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    server_ = test::FakeRconServer::create({.password = "right", .json_indent = -1});
  }

  void TearDown() override {
    app_.reset();
    server_.reset();
    AppFixture::TearDown();
  }

  // The saved server's id after a successful profile_save of `args`.
  std::int64_t save(json args) {
    auto saved = call("profile_save", std::move(args));
    EXPECT_TRUE(saved) << saved.error();
    return saved ? saved->at("id").get<std::int64_t>() : 0;
  }

  json fake_server(std::optional<std::string> password = "right") {
    json args = {{"name", "Fake"}, {"host", "127.0.0.1"}, {"port", server_->port()}};
    if (password) args["password"] = *password;
    return args;
  }

  std::shared_ptr<links::Link> link(std::int64_t id) { return links::find_link(*app_->links, id); }

  // The fake answers as an Oxide server: a connect then starts no framework re-check, whose
  // look-ups 10 s later would add lines to the console history of a test that runs that long on
  // a loaded machine.
  void answer_as_oxide() {
    server_->on_command("oxide.version", test::FakeReply{.message = "Oxide.Rust Version: 2.0.6000"});
  }

  // Whether the last-used time that profile_connect writes after its answer has landed.
  bool last_used_written(std::int64_t id) {
    return eventually([&] { return profiles::get_profile(*app_->profiles, id).value().last_used.has_value(); });
  }

  // The event texts a receiver got so far: a marker is sent behind them and read back.
  static std::vector<std::string> events_so_far(links::Link& link,
                                                platform::BroadcastReceiver<links::PushEvent>& rx) {
    const auto marker = std::make_shared<const std::string>("marker");
    link.events.send(marker);
    std::vector<std::string> got;
    for (;;) {
      auto next = platform::default_runtime().block_on(rx.receive());
      if (!next.value || *next.value == marker) return got;
      got.push_back(**next.value);
    }
  }

  std::unique_ptr<test::FakeRconServer> server_;
};

TEST_F(Dispatch, SavedServersAreListedSavedWithTheirChecksAndDeleted) {
  auto empty = call("profiles_list");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, json::array());

  auto saved = call("profile_save", {{"name", " Main "},
                                     {"host", " 10.0.0.5 "},
                                     {"port", 28016},
                                     {"password", "pw"},
                                     {"color", "#2f6fb7"}});
  ASSERT_TRUE(saved) << saved.error();
  const json want = {{"color", "#2f6fb7"},    {"hasPassword", true}, {"host", "10.0.0.5"},
                     {"id", saved->at("id")}, {"lastUsed", nullptr}, {"name", "Main"},
                     {"port", 28016}};
  EXPECT_EQ(*saved, want);
  auto listed = call("profiles_list");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, json::array({want}));

  struct Case {
    const char* name;
    json args;
    std::string want;
  };
  const Case refused[] = {
      {"blank host", {{"name", "x"}, {"host", "  "}, {"port", 1}}, "Host is required."},
      {"port zero", {{"name", "x"}, {"host", "h"}, {"port", 0}}, "Port must be between 1 and 65535."},
      {"bad color",
       {{"name", "x"}, {"host", "h"}, {"port", 1}, {"color", "red"}},
       "\"red\" is not a color like #2f6fb7."},
      {"missing id",
       {{"id", 4242}, {"name", "x"}, {"host", "h"}, {"port", 1}},
       "That saved server no longer exists."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = call("profile_save", c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }

  auto deleted = call("profile_delete", {{"id", saved->at("id")}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, nullptr);
  EXPECT_EQ(*call("profiles_list"), json::array());
  // A row that is already gone is no failure.
  EXPECT_TRUE(call("profile_delete", {{"id", saved->at("id")}}));
}

TEST_F(Dispatch, ArgumentsNamesAndSelectedServerGiveTheirTexts) {
  const std::int64_t id = save(fake_server());
  struct Case {
    const char* name;
    std::string cmd;
    json args;
    std::optional<std::int64_t> server;
    std::string want;
  };
  const Case cases[] = {
      {"no name", "profile_save", json(), std::nullopt, "Missing or invalid \"name\"."},
      {"id as text",
       "profile_save",
       {{"id", "5"}, {"name", "n"}},
       std::nullopt,
       "Missing or invalid \"id\"."},
      {"port out of range",
       "profile_save",
       {{"name", "n"}, {"host", "h"}, {"port", 65536}},
       std::nullopt,
       "Missing or invalid \"port\"."},
      {"delete without id", "profile_delete", json::array(), std::nullopt, "Missing or invalid \"id\"."},
      {"record without flag", "profile_record", {{"id", id}}, std::nullopt, "Missing or invalid \"record\"."},
      {"record of a deleted server",
       "profile_record",
       {{"id", id + 100}, {"record", false}},
       std::nullopt,
       "That saved server no longer exists."},
      {"connect with a number password",
       "profile_connect",
       {{"id", id}, {"password", 5}},
       std::nullopt,
       "Missing or invalid \"password\"."},
      {"command missing before the server", "rcon_command", json(), std::nullopt,
       "Missing or invalid \"command\"."},
      {"negative time-out",
       "rcon_command",
       {{"command", "x"}, {"timeoutMs", -1}},
       std::nullopt,
       "Missing or invalid \"timeoutMs\"."},
      {"no server selected", "rcon_command", {{"command", "x"}}, std::nullopt, "No server selected yet."},
      {"backlog of a deleted server", "console_backlog", json(), id + 100,
       "That saved server no longer exists."},
      {"reconnect without a server", "rcon_reconnect", json(), std::nullopt, "No server selected yet."},
      {"connect of an unsaved server", "rcon_connect", json(), id,
       "Save the server first, then connect to it."},
      {"letter case", "Profiles_list", json(), std::nullopt, "Unknown action: Profiles_list"},
      {"trailing blank", "profiles_list ", json(), std::nullopt, "Unknown action: profiles_list "},
      {"a name not in the table", "history_one", json(), id, "Unknown action: history_one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call(c.cmd, c.args, c.server);
    ASSERT_FALSE(r) << r->dump();
    EXPECT_EQ(r.error(), c.want);
  }
  // rcon_disconnect needs no server and no link.
  EXPECT_EQ(*call("rcon_disconnect"), nullptr);
  EXPECT_EQ(*call("rcon_disconnect", json(), id), nullptr);
  EXPECT_EQ(log_text().find("Disconnected by"), std::string::npos);
}

TEST_F(Dispatch, ConnectCommandBacklogAndDisconnect) {
  server_->on_command("oxide.version", test::FakeReply{.message = "Oxide.Rust Version: 2.0.6000"});
  server_->on_command("status", test::FakeReply{.message = "hostname: Fake\n"});
  server_->on_command("bad", test::FakeReply{.message = "No such thing", .type = "Error"});
  server_->on_command("quiet", test::FakeReply{.message = " \n\t"});
  const std::int64_t id = save(fake_server());

  auto connected = call("profile_connect", {{"id", id}});
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ(*connected, json::parse(R"({"framework":{"kind":"oxide","version":"2.0.6000"}})"));
  EXPECT_TRUE(last_used_written(id));
  EXPECT_TRUE(call("profiles_list")->at(0).at("lastUsed").is_number_integer());
  // A live connection with a known framework is reused.
  EXPECT_EQ(*call("rcon_reconnect", json(), id), *connected);
  EXPECT_EQ(server_->stats().sessions, 1);

  auto reply = call("rcon_command", {{"command", "status"}, {"timeoutMs", 30000}}, id);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->at("Message"), "hostname: Fake\n");
  EXPECT_EQ(reply->at("Type"), "Generic");
  ASSERT_TRUE(call("rcon_command", {{"command", "bad"}}, id));
  ASSERT_TRUE(call("rcon_command", {{"command", "quiet"}}, id));
  server_->push_console("Saved 42 entities");
  ASSERT_TRUE(eventually([&] { return call("console_backlog", json(), id)->size() == 6; }));

  auto backlog = call("console_backlog", json(), id);
  ASSERT_TRUE(backlog) << backlog.error();
  const auto& h = *backlog;
  EXPECT_EQ(h[0].at("kind"), "command");
  EXPECT_EQ(h[0].at("text"), "status");
  EXPECT_EQ(h[0].at("by"), actor);
  EXPECT_EQ(h[1], (json{{"kind", "reply"}, {"t", h[0].at("t")}, {"text", "hostname: Fake"}}));
  EXPECT_EQ(h[2].at("text"), "bad");
  EXPECT_EQ(h[3], (json{{"kind", "error"}, {"t", h[2].at("t")}, {"text", "No such thing"}}));
  EXPECT_EQ(h[4].at("text"), "quiet");  // a blank reply adds no line
  EXPECT_EQ(h[5].at("msg").at("Message"), "Saved 42 entities");

  // A recorded server stays connected for the recorder.
  EXPECT_EQ(*call("rcon_disconnect", json(), id), nullptr);
  EXPECT_TRUE(links::is_connected(*link(id)));
  ASSERT_TRUE(call("profile_record", {{"id", id}, {"record", false}}));
  EXPECT_EQ(*call("rcon_disconnect", json(), id), nullptr);
  EXPECT_FALSE(links::is_connected(*link(id)));
  EXPECT_NE(log_text().find("[brimvale_lib::api] Disconnected by tester"), std::string::npos) << log_text();

  auto offline = call("rcon_command", {{"command", "status"}}, id);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), rcon::not_connected_text);
  auto after = *call("console_backlog", json(), id);
  EXPECT_EQ(after.back(),
            (json{{"kind", "error"}, {"t", after.back().at("t")}, {"text", rcon::not_connected_text}}));
  EXPECT_EQ(after[after.size() - 2].at("text"), "status");
}

// The backlog the window gets carries long lines and replies cut, and so does the answer to a
// typed command (the page shows it as a console line); the history keeps them whole.
TEST_F(Dispatch, TheBacklogCarriesLongTextsCut) {
  const std::string long_reply(std::size_t{100} << 10, 'r');
  server_->on_command("dump", test::FakeReply{.message = long_reply});
  server_->on_command("dump.refused", test::FakeReply{.message = long_reply + "\n", .type = "Error"});
  answer_as_oxide();
  const std::int64_t id = save(fake_server());
  ASSERT_TRUE(call("profile_connect", {{"id", id}}));
  auto answered = call("rcon_command", {{"command", "dump"}}, id);
  ASSERT_TRUE(answered) << answered.error();
  // Compared whole, reported by size: a failure should not print 100 KiB.
  const auto size_of = [](const json& text) { return text.get_ref<const std::string&>().size(); };
  EXPECT_TRUE(answered->at("Message") == platform::page_text(long_reply)) << size_of(answered->at("Message"));
  EXPECT_EQ(answered->at("Type"), "Generic");
  const std::string huge(std::size_t{20} << 20, 'x');
  server_->push_fragmented({.message = huge}, 1016);
  // Twenty megabytes in frames of 1016 bytes: slow on a loaded machine.
  ASSERT_TRUE(eventually([&] { return links::history_snapshot(*link(id)).size() == 3; }, 60s));

  auto backlog = call("console_backlog", json(), id);
  ASSERT_TRUE(backlog) << backlog.error();
  ASSERT_EQ(backlog->size(), 3u);
  EXPECT_EQ(backlog->at(0).at("text"), "dump");
  EXPECT_EQ(backlog->at(1).at("text"), platform::page_text(long_reply));
  EXPECT_EQ(backlog->at(2).at("msg").at("Message"), platform::page_text(huge));
  EXPECT_EQ(links::history_snapshot(*link(id)).at(2).msg->Message.size(), huge.size());

  // A refusal of the server is answered as a reply too, cut the same way.
  auto refused = call("rcon_command", {{"command", "dump.refused"}}, id);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_TRUE(refused->at("Message") == platform::page_text(long_reply + "\n")) << size_of(refused->at("Message"));
  EXPECT_EQ(refused->at("Type"), "Error");
  EXPECT_EQ(links::history_snapshot(*link(id)).at(1).text->size(), long_reply.size());
  EXPECT_EQ(links::history_snapshot(*link(id)).back().text->size(), long_reply.size());
}

// A chat line of 16 MiB reaches the window, live and in the backlog, as a chat record the page can
// read: the speaker whole, the words cut inside it, every other member as the server sent it.
TEST_F(Dispatch, AChatLineOf16MiBKeepsItsSpeakerLiveAndInTheBacklog) {
  answer_as_oxide();
  const std::int64_t id = save(fake_server());
  ASSERT_TRUE(call("profile_connect", {{"id", id}}));
  auto rx = link(id)->events.subscribe();
  const test::FakeChat chat{.message = test::repeat_text("c", std::size_t{16} << 20), .username = "Ann"};
  server_->push_chat(chat);
  // Sixteen megabytes to frame and read: slow on a loaded machine.
  ASSERT_TRUE(eventually([&] { return links::history_snapshot(*link(id)).size() == 1; }, 60s));

  const json want = {{"Channel", chat.channel},   {"Message", platform::page_text(chat.message)},
                     {"UserId", chat.user_id},    {"Username", "Ann"},
                     {"Color", chat.color},       {"Time", chat.time}};
  const auto events = events_so_far(*link(id), rx);
  ASSERT_EQ(events.size(), 1u);
  const json pushed = json::parse(events[0]);
  EXPECT_EQ(pushed.at("payload").at("Type"), "Chat");
  auto backlog = call("console_backlog", json(), id);
  ASSERT_TRUE(backlog) << backlog.error();
  ASSERT_EQ(backlog->size(), 1u);
  EXPECT_EQ(backlog->at(0).at("msg").at("Type"), "Chat");
  const std::vector<const json*> shown = {&pushed.at("payload").at("Message"), &backlog->at(0).at("msg").at("Message")};
  for (const json* message : shown) {
    // Read without throwing, and reported by its ends: a failure should not print 64 KiB.
    const std::string& text = message->get_ref<const std::string&>();
    EXPECT_TRUE(json::parse(text, nullptr, false) == want) << text.substr(0, 60) << " … " << text.substr(text.size() - 60);
  }
  // The history keeps the record as it came.
  EXPECT_EQ(links::history_snapshot(*link(id)).at(0).msg->Message.size(), test::fake_chat_text(chat, -1).size());
}

// The reply to a typed command reaches the window cut as the console's other texts are (a console
// line of megabytes froze the page for minutes); the history keeps it whole.
TEST_F(Dispatch, ATypedCommandsLongReplyCrossesCut) {
  const std::string long_text(std::size_t{20} << 20, 'r');
  const std::string long_trace(platform::page_text_bytes + 1, 's');
  server_->on_command("dump",
                      test::FakeReply{.message = long_text, .type = "Error", .stacktrace = long_trace});
  server_->on_command("short", test::FakeReply{.message = std::string(platform::page_text_bytes, 'q')});
  answer_as_oxide();
  const std::int64_t id = save(fake_server());
  ASSERT_TRUE(call("profile_connect", {{"id", id}}));

  // Twenty megabytes to write, frame, read and cut take far longer than the default limit on a
  // loaded machine; the limit is not what this test is about.
  auto reply = call("rcon_command", {{"command", "dump"}, {"timeoutMs", 120000}}, id);
  ASSERT_TRUE(reply) << reply.error();
  // Compared as booleans: a failure would otherwise print megabytes.
  const std::string message = reply->at("Message").get<std::string>();
  EXPECT_TRUE(message == platform::page_text(long_text))
      << message.size() << " bytes, ending " << message.substr(message.size() - 60);
  const std::string trace = reply->at("Stacktrace").get<std::string>();
  EXPECT_TRUE(trace == platform::page_text(long_trace))
      << trace.size() << " bytes, ending " << trace.substr(trace.size() - 60);
  EXPECT_EQ(reply->at("Type"), "Error");
  const auto history = links::history_snapshot(*link(id));
  ASSERT_EQ(history.size(), 2u) << [&] {
    std::string lines;  // the start of each line: a failure should not print megabytes
    for (const auto& e : history) lines += (e.msg ? e.msg->Message : e.text.value_or("")).substr(0, 40) + "\n";
    return lines;
  }();
  EXPECT_EQ(history[1].text->size(), long_text.size());

  // A reply within the limit comes whole.
  auto whole = call("rcon_command", {{"command", "short"}}, id);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->at("Message"), std::string(platform::page_text_bytes, 'q'));
}

TEST_F(Dispatch, TypedAndWrongPasswords) {
  const std::int64_t id = save(fake_server(std::nullopt));
  auto none = call("profile_connect", {{"id", id}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), links::no_password_text);

  auto typed = call("profile_connect", {{"id", id}, {"password", "right"}});
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_EQ(*typed, json::parse(R"({"framework":{"kind":"vanilla"}})"));

  const std::int64_t wrong = save(fake_server("wrong"));
  auto refused = call("profile_connect", {{"id", wrong}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), links::stop_text);
  // The gate stays shut for reconnects until the server is saved with a password.
  auto again = call("rcon_reconnect", json(), wrong);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), links::stop_text);
  json fixed = fake_server("right");
  fixed["id"] = wrong;
  save(fixed);
  EXPECT_TRUE(call("rcon_reconnect", json(), wrong));
  EXPECT_EQ(log_text().find("/right"), std::string::npos);
}

TEST_F(Dispatch, ANewAddressReopensAGateShutByARefusedPassword) {
  const std::int64_t id = save(fake_server("wrong"));
  ASSERT_EQ(call("profile_connect", {{"id", id}}).error(), links::stop_text);
  json moved = fake_server(std::nullopt);  // the saved password stays
  moved["id"] = id;
  moved["port"] = 1;  // nothing listens there
  save(moved);
  auto retried = call("rcon_reconnect", json(), id);
  ASSERT_FALSE(retried);
  EXPECT_NE(retried.error(), links::stop_text) << "a reconnect tries the new address";
}

TEST_F(Dispatch, SavingClosesTheLinkOnlyForAPasswordOrAnAddressChange) {
  const std::int64_t id = save(fake_server());
  ASSERT_TRUE(call("profile_connect", {{"id", id}, {"password", "right"}}));
  ASSERT_TRUE(links::get_password(*link(id)));

  struct Case {
    const char* name;
    json change;
    bool saved;
    bool closes;
  };
  const Case cases[] = {
      {"name and color only", {{"name", "Renamed"}, {"color", "#123456"}}, true, false},
      {"failed save with a password", {{"port", 0}, {"password", ""}}, false, false},
      {"another host", {{"host", "localhost"}}, true, true},
      {"another port", {{"port", 1}}, true, true},
      {"empty password", {{"password", ""}}, true, true},
  };
  // A window watching the server hears of a connection let go, as after a drop.
  const std::string changed = R"({"event":"rcon://status","payload":{"state":"disconnected","reason":)"
                              R"("The saved server changed, so its connection was closed."}})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(call("profile_connect", {{"id", id}, {"password", "right"}}));
    auto rx = link(id)->events.subscribe();
    json args = fake_server(std::nullopt);
    args["id"] = id;
    args.update(c.change);
    EXPECT_EQ(bool(call("profile_save", args)), c.saved);
    EXPECT_EQ(links::is_connected(*link(id)), !c.closes);
    EXPECT_EQ(links::get_password(*link(id)).has_value(), !c.closes);
    EXPECT_EQ(events_so_far(*link(id), rx), c.closes ? std::vector{changed} : std::vector<std::string>{});
    // With no connection left, a second such save has nothing to tell.
    if (c.closes) {
      ASSERT_TRUE(call("profile_save", args));
      EXPECT_TRUE(events_so_far(*link(id), rx).empty());
    }
    // Back to the fake's address for the next case.
    json restore = fake_server(std::nullopt);
    restore["id"] = id;
    ASSERT_TRUE(call("profile_save", restore));
  }
  // A new server touches no link.
  save(fake_server());
  EXPECT_TRUE(link(id));
  // Nothing went wrong on the wire, so nothing is logged as a drop.
  EXPECT_EQ(log_text().find("Connection dropped"), std::string::npos) << log_text();
}

// Another program holding the database's write lock delays only the last-used time, which is
// written after the answer: the connect answers while the lock is still held, and the time is
// written once it is let go. (A connect that waited for its write would have given up on the lock
// first, and the time would never be written.)
TEST_F(Dispatch, ConnectAnswersWhileAnotherConnectionHoldsTheWriteLock) {
  const std::int64_t id = save(fake_server());
  SQLite::Database other((dir() / "data" / "fenmark.db").string(), SQLite::OPEN_READWRITE);
  other.exec("BEGIN IMMEDIATE");
  auto connected = call("profile_connect", {{"id", id}});
  const bool written_before_release =
      profiles::get_profile(*app_->profiles, id).value().last_used.has_value();
  other.exec("COMMIT");
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_FALSE(written_before_release) << "written past another connection's lock";
  EXPECT_TRUE(last_used_written(id)) << "the last-used time was dropped";
}

// Page saves waiting out another program's write lock wait off the task workers: with several of
// them waiting at once, a console command to a live server still answers at once.
TEST_F(Dispatch, ConsoleAnswersWhilePageSavesWaitForAnotherProgramsWriteLock) {
  server_->set_default_reply(test::FakeReply{.message = "ok"});
  const std::int64_t id = save(fake_server());
  ASSERT_TRUE(call("profile_connect", {{"id", id}}));
  ASSERT_TRUE(last_used_written(id));  // the connect's own write is done before the lock

  json renamed = fake_server(std::nullopt);
  renamed["id"] = id;
  renamed["name"] = "Renamed";
  const json task = {{"serverId", id},
                     {"name", "Nightly"},
                     {"enabled", true},
                     {"trigger", {{"kind", "daily"}, {"times", {"03:30"}}}},
                     {"action", {{"kind", "say"}, {"message", "hi"}}},
                     {"timezone", "UTC"}};
  struct Save {
    const char* cmd;
    json args;
  };
  const Save saves[] = {
      {"profile_save", renamed},
      {"task_save", {{"task", task}}},
      {"profile_record", {{"id", id}, {"record", true}}},
  };

  SQLite::Database other(db_path().string(), SQLite::OPEN_READWRITE);
  other.exec("BEGIN IMMEDIATE");
  test::LockMeetings meetings(
      {&app_->profiles->connection, &app_->tasks->connection, &app_->extra->connection});
  std::vector<std::optional<Result<json>>> results(std::size(saves));
  std::atomic<int> finished = 0;
  std::vector<std::thread> waiting;
  for (std::size_t i = 0; i < std::size(saves); ++i) {
    waiting.emplace_back([&, i] {
      results[i] = call(saves[i].cmd, saves[i].args);
      ++finished;
    });
  }
  // The reply is asked for only once every save has met the lock: before that, it would prove
  // nothing.
  EXPECT_TRUE(meetings.wait_for_threads(std::size(saves))) << "not every save met the lock";

  // The lock is let go only after the reply: a reply that had to wait for the saves would come
  // only once they gave up on the lock, and they would fail.
  auto reply = call("rcon_command", {{"command", "status"}}, id);
  const int finished_before_reply = finished;
  other.exec("COMMIT");
  for (auto& thread : waiting) thread.join();

  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(finished_before_reply, 0);  // the saves were still waiting when the reply came
  for (std::size_t i = 0; i < std::size(saves); ++i) {
    SCOPED_TRACE(saves[i].cmd);
    ASSERT_TRUE(results[i].has_value());
    EXPECT_TRUE(*results[i]) << results[i]->error();
  }
}

// The row is written but cannot be read back: the new address may be stored, so the link to
// the old one must not stay open.
TEST_F(Dispatch, ASaveThatFailsAfterWritingStillLetsTheOldConnectionGo) {
  const std::int64_t id = save(fake_server());
  ASSERT_TRUE(call("profile_connect", {{"id", id}, {"password", "right"}}));
  auto rx = link(id)->events.subscribe();
  SQLite::Database db((dir() / "data" / "fenmark.db").string(), SQLite::OPEN_READWRITE);
  ASSERT_TRUE(last_used_written(id));  // before the row is spoiled
  db.exec("UPDATE servers SET last_used = 'not a time' WHERE id = " + std::to_string(id));

  json args = fake_server(std::nullopt);
  args["id"] = id;
  args["port"] = 1;
  auto saved = call("profile_save", args);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Could not access saved servers: ")) << saved.error();
  EXPECT_EQ(db.execAndGet("SELECT port FROM servers WHERE id = " + std::to_string(id)).getInt(), 1);
  EXPECT_FALSE(links::is_connected(*link(id)));
  EXPECT_FALSE(links::get_password(*link(id)).has_value());
  EXPECT_EQ(events_so_far(*link(id), rx).size(), 1u);
}

TEST(AddressChanged, ComparesHostBytesAndPort) {
  const profiles::Profile box{.id = 1, .name = "Box", .host = "Box.example", .port = 28016};
  struct Case {
    const char* name;
    std::optional<profiles::Profile> previous;
    std::string host;
    std::uint16_t port;
    bool want;
  };
  const Case cases[] = {
      {"same", box, "Box.example", 28016, false},
      {"letter case only", box, "box.example", 28016, true},
      {"port", box, "Box.example", 28017, true},
      {"no previous server", std::nullopt, "other", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(address_changed(c.previous, c.host, c.port), c.want);
  }
}

TEST_F(Dispatch, DeleteRemovesTheRowFirstThenTasksAndLink) {
  const std::int64_t id = save(fake_server());
  ASSERT_TRUE(call("profile_connect", {{"id", id}}));
  ASSERT_TRUE(last_used_written(id));
  SQLite::Database db((dir() / "data" / "fenmark.db").string(), SQLite::OPEN_READWRITE);
  db.exec("INSERT INTO web_tasks (server_id, name, trigger, action, timezone) VALUES (" + std::to_string(id) +
          ", 't', '{}', '{}', 'UTC')");
  auto task_count = [&] {
    return db.execAndGet("SELECT COUNT(*) FROM web_tasks WHERE server_id = " + std::to_string(id)).getInt();
  };

  // A deletion that fails keeps everything.
  db.exec("CREATE TRIGGER keep BEFORE DELETE ON servers BEGIN SELECT RAISE(ABORT, 'kept by test'); END;");
  auto refused = call("profile_delete", {{"id", id}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not access saved servers: kept by test");
  EXPECT_TRUE(link(id));
  EXPECT_TRUE(links::is_connected(*link(id)));
  EXPECT_EQ(task_count(), 1);

  db.exec("DROP TRIGGER keep");
  ASSERT_TRUE(call("profile_delete", {{"id", id}}));
  EXPECT_FALSE(link(id));
  EXPECT_EQ(task_count(), 0);
}

TEST_F(Dispatch, TheEdgeHidesUrlSecretsAndReplacesBrokenText) {
  test::ScopedEnv username("USERNAME", "tester");
  auto invoke = [&](std::string cmd, json args, std::optional<std::int64_t> server) {
    return platform::default_runtime().block_on(api_invoke(app_, std::move(cmd), std::move(args), server));
  };
  auto unknown = invoke("ws://10.0.0.5:28016/secret", json(), std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown action: ws://10.0.0.5:28016/[hidden]");

  const std::int64_t id = save(fake_server());
  links::push_history(*links::get_or_create_link(*app_->links, id),
                      links::ConsoleEntry{.t = 1, .kind = "reply", .text = std::string("bad \xff byte")});
  auto backlog = invoke("console_backlog", json(), id);
  ASSERT_TRUE(backlog) << backlog.error();
  EXPECT_EQ(*backlog, "[{\"kind\":\"reply\",\"t\":1,\"text\":\"bad \xEF\xBF\xBD byte\"}]");
}

// The server's words in a connect's answer (its framework's version) and in what the recorder shows
// of a failed connect reach the window cut; so does every failure text at the page's edge, whatever
// it quotes.
TEST_F(Dispatch, OutsideTextsOfConnectsAndEveryFailureReachTheWindowCut) {
  const std::int64_t id = save(fake_server());
  for (const auto& c : test::long_texts("2.")) {
    if (c.text.find(' ') != std::string::npos) continue;  // a version ends at a blank
    SCOPED_TRACE(c.name);
    server_->on_command("oxide.version", test::FakeReply{.message = "Oxide.Rust Version: " + c.text});
    if (auto held = link(id)) links::close_link(*held);
    auto connected = call("profile_connect", {{"id", id}});
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(connected->at("framework").at("kind"), "oxide");
    EXPECT_TRUE(connected->at("framework").at("version") == c.shown)
        << connected->at("framework").at("version").get<std::string>().size();
    EXPECT_EQ(links::get_framework(*link(id))->version, c.text);
  }

  const std::string words = test::repeat_text("w", std::size_t{1} << 20);
  links::close_link(*link(id));
  links::record_connect_failure(*link(id), "Could not connect: " + words, 2);
  auto status = call("recorder_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->at("servers").at(0).at("error") == platform::page_text("Could not connect: " + words));

  test::ScopedEnv username("USERNAME", "tester");
  auto unknown = platform::default_runtime().block_on(
      api_invoke(app_, "ws://h:1/secret " + words, json(), std::nullopt));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error() == platform::page_text("Unknown action: ws://h:1/[hidden] " + words))
      << unknown.error().substr(0, 60);
}

}  // namespace
}  // namespace brimvale::api
