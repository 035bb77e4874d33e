// The WebRcon client against the fake game server: opening, the exchange, and endings.
#include "rcon/connection.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/runtime.hpp"
#include "rcon/connect_detail.hpp"
#include "support/fake_rcon.hpp"

namespace brimvale::rcon {
namespace {

using namespace std::chrono_literals;
using test::FakeRconServer;
using test::FakeReply;
using test::HandshakeMode;

// Collects what the reader hands to the link side. The reader may report after a test has let
// go of its connection, so the collected state is shared with the sink.
class Events {
 public:
  LinkEventSink sink() {
    return [state = state_](LinkEvent event) {
      std::lock_guard lock(state->mutex);
      state->events.push_back(std::move(event));
      state->changed.notify_all();
    };
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->events.size() >= n; });
  }
  std::vector<LinkEvent> all() {
    std::lock_guard lock(state_->mutex);
    return state_->events;
  }
  std::optional<std::string> closed_reason() {
    std::lock_guard lock(state_->mutex);
    for (auto& e : state_->events) {
      if (auto* c = std::get_if<LinkClosed>(&e)) return c->reason;
    }
    return std::nullopt;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LinkEvent> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <class T>
T run(boost::asio::awaitable<T> task) {
  return platform::default_runtime().block_on(std::move(task));
}

// Limits that only a fault reaches: a loaded machine may take seconds over a handshake that an
// idle one does in a millisecond.
ConnectTimeouts patient() { return {10s, 10s, 10s}; }
// A command's limit of the same kind, in milliseconds.
constexpr std::uint64_t patient_ms = 30000;

// Opens a connection and waits until the server has the session too, so that what a test does
// on the server side next reaches this connection.
RconResult<std::shared_ptr<RconConnection>> open(FakeRconServer& server, std::string password, Events& events,
                                                 ConnectTimeouts timeouts = patient(),
                                                 std::string host = "127.0.0.1") {
  const int sessions = server.stats().sessions;
  auto result = run(connect_webrcon(host, server.port(), std::move(password), events.sink(), timeouts));
  if (result) {
    EXPECT_TRUE(server.wait_for_sessions(sessions + 1));
  }
  return result;
}

// A fake server and one open connection to it.
struct Session {
  std::unique_ptr<FakeRconServer> server = FakeRconServer::create({.password = "pw"});
  Events events;
  RconResult<std::shared_ptr<RconConnection>> conn = open(*server, "pw", events);
};

// The last frame the client has sent (an empty one when none came within 30 s).
test::FakeFrame last_client_frame(FakeRconServer& server) {
  EXPECT_TRUE(server.wait_until([](const test::FakeRconStats& s) { return s.frames >= 1; }, 30s));
  const auto frames = server.frames();
  return frames.empty() ? test::FakeFrame{} : frames.back();
}

std::string connect_error(FakeRconServer& server, std::string password = "secret",
                          ConnectTimeouts timeouts = patient()) {
  Events events;
  auto result = open(server, std::move(password), events, timeouts);
  return result ? std::string("connected") : rcon_error_text(result.error());
}

TEST(WebrconUrl, HostAndPasswordEncoding) {
  struct Case {
    const char* host;
    const char* password;
    const char* url;
  } cases[] = {
      {" 10.0.0.5 ", "pw", "ws://10.0.0.5:28016/pw"},
      {"::1", "pw", "ws://[::1]:28016/pw"},
      {"[::1]", "pw", "ws://[::1]:28016/pw"},
      {"game.example", "", "ws://game.example:28016/"},
      {"h", "a b#c%d/e?f", "ws://h:28016/a%20b%23c%25d%2Fe%3Ff"},
      {"h", "\"<>\\^`{|}\x7f\x01", "ws://h:28016/%22%3C%3E%5C%5E%60%7B%7C%7D%7F%01"},
      {"h", "ü", "ws://h:28016/%C3%BC"},
      {"h", "!$&'()*+,-.:;=[]_~@", "ws://h:28016/!$&'()*+,-.:;=[]_~@"},
      {"name:28016", "x", "ws://[name:28016]:28016/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(webrcon_url(c.host, 28016, c.password), c.url);
  }
}

TEST(WebrconUrl, ResolutionHost) {
  EXPECT_EQ(detail::host_for_resolution("  [[::1]] "), "::1");
  EXPECT_EQ(detail::host_for_resolution("\u00a0game.example\t"), "game.example");
}

TEST(ConnectDetail, AddressOrderAndDuplicates) {
  using boost::asio::ip::make_address;
  using boost::asio::ip::tcp;
  std::vector<tcp::endpoint> list = {{make_address("::1"), 1},      {make_address("10.0.0.1"), 1},
                                     {make_address("fe80::2"), 1},  {make_address("10.0.0.2"), 1},
                                     {make_address("10.0.0.2"), 1}, {make_address("10.0.0.1"), 1}};
  detail::ipv4_first(list);
  detail::drop_adjacent_duplicates(list);
  std::vector<std::string> got;
  for (auto& e : list) got.push_back(e.address().to_string());
  EXPECT_EQ(got, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.1", "::1", "fe80::2"}));
}

TEST(ConnectDetail, HttpStatusText) {
  EXPECT_EQ(http_status_text(404), "server answered with HTTP 404 Not Found");
  EXPECT_EQ(http_status_text(599), "server answered with HTTP 599 <unknown status code>");
}

TEST(RconConnection, CommandsAreNumberedFrom1000AndMatchedByIdentifier) {
  auto server = FakeRconServer::create({.password = "secret"});
  server->on_command("status", FakeReply{.message = "hostname: Test"});
  Events events;
  auto conn = open(*server, "secret", events);
  ASSERT_TRUE(conn) << rcon_error_text(conn.error());

  auto first = run((*conn)->send_command("status", patient_ms));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Message, "hostname: Test");
  EXPECT_EQ(first->Identifier, 1000);
  auto second = run((*conn)->send_command("nope", patient_ms));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Identifier, 1001);

  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].raw, R"({"Identifier":1000,"Message":"status","Name":"WebRcon"})");

