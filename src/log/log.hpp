// The program's file log: one file "brimvale.log" in the log folder, filtered per target, rotated by size.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace brimvale::log {

// Severity of a record, most severe first.
enum class Level { error, warn, info, debug, trace };

// The file is rotated before a record would take it past this many bytes.
inline constexpr std::uint64_t default_max_size = 1048576;

// Name of the log file inside the log folder.
inline constexpr std::string_view file_name = "brimvale.log";

// Target of records that reach the log through spdlog's default logger rather than this module.
inline constexpr std::string_view spdlog_target = "brimvale";
// Target of the messages of Qt and its web engine (the page's console included). Outside
// brimvale_lib, so only their warnings and errors are written.
inline constexpr std::string_view qt_target = "qt";

// Source of "now" for time stamps and rotated file names; tests hand in a fixed one.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// Installs the file log as the process's logger, writing to `folder`/brimvale.log. Creates the
// folder and its missing parents (mode 0700); the file itself is opened with the first record.
// An empty `clock` means the system clock. On the first call spdlog's default logger is replaced
// by one that feeds this log under the target spdlog_target (call it before other threads use
// spdlog directly). Returns an English sentence when the folder cannot be created; the log
// previously installed, if any, then stays. Any thread; a second call replaces the first.
std::optional<std::string> install_file_log(const std::filesystem::path& folder,
                                            std::uint64_t max_size = default_max_size, Clock clock = {});

// Removes the installed log (closing its file once no record is being written); records are
// dropped until the next install. Any thread.
void uninstall();

// Whether a log is installed. Any thread.
bool installed() noexcept;

// Whether a record of `level` for `target` would be written: info and above for brimvale_lib and
// every target below it ("brimvale_lib::links"), warn and above for every other target. False when
// no log is installed. Any thread, lock-free.
bool enabled(Level level, std::string_view target) noexcept;

// Writes one record when enabled(level, target). Opens the file on first use and rotates it when
// the record would take a non-empty file past the maximum size; the record reaches the file before
// this returns. A failure to open, rotate or write is reported as one line on stderr and the record
// is lost. Any thread; records never interleave (one lock per installed log, held while writing).
void write(Level level, std::string_view target, std::string_view message) noexcept;

// One record as written to the file: "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message\n" in local
// time (UTC when local time cannot be determined). The message is kept as it is, line breaks too.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when);

// Name of a rotated log file: "brimvale_YYYY-MM-DD_HH-MM-SS.log", local time as in format_line.
std::string rotated_name(std::chrono::system_clock::time_point when);

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(Level level) noexcept;

namespace detail {
// One line on stderr for a message that could not be formatted. Never throws.
void report_format_failure(std::string_view target, const char* what) noexcept;

// Formats only when the record would be written. (Not named "emit": Qt defines that word.)
template <class... Args>
void format_and_write(Level level, std::string_view target, fmt::format_string<Args...> format,
                      Args&&... args) noexcept {
  if (!enabled(level, target)) return;
  try {
    write(level, target, fmt::vformat(fmt::string_view(format), fmt::make_format_args(args...)));
  } catch (const std::exception& e) {
    report_format_failure(target, e.what());
  } catch (...) {
    report_format_failure(target, "unknown error");
  }
}
}  // namespace detail

// Formatting front ends of write(): the arguments are formatted only when the level passes the
// filter of `target`. Any thread; never throw.
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  detail::format_and_write<Args...>(Level::error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  detail::format_and_write<Args...>(Level::warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  detail::format_and_write<Args...>(Level::info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  detail::format_and_write<Args...>(Level::debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  detail::format_and_write<Args...>(Level::trace, target, format, std::forward<Args>(args)...);
}

}  // namespace brimvale::log
