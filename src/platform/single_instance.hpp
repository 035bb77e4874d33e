// Single-instance guard, Linux form: an exclusive lock file and a local socket in the runtime folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"

namespace brimvale::platform {

// Holds the instance lock for as long as it lives (the kernel drops it when the process ends,
// so a crashed instance never blocks the next start).
using InstanceLock = UniqueFd;

enum class InstanceRole { first, second, failed };

struct InstanceCheck {
  InstanceRole role = InstanceRole::failed;
  InstanceLock lock;                  // held when role is first
  std::filesystem::path socket_path;  // where the first instance listens
  std::string error;                  // when role is failed
  bool handed_over = false;           // role second: the first instance took the hand-over
};

// Takes "<identifier>.lock" in `dir` without blocking. Of two simultaneous starts exactly one
// gets role first. The lock file is opened without following links.
InstanceCheck acquire_instance(const std::filesystem::path& dir, const std::string& identifier);

// Keeps `lock` until the process ends: the kernel lets go of it then, after every clean-up at
// exit (the runtime's threads and the store work they finish), so that a new start never takes
// over while this process still works on the database.
void hold_until_exit(InstanceLock lock) noexcept;

// A second launch (acquire_instance gave role second): hands `message` over to the first
// instance when it takes it; when nobody takes it (the first instance is ending and no longer
// listens, or is still starting and does not listen yet), takes the lock once the first instance
// lets go of it. Tries both every `delay` until `wait` has passed. Returns role first with the
// lock, as acquire_instance does; role second with handed_over when the message was taken, or
// without it after `wait`, or when a listener took the message but never answered within
// `ack_timeout` (an instance that is running but held up: it is left alone); role failed when the
// lock file cannot be used.
InstanceCheck hand_over_or_take_over(const std::filesystem::path& dir, const std::string& identifier,
                                     const std::string& message,
                                     std::chrono::milliseconds wait = std::chrono::seconds(10),
                                     std::chrono::milliseconds delay = std::chrono::milliseconds(25),
                                     std::chrono::milliseconds ack_timeout = std::chrono::milliseconds(10000));

// The hand-over message: the second launch's working directory and arguments, as one JSON line.
std::string handover_message(const std::string& cwd, const std::vector<std::string>& args);

// Second launch: connects to the first instance's socket (up to `tries` attempts `delay` apart),
// sends the hand-over message and waits up to `ack_timeout` for it to be taken.
// Returns true when the first instance took it.
bool hand_over(const std::filesystem::path& socket_path, const std::string& message, int tries = 40,
               std::chrono::milliseconds delay = std::chrono::milliseconds(25),
               std::chrono::milliseconds ack_timeout = std::chrono::milliseconds(10000));

}  // namespace brimvale::platform