  // A second connection numbers from 1000 again; the counter wraps back to 1000.
  Events other_events;
  auto other = open(*server, "secret", other_events);
  ASSERT_TRUE(other);
  EXPECT_EQ(run((*other)->send_command("status", patient_ms))->Identifier, 1000);
  (*other)->set_next_identifier(2147483647);
  EXPECT_EQ((*other)->take_identifier(), 2147483647);
  EXPECT_EQ((*other)->take_identifier(), 1000);
}

TEST(RconConnection, PasswordTravelsEncodedInThePathWithNoExtraHeaders) {
  const std::string password = "p w#%/?ü:@[]";
  auto server = FakeRconServer::create({.password = password});
  Events events;
  ASSERT_TRUE(open(*server, password, events));
  auto handshakes = server->handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].target, "/p%20w%23%25%2F%3F%C3%BC:@[]");
  EXPECT_EQ(handshakes[0].password, password);
  for (const auto& [name, value] : handshakes[0].headers) {
    std::string lower = name;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(lower == "host" || lower == "connection" || lower == "upgrade" ||
                lower == "sec-websocket-key" || lower == "sec-websocket-version")
        << "unexpected header " << name;
  }
}

TEST(RconConnection, RefusedAndFailedHandshakes) {
  const std::string refused(password_refused_text);
  // Silence runs the handshake's limit out, so it gets a short one: only the silence reaches it.
  const ConnectTimeouts short_handshake{10s, 10s, 500ms};
  struct Case {
    const char* name;
    HandshakeMode mode;
    int status;
    std::string want;
    ConnectTimeouts timeouts = patient();
  } cases[] = {
      {"close frame bytes", HandshakeMode::refuse_password, 0, refused},
      {"401", HandshakeMode::http_status, 401, refused},
      {"403", HandshakeMode::http_status, 403, refused},
      {"orderly end before the answer", HandshakeMode::close_before_answer, 0, refused},
      {"404", HandshakeMode::http_status, 404, "Could not connect: server answered with HTTP 404 Not Found"},
      {"silence", HandshakeMode::silent, 0, "Could not connect: " + std::string(connect_timeout_text),
       short_handshake},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = FakeRconServer::create({.password = "secret"});
    server->set_handshake(c.mode, c.status);
    EXPECT_EQ(connect_error(*server, "secret", c.timeouts), c.want);
  }
  auto server = FakeRconServer::create({.password = "secret"});
  EXPECT_EQ(connect_error(*server, "wrong"), refused);
}

