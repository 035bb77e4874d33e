// The systemd-logind sleep inhibitor behind PowerRequest on Linux.
#include "platform/power_request.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "log/log.hpp"

namespace brimvale::platform {
namespace {

// Holds at most one logind inhibitor, as the descriptor in fd_; bus_ stays open between holds and
// is reopened only after it breaks, and reported_ lets on_failure run at most once for the object.
class LogindPowerRequest final : public PowerRequest {
 public:
  explicit LogindPowerRequest(std::function<void(const std::string&)> on_failure)
      : on_failure_(std::move(on_failure)) {}

  // release() runs first so the descriptor closes, ending the inhibitor, before the bus connection
  // is flushed and closed.
  ~LogindPowerRequest() override {
    release();
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }

  LogindPowerRequest(const LogindPowerRequest&) = delete;
  LogindPowerRequest& operator=(const LogindPowerRequest&) = delete;

  Result<void> hold() override {
    if (fd_ >= 0) return {};
    std::string cause = take_inhibitor();
    // Success is judged by fd_ and not by the returned text, and an empty cause without a
    // descriptor still gets words, so a failed hold always answers a readable cause.
    if (fd_ >= 0) return {};
    if (cause.empty()) cause = "logind gave no reason";
    report_once(cause);
    return fail(std::move(cause));
  }

  void release() override {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
  }

 private:
  // Returns an empty text on success, else the cause of the failure.
  std::string take_inhibitor() {
    if (bus_ == nullptr) {
      int r = sd_bus_open_system(&bus_);
      if (r < 0) {
        // Keeps bus_ null after a failed open, so the next hold tries to open the system bus
        // again.
        bus_ = nullptr;
        return fmt::format("no system bus ({})", errno_text(r));
      }
    }

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "sleep",
                               "Brimvale", "Connected to a game server", "block");
    if (r < 0) {
      std::string cause = error.message != nullptr ? error.message : errno_text(r);
      sd_bus_error_free(&error);
      // Only a connection that is no longer open is dropped; a refusal from logind on a live bus
      // keeps it.
      drop_bus_if_broken();
      return cause;
    }
    sd_bus_error_free(&error);

    int reply_fd = -1;
    r = sd_bus_message_read(reply, "h", &reply_fd);
    std::string cause;
    if (r < 0) {
      cause = fmt::format("unexpected reply from logind ({})", errno_text(r));
    } else {
      // The reply owns its descriptor and closes it when freed.
      fd_ = ::fcntl(reply_fd, F_DUPFD_CLOEXEC, 3);
      // The duplicate is taken at descriptor 3 or above with close-on-exec, and it outlives the
      // reply freed below; on failure fd_ stays -1 and errno is negated to suit errno_text.
      if (fd_ < 0) cause = errno_text(-errno);
    }
    sd_bus_message_unref(reply);
    return cause;
  }

  // A connection that has gone away is dropped so that the next hold reconnects.
  void drop_bus_if_broken() {
    if (bus_ != nullptr && sd_bus_is_open(bus_) <= 0) {
      sd_bus_flush_close_unref(bus_);
      bus_ = nullptr;
    }
  }

  void report_once(const std::string& cause) {
    if (reported_) return;
    reported_ = true;
    if (on_failure_) on_failure_(cause);
  }

  // sd-bus reports failures as negative errno values; negating gives the code system_category
  // expects, so r = -2 yields the text for ENOENT.
  static std::string errno_text(int negative_errno) {
    return std::system_category().message(-negative_errno);
  }

  std::function<void(const std::string&)> on_failure_;
  sd_bus* bus_ = nullptr;
  int fd_ = -1;
  bool reported_ = false;
};

// The default on_failure, used by the overload that takes none.
void warn_power_failure(const std::string& cause) {
  log::warn("brimvale_lib::desktop", "Could not keep the PC awake: {}", cause);
}

}  // namespace

std::shared_ptr<PowerRequest> create_logind_power_request() {
  return create_logind_power_request(warn_power_failure);
}

std::shared_ptr<PowerRequest> create_logind_power_request(
    std::function<void(const std::string& cause)> on_failure) {
  return std::make_shared<LogindPowerRequest>(std::move(on_failure));
}

}  // namespace brimvale::platform
