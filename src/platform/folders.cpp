// Per-user folders from the XDG base-directory variables.
#include "platform/folders.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace brimvale::platform {
namespace {

// An XDG variable counts only when it holds an absolute path.
std::optional<fs::path> xdg_base(const char* variable, const char* fallback_below_home) {
  // Only an absolute value counts. With XDG_DATA_HOME set to the relative "data" and HOME=/home/u,
  // the value is ignored and the result is /home/u/.local/share; without an absolute HOME the
  // result is none.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return fs::path(value);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::nullopt;
  return fs::path(home) / fallback_below_home;
}

}  // namespace

std::optional<fs::path> data_dir(std::string_view identifier) {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / identifier;
}

std::optional<fs::path> log_dir(std::string_view identifier) {
  auto base = xdg_base("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / identifier / "logs";
}

std::optional<fs::path> config_dir(std::string_view identifier) {
  auto base = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / identifier;
}

// Parents are created first, from the top down. A folder that already exists is accepted with
// whatever mode it has, so 0700 applies only to folders made here, and mkdir still narrows it by
// the umask.
std::optional<std::string> ensure_private_dir(const fs::path& dir) {
  if (dir.empty()) return "No folder was given.";
  struct stat st {};
  // stat follows links, so a link to a folder passes here, unlike in check_private_dir.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return fmt::format("{} is not a folder.", dir.string());
  }
  // Recursion ends at the root, whose parent is itself, or at a relative name with no parent, such
  // as "a".
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto err = ensure_private_dir(dir.parent_path())) return err;
  }
  // EEXIST is accepted: another process may create the folder between the stat and this mkdir.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fmt::format("Could not create the folder {}: {}", dir.string(), std::strerror(errno));
  }
  return std::nullopt;
}

std::optional<std::string> check_private_dir(const fs::path& dir) {
  struct stat st {};
  // lstat examines the link itself, so a link to a private folder is still refused.
  if (::lstat(dir.c_str(), &st) != 0) return fmt::format("{}: {}", dir.string(), std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return fmt::format("{} is a symbolic link.", dir.string());
  if (!S_ISDIR(st.st_mode)) return fmt::format("{} is not a folder.", dir.string());
  if (st.st_uid != ::getuid()) return fmt::format("{} belongs to another user.", dir.string());
  // The 077 mask holds the group and other bits. Mode 0750 leaves 050, so it is refused; 0700
  // leaves 0.
  if ((st.st_mode & 077) != 0) return fmt::format("{} is open to other users.", dir.string());
  return std::nullopt;
}

RuntimeDir runtime_dir() {
  // A runtime folder that fails the check falls back to /tmp silently, and its reason is dropped.
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && value[0] == '/') {
    fs::path dir(value);
    if (!check_private_dir(dir)) return {dir, {}};
  }
  // For uid 1000 this is /tmp/brimvale-1000.
  fs::path dir = fs::path("/tmp") / fmt::format("brimvale-{}", ::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return {std::nullopt, fmt::format("Could not create {}: {}", dir.string(), std::strerror(errno))};
  }
  // The path may have existed before, for example as a link or as another user's folder, so the
  // check after mkdir is what decides.
  if (auto err = check_private_dir(dir)) return {std::nullopt, *err};
  return {dir, {}};
}

}  // namespace brimvale::platform
