// Suspended waits: registration, wake-up, cancellation and time-out of one waiting operation.
#include "platform/notifier.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "base/crash.hpp"

namespace brimvale::platform::detail {

namespace asio = boost::asio;
using boost::system::error_code;

// One suspended operation. Its fields are guarded by the owner's mutex once the node is visible
// to other threads, except `has_deadline` (set before that, never changed) and `deadline_entry`
// (guarded by the deadline list's mutex).
struct WaitNode {
  enum class Phase { waiting, woken, timed_out, cancelled, done };

  // The handler is only ever move-constructed: Boost 1.81's any_completion_handler move
  // assignment copies through its own converting constructor and recurses without end.
  WaitNode(std::shared_ptr<Notifier> owner, asio::any_io_executor executor, Notifier::Handler handler)
      : owner(std::move(owner)), executor(std::move(executor)), handler(std::move(handler)) {}

  std::shared_ptr<Notifier> owner;
  asio::any_io_executor executor;  // the handler's executor, with outstanding work tracked
  Notifier::Handler handler;
  asio::cancellation_slot slot;
  Phase phase = Phase::waiting;
  bool cancel_requested = false;
  bool has_deadline = false;
  std::optional<std::multimap<Notifier::Clock::time_point, std::weak_ptr<WaitNode>>::iterator> deadline_entry;

  ~WaitNode();

  static void post_completion(std::shared_ptr<WaitNode> node, bool run_inline = false);
  static void complete(const std::shared_ptr<WaitNode>& node);
  static void cancel(const std::shared_ptr<WaitNode>& node);
  static void expire(const std::shared_ptr<WaitNode>& node);
};

namespace {

// Every pending deadline of the process, watched by one thread. A wait that ends before its
// deadline (the usual case: the reply arrives) only takes its entry out again, which costs far
// less than arming and cancelling a timer of the event loop for every wait.
//
// The list is never destroyed: waits may end (and take their entries out) while static objects
// such as the runtime are torn down at exit. Its thread is stopped at exit, before the objects
// built earlier (the runtime among them) go.
class DeadlineList {
 public:
  using Clock = Notifier::Clock;

  static DeadlineList& instance() {
    static DeadlineList* const list = [] {
      auto* created = new DeadlineList;
      std::atexit([] { instance().stop(); });
      return created;
    }();
    return *list;
  }

  // Ends the watcher; deadlines added later never fire (the program is ending).
  void stop() {
    std::thread watcher;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      watcher = std::move(thread_);
    }
    changed_.notify_one();
    if (watcher.joinable()) watcher.join();
  }

  // Throws only when the watcher thread cannot be started; the entry is then not added.
  void add(const std::shared_ptr<WaitNode>& node, Clock::time_point at) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    node->deadline_entry = entries_.emplace(at, node);
    // The watcher wakes at `armed_until_` anyway and then looks again: only an earlier deadline
    // needs it woken now.
    if (at < armed_until_) {
      armed_until_ = at;
      changed_.notify_one();
    }
  }

  void remove(WaitNode& node) {
    std::lock_guard lock(mutex_);
    if (!node.deadline_entry) return;
    entries_.erase(*node.deadline_entry);
    node.deadline_entry.reset();
  }

 private:
  DeadlineList() = default;

  // Until stop(). A failure in one round is written as a crash record; the watcher goes on, since
  // every deadline of the process depends on it.
  void run() {
    for (;;) {
      try {
        watch();
        return;
      } catch (...) {
        panic_hook(failure_from_exception(std::current_exception(), std::source_location::current()));
      }
    }
  }

  void watch() {
    std::vector<std::shared_ptr<WaitNode>> due;  // before the lock: a node's last owner may be here
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (entries_.empty()) {
        armed_until_ = Clock::time_point::max();
        changed_.wait(lock);
        armed_until_ = Clock::time_point::min();
        continue;
      }
      const auto now = Clock::now();
      if (now < entries_.begin()->first) {
        armed_until_ = entries_.begin()->first;
        changed_.wait_until(lock, armed_until_);
        armed_until_ = Clock::time_point::min();
        continue;
      }
      while (!entries_.empty() && entries_.begin()->first <= now) {
        if (auto node = entries_.begin()->second.lock()) {
          node->deadline_entry.reset();
          due.push_back(std::move(node));
        }
        entries_.erase(entries_.begin());
      }
      lock.unlock();
      for (const auto& node : due) WaitNode::expire(node);
      due.clear();  // may drop a node's last owner, whose destructor takes the lock
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, std::weak_ptr<WaitNode>> entries_;
  // When the watcher wakes by itself; min() while it is awake and will look at the list anyway.
  Clock::time_point armed_until_ = Clock::time_point::min();
  bool stopping_ = false;
  std::thread thread_;
};

// Installed in the handler's cancellation slot; holds the node weakly so a slot that outlives
// the wait keeps nothing alive.
struct CancelHandler {
  std::weak_ptr<WaitNode> node;

