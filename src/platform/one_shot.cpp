// Deadlines from millisecond counts, for waits on a one-shot slot.
#include "platform/one_shot.hpp"

#include <limits>

namespace brimvale::platform {

std::optional<std::chrono::steady_clock::time_point> deadline_after_ms(
    std::uint64_t milliseconds, std::chrono::steady_clock::time_point now) {
  using Duration = std::chrono::steady_clock::duration;
  using Rep = Duration::rep;
  constexpr Rep ticks_per_ms = std::chrono::duration_cast<Duration>(std::chrono::milliseconds(1)).count();
  constexpr Rep max = std::numeric_limits<Rep>::max();
  // Keeps the multiplication below from overflowing Rep; with nanosecond ticks, ticks_per_ms is
  // 1,000,000.
  if (milliseconds > static_cast<std::uint64_t>(max / ticks_per_ms)) return std::nullopt;
  const Rep ticks = static_cast<Rep>(milliseconds) * ticks_per_ms;
  const Rep start = now.time_since_epoch().count();
  // For a start of zero or less the sum cannot exceed max, and max - start itself could overflow,
  // so only positive starts are checked.
  if (start > 0 && ticks > max - start) return std::nullopt;
  return now + Duration(ticks);
}

}  // namespace brimvale::platform
