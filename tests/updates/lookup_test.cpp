// Tests of the latest-version lookups against fake uMod and Codefling sites: the steps, the replies
// they accept, failures on the way, the cache, and the update check built on them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/runtime.hpp"
#include "platform/strict_json.hpp"
#include "support/fake_plugin_sites.hpp"
#include "support/long_texts.hpp"
#include "updates/updates.hpp"

namespace brimvale::updates {

// Google Test finds PrintTo by argument-dependent lookup in the type's namespace, so a failed
// EXPECT_EQ on a RemoteVersion prints its three fields rather than raw bytes.
void PrintTo(const RemoteVersion& v, std::ostream* out) {
  *out << "{" << v.latest << ", " << v.url << ", " << v.source << "}";
}
// Absent optionals print as null so they can't be confused with an empty string, and the failed
// flag carries a label because it would otherwise be a second bare boolean beside
// update_available.
void PrintTo(const PluginUpdate& u, std::ostream* out) {
  *out << "{" << u.name << ", " << u.source.value_or("null") << ", " << u.latest.value_or("null") << ", "
       << u.url.value_or("null") << ", " << u.update_available << ", failed " << u.failed << "}";
}

namespace {

using namespace std::chrono_literals;
using test::fake_json;
using test::FakeHttpMode;
using test::FakeHttpResponse;
using test::FakePluginSites;

// Shorthand for an absent optional in the case tables below, both for versions found and for
// PluginUpdate fields.
constexpr auto none = std::nullopt;
// The three request targets one BetterChat lookup can make, in their order: the page named by the
// slug of the title "Better Chat", the search by form-encoded plugin name on page 1, and Codefling
// by the name plus ".cs". The cases compare the request log to these strings exactly.
const std::string page = "/plugins/better-chat.json";
const std::string search = "/plugins/search.json?query=BetterChat&page=1";
const std::string codefling = "/db/?category=all&filename=BetterChat.cs";

// Name, title and installed version. The title decides the page path and the name decides the
// search and the Codefling file.
const UpdateQuery better_chat{"BetterChat", "Better Chat", "5.0.0"};

// The default URL is the one the cases expect when add_umod is given no URL of its own.
RemoteVersion umod(std::string latest, std::string url = "https://umod.org/plugins/better-chat") {
  return {std::move(latest), std::move(url), "umod"};
}
RemoteVersion from_codefling(std::string latest,
                             std::string url = "https://codefling.com/plugins/BetterChat.cs") {
  return {std::move(latest), std::move(url), "codefling"};
}

// The body stays the same for every code, so only the status can decide how a step is judged.
FakeHttpResponse status(int code) { return fake_json(R"({"message":"no"})", code); }

// Arrays nested `levels` deep.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The client's limit on one request: one that only a fault reaches, and a short one for the cases
// whose silent site runs it out (every other request of such a case must still beat it, on a
// loaded machine too).
constexpr std::chrono::milliseconds patient_limit = 15s;
constexpr std::chrono::milliseconds silence_limit = 2s;

// A checker on the fake sites with a clock the test moves and no pause before a retry.
class Lookups : public ::testing::Test {
 protected:
  // Both sites point at one fake server, so a single request log records every site's requests in
  // the order they were made.
  void SetUp() override {
    sites_ = FakePluginSites::create();
    state_ = make_state(sites_->origin(), sites_->origin());
  }

  // The clock reads now_, so a test ages the cache by changing now_ instead of waiting. With no
  // pause before a retry, a 429 costs no real time. The pause test sets rate_limit_pause back on
  // its own state.
  std::shared_ptr<UpdatesState> make_state(std::string umod_origin, std::string codefling_origin,
                                           std::chrono::milliseconds limit = patient_limit) {
    auto options = updates_client_options();
    options.timeout = limit;
    auto state = new_updates_state({std::move(umod_origin), std::move(codefling_origin)}, options,
                                   [this] { return std::chrono::steady_clock::time_point(now_.load()); });
    EXPECT_TRUE(state) << state.error();
    std::shared_ptr<UpdatesState> shared = std::move(*state);
    shared->rate_limit_pause = 0ms;
    return shared;
  }

