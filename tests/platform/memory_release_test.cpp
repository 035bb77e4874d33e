// Memory given back after large replies: once they stop following one another, not after each.
#include "platform/memory_release.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace brimvale::platform {
namespace {

using namespace std::chrono_literals;
using Clock = QuietDeadline::Clock;

// Each case drives a fresh 1000 ms deadline through timed steps. A note sets the due time to its
// own time plus 1000 ms, so in the third case the last note at 600 ms moves it to 1600: 1599 gives
// nothing and 1600 gives back. A give-back is taken once, so a later check gives false again until
// a new note makes the next one due.
TEST(QuietDeadline, OneGiveBackAfterARunOfReplies) {
  struct Step {
    int at_ms;
    bool note;       // a large reply is let go at this time
    bool want_give;  // else: whether take_if_due gives back at this time
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"nothing noted: nothing due", {{0, false, false}, {5000, false, false}}},
      {"one reply, then quiet", {{0, true, false}, {999, false, false}, {1000, false, true}, {5000, false, false}}},
      {"replies 300 ms apart put it off",
       {{0, true, false},
        {300, true, false},
        {600, true, false},
        {1200, false, false},
        {1599, false, false},
        {1600, false, true}}},
      {"a reply after the give-back makes the next one due",
       {{0, true, false}, {1000, false, true}, {1500, true, false}, {2000, false, false}, {2500, false, true}}},
  };
  // Only differences from this point matter, so the clock's epoch serves as time zero.
  const Clock::time_point start{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuietDeadline deadline(1000ms);
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.at_ms);
      const auto now = start + std::chrono::milliseconds(step.at_ms);
      if (step.note) {
        deadline.note(now);
        EXPECT_EQ(deadline.due(), now + 1000ms);
      } else {
        EXPECT_EQ(deadline.take_if_due(now), step.want_give);
      }
    }
  }
}

TEST(ReleaseAfterQuiet, GivesBackOnItsOwnThreadOnceRepliesStop) {
  std::atomic<int> given = 0;
  ReleaseAfterQuiet release(20ms, [&] { ++given; });
  EXPECT_EQ(release.noted(), 0u);
  release.note();
  release.note();
  // The current count is passed, so the wait lasts until a give-back that follows the latest note.
  // The 60 s is only an upper bound for a loaded machine.
  ASSERT_TRUE(release.wait_released(release.noted(), 60s));
  EXPECT_GE(given.load(), 1);
  // A later reply is given back after it in turn.
  const int before = given.load();
  release.note();
  ASSERT_TRUE(release.wait_released(release.noted(), 60s));
  EXPECT_GT(given.load(), before);
  // noted() counts every note, including the two close together that led to one give-back, so
  // three notes give 3.
  EXPECT_EQ(release.noted(), 3u);
}

// The release is shared by the whole process, so the counts are compared with the count before the
// test rather than with zero. One byte below release_after_bytes is not noted, but the threshold
// itself is.
TEST(ReleaseAfterQuiet, OnlyLargeRepliesAreNoted) {
  auto& release = reply_memory_release();
  const auto before = release.noted();
  release_reply_memory(release_after_bytes - 1);
  EXPECT_EQ(release.noted(), before);
  release_reply_memory(release_after_bytes);
  EXPECT_EQ(release.noted(), before + 1);
}

}  // namespace
}  // namespace brimvale::platform
