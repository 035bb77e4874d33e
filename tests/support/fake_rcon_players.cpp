// The fake game server's player lists, ban lists and administrative replies.
#include "support/fake_rcon_players.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace brimvale::test {
namespace {

using json = nlohmann::json;

// Above 2^53 (9007199254740992), so a reader that goes through a double changes the digits.
constexpr std::uint64_t first_steam_id = 76561199000000001;

// Five names, one for each player in turn; the last entry is never returned as is, because
// fake_player_name gives that slot a numbered name instead.
const std::array<const char*, 5> names = {
    R"(Ann "the Axe")",
    "<b>Bo</b> & <script>alert(1)</script>",
    "Zoë 🦀",
    "𝔘𝔫𝔦 \\ back\\slash",
    "Player",
};

}  // namespace

// Adds i to the first ID as integers, never through a double, so player 2's ID is
// 76561199000000003 with all 17 digits.
std::string fake_steam_id(int i) { return std::to_string(first_steam_id + static_cast<std::uint64_t>(i)); }

std::string fake_player_name(int i) {
  // Cycles through the five slots: i = 6 gives slot 1, and i = 9 gives slot 4, the numbered slot,
  // so "Player 9".
  const auto slot = static_cast<std::size_t>(i) % names.size();
  return slot + 1 == names.size() ? fmt::format("Player {}", i) : names[slot];
}

std::string fake_player_list(int count) {
  // Built as text, so the integer ids are written with every digit whatever the JSON writer does.
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    // Players 2, 5, 8 and so on get a bare JSON integer; the others go through json(...).dump()
    // and come out as quoted strings.
    const std::string id = i % 3 == 2 ? fake_steam_id(i) : json(fake_steam_id(i)).dump();
    out += fmt::format(
        "{}\n  {{\n    \"SteamID\": {},\n    \"OwnerSteamID\": \"0\",\n    \"DisplayName\": {},\n"
        "    \"Ping\": {},\n    \"Address\": \"203.0.113.{}:{}\",\n    \"ConnectedSeconds\": {},\n"
        "    \"VoiationLevel\": 0.0,\n    \"CurrentLevel\": 0.0,\n    \"UnspentXp\": 0.0,\n    \"Health\": {:.1f}\n  }}",
        i == 0 ? "" : ",", id, json(fake_player_name(i)).dump(), 20 + i % 180, i % 250, 50000 + i,
        60 * i + 30, 100.0 - (i % 100) * 0.5);
  }
  // An empty list stays "[]" on one line; otherwise the closing bracket gets its own line after
  // the indented objects.
  out += count == 0 ? "]" : "\n]";
  return out;
}

std::string fake_bans_json() {
  // The three bans use the IDs of players 0, 2 and 3, and only the second writes its steamid bare,
  // as an integer.
  return fmt::format(R"([
  {{
    "steamid": "{}",
    "username": "Ann \"the Axe\"",
    "notes": "aimbot <script>",
    "expiry": 1900000000
  }},
  {{
    "steamid": {},
    "username": "Zoë 🦀",
    "notes": "racism",
    "expiry": 0
  }},
  {{
    "steamid": "{}",
    "username": "",
    "notes": "",
    "expiry": -1
  }}
])",
                     fake_steam_id(0), fake_steam_id(2), fake_steam_id(3));
}

std::string fake_banlistex_text() {
  // The same three bans and IDs as fake_bans_json, one per line after a running number; the first
  // name is written here without its inner quotes.
  return fmt::format(
      "1 {} \"Ann the Axe\" \"aimbot <script>\" 1900000000\n"
      "2 {} \"Zoë 🦀\" \"racism\" 0\n"
      "3 {} \"\" \"\" -1\n",
      fake_steam_id(0), fake_steam_id(2), fake_steam_id(3));
}

void install_player_replies(FakeRconServer& server) {
  server.on_command("bans", FakeReply{.message = fake_bans_json()});
  server.on_command("banlistex", FakeReply{.message = fake_banlistex_text()});
  server.on_prefix("kick ", FakeReply{.message = fake_kick_reply});
  server.on_prefix("banid ", FakeReply{.message = fake_ban_reply});
  server.on_prefix("unban ", FakeReply{.message = fake_unban_reply});
  server.on_prefix("inventory.giveto ", FakeReply{.message = fake_give_reply});
  server.on_command("server.worldsize", FakeReply{.message = "server.worldsize: \"4500\""});
  server.on_command("server.seed", FakeReply{.message = "server.seed: \"-1337\""});
}

std::optional<json> run_player_op(FakeRconServer& server, const json& op) {
  // A missing "op" reads as an empty name and falls through to nullopt. A missing count gives the
  // empty "[]" list, and a missing json flag keeps the JSON form.
  const std::string name = op.value("op", "");
  if (name == "players") {
    const int count = op.value("count", 0);
    server.on_command("playerlist", FakeReply{.message = fake_player_list(count)});
    return json{{"count", count}};
  }
  if (name == "bans") {
    const bool as_json = op.value("json", true);
    server.on_command("bans", FakeReply{.message = as_json ? fake_bans_json() : "Command not found: bans"});
    return json::object();
  }
  return std::nullopt;
}

}  // namespace brimvale::test
