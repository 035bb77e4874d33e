// The HTTP client against the fake HTTP service: answers, failures and their kinds, time-out, redaction.
#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/runtime.hpp"
#include "platform/unique_fd.hpp"
#include "support/fake_http.hpp"
#include "support/sandbox.hpp"

namespace brimvale::platform {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpMode;
using test::FakeHttpResponse;
using test::FakeHttpServer;

// Blocks the calling thread on the shared default runtime until the get coroutine finishes, so
// each test reads its result synchronously.
HttpResult fetch(const HttpClient& client, std::string target) {
  return default_runtime().block_on(client.get(std::move(target)));
}

// A port on which nothing listens: bound by a fake that is gone again.
std::uint16_t closed_port() {
  auto gone = FakeHttpServer::create();
  // The fake is destroyed on return, so the port once had a listener and now has none.
  return gone->port();
}

class HttpClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<HttpClient> client(HttpClientOptions options = {}) {
    // An empty base address means the test chose none, so relative targets such as "/data" resolve
    // against the fake's origin.
    if (options.base_address.empty()) options.base_address = server_->origin();
    auto made = HttpClient::create(std::move(options));
    // EXPECT rather than ASSERT: the error text is recorded and nullptr is returned.
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? *made : nullptr;
  }

  FakeHttpServer& server() { return *server_; }

 private:
  // Each test gets its own fake server, created and destroyed with the fixture.
  std::unique_ptr<FakeHttpServer> server_ = FakeHttpServer::create();
};

TEST_F(HttpClientTest, GetSendsUserAgentAndReturnsStatusBodyAndHeaders) {
  auto answer = test::fake_json(R"({"ok":true})");
  answer.headers.emplace_back("Retry-After", "7");
  server().on("/data", answer);
  auto c = client();
  // The query must reach the server byte for byte, as the recorded target shows below.
  const HttpResult result = fetch(*c, "/data?x=1&y=two");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, R"({"ok":true})");
  // Header lookup ignores case, and an absent name gives nullopt.
  EXPECT_EQ(result->header("content-type"), "application/json");
  EXPECT_EQ(result->header("RETRY-AFTER"), "7");
  EXPECT_EQ(result->header("X-Missing"), std::nullopt);
  EXPECT_FALSE(result->body_error);

  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/data?x=1&y=two");
  // This is the default user agent; RefusesBadOptions reads the same value back from options().
  EXPECT_EQ(requests[0].header("User-Agent"), "Brimvale/0.9.4");
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
}

TEST_F(HttpClientTest, EveryStatusIsAnAnswerNotAFailure) {
  struct Case {
    const char* name;
    int status;
  };
  constexpr Case cases[] = {{"no content", 204}, {"unauthorized", 401}, {"forbidden", 403},
                            {"not found", 404},  {"too many", 429},     {"server error", 500}};
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FakeHttpResponse answer;
    answer.status = k.status;
    // A 204 carries no body, so the fake sends an empty one.
    answer.body = k.status == 204 ? "" : "details";
    server().on("/status", answer);
    const HttpResult result = fetch(*c, "/status");
    // Any HTTP status is a successful result. Only sending, building and redirect failures become
    // errors.
    ASSERT_TRUE(result) << result.error().cause;
    EXPECT_EQ(result->status, k.status);
    EXPECT_EQ(result->body, answer.body);
  }
}

TEST_F(HttpClientTest, AbsoluteTargetsIgnoreTheBaseAddress) {
  server().on("/elsewhere", test::fake_json("[]"));
  auto other = FakeHttpServer::create();
  other->on("/elsewhere", test::fake_json("{}"));
  auto c = client();
  // A target with its own scheme and host bypasses the base address, so the base server records no
  // request.
  const HttpResult result = fetch(*c, other->origin() + "/elsewhere");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body, "{}");
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(HttpClientTest, FollowsRedirects) {
  FakeHttpResponse moved;
  moved.status = 301;
  moved.headers.emplace_back("Location", "/new");
  server().on("/old", moved);
  server().on("/new", test::fake_json("\"here\""));
  auto c = client();
  const HttpResult result = fetch(*c, "/old");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "\"here\"");
  // Only the final answer's headers are kept, so the 301's Location is gone even though two
  // requests were made.
  EXPECT_EQ(result->header("Location"), std::nullopt);  // the headers of the final answer only
  EXPECT_EQ(server().requests().size(), 2u);
}

