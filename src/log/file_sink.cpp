// The log's file sink: lazy open, size tracking, rotation keeping one older file, failures to stderr.
#include "log/file_sink.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace brimvale::log {

namespace fs = std::filesystem;

namespace {

// Turns an errno value into its text through the generic category. Callers pass errno straight
// away, before any other call can change it.
std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

spdlog::level::level_enum to_spdlog(Level level) noexcept {
  switch (level) {
    case Level::error:
      return spdlog::level::err;
    case Level::warn:
      return spdlog::level::warn;
    case Level::info:
      return spdlog::level::info;
    case Level::debug:
      return spdlog::level::debug;
    case Level::trace:
      return spdlog::level::trace;
  }
  return spdlog::level::err;
}

// Any other spdlog level, critical and off among them, becomes error.
Level from_spdlog(spdlog::level::level_enum level) noexcept {
  switch (level) {
    case spdlog::level::trace:
      return Level::trace;
    case spdlog::level::debug:
      return Level::debug;
    case spdlog::level::info:
      return Level::info;
    case spdlog::level::warn:
      return Level::warn;
    default:
      return Level::error;
  }
}

// The live file "brimvale.log" has no underscore after "brimvale", so it never matches and is
// never deleted as a rotated file. "brimvale_.log" does match, with an empty middle.
bool is_rotated_name(std::string_view name) noexcept {
  constexpr std::string_view prefix = "brimvale_";
  if (!name.starts_with(prefix)) return false;
  const auto rest = name.substr(prefix.size());
  return rest.ends_with(".log") || rest.ends_with(".log.bak");
}

// The line and its newline go into one buffer first. If that allocation fails, the report is
// dropped silently, which keeps the function noexcept.
void report(std::string_view line) noexcept {
  std::string text;
  try {
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
  } catch (...) {
    return;
  }
  // One write so that concurrent reports stay on their own lines.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

FileSink::FileSink(fs::path folder, std::uint64_t max_size, Clock clock)
    : folder_(std::move(folder)), file_(folder_ / file_name), max_size_(max_size), clock_(std::move(clock)) {}

FileSink::~FileSink() { close_(); }

// This runs under base_sink's mutex. The record is formatted before the file is touched, so its
// length is known for the rotation check.
void FileSink::sink_it_(const spdlog::details::log_msg& msg) {
  const std::string line =
      format_line(from_spdlog(msg.level), std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                  std::string_view(msg.payload.data(), msg.payload.size()), msg.time);
  if (fd_ < 0 && !open_()) return;
  // An empty file is never rotated. With max 100, size 90 and a 20-byte line, 110 > 100 and the
  // file rotates. With size 0 and a 150-byte line, the line is simply written.
  if (size_ > 0 && size_ + line.size() > max_size_ && !rotate_()) return;
  write_all_(line);
}

bool FileSink::open_() {
  // O_APPEND keeps every write at the current end of the file. Mode 0600 applies only when the
  // file is created.
  const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    report(fmt::format("brimvale: could not open the log file {}: {}; a log record was lost", file_.string(),
                       errno_text(errno)));
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    report(fmt::format("brimvale: could not read the size of the log file {}: {}; a log record was lost",
                       file_.string(), errno_text(errno)));
    ::close(fd);
    return false;
  }
  fd_ = fd;
  // Starting from the size on disk means bytes left by an earlier run count toward max_size_.
  size_ = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool FileSink::rotate_() {
  // Closing resets fd_ and size_. If any later step fails, the next record reopens the unrotated
  // file and tries to rotate again. Older rotated files are deleted first, so only the file
  // renamed here remains.
  close_();
  delete_rotated_files_();
  const fs::path target = folder_ / rotated_name(clock_());
  std::error_code ec;
  fs::rename(file_, target, ec);
  // A log file removed behind our back needs no renaming: a new one is opened all the same.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    report(fmt::format("brimvale: could not rename the log file {} to {}: {}; a log record was lost",
                       file_.string(), target.filename().string(), ec.message()));
    return false;
  }
  return open_();
}

void FileSink::delete_rotated_files_() {
  std::error_code ec;
  std::vector<fs::path> doomed;
  // Paths are collected first and removed only after the listing ends. A listing error stops the
  // loop early.
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (is_rotated_name(it->path().filename().native()) && !it->is_directory(kind_ec))
      doomed.push_back(it->path());
  }
  if (ec) {
    report(fmt::format("brimvale: could not list the log folder {}: {}", folder_.string(), ec.message()));
  }
  for (const auto& path : doomed) {
    std::error_code remove_ec;
    fs::remove(path, remove_ec);
    if (remove_ec) {
      report(fmt::format("brimvale: could not delete the old log file {}: {}", path.string(),
                         remove_ec.message()));
    }
  }
}

// Short writes are resumed from where they stopped, and an interrupted write is retried. size_
// grows only by the bytes actually written.
bool FileSink::write_all_(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as a failure, so the loop cannot spin forever.
    if (n <= 0) {
      report(fmt::format("brimvale: could not write to the log file {}: {}; a log record was lost",
                         file_.string(), n < 0 ? errno_text(errno) : std::string("nothing written")));
      // Reopen with the next record: the size is read afresh and a replaced file is picked up.
      close_();
      return false;
    }
    size_ += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Safe to call repeatedly. Resetting size_ makes the next open_ read the size afresh.
void FileSink::close_() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

}  // namespace brimvale::log
