// Players: online players from "playerlist", the history of every player seen per server (its store
// and migrations), and the ban list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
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

// A "playerlist" reply that cannot be read fails with this text followed by the reader's
// description of the fault, with its line and column.
inline constexpr std::string_view playerlist_failure_prefix = "Unexpected playerlist reply: ";

// Most players a "playerlist" reply may list, counting only the entries that give a player: no
// game server has more online, and a list of millions of tiny rows would cost the program and
// the window many times its size. A longer list is refused with too_many_players_text.
inline constexpr std::size_t max_online_players = 10000;
inline constexpr std::string_view too_many_players_text =
    "The server's player list has more than 10,000 players, so it was not read.";

// Whether a player's name shows nothing on screen: it is empty, or made only of White_Space and
// Default_Ignorable_Code_Point characters, the Hangul fillers (U+115F, U+1160, U+3164, U+FFA0)
// and the blank Braille pattern U+2800. A name with bytes that are not well-formed UTF-8 counts as
// showing something. The window applies the same rule. Pure; any thread.
bool is_blank_name(std::string_view name) noexcept;

// How the program names a player in a text it writes: `name`, or `steam_id` when the name shows
// nothing (is_blank_name). Commands sent to the server still take the name as given. Pure.
std::string player_label(std::string_view name, std::string_view steam_id);

// One online player, as read from a "playerlist" reply.
struct OnlinePlayer {
  std::string steam_id;  // never empty
  std::string name;
  std::int64_t ping = 0;
  std::string address;                 // without its port
  std::int64_t connected_seconds = 0;  // the session counter
  double health = 0.0;

  friend bool operator==(const OnlinePlayer&, const OnlinePlayer&) = default;
};

// Reads a "playerlist" reply: trimmed of Unicode white space, exactly one JSON array of entries.
// An entry is an object whose keys are matched exactly: "SteamID" (any value, required),
// "DisplayName" and "Address" (strings), "Ping", "ConnectedSeconds" and "Health" (numbers); other
// keys are skipped. It may also be an array of 1 to 6 of those values in that order, later ones
// taking their defaults. A known key given twice, a value of a type not listed (null included), a
// missing SteamID, or anything else than such an array fails the whole reply with
// playerlist_failure_prefix and the fault's description and place. Entries whose SteamID gives
// an empty json_text are dropped. The address loses everything from its last ':'; ping and
// connected seconds are truncated toward zero, saturating at the 64-bit bounds (NaN gives 0).
// Integer ids keep every digit (they never pass through a double). A reply with more than
// max_online_players entries that give a player fails with too_many_players_text alone, as soon
// as the reader meets the one too many. Pure; any thread.
Result<std::vector<OnlinePlayer>> parse_playerlist(std::string_view reply);

// The players_refresh result: an array of {"address", "connectedSeconds", "health", "name",
// "ping", "steamId"} in list order; health is null when it is not finite; the texts as
// platform::page_text cuts them (the records keep them whole). Pure.
nlohmann::json online_players_json(const std::vector<OnlinePlayer>& players);
// The same array as compact JSON text (write_json of online_players_json), written directly. Pure.
std::vector<std::uint8_t> online_players_text(const std::vector<OnlinePlayer>& players);

// A JSON value as text: a string's content unchanged, a number as the JSON writer prints it (an
// integer in plain decimal digits), "" for null, booleans, arrays and objects. Pure.
std::string json_text(const nlohmann::json& value);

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

// Most bans a ban list may hold: far beyond any real server's, and it keeps what a list of tiny
// entries costs the program and the window within bounds. A longer list is refused with
// too_many_bans_text.
inline constexpr std::size_t max_bans = 500000;
inline constexpr std::string_view too_many_bans_text =
    "The server's ban list has more than 500,000 bans, so it was not read.";

// One ban on a game server's list.
struct ServerBan {
  std::string steam_id;                // never empty
  std::string name;                    // "" when none
  std::string reason;                  // "" when none
  std::optional<std::int64_t> expires;  // as the server gives it; none when not above 0

  friend bool operator==(const ServerBan&, const ServerBan&) = default;
};

// Reads a "bans" or "banlistex" reply, in the reply's order. Trimmed text that begins with "[" and
// reads as one JSON array gives one ban per object element whose "steamid" (keys matched ignoring
// ASCII case, the first match in bytewise key order) is a non-empty string or a number;
// "username" and "notes" give the name and reason when they are strings, "expiry" the expiry when
// it is a 64-bit integer above 0. Anything else is read line by line: a line gives a ban when one
// of its tokens (quoted in double quotes, or runs without white space) is 15 or more ASCII digits;
// the first two quoted tokens after it are the name and reason, and the last unquoted decimal
// integer after it, when above 0, the expiry. What cannot be read is skipped, so the only failure
// is a list of more than max_bans bans (in either form): too_many_bans_text, as soon as the
// reader meets the one too many. Pure.
Result<std::vector<ServerBan>> parse_ban_list(std::string_view reply);