TEST_F(HttpClientTest, FailuresHaveTheirKind) {
  FakeHttpResponse loop;
  loop.status = 302;
  loop.headers.emplace_back("Location", "/loop");
  // /loop redirects to itself and so exceeds max_redirects of 3.
  server().on("/loop", loop);
  FakeHttpResponse to_ftp;
  to_ftp.status = 302;
  to_ftp.headers.emplace_back("Location", "ftp://127.0.0.1/file");
  server().on("/to-ftp", to_ftp);
  FakeHttpResponse hang_up;
  hang_up.mode = FakeHttpMode::hang_up;
  server().on("/hang-up", hang_up);

  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
  struct Case {
    const char* name;
    std::string target;
    HttpErrorKind kind;
    const char* description;
  };
  // The kinds are request for connection trouble, builder for a target that cannot be parsed or is
  // not http, and redirect for anything found while following Location.
  const Case cases[] = {
      {"nothing listens", closed + "/x", HttpErrorKind::request, "error sending request"},
      {"connection closed without an answer", "/hang-up", HttpErrorKind::request, "error sending request"},
      {"blank in the host", "http://exa mple.com/", HttpErrorKind::builder, "builder error"},
      {"not http", "ftp://127.0.0.1/file", HttpErrorKind::builder, "builder error"},
      {"no scheme", "127.0.0.1/file", HttpErrorKind::builder, "builder error"},
      {"redirect loop", "/loop", HttpErrorKind::redirect, "error following redirect"},
      {"redirect to ftp", "/to-ftp", HttpErrorKind::redirect, "error following redirect"},
  };
  HttpClientOptions options;
  options.max_redirects = 3;
  auto c = client(options);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const HttpResult result = fetch(*c, k.target);
    ASSERT_FALSE(result) << "status " << result->status;
    EXPECT_EQ(result.error().kind, k.kind) << result.error().cause;
    EXPECT_EQ(http_error_description(result.error().kind), k.description);
    // Besides its kind, each failure carries a non-empty cause text.
    EXPECT_FALSE(result.error().cause.empty());
  }
  // No case produces the body or decode kinds, so only their descriptions are checked.
  EXPECT_EQ(http_error_description(HttpErrorKind::body), "request or response body error");
  EXPECT_EQ(http_error_description(HttpErrorKind::decode), "error decoding response body");
}

TEST_F(HttpClientTest, RelativeTargetWithoutBaseAddressIsABuilderError) {
  auto made = HttpClient::create();
  ASSERT_TRUE(made);
  // A relative target needs a base address to resolve against; without one the request cannot be
  // built.
  const HttpResult result = fetch(**made, "/data");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::builder);
}

// /cut closes the connection partway through the body, and /long sends 64 bytes against a 32-byte
// cap. Both keep the 200 status and report the failure in body_error rather than failing the whole
// result.
TEST_F(HttpClientTest, BodyFailuresKeepTheStatus) {
  FakeHttpResponse cut;
  cut.mode = FakeHttpMode::cut_body;
  cut.status = 200;
  cut.body = std::string(4000, 'x');
  server().on("/cut", cut);
  server().on("/long", test::fake_json(std::string(64, 'y')));

  HttpClientOptions options;
  options.max_body_bytes = 32;
  auto c = client(options);
  for (const char* target : {"/cut", "/long"}) {
    SCOPED_TRACE(target);
    const HttpResult result = fetch(*c, target);
    ASSERT_TRUE(result) << result.error().cause;
    EXPECT_EQ(result->status, 200);
    ASSERT_TRUE(result->body_error);
    EXPECT_EQ(result->body_error->kind, HttpErrorKind::body);
  }
}

