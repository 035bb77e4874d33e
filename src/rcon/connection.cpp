// One open WebRcon connection: opening it (Beast's HTTP for the upgrade), its reader and writer
// tasks on the raw socket, and the request/reply exchange. The only translation unit of the
// client that includes Beast.
#include "rcon/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/crash.hpp"
#include "platform/lane.hpp"
#include "platform/one_shot.hpp"
#include "platform/runtime.hpp"
#include "platform/unbounded_queue.hpp"
#include "platform/unicode.hpp"
#include "rcon/connect_detail.hpp"
#include "rcon/ws_frames.hpp"

namespace brimvale::rcon {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
// What the server may send: a message of at most 64 MiB, in frames of at most 16 MiB each.
constexpr std::size_t max_message_size = 64 * 1024 * 1024;
constexpr std::size_t max_frame_size = 16 * 1024 * 1024;

// What waits for the writer: a request, a control frame, or the word that the last holder of the
// connection has let it go.
struct OutgoingFrame {
  enum class Kind { text, close, pong, released };
  Kind kind = Kind::text;
  std::string payload;  // the request text, the Close payload or the Pong payload
};

// The socket and what the reader and the writer tell each other. Touched only on the
// connection's strand, where both tasks run.
struct Wire {
  explicit Wire(tcp::socket s) : socket(std::move(s)), close_wait(socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer close_wait;  // after our Close: how long the server may take to answer it
  bool close_sent = false;
  bool reader_ended = false;
  bool socket_failed = false;  // a read failed or met the end: nothing more can be sent
};

struct PendingEntry {
  std::uint64_t serial = 0;
  platform::OneShotSender<RconMessage> reply;
};

// Requests waiting for their reply, by Identifier. The lock is held only for one map operation.
struct PendingMap {
  std::mutex mutex;
  std::unordered_map<std::int32_t, PendingEntry> entries;
  std::uint64_t next_serial = 0;
  bool reader_ended = false;  // no reply can come any more: new requests fail at once

