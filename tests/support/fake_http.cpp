// Fake HTTP service: Beast reads the requests; answers are written by hand so they can misbehave.
#include "support/fake_http.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace brimvale::test {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

// ASCII case-insensitive equality for header names; strings of different lengths never match, and
// each byte goes through unsigned char before std::tolower.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string head_text(const FakeHttpResponse& r, bool keep_alive) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(r.status));
  std::string head = fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\n", r.status,
                                 std::string_view(reason.data(), reason.size()), r.body.size());
  for (const auto& [name, value] : r.headers) head += fmt::format("{}: {}\r\n", name, value);
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

// Shared through a shared_ptr by the Server, the accept loop and every session. The mutex guards
// every field, and changed is signalled each time a request is recorded.
struct State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, std::vector<FakeHttpResponse>> scripted;
  std::map<std::string, std::size_t> served;  // answers taken per path
  FakeHttpResponse fallback{404, {}, {}, {}, FakeHttpMode::normal};
  FakeHttpHook hook;
  std::vector<FakeHttpRequest> requests;
  int connections = 0;
  std::size_t in_flight = 0;
  std::size_t max_in_flight = 0;

  // Takes a copy of the hook under the lock but calls it unlocked, so a hook may itself call
  // set_default or on. A scripted list is served by a per-path counter clamped to the last index:
  // for [a, b] the answers are a, b, b, b… An empty or unknown path falls back to the default
  // answer.
  FakeHttpResponse answer_for(const FakeHttpRequest& request) {
    FakeHttpHook h;
    {
      std::lock_guard lock(mutex);
      h = hook;
    }
    if (h) {
      if (auto answer = h(request)) return *answer;
    }
    std::lock_guard lock(mutex);
    auto found = scripted.find(request.path);
    if (found == scripted.end() || found->second.empty()) return fallback;
    std::size_t& n = served[request.path];
    const std::size_t index = std::min(n, found->second.size() - 1);
    ++n;
    return found->second[index];
  }
};

// Waits until the client closes the connection (or the server stops), reading and dropping bytes.
net::awaitable<void> idle_until_closed(tcp::socket& socket) {
  char sink[1024];
  for (;;) {
    error_code ec;
    co_await socket.async_read_some(net::buffer(sink), net::redirect_error(net::use_awaitable, ec));
    // Any read error ends the wait, and this includes end-of-stream when the client closes.
    if (ec) co_return;
  }
}

// Counts one request as in flight from its arrival until the object goes away.
class InFlight {
 public:
  // Raises the high-water mark under the same lock as the increment, so max_in_flight is never
  // below a value in_flight actually reached.
  explicit InFlight(State& state) : state_(state) {
    std::lock_guard lock(state_.mutex);
    state_.max_in_flight = std::max(state_.max_in_flight, ++state_.in_flight);
  }
  ~InFlight() {
    std::lock_guard lock(state_.mutex);
    --state_.in_flight;
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  State& state_;
};

// One coroutine per accepted connection. It loops over requests while the connection stays alive,
// and the flat_buffer outlives each iteration so bytes already read for a following request are
// kept.
net::awaitable<void> session(std::shared_ptr<State> state, tcp::socket socket, int connection) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> raw;
    error_code ec;
    co_await http::async_read(socket, buffer, raw, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return;

    FakeHttpRequest request;
    // async_read has read the whole message, body included, before this stamp is taken.
    request.arrived = std::chrono::steady_clock::now();
    // Lives until this iteration ends, so the count covers the delay, the write and, for silent or
    // stall_body, the wait for the client to close.
    const InFlight counted(*state);
    request.connection = connection;
    request.method = std::string(raw.method_string());
    request.target = std::string(raw.target());
    request.path = request.target.substr(0, request.target.find('?'));
    for (const auto& field : raw)
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    {
      std::lock_guard lock(state->mutex);
      state->requests.push_back(request);
    }
    state->changed.notify_all();

    const FakeHttpResponse answer = state->answer_for(request);
    // A timer error is not checked; ec is reused by the write below.
    if (answer.delay.count() > 0) {
      net::steady_timer timer(socket.get_executor(), answer.delay);
      co_await timer.async_wait(net::redirect_error(net::use_awaitable, ec));
    }
    // Taken from the request: HTTP/1.1 keeps the connection unless the client sent "Connection:
    // close".
    const bool keep_alive = raw.keep_alive();
    switch (answer.mode) {
      case FakeHttpMode::silent:
        co_await idle_until_closed(socket);
        co_return;
      case FakeHttpMode::hang_up:
        // No bytes are written; both directions close at once.
        socket.shutdown(tcp::socket::shutdown_both, ec);
        co_return;
      case FakeHttpMode::cut_body:
      case FakeHttpMode::stall_body: {
        // Half is size / 2 rounded down: a 5-byte body sends 2 bytes under a head announcing 5.
        const std::string bytes =
            head_text(answer, keep_alive) + answer.body.substr(0, answer.body.size() / 2);
        co_await net::async_write(socket, net::buffer(bytes), net::redirect_error(net::use_awaitable, ec));
        // stall_body waits for the client to close; cut_body, or a failed write, closes at once.
        if (answer.mode == FakeHttpMode::stall_body && !ec) co_await idle_until_closed(socket);
        socket.shutdown(tcp::socket::shutdown_both, ec);
        co_return;
      }
      case FakeHttpMode::normal:
        break;
    }
    const std::string bytes = head_text(answer, keep_alive) + answer.body;
    co_await net::async_write(socket, net::buffer(bytes), net::redirect_error(net::use_awaitable, ec));
    // After a write error or a non-keep-alive request, the connection closes; otherwise the loop
    // reads the next request on it.
    if (ec || !keep_alive) {
      socket.shutdown(tcp::socket::shutdown_both, ec);
      co_return;
    }
  }
}

