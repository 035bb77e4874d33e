// Large generated replies of the fake game server.
#include "support/fake_rcon_large.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace brimvale::test {
namespace {

// The Steam ID of entry `i`: 17 digits.
std::string steam_id(std::size_t i) { return std::to_string(76561199000000000ULL + i); }

// One shape: the list's head and tail, what separates entries, and entry `i` with `pad` filler
// bytes in its one free-text field (ignored by shapes without one).
struct Shape {
  std::string_view name;
  std::string_view head, separator, tail;
  // Called as entry(i, pad), where `pad` adds exactly `pad` bytes because 'n' needs no escaping;
  // shapes without a free-text field ignore both arguments.
  std::function<std::string(std::size_t i, std::size_t pad)> entry;
};

// Built on the first call and kept for the process, so the names handed out by large_reply_shapes
// stay valid.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"player_arrays", "[", ",", "]", [](std::size_t, std::size_t) { return std::string("[1]"); }},
      {"player_objects", "[", ",", "]",
       [](std::size_t, std::size_t) { return std::string(R"({"SteamID":1})"); }},
      // Every field a game server writes for a player, in its order, though the program reads six.
      {"players_named", "[", ",", "]",
       [](std::size_t i, std::size_t pad) {
         // The pad goes into DisplayName after "Player i ", so only the name grows with the
         // requested size.
         return R"({"SteamID":")" + steam_id(i) + R"(","OwnerSteamID":"0","DisplayName":"Player )" +
                std::to_string(i) + " " + std::string(pad, 'n') +
                R"(","Ping":35,"Address":"203.0.113.7:5000","ConnectedSeconds":60,"VoiationLevel":0.0,)"
                R"("CurrentLevel":0.0,"UnspentXp":0.0,"Health":100.0})";
       }},
      {"oxide_lines", "", "\n", "", [](std::size_t, std::size_t) { return std::string("1 a - b"); }},
      {"oxide_plugins", "", "\n", "",
       [](std::size_t i, std::size_t pad) {
         const std::string n = std::to_string(i);
         return n + R"( "Plugin )" + n + std::string(pad, 'n') +
                R"(" (1.2.3) by Author (0.05s / 1.2 MB) - Plugin)" + n + ".cs";
       }},
      {"carbon_unloaded", R"({"Unloaded":[)", ",", "]}",
       [](std::size_t, std::size_t) { return std::string(R"("a")"); }},
      {"carbon_plugins", R"({"Plugins":[{"Name":"Core","Plugins":[)", ",", "]}]}",
       [](std::size_t i, std::size_t pad) {
         const std::string n = std::to_string(i);
         return R"({"Name":"P)" + n + R"(","Title":"Plugin )" + n + std::string(pad, 'n') +
                R"(","Version":{"Major":1,"Minor":2,"Patch":3},"Author":"me","TotalHookTime":0.5})";
       }},
      {"ban_objects", "[", ",", "]",
       [](std::size_t i, std::size_t pad) {
         return R"({"steamid":")" + steam_id(i) + R"(","username":"n","notes":"r)" + std::string(pad, 'n') +
                R"(","expiry":5})";
       }},
      {"ban_lines", "", "\n", "",
       [](std::size_t i, std::size_t pad) {
         // Ban numbers start at 1 while the Steam ID uses `i`, so entry 0 reads "1
         // 76561199000000000 ...".
         return std::to_string(i + 1) + " " + steam_id(i) + R"( "n" "r)" + std::string(pad, 'n') + R"(" 5)";
       }},
  };
  return all;
}

// What `text` takes inside the message, written as a JSON string (without its quotes).
std::size_t message_size(std::string_view text) {
  std::size_t size = text.size();
  // Each quote, backslash or line break is escaped as two bytes. For example, `{"a"}` is 5
  // characters plus 2 for its quotes, which gives 7. The shapes hold no other characters that JSON
  // escapes.
  for (char c : text) size += (c == '"' || c == '\\' || c == '\n') ? 1 : 0;
  return size;
}

}  // namespace

std::vector<std::string_view> large_reply_shapes() {
  std::vector<std::string_view> names;
  for (const auto& s : shapes()) names.push_back(s.name);
  return names;
}

