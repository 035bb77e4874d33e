// Tests of the diagnostics report, its log tail and scrubbing, page errors in the log and the log folder.
#include "diagnostics/diagnostics.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "log/log.hpp"
#include "support/sandbox.hpp"

namespace brimvale::diagnostics {
namespace {

namespace fs = std::filesystem;

// The report's lines for fixed_input up to the "Recent log:" heading; each test adds only the
// expected log part after it.
constexpr std::string_view header =
    "Brimvale 0.9.4\n"
    "OS: linux x86_64\n"
    "WebView: 102.0.5005.177\n"
    "Connected servers: 2\n"
    "\n"
    "Recent log:\n";

// All fields but the log text are fixed to the values printed in header, so report outputs differ
// only below "Recent log:".
ReportInput fixed_input(std::optional<std::string> log_text) {
  return ReportInput{"Brimvale", "0.9.4", "linux", "x86_64", "102.0.5005.177", 2, std::move(log_text)};
}

std::string numbered_lines(int first, int last, std::string_view ending = "\n") {
  std::string text;
  for (int i = first; i <= last; ++i) text += fmt::format("line {}{}", i, ending);
  return text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Binary mode keeps carriage returns and non-UTF-8 bytes as given, and the temporary stream closes
// at the end of the statement, so the file is complete before anything reads it.
void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// CRLF endings become LF, the ws URL's part after host and port becomes [hidden], and the last
// line, which has no line feed, gains one.
TEST(Diagnostics, ReportWithAFixedInput) {
  const std::string log =
      "[2026-03-01][13:05:09][INFO][brimvale_lib::links] Connecting to ws://10.0.0.5:28016/s3cr%2Ft\r\n"
      "[2026-03-01][13:05:10][WARN][brimvale_lib::links] Connection dropped: reset\r\n"
      "last line without a line feed";
  const std::string want = std::string(header) +
                           "[2026-03-01][13:05:09][INFO][brimvale_lib::links] Connecting to "
                           "ws://10.0.0.5:28016/[hidden]\n"
                           "[2026-03-01][13:05:10][WARN][brimvale_lib::links] Connection dropped: reset\n"
                           "last line without a line feed\n";
  EXPECT_EQ(report_text(fixed_input(log)), want);
}

// At most the last 200 log lines are shown: 250 lines keep 51 to 250 (250 - 200 + 1). A missing
// log and an empty log give the same placeholder. A carriage return is dropped only before a line
// feed, so "a\rb\r" keeps both and gains a final line feed.
TEST(Diagnostics, ReportTailAndEmptyLogs) {
  struct Case {
    std::string_view name;
    std::optional<std::string> log;
    std::string tail;  // what follows "Recent log:\n"
  };
  const Case cases[] = {
      {"no log file", std::nullopt, "(nothing logged yet)\n"},
      {"empty log file", "", "(nothing logged yet)\n"},
      {"3 lines: all three", numbered_lines(1, 3), numbered_lines(1, 3)},
      {"200 lines: all", numbered_lines(1, 200), numbered_lines(1, 200)},
      {"250 lines: 51 to 250", numbered_lines(1, 250), numbered_lines(51, 250)},
      {"250 CRLF lines: 51 to 250 without carriage returns", numbered_lines(1, 250, "\r\n"),
       numbered_lines(51, 250)},
      {"only a line feed: one empty line", "\n", "\n"},
      {"carriage return not before a line feed stays", "a\rb\r", "a\rb\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report_text(fixed_input(c.log)), std::string(header) + c.tail);
  }
}

// The line feeds on both sides make the search match only a whole "WebView: unknown" line.
TEST(Diagnostics, ReportSaysUnknownForAnEmptyWebViewVersion) {
  auto input = fixed_input(std::nullopt);
  input.webview_version.clear();
  EXPECT_NE(report_text(input).find("\nWebView: unknown\n"), std::string::npos);
}

// A final line feed starts no empty line, but empty lines between others are kept. Only CR right
// before LF is dropped: in "a\rb\n\r" the inner CR stays, and the lone trailing CR is a line of
// its own.
TEST(Diagnostics, SplitsLogLines) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::vector<std::string_view> want;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"one line without a line feed", "a", {"a"}},
      {"final line feed starts no line", "a\nb\n", {"a", "b"}},
      {"CRLF", "a\r\nb\r\n", {"a", "b"}},
      {"empty lines inside", "a\n\n\nb", {"a", "", "", "b"}},
      {"lone carriage return is part of the line", "a\rb\n\r", {"a\rb", "\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_log_lines(c.text), c.want);
  }
}

TEST(Diagnostics, ScrubsSecretsInUrls) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"WebRcon URL followed by text", "Connecting to ws://203.0.113.9:28016/hunter2 now (try 2)",
       "Connecting to ws://203.0.113.9:28016/[hidden] now (try 2)"},
      {"IPv6 host", "ws://[2001:db8::1]:28016/pw x", "ws://[2001:db8::1]:28016/[hidden] x"},
      {"inside double quotes", "url=\"ws://h:1/pw\" done", "url=\"ws://h:1/[hidden]\" done"},
      {"inside apostrophes", "url='wss://h:1/pw' done", "url='wss://h:1/[hidden]' done"},
      {"ws then wss", "ws://a:1/p1 and wss://b:2/p2", "ws://a:1/[hidden] and wss://b:2/[hidden]"},
      {"wss then ws", "wss://b:2/p2,ws://a:1/p1", "wss://b:2/[hidden]"},
      {"wss then ws apart", "wss://b:2/p2 ws://a:1/p1", "wss://b:2/[hidden] ws://a:1/[hidden]"},
      {"no slash after host and port", "ws://h:28016 refused", "ws://h:28016 refused"},
      {"scheme at the very end", "bad URL: ws://", "bad URL: ws://"},
      {"scheme followed by a blank", "ws:// x/y", "ws:// x/y"},
      {"path, query and fragment all hidden", "ws://h:1/p?q=1#f tail", "ws://h:1/[hidden] tail"},
      {"ends at a tab", "ws://h:1/pw\tnext", "ws://h:1/[hidden]\tnext"},
      {"ends at a no-break space", "ws://h:1/pw\xC2\xA0next", "ws://h:1/[hidden]\xC2\xA0next"},
      {"ends at an ideographic space", "ws://h:1/pw\xE3\x80\x80next", "ws://h:1/[hidden]\xE3\x80\x80next"},
      {"non-ASCII password hidden whole", "ws://h:1/p\xC3\xA4ss\xF0\x9F\x94\x91 x", "ws://h:1/[hidden] x"},
      {"text without URLs unchanged", "Connection dropped: reset by peer",
       "Connection dropped: reset by peer"},
      {"scheme inside a word still counts", "news://h/p", "news://h/[hidden]"},
      // Beyond the slash rule: other places where a URL can carry a secret.
      {"query without a path", "ws://h:1?password=pw x", "ws://h:1/[hidden] x"},
      {"fragment without a path", "ws://h:1#pw", "ws://h:1/[hidden]"},
      {"user and password", "ws://admin:pw@h:1 x", "ws://[hidden]@h:1 x"},
      {"user, password and path", "wss://admin:pw@h:1/p", "wss://[hidden]@h:1/[hidden]"},
      {"scheme in capitals", "WS://h:1/pw and Wss://h:2/pw", "WS://h:1/[hidden] and Wss://h:2/[hidden]"},
      {"Steam key first in the query",
       "error sending request for url (https://api.steampowered.com/ISteamUser/GetPlayerSummaries/v2/"
       "?key=0123456789ABCDEF0123456789ABCDEF&steamids=76561198000000001)",
       "error sending request for url (https://api.steampowered.com/ISteamUser/GetPlayerSummaries/v2/"
       "?key=[hidden]&steamids=76561198000000001)"},
      {"Steam key later in the query, URL in parentheses", "(https://x/y?steamids=1&key=ABC)",
       "(https://x/y?steamids=1&key=[hidden])"},
      {"key name in capitals", "https://x/?KEY=abc#top", "https://x/?KEY=[hidden]#top"},
      {"empty key left alone", "https://x/?key=&a=1", "https://x/?key=&a=1"},
      {"other names ending in key untouched", "https://x/?apikey=1&monkey=2", "https://x/?apikey=1&monkey=2"},
      {"key= outside a query untouched", "key=value", "key=value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scrub_urls(c.text), c.want);
  }
}

// A "Window: " prefix is added, and at most 2000 characters are kept, counted as code points
// rather than bytes.
TEST(Diagnostics, WindowErrorIsCutToTwoThousandCharacters) {
  const std::string key = "\xF0\x9F\x94\x91";  // outside the Basic Multilingual Plane, 4 bytes
  std::string long_text;
  for (int i = 0; i < 2500; ++i) long_text += (i % 3 == 0) ? key : "x";  // 5,000 characters in all
  long_text += std::string(2500, 'y');
  // The same pattern for i below 2000 gives 667 keys and 1333 "x", 4001 bytes. A cut at byte 2000
  // would end two bytes into a key, since each key-x-x group is 6 bytes and 333 groups end at byte
  // 1998.
  std::string first_2000;
  for (int i = 0; i < 2000; ++i) first_2000 += (i % 3 == 0) ? key : "x";

  struct Case {
    std::string_view name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"short text whole", "TypeError: x is undefined", "Window: TypeError: x is undefined"},
      {"empty", "", "Window: "},
      {"exactly 2000", std::string(2000, 'a'), "Window: " + std::string(2000, 'a')},
      {"2001 ASCII", std::string(2001, 'a'), "Window: " + std::string(2000, 'a')},
      {"5000 with astral characters", long_text, "Window: " + first_2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window_error_message(c.text), c.want);
  }
}

