// Tests of the logind power request against a private D-Bus daemon with a fake logind.
#include "platform/power_request.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace brimvale::platform {
namespace {

namespace fs = std::filesystem;

// Answers org.freedesktop.login1.Manager.Inhibit on a bus with the write end of a fresh
// pipe and keeps the read end: the read end sees its end of file once every copy of
// the handed-out descriptor has been closed, which is how logind notices a release.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address) {
    EXPECT_GE(sd_bus_new(&bus_), 0);
    EXPECT_GE(sd_bus_set_address(bus_, address.c_str()), 0);
    EXPECT_GE(sd_bus_set_bus_client(bus_, 1), 0);
    EXPECT_GE(sd_bus_start(bus_), 0);
    EXPECT_GE(sd_bus_add_object_vtable(bus_, &slot_, "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", vtable, this),
              0);
    EXPECT_GE(sd_bus_request_name(bus_, "org.freedesktop.login1", 0), 0);
    thread_ = std::thread([this] { serve(); });
  }

  ~FakeLogind() {
    stop_ = true;
    thread_.join();
    sd_bus_slot_unref(slot_);
    sd_bus_flush_close_unref(bus_);
    for (const Call& call : calls_) ::close(call.read_end);
  }

  struct Call {
    std::array<std::string, 4> args;
    int read_end;
  };

  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void serve() {
    while (!stop_) {
      int r = sd_bus_process(bus_, nullptr);
      if (r > 0) continue;
      if (r < 0) break;
      sd_bus_wait(bus_, 50'000);  // wakes up to look at stop_
    }
  }

  static int on_inhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(userdata);
    const char *what, *who, *why, *mode;
    int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
    if (r < 0) return r;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(Call{{what, who, why, mode}, ends[0]});
    }
    r = sd_bus_reply_method_return(m, "h", ends[1]);  // the reply sends a copy
    ::close(ends[1]);
    return r;
  }

  static constexpr sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", on_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::vector<Call> calls_;
  std::thread thread_;
};

// Whether the pipe's write ends are all closed, waiting up to timeout_ms for it.
bool released(int read_end, int timeout_ms) {
  pollfd p{read_end, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char byte;
  return read(read_end, &byte, 1) == 0;
}

// A fresh temporary folder per test, the system bus address pointed into it (and put
// back afterwards), and on request a private bus daemon listening there.
class LogindPowerRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "brimvale-power-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    if (const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS")) saved_address_ = old;
    address_ = "unix:path=" + (folder_ / "bus").string();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }

  void TearDown() override {
    if (daemon_pid_ > 0) {
      kill(daemon_pid_, SIGTERM);
      waitpid(daemon_pid_, nullptr, 0);
    }
    if (saved_address_) {
      setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_address_->c_str(), 1);
    } else {
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Starts dbus-daemon on the address; false when it is not installed. A daemon that
  // does not come up fails the test, with what it wrote.
  bool start_bus() {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) return false;
    const fs::path config = folder_ / "bus.conf";
    std::ofstream(config) << "<busconfig>\n"
                          << "  <type>custom</type>\n"
                          << "  <listen>" << address_ << "</listen>\n"
                          << "  <auth>EXTERNAL</auth>\n"
                          << "  <policy context=\"default\">\n"
                          << "    <allow user=\"*\"/>\n"
                          << "    <allow own=\"*\"/>\n"
                          << "    <allow send_destination=\"*\"/>\n"
                          << "    <allow receive_sender=\"*\"/>\n"
                          << "  </policy>\n"
                          << "</busconfig>\n";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe for dbus-daemon: " << std::strerror(errno);
      return true;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string log = (folder_ / "bus.log").string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::string config_arg = "--config-file=" + config.string();
    char* argv[] = {const_cast<char*>("dbus-daemon"), config_arg.data(), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address=1"), nullptr};
    int rc = posix_spawn(&daemon_pid_, "/usr/bin/dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      daemon_pid_ = -1;
      ::close(out[0]);
      ADD_FAILURE() << "dbus-daemon could not be run: " << std::strerror(rc);
      return true;
    }
    // The daemon prints its address once it listens.
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.empty()) {
      std::ifstream written(log);
      ADD_FAILURE() << "dbus-daemon did not start:\n" << written.rdbuf();
    }
    return true;
  }

  fs::path folder_;
  std::string address_;
  std::optional<std::string> saved_address_;
  pid_t daemon_pid_ = -1;
};

TEST_F(LogindPowerRequestTest, HoldTakesOneInhibitorAndReleaseClosesIt) {
  if (!start_bus()) GTEST_SKIP() << "dbus-daemon is not available";
  FakeLogind logind(address_);
  int failures = 0;
  auto power = create_logind_power_request([&](const std::string&) { ++failures; });

  EXPECT_TRUE(power->hold());
  EXPECT_TRUE(power->hold());  // already held: no second inhibitor
  ASSERT_EQ(logind.calls().size(), 1u);
  const FakeLogind::Call first = logind.calls()[0];
  EXPECT_EQ(first.args,
            (std::array<std::string, 4>{"sleep", "Brimvale", "Connected to a game server", "block"}));
  EXPECT_FALSE(released(first.read_end, 0));

  power->release();
  EXPECT_TRUE(released(first.read_end, 10'000));

  EXPECT_TRUE(power->hold());
  ASSERT_EQ(logind.calls().size(), 2u);
  const int second = logind.calls()[1].read_end;
  power.reset();  // dropping the request gives the inhibitor back too
  EXPECT_TRUE(released(second, 10'000));
  EXPECT_EQ(failures, 0);
}

TEST_F(LogindPowerRequestTest, FailuresAreReportedOnceAndNeverThrow) {
  struct Case {
    const char* name;
    bool bus;
  };
  for (const Case c : {Case{"no system bus", false}, Case{"bus without logind", true}}) {
    SCOPED_TRACE(c.name);
    if (c.bus && !start_bus()) GTEST_SKIP() << "dbus-daemon is not available";
    std::vector<std::string> failures;
    auto power = create_logind_power_request([&](const std::string& cause) { failures.push_back(cause); });

    // Written once, but every failed hold answers its cause, for the user to read.
    std::vector<std::string> answered;
    EXPECT_NO_THROW({
      for (int i = 0; i < 3; ++i) {
        Result<void> held = power->hold();
        EXPECT_FALSE(held);
        if (!held) answered.push_back(held.error());
        if (i != 1) power->release();
      }
    });
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_FALSE(failures[0].empty());
    EXPECT_EQ(answered, std::vector<std::string>(3, failures[0]));
  }
}

}  // namespace
}  // namespace brimvale::platform
