// The update commands against a loopback feed: checks, installs, and failed installs that
// change nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_update/app_update.hpp"
#include "log/log.hpp"
#include "platform/runtime.hpp"
#include "support/fake_http.hpp"
#include "support/fake_update_feed.hpp"
#include "support/long_texts.hpp"
#include "support/sandbox.hpp"

namespace brimvale::app_update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeHttpResponse;

// The feed's path on the loopback server; `settings()` builds the endpoint from it, and
// `publish()` and the tests that swap the feed's answer use it to pick the route to serve.
constexpr std::string_view feed_path = "/brimvale/latest.json";

// Reads a whole file as bytes; a file that does not exist yet gives an empty string, which is what
// lets the install test keep polling for its marker.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Entry names of a folder, sorted so tests can compare them with fixed vectors; the error_code
// overload turns a missing folder into an empty list instead of an exception, which
// `expect_untouched` relies on when `data/updates` was never made.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Another running copy of the program, forked: `hold` takes what that copy's install holds and
// calls `holding` with the name to report, which returns once the test lets go. The test waits
// for the report; the copy ends when let go, or is killed as a crashed install would be.
class OtherCopy {
 public:
  using Holding = std::function<void(const std::string& name)>;

  // `ready` carries the held name from child to parent and `go` is the parent's hold on the child.
  // The child blocks reading `go` until the parent closes its write end (read returns 0) or kills
  // it. If a pipe fails, `pid_` stays -1 and `held_` stays empty, so `end` does nothing.
  explicit OtherCopy(const std::function<void(const Holding&)>& hold) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      // Reports the name as one newline-ended line, then waits for EOF on `go`; returning lets
      // `hold` release what it took before `_exit`, which is the "ends" path as opposed to being
      // killed.
      hold([&](const std::string& name) {
        const std::string line = name + "\n";
        [[maybe_unused]] auto n = ::write(ready[1], line.data(), line.size());
        char byte;
        while (::read(go[0], &byte, 1) > 0) {
        }
      });
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    // Only this write end stays open in the parent, so closing it in `end` is the one signal that
    // lets the child go.
    go_ = go[1];
    char byte;
    while (::read(ready[0], &byte, 1) == 1 && byte != '\n') held_ += byte;
    ::close(ready[0]);
  }
  // Copies are deleted because two owners would close the same descriptor and wait on the same
  // child twice.
  OtherCopy(const OtherCopy&) = delete;
  OtherCopy& operator=(const OtherCopy&) = delete;
  // Kills rather than releases, so a failing ASSERT that leaves the scope early never leaves a
  // child blocked on `go`.
  ~OtherCopy() { end(true); }

  // What the other copy holds; empty when it could not take it.
  const std::string& held() const { return held_; }

  // Lets the other copy end, or kills it, and waits until it has.
  void end(bool killed) {
    // `pid_` is -1 after a failed pipe or fork and after a finished `end`, so calling `end` again,
    // or from the destructor after an explicit call, does nothing.
    if (pid_ <= 0) return;
    // The kill comes before `go` is closed, so the child never reaches its own release code, just
    // as an install that crashed would not.
    if (killed) ::kill(pid_, SIGKILL);
    ::close(go_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Marks the child as reaped so the destructor's `end(true)` does not signal or wait on a stale
    // pid.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  std::string held_;
};

// Each test gets a sandbox holding `opt/brimvale/versions/0.9.4`, with a manifest and an
// executable entry, and a relative `current` link to it. This is the running copy that installs
// must switch or leave as it was.
class UpdaterTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // The test key pair made inside the sandbox; `settings()` passes its public half as `pubkey`,
    // and `publish()` signs with it unless told otherwise.
    key_ = test::make_test_key(dir(), "maker");
    root_ = dir() / "opt/brimvale";
    const fs::path v = root_ / "versions/0.9.4";
    fs::create_directories(v / "bin");
    // The manifest names the version and its entry program, relative to the version folder.
    test::write_file(v / manifest_name, R"({"version":"0.9.4","entry":"bin/brimvale"})");
    test::write_file(v / "bin/brimvale", "#!/bin/sh\n");
    fs::permissions(v / "bin/brimvale", static_cast<fs::perms>(0755));
    // A relative link target, which the tests compare literally through `read_symlink`.
    fs::create_directory_symlink("versions/0.9.4", root_ / "current");
  }

  // Points the updater at the loopback feed with the fixture's key and the 0.9.4 layout. It
  // records launches instead of starting anything, failing with `launch_failure_` when that is
  // set, and counts `end_program` calls instead of ending the test process.
  UpdaterSettings settings() {
    UpdaterSettings s;
    s.endpoints = {server_->origin() + std::string(feed_path)};
    s.pubkey = key_.pubkey;
    s.current_version = "0.9.4";
    s.data_dir = dir() / "data";
    s.program = root_ / "versions/0.9.4/bin/brimvale";
    // Launch can be called from install tasks running on the runtime, so the recorder takes
    // `mutex_`.
    s.launch = [this](const fs::path& program) -> Result<void> {
      std::lock_guard lock(mutex_);
      launched_.push_back(program);
      if (!launch_failure_.empty()) return fail(launch_failure_);
      return {};
    };
    s.end_program = [this] { ++ended_; };
    return s;
  }

  // Publishes `package` as version `version`, signed with `key` (ours by default).
  void publish(const std::string& version, const std::string& package, const test::TestKey* key = nullptr,
               std::optional<std::string> served = std::nullopt) {
    // The package is written to disk because `sign_file` signs a file. `served` lets the server
    // send other bytes than the ones that were signed, which is the "changed on the way" case.
    const fs::path file = dir() / ("package-" + version + ".tar.gz");
    test::write_file(file, package);
    const std::string signature = test::base64(test::sign_file(key ? *key : key_, file));
    const std::string url = server_->origin() + "/packages/brimvale-" + version + ".tar.gz";
    // Each call replaces the feed's answer, so the last version published is the one offered.
    server_->on(std::string(feed_path), test::fake_json(test::feed_json(version, url, signature)));
    FakeHttpResponse body;
    body.body = served.value_or(package);
    body.headers.emplace_back("Content-Type", "application/octet-stream");
    server_->on("/packages/brimvale-" + version + ".tar.gz", body);
  }

  // Runs the check coroutine to completion on the default runtime and hands back its Result;
  // `install` does the same with either given or fresh settings.
  Result<std::string> check() { return platform::default_runtime().block_on(app_update_check(settings())); }
  Result<void> install(UpdaterSettings s) { return platform::default_runtime().block_on(app_update_install(std::move(s))); }
  Result<void> install() { return install(settings()); }

  // The running copy as it was before any install.
  void expect_untouched() {
    EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/0.9.4");
    EXPECT_EQ(names_in(root_), (std::vector<std::string>{"current", "versions"}));
    EXPECT_EQ(names_in(root_ / "versions"), (std::vector<std::string>{"0.9.4"}));
    EXPECT_TRUE(names_in(dir() / "data/updates").empty()) << "the download is removed";
    EXPECT_EQ(ended_.load(), 0);
  }

  // Created when the fixture is constructed, before `SetUp`, so `origin()` is ready whenever
  // `settings()` or `publish()` run.
  std::unique_ptr<test::FakeHttpServer> server_ = test::FakeHttpServer::create();
  test::TestKey key_;
  fs::path root_;
  std::mutex mutex_;
  // Also read after all install tasks have been joined; only then is it read without the lock.
  std::vector<fs::path> launched_;  // under mutex_
  std::string launch_failure_;
  std::atomic<int> ended_{0};
};

