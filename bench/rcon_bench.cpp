// WebRcon client figures on loopback against the fake game server in this process, for profiling:
// command round trips (ours against a bare Beast client doing the same exchange), console frames
// read per second, and many commands in flight on one connection. The ratios against a Node.js
// client and the bare client, on one and on separate CPUs, come from bench/peers/rcon_peers.mjs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/runtime.hpp"
#include "rcon/connection.hpp"
#include "support/fake_rcon.hpp"

namespace {

using namespace brimvale;
namespace asio = boost::asio;
namespace beast = boost::beast;

std::unique_ptr<test::FakeRconServer> make_server() {
  auto server = test::FakeRconServer::create({.password = "bench", .json_indent = -1});
  server->on_command("status", test::FakeReply{.message = "hostname: bench\nplayers : 0 (100 max)"});
  return server;
}

std::shared_ptr<rcon::RconConnection> connect(
    test::FakeRconServer& server, rcon::LinkEventSink sink = [](rcon::LinkEvent) {}) {
  auto result = platform::default_runtime().block_on(
      rcon::connect_webrcon("127.0.0.1", server.port(), "bench", std::move(sink)));
  if (!result) throw std::runtime_error(rcon::rcon_error_text(result.error()));
  return *result;
}

// Sequential round trips through RconConnection, all inside one task so only the exchange counts.
void BM_RconConnectionRoundTrip(benchmark::State& state) {
  auto server = make_server();
  auto conn = connect(*server);
  for (auto _ : state) {
    state.PauseTiming();
    const auto batch = 200;
    state.ResumeTiming();
    platform::default_runtime().block_on(
        [](std::shared_ptr<rcon::RconConnection> c, int n) -> asio::awaitable<void> {
          for (int i = 0; i < n; ++i) {
            auto reply = co_await c->send_command("status", 5000);
            if (!reply) throw std::runtime_error("no reply");
          }
        }(conn, batch));
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_RconConnectionRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same without a deadline, to show what the time-out timer costs.
void BM_RconConnectionRoundTripNoDeadline(benchmark::State& state) {
  auto server = make_server();
  auto conn = connect(*server);
  for (auto _ : state) {
    platform::default_runtime().block_on([](std::shared_ptr<rcon::RconConnection> c) -> asio::awaitable<void> {
      for (int i = 0; i < 200; ++i) {
        auto reply = co_await c->send_command("status", UINT64_MAX);
        if (!reply) throw std::runtime_error("no reply");
      }
    }(conn));
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_RconConnectionRoundTripNoDeadline)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same exchange with a bare synchronous Beast client: write the request, read until the reply.
void BM_BareBeastRoundTrip(benchmark::State& state) {
  auto server = make_server();
  asio::io_context io;
  beast::websocket::stream<asio::ip::tcp::socket> ws(io);
  asio::ip::tcp::resolver resolver(io);
  asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(server->port())));
  ws.next_layer().set_option(asio::ip::tcp::no_delay(true));
  ws.handshake("127.0.0.1:" + std::to_string(server->port()), "/bench");
  ws.text(true);
  int id = 1000;
  beast::flat_buffer buffer;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      ws.write(asio::buffer(rcon::request_text(++id, "status")));
      for (;;) {
        ws.read(buffer);
        auto reply = rcon::read_rcon_message(beast::buffers_to_string(buffer.data()));
        buffer.consume(buffer.size());
        if (reply && reply->Identifier == id) break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 200);
  ws.close(beast::websocket::close_code::normal);
}
BENCHMARK(BM_BareBeastRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// Console frames pushed by the server and handed to the link side, per second.
void BM_ConsoleFramesRead(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  auto server = make_server();
  std::mutex mutex;
  std::condition_variable done;
  int seen = 0;
  auto conn = connect(*server, [&](rcon::LinkEvent e) {
    if (std::holds_alternative<rcon::RconMessage>(e)) {
      std::lock_guard lock(mutex);
      if (++seen % frames == 0) done.notify_all();
    }
  });
  // Built before the clock runs: only the reading is timed.
  const std::string burst = test::fake_burst_bytes(frames, "[Server] line {n}", "Generic", -1);
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    const int target = seen + frames;
    lock.unlock();
    server->push_bytes(burst, 1);
    lock.lock();
    done.wait(lock, [&] { return seen >= target; });
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_ConsoleFramesRead)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 commands in flight at once on one connection; every reply must match its command.
void BM_ThousandInFlight(benchmark::State& state) {
  auto server = make_server();
  server->set_default_reply(test::FakeReply{.message = "echo {command}"});
  auto conn = connect(*server);
  for (auto _ : state) {
    std::atomic<int> matched{0}, pending{1000};
    std::mutex mutex;
    std::condition_variable done;
    for (int i = 0; i < 1000; ++i) {
      platform::default_runtime().spawn([](std::shared_ptr<rcon::RconConnection> c, int i,
                                           std::atomic<int>& matched, std::atomic<int>& pending,
                                           std::mutex& mutex,
                                           std::condition_variable& done) -> asio::awaitable<void> {
        const std::string command = "cmd " + std::to_string(i);
        auto reply = co_await c->send_command(command, 10000);
        if (reply && reply->Message == "echo " + command) ++matched;
        if (--pending == 0) {
          std::lock_guard lock(mutex);
          done.notify_all();
        }
      }(conn, i, matched, pending, mutex, done));
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return pending.load() == 0; });
    if (matched != 1000) state.SkipWithError("a reply did not match its command");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ThousandInFlight)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // BRIMVALE_THREADS sets the runtime's worker count, to compare pool sizes.
  if (const char* threads = std::getenv("BRIMVALE_THREADS")) {
    platform::configure_default_runtime({.threads = static_cast<std::size_t>(std::atoi(threads))});
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
