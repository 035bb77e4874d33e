// Times of day, time zones from the system's IANA database, and the next run of a task.
#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>

#include <date/tz.h>
#include <fmt/format.h>

#include "log/log.hpp"
#include "platform/unicode.hpp"
#include "tasks/tasks.hpp"

namespace brimvale::tasks {
namespace {

using std::chrono::seconds;
using Seconds = date::sys_seconds;
using LocalSeconds = date::local_seconds;

// The instants the date library handles without overflow in its civil arithmetic: the years
// -9999 to 9999.
const std::int64_t first_instant =
    std::chrono::duration_cast<seconds>(date::sys_days{date::year{-9999} / 1 / 1}.time_since_epoch()).count();
const std::int64_t last_instant =
    std::chrono::duration_cast<seconds>(date::sys_days{date::year{9999} / 12 / 31}.time_since_epoch()).count() +
    86399;

// The zones found by the one load: by exact name, and by name with ASCII letters folded.
struct ZoneIndex {
  std::map<std::string, const date::time_zone*, std::less<>> exact;
  std::map<std::string, const date::time_zone*, std::less<>> folded;
};

ZoneIndex build_index() {
  ZoneIndex index;
  try {
    const date::tzdb& db = date::get_tzdb();
    for (const date::time_zone& zone : db.zones) {
      std::string name(zone.name());
      index.folded.emplace(platform::to_lower_ascii(name), &zone);
      index.exact.emplace(std::move(name), &zone);
    }
  } catch (const std::exception& e) {
    log::warn("brimvale_lib::scheduler", "Time zone data could not be loaded: {}", e.what());
  }
  return index;
}

const ZoneIndex& zone_index() {
  static std::once_flag once;
  static ZoneIndex index;
  std::call_once(once, [] { index = build_index(); });
  return index;
}

// A signed 8-bit decimal: one optional sign, then one or more ASCII digits, nothing else.
std::optional<int> parse_small_int(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  int value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 128) return std::nullopt;  // beyond any signed 8-bit value either way
  }
  if (negative) value = -value;
  if (value < -128 || value > 127) return std::nullopt;
  return value;
}

// The instant at which the zone's wall clock reads `local`, with the offset in force before any
// change at that wall time: a skipped time falls after the jump by the gap's length, a repeated
// time is its first occurrence. (Picking the earliest of the two candidates would instead give
// the moment of the jump for a skipped time.)
std::int64_t local_to_instant(const date::time_zone& zone, LocalSeconds local) {
  const date::local_info info = zone.get_info(local);
  return local.time_since_epoch().count() - info.first.offset.count();
}

std::optional<std::int64_t> next_interval_run(std::uint32_t minutes, std::int64_t after) {
  const std::int64_t period = std::int64_t{minutes} * 60;
  if (period <= 0) return std::nullopt;
  std::int64_t steps = after / period;
  if (after % period != 0 && after < 0) --steps;  // rounded towards minus infinity
  if (steps >= std::numeric_limits<std::int64_t>::max() / period) return std::nullopt;
  return (steps + 1) * period;
}

std::optional<std::int64_t> next_daily_run(const Trigger::Daily& daily, std::string_view zone_name,
                                           std::int64_t after) {
  auto zone = lookup_time_zone(zone_name);
  if (!zone) return std::nullopt;
  if (after < first_instant || after > last_instant) return std::nullopt;

  std::vector<TimeOfDay> times;
  for (const auto& text : daily.times) {
    if (auto t = parse_time_of_day(text)) times.push_back(*t);
  }
  if (times.empty()) return std::nullopt;

  const LocalSeconds local_after = (*zone)->to_local(Seconds{seconds{after}});
  const date::local_days today = date::floor<date::days>(local_after);
  std::optional<std::int64_t> best;
  for (int k = 0; k <= 7; ++k) {
    const date::local_days day = today + date::days{k};
    if (!daily.days.empty()) {
      const unsigned iso = date::weekday{day}.iso_encoding();
      if (std::find(daily.days.begin(), daily.days.end(), iso) == daily.days.end()) continue;
    }
    // Most days have one offset from midnight to midnight: then one look-up serves every time.
    const LocalSeconds midnight{day.time_since_epoch()};
    std::optional<std::int64_t> day_offset;
    const date::local_info at_midnight = (**zone).get_info(midnight);
    if (at_midnight.result == date::local_info::unique) {
      const auto offset = at_midnight.first.offset;
      const LocalSeconds valid_until{at_midnight.first.end.time_since_epoch() + offset};
      if (midnight + date::days{1} <= valid_until) day_offset = offset.count();
    }
    for (const auto& t : times) {
      const LocalSeconds wall = midnight + std::chrono::hours{t.hour} + std::chrono::minutes{t.minute};
      const std::int64_t candidate =
          day_offset ? wall.time_since_epoch().count() - *day_offset : local_to_instant(**zone, wall);
      if (candidate < first_instant || candidate > last_instant) continue;
      if (candidate > after && (!best || candidate < *best)) best = candidate;
    }
  }
  return best;
}

}  // namespace

std::string unknown_time_zone_text(std::string_view name) { return fmt::format("Unknown time zone: {}", name); }

std::optional<TimeOfDay> parse_time_of_day(std::string_view text) {
  const std::string trimmed = platform::trim_unicode(text);
  const auto colon = trimmed.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto hour = parse_small_int(std::string_view(trimmed).substr(0, colon));
  const auto minute = parse_small_int(std::string_view(trimmed).substr(colon + 1));
  if (!hour || !minute) return std::nullopt;
  if (*hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) return std::nullopt;
  return TimeOfDay{*hour, *minute};
}

std::size_t load_time_zones() { return zone_index().exact.size(); }

Result<const date::time_zone*> lookup_time_zone(std::string_view name) {
  const ZoneIndex& index = zone_index();
  if (auto it = index.exact.find(name); it != index.exact.end()) return it->second;
  if (auto it = index.folded.find(platform::to_lower_ascii(name)); it != index.folded.end()) return it->second;
  return fail(unknown_time_zone_text(name));
}

std::optional<std::int64_t> compute_next_run(const Task& task, std::int64_t after) {
  return std::visit(
      [&](const auto& trigger) -> std::optional<std::int64_t> {
        using T = std::decay_t<decltype(trigger)>;
        if constexpr (std::is_same_v<T, Trigger::Daily>) {
          return next_daily_run(trigger, task.timezone, after);
        } else if constexpr (std::is_same_v<T, Trigger::Interval>) {
          return next_interval_run(trigger.minutes, after);
        } else {
          return std::nullopt;
        }
      },
      task.trigger.value);
}

}  // namespace brimvale::tasks
