// The machine name the recorder reports as its host.
#pragma once

#include <string>

namespace brimvale {

// COMPUTERNAME trimmed of Unicode white space, else the host name (the Linux stand-in), else
// "this PC". Never empty.
std::string machine_name();

}  // namespace brimvale
