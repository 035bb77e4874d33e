// Diagnostics: report text, log tail, secret scrubbing, page errors in the log and the log folder.
#include "diagnostics/diagnostics.hpp"

#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "base/config.hpp"
#include "log/log.hpp"
#include "platform/unicode.hpp"

namespace brimvale::diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr char32_t not_a_character = 0xFFFFFFFF;

// The character at `pos` and its length in bytes. A byte that does not start a well-formed
// sequence counts as one character of its own that is no white space.
std::size_t char_at(std::string_view text, std::size_t pos, char32_t& cp) noexcept {
  const std::size_t len = platform::decode_utf8_at(text, pos, cp);
  if (len > 0) return len;
  cp = not_a_character;
  return 1;
}

bool starts_with_ignoring_case(std::string_view text, std::size_t pos, std::string_view prefix) noexcept {
  return pos <= text.size() && platform::equals_ignoring_ascii_case(text.substr(pos, prefix.size()), prefix);
}

// Where the body of a URL that starts at `pos` ends: before White_Space or a quote of either kind.
std::size_t url_body_end(std::string_view text, std::size_t pos) noexcept {
  while (pos < text.size()) {
    char32_t cp = 0;
    const std::size_t len = char_at(text, pos, cp);
    if (cp == U'"' || cp == U'\'' || platform::is_unicode_white_space(cp)) break;
    pos += len;
  }
  return pos;
}

// The body of a WebSocket URL (after its scheme) with its path, query, fragment and user
// information hidden; host and port stay readable.
void append_scrubbed_body(std::string& out, std::string_view body) {
  const std::size_t cut = body.find_first_of("/?#");
  const std::string_view authority = body.substr(0, cut);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    out += authority;
  } else {
    out += hidden_marker;
    out += authority.substr(at);
  }
  if (cut != std::string_view::npos) {
    out += '/';
    out += hidden_marker;
  }
}

// Hides the path (and the rest) of every ws:// and wss:// URL.
std::string scrub_websocket_urls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t at = pos;
    std::size_t scheme = 0;
    for (; at < text.size(); ++at) {
      if (starts_with_ignoring_case(text, at, "ws://")) {
        scheme = 5;
        break;
      }
      if (starts_with_ignoring_case(text, at, "wss://")) {
        scheme = 6;
        break;
      }
    }
    if (scheme == 0) {
      out += text.substr(pos);
      return out;
    }
    out += text.substr(pos, at + scheme - pos);
    const std::size_t body_start = at + scheme;
    const std::size_t body_end = url_body_end(text, body_start);
    append_scrubbed_body(out, text.substr(body_start, body_end - body_start));
    pos = body_end;
  }
}

// Where a query value that starts at `pos` ends.
std::size_t query_value_end(std::string_view text, std::size_t pos) noexcept {
  constexpr std::string_view stops = "&#\"'<>)]}";
  while (pos < text.size()) {
    char32_t cp = 0;
    const std::size_t len = char_at(text, pos, cp);
    if ((cp < 0x80 && stops.find(static_cast<char>(cp)) != std::string_view::npos) ||
        platform::is_unicode_white_space(cp)) {
      break;
    }
    pos += len;
  }
  return pos;
}

// Hides the value of every "key=" query parameter (the Steam Web API key travels so).
std::string scrub_query_keys(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((text[i] != '?' && text[i] != '&') || !starts_with_ignoring_case(text, i + 1, "key=")) continue;
    const std::size_t value_start = i + 5;
    const std::size_t value_end = query_value_end(text, value_start);
    if (value_end == value_start) continue;
    out += text.substr(copied, value_start - copied);
    out += hidden_marker;
    copied = value_end;
    i = value_end - 1;
  }
  out += text.substr(copied);
  return out;
}

}  // namespace

std::string_view build_os() noexcept {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

std::string_view build_arch() noexcept {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#else
  return "unknown";
#endif
}

std::vector<std::string_view> split_log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) {
      end = text.size();
    } else if (end > start && text[end - 1] == '\r') {
      --end;
    }
    lines.push_back(text.substr(start, end - start));
    start = next;
  }
  return lines;
}

std::optional<std::string> read_log_text(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  try {
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || !platform::is_valid_utf8(text)) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    // A read that fails half-way (the path is a folder, an I/O error) throws from the stream
    // buffer; the report then shows no log rather than failing.
    return std::nullopt;
  }
}

std::string scrub_urls(std::string_view text) { return scrub_query_keys(scrub_websocket_urls(text)); }

std::string report_text(const ReportInput& input) {
  std::string out =
      fmt::format("{} {}\nOS: {} {}\nWebView: {}\nConnected servers: {}\n\nRecent log:\n", input.product,
                  input.version, input.os, input.arch,
                  input.webview_version.empty() ? "unknown" : input.webview_version, input.connected_count);
  std::vector<std::string_view> lines;
  if (input.log_text) lines = split_log_lines(*input.log_text);
  if (lines.empty()) {
    out += nothing_logged_text;
    out += '\n';
    return out;
  }
  const std::size_t first = lines.size() > report_tail_lines ? lines.size() - report_tail_lines : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    out += scrub_urls(lines[i]);
    out += '\n';
  }
  return out;
}

std::string diagnostics_report(std::string_view webview_version, std::size_t connected_count,
                               const std::optional<std::filesystem::path>& log_path) {
  ReportInput input;
  input.product = product_name;
  input.version = app_version;
  input.os = build_os();
  input.arch = build_arch();
  input.webview_version = webview_version;
  input.connected_count = connected_count;
  input.log_text = read_log_text(log_path);
  return report_text(input);
}

std::string window_error_message(std::string_view message) {
  return "Window: " + platform::cut_code_points(message, max_window_error_chars);
}

void diagnostics_log_error(std::string_view message) {
  if (!log::enabled(log::Level::error, log_target)) return;
  try {
    log::write(log::Level::error, log_target, window_error_message(message));
  } catch (...) {
    // Building the text can only fail for lack of memory; a lost page error is no reason to fail.
  }
}

Result<void> diagnostics_open_folder(const std::optional<std::filesystem::path>& log_path, Opener& opener) {
  if (!log_path) return fail(std::string(no_log_folder_text));
  std::error_code ec;
  const auto status = fs::status(*log_path, ec);
  if (!ec && fs::exists(status)) {
    if (auto error = opener.reveal(*log_path)) return fail(std::move(*error));
    return {};
  }
  const fs::path folder = log_path->parent_path();
  if (folder.empty()) return fail(std::string(no_log_folder_text));
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  if (auto error = opener.open(folder)) return fail(std::move(*error));
  return {};
}

}  // namespace brimvale::diagnostics
