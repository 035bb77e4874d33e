// Scriptable stand-in for an HTTP service (Steam, plugin sites, update feed) on the loopback interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimvale::test {

// How the fake answers one request.
enum class FakeHttpMode {
  normal,     // after `delay`: status, headers, Content-Length and body
  silent,     // read the request and never answer; the connection stays open
  hang_up,    // read the request and close the connection without an answer
  cut_body,   // a head that announces the whole body, half of it, then the connection closes
  stall_body  // a head that announces the whole body, half of it, then nothing more
};

struct FakeHttpResponse {
  int status = 200;
  std::string body;
  // Extra headers, in this order, after Content-Length ("Content-Type", "Location", ...).
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // real time, from the request's arrival to the head
  FakeHttpMode mode = FakeHttpMode::normal;
};

// A 200 answer with a JSON body.
FakeHttpResponse fake_json(std::string body, int status = 200);

// One request as it arrived.
struct FakeHttpRequest {
  int connection = 0;  // 1 for the first TCP connection accepted, then 2, ...
  std::string method;
  std::string target;                                        // raw, as sent: "/path?a=1&b=2"
  std::string path;                                          // target up to "?"
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, names as sent
  std::chrono::steady_clock::time_point arrived;             // when its head had been read

  // The first header named `name` (ASCII case ignored), or none.
  std::optional<std::string> header(std::string_view name) const;
  // Query pairs of the target, in order, as sent (not decoded).
  std::vector<std::pair<std::string, std::string>> query() const;
};

// Answers a request itself, or none to fall through to the scripted answers. Runs on the
// server's thread and must not wait on the server.
using FakeHttpHook = std::function<std::optional<FakeHttpResponse>(const FakeHttpRequest&)>;

// The fake server: listens on 127.0.0.1 from create() until destruction, on its own thread.
// HTTP/1.1 with keep-alive; every method may be called from any thread.
class FakeHttpServer {
 public:
  // Binds to 127.0.0.1 on any free port. Throws std::runtime_error when it cannot.
  static std::unique_ptr<FakeHttpServer> create();
  virtual ~FakeHttpServer() = default;  // closes every connection and stops the thread

  virtual std::uint16_t port() const = 0;
  // "http://127.0.0.1:<port>": an origin to hand to the client under test.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

  // Answers for requests whose path (target without query) equals `path`. A list is served in
  // order, one answer per request, and its last answer repeats. Setting a path again replaces it.
  virtual void on(std::string path, FakeHttpResponse response) = 0;
  virtual void on(std::string path, std::vector<FakeHttpResponse> responses) = 0;
  // The answer for paths without their own; initially status 404 with an empty body.
  virtual void set_default(FakeHttpResponse response) = 0;
  virtual void set_hook(FakeHttpHook hook) = 0;  // an empty function removes it

  // Copies of the requests that arrived so far, in arrival order.
  virtual std::vector<FakeHttpRequest> requests() const = 0;
  virtual int connections() const = 0;
  // Requests that arrived and whose answer is not yet fully written (or whose connection has not
  // ended, for answers that never finish): now, and the most at any one time so far.
  virtual std::size_t in_flight() const = 0;
  virtual std::size_t max_in_flight() const = 0;
  // Forgets the requests recorded so far; the high-water mark starts again from in_flight().
  virtual void clear_requests() = 0;

  // Waits until `n` requests have arrived; false when `timeout` passed first.
  virtual bool wait_for_requests(std::size_t n,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const = 0;
};

}  // namespace brimvale::test
