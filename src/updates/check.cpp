// The update check: one lookup per installed plugin, in order, and the comparison of versions.
#include <utility>

#include <nlohmann/json.hpp>

#include "updates/updates.hpp"

namespace brimvale::updates {

boost::asio::awaitable<Result<std::vector<PluginUpdate>>> check_plugin_updates(
    std::shared_ptr<UpdatesState> state, std::vector<UpdateQuery> queries) {
  std::vector<PluginUpdate> updates;
  updates.reserve(queries.size());
  std::size_t asked = 0;
  std::size_t failed = 0;
  // One lookup at a time, to spare the sites.
  for (UpdateQuery& query : queries) {
    const Lookup lookup = co_await lookup_latest(state, query);
    if (lookup.outcome != LookupOutcome::cached) ++asked;
    if (lookup.outcome == LookupOutcome::failed) ++failed;
    PluginUpdate update{.name = std::move(query.name), .failed = lookup.outcome == LookupOutcome::failed};
    if (lookup.found) {
      update.update_available = is_newer_version(lookup.found->latest, query.version);
      update.source = lookup.found->source;
      update.latest = lookup.found->latest;
      update.url = lookup.found->url;
    }
    updates.push_back(std::move(update));
  }
  // Answering "up to date" for plugins nobody could check would be wrong.
  if (asked > 0 && failed == asked) co_return fail(std::string(sites_unreachable_text));
  co_return updates;
}

nlohmann::json plugin_updates_json(const std::vector<PluginUpdate>& updates) {
  using json = nlohmann::json;
  const auto optional_text = [](const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
  };
  json list = json::array();
  for (const PluginUpdate& u : updates) {
    list.push_back(json{{"name", u.name},
                        {"source", optional_text(u.source)},
                        {"latest", optional_text(u.latest)},
                        {"url", optional_text(u.url)},
                        {"updateAvailable", u.update_available},
                        {"failed", u.failed}});
  }
  return list;
}

}  // namespace brimvale::updates
