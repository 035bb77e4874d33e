// Steam look-ups through the routed command against the fake Steam Web API on loopback (every
// answer 20 ms after its request):
// - "cached": steam_info for 500 ids whose profiles are all fresh in the cache (goal: at most 30 ms);
// - "uncached": steam_info for 500 public ids with an empty cache (goal: 5 summaries + 5 bans + 500
//   owned-games requests, never more than 8 in flight, at most 1.8 s).
// Prints min / median / max over the rounds. Usage: steam_bench [rounds] (default 7); with
// STEAM_BENCH_GAPS=1 it also prints how far each wave of requests (summaries, bans, each group of
// owned-games requests) starts after the 20 ms of the one before.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "api/dispatch.hpp"
#include "app/setup.hpp"
#include "base/server_app.hpp"
#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "steam/steam.hpp"
#include "temp_folder.hpp"
#include "support/fake_steam.hpp"

namespace {

using namespace brimvale;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* key = "0123456789abcdef0123456789abcdef";
constexpr int ids_per_call = 500;

using bench_support::TempFolder;

struct Figures {
  double min = 0, median = 0, max = 0;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  TempFolder folder("steam_bench");
  auto steam = test::FakeSteam::create();
  json ids = json::array();
  for (int i = 0; i < ids_per_call; ++i) {
    const std::string id = std::to_string(76561198000000000LL + i);
    steam->add_account(test::fake_steam_account(id, 60 + i));
    ids.push_back(id);
  }
  steam->set_delay(20ms);

  auto client = steam::steam_client_options();
  client.base_address = steam->origin();
  auto built = build_server_app(
      SetupOptions{folder.path() / "data", platform::SecretProtector::create(folder.path() / "keys"), client, std::nullopt});
  if (!built) {
    std::fprintf(stderr, "set-up failed: %s\n", built.error().c_str());
    return 1;
  }
  std::shared_ptr<ServerApp> app = std::move(*built);
  auto call = [&](std::string cmd, json args) {
    return platform::default_runtime().block_on(api::api_dispatch(app, std::move(cmd), std::move(args), std::nullopt, "bench"));
  };
  if (auto saved = call("steam_key_save", {{"key", key}}); !saved) {
    std::fprintf(stderr, "key not saved: %s\n", saved.error().c_str());
    return 1;
  }
  SQLite::Database raw(folder.path() / "data" / "fenmark.db", SQLite::OPEN_READWRITE);
  const json args = {{"steamIds", ids}};

  std::vector<double> uncached_ms;
  std::size_t most_requests = 0, fewest_requests = SIZE_MAX, most_in_flight = 0;
  for (int r = 0; r < rounds; ++r) {
    raw.exec("DELETE FROM steam_profiles");
    steam->clear_requests();
    const auto start = Clock::now();
    auto got = call("steam_info", args);
    uncached_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!got || got->at("players").size() != ids_per_call) {
      std::fprintf(stderr, "uncached look-up failed: %s\n", got ? "wrong count" : got.error().c_str());
      return 1;
    }
    const std::size_t n = steam->requests().size();
    most_requests = std::max(most_requests, n);
    fewest_requests = std::min(fewest_requests, n);
    most_in_flight = std::max(most_in_flight, steam->max_in_flight());
  }

  // The cache is full now; the fake's requests tell whether any slipped through.
  steam->clear_requests();
  std::vector<double> cached_ms;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    auto got = call("steam_info", args);
    cached_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!got || got->at("players").size() != ids_per_call) {
      std::fprintf(stderr, "cached look-up failed\n");
      return 1;
    }
  }
  const std::size_t cached_requests = steam->requests().size();
  if (std::getenv("STEAM_BENCH_GAPS")) {
    raw.exec("DELETE FROM steam_profiles");
    steam->clear_requests();
    if (!call("steam_info", args)) return 1;
    auto reqs = steam->requests();
    Clock::time_point wave = reqs.front().arrived, last = wave;
    std::vector<double> gaps, spreads;
    for (const auto& r : reqs) {
      if (r.arrived - wave > 10ms) {
        gaps.push_back(std::chrono::duration<double, std::milli>(r.arrived - wave).count() - 20);
        spreads.push_back(std::chrono::duration<double, std::milli>(last - wave).count());
        wave = r.arrived;
      }
      last = r.arrived;
    }
    const Figures g = figures(gaps), sp = figures(spreads);
    std::printf("waves %zu; gap beyond 20 ms: min %.2f median %.2f max %.2f; spread within wave: median %.2f max %.2f\n",
                gaps.size() + 1, g.min, g.median, g.max, sp.median, sp.max);
  }

  const Figures c = figures(cached_ms);
  const Figures u = figures(uncached_ms);
  std::printf("rounds: %d, ids per call: %d, fake Steam delay: 20 ms per request\n", rounds, ids_per_call);
  std::printf("cached:   min %.2f ms, median %.2f ms, max %.2f ms (goal <= 30 ms); requests: %zu\n", c.min, c.median,
              c.max, cached_requests);
  std::printf("uncached: min %.1f ms, median %.1f ms, max %.1f ms (goal <= 1800 ms)\n", u.min, u.median, u.max);
  std::printf("uncached requests per call: %zu to %zu (expected 510); most in flight: %zu (limit 8)\n", fewest_requests,
              most_requests, most_in_flight);
  app.reset();
  return 0;
}
