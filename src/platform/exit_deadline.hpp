// A last resort for the program's end: once it has decided to exit, nothing it waits for may keep
// the process (and its single-instance lock) alive for long.
#pragma once

#include <chrono>
#include <functional>

namespace brimvale::platform {

// Ends the process with `exit_code` after `budget` unless it has ended by itself before. The store
// work is stopped and the window is gone by the time this is armed; what is left to wait for is
// work no one can cut short (a host-name lookup hanging in the system, an unpack of many files).
// Committed database writes are safe either way; `on_expiry` (say, a log line) runs first, on the
// deadline's own thread. Any thread; arm it once.
void exit_after(std::chrono::milliseconds budget, int exit_code, std::function<void()> on_expiry = {});

}  // namespace brimvale::platform
