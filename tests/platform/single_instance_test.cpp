// Single-instance guard: one lock holder, and the hand-over client.
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "support/sandbox.hpp"

namespace brimvale::platform {
namespace {

class SingleInstance : public test::Sandbox {};

TEST_F(SingleInstance, OneHolderAtATimeAndTheLockEndsWithIt) {
  InstanceCheck first = acquire_instance(dir(), "dev.tolvanex.client");
  ASSERT_EQ(first.role, InstanceRole::first) << first.error;
  EXPECT_EQ(first.socket_path, dir() / "dev.tolvanex.client.sock");
  EXPECT_EQ(acquire_instance(dir(), "dev.tolvanex.client").role, InstanceRole::second);
  first.lock = InstanceLock();  // the holder ends
  EXPECT_EQ(acquire_instance(dir(), "dev.tolvanex.client").role, InstanceRole::first);
}

TEST_F(SingleInstance, LockFileBehindALinkIsRefused) {
  std::filesystem::create_symlink(dir() / "elsewhere", dir() / "id.lock");
  InstanceCheck check = acquire_instance(dir(), "id");
  EXPECT_EQ(check.role, InstanceRole::failed);
  EXPECT_FALSE(std::filesystem::exists(dir() / "elsewhere"));
}

TEST_F(SingleInstance, HandOverWithoutListenerGivesUpAfterItsTries) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(hand_over(dir() / "none.sock", "x\n", 4, std::chrono::milliseconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(SingleInstance, HandOverDeliversTheMessageAndWaitsForTheAck) {
  const auto path = dir() / "s.sock";
  int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  std::string received;
  std::thread peer([&] {
    int fd = ::accept(server, nullptr, nullptr);
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') received += c;
    [[maybe_unused]] auto n = ::write(fd, "1", 1);
    ::close(fd);
  });
  EXPECT_TRUE(hand_over(path, handover_message("/home/ann", {"--flag", "ü"})));
  peer.join();
  ::close(server);
  auto message = nlohmann::json::parse(received);
  EXPECT_EQ(message["cwd"], "/home/ann");
  EXPECT_EQ(message["args"], nlohmann::json({"--flag", "ü"}));
}

}  // namespace
}  // namespace brimvale::platform
