// The clock and machine-name helpers of the shared application object.
#include "app/server_app.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/unicode.hpp"

namespace brimvale {

// A clock set before 1970 gives 0 instead of a negative time; duration_cast drops the fractional
// second, so 12.9 s since the epoch gives 12.
std::int64_t now_unix() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

namespace {

std::string usable_name(const char* value) {
  if (!value || !platform::is_valid_utf8(value)) return {};
  return platform::trim_unicode(value);
}

}  // namespace

// COMPUTERNAME is tried first, then the host name, then "this PC"; a value that is unset, not
// valid UTF-8 or blank after trimming falls through to the next.
std::string machine_name() {
  if (auto name = usable_name(std::getenv("COMPUTERNAME")); !name.empty()) return name;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    if (auto name = usable_name(host); !name.empty()) return name;
  }
  return "this PC";
}

}  // namespace brimvale
