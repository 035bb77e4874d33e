// Per-user folders (XDG base directories) and private-folder checks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brimvale::platform {

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>. None without HOME.
std::optional<std::filesystem::path> data_dir(std::string_view identifier);
// $XDG_STATE_HOME/<identifier>/logs, else ~/.local/state/<identifier>/logs.
std::optional<std::filesystem::path> log_dir(std::string_view identifier);
// $XDG_CONFIG_HOME/<identifier>, else ~/.config/<identifier>.
std::optional<std::filesystem::path> config_dir(std::string_view identifier);

// Creates `dir` (and missing parents) with mode 0700 when missing. Returns an error sentence
// when it cannot be created or is not a folder.
std::optional<std::string> ensure_private_dir(const std::filesystem::path& dir);

// Checks that `dir` is a real folder (not a link) owned by this user and closed to others (no
// group or other bits). Returns the reason when it is not.
std::optional<std::string> check_private_dir(const std::filesystem::path& dir);

// Folder for the single-instance socket: $XDG_RUNTIME_DIR when set, absolute and
// private; else /tmp/brimvale-<uid>, created 0700 and checked. None, with the reason, on failure.
struct RuntimeDir {
  std::optional<std::filesystem::path> path;
  std::string error;
};
RuntimeDir runtime_dir();

}  // namespace brimvale::platform
