// Server-link figures on loopback: a command through a link against the same command on the bare
// connection, and the cost of 200 idle connected links (memory per link, CPU while idle). The fake
// game servers run in a child process forked before anything else starts, so that their memory and
// threads do not count as ours.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/server_app.hpp"
#include "links/links.hpp"
#include "platform/runtime.hpp"
#include "profiles/profiles.hpp"
#include "rcon/connection.hpp"
#include "support/fake_rcon.hpp"

namespace {

using namespace brimvale;
using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr int idle_links = 200;
constexpr int batch = 200;
constexpr const char* password = "bench";

// Ports of the servers in the child: [0] answers "status" for the round trips, [1..] one per idle link.
std::vector<std::uint16_t> server_ports;

// Runs in the forked child: the fake servers, until the parent goes away (its end of `alive` closes).
[[noreturn]] void serve(int ports_out, int alive_in) {
  std::vector<std::unique_ptr<test::FakeRconServer>> servers;
  for (int i = 0; i <= idle_links; ++i) {
    auto server = test::FakeRconServer::create({.password = password, .json_indent = -1});
    server->on_command("status", test::FakeReply{.message = "hostname: bench\nplayers : 0 (100 max)"});
    // Oxide answers at once, so no framework re-check is started.
    server->on_command("oxide.version", test::FakeReply{.message = "Oxide.Rust Version: 2.0.6000"});
    const std::uint16_t port = server->port();
    if (::write(ports_out, &port, sizeof port) != sizeof port) ::_exit(1);
    servers.push_back(std::move(server));
  }
  ::close(ports_out);
  char byte;
  while (::read(alive_in, &byte, 1) > 0) {
  }
  ::_exit(0);
}

// Forks the server process and reads its ports. Must run before any thread exists.
void start_servers() {
  int ports[2], alive[2];
  if (::pipe(ports) != 0 || ::pipe(alive) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::close(ports[0]);
    ::close(alive[1]);
    serve(ports[1], alive[0]);
  }
  ::close(ports[1]);
  ::close(alive[0]);  // alive[1] stays open until this process ends
  std::uint16_t port;
  while (::read(ports[0], &port, sizeof port) == sizeof port) server_ports.push_back(port);
  ::close(ports[0]);
  if (server_ports.size() != idle_links + 1) throw std::runtime_error("the server process did not start");
}

std::shared_ptr<ServerApp> make_app() {
  auto app = std::make_shared<ServerApp>();
  app->links = std::make_shared<links::LinkHub>();
  return app;
}

profiles::Profile profile_for(std::int64_t id, std::uint16_t port) {
  profiles::Profile profile;
  profile.id = id;
  profile.name = "bench " + std::to_string(id);
  profile.host = "127.0.0.1";
  profile.port = port;
  return profile;
}

std::shared_ptr<links::Link> connect_one(const std::shared_ptr<ServerApp>& app, std::int64_t id,
                                         std::uint16_t port) {
  auto result = platform::default_runtime().block_on(
      links::connect_link(app, profile_for(id, port), std::optional<std::string>(password)));
  if (!result) throw std::runtime_error(result.error());
  return links::find_link(*app->links, id);
}

asio::awaitable<void> bare_batch(std::shared_ptr<rcon::RconConnection> connection, int n) {
  for (int i = 0; i < n; ++i) {
    std::string command = "status";
    auto reply = co_await connection->send_command(std::move(command), 5000);
    if (!reply) throw std::runtime_error(rcon::rcon_error_text(reply.error()));
  }
}

asio::awaitable<void> link_batch(std::shared_ptr<links::Link> link, int n) {
  for (int i = 0; i < n; ++i) {
    std::string command = "status";
    auto reply = co_await links::link_command(link, std::move(command), 5000ms);
    if (!reply) throw std::runtime_error(reply.error());
  }
}

std::shared_ptr<rcon::RconConnection> installed(const links::Link& link) {
  std::lock_guard lock(link.connection_mutex);
  return link.slot ? link.slot->connection : nullptr;
}

// Sequential round trips on the bare connection (send_command), inside one task.
void BM_SendCommandRoundTrip(benchmark::State& state) {
  auto app = make_app();
  auto link = connect_one(app, 1, server_ports[0]);
  auto connection = installed(*link);
  for (auto _ : state) platform::default_runtime().block_on(bare_batch(connection, batch));
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SendCommandRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through the link (link_command) on the same kind of connection.
void BM_LinkCommandRoundTrip(benchmark::State& state) {
  auto app = make_app();
  auto link = connect_one(app, 1, server_ports[0]);
  for (auto _ : state) platform::default_runtime().block_on(link_batch(link, batch));
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_LinkCommandRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both on one connection, batches alternating, so drift of the machine hits both alike. The
// counter "ratio" is the link's time over the bare connection's.
void BM_LinkOverBare(benchmark::State& state) {
  auto app = make_app();
  auto link = connect_one(app, 1, server_ports[0]);
  auto connection = installed(*link);
  std::chrono::nanoseconds bare{0}, through_link{0};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    platform::default_runtime().block_on(bare_batch(connection, batch));
    auto t1 = std::chrono::steady_clock::now();
    platform::default_runtime().block_on(link_batch(link, batch));
    auto t2 = std::chrono::steady_clock::now();
    bare += t1 - t0;
    through_link += t2 - t1;
  }
  state.counters["bare_us"] =
      std::chrono::duration<double, std::micro>(bare).count() / (state.iterations() * batch);
  state.counters["link_us"] =
      std::chrono::duration<double, std::micro>(through_link).count() / (state.iterations() * batch);
  state.counters["ratio"] = static_cast<double>(through_link.count()) / static_cast<double>(bare.count());
}
BENCHMARK(BM_LinkOverBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

std::size_t heap_in_use() { return mallinfo2().uordblks; }

std::size_t rss_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// CPU clock ticks used so far by each thread of this process.
std::map<int, long> thread_ticks() {
  std::map<int, long> ticks;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return ticks;
  while (auto* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    ticks[std::atoi(entry->d_name)] = utime + stime;
  }
  ::closedir(dir);
  return ticks;
}

asio::awaitable<void> connect_task(std::shared_ptr<ServerApp> app, std::int64_t id, std::uint16_t port,
                                   std::shared_ptr<std::atomic<int>> failures,
                                   std::shared_ptr<std::atomic<int>> left,
                                   std::shared_ptr<std::condition_variable> done,
                                   std::shared_ptr<std::mutex> mutex) {
  profiles::Profile profile = profile_for(id, port);
  std::optional<std::string> typed(password);
  auto result = co_await links::connect_link(app, profile, typed);
  if (!result) ++*failures;
  if (--*left == 0) {
    std::lock_guard lock(*mutex);
    done->notify_all();
  }
}

// 200 links connected at once, then left idle: heap and resident memory per link, CPU while idle.
void BM_IdleConnectedLinks(benchmark::State& state) {
  for (auto _ : state) {
    auto app = make_app();
    // Warm up the runtime, the resolver path and the allocator's arenas with one link.
    connect_one(app, 100000, server_ports[1]);
    links::remove_link(*app->links, 100000);
    std::this_thread::sleep_for(200ms);
    ::malloc_trim(0);
    const auto heap_before = heap_in_use();
    const auto rss_before = rss_bytes();

    auto failures = std::make_shared<std::atomic<int>>(0);
    auto left = std::make_shared<std::atomic<int>>(idle_links);
    auto done = std::make_shared<std::condition_variable>();
    auto mutex = std::make_shared<std::mutex>();
    for (int i = 1; i <= idle_links; ++i) {
      platform::default_runtime().spawn(connect_task(app, i, server_ports[i], failures, left, done, mutex));
    }
    {
      std::unique_lock lock(*mutex);
      done->wait(lock, [&] { return left->load() == 0; });
    }
    if (*failures > 0 || links::connected_count(*app->links) != idle_links) {
      state.SkipWithError("not every link connected");
      break;
    }
    std::this_thread::sleep_for(500ms);  // let the connect tasks' frames go
    const auto heap_after = heap_in_use();
    const auto rss_after = rss_bytes();

    // Idle window: nothing is sent; count CPU per thread.
    const auto ticks_before = thread_ticks();
    rusage usage_before{}, usage_after{};
    ::getrusage(RUSAGE_SELF, &usage_before);
    std::this_thread::sleep_for(3s);
    ::getrusage(RUSAGE_SELF, &usage_after);
    const auto ticks_after = thread_ticks();
    long busiest = 0;
    for (const auto& [tid, ticks] : ticks_after) {
      auto it = ticks_before.find(tid);
      busiest = std::max(busiest, ticks - (it == ticks_before.end() ? 0 : it->second));
    }
    auto cpu_us = [](const rusage& u) {
      return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000L + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
    };
    state.counters["heap_KiB_per_link"] = static_cast<double>(heap_after - heap_before) / idle_links / 1024.0;
    state.counters["rss_KiB_per_link"] =
        static_cast<double>(static_cast<long>(rss_after) - static_cast<long>(rss_before)) / idle_links /
        1024.0;
    state.counters["idle_cpu_ms_3s"] =
        static_cast<double>(cpu_us(usage_after) - cpu_us(usage_before)) / 1000.0;
    state.counters["busiest_thread_ticks_3s"] = static_cast<double>(busiest);
    state.counters["threads"] = static_cast<double>(ticks_after.size());
    for (int i = 1; i <= idle_links; ++i) links::remove_link(*app->links, i);
  }
}
BENCHMARK(BM_IdleConnectedLinks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  start_servers();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