// The bans_list result: an array of {"expires" (integer or null), "name", "reason", "steamId"} in
// list order, the texts as platform::page_text cuts them. Pure.
nlohmann::json bans_json(const std::vector<ServerBan>& bans);
// The same array as compact JSON text (write_json of bans_json), written directly. Pure.
std::vector<std::uint8_t> bans_text(const std::vector<ServerBan>& bans);

// Opens the store on the database file at `path`: creates the players table when missing, then,
// when total_seconds or session_seconds is missing, adds what is missing of the two in one
// transaction (an interrupted start never leaves one without the other; existing rows get
// total_seconds 0 and session_seconds NULL), and then the index players_open_sessions of the open
// sessions by server and last sighting, and the index players_last_seen of every player by
// server and last sighting, when missing. Commits on this connection do not wait for the disk
// (db::sync_at_checkpoints). Failure: the database library's text (fatal at set-up). Any thread;
// at set-up on the main thread.
Result<std::unique_ptr<PlayersStore>> open_players_store(const std::filesystem::path& path);

// Records one sighting of the online `players` of `server_key` at `now` (Unix seconds), in one
// transaction: a new player gets a row (first and last seen now, the address even when empty,
// total and session the counter); a known one gets the new name and last seen, the address when
// it is not empty, and the time since the last sighting added to its total (the whole counter
// when its session was closed or the counter went back; the total stops at the largest 64-bit
// integer instead of overflowing); the open sessions of this key's other
// players whose last sighting is before now are closed. Counters below 0 count as 0. A sighting
// older than a row's last one (the recorder's and the window's saves may land in either order)
// leaves that row alone, unless the row's last sighting is later than `clock_now` (the clock was
// set back since): then it replaces it like a newer one. `clock_now`: the current Unix time,
// none to read the clock. Failure: the database library's text; the table is then as before the
// call. Holds the store's lock for the whole transaction. Any thread.
Result<void> save_player_history(PlayersStore& store, std::string_view server_key,
                                 const std::vector<OnlinePlayer>& players, std::int64_t now,
                                 std::optional<std::int64_t> clock_now = std::nullopt);

// Every known player of `server_key`, latest last sighting first (ties by Steam ID, bytewise).
// Failure: the database library's text for the query or the first row that does not read as
// text, text, integer, integer, text, integer; no list then. Locks the store for the query.
// Any thread.
Result<std::vector<KnownPlayer>> load_known_players(PlayersStore& store, std::string_view server_key);

// The name the history holds for `steam_id` on `server_key`, whole, as the server last gave it;
// none when that player was never seen there. Failure: the database library's text. Locks the
// store for the query. Any thread.
Result<std::optional<std::string>> known_player_name(PlayersStore& store, std::string_view server_key,
                                                     std::string_view steam_id);

// The players of one server seen at or after a time, and how many players it has in all.
struct KnownChanges {
  std::vector<KnownPlayer> players;  // latest last sighting first
  std::int64_t total = 0;
};

// The known players of `server_key` whose last sighting is at `since` (Unix seconds) or later,
// in the order of load_known_players, with the number of all its known players, both read in one transaction. Every
// change to a player's row comes with a new last sighting, so a caller that knows the list up to
// its latest sighting learns every change since from this. Failure: the database library's text.
// Locks the store for the two queries. Any thread.
Result<KnownChanges> load_known_players_since(PlayersStore& store, std::string_view server_key, std::int64_t since);

// The players_known result: an array of {"firstSeen", "lastAddress", "lastSeen", "name",
// "steamId", "totalSeconds"} in list order, the texts as platform::page_text cuts them (the
// history keeps them as the server sent them). Pure.
nlohmann::json known_players_json(const std::vector<KnownPlayer>& players);
// The same array as compact JSON text (write_json of known_players_json), written directly. Pure.
std::vector<std::uint8_t> known_players_text(const std::vector<KnownPlayer>& players);
// {"full": full, "players": that array, "total": total} as compact JSON text, written directly (the
// players_known answer to a caller that gave the latest sighting it holds). Pure.
std::vector<std::uint8_t> known_changes_text(const std::vector<KnownPlayer>& players, bool full, std::int64_t total);

}  // namespace brimvale::players
