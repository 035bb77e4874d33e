// The set-up: the database file, every store and the empty link hub, assembled into ServerApp.
#pragma once

#include <filesystem>
#include <memory>

#include "base/result.hpp"
#include "base/server_app.hpp"
#include "platform/http_client.hpp"
#include "updates/updates.hpp"

namespace brimvale {

namespace platform {
class SecretProtector;
}

// What the set-up takes from outside; tests point the HTTP clients at loopback fakes.
struct SetupOptions {
  std::filesystem::path data_dir;
  std::shared_ptr<const platform::SecretProtector> secrets;  // null: the current user's
  std::optional<platform::HttpClientOptions> steam_client;   // none: the Steam defaults
  std::optional<updates::UpdateSites> update_sites;          // none: uMod and Codefling
};

// Creates the data folder, switches "fenmark.db" to write-ahead logging, opens the stores in the
// set-up order (servers, stats with the start-up prune of at most about a second, players, recording switch,
// tasks, the hub, Steam, plugin updates), and takes the start time and machine name. The first failure ends
// it with that step's text (fatal for the program), except the start-up prune's: that one is a warn record
// "Could not prune old stats samples: {}" and the prune goes on after start. Main thread.
Result<std::shared_ptr<ServerApp>> build_server_app(const SetupOptions& options);

// Starts the recorder loop, then the scheduler loop, detached on the process runtime, each holding
// its own reference to `app`; nothing waits for them and they are never stopped. Then has the
// history's index built on the store lane (stats::build_history_index; a failure is a warn record
// unless the program's end cut it short), and after it the rest of the start-up prune
// (stats::finish_prune; a failure is a warn record). Call once, after build_server_app and once
// the window is shown. Any thread.
void start_background_loops(const std::shared_ptr<ServerApp>& app);

}  // namespace brimvale