  void operator()(asio::cancellation_type type) const {
    constexpr auto handled =
        asio::cancellation_type::terminal | asio::cancellation_type::partial | asio::cancellation_type::total;
    if ((type & handled) == asio::cancellation_type::none) return;
    if (auto locked = node.lock()) WaitNode::cancel(locked);
  }
};

void remove_waiter(std::vector<std::shared_ptr<WaitNode>>& waiters, const WaitNode* node) {
  auto it = std::find_if(waiters.begin(), waiters.end(), [node](const auto& w) { return w.get() == node; });
  if (it != waiters.end()) waiters.erase(it);
}

}  // namespace

WaitNode::~WaitNode() {
  if (has_deadline) DeadlineList::instance().remove(*this);
}

void WaitNode::post_completion(std::shared_ptr<WaitNode> node, bool run_inline) {
  auto executor = node->executor;
  if (run_inline) {
    asio::dispatch(executor, [node = std::move(node)] { complete(node); });
  } else {
    asio::post(executor, [node = std::move(node)] { complete(node); });
  }
}

void WaitNode::complete(const std::shared_ptr<WaitNode>& node) {
  error_code result;
  bool lost_wakeup = false;
  {
    std::lock_guard lock(node->owner->mutex_);
    if (node->cancel_requested || node->phase == Phase::cancelled) {
      result = asio::error::operation_aborted;
      lost_wakeup = node->phase == Phase::woken;
    } else if (node->phase == Phase::timed_out) {
      result = asio::error::timed_out;
    }
    node->phase = Phase::done;
  }
  if (node->has_deadline) DeadlineList::instance().remove(*node);
  if (node->slot.is_connected()) node->slot.clear();
  auto owner = node->owner;
  auto handler = std::move(node->handler);
  if (lost_wakeup && owner->on_lost_wakeup_) owner->on_lost_wakeup_();
  std::move(handler)(result);
}

void WaitNode::cancel(const std::shared_ptr<WaitNode>& node) {
  {
    std::lock_guard lock(node->owner->mutex_);
    switch (node->phase) {
      case Phase::waiting:
        remove_waiter(node->owner->waiters_, node.get());
        node->phase = Phase::cancelled;
        break;
      case Phase::woken:
      case Phase::timed_out:
        // The completion is on its way; it reads this flag before it reports anything.
        node->cancel_requested = true;
        return;
      case Phase::cancelled:
      case Phase::done:
        return;
    }
  }
  post_completion(node);
}

void WaitNode::expire(const std::shared_ptr<WaitNode>& node) {
  {
    std::lock_guard lock(node->owner->mutex_);
    if (node->phase != Phase::waiting) return;
    remove_waiter(node->owner->waiters_, node.get());
    node->phase = Phase::timed_out;
  }
  post_completion(node);
}

Wakeup& Wakeup::operator=(Wakeup&& other) noexcept {
  if (this != &other) {
    fire();
    node_ = std::move(other.node_);
    run_inline_ = other.run_inline_;
  }
  return *this;
}

void Wakeup::fire() noexcept {
  if (node_) WaitNode::post_completion(std::move(node_), run_inline_);
  node_.reset();
}

Notifier::Notifier(std::function<void()> on_lost_wakeup) : on_lost_wakeup_(std::move(on_lost_wakeup)) {}

Notifier::~Notifier() = default;

Wakeup Notifier::wake_one(WakeMode mode) {
  if (waiters_.empty()) return {};
  auto node = std::move(waiters_.front());
  waiters_.erase(waiters_.begin());
  node->phase = WaitNode::Phase::woken;
  return Wakeup(std::move(node), mode == WakeMode::run_inline);
}

void Notifier::start(std::shared_ptr<Notifier> self, asio::any_io_executor executor, Handler handler,
                     const std::function<bool()>& ready, std::optional<Clock::time_point> deadline) {
  auto node = std::make_shared<WaitNode>(
      self, asio::prefer(executor, asio::execution::outstanding_work.tracked), std::move(handler));
  node->slot = asio::get_associated_cancellation_slot(node->handler);
  {
    std::lock_guard lock(self->mutex_);
    // The slot is connected even when the wait completes at once: a cancel that comes before
    // the completion runs must still win (see WaitNode::complete).
    if (node->slot.is_connected()) node->slot.emplace<CancelHandler>(CancelHandler{node});
    if (ready()) {
      node->phase = WaitNode::Phase::woken;
    } else if (deadline && *deadline <= Clock::now()) {
      node->phase = WaitNode::Phase::timed_out;
    } else {
      if (deadline) {
        // First, so that a failure here leaves nothing registered.
        node->has_deadline = true;
        DeadlineList::instance().add(node, *deadline);
      }
      self->waiters_.push_back(node);
      return;
    }
  }
  WaitNode::post_completion(std::move(node));
}

}  // namespace brimvale::platform::detail
