// Single-instance guard: flock on the data folder's lock file, which also names the holder's
// socket; the hand-over client speaks to that socket.
#include "platform/single_instance.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/folders.hpp"
#include "platform/strict_json.hpp"

namespace brimvale::platform {

namespace {

// The longest socket address a lock file may name (a socket address is far shorter).
constexpr std::size_t max_recorded_address = 4096;

// FNV-1a: a name that stays the same for one data folder from run to run, so that a crashed
// instance's socket is replaced by the next one rather than left beside it.
std::uint64_t folder_hash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// The socket address written by the lock holder: one absolute path ending with a line break (a
// text without it is still being written, or is not ours). Empty when there is none.
std::filesystem::path read_recorded_address(int fd) {
  char buffer[max_recorded_address];
  ssize_t n;
  do {
    n = ::pread(fd, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return {};
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  const auto end = text.find('\n');
  if (end == std::string_view::npos || end == 0 || text[0] != '/') return {};
  return std::filesystem::path(std::string(text.substr(0, end)));
}

// Replaces the lock file's content with `socket_path` (nothing when empty). Returns why it failed.
std::optional<std::string> record_address(int fd, const std::filesystem::path& lock_path,
                                          const std::filesystem::path& socket_path) {
  const std::string text = socket_path.empty() ? std::string() : socket_path.string() + "\n";
  if (::ftruncate(fd, 0) != 0 ||
      (!text.empty() && ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))) {
    return fmt::format("Could not write {}: {}", lock_path.string(), std::strerror(errno));
  }
  return std::nullopt;
}

}  // namespace

InstancePlaces instance_places(const std::filesystem::path& data_dir,
                               const std::optional<std::filesystem::path>& runtime_dir,
                               std::string_view identifier) {
  InstancePlaces places;
  places.lock_path = data_dir / "instance.lock";
  if (runtime_dir) {
    places.socket_path =
        *runtime_dir / fmt::format("{}-{:016x}.sock", identifier, folder_hash(data_dir.lexically_normal().string()));
  }
  return places;
}

InstanceCheck acquire_instance(const InstancePlaces& places) {
  InstanceCheck check;
  const auto& lock_path = places.lock_path;
  if (auto err = ensure_private_dir(lock_path.parent_path())) {
    check.error = *err;
    return check;
  }
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    check.error = fmt::format("Could not open {}: {}", lock_path.string(), std::strerror(errno));
    return check;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    check.role = InstanceRole::first;
    check.lock = InstanceLock(fd);
    check.socket_path = places.socket_path;
    // What an ended holder wrote is replaced at once: nobody must be sent to its old socket.
    if (auto err = record_address(fd, lock_path, places.socket_path)) check.error = *err;
    return check;
  }
  int err = errno;
  if (err == EWOULDBLOCK) {
    check.role = InstanceRole::second;
    check.socket_path = read_recorded_address(fd);
  } else {
    check.error = fmt::format("Could not lock {}: {}", lock_path.string(), std::strerror(err));
  }
  ::close(fd);
  return check;
}

void hold_until_exit(InstanceLock lock) noexcept { (void)lock.release(); }

std::string handover_message(const std::string& cwd, const std::vector<std::string>& args) {
  nlohmann::json message{{"args", args}, {"cwd", cwd}};
  return write_json(message) + "\n";
}

namespace {

int connect_once(const std::filesystem::path& socket_path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

enum class Exchange {
  taken,      // the first instance answered
  dropped,    // the connection ended without an answer: the listener went away meanwhile
  no_answer,  // nothing within the time allowed
};

// Sends the hand-over on the connected `fd` and waits up to `ack_timeout` for the answer.
Exchange exchange(int fd, const std::string& message, std::chrono::milliseconds ack_timeout) {
  if (!send_all(fd, message)) return Exchange::dropped;
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(ack_timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return Exchange::no_answer;
  char ack = 0;
  return ready > 0 && ::recv(fd, &ack, 1, 0) == 1 ? Exchange::taken : Exchange::dropped;
}

}  // namespace

bool hand_over(const std::filesystem::path& socket_path, const std::string& message, int tries,
               std::chrono::milliseconds delay, std::chrono::milliseconds ack_timeout) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(delay);
    int fd = connect_once(socket_path);
    if (fd < 0) continue;
    const bool taken = exchange(fd, message, ack_timeout) == Exchange::taken;
    ::close(fd);
    return taken;
  }
  return false;
}

InstanceCheck hand_over_or_take_over(const InstancePlaces& places, const std::string& message,
                                     std::chrono::milliseconds wait, std::chrono::milliseconds delay,
                                     std::chrono::milliseconds ack_timeout) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The holder's address is read afresh each time: it writes it just after taking the lock.
    InstanceCheck check = acquire_instance(places);
    if (check.role != InstanceRole::second) return check;
    if (!check.socket_path.empty()) {
      if (int fd = connect_once(check.socket_path); fd >= 0) {
        const Exchange outcome = exchange(fd, message, ack_timeout);
        ::close(fd);
        if (outcome != Exchange::dropped) {
          check.handed_over = outcome == Exchange::taken;
          return check;
        }
      }
    }
    // Nobody took it: an instance that is ending closed its socket first and lets go of the lock
    // when its process is gone; one that is starting listens within moments.
    if (std::chrono::steady_clock::now() >= deadline) return check;
    std::this_thread::sleep_for(delay);
  }
}

}  // namespace brimvale::platform
