// The players table: creating it, its two-column migration, saving sightings and reading them back.
#include <sqlite3.h>

#include <SQLiteCpp/Transaction.h>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "platform/page_text.hpp"
#include "platform/strict_json.hpp"
#include "players/players.hpp"

namespace brimvale::players {
namespace {

// One row per player per server: the primary key makes a second sighting on the same server update
// the row rather than add one. The two time columns are not in this statement; add_time_columns
// adds them, so a table created now and an older table end up with the same columns.
constexpr const char* create_table =
    "CREATE TABLE IF NOT EXISTS players (\n"
    "    server       TEXT NOT NULL,\n"
    "    steam_id     TEXT NOT NULL,\n"
    "    name         TEXT NOT NULL,\n"
    "    first_seen   INTEGER NOT NULL,\n"
    "    last_seen    INTEGER NOT NULL,\n"
    "    last_address TEXT NOT NULL DEFAULT '',\n"
    "    PRIMARY KEY (server, steam_id)\n"
    ");";

// The default of 0 gives every row that already exists a starting total when the column is added.
constexpr const char* add_total_seconds =
    "ALTER TABLE players ADD COLUMN total_seconds INTEGER NOT NULL DEFAULT 0;";
// Nullable on purpose: NULL marks a player with no open session. The upsert then counts the whole
// counter of the next reading, and close_sessions sets it back to NULL.
constexpr const char* add_session_seconds = "ALTER TABLE players ADD COLUMN session_seconds INTEGER;";

// The open sessions of one server, in last-seen order: closing the sessions of the players a
// save no longer lists then reads only the few open rows, not every player the server has seen.
constexpr const char* create_open_sessions_index =
    "CREATE INDEX IF NOT EXISTS players_open_sessions ON players (server, last_seen)\n"
    "WHERE session_seconds IS NOT NULL";

// Every player of one server in the order the history is listed (latest sighting first, players
// seen at the same second by Steam ID), so a poll that asks only for the players seen since its
// last answer reads a few rows, and the whole list needs no sort.
constexpr const char* create_last_seen_index =
    "CREATE INDEX IF NOT EXISTS players_last_seen ON players (server, last_seen DESC, steam_id)";

// On insert, ?4 fills both first_seen and last_seen, and ?6 fills both total_seconds and
// session_seconds. On conflict, with a stored session of 300 and a total of 1000, a reading of 360
// adds 60 (total 1060). A reading of 120 is below 300, so it counts as a new session and adds all
// 120 (total 1120). When the WHERE is false, the row stays exactly as it was.
constexpr const char* upsert_sighting =
    "INSERT INTO players (server, steam_id, name, first_seen, last_seen, last_address,\n"
    "                     total_seconds, session_seconds)\n"
    "VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?6)\n"
    "ON CONFLICT (server, steam_id) DO UPDATE SET\n"
    "    name = excluded.name,\n"
    "    last_seen = excluded.last_seen,\n"
    "    last_address = CASE WHEN excluded.last_address = '' THEN last_address\n"
    "                        ELSE excluded.last_address END,\n"
    "    -- Same session: add the time since the last check. A new\n"
    "    -- session (just joined, or the counter went back after a\n"
    "    -- reconnect or server restart): add all of it. The sum stops\n"
    "    -- at the largest integer: an overflowing sum would become a\n"
    "    -- REAL, which no later read of the row accepts.\n"
    "    total_seconds = total_seconds + MIN(CASE\n"
    "        WHEN session_seconds IS NULL OR excluded.session_seconds < session_seconds\n"
    "        THEN excluded.session_seconds\n"
    "        ELSE excluded.session_seconds - session_seconds END,\n"
    "        9223372036854775807 - total_seconds),\n"
    "    session_seconds = excluded.session_seconds\n"
    "-- The recorder and the window read a server apart, so their saves may\n"
    "-- come in either order: a reading older than the row's last sighting\n"
    "-- would move it back and count a session's time twice. A last sighting\n"
    "-- later than the clock (?7) is from before the clock was set back: the\n"
    "-- new one replaces it, or the row would stay as it is until then.\n"
    "WHERE excluded.last_seen > last_seen\n"
    "   OR (excluded.last_seen = last_seen AND\n"
    "       (session_seconds IS NULL OR excluded.session_seconds >= session_seconds))\n"
    "   OR last_seen > ?7";

// Run after the upserts of a save. Every player the save listed now has last_seen equal to ?2, or
// a later value written by another save, so only rows the save did not list are closed.
constexpr const char* close_sessions =
    "UPDATE players SET session_seconds = NULL\n"
    "WHERE server = ?1 AND session_seconds IS NOT NULL AND last_seen < ?2";

// Fast path: when both columns exist, no write lock is taken. Otherwise the transaction makes the
// two ALTERs commit together.
void add_time_columns(SQLite::Database& db) {
  const bool has_total = db::column_exists(db, "players", "total_seconds");
  if (has_total && db::column_exists(db, "players", "session_seconds")) return;
  // Both columns arrive together or not at all. The probes are repeated under the write lock, in
  // case another start added them meanwhile.
  SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
  if (!db::column_exists(db, "players", "total_seconds")) db.exec(add_total_seconds);
  if (!db::column_exists(db, "players", "session_seconds")) db.exec(add_session_seconds);
  // If either ALTER throws, the commit is not reached and the uncommitted transaction is rolled
  // back when it is destroyed.
  transaction.commit();
}

// The order matters. The open-sessions index filters on session_seconds, so creating it before
// add_time_columns would fail on a table that lacks the column.
void migrate(SQLite::Database& db) {
  db.exec(create_table);
  add_time_columns(db);
  db.exec(create_open_sessions_index);
  db.exec(create_last_seen_index);
}

// now is the time stored as the sighting. clock_now is only used to recognise a stored last_seen
// that lies in the future.
void write_sightings(SQLite::Database& db, const std::string& key, const std::vector<OnlinePlayer>& players,
                     std::int64_t now, std::int64_t clock_now) {
  // Prepared once and reused for every player; reset clears the previous step before the new
  // values are bound.
  SQLite::Statement upsert(db, upsert_sighting);
  for (const auto& player : players) {
    upsert.reset();
    upsert.bind(1, key);
    upsert.bind(2, player.steam_id);
    upsert.bind(3, player.name);
    upsert.bind(4, now);
    upsert.bind(5, player.address);
    // A zero or negative counter is stored as 0. With a stored session of 300, a reading of -5
    // becomes 0, which is below 300: it counts as a new session and adds nothing.
    upsert.bind(6, player.connected_seconds > 0 ? player.connected_seconds : std::int64_t{0});
    upsert.bind(7, clock_now);
    upsert.exec();
  }
  // With an empty list, no upsert runs, and every open session of the server older than now is
  // closed.
  SQLite::Statement close(db, close_sessions);
  close.bind(1, key);
  close.bind(2, now);
  close.exec();
}

// The rows as a JSON array, keys in the order a document keeps them, texts cut as the window takes
// them.
void write_known(JsonTextWriter& out, const std::vector<KnownPlayer>& players) {
  using platform::page_text_bound;
  using platform::page_view;
  // 2 bytes for the brackets, 128 per row for keys, numbers and punctuation, plus
  // page_text_bound's bound for each of the three texts.
  std::size_t bytes = 2;
  for (const auto& p : players) {
    bytes += 128 + page_text_bound(p.steam_id.size()) + page_text_bound(p.name.size()) +
             page_text_bound(p.last_address.size());
  }
  out.reserve(bytes + 64);
  // One buffer is shared by every page_view call. Each returned view is handed to out.string
  // before the next call reuses the buffer.
  std::string scratch;
  out.begin_array();
  for (const auto& p : players) {
    out.begin_object();
    // Keys are in bytewise order, the order an nlohmann::json object keeps, so this text matches
    // known_players_json's output.
    out.key("firstSeen");
    out.integer(p.first_seen);
    out.key("lastAddress");
    out.string(page_view(p.last_address, scratch));
    out.key("lastSeen");
    out.integer(p.last_seen);
    out.key("name");
    out.string(page_view(p.name, scratch));
    out.key("steamId");
    out.string(page_view(p.steam_id, scratch));
    out.key("totalSeconds");
    out.integer(p.total_seconds);
    out.end_object();
  }
  out.end_array();
}

// The column indexes follow the select list of both queries that call this. A query with no rows
// yields an empty vector.
std::vector<KnownPlayer> read_known(SQLite::Statement& query) {
  std::vector<KnownPlayer> players;
  while (query.executeStep()) {
    KnownPlayer p;
    p.steam_id = db::read_text(query, 0);
    p.name = db::read_text(query, 1);
    p.first_seen = db::read_int64(query, 2);
    p.last_seen = db::read_int64(query, 3);
    p.last_address = db::read_text(query, 4);
    p.total_seconds = db::read_int64(query, 5);
    players.push_back(std::move(p));
  }
  return players;
}

// A nonzero autocommit means no transaction is open, for example after a failed BEGIN or a COMMIT
// that went through, so there is nothing to undo.
void roll_back(SQLite::Database& db) noexcept {
  if (sqlite3_get_autocommit(db.getHandle())) return;
  sqlite3_exec(db.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);  // its own failure is ignored
}

}  // namespace

Result<std::unique_ptr<PlayersStore>> open_players_store(const std::filesystem::path& path) {
  auto db = db::open_store_connection(path);
  if (!db) return fail(db.error());
  auto migrated = db::guarded("", [&] {
    migrate(*db);
    // The recorder saves every recorded server's sightings each minute.
    db::sync_at_checkpoints(*db);
  });
  if (!migrated) return fail(migrated.error());
  // The store is built only once the table, columns and indexes are in place.
  return std::make_unique<PlayersStore>(std::move(*db));
}

Result<void> save_player_history(PlayersStore& store, std::string_view server_key,
                                 const std::vector<OnlinePlayer>& players, std::int64_t now,
                                 std::optional<std::int64_t> clock_now) {
  const std::string key(server_key);
  // Without a given clock, the current time is used to judge whether a stored last_seen lies in
  // the future.
  const std::int64_t clock = clock_now.value_or(now_unix());
  return store.connection.with([&](SQLite::Database& db) -> Result<void> {
    auto done = db::guarded("", [&] {
      // All upserts and the closing of sessions commit as one unit, so a reader never sees
      // sightings saved without the sessions closed.
      db.exec("BEGIN DEFERRED");
      write_sightings(db, key, players, now, clock);
      db.exec("COMMIT");
    });
    // Without this, a failure between BEGIN and COMMIT would leave the connection inside a
    // transaction, and the next BEGIN would fail.
    if (!done) roll_back(db);
    return done;
  });
}

// The ORDER BY matches the players_last_seen index, so rows come back in index order. An unknown
// server gives an empty list.
Result<std::vector<KnownPlayer>> load_known_players(PlayersStore& store, std::string_view server_key) {
  const std::string key(server_key);
  return db::guarded("", [&] {
    return store.connection.with([&](SQLite::Database& db) {
      SQLite::Statement query(db,
                              "SELECT steam_id, name, first_seen, last_seen, last_address, total_seconds\n"
                              "FROM players WHERE server = ?1 ORDER BY last_seen DESC, steam_id");
      query.bind(1, key);
      return read_known(query);
    });
  });
}

// The primary key allows at most one row. No row gives an empty optional, not an error.
Result<std::optional<std::string>> known_player_name(PlayersStore& store, std::string_view server_key,
                                                     std::string_view steam_id) {
  const std::string key(server_key);
  const std::string id(steam_id);
  return db::guarded("", [&] {
    return store.connection.with([&](SQLite::Database& db) -> std::optional<std::string> {
      SQLite::Statement query(db, "SELECT name FROM players WHERE server = ?1 AND steam_id = ?2");
      query.bind(1, key);
      query.bind(2, id);
      if (!query.executeStep()) return std::nullopt;
      return db::read_text(query, 0);
    });
  });
}

// since is inclusive. A player seen again in the very second of the previous answer is sent again
// rather than missed.
Result<KnownChanges> load_known_players_since(PlayersStore& store, std::string_view server_key, std::int64_t since) {
  const std::string key(server_key);
  return db::guarded("", [&] {
    return store.connection.with([&](SQLite::Database& db) {
      // One read transaction: the rows and the count describe the same moment.
      SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);
      SQLite::Statement query(db,
                              "SELECT steam_id, name, first_seen, last_seen, last_address, total_seconds\n"
                              "FROM players WHERE server = ?1 AND last_seen >= ?2\n"
                              "ORDER BY last_seen DESC, steam_id");
      query.bind(1, key);
      query.bind(2, since);
      KnownChanges changes;
      changes.players = read_known(query);
      {
        // Finished before the commit, as every statement before the next.
        SQLite::Statement count(db, "SELECT COUNT(*) FROM players WHERE server = ?1");
        count.bind(1, key);
        // total counts every player of the server, not only those returned. It stays at its
        // default only if the count gives no row.
        if (count.executeStep()) changes.total = db::read_int64(count, 0);
      }
      snapshot.commit();
      return changes;
    });
  });
}

