// Server figures: the "serverinfo" record, its reader and writer, and the stats samples store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// framerate is null when it is not finite; every text as platform::page_text cuts it (the record
// keeps them whole). Pure.
nlohmann::json server_info_json(const ServerInfo& info);

// An independent copy of every field, what a link keeps as its cached figures between polls: its
// readers take the counts, so a text is kept as platform::page_text cuts it, not as the megabytes
// a server may send. Pure.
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
  explicit StatsStore(SQLite::Database db, std::filesystem::path file = {})
      : connection(std::move(db)), file(std::move(file)) {}

  db::LockedConnection connection;
  // The database file, for the history's own reading connections; empty: read on `connection`.
  const std::filesystem::path file;

  // The history's reading connections, opened on first use and kept for the next read (a kept
  // one has its pages mapped already). take_reader gives an idle one or opens one; give_back
  // returns it. Failure of an open: the library's text. The pool's own lock, held only for the
  // hand-over. Any thread.
  Result<std::unique_ptr<SQLite::Database>> take_reader();
  void give_back(std::unique_ptr<SQLite::Database> reader);

  // Where a save's daily prune runs, so that the save never waits for it: the composition root
  // hands in the store lane. Empty: on the saving thread, right after the save's answer is
  // settled. Set before the first save.
  std::function<void(std::function<void()>)> run_in_background;

  // Unix seconds of the last prune's start; the smallest value means never.
  std::int64_t last_prune() const {
    std::lock_guard lock(last_prune_mutex_);
    return last_prune_;
  }
  void set_last_prune(std::int64_t when) {
    std::lock_guard lock(last_prune_mutex_);
    last_prune_ = when;
  }

  // Whether a daily prune at `now` is to start: it is due (prune_due) and none is running; when
  // true, the caller runs it and then calls end_daily_prune. Under the prune lock.
  bool claim_daily_prune(std::int64_t now);
  // Ends a claimed prune. The last prune is prune_stats's to record: only one that got through
  // does, so after a failed or stopped one the next save tries again.
  void end_daily_prune();

  // Makes the next save find a prune due when the last prune is still the one that began at
  // `started_at` (it did not get through: the next save starts it again). Under the prune lock.
  void forget_prune(std::int64_t started_at);

  // Whether the history's covering index stats_samples_history exists; until it does, the
  // history reads without it. Any thread.
  bool has_history_index() const noexcept { return history_index_.load(); }
  void set_history_index(bool exists) noexcept { history_index_.store(exists); }

 private:
  std::mutex readers_mutex_;
  std::vector<std::unique_ptr<SQLite::Database>> idle_readers_;
  mutable std::mutex last_prune_mutex_;
  std::int64_t last_prune_ = std::numeric_limits<std::int64_t>::min();
  bool pruning_ = false;  // a daily prune is running; under last_prune_mutex_
  std::atomic<bool> history_index_ = false;
};

// Opens the store on the database file at `path` and creates the table stats_samples and its
// index stats_samples_server_ts when missing; notes whether the history's covering index exists
// (build_history_index makes it). Commits on this connection do not wait for the disk
// (db::sync_at_checkpoints). The last prune starts at never. Failure: the database library's
// text (fatal at set-up). Any thread; at set-up on the main thread.
Result<std::unique_ptr<StatsStore>> open_stats_store(const std::filesystem::path& path);

// Creates the history's covering index stats_samples_history when missing and notes that it
// exists, from then on read by the history. Over a large table that lacks it this takes seconds
// (about 3 s per 2.5 million rows) and holds the file's write lock throughout, so it runs on a
// connection of its own (the store's when it has no file), never under the store's lock, and
// never on the set-up's thread: the start-up asks for it once the window is shown. Stopped store
// work (db::stop_store_work) interrupts it, leaving no index: the next start builds it again.
// Failure: the database library's text; the history goes on without it. Blocks: store lane. Any
// thread.
Result<void> build_history_index(StatsStore& store);