TEST(RconConnection, ClosedPortAndUnansweredConnect) {
  // A port nobody listens on refuses at once.
  std::uint16_t closed_port;
  {
    auto probe = FakeRconServer::create({});
    closed_port = probe->port();
  }
  Events events;
  auto result = run(connect_webrcon("127.0.0.1", closed_port, "x", events.sink(), patient()));
  ASSERT_FALSE(result);
  EXPECT_EQ(rcon_error_text(result.error()), "Could not connect: " + std::string(connect_refused_text));

  // A listener whose backlog is full lets new connection attempts hang: the per-address limit.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  // The address's limit is the short one under test; the whole phase's is far longer, so whichever
  // ended the attempt shows in its length whatever the machine's pace.
  constexpr auto phase_limit = 60s;
  const auto start = std::chrono::steady_clock::now();
  result =
      run(connect_webrcon("127.0.0.1", ntohs(addr.sin_port), "x", events.sink(), {phase_limit, 300ms, 10s}));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(rcon_error_text(result.error()), "Could not connect: " + std::string(connect_timeout_text));
  EXPECT_LT(took, phase_limit / 2) << "the phase's limit ended it, not the address's";
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST(RconConnection, UnresolvableHost) {
  Events events;
  auto result = run(connect_webrcon("name.invalid:28016", 28016, "x", events.sink(), patient()));
  ASSERT_FALSE(result);
  EXPECT_TRUE(
      rcon_error_text(result.error()).starts_with("Could not connect: couldn't find name.invalid:28016: "))
      << rcon_error_text(result.error());
}

TEST(RconConnection, BadFramesAreDroppedAndPushesReachTheLink) {
  auto server = FakeRconServer::create({.password = "pw"});
  Events events;
  auto conn = open(*server, "pw", events);
  ASSERT_TRUE(conn);
  server->push_raw_text("not json");
  server->push_raw_text(R"({"Identifier":1,"Identifier":2})");
  server->push_raw_text(R"({"Identifier":1.5})");
  server->push_binary("\x01\x02");
  server->push_console("hello <b>console</b>");
  server->push_raw_text("{}");
  ASSERT_TRUE(events.wait_for(2));
  auto all = events.all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(std::get<RconMessage>(all[0]).Message, "hello <b>console</b>");
  EXPECT_EQ(std::get<RconMessage>(all[1]), RconMessage{});
  EXPECT_TRUE(run((*conn)->send_command("still alive", patient_ms)));
}

// The largest message a server may send (in four frames of the largest size), nested as deep as
// it goes: refused at the nesting limit as soon as the reader gets there (it once took gigabytes
// and seconds to build before refusing), and the next message is read as usual.
TEST(RconConnection, AHugeDeeplyNestedFrameIsDroppedAndReadingGoesOn) {
  auto server = FakeRconServer::create({.password = "pw"});
  Events events;
  auto conn = open(*server, "pw", events);
  ASSERT_TRUE(conn);
  const std::string quarter(16 * 1024 * 1024, '[');
  server->push_frame(1, quarter, false);
  server->push_frame(0, quarter, false);
  server->push_frame(0, quarter, false);
  server->push_frame(0, quarter, true);
  server->push_console("after");
  ASSERT_TRUE(events.wait_for(1, 90s));
  EXPECT_EQ(std::get<RconMessage>(events.all()[0]).Message, "after");
  EXPECT_TRUE(run((*conn)->send_command("still alive", patient_ms)));
}

TEST(RconConnection, LateRepliesAndZeroTimeoutGoToTheLink) {
  auto server = FakeRconServer::create({.password = "pw"});
  // Held until both commands have timed out, however late their timers run.
  server->on_command("slow", FakeReply{.message = "late", .held = true});
  Events events;
  auto conn = open(*server, "pw", events);
  ASSERT_TRUE(conn);
  auto result = run((*conn)->send_command("slow", 50));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), RconError::timed_out());
  result = run((*conn)->send_command("slow", 0));
  EXPECT_EQ(result.error(), RconError::timed_out());
  ASSERT_TRUE(server->wait_for_requests(2));
  EXPECT_EQ(server->release_held(), 2);
  ASSERT_TRUE(events.wait_for(2));
  EXPECT_EQ(std::get<RconMessage>(events.all()[0]).Message, "late");
  EXPECT_EQ(server->stats().requests, 2);
}