// The same version on the feed gives the text "null" from check, not an error. Install refuses it
// with a message of its own.
TEST_F(UpdaterTest, CheckAnswersNullTheOfferOrWhyItFailed) {
  publish("0.9.4", test::make_tar_gz(test::program_package("0.9.4")));
  auto same = check();
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, "null");
  auto same_install = install();
  ASSERT_FALSE(same_install);
  EXPECT_EQ(same_install.error(), "Brimvale is already up to date.");

  publish("0.9.5", test::make_tar_gz(test::program_package("0.9.5")));
  auto newer = check();
  ASSERT_TRUE(newer) << newer.error();
  EXPECT_EQ(*newer, R"({"version":"0.9.5","current":"0.9.4","canInstall":true})");
  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  // The last recorded request is the feed request made by the check just before, and it must ask
  // for JSON.
  EXPECT_EQ(requests.back().header("Accept"), "application/json");

  FakeHttpResponse no_content;
  no_content.status = 204;
  // An empty 204 answer also means no update rather than a failure.
  server_->on(std::string(feed_path), no_content);
  EXPECT_EQ(check().value(), "null");

  FakeHttpResponse broken;
  broken.status = 503;
  server_->on(std::string(feed_path), broken);
  auto down = check();
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "Couldn't check for updates: the update feed answered with status 503");

  auto unreachable = settings();
  // Plain HTTP to a loopback address passes the setup checks, since the error here is about
  // reaching the feed and not about HTTPS; nothing is expected to listen on this port.
  unreachable.endpoints = {"http://127.0.0.1:1/brimvale/latest.json"};
  auto gone = platform::default_runtime().block_on(app_update_check(unreachable));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("Couldn't check for updates: the update feed could not be reached: "
                                       "error sending request"))
      << gone.error();
  // Install checks the feed first and reports the same check failure, hence only the prefix is
  // compared.
  auto gone_install = install(unreachable);
  ASSERT_FALSE(gone_install);
  EXPECT_TRUE(gone_install.error().starts_with("Couldn't check for updates: ")) << gone_install.error();
}

