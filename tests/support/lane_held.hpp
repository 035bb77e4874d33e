// Test helper: every thread of a lane kept busy until the test lets it go, to show which work
// waits for that lane and which does not.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "platform/lane.hpp"

namespace brimvale::test {

class LaneHeld {
 public:
  // Returns once every thread of `lane` runs one of the holding jobs (jobs queued before, such
  // as a write waiting out a busy database, end first).
  explicit LaneHeld(platform::Lane& lane) {
    auto started = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(lane.thread_count()));
    for (std::size_t i = 0; i < lane.thread_count(); ++i) {
      lane.post([started, released = released_] {
        started->count_down();
        released.wait();
      });
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!started->try_wait() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(started->try_wait()) << "the lane's threads never came free";
  }
  LaneHeld(const LaneHeld&) = delete;
  LaneHeld& operator=(const LaneHeld&) = delete;
  ~LaneHeld() { release(); }

  void release() {
    if (std::exchange(open_, true)) return;
    gate_.set_value();
  }

  // `command`'s result, or none when it has not come within 10 s (the lane is then let go, so
  // nothing is left waiting on it).
  template <class F>
  auto answer_within(F command) -> std::optional<decltype(command())> {
    auto answer = std::async(std::launch::async, std::move(command));
    if (answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return answer.get();
    release();
    answer.wait();
    return std::nullopt;
  }

 private:
  std::promise<void> gate_;
  std::shared_future<void> released_ = gate_.get_future().share();
  bool open_ = false;
};

}  // namespace brimvale::test
