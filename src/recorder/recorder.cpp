// The always-on recorder: the 15-second loop over the saved servers and one sampling run per server.
#include "recorder/recorder.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "base/server_app.hpp"
#include "extra/extra.hpp"
#include "log/log.hpp"
#include "platform/lane.hpp"
#include "players/players.hpp"
#include "stats/stats.hpp"

namespace brimvale::recorder {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

std::function<std::int64_t()> clock_of(const RecorderOptions& options) {
  if (options.now) return options.now;
  return [] { return now_unix(); };
}

// now - then, or none when it does not fit (a sample time from far away counts as long ago).
bool within(std::int64_t now, std::int64_t then, std::int64_t spacing) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now, then, &age)) return false;
  return age >= 0 && age < spacing;
}

// Whether `link` is still the hub's link of server `id`: deleting a saved server removes its link.
bool still_saved(ServerApp& app, std::int64_t id, const std::shared_ptr<links::Link>& link) {
  return links::find_link(*app.links, id) == link;
}

// The saved servers and the recording switches, both read before either is looked at.
struct TickReads {
  Result<std::vector<profiles::Profile>> profiles;
  Result<extra::RecordingFlags> flags;
};

// One tick: the two reads on the store lane, then a run for each server that is due one.
asio::awaitable<void> tick(const std::shared_ptr<ServerApp>& app, const RecorderOptions& options) {
  auto& runtime = platform::default_runtime();
  auto job = [app] {
    return TickReads{profiles::list_profiles(*app->profiles), extra::load_recording_flags(*app->extra)};
  };
  TickReads reads = co_await platform::store_lane().run(std::move(job));
  if (!reads.profiles || !reads.flags) co_return;

  for (auto& profile : *reads.profiles) {
    const auto flag = reads.flags->find(profile.id);
    if (flag == reads.flags->end() || !flag->second) continue;
    std::shared_ptr<links::Link> link = links::get_or_create_link(*app->links, profile.id);
    if (!profile.has_password && !links::get_password(*link)) continue;
    if (link->sampling.exchange(true)) continue;  // the last run of this server is still going
    SamplingGuard guard(link);
    runtime.spawn(sample_server(app, std::move(profile), std::move(link), std::move(guard), options));
  }
}

}  // namespace

Clock::time_point next_tick(Clock::time_point start, Clock::time_point due, Clock::time_point now,
                            std::chrono::milliseconds period) {
  const Clock::time_point next = due + period;
  if (next > now) return next;
  // Behind: the first grid point after now, with no burst of the ticks missed meanwhile.
  return start + ((now - start) / period + 1) * period;
}

asio::awaitable<void> recorder_loop(std::shared_ptr<ServerApp> app, RecorderOptions options) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const Clock::time_point start = Clock::now();
  Clock::time_point next = start;
  while (true) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    co_await tick(app, options);
    if (options.after_tick) options.after_tick();
    next = next_tick(start, next, Clock::now(), options.tick);
  }
}

asio::awaitable<void> sample_server(std::shared_ptr<ServerApp> app, profiles::Profile profile,
                                    std::shared_ptr<links::Link> link, SamplingGuard guard,
                                    RecorderOptions options) {
  (void)guard;  // held to the end of the run, however it ends
  // Store work goes to the store lane: a database held by another process then delays the
  // recorder, never the blocking threads that page commands use.
  auto& stores = platform::store_lane();
  const auto clock = clock_of(options);
  const std::int64_t now = clock();

  if (!links::is_connected(*link)) {
    if (!links::retry_allowed(*link, now)) co_return;
    // The server as saved now: a server deleted since the tick is not connected again, and a
    // password saved with a new address never goes to the old one.
    auto reread = [app, id = profile.id] { return profiles::get_profile(*app->profiles, id); };
    auto current = co_await stores.run(std::move(reread));
    if (!current) co_return;
    profile = std::move(*current);
    links::ConnectOptions connect = options.connect;
    if (!connect.now) connect.now = clock;
    std::optional<std::string> no_password;
    auto connected = co_await links::connect_link(app, profile, std::move(no_password), std::move(connect));
    if (!connected) {
      links::record_connect_failure(*link, connected.error(), now);
      co_return;
    }
  }

  const auto last_sample = links::status_snapshot(*link).last_sample;
  if (last_sample && within(now, *last_sample, options.spacing_seconds)) co_return;
  const std::string key = profiles::server_key(profile);

  std::string info_command = "serverinfo";
  auto info_reply = co_await links::link_command(link, std::move(info_command), options.command_timeout);
  Result<stats::ServerInfo> info = fail(std::string());
  if (info_reply) {
    // The record holds all that is used of the reply.
    auto read = [](const std::string& text) { return stats::parse_serverinfo(text); };
    info = co_await platform::read_reply_once(std::move(info_reply->Message), std::move(read));
  } else {
    info = fail(info_reply.error());
  }
  if (!info) {
    // A reply that does not read on a live link is the server's fault, not the connection's.
    if (!links::is_connected(*link)) links::record_connect_failure(*link, info.error(), now);
    co_return;
  }

  // A server deleted while its reply was on the way is not recorded any more.
  if (!still_saved(*app, profile.id, link)) co_return;
  // The store takes the counts: its copy keeps no text of megabytes (server_info_clone).
  auto save_sample = [store = app->stats, key, figures = stats::server_info_clone(*info), now] {
    return stats::save_stats_sample(*store, key, figures, now);
  };
  auto saved = co_await stores.run(std::move(save_sample));
  if (saved) {
    links::store_server_info(*link, *info, now);
  } else {
    log::warn(log_target, "Could not save stats sample for {}: {}", profile.name, saved.error());
  }

  std::string list_command = "playerlist";
  auto list_reply = co_await links::link_command(link, std::move(list_command), options.command_timeout);
  if (!list_reply) co_return;
  auto read = [](const std::string& text) { return players::parse_playerlist(text); };
  auto online = co_await platform::read_reply_once(std::move(list_reply->Message), std::move(read));
  if (!online) {
    // A list longer than any real server's is a failed sample worth a line; an unreadable reply
    // (a server still starting, say) passes silently.
    if (online.error() == players::too_many_players_text)
      log::warn(log_target, "Could not record the players of {}: {}", profile.name, online.error());
    co_return;
  }
  if (!still_saved(*app, profile.id, link)) co_return;
  auto save_players = [store = app->players, key, list = std::move(*online), now] {
    return players::save_player_history(*store, key, list, now);
  };
  auto history = co_await stores.run(std::move(save_players));
  if (!history)
    log::warn(log_target, "Could not save player history for {}: {}", profile.name, history.error());
}

platform::TaskHandle start_recorder(std::shared_ptr<ServerApp> app, RecorderOptions options) {
  return platform::default_runtime().spawn(recorder_loop(std::move(app), std::move(options)));
}

}  // namespace brimvale::recorder
