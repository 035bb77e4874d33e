// Per-user folders: XDG variables, fallbacks and private-folder checks.
#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/sandbox.hpp"

namespace brimvale::platform {
namespace {

using test::ScopedEnv;
namespace fs = std::filesystem;

class Folders : public test::Sandbox {};

// HOME holds for the whole test. The three XDG ScopedEnv objects end with the inner block, and the
// later checks expect the home-based fallbacks.
TEST_F(Folders, XdgVariablesThenHome) {
  ScopedEnv home("HOME", "/home/ann");
  {
    ScopedEnv data("XDG_DATA_HOME", "/x/data");
    ScopedEnv state("XDG_STATE_HOME", "/x/state");
    ScopedEnv config("XDG_CONFIG_HOME", "/x/config");
    EXPECT_EQ(data_dir("dev.tolvanex.client"), fs::path("/x/data/dev.tolvanex.client"));
    EXPECT_EQ(log_dir("dev.tolvanex.client"), fs::path("/x/state/dev.tolvanex.client/logs"));
    EXPECT_EQ(config_dir("dev.tolvanex.client"), fs::path("/x/config/dev.tolvanex.client"));
  }
  ScopedEnv relative("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
  // A null value leaves XDG_STATE_HOME unset, so log_dir falls back to
  // HOME/.local/state/<id>/logs.
  ScopedEnv state("XDG_STATE_HOME", nullptr);
  EXPECT_EQ(data_dir("id"), fs::path("/home/ann/.local/share/id"));
  EXPECT_EQ(log_dir("id"), fs::path("/home/ann/.local/state/id/logs"));
  ScopedEnv no_home("HOME", nullptr);
  // With no state variable and no HOME, log_dir has no path to give.
  EXPECT_FALSE(log_dir("id"));
}

TEST_F(Folders, EnsurePrivateDirCreatesMissingParentsClosed) {
  const fs::path target = dir() / "a" / "b";
  // ensure_private_dir gives a falsy value on success and a truthy one on failure. It creates both
  // missing levels and succeeds again when the directory already exists.
  EXPECT_FALSE(ensure_private_dir(target));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // 0700 gives only the owner access.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(ensure_private_dir(target));  // already there

  std::ofstream(dir() / "file") << "x";
  // A regular file at the path, or anywhere above it, is a failure.
  EXPECT_TRUE(ensure_private_dir(dir() / "file"));
  EXPECT_TRUE(ensure_private_dir(dir() / "file" / "below"));
}

TEST_F(Folders, PrivateDirCheck) {
  const fs::path open = dir() / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  // check_private_dir reports a problem (truthy) when group or others have any access bits.
  EXPECT_TRUE(check_private_dir(open));
  ::chmod(open.c_str(), 0700);
  EXPECT_FALSE(check_private_dir(open));
  fs::create_directory_symlink(open, dir() / "link");
  // A symlink is reported even when it points to a private directory, and so is a missing path.
  EXPECT_TRUE(check_private_dir(dir() / "link"));
  EXPECT_TRUE(check_private_dir(dir() / "missing"));
}

TEST_F(Folders, RuntimeDirFallsBackWhenTheVariableIsUnsafe) {
  const fs::path open = dir() / "run";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0777);
  ScopedEnv run("XDG_RUNTIME_DIR", open.c_str());
  RuntimeDir chosen = runtime_dir();
  // When no folder can be chosen, chosen.error says why.
  ASSERT_TRUE(chosen.path) << chosen.error;
  EXPECT_NE(*chosen.path, open);
  EXPECT_FALSE(check_private_dir(*chosen.path));

  ::chmod(open.c_str(), 0700);
  // Once the variable's folder is 0700, it is used as given.
  EXPECT_EQ(runtime_dir().path, open);
}

}  // namespace
}  // namespace brimvale::platform
