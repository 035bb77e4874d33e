// Diagnostics: the troubleshooting report with its scrubbed log tail, page errors in the log, the log folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace brimvale::diagnostics {

// Log target of the page's errors.
inline constexpr std::string_view log_target = "brimvale_lib";
// How many of the log's last lines the report shows.
inline constexpr std::size_t report_tail_lines = 200;
// How many characters (code points) of a page error reach the log.
inline constexpr std::size_t max_window_error_chars = 2000;
// The report's last line when there is no log to show.
inline constexpr std::string_view nothing_logged_text = "(nothing logged yet)";
// What the report shows in place of a secret.
inline constexpr std::string_view hidden_marker = "[hidden]";
// diagnostics_open_folder's failure when the log has no folder.
inline constexpr std::string_view no_log_folder_text = "Couldn't find the log folder.";

// The operating system and processor family this program was built for, in the words the report
// uses: "linux", "windows", "macos"...; "x86_64", "aarch64", "x86"... ("unknown" when the build
// target is none of the known ones). Pure; any thread.
std::string_view build_os() noexcept;
std::string_view build_arch() noexcept;

// Everything the report shows, as plain values.
struct ReportInput {
  std::string product;                  // "Brimvale"
  std::string version;                  // "0.9.4"
  std::string os;                       // build_os()
  std::string arch;                     // build_arch()
  std::string webview_version;          // the web engine's version text; empty: "unknown"
  std::size_t connected_count = 0;      // links holding a connection now
  std::optional<std::string> log_text;  // the current log file's text; none: no usable log
};

// The report: "{product} {version}", "OS: {os} {arch}", "WebView: {version}", "Connected servers:
// {n}", an empty line, "Recent log:", then the last report_tail_lines lines of `log_text`, each
// passed through scrub_urls, or nothing_logged_text when there are none. Every line ends with a
// line feed. Pure; any thread.
std::string report_text(const ReportInput& input);

// The lines of a log text: split at each line feed; a carriage return right before a line feed
// is dropped; a last line without a line feed counts; a final line feed starts no new line. The
// empty text has no lines. The views point into `text`. Pure; any thread.
std::vector<std::string_view> split_log_lines(std::string_view text);

// The whole file at `path` when it can be read and is valid UTF-8; none when there is no path,
// or the file is missing, unreadable or not UTF-8. Reads without any lock shared with the
// logger, so it sees the file as it is at that moment. Any thread.
std::optional<std::string> read_log_text(const std::optional<std::filesystem::path>& path);

// `text` with the secrets that URLs may carry replaced by "[hidden]":
// - every WebSocket URL ("ws://" or "wss://", scheme matched without regard to letter case)
//   keeps its scheme, host and port; everything from the first "/", "?" or "#" of its body on
//   becomes "/[hidden]", and user information before an "@" becomes "[hidden]". The body ends
//   before the first White_Space character, double quote or apostrophe, or at the end.
// - the value of every "key=" query parameter (after "?" or "&", "key" in any letter case) becomes
//   "[hidden]"; the value ends before "&", "#", White_Space, a quote, "<", ">", ")", "]" or "}".
// Everything else is copied unchanged; bytes that are not UTF-8 are copied as they are.
// Pure; any thread.
std::string scrub_urls(std::string_view text);

// report_text for this program: product name and version from the build configuration, this
// build's OS and processor family, and the log read from `log_path` (pass log_file_path()).
// Never fails: a missing or unusable log gives nothing_logged_text. Any thread; holds no lock
// while it reads the file.
std::string diagnostics_report(std::string_view webview_version, std::size_t connected_count,
                               const std::optional<std::filesystem::path>& log_path);

// "Window: " followed by the first max_window_error_chars code points of `message` (all of it
// when shorter; never a broken character, no marker for a cut). Pure; any thread.
std::string window_error_message(std::string_view message);

// Logs window_error_message(message) at error level with target log_target. Any thread; never
// throws; writes nothing when no log is installed.
void diagnostics_log_error(std::string_view message);

// The system's file manager, as diagnostics_open_folder needs it. Each call returns the
// failure's text, or none on success.
class Opener {
 public:
  virtual ~Opener() = default;
  // Shows the item's folder with the item selected.
  virtual std::optional<std::string> reveal(const std::filesystem::path& item) = 0;
  // Opens a path with the system's default handler (a folder opens in the file manager).
  virtual std::optional<std::string> open(const std::filesystem::path& path) = 0;
};

// Shows the log file: revealed when it exists; otherwise its folder is created (with missing
// parents) and opened. Never creates the log file. Failures: no_log_folder_text when `log_path`
// is none or has no parent folder; the system's text when the folder cannot be created; the
// opener's text when revealing or opening fails. Calls the opener on the caller's thread.
Result<void> diagnostics_open_folder(const std::optional<std::filesystem::path>& log_path, Opener& opener);

}  // namespace brimvale::diagnostics
