// A lane: a few threads of their own for one kind of blocking work, so that work never takes
// threads that other kinds need.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "platform/memory_release.hpp"

namespace brimvale::platform {

namespace detail {

// A blocking job and, once it has run, its result.
template <class F, class R = std::invoke_result_t<F&>>
struct BlockingCall {
  explicit BlockingCall(F f) : job(std::move(f)) {}
  void run() { result.emplace(job()); }
  R take() { return std::move(*result); }

  F job;
  std::optional<R> result;
};

template <class F>
struct BlockingCall<F, void> {
  explicit BlockingCall(F f) : job(std::move(f)) {}
  void run() { job(); }
  void take() {}

  F job;
};

}  // namespace detail

// A fixed number of threads that run blocking jobs in the order they were queued. At most
// `thread_count()` jobs of a lane run at once, whatever is queued, and a job that blocks holds
// up only its own lane. Jobs still queued when the lane is destroyed are dropped.
class Lane {
 public:
  // `threads`: how many jobs may run at once; 0 is taken as 1.
  explicit Lane(std::size_t threads);
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
  // Drops the queued jobs and waits for the running ones to return. Must not run on a thread of
  // this lane.
  ~Lane();

  std::size_t thread_count() const noexcept;

  // Whether the calling thread is one of this lane's threads. Any thread.
  bool running_in_this_thread() const noexcept;

  // Queues `job` and returns at once; nobody waits for it. A failure that escapes `job` is
  // written as a crash record (located at `where`) and ends only that job. Any thread.
  void post(std::function<void()> job, std::source_location where = std::source_location::current());

  // Runs `job` on this lane and resumes the caller on its own executor with the result or the
  // exception. Not cancellable: the caller waits until `job` has returned. Any executor.
  template <class F>
  auto run(F job) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    auto call = std::make_shared<detail::BlockingCall<F>>(std::move(job));
    // A named local: g++ 12 destroys a temporary that is converted into an argument inside a
    // co_await expression twice (here the lambda turned into a std::function).
    std::function<void()> work = [call] { call->run(); };
    co_await run_void(std::move(work));
    co_return call->take();
  }

 private:
  boost::asio::awaitable<void> run_void(std::function<void()> job);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The program's own lanes, those of the default runtime: they go with it at exit, after its
// workers have stopped (so no task finds a lane gone) and before the pool they hand results to.
// Any thread.

// Store work that no page command waits for: the recorder's and the scheduler's reads and saves,
// and writes left to finish after a command has answered. A database held by another process
// then holds up these two threads at most, never the runtime's blocking threads that page
// commands use.
Lane& store_lane();

// Host name look-ups of connection attempts, so that a connect never waits behind store work.
Lane& lookup_lane();

// Reading and converting large game-server replies (see read_reply).
Lane& reply_lane();

// Replies larger than this are read on the reply lane.
inline constexpr std::size_t large_reply_bytes = 256 * 1024;

// Runs `job`, which reads or converts a game-server reply of `size` bytes: on reply_lane() when
// the reply is larger than large_reply_bytes, so a long read holds neither one of the runtime's
// workers (and with it every connection they serve) nor a thread kept for store work or
// look-ups; else at once, on the caller's thread. Resumes the caller on its own executor with
// the result or the exception. Any executor.
template <class F>
auto read_reply(std::size_t size, F job) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  if (size > large_reply_bytes) co_return co_await reply_lane().run(std::move(job));
  co_return job();
}

// read_reply of `read` over `reply`, for a caller that keeps only what `read` makes of it: the
// reply's text goes as soon as it has been read, and a long one's memory is given back once such
// replies stop coming (release_reply_memory), also when it does not read.
template <class F>
auto read_reply_once(std::string reply, F read)
    -> boost::asio::awaitable<std::invoke_result_t<F&, const std::string&>> {
  const std::size_t size = reply.size();
  auto job = [&reply, &read] { return read(std::as_const(reply)); };
  auto result = co_await read_reply(size, std::move(job));
  std::string().swap(reply);
  release_reply_memory(size);
  co_return result;
}

}  // namespace brimvale::platform
