// Counts what the keep-awake thread of a Desktop has reported, so a test waits for an answer
// instead of for time to pass.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include <gtest/gtest.h>

#include "desktop/desktop.hpp"

namespace brimvale::test {

// The thread reports after each value it handled.
struct AwakeReports {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t count = 0;

  void listen(desktop::Desktop& desktop) {
    desktop.set_awake_listener([this] {
      {
        std::lock_guard lock(mutex);
        ++count;
      }
      changed.notify_all();
    });
  }
  // Waits (10 s at most) until the thread has handled `n` values.
  void wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; }))
        << "the keep-awake thread did not report";
  }
};

}  // namespace brimvale::test
