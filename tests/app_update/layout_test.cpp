// The installed layout, the switch of current, and the hand-over to a new version.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app_update/app_update.hpp"
#include "support/fake_update_feed.hpp"
#include "support/sandbox.hpp"

namespace brimvale::app_update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// <root>/versions/<version>/{manifest.json, bin/brimvale} and <root>/current.
fs::path make_version(const fs::path& root, const std::string& version) {
  const fs::path dir = root / "versions" / version;
  fs::create_directories(dir / "bin");
  test::write_file(dir / manifest_name, R"({"version":")" + version + R"(","entry":"bin/brimvale"})");
  test::write_file(dir / "bin/brimvale", "#!/bin/sh\n");
  fs::permissions(dir / "bin/brimvale", static_cast<fs::perms>(0755));
  return dir / "bin/brimvale";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

class LayoutTest : public test::Sandbox {};

TEST_F(LayoutTest, FindsTheInstalledCopyOfTheRunningProgram) {
  const fs::path root = dir() / "opt/brimvale";
  const fs::path program = make_version(root, "0.9.4");
  fs::create_directory_symlink("versions/0.9.4", root / "current");

  const auto found = find_installed_copy(program);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->root, root);
  EXPECT_EQ(found->version_dir, root / "versions/0.9.4");
  EXPECT_EQ(found->manifest.version, "0.9.4");
  // Started through the link, it is the same copy.
  const auto through_link = find_installed_copy(root / "current/bin/brimvale");
  ASSERT_TRUE(through_link) << through_link.error();
  EXPECT_EQ(through_link->version_dir, root / "versions/0.9.4");
}

TEST_F(LayoutTest, AnythingElseCanOnlyBeRebuilt) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& root)> make;  // returns the program
  };
  const Case cases[] = {
      {"build folder",
       [](const fs::path& root) {
         fs::create_directories(root / "build/src");
         test::write_file(root / "build/src/brimvale", "x");
         return root / "build/src/brimvale";
       }},
      {"no link current", [](const fs::path& root) { return make_version(root, "0.9.4"); }},
      {"current is a folder",
       [](const fs::path& root) {
         fs::create_directories(root / "current");
         return make_version(root, "0.9.4");
       }},
      {"manifest names another program",
       [](const fs::path& root) {
         make_version(root, "0.9.4");
         fs::create_directory_symlink("versions/0.9.4", root / "current");
         test::write_file(root / "versions/0.9.4/bin/other", "#!/bin/sh\n");
         return root / "versions/0.9.4/bin/other";
       }},
      {"folder not under versions",
       [](const fs::path& root) {
         const fs::path program = make_version(root, "0.9.4");
         fs::rename(root / "versions", root / "releases");
         fs::create_directory_symlink("releases/0.9.4", root / "current");
         return root / "releases/0.9.4/bin/brimvale";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir() / c.name;
    const auto found = find_installed_copy(c.make(root));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), not_installed_text);
  }
}

TEST_F(LayoutTest, AnInstalledCopyWithoutItsManifestIsToldToReinstall) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> damage;
    std::string_view want;
  };
  const Case cases[] = {
      {"manifest removed", [](const fs::path& root) { fs::remove(root / "versions/0.9.4" / manifest_name); },
       no_manifest_text},
      {"manifest turned into a folder",
       [](const fs::path& root) {
         fs::remove(root / "versions/0.9.4" / manifest_name);
         fs::create_directory(root / "versions/0.9.4" / manifest_name);
       },
       not_installed_text},
      {"manifest removed and no link current",
       [](const fs::path& root) {
         fs::remove(root / "versions/0.9.4" / manifest_name);
         fs::remove(root / "current");
       },
       not_installed_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir() / c.name;
    const fs::path program = make_version(root, "0.9.4");
    fs::create_directory_symlink("versions/0.9.4", root / "current");
    c.damage(root);
    const auto found = find_installed_copy(program);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), c.want);
  }
}

