// Fake WebRcon server: Beast reads the HTTP request and performs the upgrade; frames are written and
// read by hand afterwards, so the server can stay silent on pings and send any frame or raw byte.
#include "support/fake_rcon.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace brimvale::test {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

// The game server's answer to a wrong password, in place of the HTTP response.
constexpr std::string_view kRefusedBytes("\x88\x02\x03\xE8", 4);
// Largest frame accepted from a client; a larger one ends the connection.
constexpr std::uint64_t kMaxFrame = 64ull << 20;
constexpr auto kCloseWait = std::chrono::seconds(2);

// Builds one unmasked server frame: the FIN bit and opcode, then a 7-bit, 16-bit or 64-bit
// big-endian length, then the payload. For example, a 300-byte text payload gives 0x81, 126, 0x01,
// 0x2C, then the 300 bytes. The reserve of payload plus 10 covers the longest header.
std::string frame_bytes(int opcode, std::string_view payload, bool fin = true) {
  std::string out;
  out.reserve(payload.size() + 10);
  out.push_back(static_cast<char>((fin ? 0x80 : 0x00) | (opcode & 0x0F)));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  out.append(payload);
  return out;
}

// A text message in frames of at most `fragment` bytes of it: one text frame when it fits, else a
// text frame, continuation frames, the last with FIN.
std::string message_frames(std::string_view payload, std::size_t fragment) {
  // The caller must pass a nonzero `fragment`, since it is used as a divisor below. Both callers
  // keep it at 1 or more.
  if (payload.size() <= fragment) return frame_bytes(1, payload);
  std::string out;
  out.reserve(payload.size() + (payload.size() / fragment + 1) * 10);
  for (std::size_t at = 0; at < payload.size(); at += fragment) {
    // For example, 2500 bytes in fragments of 1016 give a text frame of 1016 bytes at 0, a
    // continuation of 1016 at 1016, and a continuation of 468 at 2032 with FIN, because only 468
    // bytes remain there.
    const bool last = payload.size() - at <= fragment;
    out += frame_bytes(at == 0 ? 1 : 0, payload.substr(at, fragment), last);
  }
  return out;
}

// A reply or push as the fake sends it: one frame up to 16 MiB (what clients take in one frame),
// larger messages in fragments of 16 MiB, as a server sends what exceeds its frame size.
constexpr std::size_t kMessageFragment = 16u << 20;
std::string message_bytes(std::string_view payload) { return message_frames(payload, kMessageFragment); }

// The payload is the code in big-endian order followed by the reason text. With no code, the
// payload is empty and the reason is dropped.
std::string close_payload(const FakeClose& close) {
  if (!close.code) return {};
  std::string out;
  out.push_back(static_cast<char>(*close.code >> 8));
  out.push_back(static_cast<char>(*close.code & 0xFF));
  out += close.reason;
  return out;
}

// Turns "%XY" with two hex digits into one byte; any other character, including a lone or
// malformed '%', is copied as it is. For example, "pa%20ss" becomes "pa ss".
std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string replace_all(std::string text, std::string_view token, std::string_view value) {
  // The next search starts after the inserted value, so a value that contains the token is not
  // replaced again and the loop cannot run forever.
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
  return text;
}

