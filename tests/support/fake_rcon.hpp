// Scriptable stand-in for a game server's WebRcon endpoint, on the loopback interface, for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimvale::test {

// How the server answers the HTTP upgrade request.
enum class HandshakeMode {
  normal,               // upgrade when the password matches, otherwise as refuse_password
  refuse_password,      // the bytes of a close frame (88 02 03 E8) instead of an HTTP answer, then EOF
  http_status,          // a plain HTTP answer with FakeRconOptions::http_status, then EOF
  close_before_answer,  // read the request, then end the TCP stream in an orderly way (FIN)
  silent,               // read the request and never answer; the socket stays open
};

struct FakeRconOptions {
  std::string password;
  std::string bind_address = "127.0.0.1";  // "127.0.0.1" or "::1"
  std::uint16_t port = 0;                  // 0: any free port
  HandshakeMode mode = HandshakeMode::normal;
  int http_status = 401;  // for HandshakeMode::http_status
  int json_indent = 2;    // the game server indents its frames; -1 writes them compact
};

// One server message, written as {"Message","Identifier","Type","Stacktrace"} in that order.
struct FakeMessage {
  std::string message;
  int identifier = 0;
  std::string type = "Generic";
  std::optional<std::string> stacktrace = std::string();  // none: null
};

// The answer to one request. The default answers once, at once, under the request's Identifier.
struct FakeReply {
  std::string message;
  std::string type = "Generic";
  std::optional<std::string> stacktrace = std::string();
  std::chrono::milliseconds delay{0};  // real time, measured from the request's arrival
  int copies = 1;                      // 0: never answered; 2: the same frame twice
  std::optional<int> identifier;       // sent under this Identifier instead of the request's
  bool held = false;                   // kept back until release_held()
  // The most of the message's text one frame carries, as a server whose frames are smaller than
  // its messages cuts a long one (a text frame, continuation frames, the last with FIN); 0: one
  // frame up to 16 MiB, then pieces of 16 MiB.
  std::size_t frame_bytes = 0;
};

// A chat line; sent as a message of Type "Chat", Identifier -1, whose Message is this as JSON
// {"Channel","Message","UserId","Username","Color","Time"}.
struct FakeChat {
  std::string message;
  std::string username = "Ann";
  std::string user_id = "76561198000000001";
  std::string color = "#5af";
  int channel = 0;
  std::int64_t time = 1700000000;
};

// A close frame: no code gives an empty payload (the reason is then ignored).
struct FakeClose {
  std::optional<std::uint16_t> code = 1000;
  std::string reason;
};

// One text frame received on an upgraded connection.
struct FakeRequest {
  int connection = 0;  // 1 for the first TCP connection accepted, then 2, ...
  std::string raw;
  bool parsed = false;  // raw was an object with an integer Identifier and a string Message
  int identifier = 0;
  std::string message;
  std::string name;  // "Name", empty when absent
};

// Any frame received on an upgraded connection (text, binary, close, ping, pong), reassembled
// when the client fragmented it.
struct FakeFrame {
  int connection = 0;
  int opcode = 0;  // 1 text, 2 binary, 8 close, 9 ping, 10 pong
  std::string payload;
};

// One HTTP request read at the start of a connection.
struct FakeHandshake {
  int connection = 0;
  std::string method;
  std::string target;                                        // raw, as sent: "/pa%20ss"
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, names as sent
  std::string password;                                      // target after "/", percent-decoded
  HandshakeMode answer = HandshakeMode::normal;              // what the server did with it
};

struct FakeRconStats {
  int connections = 0;  // TCP connections accepted
  int handshakes = 0;   // HTTP requests read
  int sessions = 0;     // WebSocket upgrades done
  int open = 0;         // upgraded connections still open
  int requests = 0;     // text frames received
  int frames = 0;       // frames of any kind received
};

// Answers a request itself: a list of replies (empty: no answer), or none to fall through to the
// scripted replies. Runs on the server's thread; it may call the server's methods but must not
// wait on it (wait_until and friends would never see a change).
using FakeRconHook = std::function<std::optional<std::vector<FakeReply>>(const FakeRequest&)>;

// The fake server: listens from create() until destruction on its own thread. Every method may
// be called from any thread (also from a hook); those that act on connections return once the
// frames are queued, so a push made before a command is sent reaches the client before its reply.
// `to` selects one connection by number; none means every upgraded connection that is open.
// The server never answers pings (the game server does not either). A message (a reply or a
// push) larger than 16 MiB is sent in fragments of 16 MiB, a reply in smaller ones when it asks.
class FakeRconServer {
 public:
  // Binds and starts listening. Throws std::runtime_error when the address cannot be bound.
  static std::unique_ptr<FakeRconServer> create(FakeRconOptions options = {});
  virtual ~FakeRconServer() = default;  // closes every connection and stops the thread

