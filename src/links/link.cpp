// One link's small operations: its slot, framework, password, retry gate, cached figures and history.
#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "links/links.hpp"
#include "stats/stats.hpp"

namespace brimvale::links {

// The broadcast caps each receiver at event_ring_bytes, weighing every queued event with
// push_event_bytes.
Link::Link() : events(event_ring_bytes, &push_event_bytes) {}
Link::~Link() = default;

namespace {

// What one close reports: the close count it produced and whether a connection was actually taken
// out of the slot.
struct Closed {
  std::uint64_t closes = 0;
  bool had_connection = false;
};

// The connection lock is held only for the swap and the close count; queuing the Close frame and
// releasing the connection happen after it is released. The framework lock is taken only
// afterwards, so the two locks are never held together.
Closed close_slot(Link& link) {
  std::optional<ConnectionSlot> taken;
  Closed closed;
  {
    std::lock_guard lock(link.connection_mutex);
    taken.swap(link.slot);
    // Bumping closes under the same lock as the swap lets a connect attempt in flight notice the
    // close and give up instead of installing.
    closed.closes = ++link.closes;
  }
  closed.had_connection = taken.has_value();
  // A connection whose writer has ended already drops the frame.
  if (taken) taken->connection->queue_close();
  // The handle is released here, before the framework lock is taken.
  taken.reset();
  std::lock_guard lock(link.framework_mutex);
  link.framework.reset();
  return closed;
}

}  // namespace

std::uint64_t close_link(Link& link) { return close_slot(link).closes; }

bool close_link_reporting(Link& link) { return close_slot(link).had_connection; }

void set_password(Link& link, std::optional<std::string> password) {
  std::lock_guard lock(link.password_mutex);
  link.password.swap(password);
}

std::optional<std::string> get_password(const Link& link) {
  std::lock_guard lock(link.password_mutex);
  return link.password;
}

std::optional<rcon::Framework> get_framework(const Link& link) {
  std::lock_guard lock(link.framework_mutex);
  return link.framework;
}

bool is_connected(const Link& link) {
  std::lock_guard lock(link.connection_mutex);
  return link.slot.has_value();
}

bool retry_allowed(const Link& link, std::int64_t now) {
  std::lock_guard lock(link.status_mutex);
  return now >= link.status.next_retry;
}

namespace {

// 15 s after the first failure, doubling up to 240 s from the fifth on.
std::int64_t backoff_seconds(std::uint32_t failures) {
  // failures 0 counts as 1. Examples: 1 gives 0 steps and 15 s, 3 gives 2 steps and 60 s, 5 or
  // more gives 4 steps and 240 s.
  const std::uint32_t steps = std::min<std::uint32_t>(std::max<std::uint32_t>(failures, 1), 5) - 1;
  return std::int64_t{15} << steps;
}

}  // namespace

void record_connect_failure(Link& link, std::string text, std::int64_t now) {
  // Declared before the lock guard, so the old server figures are destroyed only after
  // status_mutex is released.
  std::shared_ptr<const stats::ServerInfo> dropped;  // released after the lock
  std::lock_guard lock(link.status_mutex);
  auto& status = link.status;
  if (status.failures < std::numeric_limits<std::uint32_t>::max()) ++status.failures;
  // A gate already at retry_never stays shut until reset_retry; only the counters and last_error
  // change.
  if (status.next_retry != retry_never) {
    if (text == rcon::password_refused_text) {
      status.next_retry = retry_never;
    } else {
      // Example: a second failure at now = 1000 waits 30 s, so next_retry becomes 1030.
      const std::int64_t wait = backoff_seconds(status.failures);
      // A clock near the end of time saturates instead of wrapping.
      status.next_retry = now > retry_never - wait ? retry_never : now + wait;
    }
  }
  status.last_error = std::move(text);
  dropped = std::move(status.server_info);
}

void reset_retry(Link& link) {
  std::lock_guard lock(link.status_mutex);
  link.status.failures = 0;
  link.status.next_retry = 0;
  link.status.last_error.reset();
}

void store_server_info(Link& link, const stats::ServerInfo& info, std::optional<std::int64_t> sample_time) {
  std::shared_ptr<const stats::ServerInfo> copy =
      std::make_shared<const stats::ServerInfo>(stats::server_info_clone(info));
  std::lock_guard lock(link.status_mutex);
  link.status.server_info.swap(copy);  // the previous value goes with `copy`, after the lock
  link.status.failures = 0;
  link.status.last_error.reset();
  // Without a sample time the previous last_sample is kept.
  if (sample_time) link.status.last_sample = sample_time;
}

LinkStatus status_snapshot(const Link& link) {
  std::lock_guard lock(link.status_mutex);
  return link.status;
}

std::size_t history_entry_bytes(const ConsoleEntry& entry) {
  // The entry's own record and the allocations behind its texts, roughly.
  constexpr std::size_t overhead = sizeof(ConsoleEntry) + 64;
  auto size = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
  // Each optional text adds its length only when present; a msg adds its Message and Type, plus
  // its Stacktrace when present.
  std::size_t bytes = overhead + size(entry.kind) + size(entry.text) + size(entry.by);
  if (entry.msg) bytes += entry.msg->Message.size() + entry.msg->Type.size() + size(entry.msg->Stacktrace);
  return bytes;
}

void push_history(Link& link, ConsoleEntry entry) {
  // Evicted entries are moved here and freed after history_mutex is released.
  std::deque<ConsoleEntry> oldest;  // released after the lock
  const std::size_t bytes = history_entry_bytes(entry);
  std::lock_guard lock(link.history_mutex);
  auto& history = link.history;
  // The empty check ends the loop, so an entry heavier than history_bytes still goes in alone. A
  // full history of history_capacity entries drops at least its oldest one.
  while (!history.empty() && (history.size() >= history_capacity || link.history_held + bytes > history_bytes)) {
    // The front's weight is recomputed with the same function that added it, so history_held stays
    // equal to the sum for the held entries.
    link.history_held -= history_entry_bytes(history.front());
    oldest.push_back(std::move(history.front()));
    history.pop_front();
  }
  link.history_held += bytes;
  history.push_back(std::move(entry));
}

std::vector<ConsoleEntry> history_snapshot(const Link& link) {
  std::lock_guard lock(link.history_mutex);
  return {link.history.begin(), link.history.end()};
}

// Entries are taken by value, so their texts are moved into the JSON rather than copied.
Result<nlohmann::json> history_to_json(std::vector<ConsoleEntry> entries) {
  try {
    auto out = nlohmann::json::array();
    for (auto& entry : entries) {
      nlohmann::json object = {{"t", entry.t}};
      if (entry.msg) object["msg"] = rcon::message_to_json(*entry.msg);
      if (entry.kind) object["kind"] = std::move(*entry.kind);
      if (entry.text) object["text"] = std::move(*entry.text);
      if (entry.by) object["by"] = std::move(*entry.by);
      out.push_back(std::move(object));
    }
    return out;
  } catch (const std::exception& e) {
    // Any JSON library exception becomes a failed Result carrying its message.
    return fail(e.what());
  }
}

}  // namespace brimvale::links