TEST_F(LayoutTest, SwitchesCurrentInOneStepAndCanSwitchBack) {
  const fs::path root = dir();
  make_version(root, "0.9.4");
  make_version(root, "0.9.5");
  fs::create_directory_symlink("versions/0.9.4", root / "current");

  const auto previous = switch_current(root, "versions/0.9.5");
  ASSERT_TRUE(previous) << previous.error();
  EXPECT_EQ(*previous, "versions/0.9.4");
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.9.5");
  ASSERT_TRUE(switch_current(root, *previous));
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.9.4");
  // No temporary link is left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"current", "versions"}));

  fs::remove(root / "current");
  EXPECT_FALSE(switch_current(root, "versions/0.9.5"));
}

TEST_F(LayoutTest, LaunchedProgramRunsInItsOwnSessionAndKnowsWhomToWaitFor) {
  const fs::path marker = dir() / "marker";
  const fs::path program = dir() / "next";
  // The session id is field 6 of /proc/<pid>/stat.
  test::write_file(program, "#!/bin/sh\nset -- $(cat /proc/$$/stat)\necho \"$" + std::string(restart_env) +
                                " $$ $6\" > " + marker.string() + ".tmp\nmv " + marker.string() + ".tmp " +
                                marker.string() + "\n");
  fs::permissions(program, static_cast<fs::perms>(0755));
  ASSERT_TRUE(launch_after_exit(program));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  std::istringstream seen(read_text(marker));
  pid_t waits_for = 0, pid = 0, session = 0;
  seen >> waits_for >> pid >> session;
  EXPECT_EQ(waits_for, ::getpid());
  EXPECT_EQ(session, pid);

  const auto missing = launch_after_exit(dir() / "no-such-program");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("the new version could not be started: ")) << missing.error();
}

TEST_F(LayoutTest, NewVersionWaitsUntilTheOldProcessHasEnded) {
  // old: waits for the test's word, then ends. new (started by old): waits for old, then reports.
  int to_old[2], from_new[2];
  ASSERT_EQ(::pipe(to_old), 0);
  ASSERT_EQ(::pipe(from_new), 0);
  const pid_t old_pid = ::fork();
  ASSERT_GE(old_pid, 0);
  if (old_pid == 0) {
    ::close(to_old[1]);
    ::close(from_new[0]);
    if (::fork() == 0) {
      ::close(to_old[0]);
      ::setenv(restart_env, std::to_string(::getppid()).c_str(), 1);
      const auto started = std::chrono::steady_clock::now();
      wait_for_replaced_program(20s);
      const char report = std::chrono::steady_clock::now() - started < 15s && !std::getenv(restart_env) ? 'y' : 'n';
      [[maybe_unused]] auto n = ::write(from_new[1], &report, 1);
      ::_exit(0);
    }
    char word;
    [[maybe_unused]] auto n = ::read(to_old[0], &word, 1);
    ::_exit(0);
  }
  ::close(to_old[0]);
  ::close(from_new[1]);

  pollfd p{from_new[0], POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 300), 0) << "the new version went on while the old one still ran";
  ::close(to_old[1]);  // the old one ends
  int status = 0;
  ::waitpid(old_pid, &status, 0);
  char report = 0;
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  ASSERT_EQ(::read(from_new[0], &report, 1), 1);
  EXPECT_EQ(report, 'y');
  ::close(from_new[0]);
}

TEST(RestartWait, IgnoresAProcessThatIsNotOurParent) {
  test::ScopedEnv env(restart_env, std::to_string(::getpid()).c_str());
  const auto started = std::chrono::steady_clock::now();
  wait_for_replaced_program(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(std::getenv(restart_env), nullptr);
  EXPECT_TRUE(wait_for_exit(999999999, 10ms)) << "no such process";
}

}  // namespace
}  // namespace brimvale::app_update
