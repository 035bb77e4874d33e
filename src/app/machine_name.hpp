// The machine name the recorder reports as its host.
#pragma once

#include <string>

namespace brimvale {

// COMPUTERNAME trimmed of Unicode white space, else the host name (the Linux stand-in), else
// "this PC". Never empty.
std::string machine_name();

// The choice machine_name makes: `computer_name` trimmed, unless it is null (unset), not valid
// UTF-8 or blank; then `host_name` by the same rule; then "this PC". Pure.
std::string choose_machine_name(const char* computer_name, const char* host_name);

}  // namespace brimvale
