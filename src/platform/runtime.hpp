// The program's asynchronous runtime: worker threads for coroutine tasks, threads for blocking calls.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/lane.hpp"

namespace brimvale::platform {

struct RuntimeOptions {
  std::size_t threads = 0;           // workers for tasks; 0: 2
  std::size_t blocking_threads = 0;  // workers for run_blocking; 0: 8
};

namespace detail {
struct TaskState;

template <class T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}

}  // namespace detail

// A spawned task. Dropping the handle leaves the task running (it is detached).
class TaskHandle {
 public:
  TaskHandle() = default;

  // Asks the task to stop: the wait it is in, or its next one, ends with operation_aborted, and
  // the task ending with that exception is not reported as a failure. Does nothing once the task
  // has finished or on an empty handle. Any thread.
  void abort() const;

  // Whether the task has ended (a failure it ended with has been reported by then). Any thread.
  bool finished() const;

  // Waits until the task has ended; at once for an empty handle. Any executor.
  boost::asio::awaitable<void> join() const;

 private:
  friend class Runtime;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) noexcept : state_(std::move(state)) {}

  std::shared_ptr<detail::TaskState> state_;
};

// A pool of worker threads for tasks plus a small pool for blocking calls. Tasks live as
// coroutine frames; a task's frame (and the channel ends and locks it holds) should be released
// before its runtime is destroyed: the destructor stops the workers and frees only the tasks
// that are queued on the runtime itself.
class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops both pools, destroys the tasks still pending on them and joins every thread. Must not
  // run on a thread of this runtime.
  ~Runtime();

  // The worker pool's executor (timers, sockets). Several threads run it at once: use
  // make_strand() for work that must not run concurrently with itself.
  boost::asio::any_io_executor executor() const;

  // A new strand on the worker pool.
  boost::asio::any_io_executor make_strand() const;

  std::size_t thread_count() const noexcept;

  // Starts `task` detached on a strand of its own (so operations it runs in parallel, such as
  // the two sides of `a || b`, never run at the same time). Anything that escapes the task is
  // reported through panic_hook, located at `where` unless the exception carries its own
  // location; only that task ends. Pass the result of a coroutine function taking its inputs by
  // value: the captures of a coroutine lambda die with the lambda. Any thread.
  TaskHandle spawn(boost::asio::awaitable<void> task,
                   std::source_location where = std::source_location::current());

  // Runs `task` on a strand of this runtime and blocks the calling thread until it ends; gives
  // its result or rethrows its exception. For synchronous callers and tests. Must not be called
  // from a worker thread of this runtime (that could deadlock the pool): throws std::logic_error
  // there.
  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    if constexpr (std::is_void_v<T>) {
      block_on_void(std::move(task));
    } else {
      std::optional<T> result;
      block_on_void(detail::store_result(std::move(task), result));
      return std::move(*result);
    }
  }

  // Queues `job` on the blocking pool and returns at once; nobody waits for it. A failure that
  // escapes `job` is written as a crash record and ends only the job. Any thread.
  void post_blocking(std::function<void()> job, std::source_location where = std::source_location::current());

  // Runs the blocking call `job` (a page command's store work, for instance) on the blocking
  // pool, so no task worker is held up, and resumes the caller on its own executor with the result or the
  // exception. Not cancellable: the caller waits until `job` has returned. Any executor.
  template <class F>
  auto run_blocking(F job) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    return blocking_lane().run(std::move(job));
  }

  // This runtime's lanes for store work, look-ups and large replies (store_lane(), lookup_lane()
  // and reply_lane() in lane.hpp give the default runtime's and say what each is for). They go
  // with the runtime, once its workers have stopped, so no task of it ever finds one gone. Any
  // thread.
  Lane& store_lane() const noexcept;
  Lane& lookup_lane() const noexcept;
  Lane& reply_lane() const noexcept;

 private:
  void block_on_void(boost::asio::awaitable<void> task);
  Lane& blocking_lane() const noexcept;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide runtime, created with the configured options on first use and kept until
// the program exits. Any thread.
Runtime& default_runtime();

// Sets the options of the process-wide runtime; false (nothing changes) once it exists. Any thread.
bool configure_default_runtime(RuntimeOptions options);

}  // namespace brimvale::platform
