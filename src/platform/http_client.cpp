// The HTTP client on libcurl: one multi handle driven by the client's own network thread.
#include "platform/http_client.hpp"

#include "base/crash.hpp"

#include <charconv>
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include <fmt/format.h>

namespace brimvale::platform {
namespace {

namespace asio = boost::asio;

// Cause given to every request that fails because the engine has stopped, whether in submit() or
// in fail_all().
constexpr std::string_view closed_cause = "the HTTP client was closed";

// Folds ASCII letters only, so "Location" equals "location". Used for header names.
bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is kept: only percent escapes are decoded. Malformed escapes stay as they are.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two more characters. "a%2Fb" becomes "a/b", while "%zz" and a trailing "%4"
    // are copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2*16+15 = 47, which is '/'.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// A key matches as written or once decoded. "api%5Fkey" decodes to "api_key", so it matches the
// secret "api_key".
bool is_secret_key(std::string_view key, const std::vector<std::string>& secret_keys) {
  if (secret_keys.empty()) return false;
  const std::string decoded = percent_decode(key);
  return std::any_of(secret_keys.begin(), secret_keys.end(),
                     [&](const std::string& secret) { return key == secret || decoded == secret; });
}

// The values of the secret query parameters of `url`, as written and percent-decoded.
std::vector<std::string> secret_values(std::string_view url, const std::vector<std::string>& secret_keys) {
  std::vector<std::string> values;
  if (secret_keys.empty()) return values;
  // The fragment is cut off first, so a '?' inside it starts no query.
  url = url.substr(0, url.find('#'));
  const auto question = url.find('?');
  if (question == std::string_view::npos) return values;
  std::string_view query = url.substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // After the last pair the query becomes empty, which ends the loop.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    // A pair without '=' has no value and is skipped.
    if (eq == std::string_view::npos || !is_secret_key(pair.substr(0, eq), secret_keys)) continue;
    const std::string_view value = pair.substr(eq + 1);
    if (value.empty()) continue;
    values.emplace_back(value);
    // Both spellings are kept so that a message echoing either form of the value is scrubbed.
    if (auto decoded = percent_decode(value); decoded != value) values.push_back(std::move(decoded));
  }
  // Longest first, so a value that contains another is removed whole.
  std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return values;
}

std::string scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    // The search resumes after the inserted replacement, so it is never scanned again, even if it
    // contains the secret.
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos)) {
      text.replace(pos, secret.size(), redacted_value);
      pos += redacted_value.size();
    }
  }
  return text;
}

std::string trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Frees a URL handle of libcurl's URL parser.
struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;

  // None when the part is absent or cannot be read. The libcurl string is copied and then freed.
  std::optional<std::string> part(CURLUPart which) const {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  }
};