// Same members and text conversion as write_known; the object sorts its keys, so both outputs list
// them in the same order.
nlohmann::json known_players_json(const std::vector<KnownPlayer>& players) {
  // Built member by member: a long history is answered often, and nlohmann's initializer lists
  // copy every value and test every element before they build anything.
  nlohmann::json out = nlohmann::json::array();
  auto& rows = out.get_ref<nlohmann::json::array_t&>();
  rows.reserve(players.size());
  for (const auto& p : players) {
    nlohmann::json row(nlohmann::json::value_t::object);
    auto& members = row.get_ref<nlohmann::json::object_t&>();
    members.emplace("steamId", platform::page_text(p.steam_id));
    members.emplace("name", platform::page_text(p.name));
    members.emplace("firstSeen", p.first_seen);
    members.emplace("lastSeen", p.last_seen);
    members.emplace("lastAddress", platform::page_text(p.last_address));
    members.emplace("totalSeconds", p.total_seconds);
    rows.push_back(std::move(row));
  }
  return out;
}

std::vector<std::uint8_t> known_players_text(const std::vector<KnownPlayer>& players) {
  JsonTextWriter out;
  write_known(out, players);
  return out.take();
}

// The keys full, players and total are written in bytewise order, like the row keys.
std::vector<std::uint8_t> known_changes_text(const std::vector<KnownPlayer>& players, bool full, std::int64_t total) {
  JsonTextWriter out;
  out.begin_object();
  out.key("full");
  out.boolean(full);
  out.key("players");
  write_known(out, players);
  out.key("total");
  out.integer(total);
  out.end_object();
  return out.take();
}

}  // namespace brimvale::players