  // Takes the entry out, if `serial` matches (0 takes any).
  std::optional<PendingEntry> take(std::int32_t id, std::uint64_t serial = 0) {
    std::lock_guard lock(mutex);
    auto it = entries.find(id);
    if (it == entries.end() || (serial != 0 && it->second.serial != serial)) return std::nullopt;
    PendingEntry entry = std::move(it->second);
    entries.erase(it);
    return entry;
  }
};

}  // namespace

struct ConnectionState {
  platform::QueueSender<OutgoingFrame> outgoing;
  std::shared_ptr<PendingMap> pending;
};

// ---- the exchange -------------------------------------------------------------------------

RconConnection::RconConnection(std::shared_ptr<ConnectionState> state) : state_(std::move(state)) {}
// The last holder lets go: the writer closes the WebSocket (unless a Close went out already) and ends.
RconConnection::~RconConnection() { state_->outgoing.send(OutgoingFrame{OutgoingFrame::Kind::released, {}}); }

std::int32_t RconConnection::take_identifier() {
  for (;;) {
    std::int32_t id = next_identifier_.fetch_add(1);
    // fetch_add wraps past the largest value; the numbering then starts again at 1000.
    if (id > 0) return id;
    next_identifier_.store(1000);
  }
}

void RconConnection::queue_close() { state_->outgoing.send(OutgoingFrame{OutgoingFrame::Kind::close, {}}); }

asio::awaitable<RconResult<RconMessage>> RconConnection::send_command(std::string command,
                                                                      std::uint64_t timeout_ms) {
  const std::int32_t id = take_identifier();
  auto [reply_tx, reply_rx] = platform::make_one_shot<RconMessage>();
  std::uint64_t serial;
  std::optional<PendingEntry> replaced;
  {
    std::lock_guard lock(state_->pending->mutex);
    // Nobody would ever answer it: the reader has emptied the map and ended.
    if (state_->pending->reader_ended) co_return RconError::not_connected();
    serial = ++state_->pending->next_serial;
    auto [it, inserted] = state_->pending->entries.try_emplace(id);
    if (!inserted) replaced = std::move(it->second);
    it->second = PendingEntry{serial, std::move(reply_tx)};
  }
  replaced.reset();  // the older waiter on this Identifier ends with NotConnected

  // The writer may run on this thread at once: nothing is locked here.
  if (!state_->outgoing.send(OutgoingFrame{OutgoingFrame::Kind::text, request_text(id, command)},
                             platform::WakeMode::run_inline)) {
    state_->pending->take(id, serial);
    co_return RconError::not_connected();
  }

  auto outcome = co_await reply_rx.receive_until(platform::deadline_after_ms(timeout_ms));
  if (outcome.value) co_return std::move(*outcome.value);
  if (outcome.timed_out) {
    state_->pending->take(id, serial);
    co_return RconError::timed_out();
  }
  co_return RconError::not_connected();
}

// ---- addresses and errors -----------------------------------------------------------------

namespace detail {

void ipv4_first(std::vector<tcp::endpoint>& addresses) {
  std::stable_partition(addresses.begin(), addresses.end(),
                        [](const tcp::endpoint& e) { return e.address().is_v4(); });
}

void drop_adjacent_duplicates(std::vector<tcp::endpoint>& addresses) {
  auto same = [](const tcp::endpoint& a, const tcp::endpoint& b) {
    if (a != b) return false;
    if (a.address().is_v6()) {
      // Same address and port; the scope must match too (the flow label is not kept by Asio).
      return a.address().to_v6().scope_id() == b.address().to_v6().scope_id();
    }
    return true;
  };
  addresses.erase(std::unique(addresses.begin(), addresses.end(), same), addresses.end());
}

boost::system::error_code check_upgrade_answer(const http::response<http::string_body>& response,
                                               std::string_view key) {
  auto contains = [](std::string_view list, std::string_view token) {
    return http::token_list{list}.exists(token);
  };
  if (response.result() != http::status::switching_protocols) return websocket::error::upgrade_declined;
  if (response.version() != 11) return websocket::error::bad_http_version;
  auto connection = response.find(http::field::connection);
  if (connection == response.end()) return websocket::error::no_connection;
  if (!contains(connection->value(), "upgrade")) return websocket::error::no_connection_upgrade;
  auto upgrade = response.find(http::field::upgrade);
  if (upgrade == response.end()) return websocket::error::no_upgrade;
  if (!contains(upgrade->value(), "websocket")) return websocket::error::no_upgrade_websocket;
  auto accept = response.find(http::field::sec_websocket_accept);
  if (accept == response.end()) return websocket::error::no_sec_accept;
  websocket::detail::sec_ws_accept_type expected;
  websocket::detail::make_sec_ws_accept(expected, key);
  if (std::string_view(expected.data(), expected.size()) != accept->value()) return websocket::error::bad_sec_accept;
  return {};
}

std::string host_for_resolution(std::string_view host) {
  std::string h = platform::trim_unicode(host);
  std::size_t start = h.find_first_not_of('[');
  if (start == std::string::npos) return {};
  std::size_t end = h.find_last_not_of(']');
  return h.substr(start, end - start + 1);
}

RconError describe_connect_error(const boost::system::error_code& ec, unsigned http_status) {
  if (ec == websocket::error::closed) return RconError::password_refused();
  if (ec == asio::error::connection_refused) return RconError::other(std::string(connect_refused_text));
  if (ec == beast::error::timeout) return RconError::other(std::string(connect_timeout_text));
  if (ec == websocket::error::upgrade_declined) {
    if (http_status == 401 || http_status == 403) return RconError::password_refused();
    return RconError::other(http_status_text(http_status));
  }
  if (ec == http::error::buffer_overflow || ec == http::error::header_limit ||
      ec == http::error::body_limit) {
    return RconError::other("Space limit exceeded: " + ec.message());
  }
  // The stream ended before the handshake finished, or the answer was not HTTP at all (a game
  // server refuses a wrong password by writing a bare close frame instead of its answer).
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category() ||
      ec == asio::error::eof) {
    return RconError::password_refused();
  }
  if (ec.category() == websocket::make_error_code(websocket::error::closed).category()) {
    return RconError::other("WebSocket protocol error: " + ec.message());
  }
  return RconError::other("IO error: " + ec.message());
}

}  // namespace detail

std::string http_status_text(unsigned status) {
  auto known = http::int_to_status(status);
  // Beast also names a few codes that no standard defines (nginx's 444 and 499, 599).
  const bool registered = known != http::status::unknown && status != 444 && status != 499 && status != 599;
  std::string_view phrase = !registered ? std::string_view("<unknown status code>")
                                        : std::string_view(http::obsolete_reason(known));
  return fmt::format("server answered with HTTP {} {}", status, phrase);
}

