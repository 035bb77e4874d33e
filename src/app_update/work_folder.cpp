// The folders an install works in beside the installed versions, locked so that the leftover
// sweep of any running copy of the program tells a folder in use from one a killed install left.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "app_update/app_update.hpp"

namespace brimvale::app_update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view incoming_prefix = ".incoming-";
constexpr std::string_view replaced_prefix = ".replaced-";
constexpr int name_attempts = 16;

// `path` opened as a folder, never through a link (a link of a work folder's name is not one);
// -1 with errno otherwise.
platform::UniqueFd open_folder(const fs::path& path) {
  return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

enum class Lock { held, busy, unsupported };

// Takes the folder's lock without waiting. Someone else holding it reads busy; a file system
// that cannot lock folders (NFS, some FUSE ones) reads unsupported.
Lock try_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::held;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Lock::busy : Lock::unsupported;
  }
}

// Whether `path` still names the folder open on `fd`: a lock taken on a folder that was removed
// or replaced in the meantime guards nothing.
bool still_at(int fd, const fs::path& path) {
  struct stat open_one {}, named {};
  return ::fstat(fd, &open_one) == 0 && ::lstat(path.c_str(), &named) == 0 && open_one.st_dev == named.st_dev &&
         open_one.st_ino == named.st_ino;
}

// rename() that never replaces what is at `to`, also on file systems without RENAME_NOREPLACE
// (there the name, random, is checked just before).
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

}  // namespace

Result<WorkFolder> WorkFolder::make_incoming(const fs::path& versions) {
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    std::string name = (versions / (std::string(incoming_prefix) + "XXXXXX")).string();
    if (!::mkdtemp(name.data()))
      return fail(fmt::format("a folder in {} could not be made: {}", versions.string(), std::strerror(errno)));
    platform::UniqueFd fd = open_folder(name);
    if (!fd.valid()) {
      if (errno == ENOENT) continue;  // a sweep removed it before it could be opened
      const int err = errno;
      ::rmdir(name.c_str());
      return fail(fmt::format("{} could not be opened: {}", name, std::strerror(err)));
    }
    const Lock lock = try_lock(fd.get());
    // Busy: a sweep holds the new, empty folder and removes it. Held, but no longer there: a
    // sweep removed it between mkdtemp and the lock. Either way another name is tried.
    if (lock == Lock::busy || !still_at(fd.get(), name)) continue;
    if (lock == Lock::unsupported) fd.reset();
    return WorkFolder(std::move(name), std::move(fd));
  }
  return fail(fmt::format("a folder in {} could not be made: it was removed each time", versions.string()));
}

Result<WorkFolder> WorkFolder::move_aside(const fs::path& folder) {
  // A file or a link there is moved aside as it is: no install works in one, so none holds it.
  platform::UniqueFd fd = open_folder(folder);
  if (!fd.valid() && errno != ENOTDIR && errno != ELOOP)
    return fail(fmt::format("{} could not be opened: {}", folder.string(), std::strerror(errno)));
  const Lock lock = fd.valid() ? try_lock(fd.get()) : Lock::unsupported;
  if (lock == Lock::busy) return fail(fmt::format("{} is in use by another install", folder.string()));
  if (lock == Lock::unsupported) fd.reset();
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    fs::path aside = folder.parent_path() / (std::string(replaced_prefix) + random_suffix());
    if (rename_no_replace(folder, aside) == 0) return WorkFolder(std::move(aside), std::move(fd));
    if (errno != EEXIST && errno != ENOTEMPTY)
      return fail(fmt::format("{} could not be moved aside: {}", folder.string(), std::strerror(errno)));
  }
  return fail(fmt::format("{} could not be moved aside: no free name", folder.string()));
}

Result<platform::UniqueFd> hold_switch(const fs::path& root) {
  const fs::path versions = root / "versions";
  platform::UniqueFd fd = open_folder(versions);
  if (!fd.valid()) return fail(fmt::format("{} could not be opened: {}", versions.string(), std::strerror(errno)));
  switch (try_lock(fd.get())) {
    case Lock::held:
      return fd;
    case Lock::busy:
      return fail(std::string(another_switch_text));
    case Lock::unsupported:
      break;
  }
  return platform::UniqueFd();
}

void remove_install_leftovers(const fs::path& root) {
  const fs::path versions = root / "versions";
  std::error_code ec;
  std::vector<fs::path> candidates;
  for (auto it = fs::directory_iterator(versions, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(incoming_prefix) || name.starts_with(replaced_prefix)) candidates.push_back(it->path());
  }
  for (const auto& candidate : candidates) {
    platform::UniqueFd fd = open_folder(candidate);
    if (!fd.valid()) {
      // Installs work only in folders: a file or a link of such a name is nobody's work.
      if (errno == ENOTDIR || errno == ELOOP) fs::remove(candidate, ec);
      continue;
    }
    // Removed only while held here: an install that has it keeps it, and one that tries to take
    // it meanwhile sees that it is gone and makes another.
    if (try_lock(fd.get()) != Lock::held || !still_at(fd.get(), candidate)) continue;
    fs::remove_all(candidate, ec);
  }
}

void remove_leftovers_of_running_copy() {
  const auto program = running_program();
  if (!program) return;
  if (auto copy = find_installed_copy(*program)) remove_install_leftovers(copy->root);
}

}  // namespace brimvale::app_update
