// Single-instance guard, Linux form: an exclusive lock file in the data folder it protects, and a
// local socket in the runtime folder whose address the lock file holds.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.hpp"

namespace brimvale::platform {

// Holds the instance lock for as long as it lives (the kernel drops it when the process ends,
// so a crashed instance never blocks the next start).
using InstanceLock = UniqueFd;

enum class InstanceRole { first, second, failed };

// Where the guard of one data folder lives. The lock decides who runs on the folder, whatever
// runtime folder each start has; the socket stays in the runtime folder (private, local and short
// enough for a socket address) under a name drawn from the data folder.
struct InstancePlaces {
  std::filesystem::path lock_path;    // "instance.lock" in the data folder
  std::filesystem::path socket_path;  // where this start listens once it holds the lock; empty: nowhere
};

// The places for `data_dir`; without a runtime folder the holder takes no hand-overs.
InstancePlaces instance_places(const std::filesystem::path& data_dir,
                               const std::optional<std::filesystem::path>& runtime_dir,
                               std::string_view identifier);

struct InstanceCheck {
  InstanceRole role = InstanceRole::failed;
  InstanceLock lock;                  // held when role is first
  std::filesystem::path socket_path;  // role first: where to listen; role second: where the holder
                                      // listens, as its lock file says (empty: not known yet)
  std::string error;                  // role failed: why; role first: why a second launch cannot
                                      // find this one (empty when it can)
  bool handed_over = false;           // role second: the first instance took the hand-over
};

// Takes the lock file without blocking, creating the data folder (0700) when missing. Of two
// simultaneous starts exactly one gets role first; it writes its socket address into the lock
// file. The lock file is opened without following links.
InstanceCheck acquire_instance(const InstancePlaces& places);

// Keeps `lock` until the process ends: the kernel lets go of it then, after every clean-up at
// exit (the runtime's threads and the store work they finish), so that a new start never takes
// over while this process still works on the database.
void hold_until_exit(InstanceLock lock) noexcept;

// A second launch (acquire_instance gave role second): hands `message` over to the first
// instance, at the address its lock file holds, when it takes it; when nobody takes it (the first instance is ending and no longer
// listens, or is still starting and does not listen yet), takes the lock once the first instance
// lets go of it. Tries both every `delay` until `wait` has passed. Returns role first with the
// lock, as acquire_instance does; role second with handed_over when the message was taken, or
// without it after `wait`, or when a listener took the message but never answered within
// `ack_timeout` (an instance that is running but held up: it is left alone); role failed when the
// lock file cannot be used.
InstanceCheck hand_over_or_take_over(const InstancePlaces& places, const std::string& message,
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
