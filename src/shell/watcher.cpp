// Forwarding of the watched saved server's pushed events to the page as "brimvale://push".
#include "shell/watcher.hpp"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <vector>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/server_app.hpp"
#include "links/links.hpp"
#include "platform/broadcast.hpp"
#include "profiles/profiles.hpp"
#include "shell/shell_app.hpp"

namespace brimvale::shell {

// Lines are cut before they reach the queue: one line never fills it alone.
static_assert(push_queue_bytes >= 4 * links::message_event_max_bytes);

// One event on its way to the page, and how many were lost just before it.
struct PushItem {
  std::uint64_t skipped = 0;
  links::PushEvent event;
};

// Where the forwarder hands its events: the main thread's ShellApp, as long as it lives. Events
// cross to the page in batches: what is ready when the main thread gets to it, at most
// push_batch_limit events and push_batch_bytes per message and at most one message per
// push_batch_interval (the first event after a quiet spell goes at once), so a burst of console
// output costs the page a few tasks instead of one or two per line. What waits is bounded by
// push_queue_bytes.
struct PushSink : std::enable_shared_from_this<PushSink> {
  std::mutex mutex;         // guards everything below
  ShellApp* app = nullptr;  // cleared by the Watcher's destructor, before the ShellApp is gone
  std::deque<PushItem> pending;
  std::size_t held = 0;          // links::push_event_bytes of the events in `pending`
  std::uint64_t generation = 0;  // moves on with every watch: a stopped forwarder's events are dropped
  bool scheduled = false;   // a flush is on its way to the main thread
  std::chrono::steady_clock::time_point last_flush{};

  // Queues events of forwarder `from` for the main thread, dropping the oldest waiting ones (and
  // counting them against the next) beyond push_queue_bytes; dropped once the shell is gone or
  // another watch began. Never waits. Any thread.
  void deliver(std::uint64_t from, std::vector<PushItem>& items) {
    std::vector<PushItem> dropped;  // released after the lock
    std::lock_guard lock(mutex);
    if (!app || from != generation) return;
    for (auto& item : items) {
      held += links::push_event_bytes(item.event);
      pending.push_back(std::move(item));
    }
    while (held > push_queue_bytes && pending.size() > 1) {
      held -= links::push_event_bytes(pending.front().event);
      pending[1].skipped += pending.front().skipped + 1;
      dropped.push_back(std::move(pending.front()));
      pending.pop_front();
    }
    if (scheduled) return;
    scheduled = true;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        last_flush + push_batch_interval - std::chrono::steady_clock::now());
    ShellApp* target = app;
    QMetaObject::invokeMethod(
        target,
        [self = shared_from_this(), target, wait] {
          if (wait.count() > 0) {
            QTimer::singleShot(wait, target, [self] { self->flush(); });
          } else {
            self->flush();
          }
        },
        Qt::QueuedConnection);
  }

  // Main thread: sends one batch; a next one follows at once when more are pending.
  void flush() {
    std::vector<nlohmann::json> payloads;
    ShellApp* target = nullptr;
    {
      std::lock_guard lock(mutex);
      if (!app) return;
      target = app;
      std::size_t count = 0, bytes = 0;
      while (!pending.empty() && count < push_batch_limit &&
             (count == 0 || bytes + pending.front().event->size() <= push_batch_bytes)) {
        PushItem& item = pending.front();
        if (item.skipped > 0) payloads.emplace_back(*links::skipped_event(item.skipped));
        payloads.emplace_back(*item.event);
        held -= links::push_event_bytes(item.event);
        bytes += item.event->size();
        ++count;
        pending.pop_front();
      }
      last_flush = std::chrono::steady_clock::now();
      if (!pending.empty()) {
        QMetaObject::invokeMethod(
            target, [self = shared_from_this()] { self->flush(); }, Qt::QueuedConnection);
      } else {
        scheduled = false;
      }
    }
    if (!payloads.empty()) target->emit_events(push_event_name, payloads);
  }

  // Forgets the events not yet sent (they belong to the forwarder being stopped) and gives the
  // next forwarder its number.
  std::uint64_t restart() {
    std::lock_guard lock(mutex);
    pending.clear();
    held = 0;
    return ++generation;
  }

  void detach() {
    std::lock_guard lock(mutex);
    app = nullptr;
    pending.clear();
    held = 0;
  }
};

namespace {

// Turns each event of one link's channel into a page event; events the channel lost for this
// receiver are counted against the next one, so the page can say how many. Everything the channel
// holds when the forwarder wakes goes on in one hand-over. Ends when the channel closes or when
// aborted.
boost::asio::awaitable<void> push_forwarder(std::shared_ptr<PushSink> sink, std::uint64_t generation,
                                            platform::BroadcastReceiver<links::PushEvent> receiver) {
  std::vector<PushItem> ready;
  std::vector<links::PushEvent> taken;
  std::uint64_t lost = 0;  // lost before the next event
  for (;;) {
    auto next = co_await receiver.receive();
    if (next.closed()) co_return;
    ready.clear();
    taken.clear();
    lost += next.lagged;
    if (next.value) ready.push_back(PushItem{std::exchange(lost, 0), std::move(*next.value)});
    lost += receiver.take_all(taken);  // lost before the events it takes
    for (auto& event : taken) ready.push_back(PushItem{std::exchange(lost, 0), std::move(event)});
    if (!ready.empty()) sink->deliver(generation, ready);
  }
}

}  // namespace

namespace {
constexpr const char* watcher_object_name = "brimvale_watcher";
}

Watcher::Watcher(ShellApp& app) : QObject(&app), app_(app), sink_(std::make_shared<PushSink>()) {
  setObjectName(QString::fromLatin1(watcher_object_name));
  sink_->app = &app;
}

Watcher::~Watcher() {
  sink_->detach();
  std::lock_guard lock(mutex_);
  if (forwarder_) forwarder_->abort();
}

void Watcher::watch(std::optional<std::int64_t> id) {
  std::lock_guard lock(mutex_);
  if (forwarder_) {
    forwarder_->abort();
    forwarder_.reset();
  }
  const std::uint64_t generation = sink_->restart();
  if (!id) return;
  const std::shared_ptr<ServerApp>& server_app = app_.server_app();
  if (!server_app) return;
  if (!profiles::get_profile(*server_app->profiles, *id)) return;
  auto receiver = links::get_or_create_link(*server_app->links, *id)->events.subscribe();
  forwarder_ = platform::default_runtime().spawn(push_forwarder(sink_, generation, std::move(receiver)));
}

Watcher& watcher_of(ShellApp& app) {
  // Found by name: the watcher has no meta-object of its own.
  auto* child = app.findChild<QObject*>(QString::fromLatin1(watcher_object_name), Qt::FindDirectChildrenOnly);
  if (auto* found = dynamic_cast<Watcher*>(child)) return *found;
  return *new Watcher(app);
}

}  // namespace brimvale::shell
