// The file log's public surface: installing it, the per-target level filter and the record format.
#include "log/log.hpp"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>

#include <sys/stat.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "log/file_sink.hpp"

namespace brimvale::log {

namespace fs = std::filesystem;

namespace {

// Levels configured for a target and everything below it; other targets get default_level.
struct TargetLevel {
  std::string_view target;
  Level most_verbose;
};
constexpr TargetLevel target_levels[] = {{"brimvale_lib", Level::info}};
constexpr Level default_level = Level::warn;

// The level of the target itself or of its nearest configured ancestor path.
Level filter_for(std::string_view target) noexcept {
  std::size_t best_length = 0;
  Level level = default_level;
  for (const auto& entry : target_levels) {
    const bool match = target == entry.target || (target.starts_with(entry.target) &&
                                                  target.substr(entry.target.size()).starts_with("::"));
    if (match && entry.target.size() >= best_length) {
      best_length = entry.target.size();
      level = entry.most_verbose;
    }
  }
  return level;
}

// The installed sink. Leaked on purpose so that records written while the process exits stay safe.
struct State {
  std::mutex mutex;
  std::shared_ptr<FileSink> sink;
};

State& state() {
  static State& instance = *new State;
  return instance;
}

std::atomic<bool> installed_flag{false};

std::shared_ptr<FileSink> current_sink() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.sink;
}

// spdlog's default logger feeds this sink, which hands records to whichever log is installed.
class ForwardSink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    if (!enabled(from_spdlog(msg.level), std::string_view(msg.logger_name.data(), msg.logger_name.size())))
      return;
    auto sink = current_sink();
    if (!sink) return;
    // Time stamps come from the log's clock, like those of records written through write().
    spdlog::details::log_msg stamped = msg;
    stamped.time = sink->now();
    sink->log(stamped);
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

// Replaces spdlog's default console destination, once for the process: replacing the default
// logger again would race with threads logging through it.
void take_over_spdlog_default() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto logger =
        std::make_shared<spdlog::logger>(std::string(spdlog_target), std::make_shared<ForwardSink>());
    logger->set_level(to_spdlog(filter_for(spdlog_target)));
    spdlog::set_default_logger(std::move(logger));
  });
}

// Creates `folder` and its missing parents with mode 0700; existing folders are left as they are.
std::optional<std::string> make_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return std::nullopt;
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      // mkdir honours the umask; the folder is meant for this user only, exactly.
      ::chmod(partial.c_str(), 0700);
    } else if (errno != EEXIST) {
      return fmt::format("Could not create the log folder {}: {}", folder.string(),
                         std::error_code(errno, std::generic_category()).message());
    }
  }
  if (!fs::is_directory(folder, ec)) {
    return fmt::format("Could not create the log folder {}: a file of that name is in the way",
                       folder.string());
  }
  return std::nullopt;
}

void report_lost(std::string_view target, const char* what) noexcept {
  try {
    report(fmt::format("brimvale: a log record of {} was lost: {}", target, what));
  } catch (...) {
  }
}

std::tm local_time(std::chrono::system_clock::time_point when) noexcept {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr && ::gmtime_r(&t, &tm) == nullptr) tm = std::tm{};
  return tm;
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::error:
      return "ERROR";
    case Level::warn:
      return "WARN";
    case Level::info:
      return "INFO";
    case Level::debug:
      return "DEBUG";
    case Level::trace:
      return "TRACE";
  }
  return "ERROR";
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when) {
  const std::tm tm = local_time(when);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, level_name(level), target, message);
}

std::string rotated_name(std::chrono::system_clock::time_point when) {
  const std::tm tm = local_time(when);
  return fmt::format("brimvale_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<std::string> install_file_log(const fs::path& folder, std::uint64_t max_size, Clock clock) {
  try {
    if (auto error = make_folder(folder)) return error;
    if (!clock) clock = [] { return std::chrono::system_clock::now(); };
    auto sink = std::make_shared<FileSink>(folder, max_size, std::move(clock));
    take_over_spdlog_default();
    std::shared_ptr<FileSink> previous;
    {
      auto& s = state();
      std::lock_guard lock(s.mutex);
      previous = std::exchange(s.sink, std::move(sink));
      installed_flag.store(true, std::memory_order_release);
    }
    return std::nullopt;  // `previous` closes its file here unless a record is still being written to it
  } catch (const std::exception& e) {
    return fmt::format("Could not set up the log in {}: {}", folder.string(), e.what());
  }
}

void uninstall() {
  std::shared_ptr<FileSink> previous;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  previous = std::exchange(s.sink, nullptr);
  installed_flag.store(false, std::memory_order_release);
}

bool installed() noexcept { return installed_flag.load(std::memory_order_acquire); }

bool enabled(Level level, std::string_view target) noexcept {
  return installed() && static_cast<int>(level) <= static_cast<int>(filter_for(target));
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
  try {
    if (!enabled(level, target)) return;
    const auto sink = current_sink();
    if (!sink) return;
    const spdlog::details::log_msg msg(sink->now(), spdlog::source_loc{},
                                       spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
                                       spdlog::string_view_t(message.data(), message.size()));
    sink->log(msg);
  } catch (const std::exception& e) {
    report_lost(target, e.what());
  } catch (...) {
    report_lost(target, "unknown error");
  }
}

namespace detail {
void report_format_failure(std::string_view target, const char* what) noexcept {
  try {
    report(fmt::format("brimvale: a log record of {} could not be formatted: {}", target, what));
  } catch (...) {
  }
}
}  // namespace detail

}  // namespace brimvale::log
