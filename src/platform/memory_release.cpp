// Giving the memory that large replies leave free back to the system, once they stop coming.
#include "platform/memory_release.hpp"

#include <malloc.h>

namespace brimvale::platform {

bool QuietDeadline::take_if_due(Clock::time_point now) {
  if (!due_ || now < *due_) return false;
  due_.reset();
  return true;
}

ReleaseAfterQuiet::ReleaseAfterQuiet(std::chrono::milliseconds quiet, std::function<void()> give_back)
    : give_back_(std::move(give_back)), deadline_(quiet) {}

ReleaseAfterQuiet::~ReleaseAfterQuiet() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // stopping_ was set under the lock, so run() sees it at its next check and returns; a give_back
  // already running finishes before the join returns.
  if (thread_.joinable()) thread_.join();
}

void ReleaseAfterQuiet::note() {
  {
    std::lock_guard lock(mutex_);
    ++noted_;
    deadline_.note(QuietDeadline::Clock::now());
    // The thread is started lazily, under the lock, so two first notes cannot both start one, and
    // a run that never sees a large reply never starts it.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
}

std::uint64_t ReleaseAfterQuiet::noted() const {
  std::lock_guard lock(mutex_);
  return noted_;
}

bool ReleaseAfterQuiet::wait_released(std::uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked under mutex_; false means the timeout passed while released_ was
  // still below count.
  return wake_.wait_for(lock, timeout, [&] { return released_ >= count; });
}

void ReleaseAfterQuiet::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (deadline_.take_if_due(QuietDeadline::Clock::now())) {
      // Taken before unlocking: notes that arrive while give_back runs are not counted as
      // released, so waiters on them wait for the next give-back.
      const std::uint64_t through = noted_;
      // Not under the lock: a note meanwhile only sets the next deadline.
      lock.unlock();
      give_back_();
      lock.lock();
      released_ = through;
      wake_.notify_all();
      continue;
    }
    if (const auto due = deadline_.due()) {
      // A later note may have moved the deadline while waiting; the loop looks again and
      // take_if_due then returns false until the new time.
      wake_.wait_until(lock, *due);
    } else {
      wake_.wait(lock);
    }
  }
}

void share_one_heap() { mallopt(M_ARENA_MAX, 1); }

ReleaseAfterQuiet& reply_memory_release() {
  // malloc_trim with pad 0 keeps no extra free space at the top of the heap.
  static auto* const release = new ReleaseAfterQuiet(release_quiet, [] { malloc_trim(0); });
  return *release;
}

void release_reply_memory(std::size_t reply_bytes) {
  if (reply_bytes >= release_after_bytes) reply_memory_release().note();
}

}  // namespace brimvale::platform