// Numbers connections from 1 under the lock, then detaches a session holding its own copy of the
// state pointer.
net::awaitable<void> accept_loop(std::shared_ptr<State> state, tcp::acceptor& acceptor) {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(net::redirect_error(net::use_awaitable, ec));
    // An accept error ends the loop, and with it new connections.
    if (ec) co_return;
    int number = 0;
    {
      std::lock_guard lock(state->mutex);
      number = ++state->connections;
    }
    net::co_spawn(acceptor.get_executor(), session(state, std::move(socket), number), net::detached);
  }
}

class Server final : public FakeHttpServer {
 public:
  // Port 0 lets the system pick a free port, read back after bind. The accept loop is spawned
  // before the thread starts running io_.
  Server() : acceptor_(io_) {
    error_code ec;
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("fake HTTP server: " + ec.message());
    port_ = acceptor_.local_endpoint().port();
    net::co_spawn(io_, accept_loop(state_, acceptor_), net::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  // stop makes io_.run return, so the join can finish.
  ~Server() override {
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const override { return port_; }

  // A single answer becomes a list of one, which then repeats for every request.
  void on(std::string path, FakeHttpResponse response) override {
    std::vector<FakeHttpResponse> one;
    one.push_back(std::move(response));
    on(std::move(path), std::move(one));
  }
  void on(std::string path, std::vector<FakeHttpResponse> responses) override {
    std::lock_guard lock(state_->mutex);
    // Resets the counter so a replaced list starts again at its first answer.
    state_->served.erase(path);
    state_->scripted[std::move(path)] = std::move(responses);
  }
  void set_default(FakeHttpResponse response) override {
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(response);
  }
  void set_hook(FakeHttpHook hook) override {
    std::lock_guard lock(state_->mutex);
    state_->hook = std::move(hook);
  }

  std::vector<FakeHttpRequest> requests() const override {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
  }
  int connections() const override {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
  }
  std::size_t in_flight() const override {
    std::lock_guard lock(state_->mutex);
    return state_->in_flight;
  }
  std::size_t max_in_flight() const override {
    std::lock_guard lock(state_->mutex);
    return state_->max_in_flight;
  }
  void clear_requests() override {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
    // The high-water mark restarts at the requests still in flight.
    state_->max_in_flight = state_->in_flight;
  }
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const override {
    std::unique_lock lock(state_->mutex);
    // The predicate guards against spurious wake-ups; sessions notify after each request they
    // record.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= n; });
  }

 private:
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace

// Adds a JSON Content-Type header to the given status and body.
FakeHttpResponse fake_json(std::string body, int status) {
  FakeHttpResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers.emplace_back("Content-Type", "application/json");
  return response;
}

// Returns the first matching header in arrival order.
std::optional<std::string> FakeHttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

// Splits on '&', then at the first '='. "a=1&b&c=x=y" gives (a,1), (b,""), (c,"x=y"). A trailing
// '&' adds nothing, and a target without '?' gives no pairs.
std::vector<std::pair<std::string, std::string>> FakeHttpRequest::query() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto question = target.find('?');
  if (question == std::string::npos) return pairs;
  std::string_view rest(target);
  rest.remove_prefix(question + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(std::string(pair), std::string());
    } else {
      pairs.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return pairs;
}

// Throws std::runtime_error from the Server constructor when binding fails.
std::unique_ptr<FakeHttpServer> FakeHttpServer::create() { return std::make_unique<Server>(); }

}  // namespace brimvale::test
