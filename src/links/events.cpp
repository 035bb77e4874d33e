// What a link receives on its own: console lines into history and out as pushed events, and the end of a
// connection.
#include <chrono>
#include <string>
#include <type_traits>
#include <variant>

#include "base/clock.hpp"
#include "links/links.hpp"
#include "log/log.hpp"

namespace brimvale::links {

static_assert(event_ring_bytes >= 4 * message_event_max_bytes);

namespace {

PushEvent finish(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// The "rcon://message" event of `message`, its texts as they are.
PushEvent whole_message_event(const rcon::RconMessage& message) {
  std::string text;
  text.reserve(message.Message.size() + message.Type.size() + 96 +
               (message.Stacktrace ? message.Stacktrace->size() : 0));
  text += R"({"event":"rcon://message","payload":)";
  rcon::append_message_record(text, message);
  text += '}';
  return finish(std::move(text));
}

std::string_view framework_kind(rcon::Framework::Kind kind) {
  switch (kind) {
    case rcon::Framework::Kind::Oxide:
      return "oxide";
    case rcon::Framework::Kind::Carbon:
      return "carbon";
    case rcon::Framework::Kind::Vanilla:
      break;
  }
  return "vanilla";
}

}  // namespace

std::size_t push_event_bytes(const PushEvent& event) {
  // The shared text's control block and string, and the ring's slot.
  constexpr std::size_t overhead = 64;
  return overhead + (event ? event->size() : 0);
}

PushEvent message_event(const rcon::RconMessage& message) {
  // Cut before the text is built: a line of many megabytes never enters a receiver's ring whole.
  // Every line passes here, and nearly all fit: those are written without a copy first.
  return fits_page(message) ? whole_message_event(message) : whole_message_event(page_message(message));
}

PushEvent status_event(std::string_view reason) {
  std::string text = R"({"event":"rcon://status","payload":{"state":"disconnected","reason":)";
  std::string scratch;  // a reason may carry the server's words
  rcon::append_json_string(text, platform::page_view(reason, scratch));
  text += "}}";
  return finish(std::move(text));
}

PushEvent framework_event(const rcon::Framework& framework) {
  std::string text = R"({"event":"rcon://framework","payload":{"kind":)";
  rcon::append_json_string(text, framework_kind(framework.kind));
  if (framework.kind != rcon::Framework::Kind::Vanilla) {
    text += R"(,"version":)";
    std::string scratch;  // read out of the server's reply
    rcon::append_json_string(text, platform::page_view(framework.version, scratch));
  }
  text += "}}";
  return finish(std::move(text));
}

PushEvent skipped_event(std::uint64_t count) {
  return finish(R"({"event":"rcon://skipped","payload":{"count":)" + std::to_string(count) + "}}");
}

void on_link_event(const std::weak_ptr<Link>& weak, std::uint64_t id, rcon::LinkEvent event) {
  const std::shared_ptr<Link> link = weak.lock();
  if (!link) return;
  if (auto* message = std::get_if<rcon::RconMessage>(&event)) {
    PushEvent text = message_event(*message);
    ConsoleEntry entry;
    entry.t = now_unix_ms();
    entry.msg.emplace(std::move(*message));
    push_history(*link, std::move(entry));
    link->events.send(std::move(text));
  } else {
    link_dropped(*link, id, std::get<rcon::LinkClosed>(event).reason);
  }
}

void link_dropped(Link& link, std::optional<std::uint64_t> id, std::string_view reason) {
  std::optional<ConnectionSlot> taken;  // released after the lock, without a Close frame
  {
    std::lock_guard lock(link.connection_mutex);
    if (!link.slot || (id && *id != link.slot->connection_id)) return;
    taken.swap(link.slot);
  }
  taken.reset();
  log::warn(log_target, "Connection dropped: {}", reason);
  link.events.send(status_event(reason));
}

}  // namespace brimvale::links
