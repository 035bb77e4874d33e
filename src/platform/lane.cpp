// Lanes: a thread pool per kind of blocking work, with an awaitable hand-over back to the caller.
#include "platform/lane.hpp"

#include <algorithm>
#include <exception>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/crash.hpp"
#include "platform/runtime.hpp"

namespace brimvale::platform {

namespace asio = boost::asio;

struct Lane::Impl {
  // The clamp to at least one happens before the pool is built, and `threads` is declared before
  // `pool`, so the pool is constructed from the clamped count.
  explicit Impl(std::size_t threads) : threads(std::max<std::size_t>(threads, 1)), pool(this->threads) {}

  std::size_t threads;
  asio::thread_pool pool;
};

Lane::Lane(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

Lane::~Lane() {
  // `stop` drops jobs still queued, and `join` then waits for the running ones to return.
  impl_->pool.stop();
  impl_->pool.join();
}

std::size_t Lane::thread_count() const noexcept { return impl_->threads; }

bool Lane::running_in_this_thread() const noexcept { return impl_->pool.get_executor().running_in_this_thread(); }

void Lane::post(std::function<void()> job, std::source_location where) {
  asio::post(impl_->pool, [job = std::move(job), where]() mutable { run_guarded(std::move(job), where); });
}

asio::awaitable<void> Lane::run_void(std::function<void()> job) {
  // Held by a shared pointer, so the initiation lambda and the job it posts share one callable
  // instead of copying it.
  auto work = std::make_shared<std::function<void()>>(std::move(job));
  asio::thread_pool* pool = &impl_->pool;
  auto initiate = [pool, work](auto handler) {
    // Tracked, so the caller's pool stays up until the result has been handed back.
    asio::any_io_executor back =
        asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    asio::post(*pool, [work, handler = std::move(handler), back]() mutable {
      // Every failure of the job is caught on the lane thread and carried back as a value, so none
      // escapes into the pool.
      std::exception_ptr error;
      try {
        (*work)();
      } catch (...) {
        error = std::current_exception();
      }
      // The handler runs on the caller's executor, so the coroutine resumes there and not on a
      // lane thread.
      asio::post(back, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
    });
  };
  // With a `void(std::exception_ptr)` signature, `use_awaitable` rethrows a non-null pointer in
  // the caller's coroutine.
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(initiate,
                                                                                          asio::use_awaitable);
}

Lane& store_lane() { return default_runtime().store_lane(); }

Lane& lookup_lane() { return default_runtime().lookup_lane(); }

Lane& reply_lane() { return default_runtime().reply_lane(); }

}  // namespace brimvale::platform