// How a prune deletes: chunks of at most `chunk_rows` rows, each its own transaction under one
// hold of the connection lock; between two chunks the lock and the database are left alone for
// `pause`, longer than the 100 ms a writer on another connection sleeps at most between two tries
// for the file, so it gets its turn. With a `deadline`, no chunk starts after it, nor waits past
// it for a file that another connection holds (that chunk fails with "database is locked"). A
// chunk of 5,000 rows over 500 servers holds the file's write lock for about 50 ms of work.
struct PruneOptions {
  std::int64_t chunk_rows = 5000;
  std::chrono::milliseconds pause{110};
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Whether a save at `now` prunes first: the last prune began prune_interval_seconds or more ago
// (saturating), or `now` is earlier than it (the clock was set back). Pure.
bool prune_due(std::int64_t last_prune, std::int64_t now) noexcept;

// Deletes the samples with ts below `cutoff`, oldest first, a slice of time over every server key
// per chunk (each key's slice is one range of the (server, ts) index), in chunks as `options` say.
// Rows whose time or key is of a type no comparison with the cut-off reaches stay. Returns true when none is
// left, false when the deadline or stopped store work (db::stop_store_work: before the next chunk, or
// interrupting the one in flight, which is rolled back) stopped it first. Failure: the database library's
// text; the failing chunk is rolled back, the chunks before it stay deleted. Takes only the connection lock,
// one chunk at a time. Blocks for the pauses: run it on the blocking pool or at set-up, never on a task
// worker. Any thread.
Result<bool> delete_samples_before(StatsStore& store, std::int64_t cutoff, const PruneOptions& options = {});

// Deletes the samples with ts below now - retention_seconds (saturating), in chunks
// (delete_samples_before), and then records `now` (Unix seconds) as the last prune: true. False
// when stopped store work ended it first, and a failure (the database library's text): the last
// prune stays as it was either way, so the next save tries again. Takes the connection lock, then
// the prune lock, one after the other. Blocks for seconds on a large table: blocking pool or
// set-up only. Any thread.
Result<bool> prune_stats(StatsStore& store, std::int64_t now);

// The start-up prune: records `now` as the last prune, then deletes as prune_stats does, for at
// most `budget` (no pause between chunks: nothing else writes yet; no wait past the budget for a
// file another process holds). True when it finished, false when old samples remain; a failure
// (the library's text) is not fatal: finish_prune goes on with it after start.
Result<bool> prune_stats_for(StatsStore& store, std::int64_t now, std::chrono::milliseconds budget);

// Deletes what a prune left behind: the samples older than the last prune's time minus
// retention_seconds; nothing when no prune ran yet. The start-up's continuation, on the store
// lane. True when done; false when stopped store work ended it first, and a failure (the
// library's text): then the last prune is forgotten, so the next save starts a prune again
// rather than a day later.
Result<bool> finish_prune(StatsStore& store);

// Stores one sample of `info` for `server_key` at `now`. Returns false, inserting nothing, when the
// key's newest sample is 0 to 59 s old; true when a row was inserted (a newest sample in the future
// does not hold one back). Failure: the database library's text. The look-up and the insert run
// under one hold of the connection lock. After a save that did not fail, when a prune is due and
// none is running, starts prune_stats at `now` by run_in_background and returns without waiting
// for it; a failed prune is a warn record, and the next save starts it again. Any thread.
Result<bool> save_stats_sample(StatsStore& store, std::string_view server_key, const ServerInfo& info,
                               std::int64_t now);

// ---- player-count history ------------------------------------------------------------------

// One of the three chart ranges, named by its exact text.
struct HistoryRange {
  std::string_view text;    // "24h", "7d" or "30d"
  std::int64_t window = 0;  // seconds before now that the range covers
  std::int64_t bucket = 0;  // seconds per chart point
};

// The range whose text is exactly `text` (bytes compared: no trimming, no case folding).
// Failure: "Unknown history range: {}" with the text as given. Pure.
Result<HistoryRange> parse_history_range(std::string_view text);

// One chart point: the samples whose ts / bucket * bucket (integer division) is `ts`.
struct HistoryPoint {
  std::int64_t ts = 0;
  double avg_players = 0;        // mean of players
  std::int64_t max_players = 0;  // most players
  std::int64_t slots = 0;        // most max_players

  friend bool operator==(const HistoryPoint&, const HistoryPoint&) = default;
};

// The sample with the most players; the latest of equals.
struct HistoryPeak {
  std::int64_t players = 0;
  std::int64_t ts = 0;

