// Giving the memory that large replies leave free back to the system, once they stop coming.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace brimvale::platform {

// A reply smaller than this leaves too little free memory behind to be worth giving back.
inline constexpr std::size_t release_after_bytes = 1024 * 1024;
// How long no large reply must have been let go before their memory is given back. Answers that
// follow one another closer than this (a page reading lists one after another) reuse the memory
// the last one left; giving it back between them made each answer pay for its pages again.
inline constexpr std::chrono::milliseconds release_quiet{1000};

// When a give-back is due: `quiet` after the last large reply, moved on by every later one, so a
// run of replies that follow one another is followed by one give-back. Plain value; its owner
// guards it.
class QuietDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  explicit QuietDeadline(Clock::duration quiet) : quiet_(quiet) {}

  // A large reply was let go at `now`.
  void note(Clock::time_point now) { due_ = now + quiet_; }
  // When the next give-back is due, or none when nothing has been noted since the last one.
  std::optional<Clock::time_point> due() const { return due_; }
  // True, once, when a give-back is due at `now`; nothing is due after it until the next note.
  bool take_if_due(Clock::time_point now);

 private:
  Clock::duration quiet_;
  std::optional<Clock::time_point> due_;
};

// Runs `give_back` on a thread of its own, started at the first note, once no large reply has been
// noted for `quiet`. The destructor stops the thread; a give-back still due is then not run.
class ReleaseAfterQuiet {
 public:
  ReleaseAfterQuiet(std::chrono::milliseconds quiet, std::function<void()> give_back);
  ~ReleaseAfterQuiet();
  ReleaseAfterQuiet(const ReleaseAfterQuiet&) = delete;
  ReleaseAfterQuiet& operator=(const ReleaseAfterQuiet&) = delete;

  // A large reply was let go. Any thread; returns at once (never waits for a give-back).
  void note();
  // How many replies have been noted so far. Any thread.
  std::uint64_t noted() const;
  // Waits, at most `timeout`, until a give-back that began after the first `count` notes has
  // ended (count: noted() after the note in question); whether one had. Any thread.
  bool wait_released(std::uint64_t count, std::chrono::milliseconds timeout) const;

 private:
  void run();

  const std::function<void()> give_back_;
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;  // a note, a give-back or the stop
  // Guarded by mutex_:
  QuietDeadline deadline_;
  std::uint64_t noted_ = 0;
  std::uint64_t released_ = 0;  // notes made before the last give-back began
  bool stopping_ = false;
  std::thread thread_;  // started by the first note
};

// Makes every thread of the program take its memory from one heap (glibc's main arena) for the rest
// of the run. Left alone, glibc gives threads heaps of their own, and the free space at the end of
// such a heap is never handed back (malloc_trim gives back the main heap's end and the free blocks
// inside every heap, not the end of another): each thread that once read or wrote a large reply
// kept that much, and a program polling one grew by a copy per thread. Call once at the start of
// main, before any other thread runs; it changes nothing for threads that already allocated.
void share_one_heap();

// The program's one ReleaseAfterQuiet: malloc_trim after release_quiet. Never destroyed, so a
// thread that lets a reply go during exit still finds it.
ReleaseAfterQuiet& reply_memory_release();

// After a reply of `reply_bytes` (or an answer written from one) has been read and let go: when it
// was large, the memory the allocator keeps free is given back to the system once large replies
// have stopped coming for release_quiet. glibc keeps what is freed for reuse, and a list read again
// at every poll otherwise left the program larger by several copies of it. Any thread; returns at
// once.
void release_reply_memory(std::size_t reply_bytes);

}  // namespace brimvale::platform
