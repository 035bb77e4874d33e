// Cost of the routed-command edge on loopback: "rcon_command" through api_invoke against
// link_command called directly on the same connected link of a saved server, per call.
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

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "api/dispatch.hpp"
#include "base/server_app.hpp"
#include "app/setup.hpp"
#include "links/links.hpp"
#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "bench_main.hpp"
#include "temp_folder.hpp"
#include "support/fake_rcon.hpp"

namespace {

using namespace brimvale;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using json = nlohmann::json;

constexpr const char* password = "bench";
constexpr const char* actor = "bench";
// The same wait rcon_command uses when the page gives no timeoutMs, so both paths arm the same timer.
constexpr std::chrono::milliseconds command_timeout{api::default_command_timeout_ms};

using bench_support::TempFolder;

// One saved server, connected through the dispatcher as the page does it. Members are destroyed
// bottom up: the link and the app first, then the fake server, then the folder.
struct Bench {
  TempFolder folder{"dispatch_bench"};
  std::unique_ptr<test::FakeRconServer> server;
  std::shared_ptr<ServerApp> app;
  std::int64_t id = 0;
  std::shared_ptr<links::Link> link;

  ~Bench() {
    link.reset();
    if (app && app->links) links::remove_link(*app->links, id);
    app.reset();
  }
};

Bench* bench = nullptr;

Result<json> dispatch(const std::shared_ptr<ServerApp>& app, std::string cmd, json args) {
  return platform::default_runtime().block_on(
      api::api_dispatch(app, std::move(cmd), std::move(args), std::nullopt, actor));
}

// Builds the app in a fresh data folder, saves the fake server with its password and connects it.
void set_up(Bench& b) {
  b.server = test::FakeRconServer::create({.password = password, .json_indent = -1});
  b.server->on_command("status", test::FakeReply{.message = "hostname: bench\nplayers : 0 (100 max)"});
  // Oxide answers at once, so no framework re-check runs during the measurement.
  b.server->on_command("oxide.version", test::FakeReply{.message = "Oxide.Rust Version: 2.0.6000"});

  auto built = build_server_app(SetupOptions{b.folder.path() / "data",
                                             platform::SecretProtector::create(b.folder.path() / "keys"),
                                             std::nullopt, std::nullopt});
  if (!built) throw std::runtime_error(built.error());
  b.app = std::move(*built);

  auto saved = dispatch(
      b.app, "profile_save",
      {{"name", "Bench"}, {"host", "127.0.0.1"}, {"port", b.server->port()}, {"password", password}});
  if (!saved) throw std::runtime_error(saved.error());
  b.id = saved->at("id").get<std::int64_t>();

  auto connected = dispatch(b.app, "profile_connect", {{"id", b.id}});
  if (!connected) throw std::runtime_error(connected.error());
  b.link = links::find_link(*b.app->links, b.id);
  if (!b.link || !links::is_connected(*b.link)) throw std::runtime_error("the link did not connect");
}

// One "status" through the page's edge; arguments built here as the page hands over fresh ones.
asio::awaitable<Result<std::string>> invoke_once(std::shared_ptr<ServerApp> app, std::int64_t id) {
  std::string cmd = "rcon_command";
  json args = {{"command", "status"}};
  std::optional<std::int64_t> server = id;
  co_return co_await api::api_invoke(std::move(app), std::move(cmd), std::move(args), server);
}

// One "status" straight on the link.
asio::awaitable<bool> link_once(std::shared_ptr<links::Link> link) {
  std::string command = "status";
  auto reply = co_await links::link_command(std::move(link), std::move(command), command_timeout);
  co_return static_cast<bool>(reply);
}

bool run_invoke() {
  auto reply = platform::default_runtime().block_on(invoke_once(bench->app, bench->id));
  return reply && reply->find("hostname: bench") != std::string::npos;
}

bool run_link() { return platform::default_runtime().block_on(link_once(bench->link)); }

double median_us(std::vector<std::chrono::nanoseconds>& times) {
  if (times.empty()) return 0.0;
  auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
  std::nth_element(times.begin(), middle, times.end());
  return std::chrono::duration<double, std::micro>(*middle).count();
}

// link_command on its own, one call per iteration.
void BM_LinkCommand(benchmark::State& state) {
  for (auto _ : state) {
    if (!run_link()) {
      state.SkipWithError("link_command failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinkCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

// api_invoke("rcon_command") on its own, one call per iteration.
void BM_ApiInvokeRconCommand(benchmark::State& state) {
  for (auto _ : state) {
    if (!run_invoke()) {
      state.SkipWithError("api_invoke failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApiInvokeRconCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Both on the same link, one call of each per iteration, so drift of the machine hits both
// alike. Every call is timed on its own; the counters are per-call medians in microseconds, and
// "added_us" is the invoke median minus the link median.
void BM_InvokeOverLinkCommand(benchmark::State& state) {
  std::vector<std::chrono::nanoseconds> direct, invoked;
  direct.reserve(static_cast<std::size_t>(state.max_iterations));
  invoked.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool link_ok = run_link();
    const auto t1 = std::chrono::steady_clock::now();
    const bool invoke_ok = run_invoke();
    const auto t2 = std::chrono::steady_clock::now();
    if (!link_ok || !invoke_ok) {
      state.SkipWithError("a call failed");
      break;
    }
    direct.push_back(t1 - t0);
    invoked.push_back(t2 - t1);
  }
  const double link_us = median_us(direct);
  const double invoke_us = median_us(invoked);
  state.counters["link_med_us"] = link_us;
  state.counters["invoke_med_us"] = invoke_us;
  state.counters["added_us"] = invoke_us - link_us;
}
BENCHMARK(BM_InvokeOverLinkCommand)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(5000);

// Warms the statement cache, the allocator and the history deque before anything is timed.
void warm_up() {
  for (int i = 0; i < 200; ++i) {
    if (!run_invoke() || !run_link()) throw std::runtime_error("warm-up call failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_benchmarks(argc, argv, "dispatch_bench", bench, set_up, warm_up);
}
