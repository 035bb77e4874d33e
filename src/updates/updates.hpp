// Plugin updates: the latest published versions of installed plugins on uMod and Codefling, a
// cache of those lookups, and the comparison of versions.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "platform/http_client.hpp"

namespace brimvale::updates {

// HTTPS origins of the two plugin sites, asked in this order.
inline constexpr std::string_view umod_origin = "https://umod.org";
inline constexpr std::string_view codefling_origin = "https://codefling.com";

// A cached lookup is served for this long after it was stored.
inline constexpr std::chrono::seconds lookup_cache_lifetime{1800};

// How long a request answered with 429 (too many requests) waits before its one retry.
inline constexpr std::chrono::milliseconds default_rate_limit_pause{5000};

// An update check in which every lookup that asked the sites failed on the way.
inline constexpr std::string_view sites_unreachable_text =
    "Couldn't reach uMod or Codefling. Try again later.";

// Environment variables that point the lookups at stand-in sites for end-to-end tests; only
// loopback origins are honoured (platform::loopback_http_origin).
inline constexpr std::string_view umod_base_variable = "BRIMVALE_UMOD_BASE";
inline constexpr std::string_view codefling_base_variable = "BRIMVALE_CODEFLING_BASE";

// Where the lookups send their requests: origins without a trailing slash. Tests point both at
// a loopback fake.
struct UpdateSites {
  std::string umod{umod_origin};
  std::string codefling{codefling_origin};
};

// What a lookup found: the newest version and the plugin's page, as the site gave them and
// platform::page_text cuts them (cut before they are cached).
struct RemoteVersion {
  std::string latest;  // never empty
  std::string url;
  std::string source;  // "umod" or "codefling"

  friend bool operator==(const RemoteVersion&, const RemoteVersion&) = default;
};

// One cache entry; lookups that found nothing are cached too.
struct CachedLookup {
  std::chrono::steady_clock::time_point fetched_at;  // after the lookup's requests ended
  std::optional<RemoteVersion> result;
};

// The monotonic clock of cache ages; tests hand in their own.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The plugin-update checker, held by the shared application object for the run. The client is
// shared by every lookup without a lock and is never null. The cache, keyed by the plugin name
// lower-cased, is guarded by cache_mutex, which is held only to read or store one entry and never
// across a request or a wait.
struct UpdatesState {
  UpdatesState(std::shared_ptr<platform::HttpClient> client, UpdateSites sites, MonotonicClock clock)
      : client(std::move(client)), sites(std::move(sites)), clock(std::move(clock)) {}

  std::shared_ptr<platform::HttpClient> client;
  UpdateSites sites;
  MonotonicClock clock;
  // The wait before the retry of a request answered with 429; tests shorten it. Set before the
  // first lookup, never changed while lookups run.
  std::chrono::milliseconds rate_limit_pause = default_rate_limit_pause;