// Why `url` cannot be sent: it does not parse, or it is not an http or https URL with a host.
std::optional<std::string> url_problem(const std::string& url) {
  // curl_url() can return null, which is checked on the next line.
  UrlHandle handle;
  if (!handle.url) return std::string("out of memory");
  if (const CURLUcode rc = curl_url_set(handle.url, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return std::string(curl_url_strerror(rc));
  }
  const auto scheme = handle.part(CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::string("URL scheme is not allowed");
  const auto host = handle.part(CURLUPART_HOST);
  if (!host || host->empty()) return std::string("URL has no host");
  return std::nullopt;
}

// 300 and 304 are not in the set, so they are never taken for a hop that libcurl follows.
bool is_redirect_status(int status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request in flight, owned by the network thread from submission to completion.
struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (request_headers) curl_slist_free_all(request_headers);
  }

  // The easy handle and the header list are freed by the destructor, so any early return from
  // prepare() frees what was set up.
  CURL* easy = nullptr;
  std::string url;
  std::vector<std::string> secrets;
  std::size_t max_body = 0;
  curl_slist* request_headers = nullptr;
  // libcurl writes its message here. An empty first character means there is none.
  char error_buffer[CURL_ERROR_SIZE] = {};

  // A download's file; -1 keeps the body in `response.body`.
  int sink_fd = -1;
  // sink_written never exceeds sink_limit, because on_download_body refuses a chunk before writing
  // any of it.
  std::uint64_t sink_limit = 0;
  std::uint64_t sink_written = 0;
  std::optional<std::string> sink_failure;  // why the body stopped going to the file

  HttpResponse response;
  int head_status = 0;     // status of the latest head, 0 before any
  bool head_done = false;  // the latest head (not 1xx) arrived in full
  bool body_too_long = false;
  HttpReadBody read_body = HttpReadBody::always;
  bool ended_at_head = false;  // its body was not wanted, so the transfer ended after the head

  // Hands the outcome to the waiting caller (posted to its executor). Called once.
  std::function<void(HttpResult)> complete;

  // True when the complete latest head is a redirect with a Location. libcurl then moves on to the
  // next hop, and this body is not the answer.
  bool following_redirect() const {
    return head_done && is_redirect_status(head_status) && response.header("location").has_value();
  }

  // Whether the answer whose head just arrived ends here, unread.
  bool body_unwanted() const {
    if (following_redirect()) return false;
    switch (read_body) {
      case HttpReadBody::always:
        return false;
      case HttpReadBody::only_200:
        return head_status != 200;
      case HttpReadBody::never:
        return true;
    }
    return false;
  }
};

// libcurl calls this once per header line of every head, including each status line and the blank
// line that ends a head. Returning the full size continues the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new head: of a redirect's next hop, or after an interim 1xx.
    t.response.headers.clear();
    t.head_done = false;
    t.head_status = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      int status = 0;
      // The digits after the first space give the status: "HTTP/1.1 404 Not Found" gives 404, and
      // "HTTP/2 200" gives 200. Parsing stops once the value passes 999.
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + (line[i] - '0');
        if (status > 999) break;
      }
      t.head_status = status;
    }
  } else if (line == "\r\n" || line == "\n") {
    // A 1xx head such as 100 Continue is never marked done. The next "HTTP/" line starts the real
    // head.
    if (t.head_status >= 200) t.head_done = true;
    if (t.head_done && t.body_unwanted()) {
      // Returning short ends the transfer: an error status whose body stalls must not hold its
      // caller for the whole time-out.
      t.ended_at_head = true;
      return 0;
    }
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !t.response.headers.empty()) {
    auto& last = t.response.headers.back().value;
    last = trim_blanks(last + " " + trim_blanks(line));
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Lines without a colon are dropped. Repeated names are all kept in order, and header()
    // returns the first.
    t.response.headers.push_back({std::string(line.substr(0, colon)), trim_blanks(line.substr(colon + 1))});
  }
  return size * count;
}

// A download's body goes to its file, and only when the answer is a success: the body of an
// error page is never taken for the package.
std::size_t on_download_body(Transfer& t, const char* data, std::size_t n) {
  // A 404 page sets sink_failure and returns 0. Because its head is complete, outcome() returns
  // the 404 response with a body error that carries this cause.
  if (t.head_status < 200 || t.head_status > 299) {
    t.sink_failure = fmt::format("the answer has status {}", t.head_status);
    return 0;
  }
  // With a limit of 100, 90 written and a chunk of 20, the whole chunk is refused and nothing of
  // it reaches the file.
  if (t.sink_written + n > t.sink_limit) {
    t.sink_failure = fmt::format("the response body is longer than {} bytes", t.sink_limit);
    return 0;
  }
  std::size_t done = 0;
  while (done < n) {
    // Partial writes continue from where they stopped, and EINTR retries.
    const ssize_t w = ::write(t.sink_fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      t.sink_failure = fmt::format("the body could not be written: {}", std::strerror(errno));
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  t.sink_written += n;
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.sink_fd >= 0) return on_download_body(t, data, n);
  // With max_body 1000, a body of 990 and a chunk of 20, the chunk is refused and the body stays
  // at 990. outcome() then reports the length error.
  if (t.response.body.size() + n > t.max_body) {
    t.body_too_long = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  t.response.body.append(data, n);
  return n;
}

HttpResult failure(HttpErrorKind kind, std::string cause) {
  return HttpResult(boost::system::in_place_error, HttpError{kind, std::move(cause)});
}

// The outcome of a finished transfer.
HttpResult outcome(Transfer& t, CURLcode rc) {
  // Returning short from on_header makes libcurl report a write error. That error is ignored here,
  // and the answer is the head's status and headers with no body.
  if (t.ended_at_head) {
    t.response.status = t.head_status;
    t.response.body.clear();
    return HttpResult(std::move(t.response));
  }
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    return HttpResult(std::move(t.response));
  }
  // The cause starts as libcurl's own text. A body that is too long or a file failure overrides
  // it. Secret query values are then scrubbed, because libcurl messages may include the URL.
  std::string cause = t.error_buffer[0] ? std::string(t.error_buffer) : std::string(curl_easy_strerror(rc));
  if (t.body_too_long) cause = fmt::format("the response body is longer than {} bytes", t.max_body);
  if (t.sink_failure) cause = *t.sink_failure;
  cause = scrub(std::move(cause), t.secrets);

  if (rc == CURLE_TOO_MANY_REDIRECTS) return failure(HttpErrorKind::redirect, std::move(cause));
  if (t.following_redirect()) {
    // The next hop failed: one that cannot be followed is a redirect failure, one that cannot
    // be reached a failure to send.
    const bool unfollowable = rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT;
    return failure(unfollowable ? HttpErrorKind::redirect : HttpErrorKind::request, std::move(cause));
  }
  // A complete head keeps its status and headers, and the body failure is attached to them instead
  // of failing the whole request.
  if (t.head_done) {
    t.response.status = t.head_status;
    t.response.body_error = HttpError{HttpErrorKind::body, std::move(cause)};
    return HttpResult(std::move(t.response));
  }
  if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
    return failure(HttpErrorKind::builder, std::move(cause));
  }
  return failure(HttpErrorKind::request, std::move(cause));
}

