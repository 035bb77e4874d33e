// Single-instance guard: one lock holder, and the hand-over client.
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "support/sandbox.hpp"

namespace brimvale::platform {
namespace {

class SingleInstance : public test::Sandbox {
 protected:
  // The guard of the data folder data/ for a start whose runtime folder is `runtime` (made here).
  InstancePlaces places(const std::string& runtime = "run") const {
    std::filesystem::create_directories(dir() / runtime);
    return instance_places(dir() / "data", dir() / runtime, "id");
  }
};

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

  // Takes one connection, reads the message and answers it or hangs up without a word. Gives
  // up (returning "") when nobody comes, so a launch that went elsewhere fails the test rather
  // than hanging it.
  std::string serve_one(bool answer) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, 15000) != 1) return {};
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
  InstanceCheck first = acquire_instance(places());
  ASSERT_EQ(first.role, InstanceRole::first) << first.error;
  EXPECT_TRUE(first.error.empty()) << first.error;
  EXPECT_EQ(first.socket_path, places().socket_path);
  EXPECT_EQ(first.socket_path.parent_path(), dir() / "run");
  EXPECT_TRUE(std::filesystem::exists(dir() / "data" / "instance.lock")) << "the data folder is made for it";
  EXPECT_EQ(acquire_instance(places()).role, InstanceRole::second);
  first.lock = InstanceLock();  // the holder ends
  EXPECT_EQ(acquire_instance(places()).role, InstanceRole::first);
}

// The data folder decides who runs, not the runtime folder: a start with another runtime folder (or
// none) is a second launch, learns the holder's socket from the lock file and hands over there.
TEST_F(SingleInstance, TheDataFolderDecidesWhateverTheRuntimeFolder) {
  InstanceCheck first = acquire_instance(places("run"));
  ASSERT_EQ(first.role, InstanceRole::first) << first.error;
  FakeInstanceSocket socket(first.socket_path);

  const struct {
    std::string_view name;
    InstancePlaces places;
  } starts[] = {
      {"same runtime folder", places("run")},
      {"another runtime folder", places("run-elsewhere")},
      {"no runtime folder", instance_places(dir() / "data", std::nullopt, "id")},
      {"the data folder spelled otherwise", instance_places(dir() / "." / "data" / "", dir() / "tmp", "id")},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    EXPECT_EQ(acquire_instance(start.places).role, InstanceRole::second);
    EXPECT_EQ(acquire_instance(start.places).socket_path, first.socket_path);
    std::string received;
    std::thread serves([&] { received = socket.serve_one(true); });
    InstanceCheck next = hand_over_or_take_over(start.places, "hello\n");
    serves.join();
    EXPECT_EQ(next.role, InstanceRole::second);
    ASSERT_TRUE(next.handed_over);
    EXPECT_EQ(received, "hello");
  }
  // Another data folder is another copy, even with the same runtime folder, and listens elsewhere.
  InstanceCheck other = acquire_instance(instance_places(dir() / "data-2", dir() / "run", "id"));
  EXPECT_EQ(other.role, InstanceRole::first) << other.error;
  EXPECT_NE(other.socket_path, first.socket_path);
}

// A killed holder leaves its lock file with its socket address behind; the next start holds the
// folder and replaces that address with its own, or with none when it listens nowhere.
TEST_F(SingleInstance, AnEndedHoldersAddressIsReplaced) {
  {
    InstanceCheck killed = acquire_instance(places("run-old"));
    ASSERT_EQ(killed.role, InstanceRole::first) << killed.error;
  }
  InstanceCheck next = acquire_instance(places("run"));
  ASSERT_EQ(next.role, InstanceRole::first) << next.error;
  EXPECT_EQ(acquire_instance(places("run-old")).socket_path, places("run").socket_path);
  next.lock = InstanceLock();

  InstanceCheck silent = acquire_instance(instance_places(dir() / "data", std::nullopt, "id"));
  ASSERT_EQ(silent.role, InstanceRole::first) << silent.error;
  EXPECT_TRUE(silent.socket_path.empty());
  EXPECT_EQ(acquire_instance(places()).socket_path, std::filesystem::path());
}

