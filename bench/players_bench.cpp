// Cost of the player history: the save of one players_refresh (200 online players on a server
// with 10,000 known ones), the whole players_refresh against the fake game server, and
// players_known through the page's edge (JSON text included) at 10,000 and 100,000 known players.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <sys/resource.h>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "api/dispatch.hpp"
#include "app/setup.hpp"
#include "base/server_app.hpp"
#include "links/links.hpp"
#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "players/players.hpp"
#include "profiles/profiles.hpp"
#include "support/fake_rcon.hpp"
#include "bench_main.hpp"
#include "temp_folder.hpp"
#include "support/fake_rcon_players.hpp"

namespace {

using namespace brimvale;
namespace asio = boost::asio;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* password = "bench";
constexpr const char* actor = "bench";
constexpr int online_count = 200;
constexpr int known_count = 10000;
constexpr int big_known_count = 100000;
constexpr std::int64_t t0 = 1700000000;

struct Bench {
  bench_support::TempFolder folder{"players_bench"};
  std::unique_ptr<test::FakeRconServer> server;
  std::shared_ptr<ServerApp> app;
  std::int64_t id = 0;      // the fake server: 10,000 known players
  std::int64_t big_id = 0;  // a server that is never connected: 100,000 known players
  std::string key;
  std::vector<players::OnlinePlayer> online;
  std::int64_t now = t0;

