// Players: the history of every player seen per server, its store and its migrations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "db/database.hpp"

namespace brimvale::players {

// The player history store: its own connection to the database file behind its own mutex.
// Built by open_players_store; kept for the run.
struct PlayersStore {
  explicit PlayersStore(SQLite::Database db) : connection(std::move(db)) {}

  db::LockedConnection connection;
};

// One online player, as read from a "playerlist" reply (the reader belongs to a later change).
struct OnlinePlayer {
  std::string steam_id;  // never empty
  std::string name;
  std::int64_t ping = 0;
  std::string address;                 // without its port
  std::int64_t connected_seconds = 0;  // the session counter
  double health = 0.0;

  friend bool operator==(const OnlinePlayer&, const OnlinePlayer&) = default;
};

// One row of the history as read back.
struct KnownPlayer {
  std::string steam_id;
  std::string name;
  std::int64_t first_seen = 0;  // Unix seconds
  std::int64_t last_seen = 0;   // Unix seconds
  std::string last_address;     // without port; empty when never known
  std::int64_t total_seconds = 0;

  friend bool operator==(const KnownPlayer&, const KnownPlayer&) = default;
};

// Opens the store on the database file at `path`: creates the players table when missing, then,
// when total_seconds or session_seconds is missing, adds what is missing of the two in one
// transaction (an interrupted start never leaves one without the other; existing rows get
// total_seconds 0 and session_seconds NULL). Failure: the database library's text (fatal at
// set-up). Any thread; at set-up on the main thread.
Result<std::unique_ptr<PlayersStore>> open_players_store(const std::filesystem::path& path);

// Records one sighting of the online `players` of `server_key` at `now` (Unix seconds), in one
// transaction: a new player gets a row (first and last seen now, the address even when empty,
// total and session the counter); a known one gets the new name and last seen, the address when
// it is not empty, and the time since the last sighting added to its total (the whole counter
// when its session was closed or the counter went back); the open sessions of this key's other
// players whose last sighting is before now are closed. Counters below 0 count as 0. Failure: the
// database library's text; the table is then as before the call. Holds the store's lock for the
// whole transaction. Any thread.
Result<void> save_player_history(PlayersStore& store, std::string_view server_key,
                                 const std::vector<OnlinePlayer>& players, std::int64_t now);

// Every known player of `server_key`, latest last sighting first (ties in the database's order).
// Failure: the database library's text for the query or the first row that does not read as
// text, text, integer, integer, text, integer; no list then. Locks the store for the query.
// Any thread.
Result<std::vector<KnownPlayer>> load_known_players(PlayersStore& store, std::string_view server_key);

// The players_known result: an array of {"firstSeen", "lastAddress", "lastSeen", "name",
// "steamId", "totalSeconds"} in list order. Pure.
nlohmann::json known_players_json(const std::vector<KnownPlayer>& players);

}  // namespace brimvale::players
