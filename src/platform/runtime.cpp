// The asynchronous runtime: thread pools, detached tasks with failure reports, block_on, blocking calls.
#include "platform/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/crash.hpp"
#include "platform/notifier.hpp"

namespace brimvale::platform {

namespace asio = boost::asio;

namespace detail {

struct TaskState {
  explicit TaskState(asio::any_io_executor strand) : strand(std::move(strand)) {}

  asio::any_io_executor strand;
  asio::cancellation_signal signal;  // connected by co_spawn before the handle exists; emitted on `strand`
  std::atomic<bool> abort_requested{false};
  Notifier notifier;  // joiners; its mutex guards `finished`
  bool finished = false;
};

}  // namespace detail

namespace {

constexpr std::size_t default_blocking_threads = 8;

// Two store jobs at a time: the stores lock their connections one statement at a time anyway,
// and a busy wait on a held database costs each job up to the busy time-out.
constexpr std::size_t store_threads = 2;
// A resolver that hangs holds its thread until the system gives up; attempts give up earlier.
constexpr std::size_t lookup_threads = 4;
// Two, so one slow reply does not hold up every other large one.
constexpr std::size_t reply_threads = 2;

// The program's tasks mostly wait on sockets. Each idle worker adds wake-ups to every hand-over
// between tasks: on loopback a command round trip took twice as long with eight workers as with
// two, and console frames were read at half the rate. Two workers keep tasks running in parallel.
constexpr std::size_t default_workers = 2;

std::size_t worker_count(std::size_t requested) { return requested > 0 ? requested : default_workers; }

bool is_operation_aborted(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

void mark_finished(detail::TaskState& state) {
  std::vector<detail::Wakeup> joiners;  // fired after the lock is released
  std::lock_guard lock(state.notifier.mutex());
  state.finished = true;
  while (auto wakeup = state.notifier.wake_one()) joiners.push_back(std::move(wakeup));
}

}  // namespace

struct Runtime::Impl {
  explicit Impl(const RuntimeOptions& options)
      : threads(worker_count(options.threads)),
        pool(threads),
        blocking(std::make_unique<Lane>(options.blocking_threads > 0 ? options.blocking_threads
                                                                      : default_blocking_threads)),
        store(std::make_unique<Lane>(store_threads)),
        lookup(std::make_unique<Lane>(lookup_threads)),
        reply(std::make_unique<Lane>(reply_threads)) {}

  std::size_t threads;
  asio::thread_pool pool;
  // Destroyed before `pool`: their jobs post their results to it.
  std::unique_ptr<Lane> blocking;
  std::unique_ptr<Lane> store;
  std::unique_ptr<Lane> lookup;
  std::unique_ptr<Lane> reply;
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {}

Runtime::~Runtime() {
  // The workers first: a task resumed while a lane goes would queue its next job on a lane that
  // is gone. Results that lanes hand back from now on wait in the stopped pool and go with it.
  impl_->pool.stop();
  impl_->pool.join();
  impl_->blocking.reset();
  impl_->store.reset();
  impl_->lookup.reset();
  impl_->reply.reset();
}

asio::any_io_executor Runtime::executor() const { return impl_->pool.get_executor(); }

asio::any_io_executor Runtime::make_strand() const { return asio::make_strand(impl_->pool.get_executor()); }

std::size_t Runtime::thread_count() const noexcept { return impl_->threads; }

TaskHandle Runtime::spawn(asio::awaitable<void> task, std::source_location where) {
  auto state = std::make_shared<detail::TaskState>(make_strand());
  auto on_done = [state, where](std::exception_ptr error) {
    if (error && !(state->abort_requested.load() && is_operation_aborted(error))) {
      panic_hook(failure_from_exception(error, where));
    }
    mark_finished(*state);
  };
  asio::co_spawn(state->strand, std::move(task),
                 asio::bind_cancellation_slot(state->signal.slot(), std::move(on_done)));
  return TaskHandle(std::move(state));
}

void Runtime::block_on_void(asio::awaitable<void> task) {
  if (impl_->pool.get_executor().running_in_this_thread()) {
    throw std::logic_error("block_on called on a worker thread of the same runtime");
  }
  std::promise<void> done;
  auto result = done.get_future();
  asio::co_spawn(make_strand(), std::move(task), [&done](std::exception_ptr error) {
    if (error) {
      done.set_exception(error);
    } else {
      done.set_value();
    }
  });
  result.get();
}

void Runtime::post_blocking(std::function<void()> job, std::source_location where) {
  impl_->blocking->post(std::move(job), where);
}

Lane& Runtime::blocking_lane() const noexcept { return *impl_->blocking; }

Lane& Runtime::store_lane() const noexcept { return *impl_->store; }

Lane& Runtime::lookup_lane() const noexcept { return *impl_->lookup; }

Lane& Runtime::reply_lane() const noexcept { return *impl_->reply; }

void TaskHandle::abort() const {
  if (!state_) return;
  state_->abort_requested = true;
  asio::post(state_->strand, [state = state_] {
    bool finished = false;
    {
      std::lock_guard lock(state->notifier.mutex());
      finished = state->finished;
    }
    if (!finished) state->signal.emit(asio::cancellation_type::terminal);
  });
}

bool TaskHandle::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->notifier.mutex());
  return state_->finished;
}

namespace {

asio::awaitable<void> join_task(std::shared_ptr<detail::TaskState> state) {
  if (!state) co_return;
  const std::shared_ptr<detail::Notifier> joiners(state, &state->notifier);
  std::function<bool()> ready = [s = state.get()] { return s->finished; };
  co_await detail::Notifier::async_wait(joiners, std::move(ready), std::nullopt, asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> TaskHandle::join() const { return join_task(state_); }

namespace {

std::mutex default_mutex;
RuntimeOptions default_options;
bool default_created = false;

RuntimeOptions take_default_options() {
  std::lock_guard lock(default_mutex);
  default_created = true;
  return default_options;
}

}  // namespace

Runtime& default_runtime() {
  static Runtime runtime(take_default_options());
  return runtime;
}

bool configure_default_runtime(RuntimeOptions options) {
  std::lock_guard lock(default_mutex);
  if (default_created) return false;
  default_options = options;
  return true;
}

}  // namespace brimvale::platform
