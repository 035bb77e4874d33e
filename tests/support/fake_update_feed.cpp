// Test update feed: minisign keys and signatures, in-memory packages, the feed document.
#include "support/fake_update_feed.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

// Passed to posix_spawnp so the child gets this process's environment.
extern char** environ;

namespace brimvale::test {
namespace {

namespace fs = std::filesystem;

// Runs a program (looked up in PATH) with its output discarded; its exit status, or -1.
int run_program(std::vector<std::string> args) {
  // args is taken by value so that data() gives the writable char pointers argv needs. They stay
  // valid until the function returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdin, stdout and stderr go to /dev/null, so any read meets end-of-file at once
  // and nothing it prints reaches the test output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A spawn failure, such as the program not being found, returns -1, which every caller's "== 0"
  // check treats as failure.
  if (rc != 0) return -1;
  int status = 0;
  // waitpid is retried after EINTR, so a signal arriving during the wait does not lose the child's
  // status.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Records a gtest failure and then throws, so the message shows in the test report and the caller
// goes no further.
void require(bool ok, const std::string& what) {
  if (ok) return;
  ADD_FAILURE() << what;
  throw std::runtime_error(what);
}

}  // namespace

// Turns each full group of three bytes into four characters, and pads a tail of one or two bytes
// with "=". For example, "Man" gives "TWFu", "Ma" gives "TWE=", "M" gives "TQ==", and an empty
// input gives "".
std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[(v >> shift) & 63]);
  }
  if (i < bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// -G makes the pair, -f overwrites files already there, and -W leaves the secret key without a
// password. pubkey is the Base64 of the whole public-key file.
TestKey make_test_key(const fs::path& dir, const std::string& name) {
  TestKey key{dir / (name + ".pub"), dir / (name + ".key"), {}};
  require(run_program({"minisign", "-G", "-f", "-W", "-p", key.public_file.string(), "-s",
                       key.secret_file.string()}) == 0,
          "minisign -G failed (is Debian's minisign installed?)");
  key.pubkey = base64(read_file(key.public_file));
  return key;
}

std::string sign_file(const TestKey& key, const fs::path& file, bool legacy, const std::string& trusted_comment) {
  const fs::path sig = file.string() + ".minisig";
  std::vector<std::string> args = {"minisign", "-S", "-s", key.secret_file.string(), "-m", file.string(),
                                   "-x", sig.string(), "-t", trusted_comment};
  if (legacy) args.push_back("-l");
  require(run_program(args) == 0, "minisign -S failed");
  return read_file(sig);
}

// Builds the archive entirely in memory through the write callback. Setting bytes_in_last_block to
// 1 stops the last block from being padded out.
std::string make_tar_gz(const std::vector<PackageEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);
  // Appends each chunk to the string and reports all n bytes as written. The lambda captures
  // nothing, so it converts to the function pointer libarchive expects.
  auto on_write = [](archive*, void* user, const void* data, size_t n) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), n);
    return static_cast<la_ssize_t>(n);
  };
  archive_write_open(a, &out, nullptr, on_write, nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_mtime(entry, 1700000000, 0);
    using Kind = PackageEntry::Kind;
    switch (e.kind) {
      case Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Kind::dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      // A hard link is typed as a regular file with no size. content names the earlier member it
      // links to, and no data follows it.
      case Kind::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case Kind::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case Kind::char_device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        // A character device entry carries a device number, packed here by makedev.
        archive_entry_set_rdev(entry, ::makedev(1, 3));
        break;
    }
    archive_write_header(a, entry);
    // Only plain files write data after their header.
    if (e.kind == PackageEntry::Kind::file) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The script gains a shebang line and a trailing newline, so the default "exit 0" becomes
// "#!/bin/sh\nexit 0\n". The manifest's entry names the same path as the script member.
std::vector<PackageEntry> program_package(const std::string& version, const std::string& script) {
  const std::string manifest = nlohmann::json{{"version", version}, {"entry", "bin/brimvale"}}.dump();
  return {
      {PackageEntry::Kind::file, "manifest.json", manifest, 0644},
      {PackageEntry::Kind::dir, "bin", "", 0755},
      {PackageEntry::Kind::file, "bin/brimvale", "#!/bin/sh\n" + script + "\n", 0755},
  };
}

// notes and pub_date are fixed text, and only the linux-x86_64 platform is offered.
std::string feed_json(const std::string& version, const std::string& url, const std::string& signature) {
  nlohmann::json feed = {{"version", version},
                         {"notes", "Test release"},
                         {"pub_date", "2026-03-01T12:00:00Z"},
                         {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  return feed.dump();
}

// Truncates any existing file. Binary mode writes the bytes unchanged.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace brimvale::test