std::string encode_password(std::string_view password) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : password) {
    const auto c = static_cast<unsigned char>(ch);
    const bool encode = c <= 0x20 || c == 0x7F || c >= 0x80 || c == '"' || c == '#' || c == '%' || c == '/' ||
                        c == '<' || c == '>' || c == '?' || c == '\\' || c == '^' || c == '`' || c == '{' ||
                        c == '|' || c == '}';
    if (encode) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

namespace {

std::string url_host(std::string_view host) {
  std::string trimmed = platform::trim_unicode(host);
  if (trimmed.find(':') != std::string::npos && !trimmed.starts_with('[')) return "[" + trimmed + "]";
  return trimmed;
}

}  // namespace

std::string webrcon_url(std::string_view host, std::uint16_t port, std::string_view password) {
  return fmt::format("ws://{}:{}/{}", url_host(host), port, encode_password(password));
}

// ---- the two tasks ------------------------------------------------------------------------

namespace {

constexpr auto closing_handshake_limit = std::chrono::seconds(8);

std::string read_end_reason(const boost::system::error_code& ec, bool close_sent) {
  // Our Close went out and the server ended the connection (or did not answer in time): the
  // same end as a close the server started.
  if (close_sent && (ec == asio::error::eof || ec == asio::error::operation_aborted ||
                     ec == asio::error::bad_descriptor || ec == asio::error::connection_reset)) {
    return "Server closed the connection.";
  }
  if (ec == asio::error::eof) return "Connection lost: the server ended the connection without closing it";
  if (ec.category() == websocket::make_error_code(websocket::error::closed).category()) {
    return fmt::format("Connection lost: WebSocket protocol error: {}", ec.message());
  }
  return fmt::format("Connection lost: IO error: {}", ec.message());
}

std::string close_reason(std::string_view payload) {
  if (payload.size() > 2) return fmt::format("Server closed the connection: {}", payload.substr(2));
  return "Server closed the connection.";
}

// The Close code sent before a connection is given up for a fault in what the server sent.
std::uint16_t fault_close_code(const boost::system::error_code& ec) {
  if (ec == websocket::error::bad_frame_payload || ec == websocket::error::bad_close_payload) return 1007;
  if (ec == websocket::error::message_too_big) return 1009;
  return 1002;
}

// Reads whatever the socket has in one go and handles every frame in it before waiting again:
// one wake-up for many console lines. Each text frame is read as a message where it lies.
asio::awaitable<void> reader_loop(std::shared_ptr<Wire> wire, ws::FrameReader frames,
                                  std::shared_ptr<PendingMap> pending, LinkEventSink sink,
                                  platform::QueueSender<OutgoingFrame> control) {
  std::string reason;
  for (bool reading = true; reading;) {
    boost::system::error_code fault;
    while (auto event = frames.next(fault)) {
      if (event->opcode == ws::Opcode::text) {
        auto message = read_rcon_message(event->payload);
        if (!message) continue;  // unreadable frames are dropped without a trace
        if (auto entry = pending->take(message->Identifier)) {
          // The waiting command goes on on this thread when it can, saving a hop between threads.
          entry->reply.send(std::move(*message), platform::WakeMode::run_inline);
          continue;
        }
        sink(LinkEvent{std::move(*message)});
      } else if (event->opcode == ws::Opcode::ping) {
        control.send(OutgoingFrame{OutgoingFrame::Kind::pong, std::string(event->payload)});
      } else if (event->opcode == ws::Opcode::close) {
        reason = close_reason(event->payload);
        // Answered with the same code, as the closing handshake asks (nothing when ours went out).
        control.send(OutgoingFrame{OutgoingFrame::Kind::close, std::string(event->payload.substr(0, 2))});
        reading = false;
        break;
      }
    }
    if (!reading) break;
    if (fault) {
      reason = fmt::format("Connection lost: WebSocket protocol error: {}", fault.message());
      control.send(OutgoingFrame{OutgoingFrame::Kind::close, ws::close_payload(fault_close_code(fault))});
      break;
    }
    frames.shrink();
    auto room = frames.prepare();
    auto [ec, n] = co_await wire->socket.async_read_some(asio::buffer(room.data(), room.size()), tuple_awaitable);
    if (ec) {
      reason = read_end_reason(ec, wire->close_sent);
      wire->socket_failed = true;
      break;
    }
    frames.commit(n);
  }
  wire->reader_ended = true;
  wire->close_wait.cancel();
  std::unordered_map<std::int32_t, PendingEntry> waiting;
  {
    std::lock_guard lock(pending->mutex);
    waiting.swap(pending->entries);
    pending->reader_ended = true;
  }
  waiting.clear();  // every waiting command ends with NotConnected before the end report
  sink(LinkEvent{LinkClosed{std::move(reason)}});
}

// Writes queued frames in order, everything that is ready in one system call, until a Close has
// gone out, the last holder has let the connection go, or a write fails.
asio::awaitable<void> writer_loop(std::shared_ptr<Wire> wire, platform::QueueReceiver<OutgoingFrame> frames) {
  constexpr std::size_t batch_limit = 1024 * 1024;
  ws::MaskSource masks;
  std::string batch;
  bool done = false;
  while (!done) {
    auto next = co_await frames.receive();
    if (!next) break;
    batch.clear();
    do {
      switch (next->kind) {
        case OutgoingFrame::Kind::text:
          ws::append_client_frame(batch, ws::Opcode::text, next->payload, masks.next());
          break;
        case OutgoingFrame::Kind::pong:
          ws::append_client_frame(batch, ws::Opcode::pong, next->payload, masks.next());
          break;
        case OutgoingFrame::Kind::close:
          ws::append_client_frame(batch, ws::Opcode::close, next->payload, masks.next());
          done = true;
          break;
        case OutgoingFrame::Kind::released:
          // Nobody holds the connection any more: close it, with an empty payload.
          ws::append_client_frame(batch, ws::Opcode::close, {}, masks.next());
          done = true;
          break;
      }
    } while (!done && batch.size() < batch_limit && (next = frames.try_receive()));
    if (wire->socket_failed && done) break;  // the connection has ended already: no Close to send
    if (done) wire->close_sent = true;
    // Straight into the socket when it takes the whole batch (the usual case): no completion to
    // hand back through the runtime, so no other worker is woken for it. What it does not take
    // now is written as the socket drains.
    boost::system::error_code ec;
    const std::size_t taken = wire->socket.write_some(asio::buffer(batch), ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) break;
    if (taken < batch.size()) {
      auto [rest_error, rest] =
          co_await asio::async_write(wire->socket, asio::buffer(batch.data() + taken, batch.size() - taken),
                                     tuple_awaitable);
      if (rest_error) break;
    }
  }
  frames.close();  // from here on send_command fails at once
  if (wire->close_sent && !wire->reader_ended) {
    // The reader waits for the server's answer to our Close, but not for ever.
    wire->close_wait.expires_after(closing_handshake_limit);
    auto [ec] = co_await wire->close_wait.async_wait(tuple_awaitable);
    if (!ec && !wire->reader_ended) {
      boost::system::error_code ignored;
      wire->socket.close(ignored);
    }
  }
}

template <class Body>
asio::awaitable<void> guarded(Body body) {
  try {
    co_await std::move(body);
  } catch (...) {
    panic_hook(failure_from_exception(std::current_exception(), std::source_location::current()));
  }
}

const std::string& timeout_text() {
  static const std::string text(connect_timeout_text);
  return text;
}

struct Resolved {
  boost::system::error_code error;
  std::vector<tcp::endpoint> addresses;
};

// Looks `name` up on the look-up lane, apart from store work, so a busy database never delays a
// connect. The attempt waits only until `deadline` and then leaves the look-up behind: a
// resolver that hangs must not hold the attempt past its limit.
asio::awaitable<std::optional<Resolved>> resolve_until(const std::string& name, std::uint16_t port,
                                                       std::chrono::steady_clock::time_point deadline) {
  auto [tx, rx] = platform::make_one_shot<Resolved>();
  auto sender = std::make_shared<platform::OneShotSender<Resolved>>(std::move(tx));
  auto lookup = [name, service = std::to_string(port), sender] {
    if (sender->closed()) return;  // the attempt gave up while this waited for a worker
    Resolved resolved;
    asio::io_context io;
    tcp::resolver resolver(io);
    auto found = resolver.resolve(name, service, resolved.error);
    if (!resolved.error) {
      for (const auto& entry : found) resolved.addresses.push_back(entry.endpoint());
    }
    sender->send(std::move(resolved));
  };
  platform::lookup_lane().post(std::move(lookup));
  auto outcome = co_await rx.receive_until(deadline);
  co_return std::move(outcome.value);
}

using TcpResult = RconResult<beast::tcp_stream>;

// A stream type constructible from anything makes the error side explicit.
TcpResult tcp_failure(RconError error) { return TcpResult(boost::system::in_place_error, std::move(error)); }

// Resolution and the address-by-address attempts, under one deadline.
asio::awaitable<TcpResult> connect_tcp(std::string_view host, std::uint16_t port,
                                       const ConnectTimeouts& timeouts) {
  const auto deadline = std::chrono::steady_clock::now() + timeouts.tcp_phase;
  auto executor = platform::default_runtime().make_strand();
  const std::string name = detail::host_for_resolution(host);

  std::vector<tcp::endpoint> addresses;
  boost::system::error_code parse_error;
  auto literal = asio::ip::make_address(name, parse_error);
  if (!parse_error) {
    addresses.emplace_back(literal, port);
  } else {
    auto found = co_await resolve_until(name, port, deadline);
    if (!found) co_return tcp_failure(RconError::other(timeout_text()));
    if (found->error) {
      co_return tcp_failure(
          RconError::other(fmt::format("couldn't find {}: {}", name, found->error.message())));
    }
    addresses = std::move(found->addresses);
  }
  if (addresses.size() >= 2) detail::ipv4_first(addresses);
  detail::drop_adjacent_duplicates(addresses);

  RconError last = RconError::other(fmt::format("couldn't find {}", name));
  for (const auto& address : addresses) {
    const auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero())
      co_return tcp_failure(RconError::other(timeout_text()));
    beast::tcp_stream stream(executor);
    stream.expires_after(std::min<std::chrono::steady_clock::duration>(timeouts.per_address, remaining));
    auto [ec] = co_await stream.async_connect(address, tuple_awaitable);
    if (!ec) {
      stream.expires_never();
      boost::system::error_code ignored;
      stream.socket().set_option(tcp::no_delay(true), ignored);
      co_return std::move(stream);
    }
    last = detail::describe_connect_error(ec);
    if (ec == beast::error::timeout && std::chrono::steady_clock::now() >= deadline)
      co_return tcp_failure(last);
  }
  co_return tcp_failure(last);
}

}  // namespace

