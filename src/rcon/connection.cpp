// One open WebRcon connection on Beast: opening it, its reader and writer tasks, and the
// request/reply exchange. The only translation unit of the client that includes Beast.
#include "rcon/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/crash.hpp"
#include "platform/one_shot.hpp"
#include "platform/runtime.hpp"
#include "platform/unbounded_queue.hpp"
#include "platform/unicode.hpp"
#include "rcon/connect_detail.hpp"

namespace brimvale::rcon {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t max_message_size = 64 * 1024 * 1024;

using WsStream = websocket::stream<beast::tcp_stream>;

// A frame waiting for the writer: a text message, or the Close frame a link queues.
struct OutgoingFrame {
  bool close = false;
  std::string text;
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
RconConnection::~RconConnection() = default;

std::int32_t RconConnection::take_identifier() {
  for (;;) {
    std::int32_t id = next_identifier_.fetch_add(1);
    // fetch_add wraps past the largest value; the numbering then starts again at 1000.
    if (id > 0) return id;
    next_identifier_.store(1000);
  }
}

void RconConnection::queue_close() { state_->outgoing.send(OutgoingFrame{true, {}}); }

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
  if (!state_->outgoing.send(OutgoingFrame{false, request_text(id, command)},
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

std::string read_end_reason(const boost::system::error_code& ec, const websocket::close_reason& close) {
  // A read cut short by the closing handshake (ours, answered by the server) ends the same way as
  // a close the server started.
  if (ec == websocket::error::closed || ec == asio::error::operation_aborted) {
    if (!close.reason.empty()) return fmt::format("Server closed the connection: {}", close.reason.c_str());
    return "Server closed the connection.";
  }
  if (ec == asio::error::eof) return "Connection lost: the server ended the connection without closing it";
  if (ec.category() == websocket::make_error_code(websocket::error::closed).category()) {
    return fmt::format("Connection lost: WebSocket protocol error: {}", ec.message());
  }
  return fmt::format("Connection lost: IO error: {}", ec.message());
}

asio::awaitable<void> reader_loop(std::shared_ptr<WsStream> ws, std::shared_ptr<PendingMap> pending,
                                  LinkEventSink sink) {
  beast::flat_buffer buffer;
  std::string reason;
  for (;;) {
    auto [ec, size] = co_await ws->async_read(buffer, tuple_awaitable);
    if (ec) {
      reason = read_end_reason(ec, ws->reason());
      break;
    }
    if (!ws->got_text()) {
      buffer.consume(buffer.size());
      continue;
    }
    std::string text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    auto message = read_rcon_message(text);
    if (!message) continue;  // unreadable frames are dropped without a trace
    if (auto entry = pending->take(message->Identifier)) {
      // The waiting command goes on on this thread when it can, saving a hop between threads.
      entry->reply.send(std::move(*message), platform::WakeMode::run_inline);
      continue;
    }
    sink(LinkEvent{std::move(*message)});
  }
  std::unordered_map<std::int32_t, PendingEntry> waiting;
  {
    std::lock_guard lock(pending->mutex);
    waiting.swap(pending->entries);
    pending->reader_ended = true;
  }
  waiting.clear();  // every waiting command ends with NotConnected before the end report
  sink(LinkEvent{LinkClosed{std::move(reason)}});
}

asio::awaitable<void> writer_loop(std::shared_ptr<WsStream> ws,
                                  platform::QueueReceiver<OutgoingFrame> frames) {
  bool close_sent = false;
  for (;;) {
    auto frame = co_await frames.receive();
    if (!frame) break;
    if (frame->close) {
      close_sent = true;
      if (!ws->is_open()) break;
      const websocket::close_reason no_payload;
      auto [ec] = co_await ws->async_close(no_payload, tuple_awaitable);
      if (ec) break;
      continue;
    }
    ws->text(true);
    auto [ec, size] = co_await ws->async_write(asio::buffer(frame->text), tuple_awaitable);
    if (ec) break;
  }
  frames.close();  // from here on send_command fails at once
  if (!close_sent && ws->is_open()) {
    const websocket::close_reason no_payload;
    co_await ws->async_close(no_payload, tuple_awaitable);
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

// Looks `name` up on a blocking worker of the runtime. The attempt waits only until `deadline`
// and then leaves the look-up behind: a resolver that hangs must not hold the attempt past its
// limit, nor hold up other servers' look-ups (each runs on its own worker).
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
  platform::default_runtime().post_blocking(std::move(lookup));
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

  auto ws = std::make_shared<WsStream>(std::move(*stream));
  ws->read_message_max(max_message_size);
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = timeouts.handshake;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws->set_option(limits);
  // The standard upgrade request and nothing more: no user agent, origin or extension.
  ws->set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(http::field::user_agent); }));

  {
    // The URL carries the password; it lives only for the handshake.
    const std::string host_header = fmt::format("{}:{}", url_host(host), port);
    const std::string target = "/" + encode_password(password);
    websocket::response_type response;
    auto [ec] = co_await ws->async_handshake(response, host_header, target, tuple_awaitable);
    if (ec) co_return detail::describe_connect_error(ec, response.result_int());
  }

  auto [frames_tx, frames_rx] = platform::make_unbounded_queue<OutgoingFrame>();
  auto pending = std::make_shared<PendingMap>();
  auto strand = ws->get_executor();
  asio::co_spawn(strand, guarded(writer_loop(ws, std::move(frames_rx))), asio::detached);
  asio::co_spawn(strand, guarded(reader_loop(ws, pending, std::move(sink))), asio::detached);
  co_return std::make_shared<RconConnection>(
      std::make_shared<ConnectionState>(ConnectionState{std::move(frames_tx), std::move(pending)}));
}

}  // namespace brimvale::rcon
