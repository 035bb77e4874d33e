// The log's spdlog sink: appends records to brimvale.log and keeps one rotated file. Private to src/log.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/sinks/base_sink.h>

#include "log/log.hpp"

namespace brimvale::log {

// Maps between the log's levels and spdlog's (critical counts as error).
spdlog::level::level_enum to_spdlog(Level level) noexcept;
Level from_spdlog(spdlog::level::level_enum level) noexcept;

// Writes each record as format_line(level, logger name as target, payload, time). The file is opened
// on the first record (append, created when missing) and its size tracked in memory. Before a record
// would take a non-empty file past max_size, the file is closed, every earlier rotated file of the
// folder deleted, the file renamed to rotated_name(clock()) and a new one opened. Failures go to
// stderr as one line and lose the record; nothing throws for I/O. All of it runs under the sink's
// mutex, so records and rotations never interleave.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  FileSink(std::filesystem::path folder, std::uint64_t max_size, Clock clock);
  ~FileSink() override;

  // Current time of the sink's clock. Any thread; takes no lock.
  std::chrono::system_clock::time_point now() const { return clock_(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  bool open_();
  bool rotate_();
  void delete_rotated_files_();
  bool write_all_(std::string_view bytes);
  void close_() noexcept;

  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::uint64_t max_size_;
  Clock clock_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// True for names of rotated files: "brimvale_" ... ".log" or "brimvale_" ... ".log.bak".
bool is_rotated_name(std::string_view name) noexcept;

// One line on stderr, never throws.
void report(std::string_view line) noexcept;

}  // namespace brimvale::log
