// Forwarding of the watched saved server's pushed events to the page as "brimvale://push".
#include "shell/watcher.hpp"

#include <QMetaObject>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/server_app.hpp"
#include "links/links.hpp"
#include "platform/broadcast.hpp"
#include "profiles/profiles.hpp"
#include "shell/shell_app.hpp"

namespace brimvale::shell {

// Where the forwarder hands its events: the main thread's ShellApp, as long as it lives.
struct PushSink {
  std::mutex mutex;         // guards app
  ShellApp* app = nullptr;  // cleared by the Watcher's destructor, before the ShellApp is gone

  // Queues the event for the main thread; dropped once the shell is gone. Any thread.
  void deliver(links::PushEvent text) {
    std::lock_guard lock(mutex);
    if (!app) return;
    ShellApp* target = app;
    QMetaObject::invokeMethod(
        target,
        [target, text = std::move(text)] { target->emit_event(push_event_name, nlohmann::json(*text)); },
        Qt::QueuedConnection);
  }

  void detach() {
    std::lock_guard lock(mutex);
    app = nullptr;
  }
};

namespace {

// Turns each event of one link's channel into a page event; lost events are skipped silently.
// Ends when the channel closes or when aborted.
boost::asio::awaitable<void> push_forwarder(std::shared_ptr<PushSink> sink,
                                            platform::BroadcastReceiver<links::PushEvent> receiver) {
  for (;;) {
    auto next = co_await receiver.receive();
    if (next.value) {
      sink->deliver(std::move(*next.value));
    } else if (next.closed()) {
      co_return;
    }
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
  if (!id) return;
  const std::shared_ptr<ServerApp>& server_app = app_.server_app();
  if (!server_app) return;
  if (!profiles::get_profile(*server_app->profiles, *id)) return;
  auto receiver = links::get_or_create_link(*server_app->links, *id)->events.subscribe();
  forwarder_ = platform::default_runtime().spawn(push_forwarder(sink_, std::move(receiver)));
}

Watcher& watcher_of(ShellApp& app) {
  // Found by name: the watcher has no meta-object of its own.
  auto* child = app.findChild<QObject*>(QString::fromLatin1(watcher_object_name), Qt::FindDirectChildrenOnly);
  if (auto* found = dynamic_cast<Watcher*>(child)) return *found;
  return *new Watcher(app);
}

}  // namespace brimvale::shell
