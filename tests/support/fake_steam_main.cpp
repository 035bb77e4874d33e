// fake_steam_server: the fake Steam Web API as a program, scripted by JSON lines on stdin, for the
// end-to-end tests and for trying the client by hand (start the program with
// BRIMVALE_STEAM_API_BASE=http://127.0.0.1:<port>).
//
// Prints "PORT <n>" once listening on 127.0.0.1. Then each stdin line is one JSON command, answered
// by one JSON line {"op":...,"ok":true,...} (or {"ok":false,"error":...}):
//   {"op":"account","steamId":"7656...","visibility":3,"profileUrl":"...","avatar":"...","created":T,
//    "vacBans":0,"gameBans":0,"daysSinceLastBan":0,"communityBanned":false,"economyBan":"none",
//    "rustMinutes":60}                     add or replace an account (omitted members: a public
//                                           account with 60 minutes of Rust; rustMinutes null: no games)
//   {"op":"delay","ms":20}                  every answer waits this long after its request
//   {"op":"keys","keys":["..."]}            only these keys are answered, others get 403 ([]: all)
//   {"op":"fault","endpoint":"summaries|bans|owned_games","status":500,"body":"...",
//    "mode":"normal|cut_body|stall_body|silent|hang_up","delayMs":N,"times":1}   (times 0: for ever)
//   {"op":"owned_games_fault","steamId":"7656...", then as "fault"}
//   {"op":"clear_faults"}   {"op":"clear_requests"}
//   {"op":"requests"} -> "requests": [{"endpoint","target","key","ids","atMs"}]   (atMs: since start)
//   {"op":"stats"} -> "requests": n, "maxInFlight": m
// Exits on stdin EOF, SIGTERM or SIGINT.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/fake_steam.hpp"
#include "support/scripted_program.hpp"

namespace {

using brimvale::test::FakeHttpMode;
using brimvale::test::FakeSteam;
using brimvale::test::FakeSteamAccount;
using brimvale::test::FakeSteamEndpoint;
using brimvale::test::FakeSteamFault;
using nlohmann::json;

const auto started = std::chrono::steady_clock::now();

FakeSteamEndpoint parse_endpoint(const std::string& name) {
  if (name == "summaries") return FakeSteamEndpoint::summaries;
  if (name == "bans") return FakeSteamEndpoint::bans;
  if (name == "owned_games") return FakeSteamEndpoint::owned_games;
  throw std::runtime_error("unknown endpoint: " + name);
}

FakeHttpMode parse_mode(const std::string& name) {
  if (name == "normal") return FakeHttpMode::normal;
  if (name == "cut_body") return FakeHttpMode::cut_body;
  if (name == "stall_body") return FakeHttpMode::stall_body;
  if (name == "silent") return FakeHttpMode::silent;
  if (name == "hang_up") return FakeHttpMode::hang_up;
  throw std::runtime_error("unknown mode: " + name);
}

FakeSteamFault parse_fault(const json& command) {
  FakeSteamFault fault;
  fault.status = command.value("status", 200);
  if (command.contains("body") && !command["body"].is_null()) fault.body = command["body"].get<std::string>();
  fault.mode = parse_mode(command.value("mode", "normal"));
  if (command.contains("delayMs")) fault.delay = std::chrono::milliseconds(command["delayMs"].get<std::int64_t>());
  return fault;
}

FakeSteamAccount parse_account(const json& command) {
  FakeSteamAccount account = brimvale::test::fake_steam_account(command.at("steamId").get<std::string>());
  account.visibility = command.value("visibility", account.visibility);
  if (command.contains("profileUrl")) {
    account.profile_url = command["profileUrl"].is_null() ? std::nullopt
                                                          : std::optional(command["profileUrl"].get<std::string>());
  }
  if (command.contains("avatar")) {
    account.avatar = command["avatar"].is_null() ? std::nullopt : std::optional(command["avatar"].get<std::string>());
  }
  if (command.contains("created")) {
    account.created = command["created"].is_null() ? std::nullopt
                                                   : std::optional(command["created"].get<std::int64_t>());
  }
  account.vac_bans = command.value("vacBans", account.vac_bans);
  account.game_bans = command.value("gameBans", account.game_bans);
  account.days_since_last_ban = command.value("daysSinceLastBan", account.days_since_last_ban);
  account.community_banned = command.value("communityBanned", account.community_banned);
  account.economy_ban = command.value("economyBan", account.economy_ban);
  if (command.contains("rustMinutes")) {
    account.rust_minutes = command["rustMinutes"].is_null()
                               ? std::nullopt
                               : std::optional(command["rustMinutes"].get<std::int64_t>());
  }
  return account;
}

json run(FakeSteam& steam, const json& command) {
  const std::string op = command.at("op").get<std::string>();
  json answer = {{"op", op}, {"ok", true}};
  if (op == "account") {
    steam.add_account(parse_account(command));
  } else if (op == "delay") {
    steam.set_delay(std::chrono::milliseconds(command.at("ms").get<std::int64_t>()));
  } else if (op == "keys") {
    steam.set_valid_keys(command.at("keys").get<std::vector<std::string>>());
  } else if (op == "fault") {
    steam.add_fault(parse_endpoint(command.at("endpoint").get<std::string>()), parse_fault(command),
                    command.value("times", std::size_t{1}));
  } else if (op == "owned_games_fault") {
    steam.fail_owned_games_of(command.at("steamId").get<std::string>(), parse_fault(command));
  } else if (op == "clear_faults") {
    steam.clear_faults();
  } else if (op == "clear_requests") {
    steam.clear_requests();
  } else if (op == "requests") {
    json list = json::array();
    for (const auto& r : steam.requests()) {
      const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(r.arrived - started).count();
      list.push_back({{"endpoint", brimvale::test::fake_steam_endpoint_name(r.endpoint)},
                      {"target", r.target},
                      {"key", r.key},
                      {"ids", r.ids},
                      {"atMs", at}});
    }
    answer["requests"] = std::move(list);
  } else if (op == "stats") {
    answer["requests"] = steam.requests().size();
    answer["maxInFlight"] = steam.max_in_flight();
  } else {
    return {{"op", op}, {"ok", false}, {"error", "unknown op"}};
  }
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::cerr << "usage: fake_steam_server\nPrints \"PORT <n>\", then takes JSON-line commands on stdin "
                 "(see fake_steam_main.cpp).\n";
    return std::string(argv[1]) == "--help" ? 0 : 2;
  }

  brimvale::test::exit_on_signals();

  std::unique_ptr<FakeSteam> steam;
  try {
    steam = FakeSteam::create();
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  brimvale::test::serve_stdin(steam->port(), [&](const json& command) { return run(*steam, command); });
  steam.reset();
  return 0;
}
