// Steam: the Web API key and profile cache store, the Steam Web API requests, and profile lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "db/database.hpp"
#include "platform/http_client.hpp"

namespace brimvale::platform {
class SecretProtector;
}

namespace brimvale::steam {

// Scheme and host of the Steam Web API, with no path and no trailing slash.
inline constexpr std::string_view steam_api_origin = "https://api.steampowered.com";

// The environment variable that points the Steam client at a stand-in of the Web API (end-to-end
// tests): honoured only for an http origin on 127.0.0.1.
inline constexpr std::string_view steam_api_base_variable = "BRIMVALE_STEAM_API_BASE";

// The Steam client's settings: the program's user agent, the 15 s time-out of a whole request,
// the Steam Web API origin as base address (tests point it elsewhere), and "key" as the secret
// query parameter that descriptions of requests hide.
platform::HttpClientOptions steam_client_options();

// steam_client_options with the base address taken from `base_override` (the value of
// steam_api_base_variable; none or empty: unset) when it is "http://127.0.0.1", optionally with
// ":port" (1 to 65535) and one trailing "/". Any other value is ignored with a warn record
// (target brimvale_lib) that does not repeat it. Any thread.
platform::HttpClientOptions steam_client_options(std::optional<std::string_view> base_override);

// The Steam store: its own connection to the database file behind its own mutex (tables
// settings and steam_profiles), the HTTP client of every Steam Web API request, and the
// protector of the stored key. Built by open_steam_store; kept for the run. The client is shared
// by all tasks without a lock and is never null.
struct SteamStore {
  SteamStore(SQLite::Database db, std::shared_ptr<platform::HttpClient> client,
             std::shared_ptr<const platform::SecretProtector> secrets)
      : connection(std::move(db)), client(std::move(client)), secrets(std::move(secrets)) {}

  db::LockedConnection connection;
  std::shared_ptr<platform::HttpClient> client;
  std::shared_ptr<const platform::SecretProtector> secrets;
};

// Opens the store on the database file at `path`: creates the tables settings and
// steam_profiles when missing (no migrations), seals a key stored in the clear in place (a seal
// that fails leaves it as it is with a warn record, never fatal), then builds the HTTP client
// from `client_options`. Failure: the database library's text, or "HTTP client: " and the cause when
// the client cannot be built (both fatal at set-up). Any thread; at set-up on the main thread.
Result<std::unique_ptr<SteamStore>> open_steam_store(
    const std::filesystem::path& path, std::shared_ptr<const platform::SecretProtector> secrets,
    platform::HttpClientOptions client_options = steam_client_options());

// The stored Web API key in plain text, or none: no key row, a database error, a value that is
// not text, or one that cannot be unprotected on this computer. A stored value without the
// protected prefix is returned as it is. Locks the store for the one query; unprotects after
// releasing it. Never logs the key. Any thread.
std::optional<std::string> read_steam_api_key(SteamStore& store);

// Whether read_steam_api_key finds a key. Any thread.
bool has_steam_api_key(SteamStore& store);

// Deletes the stored key, then empties the profile cache (two statements, no transaction).
// Deleting when nothing is stored succeeds. Failure: the database library's text; when the
// second statement fails the key is already gone. Locks the store for each statement in turn.
// Any thread.
Result<void> remove_steam_api_key(SteamStore& store);

// Query pairs of a Web API request, in the order they are sent.
using Query = std::vector<std::pair<std::string, std::string>>;

// The target of a Web API request, relative to the client's base address: "/", the path, "?"
// and the query pairs joined with "&" in the given order. In a key, "[" becomes "%5B" and "]"
// becomes "%5D"; in a value every byte other than ASCII letters, digits, "-", ".", "_", "~" and
// "," becomes "%" and two upper-case hexadecimal digits, so a stored key or an id can never add
// a pair of its own (real keys, ids and the fixed values go out unchanged). Pure.
std::string steam_url(std::string_view path, const Query& query);

// "Couldn't reach Steam: " followed by the client's short description of the failure kind,
// and nothing else: never the request, its key or the underlying cause. Pure.
std::string steam_transport_error(const platform::HttpError& error);


// ---------------------------------------------------------------------------------------------
// Web API requests.

inline constexpr std::string_view summaries_path = "ISteamUser/GetPlayerSummaries/v2/";
inline constexpr std::string_view bans_path = "ISteamUser/GetPlayerBans/v1/";
inline constexpr std::string_view owned_games_path = "IPlayerService/GetOwnedGames/v1/";

// Steam's application id of Rust: the owned-games filter and the game looked for in its reply.
inline constexpr std::uint32_t rust_app_id = 252490;

// One summaries request and one bans request serve at most this many accounts.
inline constexpr std::size_t max_ids_per_request = 100;
// Owned-games requests of one lookup in flight at a time.
inline constexpr std::size_t max_owned_games_in_flight = 8;

inline constexpr std::string_view key_rejected_text =
    "Steam stopped accepting the API key. Enter it again in Settings.";
inline constexpr std::string_view rate_limited_text =
    "Steam is limiting requests right now. It will catch up shortly.";

// "Steam answered with an error ({})." with the status code. Pure.
std::string status_error_text(int status);

// The reply records, read strictly: keys match exactly; other keys are skipped; a key given twice
// in one object, a missing required field, a text that is not a JSON string, a boolean that is
// not true or false, an integer with a fraction or exponent or outside its range, or null in a
// field that is not optional makes the whole reply undecodable.
struct Summary {
  std::string steamid;                      // required
  std::int64_t communityvisibilitystate = 0;
  std::optional<std::string> profileurl;
  std::optional<std::string> avatar;
  std::optional<std::int64_t> timecreated;