  virtual std::uint16_t port() const = 0;

  // Handshake behaviour for connections accepted from now on.
  virtual void set_password(std::string password) = 0;
  virtual void set_handshake(HandshakeMode mode, int http_status = 401) = 0;

  // Replies. A command is matched in this order: the hook, the exact command text, the longest
  // matching prefix, the default reply. Setting a command again replaces its replies.
  virtual void on_command(std::string command, FakeReply reply) = 0;
  virtual void on_command(std::string command, std::vector<FakeReply> replies) = 0;
  virtual void on_prefix(std::string prefix, FakeReply reply) = 0;
  // "{command}" in its message is replaced by the command text. Initially "Command not found:
  // {command}" (type "Generic"); none: unknown commands go unanswered.
  virtual void set_default_reply(std::optional<FakeReply> reply) = 0;
  virtual void set_hook(FakeRconHook hook) = 0;  // an empty function removes it
  virtual void clear_replies() = 0;              // commands, prefixes and hook; not the default
  // Sends every reply kept back with `held`, in arrival order. Returns how many frames it sent.
  virtual int release_held() = 0;

  // Pushes. Each returns the number of connections the frames were queued on.
  virtual int push(FakeMessage message, std::optional<int> to = {}) = 0;
  virtual int push_console(std::string line, std::string type = "Generic",
                           std::optional<int> to = {}) = 0;  // Identifier 0
  virtual int push_chat(FakeChat chat, std::optional<int> to = {}) = 0;
  // `count` console lines queued at once; "{n}" in the text becomes 1, 2, ... count.
  virtual int push_burst(int count, std::string line, std::string type = "Generic",
                         std::optional<int> to = {}) = 0;
  // One message in frames of at most `fragment` bytes of its text (at least 1), as the game server
  // sends long ones (its WebSocket library cuts every message into frames of 1016 bytes): a text
  // frame, continuation frames, the last with FIN. Queued as one piece, so nothing comes between.
  virtual int push_fragmented(FakeMessage message, std::size_t fragment, std::optional<int> to = {}) = 0;
  virtual int push_raw_text(std::string text, std::optional<int> to = {}) = 0;  // any text frame
  virtual int push_binary(std::string bytes, std::optional<int> to = {}) = 0;
  // One frame with any opcode and FIN bit, unmasked, as the server writes frames.
  virtual int push_frame(int opcode, std::string payload, bool fin = true, std::optional<int> to = {}) = 0;
  // Bytes straight onto the TCP stream, outside any framing. With `to`, also on a connection that
  // was not upgraded (a silent one, to fake a broken HTTP answer).
  virtual int push_bytes(std::string bytes, std::optional<int> to = {}) = 0;

  // Ending connections: a close frame, then the TCP stream ends once the client answered it (or
  // after 2 s); drop ends the TCP connection at once, with a reset or with an orderly EOF.
  virtual int close(FakeClose frame = {}, std::optional<int> to = {}) = 0;
  virtual int drop(std::optional<int> to = {}, bool reset = true) = 0;

  // Observation: copies of what arrived so far.
  virtual std::vector<FakeRequest> requests() const = 0;
  virtual std::vector<FakeFrame> frames() const = 0;
  virtual std::vector<FakeHandshake> handshakes() const = 0;
  virtual FakeRconStats stats() const = 0;

  // Wait on a condition variable until the condition holds; false when `timeout` passed first.
  virtual bool wait_until(const std::function<bool(const FakeRconStats&)>& done,
                          std::chrono::milliseconds timeout) const = 0;
  bool wait_for_requests(int n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return wait_until([n](const FakeRconStats& s) { return s.requests >= n; }, timeout);
  }
  bool wait_for_connections(int n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return wait_until([n](const FakeRconStats& s) { return s.connections >= n; }, timeout);
  }
  bool wait_for_sessions(int n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return wait_until([n](const FakeRconStats& s) { return s.sessions >= n; }, timeout);
  }
};

// The bytes of `count` console-line frames as push_burst writes them ("{n}" in `line` becomes
// 1, 2, ... count), built ahead so that push_bytes can send them without building anything.
std::string fake_burst_bytes(int count, std::string_view line, std::string_view type = "Generic", int indent = 2);

// The text of a server message frame as the fake writes it (indent -1: compact).
std::string fake_message_text(const FakeMessage& message, int indent = 2);
// The JSON text carried in the Message of a chat push.
std::string fake_chat_text(const FakeChat& chat, int indent = 2);

}  // namespace brimvale::test