  std::mutex cache_mutex;
  std::unordered_map<std::string, CachedLookup> cache;  // under cache_mutex
};

// The checker's client settings: the program's user agent and the 15 s time-out of a whole
// request, no base address (requests name their site), the library's defaults otherwise.
platform::HttpClientOptions updates_client_options();

// Builds the checker with its client and an empty cache. An empty `clock` means the steady
// clock. Failure: "HTTP client: " and the cause when the client cannot be built (fatal at set-up).
// Any thread; at set-up on the main thread.
Result<std::unique_ptr<UpdatesState>> new_updates_state(
    UpdateSites sites = {}, platform::HttpClientOptions client_options = updates_client_options(),
    MonotonicClock clock = {});

// The real sites, each replaced by the loopback origin (platform::loopback_http_origin) its
// variable (umod_base_variable, codefling_base_variable) holds. `lookup` reads one variable (none: unset).
// The names of variables that are set to anything else are appended to `ignored`.
UpdateSites update_sites_from(const std::function<std::optional<std::string>(std::string_view)>& lookup,
                              std::vector<std::string>& ignored);

// ---- lookups -----------------------------------------------------------------------------

// One installed plugin to check: its name, display title and installed version, as listed.
struct UpdateQuery {
  std::string name;
  std::string title;
  std::string version;
};

// What one site step gave: a version, or nothing; `failed` when some request of it failed on the
// way (no connection, a time-out, a cut-off body, a status outside 200-299 other than 404, a 429
// still there after its retry, a reply nested beyond the depth limit of outside JSON). Any other
// 2xx reply, a 404 or a reply without a match is a real answer.
struct SiteAnswer {
  std::optional<RemoteVersion> found;
  bool failed = false;
};

enum class LookupOutcome {
  cached,    // served from the cache without a request
  answered,  // the sites answered; the result is now cached
  failed,    // nothing found and some request failed on the way; not cached
};

struct Lookup {
  std::optional<RemoteVersion> found;
  LookupOutcome outcome = LookupOutcome::answered;
};

// The uMod slug of a title: ASCII letters lower-cased and digits kept, every run of other
// characters one "-" between kept ones, never at either end. Pure.
std::string plugin_slug(std::string_view title);

// `text` as a value of an application/x-www-form-urlencoded query: a space becomes "+", ASCII
// letters, digits and "*-._" stay, every other byte becomes %XX (upper-case hex). Pure.
std::string form_encode(std::string_view text);

// Records read from the sites' replies. Members may come in any order and unknown ones are
// ignored; a required member missing, a member that is not a string (optional ones may be null,
// meaning absent) refuses the whole reply. Duplicate keys never get here: the strict reader
// refuses them.
struct UmodPlugin {
  std::string name;
  std::string url;
  std::optional<std::string> latest_release_version;
};
struct CodeflingFile {
  std::string url;
  std::optional<std::string> version;
  std::optional<std::string> file_name;  // "fileName"
};
// The uMod plugin page, the uMod search ({"data": [plugin, ...]}), the Codefling file list
// ([file, ...]); none when the value is not of that shape. Pure.
std::optional<UmodPlugin> read_umod_plugin(const nlohmann::json& value);
std::optional<std::vector<UmodPlugin>> read_umod_search(const nlohmann::json& value);
std::optional<std::vector<CodeflingFile>> read_codefling_files(const nlohmann::json& value);

// uMod: the plugin page by the title's slug, and unless it names the query's plugin (ASCII case
// ignored), the search by name; the first record of that name decides. Never fails.
boost::asio::awaitable<SiteAnswer> lookup_umod(std::shared_ptr<UpdatesState> state, UpdateQuery query);
// Codefling: the file lookup by "<name>.cs"; the first file of that name decides. Never fails.
boost::asio::awaitable<SiteAnswer> lookup_codefling(std::shared_ptr<UpdatesState> state, UpdateQuery query);

// The latest version of one plugin: from the cache when an entry for its lower-cased name is
// younger than lookup_cache_lifetime (a clock reading before the entry counts as age 0), else
// uMod, then Codefling when uMod found none. The result is cached when it found a version or when
// every request got a real answer. Holds the cache mutex only to read or store one entry. Any
// executor; several at once. Pass arguments as named objects (g++ 12 and co_await temporaries).
boost::asio::awaitable<Lookup> lookup_latest(std::shared_ptr<UpdatesState> state, UpdateQuery query);

// ---- the update check ----------------------------------------------------------------------

// One entry of an update check: where the latest version was found, and whether it is newer.
// source, latest and url are all set or all none. `failed`: nothing was found and some request of
// the lookup failed on the way (LookupOutcome::failed), so "not found" cannot be told.
struct PluginUpdate {
  std::string name;
  std::optional<std::string> source;
  std::optional<std::string> latest;
  std::optional<std::string> url;
  bool update_available = false;
  bool failed = false;

  friend bool operator==(const PluginUpdate&, const PluginUpdate&) = default;
};

// Looks each query up in order, one after the other, and compares the latest version with the
// installed one. Entries come back in query order, one per query. Failure:
// sites_unreachable_text when at least one query needed the sites and every such lookup failed
// on the way (the lookups that succeeded stay cached). Any executor.
boost::asio::awaitable<Result<std::vector<PluginUpdate>>> check_plugin_updates(
    std::shared_ptr<UpdatesState> state, std::vector<UpdateQuery> queries);

// The JSON array of an update check: {"name", "source", "latest", "url", "updateAvailable",
// "failed"} each.
nlohmann::json plugin_updates_json(const std::vector<PluginUpdate>& updates);

// ---- versions ----------------------------------------------------------------------------

// The parts of a version text: trimmed (Unicode White_Space), leading "v"/"V"s removed, split at
// every ".", "-" and "+", empty parts kept; never an empty list. Pure.
std::vector<std::string> version_parts(std::string_view text);

// Whether `latest` is newer than `installed`: false for a blank installed version; otherwise part
// by part over the longer list (a missing part is "0"), numbers (ASCII digits within 64 bits)
// compared by value and anything else bytewise; the first difference decides. Pure.
bool is_newer_version(std::string_view latest, std::string_view installed);

}  // namespace brimvale::updates