// TearDown uninstalls the file log before the sandbox's own teardown, so a log installed by a test
// is removed even when an assertion ended that test before its own uninstall.
class DiagnosticsFiles : public test::Sandbox {
 protected:
  void TearDown() override {
    log::uninstall();
    test::Sandbox::TearDown();
  }
};

// install_file_log returns nullopt on success. The 2000-character cut falls before the message's
// line feed, so "second line" never reaches the file.
TEST_F(DiagnosticsFiles, LogErrorWritesOneErrorRecordForTheLibraryTarget) {
  ASSERT_EQ(log::install_file_log(dir()), std::nullopt);
  diagnostics_log_error(std::string(2100, 'e') + "\nsecond line");
  log::uninstall();

  const std::string text = read_file(dir() / "brimvale.log");
  // Only the record's tail is compared, since the test does not fix what comes before the level.
  // The target is brimvale_lib.
  const std::string suffix = "[ERROR][brimvale_lib] Window: " + std::string(2000, 'e') + "\n";
  ASSERT_GE(text.size(), suffix.size());
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
  // The first line feed is the file's last byte, so the file holds a single record.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "exactly one record";
}

// The file's bytes come back unchanged, CRLF included, only for an existing regular file of valid
// UTF-8. An empty file gives an empty string rather than nullopt.
TEST_F(DiagnosticsFiles, ReadLogTextOnlyForReadableUtf8) {
  write_file(dir() / "good.log", "a\r\nb");
  write_file(dir() / "latin1.log", "caf\xE9\n");
  write_file(dir() / "empty.log", "");
  fs::create_directory(dir() / "folder.log");
  struct Case {
    std::string_view name;
    std::optional<fs::path> path;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"no path", std::nullopt, std::nullopt},
      {"missing file", dir() / "brimvale.log", std::nullopt},
      {"not UTF-8", dir() / "latin1.log", std::nullopt},
      {"a folder", dir() / "folder.log", std::nullopt},
      {"empty", dir() / "empty.log", ""},
      {"text", dir() / "good.log", "a\r\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_log_text(c.path), c.want);
  }
}

