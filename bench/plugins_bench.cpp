// Plugins: reading 500-plugin lists of Oxide and Carbon, and "plugin_updates" over 150 plugins
// against fake plugin sites that take 20 ms per request, first with an empty cache, then cached.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "api/dispatch.hpp"
#include "app/setup.hpp"
#include "base/server_app.hpp"
#include "platform/http_client.hpp"
#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "plugins/plugins.hpp"
#include "support/fake_plugin_sites.hpp"
#include "support/fake_rcon_plugins.hpp"
#include "updates/updates.hpp"
#include "bench_main.hpp"
#include "temp_folder.hpp"

namespace {

using namespace brimvale;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using json = nlohmann::json;

// Each fake site answers after this delay. The uncached benchmark subtracts n times it from the
// check's wall time, so 325 requests give a nominal floor of 6,500 ms.
constexpr std::chrono::milliseconds site_delay{20};
constexpr int list_size = 500;
constexpr int checked_plugins = 150;

// ---- lists -------------------------------------------------------------------------------

std::vector<test::FakePlugin> many_plugins(int count) {
  std::vector<test::FakePlugin> plugins;
  for (int i = 0; i < count; ++i) {
    // The last digit of i picks the state: 8 is unloaded, 9 is failed, anything else is loaded.
    // For 500 plugins that gives 50 unloaded, 50 failed and 400 loaded.
    const auto state = i % 10 == 8   ? test::FakePluginState::unloaded
                       : i % 10 == 9 ? test::FakePluginState::failed
                                     : test::FakePluginState::loaded;
    // Titles count down while names count up, so i = 0 gets "Plugin Number 500". Authors cycle
    // through 7 values, and every entry carries an error text whatever its state.
    plugins.push_back({"Plugin" + std::to_string(i), "Plugin Number " + std::to_string(count - i),
                       "1.2." + std::to_string(i), "Author " + std::to_string(i % 7), state,
                       "Error while compiling: Plugin" + std::to_string(i) + ".cs(12,4)"});
  }
  return plugins;
}

void BM_OxideList500(benchmark::State& state) {
  // The reply text is built once, outside the loop, so only the parsing is timed.
  const std::string reply = test::FakePluginHost("oxide", many_plugins(list_size)).oxide_list_text();
  for (auto _ : state) {
    auto plugins = plugins::parse_oxide_plugins(reply);
    // A parse error or any count other than 500 marks the run as failed.
    if (!plugins || plugins->size() != list_size) state.SkipWithError("lines were lost");
    benchmark::DoNotOptimize(plugins);
  }
}
BENCHMARK(BM_OxideList500)->Unit(benchmark::kMillisecond);

void BM_CarbonList500(benchmark::State& state) {
  // Carbon's list is produced as JSON, where Oxide's is produced as text.
  const std::string reply = test::FakePluginHost("carbon", many_plugins(list_size)).carbon_list_json();
  for (auto _ : state) {
    auto plugins = plugins::parse_carbon_plugins(reply);
    if (!plugins || plugins->size() != list_size) state.SkipWithError("entries were lost");
    benchmark::DoNotOptimize(plugins);
  }
}
BENCHMARK(BM_CarbonList500)->Unit(benchmark::kMillisecond);

// ---- the update check --------------------------------------------------------------------

struct Bench {
  bench_support::TempFolder folder{"plugins_bench"};
  std::unique_ptr<test::FakePluginSites> sites;
  std::shared_ptr<ServerApp> app;
  // This holds the request arguments for plugin_updates, built once in set_up and sent unchanged
  // by every check.
  json args;
  std::shared_ptr<platform::HttpClient> raw_client;  // the same settings, for the bare requests
};

Bench* bench = nullptr;

// 150 plugins: 50 found on their uMod page (1 request), 25 by the uMod search (2), 25 on
// Codefling (3) and 50 nowhere (3): 325 requests when nothing is cached.
void set_up(Bench& b) {
  b.sites = test::FakePluginSites::create(site_delay);
  json plugins = json::array();
  for (int i = 0; i < checked_plugins; ++i) {
    const std::string name = "Bench" + std::to_string(i);
    const std::string title = "Bench Plugin " + std::to_string(i);
    // Indexes 0–49, 50–74 and 75–99 are registered on the sites. Indexes 100–149 are never added
    // anywhere.
    if (i < 50) {
      b.sites->add_umod({"bench-plugin-" + std::to_string(i), name, "2.0." + std::to_string(i)});
    } else if (i < 75) {
      b.sites->add_umod({"other-slug-" + std::to_string(i), name, "2.0." + std::to_string(i)});
    } else if (i < 100) {
      b.sites->add_codefling({name + ".cs", "3.0." + std::to_string(i)});
    }
    // Every plugin reports version 1.0.i, which is below the 2.0.i or 3.0.i that the sites list
    // for it.
    plugins.push_back({{"name", name}, {"title", title}, {"version", "1.0." + std::to_string(i)}});
  }
  b.args = {{"plugins", std::move(plugins)}};
  // Both update sites point at the same fake origin, so the requests made during a check all land
  // in one request log.
  auto built = build_server_app(
      SetupOptions{b.folder.path() / "data", platform::SecretProtector::create(b.folder.path() / "keys"),
                   std::nullopt, updates::UpdateSites{b.sites->origin(), b.sites->origin()}});
  if (!built) throw std::runtime_error(built.error());
  b.app = std::move(*built);
  // Building this client from updates_client_options lets the bare requests use the same client
  // settings as the lookups.
  auto client = platform::HttpClient::create(updates::updates_client_options());
  if (!client) throw std::runtime_error(client.error());
  b.raw_client = std::move(*client);
}

bool check_updates() {
  auto result = platform::default_runtime().block_on(
      api::api_dispatch(bench->app, "plugin_updates", bench->args, std::nullopt, "bench"));
  // Success needs a reply entry for each of the 150 plugins, not just a call without an error.
  return result && result->size() == checked_plugins;
}

void clear_cache() {
  // The cache is cleared under cache_mutex, and the next check must then look up every plugin
  // again.
  std::lock_guard lock(bench->app->updates->cache_mutex);
  bench->app->updates->cache.clear();
}

// `count` bare GETs of a catalogue page, one after another, as the lookups send them.
asio::awaitable<bool> bare_requests(std::shared_ptr<platform::HttpClient> client, std::string url,
                                    std::size_t count) {
  // Each request is awaited before the next one is sent. The loop stops at the first transport
  // error or non-200 status.
  for (std::size_t i = 0; i < count; ++i) {
    std::string target = url;
    auto response = co_await client->get(std::move(target));
    if (!response || response->status != 200) co_return false;
  }
  co_return true;
}

double ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void add_spread(benchmark::State& state, const char* name, std::vector<double> values) {
  // After the sort the median is values[size / 2]. With 5 rounds that is index 2; with an even
  // count it is the upper of the two middle values.
  std::sort(values.begin(), values.end());
  state.counters[std::string(name) + "_min"] = values.front();
  state.counters[std::string(name) + "_med"] = values[values.size() / 2];
  state.counters[std::string(name) + "_max"] = values.back();
}

// Each round alternates a check with an empty cache and the same number of bare requests to the
// same fake. Counters in ms per request: over the fake's nominal 20 ms, and over a bare request.
void BM_UpdateCheck150Uncached(benchmark::State& state) {
  std::vector<double> over_nominal, over_bare, requests;
  // This page belongs to plugin 0, one of the first 50, so the fake serves it with status 200.
  const std::string bare_url = bench->sites->origin() + test::umod_page_path("bench-plugin-0");
  for (auto _ : state) {
    clear_cache();
    // The fake's request log only grows, so n is the difference in its size taken around this one
    // check.
    const std::size_t before = bench->sites->http().requests().size();
    const auto t0 = std::chrono::steady_clock::now();
    if (!check_updates()) {
      state.SkipWithError("plugin_updates failed");
      break;
    }
    const auto t1 = std::chrono::steady_clock::now();
    const std::size_t n = bench->sites->http().requests().size() - before;
    // The bare requests are kept out of the framework's own timing, but they are still measured by
    // b0 and b1 for the over_bare counter.
    state.PauseTiming();
    const auto b0 = std::chrono::steady_clock::now();
    const bool bare_ok = platform::default_runtime().block_on(bare_requests(bench->raw_client, bare_url, n));
    const auto b1 = std::chrono::steady_clock::now();
    state.ResumeTiming();
    if (!bare_ok) {
      state.SkipWithError("a bare request failed");
      break;
    }
    requests.push_back(static_cast<double>(n));
    // For example, a 7,000 ms check with n = 325 gives (7000 − 6500) / 325 ≈ 1.54 ms added per
    // request.
    over_nominal.push_back((ms(t1 - t0) - static_cast<double>(n) * site_delay.count()) /
                           static_cast<double>(n));
    over_bare.push_back((ms(t1 - t0) - ms(b1 - b0)) / static_cast<double>(n));
  }
  // If the first round failed, the vectors are empty, and add_spread needs at least one value, so
  // no counters are written.
  if (requests.empty()) return;
  state.counters["requests"] = requests.front();
  add_spread(state, "added_ms_over_20ms", over_nominal);
  add_spread(state, "added_ms_over_bare", over_bare);
}
BENCHMARK(BM_UpdateCheck150Uncached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same check again within 30 minutes: every plugin from the cache, no request.
void BM_UpdateCheck150Cached(benchmark::State& state) {
  // One uncached check fills the cache first. `before` is read after it, so the requests counter
  // covers only the timed, cached checks and is expected to be 0.
  clear_cache();
  if (!check_updates()) {
    state.SkipWithError("plugin_updates failed");
    return;
  }
  const std::size_t before = bench->sites->http().requests().size();
  std::vector<double> times;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = check_updates();
    // The time is recorded before the result is tested, so a failing call is also included in
    // check_ms.
    times.push_back(ms(std::chrono::steady_clock::now() - t0));
    if (!ok) {
      state.SkipWithError("plugin_updates failed");
      break;
    }
  }
  state.counters["requests"] = static_cast<double>(bench->sites->http().requests().size() - before);
  add_spread(state, "check_ms", times);
}
BENCHMARK(BM_UpdateCheck150Cached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_benchmarks(argc, argv, "plugins_bench", bench, set_up);
}
