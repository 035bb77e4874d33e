// The deadline that ends a process stuck in its own end.
#include "platform/exit_deadline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace brimvale::platform {
namespace {

using namespace std::chrono_literals;

// What a stuck end looks like: a destructor that waits for work that does not finish (here for
// 10 s, so that a deadline that never fires fails the test rather than hanging it).
[[noreturn]] void end_stuck_in_a_destructor() {
  static std::timed_mutex never_released;
  never_released.lock();
  struct WaitsAtExit {
    ~WaitsAtExit() { (void)never_released.try_lock_for(std::chrono::seconds(10)); }
  };
  static WaitsAtExit waits;
  std::exit(0);
}

TEST(ExitDeadline, AProcessStuckInItsEndIsEndedWithItsCodeAfterTheBudget) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        exit_after(200ms, 3, [] { std::fputs("ending it now\n", stderr); });
        end_stuck_in_a_destructor();
      },
      ::testing::ExitedWithCode(3), "ending it now");
}

TEST(ExitDeadline, AProcessThatEndsInTimeKeepsItsOwnCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        exit_after(60s, 3, [] { std::fputs("ending it now\n", stderr); });
        std::exit(5);
      },
      ::testing::ExitedWithCode(5), "^$");
}

}  // namespace
}  // namespace brimvale::platform