// The feed's words reach the window at most page_text_bytes long: the offered version, and the
// failure that quotes a version that is none.
TEST_F(UpdaterTest, TheFeedsTextsAreCutForTheWindow) {
  // `long_texts` supplies named cases, each with a text and the `shown` form expected after
  // cutting. The feed is re-routed for every case and offers a version prefixed by "99.0.0-".
  for (const auto& c : test::long_texts("99.0.0-")) {
    SCOPED_TRACE(c.name);
    const std::string url = server_->origin() + "/packages/brimvale.tar.gz";
    server_->on(std::string(feed_path), test::fake_json(test::feed_json(c.text, url, "c2ln")));
    // Texts holding a space or a 0xC3 byte are expected to fail as semantic versions; every other
    // text must parse and come back cut to `shown`.
    const bool semantic = c.text.find_first_of(" \xc3") == std::string::npos;
    auto checked = check();
    if (semantic) {
      ASSERT_TRUE(checked) << checked.error();
      const auto answer = nlohmann::json::parse(*checked);
      // On a mismatch, the printed value is the length of what came back, since the texts are
      // long.
      EXPECT_TRUE(answer.at("version") == c.shown) << answer.at("version").get<std::string>().size();
      EXPECT_EQ(answer.at("current"), "0.9.4");
      continue;
    }
    const std::string sentence =
        "Couldn't check for updates: the update feed's version \"" + c.text + "\" is not a semantic version";
    ASSERT_FALSE(checked);
    // The failure sentence quotes the whole feed text and is then passed through `page_text`, so
    // it must also fit within `page_text_max_bytes`.
    EXPECT_EQ(checked.error(), platform::page_text(sentence));
    EXPECT_LE(checked.error().size(), platform::page_text_max_bytes);
    auto installed = install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), platform::page_text(sentence));
  }
}

