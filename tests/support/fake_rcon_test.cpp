// The fake WebRcon server, driven by a bare Beast client and raw sockets.

#include "support/fake_rcon.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace brimvale::test {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// A blocking read that has waited this long fails the test instead of hanging it.
void limit_reads(tcp::socket& sock) {
  // SO_RCVTIMEO of 5 seconds makes a blocking read that receives nothing return an error, which
  // Asio and Beast then throw or report.
  timeval tv{5, 0};
  ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

struct Frame {
  bool text = true;
  std::string payload;
  nlohmann::json value;  // parsed text, or discarded
};

class Client {
 public:
  Client(std::uint16_t port, const std::string& target) : ws_(io_) {
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
    ws_.next_layer().connect(endpoint);
    ws_.next_layer().set_option(tcp::no_delay(true));
    // Set before the handshake, so reading the upgrade reply is limited too.
    limit_reads(ws_.next_layer());
    // Beast calls this while reading, so pongs only grows during a read.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ++pongs;
    });
    // The target carries the password, as in "/pw" for the fixture's server.
    ws_.handshake("127.0.0.1:" + std::to_string(port), target);
  }

  void send(int identifier, const std::string& command) {
    // ordered_json keeps the keys in the order they are set, which the raw-request check in
    // RepliesFollowTheScript compares byte for byte.
    nlohmann::ordered_json request;
    request["Identifier"] = identifier;
    request["Message"] = command;
    request["Name"] = "WebRcon";
    ws_.text(true);
    ws_.write(net::buffer(request.dump()));
  }

  Frame read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    // Beast joins a fragmented message before returning, so this is always one whole message;
    // got_text tells text from binary.
    Frame frame{ws_.got_text(), beast::buffers_to_string(buffer.data()), {}};
    // With exceptions off, a payload that is not JSON, binary ones included, gives a discarded
    // value instead of throwing.
    frame.value = nlohmann::json::parse(frame.payload, nullptr, false);
    return frame;
  }

  websocket::stream<tcp::socket>& ws() { return ws_; }
  int pongs = 0;

 private:
  // Declared before ws_, so it is constructed first, as ws_ is built from it.
  net::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

// Sends a raw upgrade request and returns every byte the server sent until it ended the stream.
std::string raw_handshake(std::uint16_t port, const std::string& target,
                          FakeRconServer* end_after_handshake = nullptr) {
  // Writes the upgrade request by hand and reads with plain Asio, so refusals, HTTP status lines
  // and bare closes arrive byte for byte, not as a handshake error.
  net::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  limit_reads(sock);
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  net::write(sock, net::buffer(request));
  if (end_after_handshake) {
    // A silent server never ends the stream by itself. The test waits until the server has counted
    // the handshake, then drops the connection; otherwise the read below would only stop at the
    // 5-second timeout.
    EXPECT_TRUE(
        end_after_handshake->wait_until([](const FakeRconStats& s) { return s.handshakes >= 1; }, 30s));
    end_after_handshake->drop(std::nullopt, false);
  }
  std::string got;
  boost::system::error_code ec;
  // Reads until the stream ends; any other end, such as the timeout, fails the test.
  net::read(sock, net::dynamic_buffer(got), ec);
  EXPECT_EQ(ec, net::error::eof) << ec.message();
  return got;
}

class FakeRcon : public ::testing::Test {
 protected:
  // A fresh server for each test, with password "pw", which the clients put in the path as "/pw".
  std::unique_ptr<FakeRconServer> server = FakeRconServer::create({.password = "pw"});
};

