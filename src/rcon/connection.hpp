// One open WebRcon connection: request numbering, reply matching, and opening it.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "rcon/message.hpp"

namespace brimvale::rcon {

// What the reader hands to the link side: a message that answers no waiting request, or the
// end of the connection with its reason.
struct LinkClosed {
  std::string reason;
};
using LinkEvent = std::variant<RconMessage, LinkClosed>;

// Called on the reader task, in arrival order, with the end report last. It stands for the
// link's weak reference and the connection id given to connect_webrcon.
using LinkEventSink = std::function<void(LinkEvent)>;

template <class T>
using RconResult = boost::system::result<T, RconError>;

struct ConnectionState;  // shared with the connection's two tasks

// The handle of one open connection, shared by reference count. When the last holder releases
// it, the writer task closes the WebSocket and ends.
class RconConnection {
 public:
  explicit RconConnection(std::shared_ptr<ConnectionState> state);
  ~RconConnection();
  RconConnection(const RconConnection&) = delete;
  RconConnection& operator=(const RconConnection&) = delete;

  // Sends `command` and waits for the reply with its Identifier for at most `timeout_ms`
  // (counted once the request is queued; a time-out too large to represent means no deadline).
  // Fails with TimedOut or NotConnected only. Any number of callers at once, any thread.
  boost::asio::awaitable<RconResult<RconMessage>> send_command(std::string command, std::uint64_t timeout_ms);

  // Queues a WebSocket Close frame without payload (how a link closes its connection).
  void queue_close();

  // The next request Identifier: 1000, 1001, ... and back to 1000 after 2,147,483,647.
  std::int32_t take_identifier();

  // For tests: sets the counter.
  void set_next_identifier(std::int32_t value) { next_identifier_.store(value); }

 private:
  std::shared_ptr<ConnectionState> state_;
  std::atomic<std::int32_t> next_identifier_{1000};
};

// Durations of opening a connection; tests shrink them.
struct ConnectTimeouts {
  std::chrono::milliseconds tcp_phase{8000};    // resolution plus every address attempt
  std::chrono::milliseconds per_address{4000};  // one TCP attempt
  std::chrono::milliseconds handshake{8000};    // the WebSocket opening handshake
};

// "ws://{host}:{port}/{password}" with the host trimmed (IPv6 bracketed) and the password
// percent-encoded.
std::string webrcon_url(std::string_view host, std::uint16_t port, std::string_view password);
std::string encode_password(std::string_view password);

// Opens a connection: resolves, connects address by address (IPv4 first), performs the
// handshake, and starts the reader and writer tasks. `sink` receives the link events.
// Never throws; every failure is an RconError (PasswordRefused or Other).
boost::asio::awaitable<RconResult<std::shared_ptr<RconConnection>>> connect_webrcon(
    std::string host, std::uint16_t port, std::string password, LinkEventSink sink,
    ConnectTimeouts timeouts = {});

// Texts of connection failures that follow "Could not connect: ".
inline constexpr std::string_view connect_refused_text =
    "connection refused. Is the server running, with rcon.web 1 and the right port?";
inline constexpr std::string_view connect_timeout_text =
    "timed out waiting for the server. Check the address and port, and that a VPN or firewall isn't blocking "
    "it";

// "server answered with HTTP 404 Not Found"; "<unknown status code>" for codes without a phrase.
std::string http_status_text(unsigned status);

}  // namespace brimvale::rcon
