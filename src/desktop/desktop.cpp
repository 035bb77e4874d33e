// The shared desktop record: start of the keep-awake thread and refresh of the tray.
#include "desktop/desktop.hpp"

#include <pthread.h>

#include <stdexcept>
#include <system_error>

#include "platform/power_request.hpp"

namespace brimvale::desktop {
namespace {

// What the new thread takes over; freed by the thread, or here when it did not start.
struct KeepAwakeStart {
  KeepAwakeReceiver receiver;
  std::shared_ptr<platform::PowerRequest> power;
  std::shared_ptr<AwakeHeld> held;
};

void* keep_awake_thread_main(void* arg) {
  std::unique_ptr<KeepAwakeStart> start(static_cast<KeepAwakeStart*>(arg));
  run_keep_awake_thread(std::move(start->receiver), std::move(start->power), std::move(start->held));
  return nullptr;
}

// Starts the detached "keep-awake" thread with the platform's default attributes.
void start_keep_awake_thread(KeepAwakeReceiver receiver, std::shared_ptr<platform::PowerRequest> power,
                             std::shared_ptr<AwakeHeld> held) {
  auto start = std::make_unique<KeepAwakeStart>(
      KeepAwakeStart{std::move(receiver), std::move(power), std::move(held)});
  pthread_t thread;
  int rc = pthread_create(&thread, nullptr, keep_awake_thread_main, start.get());
  if (rc != 0) {
    throw std::system_error(rc, std::system_category(), "could not start keep-awake thread");
  }
  start.release();  // now owned by the thread
  // Named from here so the name is in place once the constructor returns; a failure
  // only leaves the thread unnamed.
  pthread_setname_np(thread, "keep-awake");
  pthread_detach(thread);
}

}  // namespace

Desktop::Desktop(std::shared_ptr<platform::PowerRequest> power) {
  if (!power) throw std::invalid_argument("Desktop needs a power request");
  auto [tx, rx] = open_keep_awake_channel();
  start_keep_awake_thread(std::move(rx), std::move(power), awake_held_);
  keep_awake_tx_.emplace(std::move(tx));
}

Desktop::~Desktop() {
  awake_held_->set_listener(nullptr);  // the thread may outlive the record
  std::lock_guard lock(keep_awake_tx_mutex_);
  if (keep_awake_tx_) keep_awake_tx_->close();
}

Settings Desktop::current_settings() const {
  std::lock_guard lock(reported_settings_mutex_);
  return reported_settings_;
}

Status Desktop::current_status() const {
  std::lock_guard lock(reported_status_mutex_);
  return reported_status_;
}

void Desktop::set_status(Status status) {
  {
    std::lock_guard lock(reported_status_mutex_);
    reported_status_ = std::move(status);
  }
  refresh_tray();
}

void Desktop::set_settings(Settings settings) {
  {
    std::lock_guard lock(reported_settings_mutex_);
    reported_settings_ = settings;
  }
  refresh_tray();
}

void Desktop::send_keep_awake(bool value) noexcept {
  std::lock_guard lock(keep_awake_tx_mutex_);
  if (keep_awake_tx_) keep_awake_tx_->send(value);  // a thread that has ended is ignored
}

void Desktop::stop_keep_awake() noexcept {
  {
    std::lock_guard lock(awake_requested_mutex_);
    awake_requested_ = false;
  }
  send_keep_awake(false);
}

KeepAwakeState Desktop::keep_awake_state() const {
  {
    std::lock_guard lock(awake_requested_mutex_);
    if (!awake_requested_) return {};
  }
  AwakeOutcome outcome = awake_held_->outcome();
  if (outcome.held) return {KeepAwake::held, {}};
  // The thread reports after every value and a release clears the cause, so a cause seen while
  // the request stands comes from a hold made for it (or from the hold before, when the thread
  // has not reached the release and the new hold yet).
  if (!outcome.failure.empty()) return {KeepAwake::failed, std::move(outcome.failure)};
  return {KeepAwake::waiting, {}};
}

void Desktop::refresh_tray() noexcept {
  const Settings settings = current_settings();

  // Copied field by field so that a failed copy of the name (out of memory) still
  // leaves the keep-awake request and the menu items correct.
  Status status;
  {
    std::lock_guard lock(reported_status_mutex_);
    status.connected = reported_status_.connected;
    status.players = reported_status_.players;
    try {
      status.server = reported_status_.server;
    } catch (...) {
    }
  }

  const bool request = settings.keep_awake && status.connected;
  {
    std::lock_guard lock(awake_requested_mutex_);
    if (request != awake_requested_) {
      awake_requested_ = request;
      send_keep_awake(request);  // lock order: awake_requested_, then keep_awake_tx_
    }
  }
  // Shown only while it is true: asked for, and held by the thread (which reports back, and the
  // shell refreshes again then).
  const bool kept_awake = request && awake_held();

  {
    std::lock_guard lock(tray_mutex_);
    if (tray_) {
      try {
        tray_->set_tooltip(tray_tooltip(status, kept_awake));
      } catch (...) {
        // The next refresh tries again with the values current then.
      }
    }
  }

  {
    std::lock_guard lock(disconnect_item_mutex_);
    if (disconnect_item_) {
      try {
        disconnect_item_->set_enabled(status.connected);
      } catch (...) {
      }
    }
  }

  {
    std::lock_guard lock(status_item_mutex_);
    if (status_item_) {
      try {
        status_item_->set_text(tray_status_text(status.connected, kept_awake));
      } catch (...) {
      }
    }
  }
}

void Desktop::set_tray(std::shared_ptr<TrayIcon> tray) {
  std::lock_guard lock(tray_mutex_);
  tray_ = std::move(tray);
}

void Desktop::set_disconnect_item(std::shared_ptr<TrayMenuItem> item) {
  std::lock_guard lock(disconnect_item_mutex_);
  disconnect_item_ = std::move(item);
}

void Desktop::set_status_item(std::shared_ptr<TrayMenuItem> item) {
  std::lock_guard lock(status_item_mutex_);
  status_item_ = std::move(item);
}

}  // namespace brimvale::desktop
