// Single-instance guard: flock on a lock file; the hand-over client speaks to the local socket.
#include "platform/single_instance.hpp"

#include <cerrno>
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

#include "platform/strict_json.hpp"

namespace brimvale::platform {

InstanceCheck acquire_instance(const std::filesystem::path& dir, const std::string& identifier) {
  InstanceCheck check;
  check.socket_path = dir / (identifier + ".sock");
  const auto lock_path = dir / (identifier + ".lock");
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    check.error = fmt::format("Could not open {}: {}", lock_path.string(), std::strerror(errno));
    return check;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    check.role = InstanceRole::first;
    check.lock = InstanceLock(fd);
    return check;
  }
  int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) {
    check.role = InstanceRole::second;
  } else {
    check.error = fmt::format("Could not lock {}: {}", lock_path.string(), std::strerror(err));
  }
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

InstanceCheck hand_over_or_take_over(const std::filesystem::path& dir, const std::string& identifier,
                                     const std::string& message, std::chrono::milliseconds wait,
                                     std::chrono::milliseconds delay, std::chrono::milliseconds ack_timeout) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const auto socket_path = dir / (identifier + ".sock");
  for (;;) {
    if (int fd = connect_once(socket_path); fd >= 0) {
      const Exchange outcome = exchange(fd, message, ack_timeout);
      ::close(fd);
      if (outcome != Exchange::dropped) {
        InstanceCheck check;
        check.role = InstanceRole::second;
        check.socket_path = socket_path;
        check.handed_over = outcome == Exchange::taken;
        return check;
      }
    }
    // Nobody took it: an instance that is ending closed its socket first and lets go of the lock
    // when its process is gone.
    InstanceCheck check = acquire_instance(dir, identifier);
    if (check.role != InstanceRole::second || std::chrono::steady_clock::now() >= deadline) return check;
    std::this_thread::sleep_for(delay);
  }
}

}  // namespace brimvale::platform