TEST_F(HttpClientTest, TimeOutCoversTheWholeRequest) {
  FakeHttpResponse silent;
  silent.mode = FakeHttpMode::silent;
  server().on("/silent", silent);
  FakeHttpResponse stall;
  stall.mode = FakeHttpMode::stall_body;
  stall.status = 500;
  stall.body = std::string(2000, 'z');
  server().on("/stall", stall);
  FakeHttpResponse slow = test::fake_json("{}");
  slow.delay = 150ms;
  server().on("/slow", slow);

  // The limit under test: the silence and the stalled body run it out, while the heads and the
  // slow answer must beat it, on a loaded machine too. Without it the silent request would wait
  // for the 30 s of the low-speed rule.
  HttpClientOptions options;
  // Two seconds must cover connecting, the head and the body together.
  options.timeout = 2s;
  auto c = client(options);

  auto started = std::chrono::steady_clock::now();
  const HttpResult silent_result = fetch(*c, "/silent");
  ASSERT_FALSE(silent_result);
  EXPECT_EQ(silent_result.error().kind, HttpErrorKind::request);
  // The silent server never answers, so the request fails on the overall limit, far sooner than 20
  // s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  // The head arrived before the time ran out: the answer stands, its body failed.
  const HttpResult stall_result = fetch(*c, "/stall");
  // The head arrived in time, so the result stands with status 500 and the stalled body becomes a
  // body_error.
  ASSERT_TRUE(stall_result);
  EXPECT_EQ(stall_result->status, 500);
  ASSERT_TRUE(stall_result->body_error);
  EXPECT_EQ(stall_result->body_error->kind, HttpErrorKind::body);

  const HttpResult slow_result = fetch(*c, "/slow");
  ASSERT_TRUE(slow_result);
  // A 150 ms delay is well inside the 2 s limit.
  EXPECT_EQ(slow_result->status, 200);
}

TEST_F(HttpClientTest, AnUnwantedBodyEndsTheTransferAtItsHead) {
  // Every answer's body stalls halfway: a body that is read fails when the time runs out, one that
  // is not wanted is never waited for.
  for (int code : {200, 403, 404, 429, 500, 503}) {
    FakeHttpResponse stall;
    stall.mode = FakeHttpMode::stall_body;
    stall.status = code;
    stall.body = std::string(2000, 'z');
    server().on("/stall/" + std::to_string(code), stall);
  }
  FakeHttpResponse moved;
  moved.status = 302;
  moved.headers.emplace_back("Location", "/stall/200");
  // /moved leads to /stall/200, showing that HttpReadBody::never still follows redirects and then
  // skips the stalled body.
  server().on("/moved", moved);

  struct Case {
    const char* name;
    std::string target;
    HttpReadBody read_body;
    int status;
    bool ended;  // at the head: no body and no body failure
  };
  const Case cases[] = {
      {"403 when only 200 is read", "/stall/403", HttpReadBody::only_200, 403, true},
      {"429 when only 200 is read", "/stall/429", HttpReadBody::only_200, 429, true},
      {"503 when only 200 is read", "/stall/503", HttpReadBody::only_200, 503, true},
      {"404 when only 200 is read", "/stall/404", HttpReadBody::only_200, 404, true},
      {"200 when only 200 is read", "/stall/200", HttpReadBody::only_200, 200, false},
      {"200 when no body is read", "/stall/200", HttpReadBody::never, 200, true},
      {"500 when no body is read", "/stall/500", HttpReadBody::never, 500, true},
      {"a redirect is still followed", "/moved", HttpReadBody::never, 200, true},
      {"500 when every body is read", "/stall/500", HttpReadBody::always, 500, false},
  };
  // A transfer that ends at its head meets a limit it could only reach by waiting for the body;
  // one that reads the stalled body runs a short one out, which its head must beat.
  HttpClientOptions patient_options;
  patient_options.timeout = 60s;
  auto patient = client(patient_options);
  HttpClientOptions reading_options;
  reading_options.timeout = 2s;
  auto reading = client(reading_options);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Cases that end at the head use the 60 s client, so having waited for the body would exceed
    // half of it. Reading cases use the 2 s client, so their stalled body fails quickly.
    const auto& c = k.ended ? patient : reading;
    const auto started = std::chrono::steady_clock::now();
    // The second argument to get chooses which answers have their body read: only 200, none or
    // all.
    const HttpResult result = default_runtime().block_on(c->get(k.target, k.read_body));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result) << result.error().cause;
    EXPECT_EQ(result->status, k.status);
    if (k.ended) {
      EXPECT_FALSE(result->body_error);
      EXPECT_TRUE(result->body.empty());
      // Finishing in under 30 s shows the stalled body was never awaited.
      EXPECT_LT(took, patient_options.timeout / 2) << "waited for the body";
    } else {
      ASSERT_TRUE(result->body_error);
      EXPECT_EQ(result->body_error->kind, HttpErrorKind::body);
    }
  }
}

