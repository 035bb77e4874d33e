// Stand-in for the Steam Web API on the loopback interface: a table of accounts behind the three
// requests the program makes, scripted failures, and a record of what arrived.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http.hpp"

namespace brimvale::test {

// One account as the fake's table holds it.
struct FakeSteamAccount {
  std::string steam_id;
  int visibility = 3;  // communityvisibilitystate: 3 is public
  std::optional<std::string> profile_url;
  std::optional<std::string> avatar;
  std::optional<std::int64_t> created;
  std::int64_t vac_bans = 0;
  std::int64_t game_bans = 0;
  std::int64_t days_since_last_ban = 0;
  bool community_banned = false;
  std::string economy_ban = "none";
  std::optional<std::int64_t> rust_minutes;  // none: the owned-games reply lists no games
};

// A public account with Rust hours, as most tests want it.
FakeSteamAccount fake_steam_account(std::string steam_id, std::optional<std::int64_t> rust_minutes = 60);

enum class FakeSteamEndpoint { summaries, bans, owned_games, other };

std::string_view fake_steam_endpoint_name(FakeSteamEndpoint endpoint);

// A scripted misbehaviour: instead of the generated answer, this status, this body (when given)
// and this mode (cut_body, stall_body, silent, hang_up).
struct FakeSteamFault {
  int status = 200;
  std::optional<std::string> body;
  FakeHttpMode mode = FakeHttpMode::normal;
  std::optional<std::chrono::milliseconds> delay;  // none: the fake's own delay
};

// One request as the fake saw it.
struct FakeSteamRequest {
  FakeSteamEndpoint endpoint = FakeSteamEndpoint::other;
  std::string target;             // raw, as sent
  std::string key;                // the "key" value as sent
  std::vector<std::string> ids;   // "steamids" split at commas, or the one "steamid"
  std::chrono::steady_clock::time_point arrived;
};

// The fake: a FakeHttpServer answering the summaries, bans and owned-games paths from its table.
// Unknown ids are left out of every reply, as Steam does; a private account (visibility other
// than 3) gets an owned-games reply without games. Every method may be called from any thread.
class FakeSteam {
 public:
  // Listens on 127.0.0.1 on a free port. Throws std::runtime_error when it cannot.
  static std::unique_ptr<FakeSteam> create();
  virtual ~FakeSteam() = default;

  virtual std::string origin() const = 0;  // "http://127.0.0.1:<port>"
  virtual std::uint16_t port() const = 0;

  // Adds an account or replaces the one with the same id.
  virtual void add_account(FakeSteamAccount account) = 0;
  // Real time every answer waits after its request arrived.
  virtual void set_delay(std::chrono::milliseconds delay) = 0;
  // Keys that are answered; any other key gets 403. Empty (the default): every key is answered.
  virtual void set_valid_keys(std::vector<std::string> keys) = 0;

  // The next `times` requests to `endpoint` get `fault` (times 0: every request from now on).
  // Faults of one endpoint queue up in the order given.
  virtual void add_fault(FakeSteamEndpoint endpoint, FakeSteamFault fault, std::size_t times = 1) = 0;
  // Every owned-games request for `steam_id` gets `fault`.
  virtual void fail_owned_games_of(std::string steam_id, FakeSteamFault fault) = 0;
  // Forgets every fault.
  virtual void clear_faults() = 0;

  // What arrived, in arrival order; the most requests in flight at once.
  virtual std::vector<FakeSteamRequest> requests() const = 0;
  virtual std::size_t max_in_flight() const = 0;
  virtual bool wait_for_requests(std::size_t n,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const = 0;
  // Forgets the requests recorded so far and the in-flight high-water mark starts again.
  virtual void clear_requests() = 0;
};

}  // namespace brimvale::test
