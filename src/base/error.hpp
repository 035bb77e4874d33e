// The project's own exception type: carries where the failure was raised, for the crash record.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace brimvale {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}

  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

}  // namespace brimvale
