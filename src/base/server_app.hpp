// The one shared application object: every store and the link hub, built once by the set-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.hpp"

namespace brimvale {

namespace profiles {
struct ProfileStore;
}
namespace players {
struct PlayersStore;
}
namespace stats {
struct StatsStore;
}
namespace extra {
struct ExtraStore;
}
namespace tasks {
struct TaskStore;
}
namespace links {
class LinkHub;
}
namespace steam {
struct SteamStore;
}
namespace updates {
struct UpdatesState;
}

// Built once by the set-up, complete, and shared for the run by the shell, the recorder and the
// scheduler. Fields are never replaced; each guards its own mutable parts. Released in declared
// order when the last holder lets go.
struct ServerApp {
  std::shared_ptr<profiles::ProfileStore> profiles;
  std::shared_ptr<players::PlayersStore> players;
  std::shared_ptr<stats::StatsStore> stats;
  std::shared_ptr<extra::ExtraStore> extra;
  std::shared_ptr<tasks::TaskStore> tasks;
  std::shared_ptr<links::LinkHub> links;
  std::shared_ptr<steam::SteamStore> steam;
  std::shared_ptr<updates::UpdatesState> updates;
  std::string host_name;        // machine_name() at set-up
  std::int64_t started_at = 0;  // now_unix() once every store was open

  ServerApp() = default;
  ServerApp(const ServerApp&) = delete;
  ServerApp& operator=(const ServerApp&) = delete;
  // The fields are let go in the order they are declared (members alone would go in reverse).
  ~ServerApp() {
    profiles.reset();
    players.reset();
    stats.reset();
    extra.reset();
    tasks.reset();
    links.reset();
    steam.reset();
    updates.reset();
  }
};

}  // namespace brimvale