TEST_F(UpdaterTest, WithoutAUsableFeedAndKeyUpdatesAreNotSetUp) {
  struct Case {
    const char* name;
    std::function<void(UpdaterSettings&)> change;
    std::string error;
  };
  // Each case breaks one setting. Check and install must both refuse with the same sentence,
  // separating a build without updates (empty key or feed) from one set up wrongly.
  const Case cases[] = {
      {"no key", [](UpdaterSettings& s) { s.pubkey.clear(); }, "Updates are not set up in this build."},
      {"no feed", [](UpdaterSettings& s) { s.endpoints.clear(); }, "Updates are not set up in this build."},
      {"key not Base64", [](UpdaterSettings& s) { s.pubkey = "not a key"; },
       "Updates are not set up correctly in this build: the update key is not Base64 text"},
      {"plain http feed", [](UpdaterSettings& s) { s.endpoints = {"http://tolvanex.dev/brimvale/latest.json"}; },
       "Updates are not set up correctly in this build: the update feed address is not HTTPS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = settings();
    c.change(s);
    auto checked = platform::default_runtime().block_on(app_update_check(s));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), c.error);
    auto installed = install(s);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.error);
  }
  // The refusals happen before any request, so the server saw none across all four cases.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(UpdaterTest, InstallSwitchesCurrentAndStartsTheNewVersion) {
  // Routes the log to a sandbox file so the install's INFO line can be found at the end;
  // `uninstall` follows right after the install, before any assertion can leave the test.
  ASSERT_EQ(log::install_file_log(dir() / "logs"), std::nullopt);
  const fs::path marker = dir() / "started";
  // The real hand-over: the new version's program reports whom it was told to wait for.
  const std::string script = "echo \"$" + std::string(restart_env) + " $0\" > " + marker.string();
  publish("0.9.5", test::make_tar_gz(test::program_package("0.9.5", script)));
  auto s = settings();
  // With no launch hook the real launch runs, so the published script actually executes as a
  // separate process.
  s.launch = nullptr;
  const auto installed = install(std::move(s));
  log::uninstall();
  ASSERT_TRUE(installed) << installed.error();

  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/0.9.5");
  EXPECT_EQ(names_in(root_ / "versions"), (std::vector<std::string>{"0.9.4", "0.9.5"})) << "the old one stays";
  EXPECT_EQ(ended_.load(), 1);
  EXPECT_TRUE(names_in(dir() / "data/updates").empty());
  // The started program writes the marker on its own schedule, so the test polls every 10ms for up
  // to 10s.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (read_all(marker).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_all(marker),
            std::to_string(::getpid()) + " " + (root_ / "versions/0.9.5/bin/brimvale").string() + "\n");

  const auto requests = server_->requests();
  // Exactly two requests: the feed and then the package, the package asking for octet-stream.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/packages/brimvale-0.9.5.tar.gz");
  EXPECT_EQ(requests[1].header("Accept"), "application/octet-stream");
  EXPECT_NE(read_all(dir() / "logs/brimvale.log").find("[INFO][brimvale_lib::app_update::imp] Installing Brimvale 0.9.5\n"),
            std::string::npos);
}

TEST_F(UpdaterTest, FailedInstallsLeaveTheRunningCopyAsItWas) {
  const test::TestKey other = test::make_test_key(dir(), "other");
  const std::string good = test::make_tar_gz(test::program_package("0.9.5"));
  std::string flipped = good;
  // Flipping one bit of the middle byte in the served copy keeps the size but breaks the match
  // with the signature made over `good`.
  flipped[flipped.size() / 2] ^= 0x20;
  auto escaping = test::program_package("0.9.5");
  // Adds a link whose absolute target lies outside the unpacked package; install must refuse it by
  // its name, `bin/passwd`.
  escaping.push_back({test::PackageEntry::Kind::symlink, "bin/passwd", "/etc/passwd", 0777});

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  // Each case sets up one way for the install to fail. Every one must leave the running copy
  // untouched, the last one even after the new version was put in place and its start failed.
  const Case cases[] = {
      {"another key", [&] { publish("0.9.5", good, &other); },
       "The update didn't install: the package was signed with another key"},
      {"changed on the way", [&] { publish("0.9.5", good, nullptr, flipped); },
       "The update didn't install: the package does not match its signature"},
      {"package missing",
       [&] {
         publish("0.9.5", good);
         FakeHttpResponse missing;
         missing.status = 404;
         missing.body = "not here";
         server_->on("/packages/brimvale-0.9.5.tar.gz", missing);
       },
       "The update didn't install: Download request failed with status: 404"},
      {"another version inside", [&] { publish("0.9.5", test::make_tar_gz(test::program_package("0.9.6"))); },
       "The update didn't install: the package holds version 0.9.6 instead of 0.9.5"},
      {"a link leading out", [&] { publish("0.9.5", test::make_tar_gz(escaping)); },
       "The update didn't install: the package holds a link leading out of it: bin/passwd"},
      {"new version does not start",
       [&] {
         publish("0.9.5", good);
         launch_failure_ = "the new version could not be started: Permission denied";
       },
       "The update didn't install: the new version could not be started: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for every case, since the last case sets it and the fixture keeps it between
    // iterations.
    launch_failure_.clear();
    c.arrange();
    const auto installed = install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.error);
    expect_untouched();
  }
}

