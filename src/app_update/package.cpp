// Packages: unpacking a verified .tar.gz with libarchive, refusing anything that could land
// outside the target folder, and reading the manifest.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app_update/app_update.hpp"
#include "platform/strict_json.hpp"

namespace brimvale::app_update {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_name_length = 4096;
constexpr std::uintmax_t max_manifest_bytes = 64 * 1024;

// The components of a relative path inside the package, "." and empty ones dropped; none when
// it is absolute or climbs with "..".
std::optional<std::vector<std::string>> inside_components(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.size() > max_name_length) return std::nullopt;
  std::vector<std::string> parts;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Whether a link at `parts` pointing to `target` stays inside the folder, read lexically.
bool link_stays_inside(std::vector<std::string> parts, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  parts.pop_back();  // the link's own name: the target is relative to its folder
  while (!target.empty()) {
    const auto slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

bool is_within(const fs::path& path, const fs::path& dir) {
  auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  return d == dir.end();
}

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};
struct DiskWriter {
  archive* a = archive_write_disk_new();
  ~DiskWriter() { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// Copies one entry's data; counts it against the total.
Result<void> copy_data(archive* in, archive* out, std::uint64_t& total, std::uint64_t limit) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return fail("the package could not be read: " + archive_text(in));
    total += size;
    if (total > limit) return fail(fmt::format("the package unpacks to more than {} bytes", limit));
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
      return fail("the package could not be unpacked: " + archive_text(out));
  }
}

// Every link that was unpacked must still lead inside once all of them exist (a chain of
// links can climb where no single one does).
Result<void> check_links(const fs::path& into) {
  std::error_code ec;
  const fs::path base = fs::canonical(into, ec);
  if (ec) return fail("the unpacked package could not be checked: " + ec.message());
  for (auto it = fs::recursive_directory_iterator(into, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    // Resolved from its target, so that a link whose end does not exist is judged too.
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (ec) break;
    const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, ec);
    if (ec || !is_within(resolved, base))
      // Named as it stands in the package: fs::relative would follow the link to where it leads.
      return fail(fmt::format("the package holds a link leading out of it: {}",
                              it->path().lexically_relative(into).generic_string()));
  }
  if (ec) return fail("the unpacked package could not be checked: " + ec.message());
  return {};
}

}  // namespace

Result<void> unpack_package(int fd, const fs::path& into, UnpackLimits limits) {
  std::error_code ec;
  // Without links in the prefix, the secure-links check below covers every component.
  const fs::path base = fs::canonical(into, ec);
  if (ec) return fail("the package could not be unpacked: " + ec.message());
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail("the package could not be read");

  ArchiveReader reader;
  DiskWriter writer;
  if (!reader.a || !writer.a) return fail("the package could not be unpacked: out of memory");
  archive_read_support_filter_gzip(reader.a);
  archive_read_support_format_tar(reader.a);
  // Names are made absolute under `base` below, after our own checks for absolute names and
  // "..": libarchive's no-absolute-paths flag would refuse those prefixed names.
  archive_write_disk_set_options(writer.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                               ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                               ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_fd(reader.a, fd, 64 * 1024) != ARCHIVE_OK)
    return fail("the package is not a readable .tar.gz: " + archive_text(reader.a));

  std::set<std::string> files;  // regular files unpacked so far, the only hard-link targets
  std::set<std::string> folders;
  std::set<std::string> names;  // everything else, each of which may come only once
  std::uint64_t total = 0;
  std::size_t count = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(reader.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail("the package is not a readable .tar.gz: " + archive_text(reader.a));
    if (++count > limits.max_entries)
      return fail(fmt::format("the package holds more than {} entries", limits.max_entries));

    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    const auto parts = inside_components(name);
    if (!parts) return fail(fmt::format("the package holds a path outside its folder: {}", name));
    if (parts->empty()) continue;  // the package's own top folder, "./"
    const std::string relative = join(*parts);

    const char* hardlink = archive_entry_hardlink(entry);
    const mode_t type = archive_entry_filetype(entry);
    // A later entry never replaces an earlier one; a folder may be named again.
    const bool folder = !hardlink && type == AE_IFDIR;
    if (folder ? names.count(relative) > 0 : (names.count(relative) > 0 || folders.count(relative) > 0))
      return fail(fmt::format("the package holds {} more than once", relative));
    (folder ? folders : names).insert(relative);
    if (hardlink) {
      const auto target = inside_components(hardlink);
      if (!target || !files.count(join(*target)))
        return fail(fmt::format("the package holds a link leading out of it: {}", relative));
      archive_entry_set_hardlink(entry, (base / join(*target)).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*parts, target))
        return fail(fmt::format("the package holds a link leading out of it: {}", relative));
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail(fmt::format("the package holds a device or other special file: {}", relative));
    }
    if (archive_entry_size(entry) > 0 && total + static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_bytes)
      return fail(fmt::format("the package unpacks to more than {} bytes", limits.max_bytes));

    archive_entry_set_pathname(entry, (base / relative).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(writer.a, entry) < ARCHIVE_WARN)
      return fail(fmt::format("the package could not be unpacked at {}: {}", relative, archive_text(writer.a)));
    if (!hardlink && type == AE_IFREG) {
      if (auto copied = copy_data(reader.a, writer.a, total, limits.max_bytes); !copied) return copied;
      files.insert(relative);
    }
    if (archive_write_finish_entry(writer.a) < ARCHIVE_WARN)
      return fail(fmt::format("the package could not be unpacked at {}: {}", relative, archive_text(writer.a)));
  }
  if (archive_write_close(writer.a) < ARCHIVE_WARN)
    return fail("the package could not be unpacked: " + archive_text(writer.a));
  return check_links(base);
}

Result<PackageManifest> read_manifest(const fs::path& dir) {
  const fs::path file = dir / manifest_name;
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status)) return fail("the package has no manifest");
  if (fs::file_size(file, ec) > max_manifest_bytes || ec) return fail("the package's manifest is too large");
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return fail("the package's manifest could not be read");
  auto doc = parse_strict_json(text.str());
  if (!doc || !doc->is_object()) return fail("the package's manifest is not a JSON object");
  const auto version = doc->find("version");
  const auto entry = doc->find("entry");
  if (version == doc->end() || !version->is_string() || version->get<std::string>().empty())
    return fail("the package's manifest has no version");
  if (entry == doc->end() || !entry->is_string()) return fail("the package's manifest names no program");
  PackageManifest manifest{version->get<std::string>(), entry->get<std::string>()};
  const auto parts = inside_components(manifest.entry);
  if (!parts || parts->empty()) return fail("the package's manifest names a program outside the package");
  const fs::path program = dir / join(*parts);
  struct stat st {};
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return fail(fmt::format("the package's program {} is missing or not executable", manifest.entry));
  manifest.entry = join(*parts);
  return manifest;
}

}  // namespace brimvale::app_update
