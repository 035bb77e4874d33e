// Large generated replies of the fake game server: player, plugin and ban lists of a chosen shape
// and size, up to the message limit, to see how the program copes with what a server may send.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_rcon.hpp"

namespace brimvale::test {

// One generated reply: its text, how many entries it lists, and the bytes it takes inside the
// WebSocket message (the text as a JSON string: quotes, backslashes and line breaks escaped).
struct LargeReply {
  std::string text;
  std::size_t entries = 0;
  std::size_t message_bytes = 0;
};

// The shapes large_reply makes, each a list of entries:
//   "player_arrays"   [[1],[1],...]                         "player_objects"  [{"SteamID":1},...]
//   "players_named"   playerlist entries with the ten fields a game server writes, names padded
//                     to fill the size
//   "oxide_lines"     1 a - b (one line each)               "oxide_plugins"   full "oxide.plugins" lines
//   "carbon_unloaded" {"Unloaded":["a","a",...]}            "carbon_plugins"  Carbon's loaded entries
//   "ban_objects"     [{"steamid":"7656...","username":"n","notes":"r","expiry":5},...]
//   "ban_lines"       "banlistex" lines: 1 7656... "n" "r" 5
std::vector<std::string_view> large_reply_shapes();

// A list of `shape`: with `count`, exactly that many entries, each padded (in its name, title or
// reason) so the whole takes about `message_bytes` in the message when that is given too; without
// it, the smallest entry of the shape repeated until the list takes `message_bytes`. Throws
// std::invalid_argument for an unknown shape or when neither size is given.
LargeReply large_reply(std::string_view shape, std::optional<std::size_t> count,
                       std::optional<std::size_t> message_bytes);

// `text` with each "{fill}" in it replaced by `count` copies of `piece`: one long text inside any
// reply (a hostname, a player's name, a plugin's name) without sending it through the script.
std::string filled_reply(std::string_view text, std::string_view piece, std::size_t count);

// Replies set by command, answered before anything else the fake knows (plugin lists included).
// Any thread.
class GeneratedReplies {
 public:
  // `frame_bytes`: the most of the message one frame carries (0: the fake's own, see FakeReply).
  void set(std::string command, std::string text, std::size_t frame_bytes = 0);
  void clear(const std::string& command);
  // The reply for `request`, or none.
  std::optional<std::vector<FakeReply>> answer(const FakeRequest& request) const;

 private:
  mutable std::mutex mutex_;
  struct Generated {
    std::string text;
    std::size_t frame_bytes = 0;
  };
  std::map<std::string, Generated, std::less<>> replies_;
};

}  // namespace brimvale::test