TEST_F(FakeRcon, RepliesFollowTheScript) {
  server->on_command("sync", FakeReply{.message = "in sync"});
  struct Case {
    const char* name;
    std::string command;
    FakeReply reply;
    bool by_prefix;
    std::vector<std::pair<int, std::string>> want;  // Identifier (0: the request's) and Message
  };
  // "nope" is never registered, so it gets the default reply. copies = 0 sends nothing, and copies
  // = 2 sends the reply twice.
  const Case cases[] = {
      {"text and type",
       "status",
       {.message = "hostname: Test", .type = "Warning"},
       false,
       {{0, "hostname: Test"}}},
      {"delayed", "slow", {.message = "late", .delay = 60ms}, false, {{0, "late"}}},
      {"never answered", "lost", {.message = "x", .copies = 0}, false, {}},
      {"duplicated", "twice", {.message = "again", .copies = 2}, false, {{0, "again"}, {0, "again"}}},
      {"other identifier", "stray", {.message = "odd", .identifier = 7}, false, {{7, "odd"}}},
      {"prefix", "kick Ann spam", {.message = "kicked"}, true, {{0, "kicked"}}},
      {"default", "nope", {}, false, {{0, "Command not found: nope"}}},
  };
  Client client(server->port(), "/pw");
  // Case k sends id 1000 + 2k and its sync 1001 + 2k, so the first request, "status", has
  // Identifier 1000.
  int next_id = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.by_prefix) {
      server->on_prefix("kick ", c.reply);
    } else if (c.command != "nope") {
      server->on_command(c.command, c.reply);
    }
    const int id = next_id++;
    const auto sent = std::chrono::steady_clock::now();
    client.send(id, c.command);
    for (const auto& [want_id, want_message] : c.want) {
      Frame frame = client.read();
      EXPECT_EQ(frame.value["Identifier"], want_id ? want_id : id);
      EXPECT_EQ(frame.value["Message"], want_message);
      EXPECT_EQ(frame.value["Type"], c.reply.type);
      EXPECT_EQ(frame.value["Stacktrace"], "");
      // Every copy must arrive no earlier than the reply's delay after sending.
      EXPECT_GE(std::chrono::steady_clock::now() - sent, c.reply.delay);
    }
    // Nothing more for this command: the next frame answers the next request.
    const int sync_id = next_id++;
    // An extra copy of the case's reply would be read here instead, and it would fail the
    // Identifier check.
    client.send(sync_id, "sync");
    EXPECT_EQ(client.read().value["Identifier"], sync_id);
  }
  auto requests = server->requests();
  // Each of the seven cases sends its command and one sync, unanswered ones included, which makes
  // 14 requests.
  ASSERT_EQ(requests.size(), 2 * std::size(cases));
  EXPECT_TRUE(requests[0].parsed);
  EXPECT_EQ(requests[0].identifier, 1000);
  EXPECT_EQ(requests[0].message, "status");
  EXPECT_EQ(requests[0].name, "WebRcon");
  // The exact match holds only because Client::send writes its keys in a fixed order.
  EXPECT_EQ(requests[0].raw, R"({"Identifier":1000,"Message":"status","Name":"WebRcon"})");
}

TEST_F(FakeRcon, HookAndHeldRepliesGiveTheTestControl) {
  server->set_hook([](const FakeRequest& request) -> std::optional<std::vector<FakeReply>> {
    if (request.message != "echo") return std::nullopt;  // fall through to the script
    return std::vector<FakeReply>{{.message = "hook saw " + std::to_string(request.identifier)}};
  });
  // held keeps this reply back until release_held. The later echo is answered first meanwhile, so
  // a held reply does not block the connection.
  server->on_command("wait", FakeReply{.message = "released", .held = true});
  Client client(server->port(), "/pw");
  client.send(1000, "wait");
  client.send(1001, "echo");
  EXPECT_EQ(client.read().value["Message"], "hook saw 1001");
  // release_held returns how many held replies it sent; here that is only the one for request
  // 1000.
  EXPECT_EQ(server->release_held(), 1);
  Frame released = client.read();
  EXPECT_EQ(released.value["Identifier"], 1000);
  EXPECT_EQ(released.value["Message"], "released");
}

TEST_F(FakeRcon, PushesReachTheChosenClients) {
  Client first(server->port(), "/pw");
  Client second(server->port(), "/pw");
  // Waits until both sessions exist on the server, so the push below reaches both clients and
  // returns 2.
  ASSERT_TRUE(server->wait_for_sessions(2));

  EXPECT_EQ(server->push_console("Saving 1234 entities", "Warning"), 2);
  for (Client* client : {&first, &second}) {
    Frame line = client->read();
    EXPECT_EQ(line.value,
              nlohmann::json::parse(
                  R"({"Message":"Saving 1234 entities","Identifier":0,"Type":"Warning","Stacktrace":""})"));
  }

  // The last argument picks one connection by number, in the order the clients connected;
  // push_chat reports one client reached.
  EXPECT_EQ(server->push_chat(FakeChat{.message = "hi"}, 2), 1);
  Frame chat = second.read();
  EXPECT_EQ(chat.value["Identifier"], -1);
  EXPECT_EQ(chat.value["Type"], "Chat");
  // The chat's Message is itself JSON text, so it is parsed a second time; the fields not set
  // above come from FakeChat.
  auto inner = nlohmann::json::parse(chat.value["Message"].get<std::string>());
  EXPECT_EQ(inner, nlohmann::json::parse(R"({"Channel":0,"Message":"hi","UserId":"76561198000000001",
                                             "Username":"Ann","Color":"#5af","Time":1700000000})"));

  server->push_raw_text("{not json", 1);
  server->push_binary(std::string("\x00\x01", 2), 1);
  // Queued to the first client in this order: the bad text, the binary frame, then 500 lines with
  // {n} replaced by 1 to 500.
  server->push_burst(500, "line {n}", "Generic", 1);
  Frame bad = first.read();
  // The payload is not JSON but still arrives as a text frame; its value is discarded.
  EXPECT_TRUE(bad.text);
  EXPECT_EQ(bad.payload, "{not json");
  Frame binary = first.read();
  EXPECT_FALSE(binary.text);
  EXPECT_EQ(binary.payload, std::string("\x00\x01", 2));
  for (int n = 1; n <= 500; ++n) {
    Frame line = first.read();
    // ASSERT stops at the first wrong line instead of reporting up to 500 failures.
    ASSERT_EQ(line.value["Message"], "line " + std::to_string(n));
  }
  // The chat went to the second client only: its next frame is the next push.
  server->push_console("after", "Generic", 2);
  EXPECT_EQ(second.read().value["Message"], "after");

  // A long line in many frames, 1,000 bytes of its text each, comes together as one message, and
  // the next push follows it.
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz\u00e9\"";
  // Each repeat is 28 characters, or 29 bytes in UTF-8 because é takes two, so the text is 29,000
  // bytes and holds a quote that JSON must escape.
  std::string text;
  for (int i = 0; i < 1000; ++i) text += alphabet;
  EXPECT_EQ(server->push_fragmented(FakeMessage{.message = text}, 1000, 1), 1);
  server->push_console("next", "Generic", 1);
  Frame whole = first.read();
  EXPECT_EQ(whole.value["Message"], text);
  EXPECT_EQ(first.read().value["Message"], "next");
}

