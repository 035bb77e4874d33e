// The end of the window page's process: how it is worded, and whether the page is loaded again.
#include "shell/page_ends.hpp"

#include <fmt/format.h>

namespace brimvale::shell {
namespace {

// The end in plain words.
std::string_view page_end_words(PageEnd end) {
  switch (end) {
    case PageEnd::normal:
      return "ended";
    case PageEnd::abnormal:
      return "ended abnormally";
    case PageEnd::crashed:
      return "crashed";
    case PageEnd::killed:
      return "killed";
  }
  return "ended";
}

}  // namespace

std::string page_reloading_text(PageEnd end, int exit_code) {
  return fmt::format("The window's page stopped ({}, exit code {}); loading it again.", page_end_words(end),
                     exit_code);
}

std::string page_given_up_text(PageEnd end, int exit_code) {
  return fmt::format(
      "The window's page stopped ({}, exit code {}), its third stop within a minute; it is not loaded again "
      "until Brimvale restarts.",
      page_end_words(end), exit_code);
}

bool PageReloadRule::reload_after_end(Clock::time_point now) {
  if (given_up()) return false;
  while (!recent_.empty() && now - recent_.front() >= span) recent_.pop_front();
  recent_.push_back(now);
  return !given_up();
}

}  // namespace brimvale::shell
