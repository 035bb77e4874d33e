// Plugin updates: the latest-version checker's state, with its HTTP client and lookup cache.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"
#include "platform/http_client.hpp"

namespace brimvale::updates {

// HTTPS origins of the two plugin sites, asked in this order.
inline constexpr std::string_view umod_origin = "https://umod.org";
inline constexpr std::string_view codefling_origin = "https://codefling.com";

// A cached lookup is served for this long after it was stored.
inline constexpr std::chrono::seconds lookup_cache_lifetime{1800};

// Where the lookups send their requests: origins without a trailing slash. Tests point both at
// a loopback fake.
struct UpdateSites {
  std::string umod{umod_origin};
  std::string codefling{codefling_origin};
};

// What a lookup found: the newest version and the plugin's page, as the site gave them.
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

}  // namespace brimvale::updates
