// Unpacking packages: what lands where, and everything that could reach outside the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app_update/app_update.hpp"
#include "platform/unique_fd.hpp"
#include "support/fake_update_feed.hpp"
#include "support/sandbox.hpp"

namespace brimvale::app_update {
namespace {

namespace fs = std::filesystem;
using Entry = test::PackageEntry;
using Kind = test::PackageEntry::Kind;

class PackageTest : public test::Sandbox {
 protected:
  // Unpacks `bytes` into a fresh folder "into" inside a folder "outer" of the sandbox.
  Result<void> unpack(const std::string& bytes, UnpackLimits limits = {}) {
    fs::create_directories(into());
    const fs::path file = dir() / "package.tar.gz";
    test::write_file(file, bytes);
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    return unpack_package(fd.get(), into(), limits);
  }
  fs::path outer() const { return dir() / "outer"; }
  fs::path into() const { return outer() / "into"; }

  // Everything under outer() that is not inside into().
  std::vector<std::string> outside() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(outer()))
      if (e.path() != into()) found.push_back(e.path().filename().string());
    return found;
  }
};

fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions(); }

TEST_F(PackageTest, UnpacksFilesFoldersAndLinksInside) {
  const std::vector<Entry> entries = {
      {Kind::dir, "./", "", 0755},
      {Kind::file, "./manifest.json", R"({"version":"0.9.5","entry":"bin/brimvale"})", 0644},
      {Kind::dir, "./bin", "", 0755},
      {Kind::file, "./bin/brimvale", "#!/bin/sh\n", 04777},
      {Kind::dir, "lib/deep", "", 0755},  // parents made on the way
      {Kind::file, "lib/deep/libx.so.1", "ELF", 0644},
      {Kind::symlink, "lib/deep/libx.so", "libx.so.1", 0777},
      {Kind::symlink, "lib/up", "../bin/brimvale", 0777},
      {Kind::hardlink, "bin/brimvale-copy", "bin/brimvale", 0755},
  };
  const auto got = unpack(test::make_tar_gz(entries));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(mode_of(into() / "bin/brimvale"), static_cast<fs::perms>(0755)) << "no set-id bits, no write for others";
  EXPECT_EQ(fs::read_symlink(into() / "lib/deep/libx.so"), "libx.so.1");
  EXPECT_EQ(fs::read_symlink(into() / "lib/up"), "../bin/brimvale");
  EXPECT_EQ(fs::hard_link_count(into() / "bin/brimvale"), 2u);
  EXPECT_TRUE(outside().empty());

  const auto manifest = read_manifest(into());
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "0.9.5");
  EXPECT_EQ(manifest->entry, "bin/brimvale");
}

TEST_F(PackageTest, RefusesEverythingThatCouldReachOutside) {
  const Entry file{Kind::file, "a.txt", "a", 0644};
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"absolute name", {{Kind::file, "/tmp/brimvale-escape", "x", 0644}}},
      {"climbing name", {{Kind::file, "../escape", "x", 0644}}},
      {"climbing in the middle", {{Kind::dir, "a", "", 0755}, {Kind::file, "a/../../escape", "x", 0644}}},
      {"link to an absolute path", {{Kind::symlink, "passwd", "/etc/passwd", 0777}}},
      {"link climbing out", {{Kind::dir, "a", "", 0755}, {Kind::symlink, "a/escape", "../../escape", 0777}}},
      {"chain of links climbing out", {{Kind::symlink, "here", ".", 0777}, {Kind::symlink, "escape", "here/../escape", 0777}}},
      {"writing through a link", {{Kind::dir, "sub", "", 0755}, {Kind::symlink, "s", "sub", 0777}, {Kind::file, "s/x", "x", 0644}}},
      {"hard link to an absolute path", {{Kind::hardlink, "passwd", "/etc/passwd", 0644}}},
      {"hard link climbing out", {{Kind::hardlink, "escape", "../escape", 0644}}},
      {"hard link to nothing unpacked", {{Kind::hardlink, "b.txt", "a.txt", 0644}}},
      {"hard link to a folder", {{Kind::dir, "d", "", 0755}, {Kind::hardlink, "d2", "d", 0644}}},
      {"fifo", {{Kind::fifo, "pipe", "", 0644}}},
      {"device", {{Kind::char_device, "null", "", 0666}}},
      {"file given twice", {file, file}},
      {"folder replaced by a link", {{Kind::dir, "d", "", 0755}, {Kind::symlink, "d", "..", 0777}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(outer());
    const auto got = unpack(test::make_tar_gz(c.entries));
    EXPECT_FALSE(got);
    EXPECT_TRUE(outside().empty());
  }
  EXPECT_FALSE(fs::exists("/tmp/brimvale-escape"));
  const auto absolute = unpack(test::make_tar_gz({{Kind::file, "/abs", "x", 0644}}));
  ASSERT_FALSE(absolute);
  EXPECT_EQ(absolute.error(), "the package holds a path outside its folder: /abs");
}