asio::awaitable<RconResult<std::shared_ptr<RconConnection>>> connect_webrcon(std::string host,
                                                                             std::uint16_t port,
                                                                             std::string password,
                                                                             LinkEventSink sink,
                                                                             ConnectTimeouts timeouts) {
  auto stream = co_await connect_tcp(host, port, timeouts);
  if (!stream) co_return stream.error();

  beast::tcp_stream& tcp = *stream;
  ws::FrameReader frames(max_message_size, max_frame_size);
  {
    // The standard upgrade request and nothing more: no user agent, origin or extension. The URL
    // carries the password; it lives only for the handshake.
    websocket::detail::sec_ws_key_type key;
    websocket::detail::make_sec_ws_key(key);
    http::request<http::empty_body> request;
    request.method(http::verb::get);
    request.target("/" + encode_password(password));
    request.version(11);
    request.set(http::field::host, fmt::format("{}:{}", url_host(host), port));
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "upgrade");
    request.set(http::field::sec_websocket_key, std::string_view(key.data(), key.size()));
    request.set(http::field::sec_websocket_version, "13");

    tcp.expires_after(timeouts.handshake);
    auto [write_error, written] = co_await http::async_write(tcp, request, tuple_awaitable);
    if (write_error) co_return detail::describe_connect_error(write_error);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    auto [read_error, read] = co_await http::async_read(tcp, buffer, parser, tuple_awaitable);
    if (read_error) co_return detail::describe_connect_error(read_error);
    const auto& response = parser.get();
    const auto refused = detail::check_upgrade_answer(response, std::string_view(key.data(), key.size()));
    if (refused) co_return detail::describe_connect_error(refused, response.result_int());
    tcp.expires_never();
    // Frames the server sent right behind its answer.
    const auto left = buffer.data();
    frames.append(std::string_view(static_cast<const char*>(left.data()), left.size()));
  }

  auto wire = std::make_shared<Wire>(tcp.release_socket());
  {
    // Writes never block a worker: what the socket cannot take at once waits for it (see writer_loop).
    boost::system::error_code ignored;
    wire->socket.non_blocking(true, ignored);
  }
  auto [frames_tx, frames_rx] = platform::make_unbounded_queue<OutgoingFrame>();
  auto pending = std::make_shared<PendingMap>();
  auto strand = wire->socket.get_executor();
  asio::co_spawn(strand, guarded(writer_loop(wire, std::move(frames_rx))), asio::detached);
  asio::co_spawn(strand, guarded(reader_loop(wire, std::move(frames), pending, std::move(sink), frames_tx)),
                 asio::detached);
  co_return std::make_shared<RconConnection>(
      std::make_shared<ConnectionState>(ConnectionState{std::move(frames_tx), std::move(pending)}));
}

}  // namespace brimvale::rcon