  friend bool operator==(const Summary&, const Summary&) = default;
};
struct SummariesList {
  std::vector<Summary> players;

  friend bool operator==(const SummariesList&, const SummariesList&) = default;
};
struct SummariesReply {
  SummariesList response;  // required

  friend bool operator==(const SummariesReply&, const SummariesReply&) = default;
};

struct BanEntry {
  std::string SteamId;  // required
  bool CommunityBanned = false;
  std::int64_t NumberOfVACBans = 0;
  std::int64_t DaysSinceLastBan = 0;
  std::int64_t NumberOfGameBans = 0;
  std::string EconomyBan;

  friend bool operator==(const BanEntry&, const BanEntry&) = default;
};
struct BansReply {
  std::vector<BanEntry> players;

  friend bool operator==(const BansReply&, const BansReply&) = default;
};

struct Game {
  std::uint32_t appid = 0;  // required
  std::int64_t playtime_forever = 0;  // minutes

  friend bool operator==(const Game&, const Game&) = default;
};
struct GamesList {
  std::optional<std::vector<Game>> games;

  friend bool operator==(const GamesList&, const GamesList&) = default;
};
struct GamesReply {
  GamesList response;  // required

  friend bool operator==(const GamesReply&, const GamesReply&) = default;
};

// A 200 body read as one reply record: exactly one JSON value with only white space around it,
// read by the rules above with the shared strict reader (the client bounds the body size). None when it
// does not decode. Pure; any thread.
std::optional<SummariesReply> read_summaries_reply(std::string_view body);
std::optional<BansReply> read_bans_reply(std::string_view body);
std::optional<GamesReply> read_games_reply(std::string_view body);

// Sends one GET for steam_url(path, query) through `client` and reads a 200 answer's body as
// `Reply` (SummariesReply, BansReply or GamesReply). Failure, one sentence with neither URL nor
// key: steam_transport_error of a transport or body failure, or of "error decoding response
// body" for a 200 body that does not decode; key_rejected_text for 401 and 403; rate_limited_text
// for 429; status_error_text for any other status (2xx too). Sends once, retries nothing.
// Resumes on the caller's executor.
template <class Reply>
boost::asio::awaitable<Result<Reply>> steam_get(const platform::HttpClient& client, std::string path, Query query);

// ---------------------------------------------------------------------------------------------
// Profiles.

// What the program knows of one Steam account. Its JSON keys, in this order: steamId,
// profileUrl, avatar, private, accountCreated, vacBans, gameBans, daysSinceLastBan,
// communityBanned, economyBanned, rustHours, checked.
struct SteamInfo {
  std::string steam_id;
  std::optional<std::string> profile_url;
  std::optional<std::string> avatar;
  bool is_private = true;
  std::optional<std::int64_t> account_created;  // Unix seconds
  std::int64_t vac_bans = 0;
  std::int64_t game_bans = 0;
  std::optional<std::int64_t> days_since_last_ban;
  bool community_banned = false;
  bool economy_banned = false;
  std::optional<double> rust_hours;
  std::int64_t checked = 0;  // Unix seconds of the fetch

