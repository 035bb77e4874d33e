// The page's arguments: whatever the page sends, a command answers with a sentence and the
// program goes on; nothing the page can nest reaches a reader, copy or writer that recurses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "app/setup.hpp"
#include "platform/secret.hpp"
#include "shell/commands.hpp"
#include "shell/shell_app.hpp"
#include "support/qt_application.hpp"

namespace brimvale::shell {
namespace {

using namespace std::chrono_literals;

struct Answer {
  bool ok = false;
  std::string payload;
};

// Calls one command and waits for its answer (api_invoke answers from a worker thread).
Answer call(ShellApp& app, const std::string& command, const std::string& args_json) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answered = promise->get_future();
  invoke_handler(app, command, args_json, CommandReply([promise](bool ok, std::string payload) {
                   promise->set_value(Answer{ok, std::move(payload)});
                 }));
  if (answered.wait_for(10s) != std::future_status::ready) return Answer{false, "no answer"};
  return answered.get();
}

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(PageArguments, DeepNestingIsRefusedWithTheReadersText) {
  const auto dir = std::filesystem::temp_directory_path() / ("brimvale-page-args-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto built = build_server_app(
      SetupOptions{dir / "data", platform::SecretProtector::create(dir / "keys"), std::nullopt, std::nullopt});
  ASSERT_TRUE(built) << built.error();
  ShellApp app(AppConfig{}, nullptr);
  app.set_server_app(*built);

  // 200,000 levels overflowed the stack of a worker or the main thread when copied or written.
  const std::string deep = nested(200'000);
  struct Case {
    const char* name;
    std::string command;
    std::string args;
    std::string key;
  } cases[] = {
      {"routed arguments", "api_invoke", R"({"cmd":"rcon_command","args":{"command":)" + deep + "}}", "cmd"},
      {"routed command name", "api_invoke", R"({"cmd":)" + deep + "}", "cmd"},
      {"watched id", "watch_server", R"({"id":)" + deep + "}", "id"},
      {"error message", "diagnostics_log_error", R"({"message":)" + deep + "}", "message"},
      {"status", "desktop_status", R"({"status":{"connected":true,"server":)" + deep + "}}", "status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = call(app, c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.payload.starts_with("invalid args `" + c.key + "` for command `" + c.command + "`: "))
        << answer.payload;
    EXPECT_NE(answer.payload.find("nested deeper than 256 levels at line 1 column "), std::string::npos)
        << answer.payload;
  }
  app.set_server_app(nullptr);
  built->reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brimvale::shell