  // block_on runs the lookup to completion on the default runtime, so each call returns only after
  // every request it made has been answered or has failed.
  Lookup lookup(UpdateQuery query) {
    return platform::default_runtime().block_on(lookup_latest(state_, std::move(query)));
  }

  Result<std::vector<PluginUpdate>> check(std::vector<UpdateQuery> queries) {
    return platform::default_runtime().block_on(check_plugin_updates(state_, std::move(queries)));
  }

  // The log grows from the fake server's creation and is never cleared. Tests that make several
  // calls therefore compare running totals.
  std::vector<std::string> targets() const {
    std::vector<std::string> list;
    for (const auto& r : sites_->http().requests()) list.push_back(r.target);
    return list;
  }

  std::unique_ptr<FakePluginSites> sites_;
  std::shared_ptr<UpdatesState> state_;
  // The clock starts well above zero so that moving it back 10000 s, as the cache test does, still
  // gives a valid time point.
  std::atomic<std::chrono::steady_clock::duration> now_{std::chrono::steady_clock::duration(100000s)};
};

// Each case gets a new fake server and state. The request log and the cache then hold only that
// case's lookup, and earlier cache entries can't answer for it.
TEST_F(Lookups, StepsAndTheRepliesTheyAccept) {
  struct Case {
    const char* name;
    std::function<void(FakePluginSites&)> setup;
    UpdateQuery query;
    std::optional<RemoteVersion> want;
    LookupOutcome outcome;
    std::vector<std::string> requests;
    std::chrono::milliseconds limit = patient_limit;
  };
  // Scripts a raw body for the page, which allows replies that add_umod's records can't express:
  // missing members, wrong types, duplicate keys or trailing text.
  const auto page_reply = [](const char* body) {
    return [body](FakePluginSites& s) { s.script(test::umod_page_path("better-chat"), {fake_json(body)}); };
  };
  // From the expected requests: the page is asked first. The search follows when the page is
  // absent, names another plugin or can't be used. Codefling follows only when uMod gave no
  // version, and a page that answers with a null version skips the search.
  const Case cases[] = {
      {"the plugin page names the plugin",
       [](auto& s) {
         s.add_umod({"better-chat", "BetterChat", "5.2.14"});
       },
       better_chat,
       umod("5.2.14"),
       LookupOutcome::answered,
       {page}},
      {"names compared ignoring ASCII case",
       [](auto& s) {
         s.add_umod({"better-chat", "betterCHAT", "5.2.14"});
       },
       better_chat,
       umod("5.2.14"),
       LookupOutcome::answered,
       {page}},
      {"a page naming another plugin leads to the search, whose first match decides",
       [](auto& s) {
         // The page for slug better-chat names a different plugin, so the search decides. Both bc
         // and bc2 match, and bc, listed first, wins with 3.0 rather than bc2's 4.0.
         s.add_umod({"better-chat", "BetterChatPlus", "9.9"});
         s.add_umod({"bc", "BetterChat", "3.0", "https://umod.org/plugins/bc"});
         s.add_umod({"bc2", "BetterChat", "4.0"});
       },
       better_chat,
       umod("3.0", "https://umod.org/plugins/bc"),
       LookupOutcome::answered,
       {page, search}},
      {"no page: the search",
       [](auto& s) {
         s.add_umod({"bc", "BetterChat", "3.0", "u"});
       },
       better_chat,
       umod("3.0", "u"),
       LookupOutcome::answered,
       {page, search}},
      {"a title without letters or digits: the search at once",
       [](auto& s) {
         // The slug of "!!! ---" is empty, so no page is requested and the lookup starts with the
         // search.
         s.add_umod({"bc", "BetterChat", "3.0", "u"});
       },
       {"BetterChat", "!!! ---", "1"},
       umod("3.0", "u"),
       LookupOutcome::answered,
       {search}},
      {"the page's null version: no search, Codefling",
       [](auto& s) {
         // The page names the plugin, so its null version ends the uMod part without a search.
         // Codefling then supplies 6.0.
         s.add_umod({"better-chat", "BetterChat", none});
         s.add_codefling({"BetterChat.cs", "6.0"});
       },
       better_chat,
       from_codefling("6.0"),
       LookupOutcome::answered,
       {page, codefling}},
      {"the page without a version member: Codefling",
       page_reply(R"({"url":"u","name":"BetterChat"})"),
       better_chat,
       none,
       LookupOutcome::answered,
       {page, codefling}},
      {"the page's empty version: Codefling",
       page_reply(R"({"name":"BetterChat","url":"u","latest_release_version":""})"),
       better_chat,
       none,
       LookupOutcome::answered,
       {page, codefling}},
      {"a version of blanks is a version",
       page_reply(R"({"name":"BetterChat","url":"u","latest_release_version":"  "})"),
       better_chat,
       umod("  ", "u"),
       LookupOutcome::answered,
       {page}},
      {"a page with a key given twice is unusable",
       page_reply(R"({"name":"BetterChat","url":"u","url":"v","latest_release_version":"1"})"),
       better_chat,
       none,
       LookupOutcome::answered,
       {page, search, codefling}},
      {"a page with text after its value is unusable",
       page_reply(R"({"name":"BetterChat","url":"u","latest_release_version":"1"} x)"),
       better_chat,
       none,
       LookupOutcome::answered,
       {page, search, codefling}},
      {"a page without url is unusable",
       page_reply(R"({"name":"BetterChat","latest_release_version":"1"})"),
       better_chat,
       none,
       LookupOutcome::answered,
       {page, search, codefling}},
      {"a version of another kind makes the page unusable",
       page_reply(R"({"name":"BetterChat","url":"u","latest_release_version":5})"),
       better_chat,
       none,
       LookupOutcome::answered,
       {page, search, codefling}},
      {"the first search match decides even without a version",
       [](auto& s) {
         // The second element is the first to match the name. Its null version sends the lookup on
         // to Codefling even though the third element carries version 2.
         s.script(test::umod_search_path,
                  {fake_json(R"({"data":[{"name":"Other","url":"o","latest_release_version":"1"},
                                         {"name":"BetterChat","url":"a","latest_release_version":null},
                                         {"name":"BetterChat","url":"b","latest_release_version":"2"}]})")});
       },
       better_chat,
       none,
       LookupOutcome::answered,
       {page, search, codefling}},
      {"one bad search element spoils the search",
       [](auto& s) {
         // The first element lacks url and version, so the whole search reply is rejected. The
         // valid BetterChat element after it is never used.
         s.script(test::umod_search_path, {fake_json(R"({"data":[{"name":"Other"},
                                         {"name":"BetterChat","url":"b","latest_release_version":"2"}]})")});
       },
       better_chat,
       none,
       LookupOutcome::answered,
       {page, search, codefling}},
      {"Codefling file names compared ignoring case",
       [](auto& s) {
         s.add_codefling({"BETTERCHAT.CS", "2.1", "c"});
       },
       better_chat,
       from_codefling("2.1", "c"),
       LookupOutcome::answered,
       {page, search, codefling}},
      {"the first matching Codefling file decides even without a version",
       [](auto& s) {
         s.add_codefling({"BetterChat.cs", none});
         s.add_codefling({"betterchat.cs", "2.0"});
       },
       better_chat,
       none,
       LookupOutcome::answered,
       {page, search, codefling}},
      {"Codefling files without a file name are passed over",
       [](auto& s) {
         // Codefling replies are a top-level array of objects with url, version and fileName. An
         // entry without fileName is skipped rather than spoiling the reply.
         s.script(test::codefling_path, {fake_json(R"([{"url":"x","version":"9"},
                                                      {"url":"y","version":"3","fileName":"BetterChat.cs"}])")});
       },
       better_chat,
       from_codefling("3", "y"),
       LookupOutcome::answered,
       {page, search, codefling}},
      {"a uMod result is never replaced by Codefling",
       [](auto& s) {
         s.add_umod({"better-chat", "BetterChat", "1.0"});
         s.add_codefling({"BetterChat.cs", "2.0"});
       },
       better_chat,
       umod("1.0"),
       LookupOutcome::answered,
       {page}},
      {"no site knows it: a real answer",
       [](auto&) {},
       better_chat,
       none,
       LookupOutcome::answered,
       {page, search, codefling}},
      {"429, then the retry's answer",
       [](auto& s) {
         s.add_umod({"better-chat", "BetterChat", "5.2.14"});
         // Scripted replies are served before the added record. The first page request gets the
         // 429, and its single retry gets the record.
         s.script(test::umod_page_path("better-chat"), {status(429)});
       },
       better_chat,
       umod("5.2.14"),
       LookupOutcome::answered,
       {page, page}},
      {"429 twice fails the page, and the search still finds it",
       [](auto& s) {
         s.add_umod({"bc", "BetterChat", "3.0", "u"});
         // Each request is retried once. After a second 429, only the page step counts as failed,
         // and the lookup still goes on to the search.
         s.script(test::umod_page_path("better-chat"), {status(429), status(429)});
       },
       better_chat,
       umod("3.0", "u"),
       LookupOutcome::answered,
       {page, page, search}},
      {"429 twice everywhere",
       [](auto& s) {
         s.script(test::umod_page_path("better-chat"), {status(429), status(429)});
         s.script(test::umod_search_path, {status(429), status(429)});
         // Every step is asked twice and fails twice, so the outcome is failed and nothing is
         // cached.
         s.script(test::codefling_path, {status(429), status(429)});
       },
       better_chat,
       none,
       LookupOutcome::failed,
       {page, page, search, search, codefling, codefling}},
      {"a 500 on the way and nothing found",
       [](auto& s) { s.script(test::umod_search_path, {status(500)}); },
       better_chat,
       none,
       LookupOutcome::failed,
       {page, search, codefling}},
      {"a 404 is a real answer",
       [](auto& s) {
         // Unlike 429 or 500, a 404 reads as "not there", so the lookup is an answer and is
         // cached.
         s.script(test::umod_search_path, {status(404)});
         s.script(test::codefling_path, {status(404)});
       },
       better_chat,
       none,
       LookupOutcome::answered,
       {page, search, codefling}},
      {"a silent Codefling",
       [](auto& s) { s.script(test::codefling_path, {FakeHttpResponse{.mode = FakeHttpMode::silent}}); },
       better_chat,
       none,
       LookupOutcome::failed,
       {page, search, codefling},
       silence_limit},
      {"a body cut off",
       [](auto& s) {
         // A truncated body counts as a failure. A complete body that can't be used, as in the
         // earlier page cases, counts as an answer.
         s.script(test::umod_search_path,
                  {FakeHttpResponse{.body = R"({"data":[]})", .mode = FakeHttpMode::cut_body}});
       },
       better_chat,
       none,
       LookupOutcome::failed,
       {page, search, codefling}},
      {"a reply nested beyond the JSON depth limit fails on the way",
       [](auto& s) { s.script(test::codefling_path, {fake_json(nested(json_depth_limit + 1))}); },
       better_chat,
       none,
       LookupOutcome::failed,
       {page, search, codefling}},
      {"a reply nested up to the depth limit is an answer, though not the record",
       [](auto& s) { s.script(test::codefling_path, {fake_json(nested(json_depth_limit))}); },
       better_chat,
       none,
       LookupOutcome::answered,
       {page, search, codefling}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sites_ = FakePluginSites::create();
    // The case's limit applies to the new state. Only the silent case shortens it.
    state_ = make_state(sites_->origin(), sites_->origin(), c.limit);
    c.setup(*sites_);
    const Lookup got = lookup(c.query);
    EXPECT_EQ(got.found, c.want);
    EXPECT_EQ(got.outcome, c.outcome);
    EXPECT_EQ(targets(), c.requests);
    // Only real answers are kept.
    EXPECT_EQ(state_->cache.size(), c.outcome == LookupOutcome::failed ? 0u : 1u);
  }
}

// The pause is a real wait: it is measured with the steady clock, not with now_. Codefling is
// scripted with one 429 so that exactly one retry has to wait.
TEST_F(Lookups, QueriesAreFormEncodedAndTheRetryWaitsItsPause) {
  state_->rate_limit_pause = 300ms;
  sites_->script(test::codefling_path, {status(429)});
  const auto started = std::chrono::steady_clock::now();
  (void)lookup({"My Plugin/ä+*-._~", "", "1"});
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "/plugins/search.json?query=My+Plugin%2F%C3%A4%2B*-._%7E&page=1",
                           "/db/?category=all&filename=My+Plugin%2F%C3%A4%2B*-._%7E.cs",
                           "/db/?category=all&filename=My+Plugin%2F%C3%A4%2B*-._%7E.cs",
                       }));
  // The header is checked on the first request, here the search.
  EXPECT_EQ(sites_->http().requests()[0].header("User-Agent"), "Brimvale/0.9.4");
}

TEST_F(Lookups, NoNetworkFailsEveryStep) {
  std::string dead;
  {
    // The server is destroyed at the end of this block, so its origin points at a port nothing
    // serves any more.
    auto gone = test::FakeHttpServer::create();
    dead = gone->origin();
  }
  state_ = make_state(dead, dead);
  const Lookup got = lookup(better_chat);
  EXPECT_EQ(got.found, none);
  EXPECT_EQ(got.outcome, LookupOutcome::failed);
  EXPECT_TRUE(state_->cache.empty());
}

// The entry is keyed by name without regard to case; the title plays no part, as the different
// title below shows. The uMod record added after the first lookup stays unseen while the entry is
// fresh.
TEST_F(Lookups, TheCacheServesForThirtyMinutes) {
  // Nothing found is cached too, and two names differing only in case share the entry.
  EXPECT_EQ(lookup(better_chat).outcome, LookupOutcome::answered);
  ASSERT_EQ(targets().size(), 3u);
  sites_->add_umod({"better-chat", "BetterChat", "5.2.14"});
  // 1799 s after the entry is one second short of expiry.
  now_ = now_.load() + 1799s;
  const Lookup cached = lookup({"BETTERCHAT", "Another Title", "1"});
  EXPECT_EQ(cached.outcome, LookupOutcome::cached);
  EXPECT_EQ(cached.found, none);
  EXPECT_EQ(targets().size(), 3u);

  // At 1,800 s the sites are asked again and the entry replaced.
  now_ = now_.load() + 1s;
  const Lookup fresh = lookup(better_chat);
  EXPECT_EQ(fresh.outcome, LookupOutcome::answered);
  EXPECT_EQ(fresh.found, umod("5.2.14"));
  EXPECT_EQ(targets().size(), 4u);

  // A clock reading before the entry counts as age 0.
  now_ = now_.load() - 10000s;
  EXPECT_EQ(lookup(better_chat).outcome, LookupOutcome::cached);
  EXPECT_EQ(targets().size(), 4u);
}

// The 503 is not retried and fails only the first lookup, which is not cached. The second asks all
// three steps again (3 + 3 = 6 requests), and the third is served from the cache.
TEST_F(Lookups, AFailedLookupIsAskedAgain) {
  sites_->script(test::codefling_path, {status(503)});
  EXPECT_EQ(lookup(better_chat).outcome, LookupOutcome::failed);
  EXPECT_EQ(lookup(better_chat).outcome, LookupOutcome::answered);
  EXPECT_EQ(lookup(better_chat).outcome, LookupOutcome::cached);
  EXPECT_EQ(targets().size(), 6u);
}

// Results come back in query order. The repeated name in a different case is served from the
// cache. The expectations treat a leading v or V and a missing trailing ".0" as making no
// difference when versions are compared.
TEST_F(Lookups, UpdateCheckInOrderWithDuplicates) {
  sites_->add_umod({"admin-radar", "AdminRadar", "v5.2.0"});
  sites_->add_umod({"better-chat", "BetterChat", "5.2.14"});
  sites_->add_codefling({"Kits.cs", "4.5.0", "k"});
  auto got = check({{"AdminRadar", "Admin Radar", "5.1.5"},
                    {"Kits", "Kits", "  "},
                    {"Nowhere", "Nowhere", "1.0"},
                    {"BetterChat", "Better Chat", "V5.2.14"},
                    {"adminradar", "Admin Radar", "5.2"}});
  ASSERT_TRUE(got) << got.error();
  const std::vector<PluginUpdate> want = {
      {"AdminRadar", "umod", "v5.2.0", "https://umod.org/plugins/admin-radar", true},
      {"Kits", "codefling", "4.5.0", "k", false},  // blank installed version: never an update
      {"Nowhere", none, none, none, false},
      {"BetterChat", "umod", "5.2.14", "https://umod.org/plugins/better-chat", false},
      {"adminradar", "umod", "v5.2.0", "https://umod.org/plugins/admin-radar", false},  // from the cache
  };
  EXPECT_EQ(*got, want);
  // AdminRadar needs only its page; Kits and Nowhere need all three steps; BetterChat needs its
  // page; adminradar needs nothing.
  EXPECT_EQ(targets().size(), 1u + 3u + 3u + 1u);

  // An empty check succeeds and sends no request, so the log stays at 8.
  auto empty = check({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(targets().size(), 8u);
}

TEST_F(Lookups, AnUpdateCheckThatReachedNoSiteFails) {
  sites_->add_umod({"better-chat", "BetterChat", "5.2.14"});
  ASSERT_TRUE(check({better_chat}));  // cached from here on

  // Two 500s per path because a 500 is not retried. The first check uses one per step for Kits,
  // and Kits, being uncached, asks every step again in the second check.
  for (const char* path : {"/plugins/kits.json", test::umod_search_path, test::codefling_path}) {
    sites_->script(path, {status(500), status(500)});
  }
  const UpdateQuery kits{"Kits", "Kits", "1.0"};
  const UpdateQuery radar{"AdminRadar", "Admin Radar", "1.0"};
  // Every lookup that asked the sites failed: the cached one does not make the check a success.
  auto failed = check({better_chat, kits});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Couldn't reach uMod or Codefling. Try again later.");

  // One lookup answered: the check succeeds and shows nothing for the plugin that failed.
  sites_->add_umod({"admin-radar", "AdminRadar", "2.0"});
  auto partly = check({kits, radar});
  ASSERT_TRUE(partly) << partly.error();
  // The failed lookup gives no source, version or URL and is marked failed. It does not make the
  // whole check fail, because AdminRadar answered.
  EXPECT_EQ((*partly)[0], (PluginUpdate{"Kits", none, none, none, false, true}));
  EXPECT_EQ((*partly)[1],
            (PluginUpdate{"AdminRadar", "umod", "2.0", "https://umod.org/plugins/admin-radar", true}));
  // Cache keys are the lower-cased names.
  EXPECT_EQ(state_->cache.count("kits"), 0u);
  EXPECT_EQ(state_->cache.count("adminradar"), 1u);
}

TEST_F(Lookups, EachEntrySaysWhetherItsLookupFailed) {
  const auto redirect_nowhere = [] {
    FakeHttpResponse moved = status(302);  // no Location: nothing to follow
    return moved;
  };
  FakeHttpResponse silent;
  silent.mode = FakeHttpMode::silent;  // runs out the client's limit
  struct Case {
    const char* name;
    std::function<void(FakePluginSites&)> setup;  // BetterChat is on neither site unless added
    std::optional<RemoteVersion> found;
    bool failed;
    std::chrono::milliseconds limit = patient_limit;
  };
  // Timeouts, 403, 429 twice, 5xx and a redirect that can't be followed count as failed. A 404, a
  // 200 whose body is not JSON, or a 429 followed by an answer do not. A failed step doesn't
  // matter once a later step finds the plugin.
  const Case cases[] = {
      {"on neither site", [](auto&) {}, none, false},
      {"the search answers 404", [](auto& s) { s.script(test::umod_search_path, {status(404)}); }, none, false},
      {"Codefling answers 200 with a page that is not JSON",
       [](auto& s) { s.script(test::codefling_path, {fake_json("<html></html>")}); }, none, false},
      {"429 and then an answer", [](auto& s) { s.script(test::codefling_path, {status(429), fake_json("[]")}); },
       none, false},
      {"429 twice", [](auto& s) { s.script(test::codefling_path, {status(429), status(429)}); }, none, true},
      {"Codefling answers 503", [](auto& s) { s.script(test::codefling_path, {status(503)}); }, none, true},
      {"the search answers 500", [](auto& s) { s.script(test::umod_search_path, {status(500)}); }, none, true},
      {"the page answers 403", [](auto& s) { s.script(page, {status(403)}); }, none, true},
      {"a redirect without a target", [&](auto& s) { s.script(test::codefling_path, {redirect_nowhere()}); }, none,
       true},
      {"no answer in time", [&](auto& s) { s.script(test::codefling_path, {silent}); }, none, true,
       silence_limit},
      {"the page failed but the search found it",
       [](auto& s) {
         s.script(page, {status(503)});
         s.add_umod({"better-chat", "BetterChat", "5.2.14"});
       },
       umod("5.2.14"), false},
      {"uMod failed but Codefling found it",
       [](auto& s) {
         s.script(test::umod_search_path, {status(500)});
         s.add_codefling({"BetterChat.cs", "5.3.0"});
       },
       from_codefling("5.3.0"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sites_ = FakePluginSites::create();
    state_ = make_state(sites_->origin(), sites_->origin(), c.limit);
    sites_->add_umod({"admin-radar", "AdminRadar", "2.0"});  // keeps the check from failing as a whole
    c.setup(*sites_);
    const UpdateQuery newest{"BetterChat", "Better Chat", "9.0"};  // no version found is newer
    auto got = check({newest, {"AdminRadar", "Admin Radar", "2.0"}});
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 2u);
    // Designated initializers leave source, latest and url absent and update_available false,
    // which matches every case: installed 9.0 is newer than anything found.
    PluginUpdate want{.name = "BetterChat", .failed = c.failed};
    if (c.found) {
      want.source = c.found->source;
      want.latest = c.found->latest;
      want.url = c.found->url;
    }
    EXPECT_EQ((*got)[0], want);
    // AdminRadar's success shows that one entry's failure stays in that entry.
    EXPECT_FALSE((*got)[1].failed);
    // A failed lookup is not kept: the next check asks again.
    EXPECT_EQ(state_->cache.count("betterchat"), c.failed ? 0u : 1u);
  }
}

// A site's texts are cut before the lookup caches them: what the window gets at every check, and
// what the cache holds for half an hour, is at most page_text_bytes long.
TEST_F(Lookups, ASitesTextsAreCutBeforeTheyAreCached) {
  // Each case's text serves as both version and URL. The expected update_available shows that
  // every cut text still compares newer than 5.0.0.
  const auto cases = test::long_texts("9.");
  for (const bool from_umod : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(from_umod ? "uMod, " : "Codefling, ") + std::string(c.name));
      sites_ = FakePluginSites::create();
      state_ = make_state(sites_->origin(), sites_->origin());
      if (from_umod) {
        sites_->add_umod({"better-chat", "BetterChat", c.text, c.text});
      } else {
        sites_->add_codefling({"BetterChat.cs", c.text, c.text});
      }
      auto got = check({better_chat});
      ASSERT_TRUE(got) << got.error();
      ASSERT_EQ(got->size(), 1u);
      // Only the length is streamed, since the texts themselves are too long to read in a failure
      // message.
      EXPECT_TRUE((*got)[0].latest == c.shown) << (*got)[0].latest.value_or("null").size();
      EXPECT_TRUE((*got)[0].url == c.shown);
      EXPECT_TRUE((*got)[0].update_available);
      // The JSON sent to the window must carry the same cut values as the result it is built from.
      const auto answer = plugin_updates_json(*got);
      EXPECT_TRUE(answer[0]["latest"] == c.shown && answer[0]["url"] == c.shown);
      ASSERT_EQ(state_->cache.count("betterchat"), 1u);
      // The cache holds the cut values, not the site's originals, so a cached answer within the
      // half hour can't bring back the long text.
      const auto& kept = state_->cache.at("betterchat").result;
      ASSERT_TRUE(kept);
      EXPECT_TRUE(kept->latest == c.shown && kept->url == c.shown);
    }
  }
}

}  // namespace
}  // namespace brimvale::updates
