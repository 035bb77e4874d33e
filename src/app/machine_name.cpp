// The machine name from the environment or the host name.
#include "app/machine_name.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/unicode.hpp"

namespace brimvale {

namespace {

std::string usable_name(const char* value) {
  if (!value || !platform::is_valid_utf8(value)) return {};
  return platform::trim_unicode(value);
}

}  // namespace

std::string machine_name() {
  if (auto name = usable_name(std::getenv("COMPUTERNAME")); !name.empty()) return name;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    if (auto name = usable_name(host); !name.empty()) return name;
  }
  return "this PC";
}

}  // namespace brimvale
