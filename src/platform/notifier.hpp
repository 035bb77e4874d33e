// Suspended waits shared by the channels and the async mutex: wake-up, cancellation, time-out.
#pragma once

#include <chrono>
#include <vector>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

namespace brimvale::platform::detail {

struct WaitNode;

// How a woken waiter is resumed. `post` queues it on its executor, so the wake-up may be fired
// with any lock held. `run_inline` lets it run on the firing thread when its executor allows
// (a hop between threads saved on hot paths); fire it with no lock held.
enum class WakeMode { post, run_inline };

// A waiter taken by Notifier::wake_one(). Its completion is handed to the waiter's executor when
// this object is destroyed (or fire() is called), in the mode wake_one() was given.
class Wakeup {
 public:
  Wakeup() = default;
  Wakeup(std::shared_ptr<WaitNode> node, bool run_inline) noexcept
      : node_(std::move(node)), run_inline_(run_inline) {}
  Wakeup(Wakeup&&) noexcept = default;
  Wakeup& operator=(Wakeup&& other) noexcept;
  ~Wakeup() { fire(); }

  explicit operator bool() const noexcept { return node_ != nullptr; }
  void fire() noexcept;

 private:
  std::shared_ptr<WaitNode> node_;
  bool run_inline_ = false;
};

// The waiting side of a primitive: a FIFO of suspended operations guarded by mutex(), which
// also guards the primitive's own data. A wait completes on its handler's associated executor
// with one of:
//  - success: `ready` held when it started, or wake_one() picked it;
//  - operation_aborted: cancelled through the handler's cancellation slot (any cancellation
//    type). A cancel that arrives after the wake-up but before the handler runs still wins, so a
//    waiter that takes data only after a successful wait never takes it and then loses it;
//  - boost::asio::error::timed_out: the deadline passed while it was still waiting.
// Completion handlers never run with the mutex held. They are posted, except for a Wakeup made
// with WakeMode::run_inline: firing that one may run the waiter on the firing thread, so it must
// be fired with no lock held (the primitives fire their wake-ups after unlocking).
class Notifier {
 public:
  using Clock = std::chrono::steady_clock;
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  // `on_lost_wakeup` runs (on the waiter's executor, without the mutex) when a waiter that was
  // woken, or found `ready`, is cancelled before its handler ran: the primitive passes on
  // whatever the wake-up handed over (the async mutex gives the lock to the next waiter).
  explicit Notifier(std::function<void()> on_lost_wakeup = {});
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  ~Notifier();

  std::mutex& mutex() const noexcept { return mutex_; }

  // Starts a wait on `self` (an aliasing pointer into the primitive's shared state, so a
  // suspended wait keeps the state alive). `ready` is called once, with mutex() held; it may
  // change the primitive's state (take a lock, for instance) when it returns true. No deadline
  // means no time-out. Any thread.
  template <class Token>
  static auto async_wait(std::shared_ptr<Notifier> self, std::function<bool()> ready,
                         std::optional<Clock::time_point> deadline, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [self = std::move(self), ready = std::move(ready), deadline](auto handler) mutable {
          boost::asio::any_io_executor executor =
              boost::asio::get_associated_executor(handler, boost::asio::system_executor());
          start(std::move(self), std::move(executor), Handler(std::move(handler)), ready, deadline);
        },
        token);
  }

  // The oldest waiter, marked woken; empty when nobody waits. Call with mutex() held.
  Wakeup wake_one(WakeMode mode = WakeMode::post);

  // Whether anybody waits. Call with mutex() held.
  bool has_waiters() const noexcept { return !waiters_.empty(); }

 private:
  friend struct WaitNode;
  friend class Wakeup;

  static void start(std::shared_ptr<Notifier> self, boost::asio::any_io_executor executor, Handler handler,
                    const std::function<bool()>& ready, std::optional<Clock::time_point> deadline);

  mutable std::mutex mutex_;
  // Oldest first. Usually one waiter or none; a vector costs nothing until a wait starts, where a
  // deque allocates on construction (every one-shot slot of every command has a Notifier).
  std::vector<std::shared_ptr<WaitNode>> waiters_;
  std::function<void()> on_lost_wakeup_;
};

}  // namespace brimvale::platform::detail

namespace brimvale::platform {
using detail::WakeMode;
}  // namespace brimvale::platform