  friend bool operator==(const HistoryPeak&, const HistoryPeak&) = default;
};

// One server key's samples with from <= ts <= to.
struct StatsHistory {
  std::int64_t from = 0;  // to - the range's window
  std::int64_t to = 0;
  std::int64_t bucket_seconds = 0;
  std::vector<HistoryPoint> points;  // buckets holding a sample, oldest first
  std::optional<HistoryPeak> peak;   // none without samples
  std::optional<double> average;     // mean of players over the samples; none without samples

  friend bool operator==(const StatsHistory&, const StatsHistory&) = default;
};

// How much of a span a server key's samples cover.
struct SampleCoverage {
  std::optional<std::int64_t> first_sample;  // the key's oldest ts over the whole table
  std::optional<double> recorded;            // share of whole minutes holding a sample, 0 to 1

  friend bool operator==(const SampleCoverage&, const SampleCoverage&) = default;
};

// The recorded share: with start = the later of `from` and `first_sample`, `minutes` distinct
// minutes (ts / 60) holding a sample between start and `now`, the smaller of 1 and minutes over
// the whole minutes from start to now (1 when that is below 1); none when start is not before
// now. Pure.
std::optional<double> recorded_share(std::int64_t first_sample, std::int64_t from, std::int64_t now,
                                     std::int64_t minutes) noexcept;

// The history of `server_key` over `range` ending at `now`: points, peak and average, read in
// one pass over the key's samples of the span. Failure: the database library's text (also for a
// row whose players or max_players is not an integer). Holds the connection lock for the read.
// Reads up to 43,200 rows a server for "30d": call it on the blocking pool. Any thread.
Result<StatsHistory> load_stats_history(StatsStore& store, std::string_view server_key,
                                        const HistoryRange& range, std::int64_t now);

// load_stats_history together with the coverage of the same span, under one hold of the
// connection lock and one pass over the samples. Same failures and threads.
Result<std::pair<StatsHistory, SampleCoverage>> load_history_and_coverage(StatsStore& store,
                                                                          std::string_view server_key,
                                                                          const HistoryRange& range,
                                                                          std::int64_t now);

// load_history_and_coverage for each of `keys`, in that order, read by up to `readers`
// connections of their own opened on the store's file side by side (readers of the file in
// write-ahead-log mode neither wait for the store's writes nor hold them up), or on the store's
// connection, one key after the other, when the store has no file. Failure: the first database
// error met, and nothing else. Blocks: call it on the blocking pool. Any thread.
Result<std::vector<std::pair<StatsHistory, SampleCoverage>>> load_histories(
    StatsStore& store, const std::vector<std::string>& keys, const HistoryRange& range, std::int64_t now,
    unsigned readers);

// "Could not read stats history: {}" with the database error's text.
std::string stats_read_error(std::string_view error);

// Adds "points": [{"avgPlayers","maxPlayers","slots","ts"}, ...] in list order to `out`.
void write_points(nlohmann::json& out, const std::vector<HistoryPoint>& points);
// Adds "peak": {"players","ts"} or null to `out`.
void write_peak(nlohmann::json& out, const std::optional<HistoryPeak>& peak);
// {"average","bucketSeconds","from","peak","points","to"}; average null when none. Pure.
nlohmann::json stats_history_json(const StatsHistory& history);

// One saved server's row of the history of every server.
struct ServerHistory {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  bool recording = false;
  bool connected = false;
  std::optional<std::int64_t> players;  // cached Players, only while connected
  std::optional<std::int64_t> slots;    // cached MaxPlayers, else the newest point's slots
  StatsHistory history;                 // its points, peak and average go into the row
  SampleCoverage coverage;
};

// The row as {"average","color","connected","firstSample","id","name","peak","players","points",
// "recorded","recording","slots"}, absent values null. Pure.
nlohmann::json server_history_json(const ServerHistory& row);

// Whether `a` goes before `b`: the names lower-cased by the full Unicode mapping, compared byte
// by byte as UTF-8, a proper prefix first. Pure.
bool history_order(const ServerHistory& a, const ServerHistory& b);
// Sorts by history_order, stably: equal lower-cased names keep their order. Pure.
void sort_history_rows(std::vector<ServerHistory>& rows);

}  // namespace brimvale::stats
