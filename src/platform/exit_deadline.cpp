// A deadline thread that ends the process if its normal end takes too long.
#include "platform/exit_deadline.hpp"

#include <cstdlib>
#include <exception>
#include <thread>

namespace brimvale::platform {

void exit_after(std::chrono::milliseconds budget, int exit_code, std::function<void()> on_expiry) {
  // Detached: a process that ends in time takes the thread with it.
  std::thread([budget, exit_code, on_expiry = std::move(on_expiry)] {
    std::this_thread::sleep_for(budget);
    try {
      if (on_expiry) on_expiry();
    } catch (...) {
      // Ending is what matters now.
    }
    // No destructors and no atexit handlers: they are what the process was stuck in.
    std::_Exit(exit_code);
  }).detach();
}

}  // namespace brimvale::platform