// The report uses this build's OS and architecture and prints the empty WebView version as
// "unknown". It reads and scrubs the log again on each call. No path, a missing file and invalid
// UTF-8 all give the placeholder.
TEST_F(DiagnosticsFiles, ReportForThisBuildReadsTheLogFile) {
  const fs::path log_path = dir() / "brimvale.log";
  const std::string this_build = fmt::format(
      "Brimvale 0.9.4\nOS: {} {}\nWebView: unknown\nConnected servers: 0\n\n"
      "Recent log:\n",
      build_os(), build_arch());
  EXPECT_EQ(diagnostics_report("", 0, log_path), this_build + "(nothing logged yet)\n");
  EXPECT_EQ(diagnostics_report("", 0, std::nullopt), this_build + "(nothing logged yet)\n");
  write_file(log_path, "one ws://h:1/pw\ntwo\n");
  EXPECT_EQ(diagnostics_report("", 0, log_path), this_build + "one ws://h:1/[hidden]\ntwo\n");
  write_file(log_path, "bad \xFF\n");
  EXPECT_EQ(diagnostics_report("", 0, log_path), this_build + "(nothing logged yet)\n");
}

#if defined(__linux__) && defined(__x86_64__)
TEST(Diagnostics, OsLineOfThisBuild) {
  EXPECT_EQ(fmt::format("OS: {} {}", build_os(), build_arch()), "OS: linux x86_64");
}
#endif