// The multi handle and the thread that drives it. Transfers are handed over through a queue;
// everything else belongs to the thread.
class Engine {
 public:
  // The thread captures a raw pointer. It stays valid because the destructor joins the thread
  // before any member is freed.
  static std::shared_ptr<Engine> start(std::string& problem) {
    auto engine = std::shared_ptr<Engine>(new Engine());
    if (!engine->multi_) {
      problem = "the transfer engine could not be created";
      return nullptr;
    }
    try {
      engine->thread_ = std::thread([raw = engine.get()] {
        // A failure is written as a crash record and ends only this thread; the requests it
        // held, and any made later, then fail instead of waiting for ever.
        run_guarded([raw] { raw->run(); });
        raw->fail_all();
      });
    } catch (const std::exception& e) {
      problem = e.what();
      return nullptr;
    }
    return engine;
  }

  // stopping_ is set under the lock, and the wakeup cuts short the poll. run() then returns at the
  // top of its loop, fail_all() ends every request, and only after the join is the multi handle
  // freed.
  ~Engine() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    if (multi_) curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    if (multi_) curl_multi_cleanup(multi_);
  }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Once stopping, the transfer fails at once. complete still posts the result to the caller's
  // executor, so the caller is not resumed inside this call.
  void submit(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        incoming_.push_back(std::move(transfer));
        transfer = nullptr;
      }
    }
    if (transfer) {
      transfer->complete(failure(HttpErrorKind::request, std::string(closed_cause)));
      return;
    }
    // Interrupts the up-to-one-second poll so a new transfer starts without delay.
    curl_multi_wakeup(multi_);
  }

 private:
  Engine() : multi_(curl_multi_init()) {}

  // After run() has ended: every request still held or still coming fails.
  void fail_all() noexcept {
    // The queue is swapped out under the lock and completed outside it. stopping_ makes any later
    // submit() fail at once.
    std::deque<std::unique_ptr<Transfer>> queued;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queued.swap(incoming_);
    }
    // complete may throw, for example while allocating the posted result. The exception is
    // swallowed so that every remaining request is still ended.
    auto end = [](Transfer& t) {
      try {
        t.complete(failure(HttpErrorKind::request, std::string(closed_cause)));
      } catch (...) {
      }
    };
    for (auto& [easy, t] : active_) {
      curl_multi_remove_handle(multi_, easy);
      end(*t);
    }
    active_.clear();
    for (auto& t : queued) end(*t);
  }

  void run() {
    auto& active = active_;
    for (;;) {
      // New requests join `active` at once, so whatever happens next, fail_all() still ends them.
      std::vector<CURL*> arrived;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;  // fail_all() ends what is held or queued
        for (auto& t : incoming_) {
          arrived.push_back(t->easy);
          CURL* easy = t->easy;
          active.emplace(easy, std::move(t));
        }
        incoming_.clear();
      }
      for (CURL* easy : arrived) {
        // A handle the multi handle refuses leaves `active` and fails at once with libcurl's text.
        if (const CURLMcode rc = curl_multi_add_handle(multi_, easy); rc != CURLM_OK) {
          auto refused = active.extract(easy);
          refused.mapped()->complete(failure(HttpErrorKind::request, curl_multi_strerror(rc)));
        }
      }
      int running = 0;
      // Drives every transfer. on_header and on_body run here, on this thread.
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        const CURLcode rc = msg->data.result;
        auto found = active.find(easy);
        // The handle is removed from the multi handle before its Transfer, and with it the easy
        // handle, is destroyed at the end of this block.
        curl_multi_remove_handle(multi_, easy);
        if (found == active.end()) continue;
        std::unique_ptr<Transfer> t = std::move(found->second);
        active.erase(found);
        t->complete(outcome(*t, rc));
      }
      // Waits at most 1000 ms, or until a wakeup. A stop request is seen at the next top of the
      // loop.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;  // the network thread's own
  std::thread thread_;
  std::mutex mutex_;
  std::deque<std::unique_ptr<Transfer>> incoming_;
  bool stopping_ = false;
};

