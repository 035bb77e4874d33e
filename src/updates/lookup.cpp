// Latest-version lookups on uMod and Codefling, their requests and the 30-minute cache.
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "platform/page_text.hpp"
#include "platform/strict_json.hpp"
#include "platform/unicode.hpp"
#include "updates/updates.hpp"

namespace brimvale::updates {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using json = nlohmann::json;

constexpr int too_many_requests = 429;
constexpr int not_found = 404;

// One request's reply as JSON: a value for a readable 2xx reply; none with `failed` when the
// request failed on the way (a reply nested too deep among them); none without it for a real
// answer that holds nothing (404, a body that is not JSON).
struct Fetched {
  std::optional<json> value;
  bool failed = false;
};

bool refuse_every_duplicate(std::size_t, std::string_view) { return true; }

// A reply as JSON, duplicate keys refused. A reply nested beyond the depth limit of outside JSON
// is refused like any other unreadable reply but sets `too_deep`: it tells nothing about the
// plugin, so it counts as a failure on the way, not as an answer. The check applies that limit
// itself, at the same depth, so that this refusal can be told from the others; the reader's own
// limit stays one level further as a backstop. The size limit needs no such care: a body over the
// client's body cap, which is below it, is already a failure on the way.
Result<json> read_reply(std::string_view body, bool& too_deep) {
  const ValueCheck check = [&too_deep](const JsonPlace& place, const json&) -> std::optional<std::string> {
    if (!place.opening || place.depth < json_depth_limit) return std::nullopt;
    too_deep = true;
    return std::string("nested too deep");
  };
  return parse_strict_json(body, refuse_every_duplicate, check,
                           StrictJsonLimits{.max_depth = json_depth_limit + 1});
}

// GET `url`; after a 429, waits the state's pause and sends it once more.
awaitable<Fetched> fetch_json(std::shared_ptr<UpdatesState> state, std::string url) {
  std::shared_ptr<platform::HttpClient> client = state->client;
  std::string target = url;
  auto response = co_await client->get(std::move(target));
  if (response && response->status == too_many_requests) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(state->rate_limit_pause);
    co_await timer.async_wait(asio::use_awaitable);
    std::string again = url;
    response = co_await client->get(std::move(again));
  }
  if (!response) co_return Fetched{.failed = true};
  const int status = response->status;
  if (status == not_found) co_return Fetched{};
  if (status < 200 || status > 299 || response->body_error) co_return Fetched{.failed = true};
  bool too_deep = false;
  auto parsed = read_reply(response->body, too_deep);
  if (!parsed) co_return Fetched{.failed = too_deep};
  co_return Fetched{.value = std::move(*parsed)};
}

// What a site gave, its texts cut before they are cached: the cache serves only the window, and a
// text of megabytes would be kept for half an hour and copied at every check.
RemoteVersion found_version(std::string_view latest, std::string_view url, std::string source) {
  return RemoteVersion{platform::page_text(latest), platform::page_text(url), std::move(source)};
}

// A record's version, when it has one that is not empty.
std::optional<RemoteVersion> umod_version(const UmodPlugin& plugin) {
  if (!plugin.latest_release_version || plugin.latest_release_version->empty()) return std::nullopt;
  return found_version(*plugin.latest_release_version, plugin.url, "umod");
}

}  // namespace

awaitable<SiteAnswer> lookup_umod(std::shared_ptr<UpdatesState> state, UpdateQuery query) {
  SiteAnswer answer;
  if (const std::string slug = plugin_slug(query.title); !slug.empty()) {
    std::string page_url = state->sites.umod + "/plugins/" + slug + ".json";
    const Fetched page = co_await fetch_json(state, std::move(page_url));
    answer.failed = page.failed;
    if (page.value) {
      // The page of the plugin itself decides, even when it gives no version.
      if (auto plugin = read_umod_plugin(*page.value);
          plugin && platform::equals_ignoring_ascii_case(plugin->name, query.name)) {
        answer.found = umod_version(*plugin);
        co_return answer;
      }
    }
  }
  std::string search_url =
      state->sites.umod + "/plugins/search.json?query=" + form_encode(query.name) + "&page=1";
  const Fetched search = co_await fetch_json(state, std::move(search_url));
  answer.failed = answer.failed || search.failed;
  if (!search.value) co_return answer;
  const auto plugins = read_umod_search(*search.value);
  if (!plugins) co_return answer;
  for (const UmodPlugin& plugin : *plugins) {
    if (!platform::equals_ignoring_ascii_case(plugin.name, query.name)) continue;
    answer.found = umod_version(plugin);
    break;
  }
  co_return answer;
}

awaitable<SiteAnswer> lookup_codefling(std::shared_ptr<UpdatesState> state, UpdateQuery query) {
  const std::string file_name = query.name + ".cs";
  std::string url = state->sites.codefling + "/db/?category=all&filename=" + form_encode(file_name);
  const Fetched reply = co_await fetch_json(state, std::move(url));
  SiteAnswer answer{.failed = reply.failed};
  if (!reply.value) co_return answer;
  const auto files = read_codefling_files(*reply.value);
  if (!files) co_return answer;
  for (const CodeflingFile& file : *files) {
    if (!file.file_name || !platform::equals_ignoring_ascii_case(*file.file_name, file_name)) continue;
    if (file.version && !file.version->empty())
      answer.found = found_version(*file.version, file.url, "codefling");
    break;
  }
  co_return answer;
}

awaitable<Lookup> lookup_latest(std::shared_ptr<UpdatesState> state, UpdateQuery query) {
  const std::string key = platform::to_lower_unicode(query.name);
  {
    std::lock_guard lock(state->cache_mutex);
    if (const auto it = state->cache.find(key); it != state->cache.end()) {
      const auto now = state->clock();
      // A clock reading before the entry counts as age 0.
      const auto age = now > it->second.fetched_at ? now - it->second.fetched_at
                                                   : std::chrono::steady_clock::duration::zero();
      if (age < lookup_cache_lifetime) co_return Lookup{it->second.result, LookupOutcome::cached};
    }
  }

  SiteAnswer answer = co_await lookup_umod(state, query);
  if (!answer.found) {
    const SiteAnswer codefling = co_await lookup_codefling(state, query);
    answer.found = codefling.found;
    answer.failed = answer.failed || codefling.failed;
  }
  // A lookup that found nothing because a site could not be asked says nothing about the plugin:
  // it is not kept, so the next check asks again.
  if (!answer.found && answer.failed) co_return Lookup{std::nullopt, LookupOutcome::failed};
  {
    std::lock_guard lock(state->cache_mutex);
    state->cache.insert_or_assign(key, CachedLookup{state->clock(), answer.found});
  }
  co_return Lookup{std::move(answer.found), LookupOutcome::answered};
}

}  // namespace brimvale::updates
