// Routed commands of player-count history and the recorder: one server's history, every saved
// server's history at once, and what the recorder left on each link.
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/args.hpp"
#include "api/dispatch.hpp"
#include "api/routes.hpp"
#include "base/clock.hpp"
#include "base/server_app.hpp"
#include "extra/extra.hpp"
#include "links/links.hpp"
#include "platform/page_text.hpp"
#include "platform/runtime.hpp"
#include "stats/stats.hpp"

namespace brimvale::api {
namespace {

using json = nlohmann::json;

// Connections reading history_all side by side: a month of one server is tens of thousands of
// rows, and hundreds of servers are read in one call.
constexpr unsigned history_readers = 4;

Result<stats::HistoryRange> read_range(const json& args) {
  auto text = arg_str(args, "range");
  if (!text) return fail(text.error());
  return stats::parse_history_range(*text);
}

bool recorded(const extra::RecordingFlags& flags, std::int64_t id) {
  const auto found = flags.find(id);
  return found != flags.end() && found->second;
}

// The two reads both overview commands start with, flags first; each failure is its own text.
struct Overview {
  extra::RecordingFlags flags;
  std::vector<profiles::Profile> servers;
};

Result<Overview> read_overview(ServerApp& app) {
  auto flags = extra::load_recording_flags(*app.extra);
  if (!flags) return fail(flags.error());
  auto servers = profiles::list_profiles(*app.profiles);
  if (!servers) return fail(servers.error());
  return Overview{std::move(*flags), std::move(*servers)};
}

// What a link shows of its server: connected, and the cached figures and status under one lock.
struct LinkView {
  bool connected = false;
  links::LinkStatus status;
};

std::optional<LinkView> view_link(links::LinkHub& hub, std::int64_t id) {
  std::shared_ptr<links::Link> link = links::find_link(hub, id);
  if (!link) return std::nullopt;
  LinkView view;
  view.status = links::status_snapshot(*link);
  view.connected = links::is_connected(*link);
  return view;
}

json nullable(const std::optional<std::int64_t>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

CommandResult stats_history(Call call) {
  auto range = read_range(call.args);
  if (!range) co_return fail(range.error());
  auto target = target_link(*call.app, call.server);
  if (!target) co_return fail(target.error());
  const std::int64_t now = now_unix();
  // A month of samples is tens of thousands of rows: read off the task workers.
  auto job = [store = call.app->stats, key = profiles::server_key(target->profile), range = *range, now] {
    return stats::load_stats_history(*store, key, range, now);
  };
  auto history = co_await platform::default_runtime().run_blocking(std::move(job));
  if (!history) co_return fail(stats::stats_read_error(history.error()));
  co_return stats::stats_history_json(*history);
}

CommandResult history_all(Call call) {
  auto range = read_range(call.args);
  if (!range) co_return fail(range.error());
  const std::int64_t now = now_unix();

  // Every saved server's month of samples: read on the blocking pool by a few connections of
  // their own side by side, so samples and other commands go on meanwhile.
  auto job = [app = call.app, range = *range, now]() -> Result<std::vector<stats::ServerHistory>> {
    auto overview = read_overview(*app);
    if (!overview) return fail(overview.error());
    std::vector<std::string> keys;
    keys.reserve(overview->servers.size());
    for (const auto& profile : overview->servers) keys.push_back(profiles::server_key(profile));
    auto loaded = stats::load_histories(*app->stats, keys, range, now, history_readers);
    if (!loaded) return fail(stats::stats_read_error(loaded.error()));
    std::vector<stats::ServerHistory> rows;
    rows.reserve(overview->servers.size());
    for (std::size_t i = 0; i < overview->servers.size(); ++i) {
      auto& profile = overview->servers[i];
      stats::ServerHistory row;
      row.id = profile.id;
      row.name = std::move(profile.name);
      row.color = std::move(profile.color);
      row.recording = recorded(overview->flags, profile.id);
      row.history = std::move((*loaded)[i].first);
      row.coverage = (*loaded)[i].second;
      rows.push_back(std::move(row));
    }
    return rows;
  };
  auto rows = co_await platform::default_runtime().run_blocking(std::move(job));
  if (!rows) co_return fail(rows.error());

  for (auto& row : *rows) {
    const auto view = view_link(*call.app->links, row.id);
    const stats::ServerInfo* cached = view ? view->status.server_info.get() : nullptr;
    row.connected = view && view->connected;
    if (cached && row.connected) row.players = cached->Players;
    if (cached) {
      row.slots = cached->MaxPlayers;
    } else if (!row.history.points.empty()) {
      row.slots = row.history.points.back().slots;
    }
  }
  stats::sort_history_rows(*rows);

  json servers = json::array();
  servers.get_ref<json::array_t&>().reserve(rows->size());
  for (const auto& row : *rows) servers.push_back(stats::server_history_json(row));
  json out = json::object();
  out["bucketSeconds"] = range->bucket;
  out["from"] = now - range->window;
  out["servers"] = std::move(servers);
  out["to"] = now;
  co_return out;
}

CommandResult recorder_status(Call call) {
  auto job = [app = call.app] { return read_overview(*app); };
  auto overview = co_await platform::default_runtime().run_blocking(std::move(job));
  if (!overview) co_return fail(overview.error());

  json servers = json::array();
  for (const auto& profile : overview->servers) {
    const auto view = view_link(*call.app->links, profile.id);
    const stats::ServerInfo* cached = view ? view->status.server_info.get() : nullptr;
    const bool connected = view && view->connected;
    json entry = json::object();
    entry["connected"] = connected;
    // A failed connect's text may carry the server's words.
    entry["error"] = view && !connected && view->status.last_error
                         ? json(platform::page_text(*view->status.last_error))
                         : json(nullptr);
    entry["hasPassword"] = profile.has_password;
    entry["id"] = profile.id;
    entry["lastSample"] = view ? nullable(view->status.last_sample) : json(nullptr);
    entry["maxPlayers"] = cached ? json(cached->MaxPlayers) : json(nullptr);
    entry["players"] = cached && connected ? json(cached->Players) : json(nullptr);
    entry["recording"] = recorded(overview->flags, profile.id);
    servers.push_back(std::move(entry));
  }
  json out = json::object();
  out["hostName"] = call.app->host_name;
  out["now"] = now_unix();
  out["servers"] = std::move(servers);
  out["startedAt"] = call.app->started_at;
  co_return out;
}

}  // namespace brimvale::api
