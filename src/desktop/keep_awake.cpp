// The keep-awake channel and the body of the keep-awake thread.
#include "base/crash.hpp"
#include "desktop/desktop.hpp"

#include <condition_variable>
#include <deque>
#include <exception>

#include "log/log.hpp"
#include "platform/power_request.hpp"

namespace brimvale::desktop {

namespace detail {
struct KeepAwakeQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<bool> values;
  bool closed = false;
  bool receiver_gone = false;
};
}  // namespace detail

KeepAwakeSender::KeepAwakeSender(std::shared_ptr<detail::KeepAwakeQueue> queue) : queue_(std::move(queue)) {}

KeepAwakeSender& KeepAwakeSender::operator=(KeepAwakeSender&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

KeepAwakeSender::~KeepAwakeSender() { close(); }

bool KeepAwakeSender::send(bool value) noexcept {
  if (!queue_) return false;
  try {
    std::lock_guard lock(queue_->mutex);
    if (queue_->closed || queue_->receiver_gone) return false;
    queue_->values.push_back(value);
  } catch (...) {
    return false;  // out of memory: the value is dropped like a failed send
  }
  queue_->changed.notify_one();
  return true;
}

void KeepAwakeSender::close() noexcept {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
  }
  queue_->changed.notify_one();
}

KeepAwakeReceiver::KeepAwakeReceiver(std::shared_ptr<detail::KeepAwakeQueue> queue)
    : queue_(std::move(queue)) {}

KeepAwakeReceiver& KeepAwakeReceiver::operator=(KeepAwakeReceiver&& other) noexcept {
  if (this != &other) {
    if (queue_) {
      std::lock_guard lock(queue_->mutex);
      queue_->receiver_gone = true;
    }
    queue_ = std::move(other.queue_);
  }
  return *this;
}

KeepAwakeReceiver::~KeepAwakeReceiver() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_gone = true;
  queue_->values.clear();
}

std::optional<bool> KeepAwakeReceiver::receive() {
  if (!queue_) return std::nullopt;
  std::unique_lock lock(queue_->mutex);
  queue_->changed.wait(lock, [&] { return !queue_->values.empty() || queue_->closed; });
  if (queue_->values.empty()) return std::nullopt;
  bool value = queue_->values.front();
  queue_->values.pop_front();
  return value;
}

std::pair<KeepAwakeSender, KeepAwakeReceiver> open_keep_awake_channel() {
  auto queue = std::make_shared<detail::KeepAwakeQueue>();
  return {KeepAwakeSender(queue), KeepAwakeReceiver(queue)};
}

bool AwakeHeld::held() const {
  std::lock_guard lock(mutex_);
  return outcome_.held;
}

AwakeOutcome AwakeHeld::outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

void AwakeHeld::report(AwakeOutcome outcome) {
  std::lock_guard lock(mutex_);
  outcome_ = std::move(outcome);
  if (listener_) listener_();
}

void AwakeHeld::set_listener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void keep_awake_loop(KeepAwakeReceiver& receiver, platform::PowerRequest& power, AwakeHeld* held) {
  while (std::optional<bool> value = receiver.receive()) {
    AwakeOutcome outcome;
    if (*value) {
      Result<void> hold = power.hold();
      outcome.held = hold.ok();
      if (!hold) outcome.failure = hold.error();
    } else {
      power.release();
    }
    if (held) held->report(std::move(outcome));
  }
  power.release();
  if (held) held->report({});
}

void run_keep_awake_thread(KeepAwakeReceiver receiver, std::shared_ptr<platform::PowerRequest> power,
                           std::shared_ptr<AwakeHeld> held) noexcept {
  // A failure is written as a crash record and ends only this thread; the request is then
  // not held (the power object is dropped with the thread), and no later request can be: that
  // is said as a failed hold, never as a wait for an answer that cannot come.
  bool ended = false;
  run_guarded([&] {
    keep_awake_loop(receiver, *power, held.get());
    ended = true;
  });
  if (held) {
    run_guarded([&] {
      held->report(ended ? AwakeOutcome{} : AwakeOutcome{.held = false, .failure = std::string(keep_awake_stopped_text)});
    });
  }
}

}  // namespace brimvale::desktop
