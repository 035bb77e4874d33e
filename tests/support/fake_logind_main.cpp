// A stand-in for systemd-logind on a private bus, for the end-to-end tests: it owns
// org.freedesktop.login1 on the bus at argv[1] and answers Manager.Inhibit with a descriptor, as
// logind does. It prints one line per event: "READY" once it owns the name, "INHIBIT <what> <who>
// <mode>" per request, and "RELEASED" when every copy of a handed-out descriptor has been closed
// (which is how logind notices that an inhibitor ends). Ends on SIGTERM or when the bus goes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

volatile sig_atomic_t stopping = 0;
std::vector<int> held;  // read ends of the descriptors handed out and not yet released

void say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int on_inhibit(sd_bus_message* m, void*, sd_bus_error*) {
  const char *what, *who, *why, *mode;
  int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
  if (r < 0) return r;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
  held.push_back(ends[0]);
  std::printf("INHIBIT %s %s %s\n", what, who, mode);
  std::fflush(stdout);
  r = sd_bus_reply_method_return(m, "h", ends[1]);  // the reply sends a copy
  ::close(ends[1]);
  return r;
}

constexpr sd_bus_vtable vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", on_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Says RELEASED for each held descriptor whose every write end has been closed.
void note_releases() {
  for (auto it = held.begin(); it != held.end();) {
    pollfd p{*it, POLLIN, 0};
    char byte;
    if (poll(&p, 1, 0) > 0 && read(*it, &byte, 1) == 0) {
      ::close(*it);
      it = held.erase(it);
      say("RELEASED");
    } else {
      ++it;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <bus address>\n", argv[0]);
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = [](int) { stopping = 1; };
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  sd_bus* bus = nullptr;
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, argv[1]);
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r >= 0)
    r = sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", vtable,
                                 nullptr);
  if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.login1", 0);
  if (r < 0) {
    std::fprintf(stderr, "fake logind: %s\n", std::strerror(-r));
    return 1;
  }
  say("READY");
  while (!stopping) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    note_releases();
    sd_bus_wait(bus, 50'000);  // wakes up to look at the descriptors and at stopping
  }
  for (int fd : held) ::close(fd);
  sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus);
  return 0;
}