TEST(RconConnection, DuplicatedRepliesMatchOnce) {
  auto server = FakeRconServer::create({.password = "pw"});
  server->on_command("twice", FakeReply{.message = "again", .copies = 2});
  Events events;
  auto conn = open(*server, "pw", events);
  ASSERT_TRUE(conn);
  EXPECT_EQ(run((*conn)->send_command("twice", patient_ms))->Message, "again");
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_EQ(std::get<RconMessage>(events.all()[0]).Message, "again");
}

// A game server writes console output between replies: every reply still finds its command and
// the console lines reach the link side complete and in order.
TEST(RconConnection, RepliesAmidConsoleOutput) {
  auto server = FakeRconServer::create({.password = "pw"});
  server->set_default_reply(FakeReply{.message = "echo {command}"});
  Events events;
  auto conn = open(*server, "pw", events);
  ASSERT_TRUE(conn);
  constexpr int lines = 3000;
  std::thread pusher([&] { server->push_burst(lines, "console {n}"); });
  for (int i = 0; i < 200; ++i) {
    const std::string command = "cmd " + std::to_string(i);
    auto reply = run((*conn)->send_command(command, patient_ms));
    ASSERT_TRUE(reply) << rcon_error_text(reply.error());
    EXPECT_EQ(reply->Message, "echo " + command);
  }
  pusher.join();
  ASSERT_TRUE(events.wait_for(lines));
  int expected = 1;
  for (const auto& event : events.all()) {
    const auto* message = std::get_if<RconMessage>(&event);
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(message->Message, "console " + std::to_string(expected))
        << "a console line lost or out of order";
    ++expected;
  }
  EXPECT_EQ(expected, lines + 1);
}

TEST(RconConnection, ServerCloseEndsWaitingCommandsBeforeTheEndReport) {
  auto server = FakeRconServer::create({.password = "pw"});
  server->on_command("hang", FakeReply{.copies = 0});
  Events events;
  auto conn = open(*server, "pw", events);
  ASSERT_TRUE(conn);
  auto& runtime = platform::default_runtime();
  std::vector<std::optional<RconResult<RconMessage>>> results(3);
  std::vector<std::thread> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.emplace_back([&, i] { results[i] = runtime.block_on((*conn)->send_command("hang", 60000)); });
  }
  ASSERT_TRUE(server->wait_for_requests(3));
  server->close({.code = 1000, .reason = "restarting"});
  for (auto& t : waiting) t.join();
  for (auto& r : results) EXPECT_EQ(r->error(), RconError::not_connected());
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_EQ(events.closed_reason(), "Server closed the connection: restarting");
}

