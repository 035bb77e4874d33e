// Stand-in for the Steam Web API: answers built from a table of accounts, with scripted faults.
#include "support/fake_steam.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

namespace brimvale::test {
namespace {

using json = nlohmann::json;

// Splits at each comma and drops empty pieces. For "a,,b," it pushes "a", skips the empty piece
// between the commas, pushes "b", then stops when no comma is left and the end equals start. An
// empty string yields an empty list.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    const auto end = comma == std::string::npos ? text.size() : comma;
    if (end > start) parts.push_back(text.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// Compares the whole path exactly, so a different version segment or a missing trailing slash maps
// to other, which answer turns into a 404.
FakeSteamEndpoint endpoint_of(std::string_view path) {
  if (path == "/ISteamUser/GetPlayerSummaries/v2/") return FakeSteamEndpoint::summaries;
  if (path == "/ISteamUser/GetPlayerBans/v1/") return FakeSteamEndpoint::bans;
  if (path == "/IPlayerService/GetOwnedGames/v1/") return FakeSteamEndpoint::owned_games;
  return FakeSteamEndpoint::other;
}

// When a query holds both steamids and steamid, whichever comes later wins, because each one
// replaces ids. A repeated key likewise keeps its last value. The live hook and requests() both
// parse through here, so recorded requests read the same as the ones that were answered.
FakeSteamRequest read_request(const FakeHttpRequest& raw) {
  FakeSteamRequest request;
  request.endpoint = endpoint_of(raw.path);
  request.target = raw.target;
  request.arrived = raw.arrived;
  for (const auto& [name, value] : raw.query()) {
    // Values as sent: the program's keys and ids need no escaping.
    if (name == "key") request.key = value;
    if (name == "steamids") request.ids = split_commas(value);
    if (name == "steamid") request.ids = {value};
  }
  return request;
}

// A queued fault and how many more requests it may answer. take_fault counts left down, and a
// fault whose left is 0 never leaves its queue.
struct Fault {
  FakeSteamFault fault;
  std::size_t left = 0;  // 0: for ever
};

// Everything the replies depend on, guarded by one mutex. It is held by shared_ptr, which the
// server hook and the Steam object share. Every setter locks mutex, and answer holds it for the
// whole reply, so a reply sees one consistent configuration.
struct State {
  mutable std::mutex mutex;
  std::map<std::string, FakeSteamAccount> accounts;
  std::chrono::milliseconds delay{0};
  std::vector<std::string> valid_keys;
  std::map<FakeSteamEndpoint, std::deque<Fault>> faults;
  std::map<std::string, FakeSteamFault> owned_games_faults;

  // The caller must hold mutex. Per-account owned-games faults are checked first and are never
  // used up. Otherwise only the front of the endpoint's queue applies. For example,
  // add_fault(bans, A, 2) then add_fault(bans, B, 1) gives requests A, A, B, then normal replies.
  std::optional<FakeSteamFault> take_fault(const FakeSteamRequest& request) {
    if (request.endpoint == FakeSteamEndpoint::owned_games && !request.ids.empty()) {
      auto found = owned_games_faults.find(request.ids.front());
      if (found != owned_games_faults.end()) return found->second;
    }
    // operator[] creates an empty queue the first time an endpoint is seen, other included.
    auto& queue = faults[request.endpoint];
    if (queue.empty()) return std::nullopt;
    Fault& next = queue.front();
    FakeSteamFault fault = next.fault;
    // With left 1 it drops to 0 and the fault is popped after this use. With left 0 the decrement
    // is skipped, so the fault stays at the front for good and blocks any fault queued behind it.
    if (next.left > 0 && --next.left == 0) queue.pop_front();
    return fault;
  }

  // Gives one entry per known id, in request order, so a repeated id appears twice and unknown ids
  // add nothing.
  json summaries(const std::vector<std::string>& ids) const {
    json players = json::array();
    for (const auto& id : ids) {
      auto found = accounts.find(id);
      if (found == accounts.end()) continue;
      const FakeSteamAccount& a = found->second;
      json player = {{"steamid", a.steam_id},
                     {"communityvisibilitystate", a.visibility},
                     {"profilestate", 1},
                     {"personaname", "Player " + a.steam_id.substr(a.steam_id.size() - 4)}};
      if (a.profile_url) player["profileurl"] = *a.profile_url;
      if (a.avatar) player["avatar"] = *a.avatar;
      if (a.created) player["timecreated"] = *a.created;
      players.push_back(std::move(player));
    }
    return {{"response", {{"players", std::move(players)}}}};
  }

  // Unlike the other two replies, this one has no "response" wrapper. VACBanned comes from the
  // count, so vac_bans 2 gives VACBanned true and NumberOfVACBans 2.
  json bans(const std::vector<std::string>& ids) const {
    json players = json::array();
    for (const auto& id : ids) {
      auto found = accounts.find(id);
      if (found == accounts.end()) continue;
      const FakeSteamAccount& a = found->second;
      players.push_back({{"SteamId", a.steam_id},
                         {"CommunityBanned", a.community_banned},
                         {"VACBanned", a.vac_bans > 0},
                         {"NumberOfVACBans", a.vac_bans},
                         {"DaysSinceLastBan", a.days_since_last_ban},
                         {"NumberOfGameBans", a.game_bans},
                         {"EconomyBan", a.economy_ban}});
    }
    return {{"players", std::move(players)}};
  }

  // Needs exactly one id. Zero or several ids, an unknown id, or a visibility other than 3 each
  // give an empty response object. An account without rust_minutes gives game_count 0 with no
  // games member.
  json owned_games(const std::vector<std::string>& ids) const {
    if (ids.size() != 1) return {{"response", json::object()}};
    auto found = accounts.find(ids.front());
    if (found == accounts.end() || found->second.visibility != 3) return {{"response", json::object()}};
    const FakeSteamAccount& a = found->second;
    if (!a.rust_minutes) return {{"response", {{"game_count", 0}}}};
    return {{"response",
             {{"game_count", 1},
              {"games", json::array({{{"appid", 252490}, {"playtime_forever", *a.rust_minutes}, {"playtime_2weeks", 0}}})}}}};
  }

  // Works in a fixed order: faults first, then the key check, then the endpoint, so a scripted
  // fault reaches even a request with a bad key. A fault with status 200 and no body only sets
  // mode and delay, then falls through to the normal JSON reply. A fault with status 500 and no
  // body gets the HTML error page.
  FakeHttpResponse answer(const FakeSteamRequest& request) {
    std::lock_guard lock(mutex);
    FakeHttpResponse response;
    response.delay = delay;
    // The content type is the first header, so the branches below can change it through
    // headers.front().
    response.headers.emplace_back("Content-Type", "application/json; charset=UTF-8");
    if (auto fault = take_fault(request)) {
      response.status = fault->status;
      response.mode = fault->mode;
      if (fault->delay) response.delay = *fault->delay;
      if (fault->body) {
        response.body = *fault->body;
        return response;
      }
      if (fault->status != 200) {
        response.body = "<html><head><title>Error</title></head><body>Error</body></html>";
        response.headers.front().second = "text/html";
        return response;
      }
    }
    // An empty list accepts every key. Matching is exact, and a request without a key is checked
    // as the empty string.
    if (!valid_keys.empty() &&
        std::find(valid_keys.begin(), valid_keys.end(), request.key) == valid_keys.end()) {
      response.status = 403;
      response.body = "<html><head><title>Forbidden</title></head><body>Forbidden</body></html>";
      response.headers.front().second = "text/html";
      return response;
    }
    switch (request.endpoint) {
      case FakeSteamEndpoint::summaries:
        response.body = summaries(request.ids).dump();
        break;
      case FakeSteamEndpoint::bans:
        response.body = bans(request.ids).dump();
        break;
      case FakeSteamEndpoint::owned_games:
        response.body = owned_games(request.ids).dump();
        break;
      case FakeSteamEndpoint::other:
        response.status = 404;
        response.body = "<html><body>Not Found</body></html>";
        response.headers.front().second = "text/html";
        break;
    }
    return response;
  }
};

// The hook holds its own copy of state_. State therefore lives as long as either the server's hook
// or this object holds it. Members are destroyed in reverse order, so state_ goes before server_.
class Steam final : public FakeSteam {
 public:
  Steam() {
    server_->set_hook([state = state_](const FakeHttpRequest& raw) -> std::optional<FakeHttpResponse> {
      return state->answer(read_request(raw));
    });
  }

  std::string origin() const override { return server_->origin(); }
  std::uint16_t port() const override { return server_->port(); }

  void add_account(FakeSteamAccount account) override {
    std::lock_guard lock(state_->mutex);
    // The key is copied out first, so it does not depend on account once account is moved into the
    // map.
    std::string id = account.steam_id;
    state_->accounts.insert_or_assign(std::move(id), std::move(account));
  }
  void set_delay(std::chrono::milliseconds delay) override {
    std::lock_guard lock(state_->mutex);
    state_->delay = delay;
  }
  void set_valid_keys(std::vector<std::string> keys) override {
    std::lock_guard lock(state_->mutex);
    state_->valid_keys = std::move(keys);
  }
  void add_fault(FakeSteamEndpoint endpoint, FakeSteamFault fault, std::size_t times) override {
    std::lock_guard lock(state_->mutex);
    // A times of 0 is stored as left 0, which take_fault never removes.
    state_->faults[endpoint].push_back(Fault{std::move(fault), times});
  }
  void fail_owned_games_of(std::string steam_id, FakeSteamFault fault) override {
    std::lock_guard lock(state_->mutex);
    // Replaces any earlier fault for the same id. These faults are not counted and outlast every
    // request until clear_faults.
    state_->owned_games_faults.insert_or_assign(std::move(steam_id), std::move(fault));
  }
  // Accounts, delay, keys and recorded requests all stay.
  void clear_faults() override {
    std::lock_guard lock(state_->mutex);
    state_->faults.clear();
    state_->owned_games_faults.clear();
  }

  std::vector<FakeSteamRequest> requests() const override {
    std::vector<FakeSteamRequest> out;
    // Re-parses the server's raw records on every call.
    for (const auto& raw : server_->requests()) out.push_back(read_request(raw));
    return out;
  }
  std::size_t max_in_flight() const override { return server_->max_in_flight(); }
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const override {
    return server_->wait_for_requests(n, timeout);
  }
  void clear_requests() override { server_->clear_requests(); }

 private:
  std::unique_ptr<FakeHttpServer> server_ = FakeHttpServer::create();
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

// The id is moved into the account last, because the two URLs above are built from it. Every field
// not set here keeps its default, including visibility 3.
FakeSteamAccount fake_steam_account(std::string steam_id, std::optional<std::int64_t> rust_minutes) {
  FakeSteamAccount account;
  account.profile_url = "https://steamcommunity.com/profiles/" + steam_id + "/";
  account.avatar = "https://avatars.steamstatic.com/" + steam_id + ".jpg";
  account.created = 1300000000;
  account.rust_minutes = rust_minutes;
  account.steam_id = std::move(steam_id);
  return account;
}

// other falls out of the switch to the shared return, so an out-of-range value also yields
// "other".
std::string_view fake_steam_endpoint_name(FakeSteamEndpoint endpoint) {
  switch (endpoint) {
    case FakeSteamEndpoint::summaries:
      return "summaries";
    case FakeSteamEndpoint::bans:
      return "bans";
    case FakeSteamEndpoint::owned_games:
      return "owned_games";
    case FakeSteamEndpoint::other:
      break;
  }
  return "other";
}

// Each call builds its own server and State, so two fakes never share accounts, faults or records.
std::unique_ptr<FakeSteam> FakeSteam::create() { return std::make_unique<Steam>(); }

}  // namespace brimvale::test
