// The machine name from the environment or the host name.
#include "app/machine_name.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/unicode.hpp"

namespace brimvale {

namespace {

// A null or non-UTF-8 value gives an empty string, as a blank one does after trimming, so the
// caller moves on to the next source.
std::string usable_name(const char* value) {
  if (!value || !platform::is_valid_utf8(value)) return {};
  return platform::trim_unicode(value);
}

}  // namespace

std::string choose_machine_name(const char* computer_name, const char* host_name) {
  if (auto name = usable_name(computer_name); !name.empty()) return name;
  if (auto name = usable_name(host_name); !name.empty()) return name;
  return "this PC";
}

std::string machine_name() {
  char host[256] = {};
  // One byte less than the buffer is passed, so the zeroed last byte always ends the string even
  // when the name is cut short; a failed call passes null.
  const bool have_host = ::gethostname(host, sizeof host - 1) == 0;
  return choose_machine_name(std::getenv("COMPUTERNAME"), have_host ? host : nullptr);
}

}  // namespace brimvale