  friend bool operator==(const SteamInfo&, const SteamInfo&) = default;
};

// The cached text of a profile: one compact JSON object with the twelve keys in field order,
// absent values as null, rust_hours in the shortest form that reads back the same (a missing or
// non-finite value as null). Pure.
std::string steam_info_text(const SteamInfo& info);

// A cached text read back: one JSON object (keys in any order; steamId, private, vacBans,
// gameBans, communityBanned, economyBanned and checked required; the others may be absent or
// null; other keys ignored; a key given twice refused) or a JSON array of the twelve values in
// field order, with only white space after it. None when it cannot be read, and when its profile
// URL or avatar is longer than a cut text can be (platform::page_text_max_bytes: kept whole by an
// older version, so fetched again). Pure.
std::optional<SteamInfo> read_steam_info(std::string_view text);

// The "players" array of steam_info: one object per profile, in the given order, every field
// under its JSON key, absent values and a non-finite rustHours as null. Pure.
nlohmann::json steam_infos_json(const std::vector<SteamInfo>& infos);

// The hours played in Rust by one account: one owned-games request; the first game with
// rust_app_id, its minutes divided by 60. None for any failure (nothing logged), a reply without
// games, or no Rust entry. Never fails.
boost::asio::awaitable<std::optional<double>> fetch_rust_hours(const platform::HttpClient& client,
                                                              std::string key, std::string steam_id);

// Looks up 1 to max_ids_per_request accounts: one summaries request, then one bans request, then
// fetch_rust_hours for every public account, max_owned_games_in_flight at a time, one group
// after the other. Returns one SteamInfo per distinct id in the order given (checked = `now`; the
// profile URL and avatar as platform::page_text cuts them, so they are kept and shown cut), or
// the text of the first of the two main requests that failed and no records. Owned-games failures
// only leave rust_hours absent. Takes no lock; `client` and `key` must outlive the call.
boost::asio::awaitable<Result<std::vector<SteamInfo>>> fetch_profiles(const platform::HttpClient& client,
                                                                     std::string key,
                                                                     std::vector<std::string> steam_ids,
                                                                     std::int64_t now);

// ---------------------------------------------------------------------------------------------
// The key.

// The public account the key test asks about.
inline constexpr std::string_view key_test_steam_id = "76561197960287930";
// Where the user finds or renews a key.
inline constexpr std::string_view key_page_address = "https://steamcommunity.com/dev/apikey";

inline constexpr std::string_view malformed_key_text =
    "That doesn't look like a Steam Web API key (32 letters and numbers).";
inline constexpr std::string_view key_not_protected_text =
    "The key couldn't be protected on this computer, so nothing was saved.";

// "Steam didn't accept that key. Check it on " followed by key_page_address and ".".
std::string key_refused_text();
// "Steam answered with an error ({}). Try again in a minute." with the status code.
std::string key_test_status_text(int status);

// Whether `key` has the form of a Web API key: exactly 32 ASCII hexadecimal digits. Pure.
bool is_steam_api_key(std::string_view key);

// Saves a new key, already trimmed and not empty: checks its form (malformed_key_text), tests it
// with one bans request for key_test_steam_id (only the status counts), then protects it, upserts
// it under the store's lock and empties the profile cache in a hold of the lock of its own.
// Failure: malformed_key_text; steam_transport_error's text; key_refused_text for 401 and 403;
// key_test_status_text for any other status but 200; key_not_protected_text when it cannot be
// protected (nothing stored); the database's text (a failed upsert stores nothing; a failed
// emptying leaves the new key stored). Never holds the lock across the request. Letter case is kept.
boost::asio::awaitable<Result<void>> save_steam_api_key(SteamStore& store, std::string key);

// ---------------------------------------------------------------------------------------------
// Lookups through the cache.

// A cached profile serves lookups for this many seconds after its fetch.
inline constexpr std::int64_t profile_lifetime_seconds = 86400;

// Whether `text` can be a SteamID64 worth asking about: 17 ASCII digits beginning "7656". Pure.
bool is_lookup_steam_id(std::string_view text);

// The ids a lookup asks about: those that pass is_lookup_steam_id, in ascending byte order, each
// once. Pure.
std::vector<std::string> lookup_ids(std::vector<std::string> steam_ids);

// Every id of `steam_ids` whose cached row is fresh (checked > now - profile_lifetime_seconds)
// and readable, by id. One prepared query under the store's lock for all ids; a failure makes
// the ids concerned count as not cached. Never fails.
std::map<std::string, SteamInfo> load_cached_profiles(SteamStore& store, const std::vector<std::string>& steam_ids,
                                                      std::int64_t now);

// Writes the profiles of one fetch into the cache in one transaction under the store's lock,
// inserting or replacing each row. A row that cannot be written is skipped; nothing is reported.
void store_profiles(SteamStore& store, const std::vector<SteamInfo>& profiles);

struct SteamLookup {
  bool enabled = false;           // false: no key can be read
  std::vector<SteamInfo> players;  // ascending by steam_id, one per id that has a profile
};

// Answers a lookup of `steam_ids` (already cut to the first 500) at time `now`: without a
// readable key, not enabled and nothing else; else the ids of lookup_ids, fresh profiles from the
// cache, the others fetched in batches of max_ids_per_request one after the other, each batch
// stored before the next. Failure: the text of the batch that failed (earlier batches stay
// cached). Holds the store's lock only for the cache read and each batch's writes.
boost::asio::awaitable<Result<SteamLookup>> lookup_steam_infos(SteamStore& store, std::vector<std::string> steam_ids,
                                                             std::int64_t now);

}  // namespace brimvale::steam
