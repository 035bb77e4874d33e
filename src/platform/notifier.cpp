// Suspended waits: registration, wake-up, cancellation and time-out of one waiting operation.
#include "platform/notifier.hpp"

#include <algorithm>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace brimvale::platform::detail {

namespace asio = boost::asio;
using boost::system::error_code;

// One suspended operation. Every field but `timer` is guarded by the owner's mutex once the
// node is visible to other threads; `timer` is set up before that and touched again only by
// the completion, which runs after the owner's mutex has been taken by whoever woke the node.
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
  std::unique_ptr<asio::steady_timer> timer;
  Phase phase = Phase::waiting;
  bool cancel_requested = false;

  static void post_completion(std::shared_ptr<WaitNode> node);
  static void complete(const std::shared_ptr<WaitNode>& node);
  static void cancel(const std::shared_ptr<WaitNode>& node);
  static void expire(const std::shared_ptr<WaitNode>& node);
};

namespace {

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

void remove_waiter(std::deque<std::shared_ptr<WaitNode>>& waiters, const WaitNode* node) {
  auto it = std::find_if(waiters.begin(), waiters.end(), [node](const auto& w) { return w.get() == node; });
  if (it != waiters.end()) waiters.erase(it);
}

}  // namespace

void WaitNode::post_completion(std::shared_ptr<WaitNode> node) {
  auto executor = node->executor;
  asio::post(executor, [node = std::move(node)] { complete(node); });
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
  if (node->timer) node->timer->cancel();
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
  }
  return *this;
}

void Wakeup::fire() noexcept {
  if (node_) WaitNode::post_completion(std::move(node_));
  node_.reset();
}

Notifier::Notifier(std::function<void()> on_lost_wakeup) : on_lost_wakeup_(std::move(on_lost_wakeup)) {}

Notifier::~Notifier() = default;

Wakeup Notifier::wake_one() {
  if (waiters_.empty()) return {};
  auto node = std::move(waiters_.front());
  waiters_.pop_front();
  node->phase = WaitNode::Phase::woken;
  return Wakeup(std::move(node));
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
      self->waiters_.push_back(node);
      if (deadline) {
        node->timer = std::make_unique<asio::steady_timer>(executor, *deadline);
        node->timer->async_wait([weak = std::weak_ptr<WaitNode>(node)](error_code ec) {
          if (ec) return;
          if (auto locked = weak.lock()) WaitNode::expire(locked);
        });
      }
      return;
    }
  }
  WaitNode::post_completion(std::move(node));
}

}  // namespace brimvale::platform::detail
