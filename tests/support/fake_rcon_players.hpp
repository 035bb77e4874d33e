// What the fake game server answers to the player commands: player lists, ban lists, the replies
// to kick, banid, unban and inventory.giveto (every request stays readable in requests()), and
// the world's size and seed.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_rcon.hpp"

namespace brimvale::test {

// Replies to the administrative commands, matched by prefix.
inline constexpr const char* fake_kick_reply = "Kicked the player";
inline constexpr const char* fake_ban_reply = "Banned the player";
inline constexpr const char* fake_unban_reply = "Unbanned the player";
inline constexpr const char* fake_give_reply = "Gave the items";

// The Steam ID of player `i` (from 0) of fake_player_list: 17 digits, above 2^53.
std::string fake_steam_id(int i);

// A "playerlist" reply of `count` players as the game server writes it (indented), with names
// holding double quotes, HTML, emoji and text beyond the Basic Multilingual Plane; every third
// Steam ID is written as a JSON integer, the others as strings.
std::string fake_player_list(int count);

// The display name of player `i` of fake_player_list.
std::string fake_player_name(int i);

// A "bans" reply in the JSON form and a "banlistex" reply in the text form, with the same three
// bans: one with an expiry, one with quotes in its name, one without name or reason.
std::string fake_bans_json();
std::string fake_banlistex_text();

// Installs "bans", "banlistex", the four administrative prefixes, and the world's size (4500)
// and seed (-1337) as console variables answer them. The player list is left to the caller:
// fake_player_list or the server's own default.
void install_player_replies(FakeRconServer& server);

// The fake_rcon_server program's player commands on stdin: {"op":"players","count":N} sets the
// "playerlist" reply to fake_player_list(N); {"op":"bans","json":true|false} makes "bans" answer
// with its JSON form, or with an error text so that clients fall back to "banlistex". Returns the
// members to add to the answer, or none when `op` is not one of these.
std::optional<nlohmann::json> run_player_op(FakeRconServer& server, const nlohmann::json& op);

}  // namespace brimvale::test