// What a second launch reads from a lock file it did not write is only taken as a whole, absolute
// address.
TEST_F(SingleInstance, OnlyAWholeAbsoluteAddressIsRead) {
  const auto lock_path = places().lock_path;
  InstanceCheck holder = acquire_instance(places());
  ASSERT_EQ(holder.role, InstanceRole::first) << holder.error;
  const struct {
    std::string_view name, content, want;
  } cases[] = {
      {"whole", "/run/user/1/id.sock\n", "/run/user/1/id.sock"},
      {"whole, more after it", "/run/x.sock\nrest", "/run/x.sock"},
      {"still being written", "/run/user/1/id.so", ""},
      {"relative", "id.sock\n", ""},
      {"empty line", "\n/run/x.sock\n", ""},
      {"empty", "", ""},
      {"longer than any address", "/" + std::string(8000, 'a') + "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(lock_path, std::ios::binary | std::ios::trunc);
      out << c.content;
    }
    EXPECT_EQ(acquire_instance(places()).socket_path, std::filesystem::path(std::string(c.want)));
  }
}

TEST_F(SingleInstance, LockFileBehindALinkIsRefused) {
  std::filesystem::create_directories(dir() / "data");
  std::filesystem::create_symlink(dir() / "elsewhere", dir() / "data" / "instance.lock");
  InstanceCheck check = acquire_instance(places());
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
  InstanceCheck ending = acquire_instance(places());
  ASSERT_EQ(ending.role, InstanceRole::first);
  // An instance that is ending takes no hand-over (here: the one that reached it before it closed
  // its socket is hung up on), then its lock goes with its process.
  FakeInstanceSocket socket(ending.socket_path);
  std::thread ends([&] {
    EXPECT_EQ(socket.serve_one(false), "hello");
    socket.close();
    ending.lock = InstanceLock();
  });
  InstanceCheck next =
      hand_over_or_take_over(places(), "hello\n", std::chrono::seconds(30), std::chrono::milliseconds(5));
  ends.join();
  EXPECT_EQ(next.role, InstanceRole::first) << next.error;
  EXPECT_FALSE(next.handed_over);
  EXPECT_TRUE(next.lock.valid());
  EXPECT_EQ(acquire_instance(places()).role, InstanceRole::second) << "it holds the lock now";
}

TEST_F(SingleInstance, ASecondLaunchHandsOverToARunningInstance) {
  InstanceCheck running = acquire_instance(places());
  FakeInstanceSocket socket(running.socket_path);
  std::string received;
  std::thread serves([&] { received = socket.serve_one(true); });
  InstanceCheck next = hand_over_or_take_over(places(), "hello\n");
  serves.join();
  EXPECT_EQ(next.role, InstanceRole::second);
  EXPECT_TRUE(next.handed_over);
  EXPECT_FALSE(next.lock.valid());
  EXPECT_EQ(received, "hello");
}

TEST_F(SingleInstance, ASecondLaunchThatNobodyAnswersGivesUpAfterItsWait) {
  InstanceCheck starting = acquire_instance(places());  // holds the lock, listens nowhere
  const auto started = std::chrono::steady_clock::now();
  InstanceCheck next =
      hand_over_or_take_over(places(), "hello\n", std::chrono::milliseconds(200), std::chrono::milliseconds(5));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  EXPECT_EQ(next.role, InstanceRole::second);
  EXPECT_FALSE(next.handed_over);
}

TEST_F(SingleInstance, ALockHeldUntilExitOutlivesItsHolder) {
  int fd = -1;
  {
    InstanceCheck held = acquire_instance(places());
    ASSERT_EQ(held.role, InstanceRole::first);
    fd = held.lock.get();
    hold_until_exit(std::move(held.lock));
  }
  EXPECT_EQ(acquire_instance(places()).role, InstanceRole::second) << "let go before the process ended";
  ::close(fd);  // what the process's end does
  EXPECT_EQ(acquire_instance(places()).role, InstanceRole::first);
}

}  // namespace
}  // namespace brimvale::platform
