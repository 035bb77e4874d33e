// Forwarding of the watched saved server's pushed events to the page as "brimvale://push".
#pragma once

#include <QObject>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime.hpp"

namespace brimvale::shell {

class ShellApp;
struct PushSink;

// The page event that carries one pushed event's text (as one JSON string).
inline constexpr const char* push_event_name = "brimvale://push";
// Pushed events cross to the page in messages of at most this many events...
inline constexpr std::size_t push_batch_limit = 250;
// ...and of at most this many bytes of event text (a larger event goes alone)...
inline constexpr std::size_t push_batch_bytes = std::size_t{1} << 20;
// ...and, while events keep coming, one message per this interval (full messages of a backlog go
// one after the other).
inline constexpr std::chrono::milliseconds push_batch_interval{16};
// Events waiting for the main thread hold at most this many bytes (links::push_event_bytes); the
// oldest go first, the newest is kept whatever its size, and the page is told how many were lost
// ("rcon://skipped", where they were lost). Delivering never waits for the page.
inline constexpr std::size_t push_queue_bytes = std::size_t{16} << 20;

// Holds the one running push forwarder. Lives on the main thread as a child of the ShellApp;
// its destruction stops the forwarder, and events still on their way are dropped.
class Watcher final : public QObject {
 public:
  explicit Watcher(ShellApp& app);
  ~Watcher() override;

  // Stops the running forwarder, if any; then, when `id` names an existing saved server, starts
  // one on the default runtime for that server's link (created without connecting when missing).
  // Never fails: no id, or a failed lookup, only means that nothing is forwarded. Holds the
  // watcher lock across the lookup, then the hub lookup and subscription. Any thread.
  void watch(std::optional<std::int64_t> id);

 private:
  ShellApp& app_;
  std::shared_ptr<PushSink> sink_;
  std::mutex mutex_;  // guards forwarder_
  std::optional<platform::TaskHandle> forwarder_;
};

// The ShellApp's watcher, created on first use. Main thread.
Watcher& watcher_of(ShellApp& app);

}  // namespace brimvale::shell
