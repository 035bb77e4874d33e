// The end of the window page's process: how it is worded, and whether the page is loaded again.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace brimvale::shell {

// How the page's process ended, as the web engine reports it.
enum class PageEnd { normal, abnormal, crashed, killed };

// The warn line written when the page is loaded again after an end.
std::string page_reloading_text(PageEnd end, int exit_code);
// The warn line written when the page has ended too often and stays gone.
std::string page_given_up_text(PageEnd end, int exit_code);

// What the window shows in place of a page that keeps stopping.
inline constexpr std::string_view page_keeps_stopping_text =
    "The window's page keeps stopping. Restart Brimvale; the log has the details.";

// Decides, for each end of the page's process, whether the page is loaded again: not when this is
// its third end within a minute, and never again from then on. Times come from the caller (a
// steady clock). Not thread-safe: one owner (the main window, on the main thread).
class PageReloadRule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int ends_allowed = 3;
  static constexpr std::chrono::seconds span{60};

  // Records one end at `now` and answers whether the page may be loaded again.
  bool reload_after_end(Clock::time_point now);
  // Whether the page is not loaded again from now on: ends_allowed ends came within one span
  // (reload_after_end keeps no more ends from then on).
  bool given_up() const { return recent_.size() >= static_cast<std::size_t>(ends_allowed); }

 private:
  std::deque<Clock::time_point> recent_;  // ends less than `span` before the latest one
};

}  // namespace brimvale::shell