// The refusal names the link as it stands in the package, not where it leads.
TEST_F(PackageTest, ALinkLeadingOutIsNamedInTheRefusal) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string error;
  };
  const Case cases[] = {
      {"chain ending at the folder above", {{Kind::symlink, "here", ".", 0777}, {Kind::symlink, "e", "here/..", 0777}},
       "the package holds a link leading out of it: e"},
      {"chain ending at a missing file above",
       {{Kind::symlink, "here", ".", 0777}, {Kind::symlink, "escape", "here/../escape", 0777}},
       "the package holds a link leading out of it: escape"},
      {"chain inside a subfolder",
       {{Kind::dir, "a", "", 0755}, {Kind::symlink, "a/here", "..", 0777}, {Kind::symlink, "a/e", "here/..", 0777}},
       "the package holds a link leading out of it: a/e"},
      {"a single link climbing out",
       {{Kind::dir, "a", "", 0755}, {Kind::symlink, "a/up", "../..", 0777}},
       "the package holds a link leading out of it: a/up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(outer());
    const auto got = unpack(test::make_tar_gz(c.entries));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_TRUE(outside().empty());
  }
}

TEST_F(PackageTest, RefusesTooMuchAndWhatIsNoPackage) {
  const std::vector<Entry> three = {{Kind::file, "a", std::string(600, 'a'), 0644},
                                    {Kind::file, "b", std::string(600, 'b'), 0644},
                                    {Kind::file, "c", "c", 0644}};
  auto entries = unpack(test::make_tar_gz(three), UnpackLimits{1 << 20, 2});
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error(), "the package holds more than 2 entries");
  fs::remove_all(outer());
  auto bytes = unpack(test::make_tar_gz(three), UnpackLimits{1000, 10});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "the package unpacks to more than 1000 bytes");
  fs::remove_all(outer());
  auto garbage = unpack("this is not a tar.gz at all");
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("the package is not a readable .tar.gz")) << garbage.error();
}

TEST_F(PackageTest, ManifestMustNameAnExecutableProgramInside) {
  struct Case {
    const char* name;
    std::optional<std::string> manifest;  // none: no manifest file
    std::string error;
  };
  const Case cases[] = {
      {"no manifest", std::nullopt, "the package has no manifest"},
      {"not JSON", "version 1", "the package's manifest is not a JSON object"},
      {"no version", R"({"entry":"bin/brimvale"})", "the package's manifest has no version"},
      {"no entry", R"({"version":"0.9.5"})", "the package's manifest names no program"},
      {"entry outside", R"({"version":"0.9.5","entry":"../brimvale"})",
       "the package's manifest names a program outside the package"},
      {"absolute entry", R"({"version":"0.9.5","entry":"/bin/sh"})",
       "the package's manifest names a program outside the package"},
      {"entry missing", R"({"version":"0.9.5","entry":"bin/other"})",
       "the package's program bin/other is missing or not executable"},
      {"entry not executable", R"({"version":"0.9.5","entry":"README"})",
       "the package's program README is missing or not executable"},
      {"entry is a link", R"({"version":"0.9.5","entry":"run"})",
       "the package's program run is missing or not executable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path version = dir() / c.name;
    fs::create_directories(version / "bin");
    test::write_file(version / "bin/brimvale", "#!/bin/sh\n");
    fs::permissions(version / "bin/brimvale", static_cast<fs::perms>(0755));
    test::write_file(version / "README", "read me");
    fs::create_symlink("bin/brimvale", version / "run");
    if (c.manifest) test::write_file(version / manifest_name, *c.manifest);
    const auto got = read_manifest(version);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
}  // namespace brimvale::app_update
