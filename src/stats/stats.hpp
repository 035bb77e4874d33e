// Server figures: the "serverinfo" record, its reader and writer, and the stats samples store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "db/database.hpp"

namespace brimvale::stats {

// A reply that cannot be read fails with this text followed by the reader's description.
inline constexpr std::string_view serverinfo_failure_prefix = "Unexpected serverinfo reply: ";

// The game server's answer to "serverinfo". Members carry the reply's own keys; every one has a
// default, taken when the reply leaves its key out. Values are kept exactly as the server sent
// them, in its own units.
struct ServerInfo {
  std::string Hostname;
  std::int64_t MaxPlayers = 0;
  std::int64_t Players = 0;
  std::int64_t Queued = 0;
  std::int64_t Joining = 0;
  std::int64_t EntityCount = 0;
  std::string GameTime;
  std::int64_t Uptime = 0;
  std::string Map;
  double Framerate = 0.0;
  std::int64_t Memory = 0;
  std::int64_t NetworkIn = 0;
  std::int64_t NetworkOut = 0;
  bool Restarting = false;
  std::string SaveCreatedTime;
  std::int64_t Version = 0;
  std::string Protocol;

  friend bool operator==(const ServerInfo&, const ServerInfo&) = default;
};

// Reads a "serverinfo" reply: trimmed of Unicode white space, exactly one JSON object. Keys are
// matched exactly; unknown keys are skipped whatever they hold; a known key given twice, a value
// of the wrong JSON type (integers without fraction or exponent, within 64 bits; Framerate any
// number; Restarting a boolean; texts strings, never null), any other value than an object, or
// anything after it fails with serverinfo_failure_prefix and the fault with its line and column.
// Pure; any thread.
Result<ServerInfo> parse_serverinfo(std::string_view reply);

// The figures for the window, an object with the seventeen keys "entityCount", "framerate",
// "gameTime", "hostname", "joining", "map", "maxPlayers", "memory", "networkIn", "networkOut",
// "players", "protocol", "queued", "restarting", "saveCreatedTime", "uptime", "version";
// framerate is null when it is not finite. Pure.
nlohmann::json server_info_json(const ServerInfo& info);

// An independent copy of every field (what a link keeps as its cached figures). Pure.
ServerInfo server_info_clone(const ServerInfo& info);

// Reads the value of a console-variable reply such as `server.seed: "1337"`: the text after the
// last ':' (all of it when there is none), trimmed of white space and of double quotes at both
// ends, as a decimal signed 64-bit integer with an optional sign. None for anything else (empty,
// a lone sign, other characters, overflow). Pure; any thread.
std::optional<std::int64_t> parse_reply_number(std::string_view reply);

// Samples of one server key are at least this far apart.
inline constexpr std::int64_t sample_spacing_seconds = 60;
// A save prunes first when the last prune began this long ago or longer.
inline constexpr std::int64_t prune_interval_seconds = 86400;
// Samples older than this (35 days) are deleted by a prune.
inline constexpr std::int64_t retention_seconds = 3024000;

// The stats samples store: its own connection to the database file, and the start time of the
// last prune. Each behind its own mutex; the two are never held together. Built by
// open_stats_store; kept for the run.
struct StatsStore {
  explicit StatsStore(SQLite::Database db) : connection(std::move(db)) {}

  db::LockedConnection connection;

  // Unix seconds of the last prune's start; the smallest value means never.
  std::int64_t last_prune() const {
    std::lock_guard lock(last_prune_mutex_);
    return last_prune_;
  }
  void set_last_prune(std::int64_t when) {
    std::lock_guard lock(last_prune_mutex_);
    last_prune_ = when;
  }

 private:
  mutable std::mutex last_prune_mutex_;
  std::int64_t last_prune_ = std::numeric_limits<std::int64_t>::min();
};

// Opens the store on the database file at `path` and creates the table stats_samples and its
// index stats_samples_server_ts when missing; the last prune starts at never. Failure: the
// database library's text (fatal at set-up). Any thread; at set-up on the main thread.
Result<std::unique_ptr<StatsStore>> open_stats_store(const std::filesystem::path& path);

// Records `now` (Unix seconds) as the last prune, then deletes the samples with ts below
// now - retention_seconds. Failure: the database library's text; the prune time stays set, so a
// failed prune is not retried before the next interval. Takes the prune lock, then the
// connection lock, one after the other. Any thread.
Result<void> prune_stats(StatsStore& store, std::int64_t now);

// Stores one sample of `info` for `server_key` at `now`, pruning first when a prune is due (its
// failure fails the save, and nothing is inserted). Returns false, inserting nothing, when the
// key's newest sample is 0 to 59 s old; true when a row was inserted (a newest sample in the
// future does not hold one back). Failure: the database library's text. The look-up and the
// insert run under one hold of the connection lock. Any thread.
Result<bool> save_stats_sample(StatsStore& store, std::string_view server_key, const ServerInfo& info,
                               std::int64_t now);

}  // namespace brimvale::stats
