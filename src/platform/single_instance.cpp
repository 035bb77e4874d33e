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

}  // namespace

bool hand_over(const std::filesystem::path& socket_path, const std::string& message, int tries,
               std::chrono::milliseconds delay, std::chrono::milliseconds ack_timeout) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(delay);
    int fd = connect_once(socket_path);
    if (fd < 0) continue;
    bool taken = false;
    if (send_all(fd, message)) {
      pollfd p{fd, POLLIN, 0};
      int ready;
      do {
        ready = ::poll(&p, 1, static_cast<int>(ack_timeout.count()));
      } while (ready < 0 && errno == EINTR);
      char ack = 0;
      taken = ready > 0 && ::recv(fd, &ack, 1, 0) == 1;
    }
    ::close(fd);
    return taken;
  }
  return false;
}

}  // namespace brimvale::platform
