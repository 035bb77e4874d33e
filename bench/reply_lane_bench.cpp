// Another server's console while a large reply is read: one fake game server answers
// "playerlist" with a reply of about 16 MiB, a second one answers console commands at once.
// Rounds alternate between a players_refresh of the large list running alongside (the console
// command is then sent again and again until the refresh has answered) and the console alone.
// Reports the console command's round trip in both kinds of round (min/median/max; goal: at most
// 100 ms while the large reply is read) and how long each refresh took.
//
//   reply_lane_bench [--rounds N] [--mib M] [--shape players|arrays]
//
// "players" is the game server's own list (names with quotes, emoji and the like); "arrays" is a
// list of one-number arrays, rows the reader drops.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/dispatch.hpp"
#include "app/setup.hpp"
#include "base/server_app.hpp"
#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "profiles/profiles.hpp"
#include "support/fake_rcon.hpp"
#include "support/fake_rcon_players.hpp"
#include "spread.hpp"
#include "temp_folder.hpp"

namespace {

using namespace brimvale;
using namespace std::chrono_literals;
using bench_support::ms;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* password = "bench";

// A "playerlist" reply of about `bytes`.
std::string large_list(const std::string& shape, std::size_t bytes) {
  if (shape == "arrays") {
    std::string out = "[";
    while (out.size() + 4 < bytes) out += "[1],";
    out += "[1]]";
    return out;
  }
  const double per_player = static_cast<double>(test::fake_player_list(1000).size()) / 1000;
  int count = static_cast<int>(static_cast<double>(bytes) / per_player);
  std::string list = test::fake_player_list(count);
  while (list.size() > bytes) {
    count -= std::max(1, count / 200);
    list = test::fake_player_list(count);
  }
  return list;
}

// Answers "playerlist" with `list` in frames of 8 MiB, as a server sends a message larger than
// one frame may be.
test::FakeRconHook fragmented_reply(test::FakeRconServer& server, std::shared_ptr<const std::string> list) {
  return [&server, list](const test::FakeRequest& request) -> std::optional<std::vector<test::FakeReply>> {
    if (request.message != "playerlist") return std::nullopt;
    const std::string text =
        test::fake_message_text(test::FakeMessage{.message = *list, .identifier = request.identifier}, -1);
    constexpr std::size_t piece = 8 << 20;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      const bool last = at + piece >= text.size();
      server.push_frame(at == 0 ? 1 : 0, text.substr(at, piece), last, request.connection);
    }
    return std::vector<test::FakeReply>{};
  };
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 6;
  int mib = 16;
  std::string shape = "players";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--rounds" && has_value) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--mib" && has_value) {
      mib = std::atoi(argv[++i]);
    } else if (arg == "--shape" && has_value) {
      shape = argv[++i];
    } else {
      std::fprintf(stderr, "usage: reply_lane_bench [--rounds N] [--mib M] [--shape players|arrays]\n");
      return 2;
    }
  }

  bench_support::TempFolder folder("reply_lane_bench");
  auto built = build_server_app(SetupOptions{
      folder.path() / "data", platform::SecretProtector::create(folder.path() / "keys"), {}, {}});
  if (!built) {
    std::fprintf(stderr, "reply_lane_bench: %s\n", built.error().c_str());
    return 1;
  }
  std::shared_ptr<ServerApp> app = std::move(*built);
  const auto list = std::make_shared<const std::string>(large_list(shape, static_cast<std::size_t>(mib) << 20));
  auto big = test::FakeRconServer::create({.password = password, .json_indent = -1});
  big->set_hook(fragmented_reply(*big, list));
  auto other = test::FakeRconServer::create({.password = password, .json_indent = -1});
  other->on_command("status", test::FakeReply{.message = "hostname: Other\n"});

  auto call = [&](std::string cmd, json args, std::optional<std::int64_t> server) {
    return platform::default_runtime().block_on(
        api::api_dispatch(app, std::move(cmd), std::move(args), server, "bench"));
  };
  std::int64_t ids[2] = {};
  test::FakeRconServer* fakes[2] = {big.get(), other.get()};
  for (int i = 0; i < 2; ++i) {
    auto saved = profiles::save_profile(*app->profiles, {std::nullopt, i == 0 ? "Big" : "Other", "127.0.0.1",
                                                         fakes[i]->port(), password, {}});
    if (!saved) {
      std::fprintf(stderr, "reply_lane_bench: %s\n", saved.error().c_str());
      return 1;
    }
    ids[i] = saved->id;
    const json args = {{"id", ids[i]}};
    if (auto connected = call("profile_connect", args, std::nullopt); !connected) {
      std::fprintf(stderr, "reply_lane_bench: %s\n", connected.error().c_str());
      return 1;
    }
  }

  std::printf("a %.1f MiB \"playerlist\" reply (%s) read by players_refresh, %d rounds of each kind\n",
              static_cast<double>(list->size()) / (1 << 20), shape.c_str(), rounds);
  const json console = {{"command", "status"}};
  std::vector<double> alongside;
  std::vector<double> alone;
  std::vector<double> refreshes;
  int failed = 0;
  for (int round = 0; round < 2 * rounds; ++round) {
    const bool with_read = round % 2 == 0;
    std::vector<double>& into = with_read ? alongside : alone;
    std::atomic<bool> done = !with_read;
    std::future<Result<json>> refresh;
    const auto started = Clock::now();
    if (with_read) {
      refresh = std::async(std::launch::async, [&] {
        auto answer = call("players_refresh", json(), ids[0]);
        done = true;
        return answer;
      });
    }
    int sent = 0;
    while (!done || (!with_read && sent < 40)) {
      const auto at = Clock::now();
      auto reply = call("rcon_command", console, ids[1]);
      into.push_back(ms(Clock::now() - at));
      failed += reply ? 0 : 1;
      ++sent;
      std::this_thread::sleep_for(5ms);
    }
    if (with_read) {
      auto answer = refresh.get();
      refreshes.push_back(ms(Clock::now() - started));
      if (!answer) {
        std::printf("  players_refresh failed: %s\n", answer.error().c_str());
        ++failed;
      }
    }
  }
  const auto with = bench_support::spread_of(alongside);
  const auto without = bench_support::spread_of(alone);
  const auto read = bench_support::spread_of(refreshes);
  std::printf("console round trip while the reply is read: %zu sent, min %.1f ms, median %.1f ms, 99th %.1f ms, "
              "max %.1f ms (goal <= 100 ms: %s)\n",
              with.count, with.min, with.median, with.p99, with.max, with.max <= 100 ? "met" : "NOT met");
  std::printf("console round trip alone:                   %zu sent, min %.1f ms, median %.1f ms, 99th %.1f ms, "
              "max %.1f ms\n",
              without.count, without.min, without.median, without.p99, without.max);
  std::printf("players_refresh: min %.0f ms, median %.0f ms, max %.0f ms; failed answers: %d\n", read.min,
              read.median, read.max, failed);
  app.reset();
  return 0;
}