  ~Bench() {
    if (app && app->links) links::remove_link(*app->links, id);
    app.reset();
  }
};

Bench* bench = nullptr;

Result<json> dispatch(const std::shared_ptr<ServerApp>& app, std::string cmd, json args,
                      std::optional<std::int64_t> server = std::nullopt) {
  return platform::default_runtime().block_on(
      api::api_dispatch(app, std::move(cmd), std::move(args), server, actor));
}

std::int64_t save_profile(Bench& b, json args) {
  auto saved = dispatch(b.app, "profile_save", std::move(args));
  if (!saved) throw std::runtime_error(saved.error());
  return saved->at("id").get<std::int64_t>();
}

// `count` players of `key` seen once at t0 - 3600, sessions closed, ids from `first`.
void fill_history(Bench& b, const std::string& key, int count) {
  constexpr int chunk = 1000;
  for (int start = 0; start < count; start += chunk) {
    std::vector<players::OnlinePlayer> list;
    for (int i = start; i < std::min(count, start + chunk); ++i) {
      list.push_back({test::fake_steam_id(i), "Player " + std::to_string(i), 40,
                      "198.51.100." + std::to_string(i % 250), 600, 100.0});
    }
    auto saved = players::save_player_history(*b.app->players, key, list, t0 - 3600);
    if (!saved) throw std::runtime_error(saved.error());
  }
  std::vector<players::OnlinePlayer> none;
  auto closed = players::save_player_history(*b.app->players, key, none, t0 - 3599);
  if (!closed) throw std::runtime_error(closed.error());
}

void set_up(Bench& b) {
  b.server = test::FakeRconServer::create({.password = password, .json_indent = 2});
  b.server->on_command("oxide.version", test::FakeReply{.message = "Oxide.Rust Version: 2.0.6000"});
  b.server->on_command("playerlist", test::FakeReply{.message = test::fake_player_list(online_count)});

  auto built = build_server_app(SetupOptions{b.folder.path() / "data",
                                             platform::SecretProtector::create(b.folder.path() / "keys"),
                                             std::nullopt, std::nullopt});
  if (!built) throw std::runtime_error(built.error());
  b.app = std::move(*built);

  b.id = save_profile(b, {{"name", "Bench"}, {"host", "127.0.0.1"}, {"port", b.server->port()}, {"password", password}});
  b.big_id = save_profile(b, {{"name", "Big"}, {"host", "big.example"}, {"port", 28015}});
  auto connected = dispatch(b.app, "profile_connect", {{"id", b.id}}, std::nullopt);
  if (!connected) throw std::runtime_error(connected.error());

  b.key = "127.0.0.1:" + std::to_string(b.server->port());
  fill_history(b, b.key, known_count);
  fill_history(b, "big.example:28015", big_known_count);
  // The online players are among the known ones, as on a live server.
  auto parsed = players::parse_playerlist(test::fake_player_list(online_count));
  if (!parsed) throw std::runtime_error(parsed.error());
  b.online = std::move(*parsed);
}

asio::awaitable<Result<std::string>> invoke_once(std::shared_ptr<ServerApp> app, std::string cmd,
                                                 std::int64_t id) {
  json args = json::object();
  std::optional<std::int64_t> server = id;
  co_return co_await api::api_invoke(std::move(app), std::move(cmd), std::move(args), server);
}

// CPU time of the whole process (every thread) in milliseconds.
double process_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Times each call on its own and reports min, median and max of the wall time in milliseconds,
// and the median CPU time of the whole process per call, which other load on the machine leaves
// mostly alone.
template <class Run>
void timed(benchmark::State& state, Run run) {
  std::vector<double> ms, cpu;
  for (auto _ : state) {
    const double cpu_start = process_cpu_ms();
    const auto start = Clock::now();
    if (!run()) {
      state.SkipWithError("a call failed");
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    cpu.push_back(process_cpu_ms() - cpu_start);
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  state.counters["min_ms"] = ms.front();
  state.counters["med_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
  state.counters["cpu_med_ms"] = cpu[cpu.size() / 2];
}

// The history save of one refresh: 200 players one minute further into their sessions.
void BM_SavePlayerHistory(benchmark::State& state) {
  timed(state, [] {
    bench->now += 60;
    for (auto& p : bench->online) p.connected_seconds += 60;
    return static_cast<bool>(players::save_player_history(*bench->app->players, bench->key, bench->online, bench->now));
  });
}
BENCHMARK(BM_SavePlayerHistory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

// The whole routed command: "playerlist" over WebRcon, the reader, the save, the JSON.
void BM_PlayersRefresh(benchmark::State& state) {
  timed(state, [] {
    auto reply = platform::default_runtime().block_on(invoke_once(bench->app, "players_refresh", bench->id));
    return reply && reply->size() > 1000;
  });
}
BENCHMARK(BM_PlayersRefresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

// players_known through the page's edge, JSON text included: 10,000 and 100,000 rows.
void BM_PlayersKnown(benchmark::State& state) {
  const std::int64_t id = state.range(0) == known_count ? bench->id : bench->big_id;
  timed(state, [id] {
    auto reply = platform::default_runtime().block_on(invoke_once(bench->app, "players_known", id));
    return reply && reply->size() > 100000;
  });
}
BENCHMARK(BM_PlayersKnown)->Arg(known_count)->Arg(big_known_count)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

// Where players_known spends its time: the query, the JSON value, the JSON text (mean ms each).
void BM_KnownParts(benchmark::State& state) {
  const std::string key = state.range(0) == known_count ? bench->key : "big.example:28015";
  double load = 0, build = 0, dump = 0;
  for (auto _ : state) {
    auto a = Clock::now();
    auto known = players::load_known_players(*bench->app->players, key);
    auto b = Clock::now();
    auto j = players::known_players_json(*known);
    auto c = Clock::now();
    auto text = j.dump();
    auto d = Clock::now();
    benchmark::DoNotOptimize(text);
    load += std::chrono::duration<double, std::milli>(b - a).count();
    build += std::chrono::duration<double, std::milli>(c - b).count();
    dump += std::chrono::duration<double, std::milli>(d - c).count();
  }
  state.counters["load"] = load / state.iterations();
  state.counters["build"] = build / state.iterations();
  state.counters["dump"] = dump / state.iterations();
}
BENCHMARK(BM_KnownParts)->Arg(known_count)->Arg(big_known_count)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_benchmarks(argc, argv, "players_bench", bench, set_up);
}
