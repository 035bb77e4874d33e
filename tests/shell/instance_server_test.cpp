// The running instance's end of the single-instance guard: hand-overs taken while it listens, none
// once it has closed (the program is ending).
#include "shell/instance_server.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/single_instance.hpp"
#include "support/qt_application.hpp"
#include "support/qt_event_loop.hpp"

namespace brimvale::shell {
namespace {

namespace fs = std::filesystem;

class InstanceServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "brimvale-instance-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(InstanceServerTest, TakesHandOversUntilClosedThenLeavesNoSocket) {
  const fs::path socket = dir_ / "id.sock";
  std::vector<std::string> handed_args;
  InstanceServer server([&](const std::vector<std::string>& args, const std::string&) { handed_args = args; });
  ASSERT_EQ(server.listen(QString::fromStdString(socket.string())), std::nullopt);

  auto handed = std::async(std::launch::async, [&] {
    return platform::hand_over(socket, platform::handover_message("/home/ann", {"--flag"}));
  });
  ASSERT_TRUE(test::eventually(
      [&] { return handed.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(handed.get());
  EXPECT_EQ(handed_args, std::vector<std::string>{"--flag"});

  // Ending: a second launch finds nobody there and goes on to wait for the lock.
  server.close();
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_FALSE(platform::hand_over(socket, "x\n", 1, std::chrono::milliseconds(1), std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace brimvale::shell
