// The installed layout (<root>/versions/<version>, <root>/current) and the hand-over to a new
// version: started detached, it waits for the old process to end before it starts up.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <random>
#include <thread>

#include "app_update/app_update.hpp"

extern char** environ;

namespace brimvale::app_update {
namespace {

namespace fs = std::filesystem;

// A process descriptor of `pid`, or -1 with errno set.
int open_process(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits up to `limit` for a process descriptor to report that its process has ended.
bool wait_readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready >= 0 || errno != EINTR) return ready > 0;
  }
}

template <class Done>
bool poll_until(Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::string random_suffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return fmt::format("{:016x}", generator());
}

Result<InstalledCopy> find_installed_copy(const fs::path& program) {
  std::error_code ec;
  const fs::path exe = fs::weakly_canonical(program, ec);
  if (ec || exe.empty()) return fail(std::string(not_installed_text));
  for (fs::path dir = exe.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
    if (dir.parent_path().filename() != "versions") continue;
    const fs::path root = dir.parent_path().parent_path();
    const bool has_current = fs::is_symlink(fs::symlink_status(root / "current", ec));
    if (!fs::exists(fs::symlink_status(dir / manifest_name, ec))) {
      // The layout of an installed copy that lost its manifest: telling the user to rebuild
      // it would be wrong.
      if (has_current) return fail(std::string(no_manifest_text));
      continue;
    }
    auto manifest = read_manifest(dir);
    if (!manifest || fs::weakly_canonical(dir / manifest->entry, ec) != exe) break;
    if (!has_current) break;
    if (::access(root.c_str(), W_OK) != 0 || ::access(dir.parent_path().c_str(), W_OK) != 0)
      return fail(fmt::format("Brimvale is installed in {}, which this user cannot change", root.string()));
    return InstalledCopy{root, dir, std::move(*manifest)};
  }
  return fail(std::string(not_installed_text));
}

Result<std::string> switch_current(const fs::path& root, const std::string& target) {
  const fs::path current = root / "current";
  std::error_code ec;
  const fs::path previous = fs::read_symlink(current, ec);
  if (ec) return fail(fmt::format("the link {} could not be read: {}", current.string(), ec.message()));
  // A new link under a unique name, renamed over the old one: readers see one or the other.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path fresh = root / (".current-" + random_suffix());
    if (::symlink(target.c_str(), fresh.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return fail(fmt::format("the link {} could not be made: {}", fresh.string(), std::strerror(errno)));
    }
    if (::rename(fresh.c_str(), current.c_str()) != 0) {
      const int err = errno;
      ::unlink(fresh.c_str());
      return fail(fmt::format("the link {} could not be switched: {}", current.string(), std::strerror(err)));
    }
    return previous.string();
  }
  return fail("the link current could not be switched: no free temporary name");
}

std::optional<fs::path> running_program() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

Result<void> launch_after_exit(const fs::path& program) {
  const std::string marker = fmt::format("{}={}", restart_env, ::getpid());
  std::vector<std::string> env_texts;
  for (char** e = environ; e && *e; ++e) {
    if (std::string_view(*e).starts_with(std::string(restart_env) + "=")) continue;
    env_texts.emplace_back(*e);
  }
  env_texts.push_back(marker);
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  // A session of its own (it outlives us), default signal handling and an empty mask whatever
  // this thread had, and none of our descriptors beyond the standard three.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  const int rc = ::posix_spawn(&child, path.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(fmt::format("the new version could not be started: {}", std::strerror(rc)));
  return {};
}

bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  if (const int fd = open_process(pid); fd >= 0) {
    const bool ended = wait_readable(fd, limit);
    ::close(fd);
    return ended;
  }
  if (errno == ESRCH) return true;
  // Kernels without process descriptors: look every 20 ms.
  return poll_until([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, limit);
}

void wait_for_replaced_program(std::chrono::milliseconds limit) {
  const char* value = std::getenv(restart_env);
  if (!value) return;
  const std::string text = value;
  ::unsetenv(restart_env);
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 1) return;
  // Only our parent is waited for: while it runs its id cannot belong to anyone else, and once
  // it has ended we have been handed to another parent and there is nothing to wait for.
  if (::getppid() != pid) return;
  if (const int fd = open_process(pid); fd >= 0) {
    if (::getppid() == pid) wait_readable(fd, limit);  // still the same process once opened
    ::close(fd);
    return;
  }
  poll_until([pid] { return ::getppid() != pid; }, limit);
}

}  // namespace brimvale::app_update
