// Crash hook: turns failures that nothing handled into one crash record in the log.
#pragma once

#include <exception>
#include <optional>
#include <source_location>
#include <string>

namespace brimvale {

// What a failure tells about itself: where it happened and, when it has one, its text.
struct FailureInfo {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::optional<std::string> message;
};

// "panicked at file:line:column" followed, when there is a text, by ":\n" and the text.
std::string describe_failure(const FailureInfo& info);

// Location and text of an exception: the raise site for brimvale::Error, else `catch_site`.
FailureInfo failure_from_exception(const std::exception_ptr& error, std::source_location catch_site);

// The process-wide crash hook. Writes the crash record (error level, target
// brimvale_lib::diagnostics, "Crash: " + describe_failure) when the file log is installed,
// then the previous hook's report on the standard error stream. Any thread; never throws.
void panic_hook(const FailureInfo& info);

// Installs std::terminate's handler: the crash record for whatever is in flight, then exit 101.
void install_crash_hook();

// Top of every task and thread body: anything that escapes `body` is reported through
// panic_hook and ends only this task or thread.
template <class F>
void run_guarded(F&& body, std::source_location catch_site = std::source_location::current()) noexcept {
  try {
    body();
  } catch (...) {
    panic_hook(failure_from_exception(std::current_exception(), catch_site));
  }
}

inline constexpr int fatal_exit_code = 101;

}  // namespace brimvale
