// The program's HTTP client for outside services: asynchronous GET requests with one total time-out,
// and streamed downloads into a file.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace brimvale::platform {

// Sent as the User-Agent of every request.
inline constexpr std::string_view default_user_agent = "Brimvale/0.9.4";

// Time-out of one whole request: from the start of connecting (name resolution included) until
// the response body has been received in full.
inline constexpr std::chrono::milliseconds default_request_timeout{15000};

// A client that cannot be built fails with this text followed by the cause.
inline constexpr std::string_view http_client_failure_prefix = "HTTP client: ";

// Stands in for the value of a secret query parameter in every text the client makes.
inline constexpr std::string_view redacted_value = "[hidden]";

struct HttpClientOptions {
  std::string user_agent{default_user_agent};
  std::chrono::milliseconds timeout = default_request_timeout;  // must be above 0
  // An origin such as "https://api.steampowered.com" (scheme, host, optional port, no path):
  // targets that begin with "/" are sent to it. Empty: every target must be an absolute URL.
  std::string base_address;
  // Query parameters whose values are secrets (the Steam key travels as "key"): they are replaced
  // by redacted_value in describe_request and removed from failure causes.
  std::vector<std::string> secret_query_keys;
  long max_redirects = 10;                             // followed for http and https only
  std::size_t max_body_bytes = std::size_t{32} << 20;  // a longer body is a body failure
  // The Accept header of get(); "*/*" is the library's own and adds no header of ours.
  std::string accept = "*/*";
  // Schemes allowed for requests and redirect hops, comma-separated: "https" keeps a client
  // from ever speaking plain HTTP, even when a server redirects there.
  std::string protocols = "http,https";
};

// How download() streams a body into a file instead of memory. The time-out of the client's
// options does not apply; a transfer slower than `low_speed_bytes` per second for a whole
// `low_speed_window` ends it instead.
struct HttpDownload {
  int fd = -1;  // open for writing; the body is written from its current offset
  std::string accept = "application/octet-stream";
  std::uint64_t max_bytes = std::uint64_t{256} << 20;  // a longer body is a body failure
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_window{30};
  std::chrono::milliseconds connect_timeout{30000};  // until the connection stands
};

struct HttpHeader {
  std::string name;   // as received
  std::string value;  // without surrounding blanks
};

// Kinds of failure, each with the short description the user may see (http_error_description).
enum class HttpErrorKind {
  builder,   // "builder error": the URL does not parse, or is not http or https
  request,   // "error sending request": no connection, TLS or proxy failure, time-out before the head
  redirect,  // "error following redirect": too many hops, or a hop that cannot be followed
  body,      // "request or response body error": the body could not be read in full
  decode,    // "error decoding response body": set by callers whose body is not what they expected
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::request;
  // The library's own explanation for the log; secret query values are already taken out. Never
  // shown to the user.
  std::string cause;

  friend bool operator==(const HttpError&, const HttpError&) = default;
};

// The short description of a failure kind, e.g. "error sending request". Pure.
std::string_view http_error_description(HttpErrorKind kind) noexcept;

// Which answers get() reads the body of. An answer whose body is not wanted ends the transfer as
// soon as its head has arrived, so a body that stalls costs no time: the response then has its
// status and headers, an empty body and no body_error. Redirects being followed are never ended.
enum class HttpReadBody {
  always,
  only_200,  // callers for whom any other status is a failure whatever its body says
  never,     // callers that need only the status
};

// One answer: the final response after redirects.
struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // of the final response, in arrival order
  std::string body;
  // Set when the head arrived but the body did not arrive in full (cut off, too long, or the
  // time-out ran out while it was read); `body` then holds what came. Callers that need only the
  // status may ignore it.
  std::optional<HttpError> body_error;

  // The value of the first header named `name`, ignoring ASCII case; none when absent.
  std::optional<std::string_view> header(std::string_view name) const;
};

using HttpResult = boost::system::result<HttpResponse, HttpError>;

// A client shared by every task that talks to one kind of service. Requests run concurrently on
// the client's own network thread; nothing of it is ever logged.
class HttpClient {
 public:
  // Builds a client. Failure: http_client_failure_prefix followed by the cause (a base address
  // that is not an http or https origin, a user agent with line breaks, a time-out of 0 or less,
  // or the library refusing to start). Any thread.
  static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options = {});

  // Requests still in flight finish first: the network thread stops when the client and the
  // last of its requests are gone. Any thread.
  virtual ~HttpClient() = default;

  // Sends one GET for `target` (a path joined to the base address when it begins with "/", else
  // an absolute URL) with the client's user agent, its Accept header ("*/*" unless set) and
  // nothing else, following redirects (only to the allowed schemes). Proxies come from the
  // environment (http_proxy, https_proxy, no_proxy). Resumes the caller on its own executor with
  // the response, whatever its status, or the failure. Not cancellable: it ends within the
  // client's time-out. The client must live until the request has started (the awaitable is
  // awaited); it may be released after that. `read_body` says which answers' bodies are read (the
  // others end at their head). Any executor, any number at once.
  virtual boost::asio::awaitable<HttpResult> get(std::string target,
                                                 HttpReadBody read_body = HttpReadBody::always) const = 0;

  // As get(), but streams the body of a successful (2xx) answer into `sink.fd` and never holds
  // it in memory: the response's `body` stays empty. Any other status ends the transfer once its
  // head has arrived, and nothing is written. A body that is cut off, longer than
  // `sink.max_bytes`, too slow or cannot be written gives `body_error`; the file then holds
  // what came. The descriptor must stay open until the awaitable resumes. Any executor.
  virtual boost::asio::awaitable<HttpResult> download(std::string target, HttpDownload sink) const = 0;

  // The absolute URL a target is sent to, before any redirect. Pure.
  virtual std::string resolve(std::string_view target) const = 0;

  // "GET <absolute URL>" with the value of every secret query parameter replaced by
  // redacted_value: the only form in which a request may appear in a log or an error text. Pure.
  virtual std::string describe_request(std::string_view target) const = 0;

  virtual const HttpClientOptions& options() const noexcept = 0;
};

// `url` with the value of every query parameter named in `secret_keys` replaced by
// redacted_value (a name matches as written or once percent-decoded); the fragment is dropped.
// Pure.
std::string redact_url(std::string_view url, const std::vector<std::string>& secret_keys);

// The origin "http://127.0.0.1" or "http://127.0.0.1:<port>" (port 1 to 65535, written without
// leading zeros) that `value` names, allowing one trailing "/"; none for anything else. Stand-in
// services of the end-to-end tests may only be named this way, so no setting can send a request
// to another host in the clear. Pure.
std::optional<std::string> loopback_http_origin(std::string_view value);

}  // namespace brimvale::platform