LargeReply large_reply(std::string_view shape_name, std::optional<std::size_t> count,
                       std::optional<std::size_t> message_bytes) {
  const auto found =
      std::find_if(shapes().begin(), shapes().end(), [&](const Shape& s) { return s.name == shape_name; });
  if (found == shapes().end()) throw std::invalid_argument("unknown shape");
  if (!count && !message_bytes) throw std::invalid_argument("a count or a size is needed");
  const Shape& shape = *found;
  // The head and tail are counted once, while the separator is added per entry by `add`.
  const std::size_t fixed = message_size(shape.head) + message_size(shape.tail);
  const std::size_t separator = message_size(shape.separator);

  LargeReply reply;
  reply.text = shape.head;
  reply.message_bytes = fixed;
  const auto add = [&](const std::string& entry, std::size_t size) {
    // The separator goes only before the second and later entries, so n entries carry n-1
    // separators.
    if (reply.entries > 0) {
      reply.text += shape.separator;
      reply.message_bytes += separator;
    }
    reply.text += entry;
    reply.message_bytes += size;
    ++reply.entries;
  };
  if (count) {
    std::size_t pad = 0;
    // With a count of zero there is no padding and no division. The reply is then only the head
    // and tail.
    if (message_bytes && *count > 0) {
      // For example, 16384 bytes, "[" and "]" (fixed 2) and 40 entries give 16382 / 40 = 409 bytes
      // per entry and separator. The pad is that amount less the bare middle entry. The middle
      // entry stands for typical digit lengths, so the total lands near the target rather than
      // exactly on it.
      const std::size_t per_entry = (*message_bytes > fixed ? *message_bytes - fixed : 0) / *count;
      const std::size_t bare = message_size(shape.entry(*count / 2, 0)) + separator;
      pad = per_entry > bare ? per_entry - bare : 0;
      // The raw text is never longer than its escaped size, so this one reservation covers the
      // whole reply.
      reply.text.reserve(*message_bytes);
    }
    for (std::size_t i = 0; i < *count; ++i) {
      const std::string entry = shape.entry(i, pad);
      add(entry, message_size(entry));
    }
  } else {
    reply.text.reserve(*message_bytes);
    for (std::size_t i = 0;; ++i) {
      const std::string entry = shape.entry(i, 0);
      const std::size_t size = message_size(entry);
      // The entry that would pass the limit is not added. The first entry is always added, even
      // when it alone exceeds the limit.
      if (reply.entries > 0 && reply.message_bytes + separator + size > *message_bytes) break;
      add(entry, size);
    }
  }
  // The tail's bytes were already counted in `fixed`.
  reply.text += shape.tail;
  return reply;
}

std::string filled_reply(std::string_view text, std::string_view piece, std::size_t count) {
  constexpr std::string_view mark = "{fill}";
  std::string fill;
  fill.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) fill += piece;
  std::string out;
  for (;;) {
    const auto at = text.find(mark);
    // When there is no mark left, `at` is npos and substr copies the rest, so the loop ends with
    // the remaining text appended.
    out += text.substr(0, at);
    if (at == std::string_view::npos) return out;
    out += fill;
    // Searching resumes after the mark in `text`, not in `out`, so an inserted piece that contains
    // "{fill}" is never replaced again. For example, "{fill}-{fill}" with "ab" twice gives
    // "abab-abab".
    text.remove_prefix(at + mark.size());
  }
}

void GeneratedReplies::set(std::string command, std::string text, std::size_t frame_bytes) {
  std::lock_guard lock(mutex_);
  // A second set for the same command replaces the first.
  replies_[std::move(command)] = Generated{std::move(text), frame_bytes};
}

void GeneratedReplies::clear(const std::string& command) {
  std::lock_guard lock(mutex_);
  replies_.erase(command);
}

std::optional<std::vector<FakeReply>> GeneratedReplies::answer(const FakeRequest& request) const {
  std::lock_guard lock(mutex_);
  // Only the whole request message matches. "playerlist x" does not match a reply set for
  // "playerlist".
  const auto it = replies_.find(request.message);
  if (it == replies_.end()) return std::nullopt;
  // The text is copied while the lock is held, so the caller's vector is unaffected by a later set
  // or clear.
  return std::vector<FakeReply>{FakeReply{.message = it->second.text, .frame_bytes = it->second.frame_bytes}};
}

}  // namespace brimvale::test