TEST(RconConnection, CloseReasons) {
  struct Case {
    const char* name;
    test::FakeClose frame;
    const char* want;
  } cases[] = {
      {"reason", {1001, "bye"}, "Server closed the connection: bye"},
      {"code only", {1000, ""}, "Server closed the connection."},
      {"no payload", {std::nullopt, ""}, "Server closed the connection."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = FakeRconServer::create({.password = "pw"});
    Events events;
    auto conn = open(*server, "pw", events);
    ASSERT_TRUE(conn);
    server->close(c.frame);
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.closed_reason(), c.want);
    // The closing handshake is answered with the server's code (nothing for an empty Close).
    const auto answer = last_client_frame(*server);
    EXPECT_EQ(answer.opcode, 8);
    std::string code;
    if (c.frame.code) code = {static_cast<char>(*c.frame.code >> 8), static_cast<char>(*c.frame.code & 0xFF)};
    EXPECT_EQ(answer.payload, code);
  }
}

// What breaks the WebSocket rules ends the connection as lost, with the fault's Close code sent
// first: 1002 for a broken frame, 1007 for text that is not UTF-8, 1009 for a frame over 16 MiB.
TEST(RconConnection, FaultsInTheServersFramesEndTheConnection) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* code;
  } cases[] = {
      {"masked frame", std::string("\x81\x81\x01\x02\x03\x04x", 7), "\x03\xEA"},
      {"text that is not UTF-8", std::string("\x81\x02\xC3\x28", 4), "\x03\xEF"},
      {"frame over 16 MiB", [] {
         std::string frame("\x81\x7F\x00\x00\x00\x00\x01\x00\x00\x01", 10);  // 16 MiB + 1
         return frame + std::string(16 * 1024 * 1024 + 1, 'x');
       }(), "\x03\xF1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    ASSERT_TRUE(session.conn);
    session.server->push_bytes(c.bytes);
    ASSERT_TRUE(session.events.wait_for(1, 60s));
    const auto reason = session.events.closed_reason();
    EXPECT_TRUE(reason->starts_with("Connection lost: WebSocket protocol error: ")) << *reason;
    const auto close = last_client_frame(*session.server);
    EXPECT_EQ(close.opcode, 8);
    EXPECT_EQ(close.payload, std::string(c.code, 2));
  }
}

// A ping is answered with a pong carrying the same bytes; the connection goes on.
TEST(RconConnection, PingsAreAnsweredWithPongs) {
  auto server = FakeRconServer::create({.password = "pw"});
  Events events;
  auto conn = open(*server, "pw", events);
  ASSERT_TRUE(conn);
  server->push_frame(9, "are you there");
  ASSERT_TRUE(server->wait_until([](const test::FakeRconStats& s) { return s.frames >= 1; }, 30s));
  EXPECT_EQ(server->frames()[0].opcode, 10);
  EXPECT_EQ(server->frames()[0].payload, "are you there");
  EXPECT_TRUE(run((*conn)->send_command("still alive", patient_ms)));
}

TEST(RconConnection, ReleasingTheLastHolderSendsAnEmptyClose) {
  auto server = FakeRconServer::create({.password = "pw"});
  Events events;
  {
    auto conn = open(*server, "pw", events);
    ASSERT_TRUE(conn);
  }
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_EQ(events.closed_reason(), "Server closed the connection.");
  bool saw_close = false;
  for (const auto& f : server->frames()) {
    if (f.opcode == 8) {
      saw_close = true;
      EXPECT_EQ(f.payload, "");
    }
  }
  EXPECT_TRUE(saw_close);
}

TEST(RconConnection, DroppedConnectionIsLostAndLaterCommandsFail) {
  auto server = FakeRconServer::create({.password = "pw"});
  Events events;
  auto conn = open(*server, "pw", events);
  ASSERT_TRUE(conn);
  server->drop();
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_TRUE(events.closed_reason()->starts_with("Connection lost: ")) << *events.closed_reason();
  // The reader has ended, the writer may still run: nothing could answer, so the command fails
  // at once instead of waiting out its time-out, and nothing is sent.
  const int requests = server->stats().requests;
  auto result = run((*conn)->send_command("status", 20000));
  ASSERT_FALSE(result);
  EXPECT_EQ(rcon_error_text(result.error()), not_connected_text);
  EXPECT_EQ(server->stats().requests, requests);
}

}  // namespace
}  // namespace brimvale::rcon
