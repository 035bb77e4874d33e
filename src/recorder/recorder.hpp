// The always-on recorder: every recorded server with a known password sampled once a minute in the
// background, its figures into the stats samples and its players into the player history.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "links/links.hpp"
#include "platform/runtime.hpp"
#include "profiles/profiles.hpp"

namespace brimvale {
struct ServerApp;
}

namespace brimvale::recorder {

// Log target of every record of this module.
inline constexpr std::string_view log_target = "brimvale_lib::recorder";

// Periods and the clock of the recorder; tests shrink them and move the clock by hand.
struct RecorderOptions {
  std::chrono::milliseconds tick{15000};  // the loop's grid; the first tick comes at once
  std::int64_t spacing_seconds = 60;      // least time between two samples of one link
  std::chrono::milliseconds command_timeout = links::command_text_timeout;  // each of the two commands
  std::function<std::int64_t()> now;                                        // Unix seconds; empty: now_unix
  links::ConnectOptions connect;     // for connect_link (its `now` is set from `now` when empty)
  std::function<void()> after_tick;  // called once a tick has started its runs; tests count ticks
};

// The tick after the one due at `due`, once that tick's work ended at `now`: the next point of the
// grid start + k * period still ahead; points already passed are dropped, not caught up. Pure.
std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point start,
                                                std::chrono::steady_clock::time_point due,
                                                std::chrono::steady_clock::time_point now,
                                                std::chrono::milliseconds period);

// Clears a link's `sampling` flag when it goes, whichever way the run ends: made by the loop
// before the run is started, so a start that fails, a run that throws and a run whose task is
// destroyed unstarted all let the next tick sample the server again.
class SamplingGuard {
 public:
  explicit SamplingGuard(std::shared_ptr<links::Link> link) noexcept : link_(std::move(link)) {}
  SamplingGuard(SamplingGuard&& other) noexcept = default;
  SamplingGuard& operator=(SamplingGuard&&) = delete;
  SamplingGuard(const SamplingGuard&) = delete;
  ~SamplingGuard() {
    if (link_) link_->sampling.store(false);
  }

 private:
  std::shared_ptr<links::Link> link_;
};

// The loop: on its grid (missed ticks dropped, never caught up), reads the saved servers and the
// recording switches on the store lane and starts one detached sample_server per recorded
// server with a known password (saved, or held by its link) whose previous run has ended. A
// failed read skips the tick silently. Never ends unless its task is aborted. Runs on the
// default runtime.
boost::asio::awaitable<void> recorder_loop(std::shared_ptr<ServerApp> app, RecorderOptions options = {});

// One sampling run of `profile` on `link`; `guard` holds the link's sampling flag. Connects when
// the link is not connected and its retry gate is open (reading the saved server again first and
// ending when it is gone), then, unless the link sampled less than spacing_seconds ago, sends
// "serverinfo", saves the sample and caches the figures, sends "playerlist" and saves the
// sightings; a server deleted meanwhile (its link gone from the hub) is not saved any more. Store
// work runs on the store lane (platform::store_lane), never on the blocking pool. Logs only the
// two save failures and a player list refused for its length (warn); the figures of that run are
// stored all the same.
boost::asio::awaitable<void> sample_server(std::shared_ptr<ServerApp> app, profiles::Profile profile,
                                           std::shared_ptr<links::Link> link, SamplingGuard guard,
                                           RecorderOptions options);

// Starts recorder_loop, which runs beside the window for the whole run. Returns the loop's task;
// dropping the handle leaves it running.
platform::TaskHandle start_recorder(std::shared_ptr<ServerApp> app, RecorderOptions options = {});

}  // namespace brimvale::recorder