// The frames of one server message as they come off the wire (server frames are never masked):
// each frame's FIN bit, opcode and payload, up to the one with FIN.
struct WireFrame {
  bool fin = false;
  int opcode = 0;
  std::string payload;
};
// Reads straight from the socket beneath Beast, which works because the client is not reading at
// the same time.
std::vector<WireFrame> read_wire_message(tcp::socket& sock) {
  std::vector<WireFrame> frames;
  const auto take = [&sock](std::size_t n) {
    std::string bytes(n, '\0');
    net::read(sock, net::buffer(bytes));
    return bytes;
  };
  while (frames.empty() || !frames.back().fin) {
    const std::string head = take(2);
    // FIN is the top bit of the first byte and the opcode is its low four bits: 1 for text, 0 for
    // continuation.
    WireFrame frame{(head[0] & 0x80) != 0, head[0] & 0x0F, {}};
    // The second byte's top bit is the mask flag, which is dropped because server frames carry no
    // mask key.
    std::uint64_t length = static_cast<unsigned char>(head[1]) & 0x7F;
    // 126 means a 16-bit length follows and 127 a 64-bit one, both big-endian; a 2,600-byte
    // message has 126 followed by two length bytes.
    if (length >= 126) {
      const std::string extended = take(length == 126 ? 2 : 8);
      length = 0;
      for (char c : extended) length = (length << 8) | static_cast<unsigned char>(c);
    }
    frame.payload = take(length);
    frames.push_back(std::move(frame));
  }
  return frames;
}

TEST_F(FakeRcon, AReplyGoesInFramesOfTheSizeItAsksFor) {
  const std::string text(2500, 'x');
  struct Case {
    const char* name;
    std::size_t frame_bytes;
    std::vector<std::pair<bool, int>> want;  // FIN and opcode of each frame
  };
  // 0 keeps the fake's own framing: one text frame with FIN. 1000 cuts about 2,600 bytes into
  // 1,000 + 1,000 + the rest, a text frame then two continuations. 1 << 20 is larger than the
  // message, so it gives one frame again.
  const Case cases[] = {
      {"the fake's own frames", 0, {{true, 1}}},
      {"frames of 1000 bytes", 1000, {{false, 1}, {false, 0}, {true, 0}}},  // about 2,600 bytes
      {"one frame holds it all", 1 << 20, {{true, 1}}},
  };
  Client client(server->port(), "/pw");
  int id = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->on_command("long", FakeReply{.message = text, .frame_bytes = c.frame_bytes});
    // Identifiers start at 1001, because id is incremented before each send.
    client.send(++id, "long");
    const auto frames = read_wire_message(client.ws().next_layer());
    std::vector<std::pair<bool, int>> got;
    std::string whole;
    for (const auto& frame : frames) {
      got.emplace_back(frame.fin, frame.opcode);
      // Every frame but the last must be exactly frame_bytes long.
      if (!frame.fin) EXPECT_EQ(frame.payload.size(), c.frame_bytes);
      whole += frame.payload;
    }
    EXPECT_EQ(got, c.want);
    const auto message = nlohmann::json::parse(whole);
    EXPECT_EQ(message["Message"], text);
    EXPECT_EQ(message["Identifier"], id);
  }
}