// curl_global_init runs once per process. Its result is kept so that every later create() refuses
// with the same failure.
std::once_flag global_once;
CURLcode global_result = CURLE_OK;

class CurlClient final : public HttpClient {
 public:
  CurlClient(HttpClientOptions options, std::shared_ptr<Engine> engine)
      : options_(std::move(options)), engine_(std::move(engine)) {}

  asio::awaitable<HttpResult> get(std::string target, HttpReadBody read_body) const override {
    const std::string url = resolve(target);
    // The URL is checked before libcurl sees it. The problem text is scrubbed because it may echo
    // the URL.
    if (auto problem = url_problem(url))
      co_return failure(HttpErrorKind::builder, scrub(*problem, secrets_of(url)));
    std::unique_ptr<Transfer> transfer = prepare(url, options_.accept);
    if (!transfer) co_return failure(HttpErrorKind::request, "the request could not be prepared");
    transfer->read_body = read_body;
    // get() bounds the whole transfer with the client time-out. download() sets no total time-out
    // and is bounded by its connect time-out and low-speed limit instead.
    curl_easy_setopt(transfer->easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    co_return co_await run(std::move(transfer));
  }

  asio::awaitable<HttpResult> download(std::string target, HttpDownload sink) const override {
    const std::string url = resolve(target);
    if (auto problem = url_problem(url))
      co_return failure(HttpErrorKind::builder, scrub(*problem, secrets_of(url)));
    if (sink.fd < 0) co_return failure(HttpErrorKind::builder, "no file to download into");
    std::unique_ptr<Transfer> transfer = prepare(url, sink.accept);
    if (!transfer) co_return failure(HttpErrorKind::request, "the request could not be prepared");
    transfer->sink_fd = sink.fd;
    transfer->sink_limit = sink.max_bytes;
    CURL* e = transfer->easy;
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(sink.connect_timeout.count()));
    // The transfer is aborted when it moves fewer than low_speed_bytes per second throughout the
    // window.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, sink.low_speed_bytes);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(sink.low_speed_window.count()));
    co_return co_await run(std::move(transfer));
  }

  std::string resolve(std::string_view target) const override {
    if (target.starts_with('/') && !options_.base_address.empty())
      return options_.base_address + std::string(target);
    return std::string(target);
  }

  std::string describe_request(std::string_view target) const override {
    return "GET " + redact_url(resolve(target), options_.secret_query_keys);
  }

  const HttpClientOptions& options() const noexcept override { return options_; }

 private:
  // Hands a prepared transfer to the network thread and resumes with its outcome.
  asio::awaitable<HttpResult> run(std::unique_ptr<Transfer> transfer) const {
    // The frame holds the engine until the request has ended, so a client released meanwhile
    // lets its requests finish, and the engine is never released on its own thread.
    const std::shared_ptr<Engine> engine = engine_;
    // A named local: g++ 12 mishandles temporaries converted into arguments inside co_await.
    auto initiate = [engine, t = std::move(transfer)](auto handler) mutable {
      // Tracked work keeps the caller's executor from running out of work while the request is on
      // the network thread.
      auto back =
          asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
      // The handler is move-only, but std::function needs a copyable callable, so the handler is
      // held through a shared_ptr.
      auto shared = std::make_shared<decltype(handler)>(std::move(handler));
      t->complete = [shared, back](HttpResult result) {
        asio::post(back, [shared, result = std::move(result)]() mutable {
          // Taken out, so the handler ends on the caller's executor and never on the network thread.
          auto own = std::move(*shared);
          std::move(own)(std::move(result));
        });
      };
      engine->submit(std::move(t));
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpResult)>(
        std::move(initiate), asio::use_awaitable);
  }

  std::vector<std::string> secrets_of(std::string_view url) const {
    return secret_values(url, options_.secret_query_keys);
  }

