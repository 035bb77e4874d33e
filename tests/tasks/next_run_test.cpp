// Tests of times of day, zone look-ups and next runs, across the 2026 daylight-saving changes.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "tasks/tasks.hpp"

namespace brimvale::tasks {
namespace {

// Unix seconds of a UTC wall time.
std::int64_t utc(int y, unsigned m, unsigned d, int h, int min) {
  using namespace std::chrono;
  // sys_days counts whole days from 1970-01-01, so utc(1970, 1, 2, 0, 0) is 86400 and utc(1970, 1,
  // 2, 1, 30) is 86400 + 3600 + 1800 = 91800.
  const sys_days date{year{y} / month{m} / day{d}};
  return duration_cast<seconds>(date.time_since_epoch()).count() + h * 3600 + min * 60;
}

// Only the trigger and the zone are set; every other field of the task keeps its default.
Task daily(std::vector<std::string> times, std::vector<std::uint8_t> days, std::string zone) {
  Task task;
  task.trigger = Trigger{Trigger::Daily{std::move(times), std::move(days)}};
  task.timezone = std::move(zone);
  return task;
}

// Interval tasks are always given UTC as their zone.
Task interval(std::uint32_t minutes) {
  Task task;
  task.trigger = Trigger{Trigger::Interval{minutes}};
  task.timezone = "UTC";
  return task;
}

TEST(ParseTimeOfDay, ReadsHourAndMinute) {
  struct Case {
    std::string_view name, text;
    std::optional<TimeOfDay> want;
  };
  // Taken together, the cases accept an optional sign on each field and blanks around the whole
  // text, including the non-ASCII spaces U+00A0 and U+2003. They refuse blanks inside the text, an
  // hour outside 0..23, a minute outside 0..59, non-ASCII digits and a third field.
  const Case cases[] = {
      {"plain", "04:00", TimeOfDay{4, 0}},
      {"short with blanks around", " 4:5 ", TimeOfDay{4, 5}},
      {"plus sign", "+4:05", TimeOfDay{4, 5}},
      {"leading zeros", "004:00", TimeOfDay{4, 0}},
      {"minus zero", "-0:-0", TimeOfDay{0, 0}},
      {"last minute of the day", "23:59", TimeOfDay{23, 59}},
      {"no-break space around", "\u00a012:30\u2003", TimeOfDay{12, 30}},
      {"hour only", "4", std::nullopt},
      {"no hour", ":30", std::nullopt},
      {"colon last", "4:", std::nullopt},
      {"hour 24", "24:00", std::nullopt},
      {"minute 60", "4:60", std::nullopt},
      {"seconds", "4:05:00", std::nullopt},
      {"space before the colon", "4 :05", std::nullopt},
      {"beyond 8 bits", "200:00", std::nullopt},
      {"negative hour", "-1:00", std::nullopt},
      {"sign alone", "+:00", std::nullopt},
      {"two signs", "--4:00", std::nullopt},
      {"full-width digit", "\uff14:00", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_time_of_day(c.text), c.want);
  }
}

TEST(LookupTimeZone, MatchesNamesIgnoringAsciiCaseOnly) {
  // More than 100 zones have to load before any look-up below is checked.
  ASSERT_GT(load_time_zones(), 100u);
  auto exact = lookup_time_zone("America/New_York");
  ASSERT_TRUE(exact) << exact.error();
  auto folded = lookup_time_zone("america/new_york");
  ASSERT_TRUE(folded) << folded.error();
  EXPECT_EQ(*exact, *folded);
  EXPECT_TRUE(lookup_time_zone("UTC"));
  EXPECT_TRUE(lookup_time_zone("utc"));

  struct Case {
    std::string_view name, zone;
  };
  // For each refused name, the error quotes it exactly as given, leading blank and empty text
  // included.
  const Case unknown[] = {
      {"leading blank", " Europe/Berlin"},
      {"path climbing out", "../../../etc/passwd"},
      {"absolute path", "/usr/share/zoneinfo/Europe/Berlin"},
      {"made up", "Mars/Olympus_Mons"},
      {"empty", ""},
  };
  for (const auto& c : unknown) {
    SCOPED_TRACE(c.name);
    auto found = lookup_time_zone(c.zone);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "Unknown time zone: " + std::string(c.zone));
  }
}

TEST(ComputeNextRun, IntervalsAreMultiplesOfThePeriodSinceTheEpoch) {
  struct Case {
    std::string_view name;
    std::uint32_t minutes;
    std::int64_t after;
    std::optional<std::int64_t> want;
  };
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // The expected run is the first multiple of minutes * 60 seconds strictly after `after`. For 15
  // minutes (900 s) after 1'700'000'000, that is 1'888'889 * 900 = 1'700'000'100. Because max - 7
  // is a multiple of 60, any instant after it has no next run. In C++, min % 60 is -8, so the
  // smallest instant expects min + 8.
  const Case cases[] = {
      {"15 minutes", 15, 1'700'000'000, 1'700'000'100},
      {"strictly after a multiple", 15, 1'700'000'100, 1'700'001'000},
      {"7 minutes", 7, 1'000, 1'260},
      {"before the epoch", 60, -1, 0},
      {"before the epoch, on a multiple", 60, -3600, 0},
      {"a week", 10080, 0, 604'800},
      {"zero minutes", 0, 1'700'000'000, std::nullopt},
      {"largest period", 4'294'967'295u, 0, std::int64_t{4'294'967'295} * 60},
      {"the last multiple", 1, max - 30, max - 7},
      {"past the last multiple", 1, max - 5, std::nullopt},
      {"the smallest instant", 1, min, min - (min % 60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compute_next_run(interval(c.minutes), c.after), c.want);
  }
}

// Times that fall in a spring gap are expected at the pre-jump offset. Berlin's 02:30 on
// 2026-03-29 is taken as CET +1, giving 01:30 UTC, which is 03:30 CEST. New York's 02:30 on
// 2026-03-08 is taken as EST -5, giving 07:30 UTC.
TEST(ComputeNextRun, DailyAcrossTheDaylightSavingChanges) {
  struct Case {
    std::string_view name;
    Task task;
    std::int64_t after;
    std::optional<std::int64_t> want;
  };
  // A time that happens twice in autumn expects only its first instant. Berlin's 02:30 on
  // 2026-10-25 is 00:30 UTC under CEST, and the run after that is 2026-10-26 02:30 CET, 01:30 UTC.
  // Several times are ranked by instant, not by their order in the list. Berlin's 03:00 CEST is
  // 01:00 UTC, earlier than the gap time 02:30 at 01:30 UTC.
  const Case cases[] = {
      // Europe/Berlin: 2026-03-29 02:00 CET jumps to 03:00 CEST; 2026-10-25 03:00 CEST falls to 02:00 CET.
      {"Berlin, ordinary winter day", daily({"04:00"}, {}, "Europe/Berlin"), utc(2026, 1, 10, 12, 0),
       utc(2026, 1, 11, 3, 0)},
      {"Berlin, time inside the spring gap", daily({"02:30"}, {}, "Europe/Berlin"), utc(2026, 3, 28, 12, 0),
       utc(2026, 3, 29, 1, 30)},
      {"Berlin, the day after the gap", daily({"02:30"}, {}, "Europe/Berlin"), utc(2026, 3, 29, 1, 30),
       utc(2026, 3, 30, 0, 30)},
      {"Berlin, 04:00 on the spring night", daily({"04:00"}, {}, "Europe/Berlin"), utc(2026, 3, 28, 3, 0),
       utc(2026, 3, 29, 2, 0)},
      {"Berlin, repeated time takes the first", daily({"02:30"}, {}, "Europe/Berlin"), utc(2026, 10, 24, 12, 0),
       utc(2026, 10, 25, 0, 30)},
      {"Berlin, never the second occurrence", daily({"02:30"}, {}, "Europe/Berlin"), utc(2026, 10, 25, 0, 30),
       utc(2026, 10, 26, 1, 30)},
      {"Berlin, 03:00 after the gap precedes 02:30 in it", daily({"02:30", "03:00"}, {}, "Europe/Berlin"),
       utc(2026, 3, 28, 23, 0), utc(2026, 3, 29, 1, 0)},
      {"Berlin, zone name in lower case", daily({"04:00"}, {}, "europe/berlin"), utc(2026, 7, 1, 0, 0),
       utc(2026, 7, 1, 2, 0)},
      // America/New_York: 2026-03-08 02:00 EST jumps to 03:00 EDT; 2026-11-01 02:00 EDT falls to 01:00 EST.
      {"New York, time inside the spring gap", daily({"02:30"}, {}, "America/New_York"), utc(2026, 3, 7, 12, 0),
       utc(2026, 3, 8, 7, 30)},
      {"New York, repeated 01:30 takes the first", daily({"01:30"}, {}, "America/New_York"),
       utc(2026, 10, 31, 12, 0), utc(2026, 11, 1, 5, 30)},
      {"New York, after the first 01:30 comes the next day", daily({"01:30"}, {}, "America/New_York"),
       utc(2026, 11, 1, 5, 30), utc(2026, 11, 2, 6, 30)},
      {"New York, 02:30 on the autumn night", daily({"02:30"}, {}, "America/New_York"), utc(2026, 10, 31, 12, 0),
       utc(2026, 11, 1, 7, 30)},
      // Plain rules, in UTC.
      {"exactly at the time gives tomorrow", daily({"04:00"}, {}, "UTC"), utc(2026, 5, 5, 4, 0),
       utc(2026, 5, 6, 4, 0)},
      {"Mondays only, on a Monday after the time", daily({"04:00"}, {1}, "UTC"), utc(2026, 3, 2, 5, 0),
       utc(2026, 3, 9, 4, 0)},
      {"Mondays only, on a Monday before the time", daily({"04:00"}, {1}, "UTC"), utc(2026, 3, 2, 3, 0),
       utc(2026, 3, 2, 4, 0)},
      {"weekend days", daily({"10:00"}, {6, 7}, "UTC"), utc(2026, 3, 4, 0, 0), utc(2026, 3, 7, 10, 0)},
      {"two times, evening", daily({"23:00", "01:00"}, {}, "UTC"), utc(2026, 3, 4, 22, 0),
       utc(2026, 3, 4, 23, 0)},
      {"two times, after the later", daily({"23:00", "01:00"}, {}, "UTC"), utc(2026, 3, 4, 23, 30),
       utc(2026, 3, 5, 1, 0)},
      {"unreadable times are skipped", daily({"soon", "4:5"}, {}, "UTC"), utc(2026, 3, 4, 0, 0),
       utc(2026, 3, 4, 4, 5)},
      {"weekday of the zone, not of UTC", daily({"09:00"}, {1}, "Pacific/Auckland"), utc(2026, 3, 1, 12, 0),
       utc(2026, 3, 1, 20, 0)},
      {"days outside 1..7 only", daily({"04:00"}, {0, 9}, "UTC"), utc(2026, 3, 4, 0, 0), std::nullopt},
      {"no readable time", daily({"25:00"}, {}, "UTC"), utc(2026, 3, 4, 0, 0), std::nullopt},
      {"unknown zone", daily({"04:00"}, {}, "Nowhere/City"), utc(2026, 3, 4, 0, 0), std::nullopt},
      {"beyond the library's years", daily({"04:00"}, {}, "UTC"), std::numeric_limits<std::int64_t>::max(),
       std::nullopt},
      {"last day of the range", daily({"04:00"}, {}, "UTC"), utc(9999, 12, 31, 5, 0), std::nullopt},
  };
  // Weekdays run from 1 for Monday to 7 for Sunday, in the task's zone. For Auckland, 2026-03-01
  // 20:00 UTC is already Monday 09:00 at +13. A day past 9999-12-31 counts as no run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compute_next_run(c.task, c.after), c.want);
  }
}

// Join and leave triggers never get a time-based run, in any zone.
TEST(ComputeNextRun, JoinAndLeaveTasksHaveNone) {
  Task join;
  join.trigger = Trigger{Trigger::Join{}};
  join.timezone = "UTC";
  Task leave = join;
  leave.trigger = Trigger{Trigger::Leave{}};
  EXPECT_EQ(compute_next_run(join, 0), std::nullopt);
  EXPECT_EQ(compute_next_run(leave, 0), std::nullopt);
}

}  // namespace
}  // namespace brimvale::tasks