TEST_F(UpdaterTest, DownloadsAreBoundedAndRefusePlainHttpElsewhere) {
  // 4000 pseudo-random letters from a fixed seed, so the run is repeatable while the compressed
  // package stays above the 1000-byte limit set below.
  std::string noise(4000, 'x');
  std::uint32_t seed = 12345;  // letters that gzip cannot squeeze below the limit
  for (auto& c : noise) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>('a' + (seed >> 16) % 26);
  }
  const std::string package = test::make_tar_gz(test::program_package("0.9.5", "# " + noise));
  publish("0.9.5", package);
  auto small = settings();
  // The download is cut off at 1000 bytes and reported as not complete. Nothing is installed and
  // the partial download is removed.
  small.max_package_bytes = 1000;
  const auto too_big = install(small);
  ASSERT_FALSE(too_big);
  EXPECT_TRUE(too_big.error().starts_with("The update didn't install: the package download did not complete: "))
      << too_big.error();
  expect_untouched();

  // A feed on a real site may not send the package over plain HTTP, even to a loopback address.
  auto update = AvailableUpdate{"0.9.5", "0.9.4", "http://127.0.0.1:1/p.tar.gz", test::base64("x")};
  auto https_feed = settings();
  https_feed.endpoints = {"https://tolvanex.dev/brimvale/latest.json"};
  auto updater = Updater::create(https_feed);
  ASSERT_TRUE(updater) << updater.error();
  // `download_and_install` gives the bare reason; the "The update didn't install: " prefix seen
  // elsewhere is added by `app_update_install`.
  const auto refused = platform::default_runtime().block_on((*updater)->download_and_install(update));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the package address is not HTTPS");
}

TEST_F(UpdaterTest, ABuildFolderCopyIsNeverChanged) {
  publish("0.9.5", test::make_tar_gz(test::program_package("0.9.5")));
  fs::create_directories(dir() / "build/src");
  test::write_file(dir() / "build/src/brimvale", "x");
  auto s = settings();
  // A program path outside the `versions` layout is treated as not installed; the refusal comes
  // after the feed check but before any download.
  s.program = dir() / "build/src/brimvale";
  const auto installed = install(std::move(s));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "The update didn't install: " + std::string(not_installed_text));
  EXPECT_EQ(server_->requests().size(), 1u) << "only the feed was asked";
  expect_untouched();
}

TEST_F(UpdaterTest, ACopyWithoutItsManifestIsToldToReinstall) {
  publish("0.9.5", test::make_tar_gz(test::program_package("0.9.5")));
  // Without its manifest the running version cannot be identified as installed, so install stops
  // after the feed request and points the user to a reinstall.
  fs::remove(root_ / "versions/0.9.4" / manifest_name);
  const auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "This installed copy has no manifest.json in its version folder, so it can't update itself. Reinstall it.");
  EXPECT_EQ(server_->requests().size(), 1u) << "only the feed was asked";
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/0.9.4");
  EXPECT_EQ(names_in(root_ / "versions"), (std::vector<std::string>{"0.9.4"}));
}