  // The Transfer's address is given to the callbacks as user data. It stays fixed because the
  // Transfer lives on the heap and only its unique_ptr moves.
  std::unique_ptr<Transfer> prepare(const std::string& url, const std::string& accept) const {
    auto t = std::make_unique<Transfer>();
    t->easy = curl_easy_init();
    if (!t->easy) return nullptr;
    t->url = url;
    t->secrets = secrets_of(url);
    t->max_body = options_.max_body_bytes;
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
    if (accept != "*/*") {
      const std::string line = "Accept: " + accept;
      t->request_headers = curl_slist_append(nullptr, line.c_str());
      if (!t->request_headers) return nullptr;
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->request_headers);
    }
    // Keeps libcurl from using signals for time-outs, which this threaded use needs.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, options_.max_redirects);
    // The scheme limit applies to the first request and to each redirect hop. A hop to another
    // scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which outcome() reports as a redirect error.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, options_.protocols.c_str());
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, options_.protocols.c_str());
    // Keeps a proxy's CONNECT reply out of on_header, so only the server's heads are parsed.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    return t;
  }

  HttpClientOptions options_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace

std::string_view http_error_description(HttpErrorKind kind) noexcept {
  switch (kind) {
    case HttpErrorKind::builder:
      return "builder error";
    case HttpErrorKind::request:
      return "error sending request";
    case HttpErrorKind::redirect:
      return "error following redirect";
    case HttpErrorKind::body:
      return "request or response body error";
    case HttpErrorKind::decode:
      return "error decoding response body";
  }
  return "error sending request";
}

// Returns the first header whose name matches regardless of ASCII case.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

// With key "k", "a?k=1&x=2#f" becomes "a?k=" plus the redacted marker plus "&x=2". Pairs without
// '=' and empty pairs are copied, and a bare "a?" stays "a?".
std::string redact_url(std::string_view url, const std::vector<std::string>& secret_keys) {
  url = url.substr(0, url.find('#'));
  const auto question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, question + 1));
  std::string_view query = url.substr(question + 1);
  bool first = true;
  for (;;) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!first) out.push_back('&');
    first = false;
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && is_secret_key(pair.substr(0, eq), secret_keys)) {
      out.append(pair.substr(0, eq + 1));
      out.append(redacted_value);
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return out;
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  auto refuse = [](std::string_view cause) {
    return fail(std::string(http_client_failure_prefix) + std::string(cause));
  };
  // Each option is checked in turn, and the first problem found is the one reported.
  if (options.timeout.count() <= 0) return refuse("the time-out must be longer than 0 ms");
  if (options.user_agent.find_first_of("\r\n") != std::string::npos)
    return refuse("the user agent has a line break");
  if (options.max_redirects < 0) return refuse("the redirect limit must not be negative");
  if (options.accept.empty() || options.accept.find_first_of("\r\n") != std::string::npos)
    return refuse("the accepted media types are empty or have a line break");
  if (options.protocols != "http,https" && options.protocols != "https" && options.protocols != "http")
    return refuse("the allowed schemes must be http, https or both");
  if (!options.base_address.empty()) {
    while (options.base_address.ends_with('/')) options.base_address.pop_back();
    if (auto problem = url_problem(options.base_address))
      return refuse(fmt::format("base address: {}", *problem));
    UrlHandle handle;
    curl_url_set(handle.url, CURLUPART_URL, options.base_address.c_str(), 0);
    const auto path = handle.part(CURLUPART_PATH);
    if ((path && *path != "/" && !path->empty()) || handle.part(CURLUPART_QUERY) ||
        handle.part(CURLUPART_FRAGMENT)) {
      return refuse("the base address must be an origin without a path");
    }
  }
  // Runs at most once, even when several threads create clients at the same time.
  std::call_once(global_once, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK) return refuse(curl_easy_strerror(global_result));
  std::string problem;
  auto engine = Engine::start(problem);
  if (!engine) return refuse(problem);
  return std::shared_ptr<HttpClient>(std::make_shared<CurlClient>(std::move(options), std::move(engine)));
}

std::optional<std::string> loopback_http_origin(std::string_view value) {
  constexpr std::string_view prefix = "http://127.0.0.1";
  if (!value.starts_with(prefix)) return std::nullopt;
  std::string_view rest = value.substr(prefix.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return std::string(prefix);
  if (rest.front() != ':') return std::nullopt;
  const std::string_view digits = rest.substr(1);
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The whole text must be digits, and port 0 is refused.
  if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) return std::nullopt;
  return std::string(prefix) + ":" + std::to_string(port);
}

}  // namespace brimvale::platform