TEST_F(HttpClientTest, RequestsRunConcurrently) {
  // Each answer comes long after its request: requests sent one after another would never be in
  // flight together, however fast or slow the machine.
  FakeHttpResponse slow = test::fake_json("{}");
  // A 2 s delay per answer means requests sent one after another could never be in flight
  // together.
  slow.delay = 2s;
  server().on("/slow", slow);
  auto c = client();
  constexpr int count = 8;
  // Each task writes only its own slot i, and the shared_ptr keeps the vector alive for every
  // coroutine.
  auto results = std::make_shared<std::vector<int>>(count, 0);
  // The lambda captures nothing, so the client, the output and the index all reach each coroutine
  // frame as copied parameters.
  auto one = [](std::shared_ptr<HttpClient> c, std::shared_ptr<std::vector<int>> out,
                int i) -> boost::asio::awaitable<void> {
    const HttpResult r = co_await c->get("/slow?n=" + std::to_string(i));
    (*out)[i] = r ? r->status : -1;
  };
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < count; ++i) tasks.push_back(default_runtime().spawn(one(c, results, i)));
  for (auto& t : tasks) default_runtime().block_on(t.join());
  // A peak of 8 at the server means all eight requests were open at once.
  EXPECT_EQ(server().max_in_flight(), std::size_t{count});
  for (int status : *results) EXPECT_EQ(status, 200);
}

TEST_F(HttpClientTest, ReleasingTheClientLetsRequestsInFlightFinish) {
  FakeHttpResponse slow = test::fake_json("{}");
  slow.delay = 300ms;
  server().on("/slow", slow);
  auto c = client();
  auto status = std::make_shared<int>(0);
  // The coroutine receives a raw pointer and owns nothing, which leaves c as the only owner.
  auto one = [](const HttpClient* c, std::shared_ptr<int> out) -> boost::asio::awaitable<void> {
    const HttpResult r = co_await c->get("/slow");
    *out = r ? r->status : -1;
  };
  auto task = default_runtime().spawn(one(c.get(), status));
  // Waiting until the fake has seen the request ensures the client is released mid-transfer rather
  // than before sending.
  ASSERT_TRUE(server().wait_for_requests(1));
  c.reset();  // the last holder lets go while the answer is still on its way
  default_runtime().block_on(task.join());
  // The request still completes with 200 after its last owner has let go.
  EXPECT_EQ(*status, 200);
}