// A process killed part-way through an install leaves its work folders behind; the next install
// clears them, and the new version is as readable as the one it follows.
TEST_F(UpdaterTest, AnInstallClearsLeftoversAndKeepsTheOldFoldersMode) {
  publish("0.9.5", test::make_tar_gz(test::program_package("0.9.5")));
  struct Case {
    const char* name;
    fs::perms mode;
  };
  // Two folder modes; the new version folder must end up with exactly the mode of 0.9.4, e.g. 0750
  // gives 0750.
  const Case cases[] = {{"world-readable", static_cast<fs::perms>(0755)}, {"group only", static_cast<fs::perms>(0750)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case's install so each case starts again from 0.9.4 and no 0.9.5.
    fs::remove_all(root_ / "versions/0.9.5");
    fs::remove(root_ / "current");
    fs::create_directory_symlink("versions/0.9.4", root_ / "current");
    fs::permissions(root_ / "versions/0.9.4", c.mode);
    // Work-folder names as a killed install would leave them, with content inside, so the sweep
    // must remove whole trees.
    for (const char* left : {".incoming-a1b2c3", ".replaced-d4e5f6"}) {
      fs::create_directories(root_ / "versions" / left / "bin");
      test::write_file(root_ / "versions" / left / "bin/brimvale", "x");
    }
    // A plain file with a work-folder prefix is swept too. `.incomplete` lacks the `.incoming-`
    // prefix and must survive.
    test::write_file(root_ / "versions/.incoming-file", "x");
    fs::create_directories(root_ / "versions/.incomplete");  // not a name an install uses

    const auto installed = install();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(names_in(root_ / "versions"), (std::vector<std::string>{".incomplete", "0.9.4", "0.9.5"}));
    EXPECT_EQ(fs::status(root_ / "versions/0.9.5").permissions(), c.mode);
  }
}

TEST_F(UpdaterTest, TheLeftoverSweepKeepsWhatItDoesNotOwn) {
  // Work folders with content and an unrelated version 0.9.3. The sweep must remove only the first
  // two.
  for (const char* left : {".incoming-x", ".replaced-y"}) fs::create_directories(root_ / "versions" / left / "a");
  fs::create_directories(root_ / "versions/0.9.3");
  // A link of a work folder's name goes; what it leads to stays.
  fs::create_directories(dir() / "elsewhere");
  test::write_file(dir() / "elsewhere/kept", "x");
  // A link named like a work folder: the sweep removes the link without following it, so
  // `elsewhere/kept` stays.
  fs::create_directory_symlink(dir() / "elsewhere", root_ / "versions/.incoming-link");
  remove_install_leftovers(root_);
  EXPECT_EQ(names_in(root_ / "versions"), (std::vector<std::string>{"0.9.3", "0.9.4"}));
  EXPECT_EQ(names_in(dir() / "elsewhere"), std::vector<std::string>{"kept"});
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/0.9.4");
  // A root with no `versions` folder at all is a no-op that must not throw.
  remove_install_leftovers(dir() / "nowhere");  // nothing to sweep, nothing thrown
}

// A sweep while an install is under way (another install of this process starting) leaves that
// install's work folders alone: here the earlier attempt it moved aside, which its rollback puts back.
TEST_F(UpdaterTest, TheLeftoverSweepSparesAnInstallUnderWay) {
  publish("0.9.5", test::make_tar_gz(test::program_package("0.9.5")));
  // An earlier attempt's 0.9.5 folder, which this install must move aside under a `.replaced-`
  // name before unpacking its own 0.9.5.
  fs::create_directories(root_ / "versions/0.9.5");
  test::write_file(root_ / "versions/0.9.5/earlier-attempt", "x");
  auto s = settings();
  std::vector<std::string> during;
  // The hook runs mid-install, after the switch: it sweeps, records the folder, then fails the
  // launch so the rollback runs.
  s.launch = [&](const fs::path&) -> Result<void> {
    remove_install_leftovers(root_);
    during = names_in(root_ / "versions");
    return fail(std::string("the new version could not be started"));
  };
  const auto installed = install(std::move(s));
  ASSERT_FALSE(installed);
  // Sorted names put the `.replaced-` folder first, before the digit-named versions; it survived
  // the sweep because this install still held it.
  ASSERT_EQ(during.size(), 3u) << "0.9.4, 0.9.5 and the earlier attempt moved aside";
  EXPECT_TRUE(during[0].starts_with(".replaced-")) << during[0];
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/0.9.4");
  EXPECT_EQ(names_in(root_ / "versions"), (std::vector<std::string>{"0.9.4", "0.9.5"}));
  // The rollback restored the earlier attempt under its old name with its content, and `current`
  // again leads to 0.9.4.
  EXPECT_EQ(names_in(root_ / "versions/0.9.5"), std::vector<std::string>{"earlier-attempt"});
}

// Two copies of one installed program run at once (two users, two data folders): a start or an
// install of one sweeps leftovers while the other's install works in its folders. They survive
// as long as that install holds them, and are swept once it has ended, however it ended.
TEST_F(UpdaterTest, TheLeftoverSweepSparesAnotherCopysInstall) {
  const fs::path versions = root_ / "versions";
  struct Case {
    const char* name;
    // When `aside` is set, 0.9.5 is renamed away by the other copy; otherwise the other copy
    // creates a fresh incoming folder and writes a manifest into it.
    bool aside;  // the folder an earlier attempt left, moved aside; else a package being unpacked
    bool killed;
  };
  const Case cases[] = {
      {"unpacking, then ends", false, false},
      {"unpacking, then killed", false, true},
      {"moved aside, then ends", true, false},
      {"moved aside, then killed", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(versions / "0.9.5");
    test::write_file(versions / "0.9.5/earlier-attempt", "x");
    const std::string content = c.aside ? "earlier-attempt" : "manifest.json";
    OtherCopy other([&](const OtherCopy::Holding& holding) {
      // Runs in the forked child; the folder object lives until `holding` returns, which is what
      // keeps the sweep off it.
      auto folder = c.aside ? WorkFolder::move_aside(versions / "0.9.5") : WorkFolder::make_incoming(versions);
      // If the folder cannot be made, `holding` is never called, `held()` stays empty and the
      // check below fails.
      if (!folder) return;
      if (!c.aside) test::write_file(folder->path() / content, "{}");
      holding(folder->path().filename().string());
    });
    const std::string held = other.held();
    ASSERT_TRUE(held.starts_with(c.aside ? ".replaced-" : ".incoming-")) << held;
    const std::vector<std::string> under_way =
        c.aside ? std::vector<std::string>{held, "0.9.4"} : std::vector<std::string>{held, "0.9.4", "0.9.5"};
    ASSERT_EQ(names_in(versions), under_way);

    remove_install_leftovers(root_);
    EXPECT_EQ(names_in(versions), under_way);
    // The held folder keeps its content through the sweep, not just its name.
    EXPECT_EQ(names_in(versions / held), std::vector<std::string>{content});

    other.end(c.killed);
    // Once the other copy has ended, released or killed, its folder is swept. A moved-aside 0.9.5
    // is not put back, so only 0.9.4 is left.
    remove_install_leftovers(root_);
    EXPECT_EQ(names_in(versions), (c.aside ? std::vector<std::string>{"0.9.4"}
                                           : std::vector<std::string>{"0.9.4", "0.9.5"}));
    // Removes the case's 0.9.5 so the next case builds it again.
    fs::remove_all(versions / "0.9.5");
  }
}

// While another copy switches current, an install here changes nothing and says why; once that
// copy has let go, the install goes through.
TEST_F(UpdaterTest, AnotherCopysSwitchIsNeverCrossed) {
  publish("0.9.5", test::make_tar_gz(test::program_package("0.9.5")));
  {
    OtherCopy other([&](const OtherCopy::Holding& holding) {
      // Reports only when `hold_switch` took the switch, so an empty `held()` shows it could not.
      if (auto held = hold_switch(root_)) holding("switching");
    });
    ASSERT_EQ(other.held(), "switching");
    const auto refused = install();
    ASSERT_FALSE(refused);
    // While the switch is held, the install refuses and changes nothing; leaving the block kills
    // the other copy through the destructor, releasing the switch.
    EXPECT_EQ(refused.error(), "The update didn't install: another copy of Brimvale is switching to a new version right now");
    expect_untouched();
  }
  const auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/0.9.5");
  EXPECT_EQ(names_in(root_ / "versions"), (std::vector<std::string>{"0.9.4", "0.9.5"}));
}

TEST_F(UpdaterTest, OverlappingInstallsShareNoFileAndSwitchOnce) {
  publish("0.9.5", test::make_tar_gz(test::program_package("0.9.5")));
  // One slot per task: an empty string marks success and an error text marks failure. A slot still
  // empty afterwards would mean the task never stored a result.
  auto results = std::make_shared<std::vector<std::optional<std::string>>>(4);
  auto one = [](UpdaterSettings s, std::shared_ptr<std::vector<std::optional<std::string>>> out,
                int i) -> boost::asio::awaitable<void> {
    auto r = co_await app_update_install(std::move(s));
    (*out)[i] = r ? std::string() : r.error();
  };
  std::vector<platform::TaskHandle> tasks;
  // Four installs with the same settings are started together and then each is joined.
  for (int i = 0; i < 4; ++i) tasks.push_back(platform::default_runtime().spawn(one(settings(), results, i)));
  for (auto& t : tasks) platform::default_runtime().block_on(t.join());

  int succeeded = 0;
  for (const auto& r : *results) {
    ASSERT_TRUE(r.has_value());
    if (r->empty()) {
      ++succeeded;
    } else {
      // Every install that loses the race reports this sentence instead of installing again.
      EXPECT_EQ(*r, "The update didn't install: Brimvale 0.9.5 is already installed and starting");
    }
  }
  // Exactly one install switched and launched, the running program was ended once, and no download
  // is left behind.
  EXPECT_EQ(succeeded, 1);
  EXPECT_EQ(ended_.load(), 1);
  EXPECT_EQ(launched_.size(), 1u);
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/0.9.5");
  EXPECT_EQ(names_in(root_ / "versions"), (std::vector<std::string>{"0.9.4", "0.9.5"}));
  EXPECT_TRUE(names_in(dir() / "data/updates").empty());
}

}  // namespace
}  // namespace brimvale::app_update
