// The shell of the fake-service programs: signals, the port line and the command loop on stdin.
#include "support/scripted_program.hpp"

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace brimvale::test {
namespace {

// Every write to std::cout takes this lock, so the signal thread's flush and exit wait for any
// answer line in progress and never cut one in half.
std::mutex out_mutex;

}  // namespace

void exit_on_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // The mask is set on the calling thread before the waiter starts, so SIGTERM and SIGINT stay
  // pending until sigwait in the detached thread takes them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int number = 0;
    sigwait(&signals, &number);
    std::lock_guard lock(out_mutex);
    std::cout.flush();
    // _Exit runs no atexit handlers or static destructors. The flush just above is therefore what
    // delivers buffered output, and the lock is still held, so the loop cannot start another line.
    std::_Exit(0);
  }).detach();
}

void serve_stdin(std::uint16_t port, const std::function<nlohmann::json(const nlohmann::json&)>& run) {
  {
    std::lock_guard lock(out_mutex);
    std::cout << "PORT " << port << std::endl;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    // A line of only spaces, tabs or carriage returns gets no answer at all, not even an error
    // line.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    nlohmann::json answer;
    try {
      answer = run(nlohmann::json::parse(line));
    } catch (const std::exception& e) {
      answer = {{"ok", false}, {"error", e.what()}};
    }
    std::lock_guard lock(out_mutex);
    std::cout << answer.dump() << std::endl;
  }
}

}  // namespace brimvale::test
