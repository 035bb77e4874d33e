// Whether the window's page is loaded again after its process ended, and how an end is worded.
#include "shell/page_ends.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace brimvale::shell {
namespace {

using namespace std::chrono_literals;

// Ends at these times after a start; `reloads` says, per end, whether the page is loaded again.
struct Case {
  std::string_view name;
  std::vector<std::chrono::milliseconds> ends;
  std::vector<bool> reloads;
};

TEST(PageReloadRule, TheThirdEndWithinAMinuteStopsTheReloadsForGood) {
  const Case cases[] = {
      {"one end", {0s}, {true}},
      {"two ends in a second", {0s, 1s}, {true, true}},
      {"three ends at once", {0s, 0s, 0s}, {true, true, false}},
      {"three ends within a minute", {0s, 30s, 59'999ms}, {true, true, false}},
      {"the first end a minute before the third no longer counts", {0s, 30s, 60s}, {true, true, true}},
      {"ends spread out", {0s, 50s, 100s, 150s, 200s}, {true, true, true, true, true}},
      {"two old ends, then two quick ones", {0s, 10s, 100s, 101s}, {true, true, true, true}},
      {"a quick pair after a lone end", {0s, 70s, 90s, 100s}, {true, true, true, false}},
      {"once stopped, later ends do not bring the page back",
       {0s, 1s, 2s, 600s, 1200s},
       {true, true, false, false, false}},
  };
  const PageReloadRule::Clock::time_point start{1000h};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageReloadRule rule;
    ASSERT_EQ(c.ends.size(), c.reloads.size());
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
      EXPECT_EQ(rule.reload_after_end(start + c.ends[i]), c.reloads[i]) << "end " << i + 1;
      EXPECT_EQ(rule.given_up(), !c.reloads[i]) << "end " << i + 1;
    }
  }
}

TEST(PageEnds, EachEndIsWordedPlainlyWithItsExitCode) {
  struct Words {
    PageEnd end;
    int exit_code;
    std::string_view reloading;
    std::string_view given_up;
  };
  const Words cases[] = {
      {PageEnd::normal, 0, "The window's page stopped (ended, exit code 0); loading it again.",
       "The window's page stopped (ended, exit code 0), its third stop within a minute; it is not loaded "
       "again until Brimvale restarts."},
      {PageEnd::abnormal, 1, "The window's page stopped (ended abnormally, exit code 1); loading it again.",
       "The window's page stopped (ended abnormally, exit code 1), its third stop within a minute; it is not "
       "loaded again until Brimvale restarts."},
      {PageEnd::crashed, 11, "The window's page stopped (crashed, exit code 11); loading it again.",
       "The window's page stopped (crashed, exit code 11), its third stop within a minute; it is not loaded "
       "again until Brimvale restarts."},
      {PageEnd::killed, 9, "The window's page stopped (killed, exit code 9); loading it again.",
       "The window's page stopped (killed, exit code 9), its third stop within a minute; it is not loaded "
       "again until Brimvale restarts."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reloading);
    EXPECT_EQ(page_reloading_text(c.end, c.exit_code), c.reloading);
    EXPECT_EQ(page_given_up_text(c.end, c.exit_code), c.given_up);
  }
}

}  // namespace
}  // namespace brimvale::shell