// Records what the folder command asked the file manager to do, and fails when told to.
class FakeOpener final : public Opener {
 public:
  // nullopt means success; a text is the failure that diagnostics_open_folder passes on unchanged.
  std::optional<std::string> reveal(const fs::path& item) override {
    calls.push_back("reveal " + item.string());
    return reveal_error;
  }
  std::optional<std::string> open(const fs::path& path) override {
    calls.push_back("open " + path.string());
    return open_error;
  }
  std::vector<std::string> calls;
  std::optional<std::string> reveal_error, open_error;
};

// With the log file missing, each missing folder on its path is created, here both "logs" and
// "deeper", and the folder is opened. With the file present, the file itself is revealed.
TEST_F(DiagnosticsFiles, OpenFolderRevealsTheLogOrCreatesAndOpensItsFolder) {
  const fs::path folder = dir() / "logs" / "deeper";
  const fs::path log_path = folder / "brimvale.log";

  FakeOpener opener;
  ASSERT_TRUE(diagnostics_open_folder(log_path, opener)) << "log file missing: folder created and opened";
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(log_path)) << "the log file itself is never created";
  EXPECT_EQ(opener.calls, std::vector<std::string>{"open " + folder.string()});

  write_file(log_path, "x\n");
  opener.calls.clear();
  ASSERT_TRUE(diagnostics_open_folder(log_path, opener));
  EXPECT_EQ(opener.calls, std::vector<std::string>{"reveal " + log_path.string()});

  opener.reveal_error = "no file manager";
  auto revealed = diagnostics_open_folder(log_path, opener);
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error(), "no file manager");

  // With the file gone, the open branch runs, so the reveal_error that is still set is not
  // reached.
  fs::remove(log_path);
  opener.open_error = "cannot open";
  auto opened = diagnostics_open_folder(log_path, opener);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "cannot open");
}

// No path and a path without a parent folder give one fixed message. When a file stands where a
// folder must be created, creating it fails, and none of the three calls reaches the opener.
TEST_F(DiagnosticsFiles, OpenFolderFailures) {
  write_file(dir() / "blocker", "a file where the folder should be");
  FakeOpener opener;

  auto no_path = diagnostics_open_folder(std::nullopt, opener);
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error(), "Couldn't find the log folder.");

  auto no_parent = diagnostics_open_folder(fs::path("brimvale.log"), opener);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), "Couldn't find the log folder.");

  auto blocked = diagnostics_open_folder(dir() / "blocker" / "logs" / "brimvale.log", opener);
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().empty());
  EXPECT_TRUE(opener.calls.empty());
}

}  // namespace
}  // namespace brimvale::diagnostics
