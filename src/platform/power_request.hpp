// Keeping the computer from going to sleep while a server is connected.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace brimvale::platform {

// One request to the operating system to stay awake (the display may still turn off).
// An implementation is driven from one thread only, the keep-awake thread; it is not
// safe to call from two threads. Neither call should throw: failures are reported by
// the implementation itself and the program goes on without the request.
class PowerRequest {
 public:
  virtual ~PowerRequest() = default;

  // Takes the request; a call while it is already held keeps it. Succeeds when the request is
  // held now; otherwise fails with the cause in a few words ("no system bus (...)", or what the
  // system answered), for the user to read after "Could not keep this PC awake: ".
  virtual Result<void> hold() = 0;
  // Gives the request back; a call while it is not held does nothing.
  virtual void release() = 0;
};

// Linux: a systemd-logind "sleep" inhibitor in "block" mode, taken over the system
// D-Bus. The bus is opened lazily on the first hold(); a missing bus or a refused
// call is reported once per object (so once per run, as the program makes one) as a
// warning "Could not keep the PC awake: <cause>"; later holds try again without
// writing it again, and each failed hold still answers its cause. The inhibitor lasts
// as long as its file descriptor is open: release() and the destructor close it.
std::shared_ptr<PowerRequest> create_logind_power_request();

// Same, but the one failure report goes to on_failure (with the cause only) instead
// of the log; on_failure runs on the thread that calls hold().
std::shared_ptr<PowerRequest> create_logind_power_request(
    std::function<void(const std::string& cause)> on_failure);

}  // namespace brimvale::platform
