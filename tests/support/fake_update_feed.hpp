// Test update feed: keys and signatures made with Debian's minisign command at test time,
// packages built in memory, and the feed document served by a FakeHttpServer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http.hpp"

namespace brimvale::test {

// Standard Base64 of `bytes`.
std::string base64(std::string_view bytes);

// A minisign key pair without a password, in `dir`.
struct TestKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string pubkey;  // Base64 of the public-key file, as the configuration holds it
};
// Makes a key pair with `minisign -G`; fails the test (and throws) when minisign cannot run.
TestKey make_test_key(const std::filesystem::path& dir, const std::string& name);

// Signs `file` with `minisign -S` (prehashed, or the legacy form) and returns the signature
// file's text itself (not Base64).
std::string sign_file(const TestKey& key, const std::filesystem::path& file, bool legacy = false,
                      const std::string& trusted_comment = "test package");

// One member of a test package.
struct PackageEntry {
  enum class Kind { file, dir, symlink, hardlink, fifo, char_device };
  Kind kind = Kind::file;
  std::string name;
  std::string content;  // a file's bytes, or a link's target
  int mode = 0644;
};

// A .tar.gz holding `entries` in this order, names exactly as given.
std::string make_tar_gz(const std::vector<PackageEntry>& entries);

// A program package: manifest.json (`version`, entry "bin/brimvale") and bin/brimvale, a shell
// script with `script` as its body.
std::vector<PackageEntry> program_package(const std::string& version, const std::string& script = "exit 0");

// The feed document offering `version` for linux-x86_64.
std::string feed_json(const std::string& version, const std::string& url, const std::string& signature);

// Writes `bytes` to `path`.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace brimvale::test
