// Crash hook: formatting of the crash record and the terminate handler.
#include "base/crash.hpp"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <pthread.h>

#include "base/error.hpp"
#include "log/log.hpp"

namespace brimvale {

// Gives "panicked at file:line:column", then ":" with the message on a new line when there is one.
std::string describe_failure(const FailureInfo& info) {
  std::string text = fmt::format("panicked at {}:{}:{}", info.file, info.line, info.column);
  if (info.message) {
    text += ":\n";
    text += *info.message;
  }
  return text;
}

// The catch site is the default location. An Error replaces it with its own where() and message,
// another std::exception adds only its message, and anything else, or a null pointer, keeps the
// catch site with no message.
FailureInfo failure_from_exception(const std::exception_ptr& error, std::source_location catch_site) {
  FailureInfo info{catch_site.file_name(), static_cast<unsigned>(catch_site.line()),
                   static_cast<unsigned>(catch_site.column()), std::nullopt};
  if (!error) return info;
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    info.file = e.where().file_name();
    info.line = e.where().line();
    info.column = e.where().column();
    info.message = e.what();
  } catch (const std::exception& e) {
    info.message = e.what();
  } catch (...) {
  }
  return info;
}

namespace {

// What the runtime's own hook would have said: the thread and the failure, on stderr.
void default_hook(const FailureInfo& info) {
  char name[32] = "<unnamed>";
  // If the name cannot be read, "<unnamed>" stays in the buffer.
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::string text = fmt::format("thread '{}' {}\n", name, describe_failure(info));
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void on_terminate() {
  // current_exception is null when terminate runs with no exception in flight, and
  // failure_from_exception then reports the catch site alone.
  panic_hook(failure_from_exception(std::current_exception(), std::source_location::current()));
  // _Exit skips atexit handlers and stream flushing, so default_hook flushes stderr itself.
  std::_Exit(fatal_exit_code);
}

}  // namespace

void panic_hook(const FailureInfo& info) {
  // Anything thrown by logging or formatting is swallowed here, so the terminate handler always
  // gets through to its exit call.
  try {
    if (log::enabled(log::Level::error, "brimvale_lib::diagnostics")) {
      log::write(log::Level::error, "brimvale_lib::diagnostics", "Crash: " + describe_failure(info));
    }
    default_hook(info);
  } catch (...) {
  }
}

void install_crash_hook() { std::set_terminate(on_terminate); }

}  // namespace brimvale
