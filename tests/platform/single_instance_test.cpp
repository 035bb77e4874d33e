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

// A listening socket at `path` standing in for a first instance's.
class FakeInstanceSocket {
 public:
  explicit FakeInstanceSocket(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~FakeInstanceSocket() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Takes one connection, reads the message and answers it or hangs up without a word.
  std::string serve_one(bool answer) {
    int fd = ::accept(fd_, nullptr, nullptr);
    std::string received;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') received += c;
    if (answer) [[maybe_unused]] auto n = ::write(fd, "1", 1);
    ::close(fd);
    return received;
  }

 private:
  int fd_;
};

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
  FakeInstanceSocket server(path);
  std::string received;
  std::thread peer([&] { received = server.serve_one(true); });
  EXPECT_TRUE(hand_over(path, handover_message("/home/ann", {"--flag", "ü"})));
  peer.join();
  auto message = nlohmann::json::parse(received);
  EXPECT_EQ(message["cwd"], "/home/ann");
  EXPECT_EQ(message["args"], nlohmann::json({"--flag", "ü"}));
}

TEST_F(SingleInstance, ASecondLaunchWaitsForAnEndingInstanceAndStartsInItsPlace) {
  InstanceCheck ending = acquire_instance(dir(), "id");
  ASSERT_EQ(ending.role, InstanceRole::first);
  // An instance that is ending takes no hand-over (here: the one that reached it before it closed
  // its socket is hung up on), then its lock goes with its process.
  FakeInstanceSocket socket(dir() / "id.sock");
  std::thread ends([&] {
    EXPECT_EQ(socket.serve_one(false), "hello");
    socket.close();
    ending.lock = InstanceLock();
  });
  InstanceCheck next = hand_over_or_take_over(dir(), "id", "hello\n", std::chrono::seconds(30),
                                              std::chrono::milliseconds(5));
  ends.join();
  EXPECT_EQ(next.role, InstanceRole::first) << next.error;
  EXPECT_FALSE(next.handed_over);
  EXPECT_TRUE(next.lock.valid());
  EXPECT_EQ(acquire_instance(dir(), "id").role, InstanceRole::second) << "it holds the lock now";
}

TEST_F(SingleInstance, ASecondLaunchHandsOverToARunningInstance) {
  InstanceCheck running = acquire_instance(dir(), "id");
  FakeInstanceSocket socket(dir() / "id.sock");
  std::string received;
  std::thread serves([&] { received = socket.serve_one(true); });
  InstanceCheck next = hand_over_or_take_over(dir(), "id", "hello\n");
  serves.join();
  EXPECT_EQ(next.role, InstanceRole::second);
  EXPECT_TRUE(next.handed_over);
  EXPECT_FALSE(next.lock.valid());
  EXPECT_EQ(received, "hello");
}

TEST_F(SingleInstance, ASecondLaunchThatNobodyAnswersGivesUpAfterItsWait) {
  InstanceCheck starting = acquire_instance(dir(), "id");  // holds the lock, listens nowhere
  const auto started = std::chrono::steady_clock::now();
  InstanceCheck next = hand_over_or_take_over(dir(), "id", "hello\n", std::chrono::milliseconds(200),
                                              std::chrono::milliseconds(5));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  EXPECT_EQ(next.role, InstanceRole::second);
  EXPECT_FALSE(next.handed_over);
}

TEST_F(SingleInstance, ALockHeldUntilExitOutlivesItsHolder) {
  int fd = -1;
  {
    InstanceCheck held = acquire_instance(dir(), "id");
    ASSERT_EQ(held.role, InstanceRole::first);
    fd = held.lock.get();
    hold_until_exit(std::move(held.lock));
  }
  EXPECT_EQ(acquire_instance(dir(), "id").role, InstanceRole::second) << "let go before the process ended";
  ::close(fd);  // what the process's end does
  EXPECT_EQ(acquire_instance(dir(), "id").role, InstanceRole::first);
}

}  // namespace
}  // namespace brimvale::platform