TEST_F(FakeRcon, PasswordTravelsInThePathAndAWrongOneGetsTheCloseFrameBytes) {
  // The password holds a space, #, %, /, ?, a non-ASCII letter, : and @.
  server->set_password("pa ss#%/?é:@");
  // Percent-encoded in the path except for : and @, which stay as they are; the server decodes the
  // path back to the password.
  Client accepted(server->port(), "/pa%20ss%23%25%2F%3F%C3%A9:@");
  // A wrong password gets exactly these four bytes, and then the stream ends.
  EXPECT_EQ(raw_handshake(server->port(), "/pa%20ss"), std::string("\x88\x02\x03\xE8", 4));

  auto handshakes = server->handshakes();
  ASSERT_EQ(handshakes.size(), 2u);
  // Handshakes are recorded in order, the accepted client first, each with the target as sent and
  // the decoded password.
  EXPECT_EQ(handshakes[0].target, "/pa%20ss%23%25%2F%3F%C3%A9:@");
  EXPECT_EQ(handshakes[0].password, "pa ss#%/?é:@");
  EXPECT_EQ(handshakes[0].answer, HandshakeMode::normal);
  EXPECT_EQ(handshakes[1].answer, HandshakeMode::refuse_password);
  ASSERT_FALSE(handshakes[0].headers.empty());
  // The first header recorded is Host, as the client sent it.
  EXPECT_EQ(handshakes[0].headers[0],
            (std::pair<std::string, std::string>{"Host", "127.0.0.1:" + std::to_string(server->port())}));
}

TEST_F(FakeRcon, HandshakeModesAnswerAsScripted) {
  struct Case {
    const char* name;
    HandshakeMode mode;
    int status;
    std::string want_start;  // of everything the server sent before the stream ended
  };
  const Case cases[] = {
      {"refused", HandshakeMode::refuse_password, 0, std::string("\x88\x02\x03\xE8", 4)},
      {"401", HandshakeMode::http_status, 401, "HTTP/1.1 401 Unauthorized\r\n"},
      {"404", HandshakeMode::http_status, 404, "HTTP/1.1 404 Not Found\r\n"},
      {"closed before answering", HandshakeMode::close_before_answer, 0, ""},
      {"silent", HandshakeMode::silent, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case, each set to one handshake mode.
    auto fake = FakeRconServer::create({.password = "pw", .mode = c.mode, .http_status = c.status});
    // A silent server says nothing until the test ends the stream itself.
    std::string got =
        raw_handshake(fake->port(), "/pw", c.mode == HandshakeMode::silent ? fake.get() : nullptr);
    // Only the start is compared, because the HTTP replies continue with headers.
    EXPECT_EQ(got.substr(0, c.want_start.size()), c.want_start);
    if (c.want_start.empty()) {
      EXPECT_EQ(got, "");
    }
    // Every mode counts the handshake but opens no session.
    EXPECT_EQ(fake->stats().handshakes, 1);
    EXPECT_EQ(fake->stats().sessions, 0);
  }
}

TEST_F(FakeRcon, PingsGoUnansweredAndCloseFramesEndTheSession) {
  Client client(server->port(), "/pw");
  server->on_command("sync", FakeReply{.message = "in sync"});
  client.ws().ping("");
  // The sync reply arrives after the ping was handled, so any pong would already have been counted
  // by the control callback when the read returns.
  client.send(1000, "sync");
  EXPECT_EQ(client.read().value["Message"], "in sync");
  EXPECT_EQ(client.pongs, 0);

  // close returns how many sessions it closed, which is the one client.
  EXPECT_EQ(server->close(FakeClose{.code = 1000, .reason = "restarting"}), 1);
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  client.ws().read(buffer, ec);
  // Beast answers the server's close frame, reports closed, and keeps the server's reason.
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(client.ws().reason().reason, "restarting");
  ASSERT_TRUE(server->wait_until([](const FakeRconStats& s) { return s.open == 0; }, 30s));

  // A client that closes first gets its close frame back (blocking close() waits for it), and
  // the server ends the TCP stream.
  Client second(server->port(), "/pw");
  // A blocking close sends a close frame and waits for the server's close frame to come back.
  second.ws().close(websocket::close_reason{});
  ASSERT_TRUE(server->wait_until([](const FakeRconStats& s) { return s.sessions == 2 && s.open == 0; }, 30s));

  std::vector<std::pair<int, int>> frames;  // connection, opcode
  // frames() lists the frames the server received, each with its connection number, counted from
  // 1, and its opcode: 9 ping, 1 text, 8 close.
  for (const auto& frame : server->frames()) frames.emplace_back(frame.connection, frame.opcode);
  // The first client's ping, request and close answer; the second client's close.
  EXPECT_EQ(frames, (std::vector<std::pair<int, int>>{{1, 9}, {1, 1}, {1, 8}, {2, 8}}));
  // The second client's close_reason{} is empty, so its close frame carries no payload.
  EXPECT_EQ(server->frames().back().payload, "");
}

}  // namespace
}  // namespace brimvale::test