std::string dump(const nlohmann::ordered_json& value, int indent) {
  // With ensure_ascii off, non-ASCII text is written as UTF-8. The replace handler puts
  // replacement characters in place of invalid UTF-8 instead of throwing.
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Always returns a request carrying the raw text. `parsed` is set only when the text is an object
// with an integer Identifier that fits in an int and a string Message.
FakeRequest parse_request(int connection, std::string raw) {
  FakeRequest request;
  request.connection = connection;
  // With exceptions off, bad JSON yields a discarded value, which fails the is_object test below.
  auto value = nlohmann::json::parse(raw, nullptr, false);
  request.raw = std::move(raw);
  if (!value.is_object()) return request;
  auto id = value.find("Identifier");
  auto message = value.find("Message");
  if (id == value.end() || message == value.end() || !message->is_string() || !id->is_number_integer()) {
    return request;
  }
  const auto number = id->get<std::int64_t>();
  // An unsigned Identifier above the int64 range reads back as negative, so it is rejected by the
  // last test. So is 4294967296, which is out of int range.
  if (number < INT32_MIN || number > INT32_MAX || (id->is_number_unsigned() && number < 0)) {
    return request;
  }
  request.parsed = true;
  request.identifier = static_cast<int>(number);
  request.message = message->get<std::string>();
  if (auto name = value.find("Name"); name != value.end() && name->is_string()) {
    request.name = name->get<std::string>();
  }
  return request;
}

// One TCP connection. Touched only on the server's thread.
struct Conn {
  // The close timer shares the socket's executor, so its handler runs on the server thread with
  // the rest of the connection state.
  Conn(int number, tcp::socket s) : id(number), sock(std::move(s)), close_timer(sock.get_executor()) {}

  int id;
  tcp::socket sock;
  net::steady_timer close_timer;
  bool request_read = false;  // the HTTP request is in
  bool upgraded = false;
  bool close_sent = false;
  bool close_received = false;
  bool ended = false;
  // True while a write_loop coroutine owns the queue. It keeps a second writer from starting and
  // interleaving bytes.
  bool writing = false;
  // Set when a half-close is asked for during a write. write_loop performs the half-close after
  // the queue drains, so queued bytes such as a close frame go out before the FIN.
  bool shutdown_after_write = false;
  std::deque<std::string> out;
};

// A reply kept back by `held`. The weak pointer lets release_held skip connections that have ended
// without keeping them alive.
struct Held {
  std::weak_ptr<Conn> conn;
  std::string bytes;
  int copies = 1;
};

class Server final : public FakeRconServer {
 public:
  // The io_context is declared before the acceptor, so it is built first and the acceptor can be
  // bound to it here.
  explicit Server(FakeRconOptions options)
      : indent_(options.json_indent),
        password_(std::move(options.password)),
        mode_(options.mode),
        status_(options.http_status),
        acceptor_(io_) {
    // The default reply is set here and not in the initializer, because FakeReply is built with
    // designated initializers.
    default_reply_ = FakeReply{.message = "Command not found: {command}"};
    error_code ec;
    const auto address = net::ip::make_address(options.bind_address, ec);
    if (ec) throw std::runtime_error("fake rcon: bad bind address " + options.bind_address);
    const tcp::endpoint endpoint(address, options.port);
    // Each step runs only if the previous one succeeded, so the error reported is the first
    // failure.
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
      throw std::runtime_error("fake rcon: cannot listen on " + options.bind_address + ": " + ec.message());
    // With port 0 the OS picks a free port, and the real one is read back here.
    port_ = acceptor_.local_endpoint().port();
    // The accept loop is queued before the thread starts, so run() has work and does not return at
    // once.
    net::co_spawn(io_, accept_loop(), net::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  ~Server() override {
    // The acceptor and sockets are touched only on the server thread, so closing them is posted
    // there. Stopping the context ends run() and lets join return.
    net::post(io_, [this] {
      error_code ec;
      acceptor_.close(ec);
      for (auto& [id, conn] : conns_) conn->sock.close(ec);
      io_.stop();
    });
    thread_.join();
    // After the join no handler can run, so the connections and held replies can be released on
    // the calling thread.
    conns_.clear();
    held_.clear();
  }

  std::uint16_t port() const override { return port_; }

  void set_password(std::string password) override {
    std::lock_guard lock(mu_);
    password_ = std::move(password);
  }

  void set_handshake(HandshakeMode mode, int http_status) override {
    std::lock_guard lock(mu_);
    mode_ = mode;
    status_ = http_status;
  }

  // Wraps the single reply in a list, so both overloads store the same shape and replace earlier
  // replies for that command.
  void on_command(std::string command, FakeReply reply) override {
    std::vector<FakeReply> replies;
    replies.push_back(std::move(reply));
    on_command(std::move(command), std::move(replies));
  }

  void on_command(std::string command, std::vector<FakeReply> replies) override {
    std::lock_guard lock(mu_);
    exact_[std::move(command)] = std::move(replies);
  }

  void on_prefix(std::string prefix, FakeReply reply) override {
    std::lock_guard lock(mu_);
    prefixes_[std::move(prefix)] = std::move(reply);
  }

  void set_default_reply(std::optional<FakeReply> reply) override {
    std::lock_guard lock(mu_);
    default_reply_ = std::move(reply);
  }

  void set_hook(FakeRconHook hook) override {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }

  void clear_replies() override {
    std::lock_guard lock(mu_);
    exact_.clear();
    prefixes_.clear();
    hook_ = nullptr;
  }

  int release_held() override {
    // Connection state lives on the server thread, so the work runs there and the caller blocks
    // until it returns.
    return on_io([this] {
      int sent = 0;
      // The list is moved out and emptied first, so held_ is left empty before any bytes are
      // queued.
      auto held = std::move(held_);
      held_.clear();
      for (auto& h : held) {
        if (auto conn = h.conn.lock()) {
          // Each copy counts as one frame sent, and only when enqueue accepted it.
          for (int i = 0; i < h.copies; ++i) sent += enqueue(conn, h.bytes, false) ? 1 : 0;
        }
      }
      return sent;
    });
  }

  int push(FakeMessage message, std::optional<int> to) override {
    // The indent chosen at construction shapes every frame's JSON text.
    return send_to(message_bytes(fake_message_text(message, indent_)), to);
  }

  int push_console(std::string line, std::string type, std::optional<int> to) override {
    return push(FakeMessage{.message = std::move(line), .identifier = 0, .type = std::move(type)}, to);
  }

  int push_chat(FakeChat chat, std::optional<int> to) override {
    // The chat JSON becomes the string value of Message, so it is encoded twice on the wire.
    return push(FakeMessage{.message = fake_chat_text(chat, indent_), .identifier = -1, .type = "Chat"}, to);
  }

  int push_burst(int count, std::string line, std::string type, std::optional<int> to) override {
    return send_to(fake_burst_bytes(count, line, type, indent_), to);
  }

  int push_fragmented(FakeMessage message, std::size_t fragment, std::optional<int> to) override {
    // Clamping to 1 keeps message_frames from dividing by zero when the fragment size is 0.
    return send_to(message_frames(fake_message_text(message, indent_), std::max<std::size_t>(fragment, 1)), to);
  }

  int push_raw_text(std::string text, std::optional<int> to) override {
    return send_to(frame_bytes(1, text), to);
  }

  int push_binary(std::string bytes, std::optional<int> to) override {
    return send_to(frame_bytes(2, bytes), to);
  }

  int push_frame(int opcode, std::string payload, bool fin, std::optional<int> to) override {
    return send_to(frame_bytes(opcode, payload, fin), to);
  }

  int push_bytes(std::string bytes, std::optional<int> to) override {
    return on_io([&] {
      int count = 0;
      // Without `to`, only upgraded connections get the bytes. With `to`, the chosen connection is
      // included even before its upgrade, and enqueue then only requires that its HTTP request was
      // read.
      for (auto& conn : targets(to, !to.has_value())) count += enqueue(conn, bytes, true) ? 1 : 0;
      return count;
    });
  }

  int close(FakeClose frame, std::optional<int> to) override {
    // The payload is built before switching threads. The lambda captures it by reference, which is
    // allowed because on_io blocks until the lambda returns.
    const std::string payload = close_payload(frame);
    return on_io([&] {
      int count = 0;
      for (auto& conn : targets(to, true)) {
        // A connection that already sent its close frame is skipped and not counted, so calling
        // close twice sends only one frame.
        if (conn->close_sent) continue;
        send_close(conn, payload);
        ++count;
      }
      return count;
    });
  }

  int drop(std::optional<int> to, bool reset) override {
    return on_io([&] {
      int count = 0;
      // Unlike pushes, a drop also reaches connections still in the handshake.
      for (auto& conn : targets(to, false)) {
        error_code ec;
        if (reset) {
          // A linger time of zero makes the close in end_connection reset the connection instead
          // of ending it with a FIN.
          conn->sock.set_option(net::socket_base::linger(true, 0), ec);
          end_connection(conn);
        } else {
          // An orderly drop only half-closes. The connection stays listed and keeps reading until
          // the client ends it.
          conn->sock.shutdown(tcp::socket::shutdown_send, ec);
        }
        ++count;
      }
      return count;
    });
  }

  std::vector<FakeRequest> requests() const override {
    std::lock_guard lock(mu_);
    return requests_;
  }

  std::vector<FakeFrame> frames() const override {
    std::lock_guard lock(mu_);
    return frames_;
  }

  std::vector<FakeHandshake> handshakes() const override {
    std::lock_guard lock(mu_);
    return handshakes_;
  }

  FakeRconStats stats() const override {
    std::lock_guard lock(mu_);
    return stats_;
  }

  bool wait_until(const std::function<bool(const FakeRconStats&)>& done,
                  std::chrono::milliseconds timeout) const override {
    std::unique_lock lock(mu_);
    // observe notifies after every stats change, so the predicate is checked again each time a
    // counter moves.
    return cv_.wait_for(lock, timeout, [&] { return done(stats_); });
  }

 private:
  // Runs `f` on the server's thread and returns its result; inline when already there.
  template <class F>
  auto on_io(F&& f) -> decltype(f()) {
    // Calls made from the server thread, such as from a hook, run inline, since posting and then
    // waiting would block the only thread that could run the task.
    if (io_.get_executor().running_in_this_thread()) return f();
    std::packaged_task<decltype(f())()> task(std::forward<F>(f));
    auto result = task.get_future();
    // Capturing the task by reference is allowed because result.get() below keeps this frame alive
    // until the task has run.
    net::post(io_, [&task] { task(); });
    return result.get();
  }

  int send_to(std::string bytes, std::optional<int> to) {
    return on_io([&] {
      int count = 0;
      // One prebuilt byte string is copied into each connection's queue, and the count covers only
      // connections that accepted it.
      for (auto& conn : targets(to, true)) count += enqueue(conn, bytes, false) ? 1 : 0;
      return count;
    });
  }

  // Open connections: the one numbered `to`, or all of them (only upgraded ones if asked).
  std::vector<std::shared_ptr<Conn>> targets(std::optional<int> to, bool upgraded_only) {
    std::vector<std::shared_ptr<Conn>> out;
    for (auto& [id, conn] : conns_) {
      if (to && id != *to) continue;
      if (upgraded_only && !conn->upgraded) continue;
      out.push_back(conn);
    }
    return out;
  }

  // Applies a change to shared state under the mutex, then wakes wait_until callers after
  // releasing it.
  template <class Update>
  void observe(Update&& update) {
    {
      std::lock_guard lock(mu_);
      update();
    }
    cv_.notify_all();
  }

  // Queues bytes for writing. Frames go only to upgraded connections that sent no close frame;
  // raw bytes go to any open connection whose request was read.
  bool enqueue(const std::shared_ptr<Conn>& conn, std::string bytes, bool raw) {
    if (conn->ended) return false;
    // For example, a text push to a connection that sent its close frame returns false, while
    // push_bytes to a silent connection succeeds once its request has been read.
    if (raw ? !conn->request_read : (!conn->upgraded || conn->close_sent)) return false;
    conn->out.push_back(std::move(bytes));
    if (!conn->writing) {
      conn->writing = true;
      // Starts a writer only when none is running. A running writer picks up bytes added meanwhile
      // on its next pass.
      net::co_spawn(io_, write_loop(conn), net::detached);
    }
    return true;
  }

  void shutdown_send(const std::shared_ptr<Conn>& conn) {
    if (conn->writing) {
      conn->shutdown_after_write = true;
      return;
    }
    error_code ec;
    conn->sock.shutdown(tcp::socket::shutdown_send, ec);
  }

  void send_close(const std::shared_ptr<Conn>& conn, std::string_view payload) {
    // The frame is queued before close_sent is set, because enqueue refuses frames once close_sent
    // is true.
    enqueue(conn, frame_bytes(8, payload), false);
    conn->close_sent = true;
    conn->close_timer.expires_after(kCloseWait);
    // end_connection cancels this timer, and a cancelled wait reports an error, so an already
    // ended connection is not ended twice.
    conn->close_timer.async_wait([this, conn](error_code ec) {
      if (!ec) end_connection(conn);
    });
  }

  void end_connection(const std::shared_ptr<Conn>& conn) {
    // Several paths can end a connection: the close timer, drop, a read error and a failed
    // handshake. The flag makes every call after the first do nothing.
    if (conn->ended) return;
    conn->ended = true;
    error_code ec;
    conn->sock.close(ec);
    conn->close_timer.cancel();
    conn->out.clear();
    // Removing the connection from the map stops new targeting. Coroutines still holding the
    // shared pointer see `ended` and stop.
    conns_.erase(conn->id);
    // Only upgraded connections were counted in open, so only they decrement it, keeping the count
    // in step.
    if (conn->upgraded) observe([&] { --stats_.open; });
  }

  net::awaitable<void> accept_loop() {
    for (;;) {
      error_code ec;
      tcp::socket sock = co_await acceptor_.async_accept(net::redirect_error(net::use_awaitable, ec));
      if (ec) {
        // Once the acceptor is closed at destruction, accepting stops. Other accept errors are
        // skipped and accepting goes on.
        if (!acceptor_.is_open()) co_return;
        continue;
      }
      sock.set_option(tcp::no_delay(true), ec);
      // The pre-increment numbers connections 1, 2, 3 and so on, in the order they were accepted.
      auto conn = std::make_shared<Conn>(++next_id_, std::move(sock));
      conns_[conn->id] = conn;
      observe([&] { ++stats_.connections; });
      net::co_spawn(io_, serve(conn), net::detached);
    }
  }

  net::awaitable<void> serve(std::shared_ptr<Conn> conn) {
    error_code ec;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    co_await http::async_read(conn->sock, buffer, req, net::redirect_error(net::use_awaitable, ec));
    // The connection may have been dropped while the request was still being read.
    if (ec || conn->ended) {
      end_connection(conn);
      co_return;
    }
    conn->request_read = true;

    FakeHandshake handshake;
    handshake.connection = conn->id;
    handshake.method = std::string(req.method_string());
    handshake.target = std::string(req.target());
    for (const auto& field : req) {
      handshake.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    if (!handshake.target.empty() && handshake.target.front() == '/') {
      // The password is the target after the leading slash, percent-decoded. A target without a
      // slash leaves it empty.
      handshake.password = percent_decode(std::string_view(handshake.target).substr(1));
    }
    int status = 0;
    {
      std::lock_guard lock(mu_);
      handshake.answer = mode_;
      // The password is checked only in normal mode. A mismatch or a target without a leading
      // slash turns the answer into refuse_password, which is recorded in the handshake.
      if (mode_ == HandshakeMode::normal &&
          (handshake.target.empty() || handshake.target.front() != '/' || handshake.password != password_)) {
        handshake.answer = HandshakeMode::refuse_password;
      }
      status = status_;
    }
    const HandshakeMode decision = handshake.answer;
    observe([&] {
      handshakes_.push_back(std::move(handshake));
      ++stats_.handshakes;
    });

    switch (decision) {
      case HandshakeMode::refuse_password:
        co_await net::async_write(conn->sock, net::buffer(kRefusedBytes.data(), kRefusedBytes.size()),
                                  net::redirect_error(net::use_awaitable, ec));
        conn->sock.shutdown(tcp::socket::shutdown_send, ec);
        end_connection(conn);
        co_return;
      case HandshakeMode::http_status: {
        http::response<http::string_body> res;
        res.version(11);
        // prepare_payload sets a zero Content-Length for the empty body, and the Connection header
        // announces the close that follows.
        res.result(static_cast<unsigned>(status));
        res.set(http::field::connection, "close");
        res.prepare_payload();
        co_await http::async_write(conn->sock, res, net::redirect_error(net::use_awaitable, ec));
        conn->sock.shutdown(tcp::socket::shutdown_send, ec);
        end_connection(conn);
        co_return;
      }
      case HandshakeMode::close_before_answer:
        conn->sock.shutdown(tcp::socket::shutdown_send, ec);
        end_connection(conn);
        co_return;
      case HandshakeMode::silent:
        // Say nothing; only notice when the client gives up.
        for (;;) {
          char sink[512];
          // The bytes are discarded. The loop ends only when a read fails, which includes the
          // client closing its side.
          co_await conn->sock.async_read_some(net::buffer(sink), net::redirect_error(net::use_awaitable, ec));
          if (ec) break;
        }
        end_connection(conn);
        co_return;
      case HandshakeMode::normal:
        break;
    }

    // Beast checks the upgrade request and writes the 101 answer; the socket then comes back.
    {
      // The stream takes the socket for the duration of the accept. It is handed back afterwards
      // so frames can be read and written by hand.
      websocket::stream<tcp::socket> ws(std::move(conn->sock));
      co_await ws.async_accept(req, net::redirect_error(net::use_awaitable, ec));
      conn->sock = std::move(ws.next_layer());
    }
    if (ec || conn->ended) {
      conn->sock.close(ec);  // a drop() meanwhile found no socket to close
      end_connection(conn);
      co_return;
    }
    conn->upgraded = true;
    observe([&] {
      ++stats_.sessions;
      ++stats_.open;
    });
    // The HTTP read may have pulled in bytes past the request, which are the start of the client's
    // first frames. They seed the frame reader so nothing is lost.
    const auto leftover = buffer.data();
    std::string in(static_cast<const char*>(leftover.data()), leftover.size());
    co_await read_frames(conn, std::move(in));
    end_connection(conn);
  }

  // Reads client frames until EOF or an error. Frames from the client are masked.
  net::awaitable<void> read_frames(std::shared_ptr<Conn> conn, std::string in) {
    std::string message;
    int message_opcode = 0;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
      // Take every complete frame in the buffer.
      std::size_t pos = 0;
      for (;;) {
        // Parsing stops whenever a header or payload is incomplete, and the unread bytes stay in
        // the buffer until the next read.
        const std::size_t have = in.size() - pos;
        if (have < 2) break;
        const auto b0 = static_cast<unsigned char>(in[pos]);
        const auto b1 = static_cast<unsigned char>(in[pos + 1]);
        const bool masked = (b1 & 0x80) != 0;
        std::uint64_t length = b1 & 0x7F;
        std::size_t header = 2;
        if (length == 126) {
          if (have < 4) break;
          // For example, the length bytes 0x01 0x2C give a length of 300.
          length = (static_cast<unsigned char>(in[pos + 2]) << 8) | static_cast<unsigned char>(in[pos + 3]);
          header = 4;
        } else if (length == 127) {
          if (have < 10) break;
          length = 0;
          for (int i = 0; i < 8; ++i) length = (length << 8) | static_cast<unsigned char>(in[pos + 2 + i]);
          header = 10;
        }
        // Checking the length first also keeps header plus length from overflowing in the size
        // test below.
        if (length > kMaxFrame) co_return;
        const std::size_t mask_at = pos + header;
        if (masked) header += 4;
        if (have < header + length) break;
        std::string payload = in.substr(pos + header, length);
        if (masked) {
          // Each payload byte is XORed with the mask byte at its position modulo 4.
          for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= in[mask_at + (i % 4)];
        }
        pos += header + length;

        const bool fin = (b0 & 0x80) != 0;
        const int opcode = b0 & 0x0F;
        // Continuation frames, and text or binary frames without FIN, build up `message`. A new
        // text or binary start resets it, and control frames go to the else branch, so a ping
        // between fragments leaves the message intact.
        if (opcode == 0 || ((opcode == 1 || opcode == 2) && !fin)) {
          if (opcode != 0) {
            message_opcode = opcode;
            message.clear();
          }
          message += payload;
          if (!fin) continue;
          deliver(conn, message_opcode, std::move(message));
          // Clearing after the move leaves the moved-from string empty before the next message
          // starts.
          message.clear();
        } else {
          deliver(conn, opcode, std::move(payload));
        }
        // A delivered close or a hook may have ended the connection, so frames still in the buffer
        // are dropped.
        if (conn->ended) co_return;
      }
      in.erase(0, pos);

      error_code ec;
      const std::size_t n = co_await conn->sock.async_read_some(net::buffer(chunk),
                                                                net::redirect_error(net::use_awaitable, ec));
      if (ec || conn->ended) co_return;
      in.append(chunk.data(), n);
    }
  }

  void deliver(const std::shared_ptr<Conn>& conn, int opcode, std::string payload) {
    std::optional<FakeRequest> request;
    // Only text frames that arrive before a close frame are read as requests. Every frame is still
    // recorded in frames_.
    if (opcode == 1 && !conn->close_received) request = parse_request(conn->id, payload);
    // The first two payload bytes hold the close code, if the client sent one. A shorter payload
    // yields what is there, possibly nothing.
    const std::string close_code = opcode == 8 ? payload.substr(0, 2) : std::string();
    observe([&] {
      frames_.push_back(FakeFrame{conn->id, opcode, std::move(payload)});
      ++stats_.frames;
      if (request) {
        requests_.push_back(*request);
        ++stats_.requests;
      }
    });
    if (opcode == 8 && !conn->close_received) {
      conn->close_received = true;
      if (!conn->close_sent) send_close(conn, close_code);  // echo the code, as servers do
      // After answering a close, the server half-closes once its queue drains. The connection
      // itself ends when the client closes or the close timer fires.
      shutdown_send(conn);
    }
    // Pings (9) are never answered, like the game server.
    if (request) answer(conn, *request);
  }

  void answer(const std::shared_ptr<Conn>& conn, const FakeRequest& request) {
    if (!request.parsed) return;
    FakeRconHook hook;
    {
      std::lock_guard lock(mu_);
      // The hook is copied under the lock and called without it, so it can call server methods
      // that take the mutex.
      hook = hook_;
    }
    std::optional<std::vector<FakeReply>> replies;
    if (hook) replies = hook(request);
    if (!replies) {
      std::lock_guard lock(mu_);
      if (auto it = exact_.find(request.message); it != exact_.end()) {
        // The stored list is copied, so replies changed later do not affect this answer.
        replies = it->second;
      } else {
        const FakeReply* best = nullptr;
        std::size_t best_length = 0;
        for (const auto& [prefix, reply] : prefixes_) {
          // The longest matching prefix wins. For example, with "ser" and "server." both set,
          // "server.hostname" is answered by "server.".
          if (request.message.starts_with(prefix) && (!best || prefix.size() > best_length)) {
            best = &reply;
            best_length = prefix.size();
          }
        }
        if (best) {
          replies = std::vector<FakeReply>{*best};
        } else if (default_reply_) {
          FakeReply reply = *default_reply_;
          reply.message = replace_all(reply.message, "{command}", request.message);
          replies = std::vector<FakeReply>{std::move(reply)};
        }
      }
    }
    if (!replies) return;
    for (const auto& reply : *replies) {
      // A copies value of zero or less sends nothing for that reply.
      if (reply.copies <= 0) continue;
      FakeMessage message{.message = reply.message,
                          .identifier = reply.identifier.value_or(request.identifier),
                          .type = reply.type,
                          .stacktrace = reply.stacktrace};
      const std::string text = fake_message_text(message, indent_);
      // A reply's own frame size cuts it into fragments of that size. Otherwise it goes out whole
      // up to 16 MiB, as pushes do.
      std::string bytes = reply.frame_bytes > 0 ? message_frames(text, reply.frame_bytes) : message_bytes(text);
      if (reply.held) {
        held_.push_back(Held{conn, std::move(bytes), reply.copies});
      } else if (reply.delay.count() <= 0) {
        for (int i = 0; i < reply.copies; ++i) enqueue(conn, bytes, false);
      } else {
        // The delay runs in its own coroutine, so later replies in the list, and other
        // connections, are not held up.
        net::co_spawn(io_, send_later(conn, reply.delay, std::move(bytes), reply.copies), net::detached);
      }
    }
  }

  net::awaitable<void> send_later(std::weak_ptr<Conn> weak, std::chrono::milliseconds delay,
                                  std::string bytes, int copies) {
    // The timer's result is ignored. A connection that has ended by the time it fires is skipped
    // through the weak pointer.
    net::steady_timer timer(io_);
    timer.expires_after(delay);
    error_code ec;
    co_await timer.async_wait(net::redirect_error(net::use_awaitable, ec));
    if (auto conn = weak.lock()) {
      for (int i = 0; i < copies; ++i) enqueue(conn, bytes, false);
    }
  }

  // Writes queued bytes in batches until the queue is empty.
  net::awaitable<void> write_loop(std::shared_ptr<Conn> conn) {
    error_code ec;
    while (!conn->out.empty() && !conn->ended) {
      std::string batch;
      // Everything queued so far is joined into one write, so frames queued together reach the
      // socket in order with nothing between them.
      for (auto& piece : conn->out) batch += piece;
      conn->out.clear();
      co_await net::async_write(conn->sock, net::buffer(batch), net::redirect_error(net::use_awaitable, ec));
      if (ec) {
        // After a write error the rest of the queue is dropped, since the socket can no longer
        // carry it.
        conn->out.clear();
        break;
      }
    }
    conn->writing = false;
    if (conn->shutdown_after_write && !conn->ended) {
      conn->shutdown_after_write = false;
      conn->sock.shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  // Set once at construction and read from any thread without the lock.
  const int indent_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  // Guarded by mu_.
  std::string password_;
  HandshakeMode mode_;
  int status_;
  std::map<std::string, std::vector<FakeReply>> exact_;
  std::map<std::string, FakeReply> prefixes_;
  std::optional<FakeReply> default_reply_;
  FakeRconHook hook_;
  std::vector<FakeRequest> requests_;
  std::vector<FakeFrame> frames_;
  std::vector<FakeHandshake> handshakes_;
  FakeRconStats stats_;

  // The io_context outlives everything below, which its handlers may still hold.
  net::io_context io_;
  // Touched only on the server thread after construction.
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  // Server thread only.
  std::map<int, std::shared_ptr<Conn>> conns_;
  std::vector<Held> held_;
  // Numbering starts from 1 because the counter is incremented before use.
  int next_id_ = 0;
  std::thread thread_;
};

}  // namespace

// The server is listening and its thread is running before this returns.
std::unique_ptr<FakeRconServer> FakeRconServer::create(FakeRconOptions options) {
  return std::make_unique<Server>(std::move(options));
}

std::string fake_burst_bytes(int count, std::string_view line, std::string_view type, int indent) {
  std::string bytes;
  for (int n = 1; n <= count; ++n) {
    FakeMessage message{.message = replace_all(std::string(line), "{n}", std::to_string(n)), .type = std::string(type)};
    // Each line is written as a single frame with no 16 MiB split, because frame_bytes is called
    // directly.
    bytes += frame_bytes(1, fake_message_text(message, indent));
  }
  return bytes;
}

std::string fake_message_text(const FakeMessage& message, int indent) {
  // ordered_json keeps keys in insertion order, so every frame lists Message, Identifier, Type and
  // Stacktrace in that order.
  nlohmann::ordered_json value;
  value["Message"] = message.message;
  value["Identifier"] = message.identifier;
  value["Type"] = message.type;
  if (message.stacktrace) {
    value["Stacktrace"] = *message.stacktrace;
  } else {
    // With no stacktrace the field is written as JSON null. The default empty string is written as
    // "".
    value["Stacktrace"] = nullptr;
  }
  return dump(value, indent);
}

std::string fake_chat_text(const FakeChat& chat, int indent) {
  nlohmann::ordered_json value;
  value["Channel"] = chat.channel;
  value["Message"] = chat.message;
  value["UserId"] = chat.user_id;
  value["Username"] = chat.username;
  value["Color"] = chat.color;
  value["Time"] = chat.time;
  // The same dump settings apply, so the indent and UTF-8 handling match those of message frames.
  return dump(value, indent);
}

}  // namespace brimvale::test