TEST_F(HttpClientTest, ProxyComesFromTheEnvironment) {
  // The fake plays the proxy, so the handler is registered under the absolute URL that a proxy
  // receives as its target.
  server().on("http://brimvale.invalid/via-proxy", test::fake_json("{}"));
  test::ScopedEnv proxy("http_proxy", server().origin().c_str());
  test::ScopedEnv no_proxy("no_proxy", nullptr);
  // Both spellings of the exemption list are cleared so that nothing bypasses the proxy. The
  // .invalid name cannot resolve, so only the proxy can answer.
  test::ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  auto made = HttpClient::create();
  ASSERT_TRUE(made);
  const HttpResult result = fetch(**made, "http://brimvale.invalid/via-proxy?a=1");
  ASSERT_TRUE(result) << result.error().cause;
  EXPECT_EQ(result->status, 200);
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  // A proxied request keeps its absolute form, query included, as the request target.
  EXPECT_EQ(requests[0].target, "http://brimvale.invalid/via-proxy?a=1");
}

// A private file for downloads, closed and removed with the test's sandbox.
class HttpDownloadTest : public test::Sandbox {
 protected:
  std::shared_ptr<HttpClient> client(HttpClientOptions options = {}) {
    // Unlike HttpClientTest, the base address is always overwritten with the fake's origin.
    options.base_address = server_->origin();
    auto made = HttpClient::create(std::move(options));
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? *made : nullptr;
  }
  HttpResult download(const HttpClient& c, std::string target, HttpDownload sink = {}) {
    // O_TRUNC empties the file on each download, so written() shows only the latest one; the mode
    // is 0600.
    file_ = UniqueFd(::open((dir() / "download").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    sink.fd = file_.get();
    return default_runtime().block_on(c.download(std::move(target), std::move(sink)));
  }
  std::string written() const {
    std::ifstream in(dir() / "download", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<FakeHttpServer> server_ = FakeHttpServer::create();
  UniqueFd file_;
};

TEST_F(HttpDownloadTest, StreamsASuccessfulBodyIntoTheFile) {
  // 3 << 20 = 3,145,728 bytes of a varying byte pattern, far above the 1024-byte in-memory cap.
  std::string package(3 << 20, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 131 % 256);
  FakeHttpResponse answer;
  answer.body = package;
  server_->on("/package.tar.gz", answer);
  HttpClientOptions small_memory;
  small_memory.max_body_bytes = 1024;  // the in-memory cap does not apply to downloads
  auto c = client(small_memory);
  const HttpResult result = download(*c, "/package.tar.gz");
  ASSERT_TRUE(result) << result.error().cause;
  EXPECT_EQ(result->status, 200);
  EXPECT_FALSE(result->body_error);
  // A downloaded body goes to the file only, and the in-memory body stays empty.
  EXPECT_TRUE(result->body.empty());
  EXPECT_TRUE(written() == package);
  EXPECT_EQ(server_->requests().back().header("Accept"), "application/octet-stream");

  // Package hosts often redirect: the redirect's own body never reaches the file.
  FakeHttpResponse moved;
  moved.status = 302;
  moved.headers.emplace_back("Location", "/package.tar.gz");
  moved.body = "<html>moved</html>";
  server_->on("/latest", moved);
  const HttpResult redirected = download(*c, "/latest");
  ASSERT_TRUE(redirected) << redirected.error().cause;
  EXPECT_EQ(redirected->status, 200);
  EXPECT_FALSE(redirected->body_error) << redirected->body_error->cause;
  // After truncation the file again holds exactly the package, so none of the 302's HTML reached
  // it.
  EXPECT_TRUE(written() == package);
}

TEST_F(HttpDownloadTest, WritesNothingButASuccessAndStopsAtItsLimits) {
  FakeHttpResponse missing;
  missing.status = 404;
  missing.body = "<html>not found</html>";
  server_->on("/missing", missing);
  FakeHttpResponse big;
  big.body = std::string(5000, 'b');
  server_->on("/big", big);
  FakeHttpResponse stall;
  stall.mode = FakeHttpMode::stall_body;
  stall.body = std::string(4000, 's');
  server_->on("/stall", stall);
  auto c = client();

  const HttpResult not_found = download(*c, "/missing");
  ASSERT_TRUE(not_found) << not_found.error().cause;
  EXPECT_EQ(not_found->status, 404);
  // A 404 is an answer, not an error, but its body is not written.
  EXPECT_EQ(written(), "");

  HttpDownload capped;
  capped.max_bytes = 4096;
  const HttpResult too_long = download(*c, "/big", capped);
  ASSERT_TRUE(too_long);
  ASSERT_TRUE(too_long->body_error);
  // The 5000-byte body passes the 4096-byte cap. The result keeps its status with a body_error
  // naming the limit, and no more than 4096 bytes reach the file.
  EXPECT_EQ(too_long->body_error->cause, "the response body is longer than 4096 bytes");
  EXPECT_LE(written().size(), 4096u);

  HttpDownload impatient;
  // A body that makes too little progress within a one-second window fails as a body error, well
  // inside the 10 s check.
  impatient.low_speed_window = 1s;
  const auto started = std::chrono::steady_clock::now();
  const HttpResult stalled = download(*c, "/stall", impatient);
  ASSERT_TRUE(stalled);
  ASSERT_TRUE(stalled->body_error);
  EXPECT_EQ(stalled->body_error->kind, HttpErrorKind::body);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(HttpDownloadTest, AcceptAndSchemesComeFromTheOptions) {
  server_->on("/feed", test::fake_json("{}"));

  HttpClientOptions json;
  // The accept option replaces the default Accept header.
  json.accept = "application/json";
  auto c = client(json);
  ASSERT_TRUE(fetch(*c, "/feed"));
  EXPECT_EQ(server_->requests().back().header("Accept"), "application/json");

  HttpClientOptions secure;
  // Allowing only https turns a plain http target into a builder error for both get and download.
  secure.protocols = "https";
  auto strict = client(secure);
  const HttpResult plain = fetch(*strict, "/feed");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, HttpErrorKind::builder);
  const HttpResult downloaded = download(*strict, "/feed");
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error().kind, HttpErrorKind::builder);

  HttpClientOptions bad;
  bad.protocols = "ftp";
  EXPECT_FALSE(HttpClient::create(bad));
  bad = {};
  bad.accept = "a\r\nX-Injected: 1";
  // create refuses an unknown protocol, and also an Accept value with CR LF, which would otherwise
  // add a header line of its own.
  EXPECT_FALSE(HttpClient::create(bad));
}

// redact_url replaces the value of each query parameter named in the list with [hidden].
TEST(HttpClientRedaction, SecretQueryValuesNeverAppear) {
  const std::vector<std::string> secret = {"key"};
  struct Case {
    const char* name;
    const char* url;
    const char* want;
  };
  // Names are matched exactly, even when percent-escaped, and every occurrence is hidden. The
  // fragment is dropped entirely, and a name with no '=' has no value to hide.
  constexpr Case cases[] = {
      {"first pair", "https://api.example/A/v1/?key=0123ABCD&steamids=1,2",
       "https://api.example/A/v1/?key=[hidden]&steamids=1,2"},
      {"later pair", "https://h/p?steamid=7&key=abc&x=1", "https://h/p?steamid=7&key=[hidden]&x=1"},
      {"escaped name", "https://h/p?k%65y=abc", "https://h/p?k%65y=[hidden]"},
      {"similar names stay", "https://h/p?keys=1&apikey=2&key2=3", "https://h/p?keys=1&apikey=2&key2=3"},
      {"twice", "https://h/p?key=a&key=b", "https://h/p?key=[hidden]&key=[hidden]"},
      {"fragment dropped", "https://h/p?key=a#key=b", "https://h/p?key=[hidden]"},
      {"no query", "https://h/p", "https://h/p"},
      {"name only", "https://h/p?key", "https://h/p?key"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(redact_url(k.url, secret), k.want);
  }
  // An empty name list leaves the URL unchanged.
  EXPECT_EQ(redact_url("https://h/p?key=a", {}), "https://h/p?key=a");
}

TEST_F(HttpClientTest, DescriptionsAndFailuresHideTheKey) {
  const std::string key = "0123456789ABCDEF0123456789ABCDEF";
  HttpClientOptions options;
  options.secret_query_keys = {"key"};
  // A 300 ms limit keeps the /silent case short.
  options.timeout = 300ms;
  auto c = client(options);
  const std::string target = "/ISteamUser/GetPlayerBans/v1/?key=" + key + "&steamids=76561197960287930";
  // describe_request adds the method and resolves against the base address with the key hidden,
  // whereas resolve gives the full address unredacted.
  EXPECT_EQ(
      c->describe_request(target),
      "GET " + server().origin() + "/ISteamUser/GetPlayerBans/v1/?key=[hidden]&steamids=76561197960287930");
  EXPECT_EQ(c->resolve(target), server().origin() + target);

  FakeHttpResponse silent;
  silent.mode = FakeHttpMode::silent;
  server().on("/silent", silent);
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
  // The three failures are a refused connection, a host with a blank (a builder error) and a
  // timeout. None of their causes may contain the raw key.
  for (const std::string& t :
       {closed + "/x?key=" + key, "http://bad host/?key=" + key, "/silent?key=" + key}) {
    SCOPED_TRACE(c->describe_request(t));
    const HttpResult result = fetch(*c, t);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().cause.find(key), std::string::npos) << result.error().cause;
  }
}

TEST(HttpClientCreate, RefusesBadOptions) {
  struct Case {
    const char* name;
    HttpClientOptions options;
  };
  HttpClientOptions path;
  // A base address must be a bare origin; any path is refused.
  path.base_address = "https://api.example/v1";
  HttpClientOptions ftp;
  ftp.base_address = "ftp://files.example";
  HttpClientOptions garbage;
  garbage.base_address = "not an address";
  HttpClientOptions agent;
  agent.user_agent = "Brimvale\r\nX-Injected: 1";
  HttpClientOptions zero;
  zero.timeout = 0ms;
  const Case cases[] = {{"base with a path", path},
                        {"base not http", ftp},
                        {"base unreadable", garbage},
                        {"user agent with a line break", agent},
                        {"no time at all", zero}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto made = HttpClient::create(k.options);
    ASSERT_FALSE(made);
    // Every refusal is an error string starting with "HTTP client: ".
    EXPECT_TRUE(made.error().starts_with("HTTP client: ")) << made.error();
  }
  HttpClientOptions trailing;
  trailing.base_address = "https://api.example/";
  auto made = HttpClient::create(trailing);
  ASSERT_TRUE(made) << made.error();
  // A lone trailing slash is allowed, and resolve joins without doubling it.
  EXPECT_EQ((*made)->resolve("/x?y=1"), "https://api.example/x?y=1");
  EXPECT_EQ((*made)->options().user_agent, "Brimvale/0.9.4");
  // The defaults include a 15000 ms overall timeout.
  EXPECT_EQ((*made)->options().timeout, 15000ms);
}

TEST(LoopbackHttpOrigin, OnlyThisComputersLoopbackAddress) {
  struct Case {
    const char* value;
    std::optional<std::string> want;
  };
  // "0080" becomes port 80. A zero, out-of-range, empty or signed port is refused, and so are any
  // path, a host that merely starts with the address, userinfo, https and localhost.
  const Case cases[] = {
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:65535", "http://127.0.0.1:65535"},
      {"http://127.0.0.1:0080", "http://127.0.0.1:80"},
      {"http://127.0.0.1:0", std::nullopt},
      {"http://127.0.0.1:65536", std::nullopt},
      {"http://127.0.0.1:", std::nullopt},
      {"http://127.0.0.1:+80", std::nullopt},
      {"http://127.0.0.1:80/plugins", std::nullopt},
      {"http://127.0.0.1.example.com", std::nullopt},
      {"http://127.0.0.1@example.com", std::nullopt},
      {"https://127.0.0.1:443", std::nullopt},
      {"http://localhost:80", std::nullopt},
      {"https://umod.org", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(loopback_http_origin(c.value), c.want);
  }
}

}  // namespace
}  // namespace brimvale::platform
